#pragma once
// What every provider's GPU parameter object shares: the 8-byte base part
// (its word belongs to the owner: a provider keeps its own address there),
// the base part's static layout, and the builder of a parameter class's
// layout from a table of its members.
//
// A class layout lists the base record first (BaseEntryName, name byte 4),
// then its members in ascending offset order; each member's name byte is
// the low byte of HashShaderParameterName(name). The offsets are part of
// the stored format of compiled programs: every parameter class pins them
// with static_asserts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/memory.h"

#include "host/render/render_programs.h"
#include "host/render/type_layout.h"

struct ProviderGpuParametersBase {
  uint64_t Reserved = 0;
};
static_assert(sizeof(ProviderGpuParametersBase) == 8);

// The base part's layout (one pointer-sized member at 0, size 8, alignment
// 8), built and registered with the host on first call.
StaticTypeLayout* GetProviderGpuParametersBaseLayout();

// One member of a parameter class: its name, the layout of its kind (for
// instance GetShaderParameterTypeInfo()) and its byte offset.
struct ProviderGpuParameterMember {
  const char16_t* Name;
  const StaticTypeLayout* Type;
  uint32_t Offset;
};

// The storage of one class layout with room for N members and the base
// record. Build fills it once (later calls return at once) and links it
// with LinkStaticLayoutMembers: the list reads the base record (when
// WithBase) and then the members in the order given, which must be
// ascending offset order. Not registered here: each class registers its
// layout at start-up phase 5.
template <size_t N>
struct ProviderGpuParametersLayout {
  StaticTypeLayout Layout;
  StaticTypeLayoutMember Members[N];
  StaticTypeLayoutMember Base;

  StaticTypeLayout* Build(const char16_t* Name, uint32_t Size, uint32_t Alignment,
                          const ProviderGpuParameterMember (&Specs)[N], bool WithBase = true) {
    if (Layout.IsBuilt()) return &Layout;
    for (size_t k = 0; k < N; ++k) {
      Members[k].Name = Specs[k].Name;
      Members[k].Type = Specs[k].Type;
      Members[k].Position = Specs[k].Offset;
    }
    if (WithBase) {
      Base.Type = GetProviderGpuParametersBaseLayout();
      Base.Position = 0;
    }
    return LinkStaticLayoutMembers(Layout, Name, Size, Alignment, Members, int32_t(N), WithBase ? &Base : nullptr);
  }
};

// A provider's GPU parameter object as a compiled program holds it: the
// laid-out object header (owner word, actual layout: what the program needs
// to free the object and to write it into a memory image without knowing
// its type) followed by the provider's record at byte 16. The record keeps
// its own offsets, base part and layout (RecordLayout), so its stored format
// does not move; the header's second word never lands on a record member.
// The object's layout names the header (16 bytes) and then the record as
// its one member.
//
// Create makes the object (AllocateMemory, zeroed, unbound, its actual
// layout set); From answers its record, or null for null or an object of
// another provider's type; ForBinding also copies the owner word the
// program stored into the record's base part, whose word belongs to the
// owner too. The shared release (DestroyFrozenObject) frees the object's
// block; a record that owns memory (frozen arrays filled by its binding)
// gets a Destruct operation on the object's layout that runs the record's
// destructor first.
using ProviderRecordLayoutGetter = StaticTypeLayout* (*)();
template <class Record, ProviderRecordLayoutGetter RecordLayout>
struct ProviderGpuParameterObject {
  static_assert(std::is_standard_layout_v<Record> && alignof(Record) <= 16);
  LaidOutObject Header;  // first: the object's address is the header's
  Record Parameters;

  // The object's layout, built once from the record's layout.
  static const StaticTypeLayout* GetLayout() {
    struct Built {
      StaticTypeLayout Layout;
      StaticTypeLayoutMember Members[2];  // the header, then the record
      explicit Built(const StaticTypeLayout* Inner) {
        Members[0].Name = u"Header";
        Members[0].Type = GetStaticTypeLayoutB();
        Members[0].Position = 0;
        Members[1].Name = u"Parameters";
        Members[1].Type = Inner;
        Members[1].Position = offsetof(ProviderGpuParameterObject, Parameters);
        LinkStaticLayoutMembers(Layout, u"ProviderGpuParameterObject", sizeof(ProviderGpuParameterObject),
                                alignof(ProviderGpuParameterObject), Members, 2, nullptr);
        if constexpr (!std::is_trivially_destructible_v<Record>) {
          Operations = *Layout.Operations;
          Operations.Destruct = [](void* Value) {
            static_cast<ProviderGpuParameterObject*>(Value)->Parameters.~Record();
          };
          Layout.Operations = &Operations;
        }
      }
      StaticTypeLayoutOperations Operations;
    };
    static Built Object(RecordLayout());
    return &Object.Layout;
  }
  static LaidOutObject* Create() {
    void* Block = AllocateMemory(sizeof(ProviderGpuParameterObject), alignof(ProviderGpuParameterObject));
    if (!Block) return nullptr;
    std::memset(Block, 0, sizeof(ProviderGpuParameterObject));  // padding too: the image copies it
    auto* Object = ::new (Block) ProviderGpuParameterObject();
    Object->Header.ActualLayout = GetLayout();
    return &Object->Header;
  }
  static Record* From(LaidOutObject* Object) {
    if (!Object || Object->ActualLayout != GetLayout()) return nullptr;
    return &reinterpret_cast<ProviderGpuParameterObject*>(Object)->Parameters;
  }
  static const Record* From(const LaidOutObject* Object) { return From(const_cast<LaidOutObject*>(Object)); }
  static Record* ForBinding(LaidOutObject* Object) {
    Record* Found = From(Object);
    if (Found) Found->Base.Reserved = reinterpret_cast<uintptr_t>(Object->Owner);
    return Found;
  }
};
