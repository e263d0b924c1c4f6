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
// record. Build fills it once (later calls return at once): the members are
// linked from the highest offset to the lowest at the head of the list, so
// that it ends ascending, then the base record (when WithBase) at the head,
// then StaticTypeLayout::Initialize. Members must be given in ascending
// offset order. Not registered here: each class registers its layout at
// start-up phase 5.
template <size_t N>
struct ProviderGpuParametersLayout {
  StaticTypeLayout Layout;
  StaticTypeLayoutMember Members[N];
  StaticTypeLayoutMember Base;

  StaticTypeLayout* Build(const char16_t* Name, uint32_t Size, uint32_t Alignment,
                          const ProviderGpuParameterMember (&Specs)[N], bool WithBase = true) {
    if (Layout.IsBuilt()) return &Layout;
    Layout.Name = Name;
    Layout.Size = Size;
    Layout.Alignment = Alignment;
    for (size_t k = N; k-- > 0;) {
      Members[k].Name = Specs[k].Name;
      Members[k].Type = Specs[k].Type;
      Members[k].Position = Specs[k].Offset;
      Layout.AddMember(Members[k]);
    }
    if (WithBase) {
      Base.Type = GetProviderGpuParametersBaseLayout();
      Base.Position = 0;
      Layout.AddBaseMember(Base);
    }
    StaticTypeLayout::Initialize(Layout);
    return &Layout;
  }
};
