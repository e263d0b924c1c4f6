#pragma once
// Readers of one particle variable: N component pointers into the data
// set's current buffer (and into its destination buffer while a write is
// open), one value per instance each. A variable the set lacks gives null
// pointers. The pointers stay valid until the set swaps or resizes its
// buffers; Refresh re-points them at the current ones.
#include <cstdint>
#include <type_traits>

#include "effects/runtime/particle_data.h"
#include "effects/runtime/vm_variable.h"

template <int32_t N, typename T = float>
struct ParticleDataSetAccessor {
  static_assert(sizeof(T) == 4);
  static constexpr bool IsFloat = std::is_same_v<T, float>;

  const ParticleDataSet* Set = nullptr;
  const DataSetLayoutEntry* Layout = nullptr;
  T* Current[N] = {};
  T* Destination[N] = {};

  // Finds Variable in Set and points the components at its buffers.
  static void Construct(ParticleDataSetAccessor& Accessor, const ParticleDataSet* Set, const VmVariable& Variable) {
    Accessor = ParticleDataSetAccessor();
    Accessor.Set = Set;
    Accessor.Layout = Set ? Set->FindVariableLayout(Variable) : nullptr;
    // A layout with fewer components of this kind than asked for is not
    // this accessor's variable.
    if (Accessor.Layout && ComponentCount(*Accessor.Layout) < N) Accessor.Layout = nullptr;
    Accessor.Refresh();
  }

  // Clears the pointers; stops without a set, a layout or a current
  // buffer; else points component k at row (first row + k) of the current
  // buffer and, when there is one, of the destination buffer.
  void Refresh() {
    for (int32_t k = 0; k < N; ++k) Current[k] = Destination[k] = nullptr;
    if (!Set || !Layout || !Set->CurrentBuffer) return;
    Point(*Set->CurrentBuffer, Current);
    if (Set->DestinationBuffer) Point(*Set->DestinationBuffer, Destination);
  }

  bool IsValid() const { return Current[0] != nullptr; }
  T Get(int32_t Component, int32_t Instance) const { return Current[Component][Instance]; }

 private:
  static int32_t ComponentCount(const DataSetLayoutEntry& Entry) {
    if constexpr (IsFloat) return Entry.GetFloatCount();
    else return Entry.IntComponentByteOffsets.GetCount();
  }
  void Point(ParticleDataBuffer& Buffer, T* (&Out)[N]) const {
    for (int32_t k = 0; k < N; ++k) {
      // A row the buffer's block does not hold stays null.
      if constexpr (IsFloat) {
        const uint64_t Row = uint64_t(Layout->FloatComponentStart) + uint64_t(k);
        if (Buffer.FloatStride == 0 || (Row + 1) * Buffer.FloatStride > uint64_t(Buffer.FloatData.GetCount())) continue;
        Out[k] = Buffer.GetFloatRow(uint32_t(Row));
      } else {
        const uint64_t Row = uint64_t(Layout->IntComponentStart) + uint64_t(k);
        if (Buffer.IntStride == 0 || (Row + 1) * Buffer.IntStride > uint64_t(Buffer.IntData.GetCount())) continue;
        Out[k] = Buffer.GetIntRow(uint32_t(Row));
      }
    }
  }
};

using FloatAccessor = ParticleDataSetAccessor<1>;
using Float3Accessor = ParticleDataSetAccessor<3>;
using Float4Accessor = ParticleDataSetAccessor<4>;
using IntAccessor = ParticleDataSetAccessor<1, int32_t>;

// The names other subsystems call them by.
inline void ConstructFloat(FloatAccessor& Accessor, const ParticleDataSet* Set, const VmVariable& Variable) {
  FloatAccessor::Construct(Accessor, Set, Variable);
}
inline void ConstructFloat4(Float4Accessor& Accessor, const ParticleDataSet* Set, const VmVariable& Variable) {
  Float4Accessor::Construct(Accessor, Set, Variable);
}
inline void RefreshFloat3(Float3Accessor& Accessor) { Accessor.Refresh(); }
