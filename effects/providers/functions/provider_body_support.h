#pragma once
// What the providers' processor bodies share: operand decoding in arrays,
// filling outputs with one value for every instance, the mesh level held
// for one call, and the integer conversions of the loops.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "effects/runtime/triangle_bucket_cache.h"
#include "host/vm/vm_context.h"
#include "host/world/sampled_mesh.h"

namespace body_support {

template <int32_t N>
inline void DecodeInputs(VmInputOperand (&In)[N], VmContext& Context) {
  for (VmInputOperand& Operand : In) VmContext::DecodeInputOperand(Operand, Context);
}

template <int32_t N>
inline void DecodeOutputs(VmOutputOperand (&Out)[N], VmContext& Context) {
  for (VmOutputOperand& Operand : Out) VmContext::DecodeOutputOperand(Operand, Context);
}

// Writes the same N values to N outputs of every instance. A wanted output
// is a register: its lanes are filled in one pass.
template <int32_t N>
inline void FillOutputs(VmOutputOperand (&Out)[N], const float (&Values)[N], int32_t InstanceCount) {
  if (InstanceCount <= 0) return;
  for (int32_t k = 0; k < N; ++k) {
    if (!Out[k].Wanted) continue;
    float* Lanes = reinterpret_cast<float*>(Out[k].Address);
    std::fill(Lanes, Lanes + InstanceCount, Values[k]);
    Out[k].Address += size_t(4) * size_t(InstanceCount);
  }
}


// A mesh level held for one call: the level of the instance's mesh that
// the instance reads (the larger of its requested level and the mesh's
// first available one), referenced until the holder goes. None without
// instance data or a mesh, so a held level implies both.
class HeldMeshLod {
 public:
  explicit HeldMeshLod(const MeshLodInstanceData* Data) {
    if (!Data || !Data->Mesh) return;
    const MeshRenderData& RenderData = Data->Mesh->GetRenderData();
    const int32_t Requested = std::max<int32_t>(Data->RequestedLod, RenderData.MinimumLod);
    const int32_t Index = SelectAvailableLod(RenderData, Requested);
    if (Index < 0) return;
    Lod = RenderData.Lods[Index];
    if (Lod) Lod->AddReference();
  }
  ~HeldMeshLod() {
    if (Lod) Lod->ReleaseReference();
  }
  HeldMeshLod(const HeldMeshLod&) = delete;
  HeldMeshLod& operator=(const HeldMeshLod&) = delete;
  const MeshLodResource* Get() const { return Lod; }

 private:
  const MeshLodResource* Lod = nullptr;
};

// Float to int32 truncated, saturating out of range, 0 for NaN (a plain
// conversion of such values is undefined).
inline int32_t TruncateSaturated(float Value) {
  if (!(Value == Value)) return 0;
  if (Value >= 2147483520.0f) return INT32_MAX;
  if (Value <= -2147483648.0f) return INT32_MIN;
  return int32_t(Value);
}

// The triangle a triangle id names among Count (> 0) triangles: the id
// itself below Count, else its remainder; -1 (no triangle) for a negative
// id, which every mesh body answers as it answers a missing mesh.
inline int32_t TriangleOrNone(int32_t Triangle, int32_t Count) {
  if (uint32_t(Triangle) < uint32_t(Count)) return Triangle;  // the usual case: no division
  return Triangle < 0 ? -1 : Triangle % Count;
}

// Lane access of a loop: Dense when every input is a register and every
// output wanted (lane i at byte 4i), else through the operands' steps.
template <bool Dense>
struct LaneAccess {
  template <typename T>
  static T Read(VmInputOperand& In, int32_t i) {
    static_assert(sizeof(T) == 4);
    T Value;
    if constexpr (Dense) {
      std::memcpy(&Value, In.Address + 4 * size_t(i), 4);
    } else {
      std::memcpy(&Value, In.Address, 4);
      In.Address += 4 * In.IsRegister;
    }
    return Value;
  }
  static void Store(VmOutputOperand& Out, int32_t i, float Value) {
    if constexpr (Dense) {
      std::memcpy(Out.Address + 4 * size_t(i), &Value, 4);
    } else {
      WriteLane(Out, Value);
    }
  }
};

// Whether a triangle call may take the dense lanes: its triangle and
// weights are registers and every output is wanted.
template <typename Inputs, int32_t N>
bool AllLanesDense(const Inputs& Triangle, const Inputs (&Weights)[3], const VmOutputOperand (&Out)[N]) {
  bool Dense = Triangle.IsRegister && Weights[0].IsRegister && Weights[1].IsRegister && Weights[2].IsRegister;
  for (const VmOutputOperand& Operand : Out) Dense = Dense && Operand.Wanted;
  return Dense;
}

}  // namespace body_support
