/*
 * Turns tables of byte offsets into the linked type layouts through which the module's programs,
 * keys and parameter objects are written to a memory image and read back. A getter owns or selects
 * static storage, and a builder fills it on the first call and returns the same layout afterwards.
 * Asking for a compound layout first asks for the layouts of its members and base, so the whole
 * chain is built from the inside out. The offsets are literal numbers for the most part, so a
 * change to a described class must be repeated in its table. ReadScriptProgramImage goes the other
 * way and makes a live script program from image bytes.
 */
#include "effects/render/particle_program_layouts.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>

#include "effects/runtime/shared_shader_entry.h"

namespace {

// The kind decides the member's layout and thereby its size. The spacing of the offsets in the
// tables shows the sizes: Value takes 6 bytes, Resource 4, Pair 8 (a read and a write half), Slot
// 2, and Providers and Text 16 each.
enum class MemberKind : uint8_t { Value, Resource, Pair, Slot, Providers, Text };

// One row of a layout table. Offset counts bytes from the start of the whole object, base part
// included, and Count is the array length, 1 for a single field.
struct MemberSpec {
  uint32_t Offset;
  MemberKind Kind;
  uint32_t Count;
  const char16_t* Name;
};

// The first field of a program class lies at 280, behind the base part. Each offset is the one
// before plus that field's size: 280 + 8 = 288, + 4 = 292, + 6 = 298, and 298 + 6 = 304 is the
// class size given in ClassLayouts.
constexpr MemberSpec MembersA[] = {
    {280, MemberKind::Pair, 1, u"Table"},
    {288, MemberKind::Resource, 1, u"Source"},
    {292, MemberKind::Value, 1, u"CopyCount"},
    {298, MemberKind::Value, 1, u"FirstEntry"},
};
// Rows with a count above 1 advance by count times size: FamilyPairsA at 444 holds four pairs of 8
// bytes, so FamilyPairsB starts at 476. FurtherSlot ends at 638, and two bytes of padding bring
// ProviderParameters to 640, the 8-byte boundary its array needs. ReadScriptProgramImage repeats
// that 640 as the end of its byte copy, so the two must change together.
constexpr MemberSpec MembersScript[] = {
    {280, MemberKind::Resource, 1, u"Resources0"},
    {284, MemberKind::Resource, 1, u"Resources1"},
    {288, MemberKind::Pair, 1, u"Pairs0"},
    {296, MemberKind::Pair, 1, u"Pairs1"},
    {304, MemberKind::Pair, 1, u"Pairs2"},
    {312, MemberKind::Value, 1, u"Values0"},
    {318, MemberKind::Value, 1, u"Values1"},
    {324, MemberKind::Resource, 1, u"IdTable"},
    {328, MemberKind::Pair, 1, u"FreeIds"},
    {336, MemberKind::Slot, 2, u"Slots0"},
    {340, MemberKind::Slot, 2, u"Slots2"},
    {344, MemberKind::Slot, 2, u"Slots4"},
    {348, MemberKind::Slot, 2, u"Slots6"},
    {352, MemberKind::Slot, 2, u"Slots8"},
    {356, MemberKind::Slot, 1, u"Slots10"},
    {358, MemberKind::Slot, 1, u"Slots11"},
    {360, MemberKind::Value, 1, u"Constants0"},
    {366, MemberKind::Value, 1, u"Constants1"},
    {372, MemberKind::Value, 1, u"Constants2"},
    {378, MemberKind::Value, 1, u"Constants3"},
    {384, MemberKind::Value, 1, u"Constants4"},
    {390, MemberKind::Value, 1, u"Constants5"},
    {396, MemberKind::Value, 1, u"Constants6"},
    {402, MemberKind::Value, 1, u"Constants7"},
    {408, MemberKind::Value, 1, u"Constants8"},
    {414, MemberKind::Value, 1, u"Constants9"},
    {420, MemberKind::Value, 1, u"Constants10"},
    {426, MemberKind::Value, 1, u"Constants11"},
    {432, MemberKind::Value, 1, u"Constants12"},
    {438, MemberKind::Value, 1, u"Constants13"},
    {444, MemberKind::Pair, 4, u"FamilyPairsA"},
    {476, MemberKind::Pair, 4, u"FamilyPairsB"},
    {508, MemberKind::Resource, 4, u"FamilyResourcesA"},
    {524, MemberKind::Resource, 4, u"FamilyResourcesB"},
    {540, MemberKind::Value, 4, u"FamilyValuesA"},
    {564, MemberKind::Value, 4, u"FamilyValuesB"},
    {588, MemberKind::Value, 4, u"FamilyValuesC"},
    {612, MemberKind::Value, 4, u"FamilyValuesD"},
    {636, MemberKind::Slot, 1, u"FurtherSlot"},
    {640, MemberKind::Providers, 1, u"ProviderParameters"},
    {656, MemberKind::Text, 1, u"Description"},
};
// The last field ends at 306, and the class size of 312 is that end rounded up to the 8-byte
// alignment.
constexpr MemberSpec MembersB[] = {
    {280, MemberKind::Resource, 1, u"FreeIds"},
    {284, MemberKind::Pair, 1, u"IdTable"},
    {292, MemberKind::Pair, 1, u"Counts"},
    {300, MemberKind::Value, 1, u"Value"},
};
// No padding at the end here: 290 + 6 gives 296, already a multiple of 8.
constexpr MemberSpec MembersC[] = {
    {280, MemberKind::Resource, 1, u"Target"},
    {284, MemberKind::Value, 1, u"FillValue"},
    {290, MemberKind::Value, 1, u"ElementCount"},
};
// Counts comes before Second in memory, while SetProgramDWritableViews takes the view for Second
// first.
constexpr MemberSpec MembersD[] = {
    {280, MemberKind::Resource, 1, u"Source"},
    {284, MemberKind::Pair, 1, u"Counts"},
    {292, MemberKind::Pair, 1, u"Second"},
    {300, MemberKind::Value, 1, u"Offsets"},
};
// The fields end at 298, which the alignment rounds up to the class size of 304.
constexpr MemberSpec MembersE[] = {
    {280, MemberKind::Resource, 1, u"Source"},
    {284, MemberKind::Pair, 1, u"Counts"},
    {292, MemberKind::Value, 1, u"Offsets"},
};
// Extra, a Resource, starts at 318, so these records need no more than 2-byte alignment and can
// follow a 6-byte Value directly.
constexpr MemberSpec MembersF[] = {
    {280, MemberKind::Value, 1, u"First"},
    {286, MemberKind::Value, 1, u"Block"},
    {292, MemberKind::Resource, 1, u"Output"},
    {296, MemberKind::Resource, 1, u"Particles"},
    {300, MemberKind::Value, 1, u"Stride"},
    {306, MemberKind::Value, 1, u"ParticleStride"},
    {312, MemberKind::Value, 1, u"Counts"},
    {318, MemberKind::Resource, 1, u"Extra"},
};
// Values0 to Values4 are five rows of 6 bytes from 294 to 324; the passes reach the same records
// as the array elements Values[0] to Values[4].
constexpr MemberSpec MembersG[] = {
    {280, MemberKind::Resource, 1, u"Particles"},
    {284, MemberKind::Value, 1, u"ParticleStride"},
    {290, MemberKind::Resource, 1, u"Keys"},
    {294, MemberKind::Value, 1, u"Values0"},
    {300, MemberKind::Value, 1, u"Values1"},
    {306, MemberKind::Value, 1, u"Values2"},
    {312, MemberKind::Value, 1, u"Values3"},
    {318, MemberKind::Value, 1, u"Values4"},
    {324, MemberKind::Resource, 1, u"OutputA"},
    {328, MemberKind::Resource, 1, u"OutputB"},
};

// Calling the getter here builds the member's own layout before the enclosing one is linked. The
// null at the end is reached just for a value outside the enum; a new kind needs its own case, or
// its members would have no type.
const StaticTypeLayout* LayoutOfKind(MemberKind Kind) {
  switch (Kind) {
    case MemberKind::Value: return GetShaderParameterTypeInfo();
    case MemberKind::Resource: return GetShaderResourceParameterTypeInfo();
    case MemberKind::Pair: return GetShaderParameterTypeInfoC();
    case MemberKind::Slot: return GetShaderParameterTypeInfoD();
    case MemberKind::Providers: return GetProviderParameterArrayLayout();
    case MemberKind::Text: return GetFrozenTextLayout();
  }
  return nullptr;
}

// What BuildClassLayout needs to build one program class: its name, its full size in bytes with
// tail padding, and its table of own fields without the base part.
struct ClassLayout {
  const char16_t* Name;
  uint32_t Size;
  const MemberSpec* Specs;
  int32_t Count;
};
// The count comes from sizeof on the table itself, so Specs must be an array and not a pointer,
// and a row added to a table is counted without further edits.
#define CLASS_LAYOUT(Name, Size, Specs) {Name, Size, Specs, int32_t(sizeof(Specs) / sizeof(MemberSpec))}
// The row's position is the numeric value of its ParticleProgram, which GetParticleProgramLayout
// casts straight to an index. The order must therefore follow the enum: ScriptComputeProgram
// stands second, between A and B.
constexpr ClassLayout ClassLayouts[ParticleProgramCount] = {
    CLASS_LAYOUT(u"ParticleComputeProgramA", 304, MembersA), CLASS_LAYOUT(u"ScriptComputeProgram", 672, MembersScript),
    CLASS_LAYOUT(u"ParticleComputeProgramB", 312, MembersB), CLASS_LAYOUT(u"ParticleComputeProgramC", 296, MembersC),
    CLASS_LAYOUT(u"ParticleComputeProgramD", 312, MembersD), CLASS_LAYOUT(u"ParticleComputeProgramE", 304, MembersE),
    CLASS_LAYOUT(u"ParticleComputeProgramF", 328, MembersF), CLASS_LAYOUT(u"ParticleComputeProgramG", 336, MembersG),
};
#undef CLASS_LAYOUT

// Upper limit for the rows of one program table. BuildMemberLayout does not check it, so a longer
// table needs a larger value here; the longest, MembersScript, has 41 rows.
constexpr int32_t MaxClassMembers = 64;
StaticTypeLayout Layouts[ParticleProgramCount];
// One row of storage per program class, static because the linked layouts refer to these entries
// for the life of the process. The extra element holds the base entry.
StaticTypeLayoutMember Members[ParticleProgramCount][MaxClassMembers + 1];

// Builds Layout once from a base entry and its members (ascending offsets):
// the list reads base entry, then the members. Storage holds Count + 1
// members.
StaticTypeLayout* BuildMemberLayout(StaticTypeLayout& Layout, const char16_t* Name, uint32_t Size, uint32_t Alignment,
                                    const StaticTypeLayout* BaseType, const MemberSpec* Specs, int32_t Count,
                                    StaticTypeLayoutMember* Storage) {
  // A built layout is returned untouched, so its entries are not reset while other layouts already
  // point to it.
  if (Layout.IsBuilt()) return &Layout;
  for (int32_t i = 0; i < Count; ++i) {
    // Shifted by one because element 0 is kept for the base: the first spec lands in Storage[1].
    StaticTypeLayoutMember& Member = Storage[i + 1];
    Member = StaticTypeLayoutMember{};
    Member.Name = Specs[i].Name;
    Member.Type = LayoutOfKind(Specs[i].Kind);
    Member.Position = Specs[i].Offset;
    Member.ArrayCount = Specs[i].Count;
  }
  // The base entry carries a type and no name of its own here. It is filled even when Count is 0,
  // which is how a type without fields still describes its base.
  Storage[0] = StaticTypeLayoutMember{};
  Storage[0].Type = BaseType;
  // The members and the base entry are passed separately although they share one array: Storage +
  // 1 with Count entries, then Storage itself.
  return LinkStaticLayoutMembers(Layout, Name, Size, Alignment, Storage + 1, Count, Storage);
}

StaticTypeLayout* BuildClassLayout(int32_t Index) {
  const ClassLayout& Class = ClassLayouts[Index];
  // Each program class shares the same base layout and 8-byte alignment; name, size and fields
  // come from the table row.
  return BuildMemberLayout(Layouts[Index], Class.Name, Class.Size, 8, GetShaderObjectBaseLayout(), Class.Specs,
                           Class.Count, Members[Index]);
}

// The vertex-input parameter objects (names as their binding fields).
constexpr MemberSpec RibbonVertexMembers[] = {
    {4, MemberKind::Resource, 1, u"Particles"},
    {8, MemberKind::Value, 1, u"ParticleStride"},
};
// Offsets begin at 4, behind the 4-byte base object. The last stride ends at 46, and the 4-byte
// alignment makes the object 48 bytes.
constexpr MemberSpec SpriteVertexMembers[] = {
    {4, MemberKind::Value, 1, u"First"},       {10, MemberKind::Value, 1, u"Second"},
    {16, MemberKind::Value, 1, u"Third"},      {22, MemberKind::Resource, 1, u"Cutout"},
    {26, MemberKind::Resource, 1, u"Particles"}, {30, MemberKind::Value, 1, u"ParticleStride"},
    {36, MemberKind::Resource, 1, u"Secondary"}, {40, MemberKind::Value, 1, u"SecondaryStride"},
};
// The mesh object fills its 24 bytes exactly: SecondaryStride at 18 takes the last 6.
constexpr MemberSpec MeshVertexMembers[] = {
    {4, MemberKind::Resource, 1, u"Particles"},
    {8, MemberKind::Value, 1, u"ParticleStride"},
    {14, MemberKind::Resource, 1, u"Secondary"},
    {18, MemberKind::Value, 1, u"SecondaryStride"},
};
// N is deduced from the table, and the storage must have exactly N + 1 elements or the call does
// not compile. The ribbon's two rows thus demand Storage[3], the sprite's eight demand Storage[9].
template <int32_t N>
StaticTypeLayout* BuildVertexLayout(StaticTypeLayout& Layout, const char16_t* Name, uint32_t Size,
                                    const StaticTypeLayout* BaseType, const MemberSpec (&Specs)[N],
                                    StaticTypeLayoutMember (&Storage)[N + 1]) {
  return BuildMemberLayout(Layout, Name, Size, 4, BaseType, Specs, N, Storage);
}
// The empty parameter base: the host's base as its one entry.
StaticTypeLayout* BuildEmptyVertexBase(StaticTypeLayout& Layout, const char16_t* Name,
                                       StaticTypeLayoutMember (&Storage)[1]) {
  // With a count of 0 the null table is not read, and the storage's single element becomes the
  // base entry.
  return BuildMemberLayout(Layout, Name, 4, 4, GetVertexInputParameterBaseLayout(), nullptr, 0, Storage);
}

// Element type of FrozenText: one 2-byte UTF-16 code unit.
StaticTypeLayout* GetCodeUnitLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"CodeUnit", 2, 2);
}
// Sixteen bytes treated as a unit but aligned to 4, which lets the key place one at offset 20.
StaticTypeLayout* GetRaw16Layout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"RawBytes16", 16, 4);
}
StaticTypeLayout* GetRaw20Layout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"RawBytes20", 20, 4);
}
StaticTypeLayout* GetInt32Layout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"Int32", 4, 4);
}
StaticTypeLayout* GetHostWordsLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"HostWords", 8, 4);
}
// The eight bytes hold a tagged pointer, so this leaf gets its own operations: the object behind
// the pointer has to be handled too, not just the pointer's bytes.
StaticTypeLayout* GetTaggedParametersLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"TaggedParameterObject", 8, 8, &TaggedPointerLayoutOperations, GetStaticTypeLayoutB());
}

}  // namespace

StaticTypeLayout* GetParticleProgramLayout(ParticleProgram Program) { return BuildClassLayout(int32_t(Program)); }

// Both entries are ordinary members at offsets 0 and 8, and the null last argument says that the
// record has no base entry. ReadScriptProgramImage uses this layout to unfreeze the provider
// records.
StaticTypeLayout* GetProviderParameterRecordLayout() {
  static StaticTypeLayout Layout;
  static StaticTypeLayoutMember RecordMembers[2];
  if (!Layout.IsBuilt()) {
    RecordMembers[1] = StaticTypeLayoutMember{u"Parameters", 0, GetTaggedParametersLayout(), nullptr, 8, 1, 0};
    RecordMembers[0] = StaticTypeLayoutMember{u"Provider", 0, GetStaticTypeLayoutA(), nullptr, 0, 1, 0};
    LinkStaticLayoutMembers(Layout, u"ProviderParameterRecord", sizeof(ProviderParameterRecord), 8, RecordMembers, 2,
                            nullptr);
  }
  return &Layout;
}

// The 16 bytes are just the array's header; the frozen-array operations use the element layout
// passed last to handle the elements it refers to.
StaticTypeLayout* GetProviderParameterArrayLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"ProviderParameterArray", 16, 8, &FrozenArrayLayoutOperations,
                    GetProviderParameterRecordLayout());
}
StaticTypeLayout* GetFrozenTextLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"FrozenText", 16, 8, &FrozenArrayLayoutOperations, GetCodeUnitLayout());
}
// Nested arrays: the element is itself a frozen text, whose element is a code unit, so the
// operations can descend through both levels.
StaticTypeLayout* GetFrozenTextArrayLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"FrozenTextArray", 16, 8, &FrozenArrayLayoutOperations, GetFrozenTextLayout());
}
StaticTypeLayout* GetDigestArrayLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"DigestArray", 16, 8, &FrozenArrayLayoutOperations, GetRaw20Layout());
}

// The offsets include padding where an array header needs 8-byte alignment: ExtraId ends at 36 and
// Texts starts at 40, Digest ends at 76 and Digests starts at 80. A field moved in
// SharedShaderEntryKey must be moved here as well, since these offsets are not taken from the
// class.
StaticTypeLayout* GetSharedShaderEntryKeyLayout() {
  static StaticTypeLayout Layout;
  static StaticTypeLayoutMember KeyMembers[8];
  if (!Layout.IsBuilt()) {
    const StaticTypeLayoutMember Specs[8] = {
        {u"GlobalId", 0, GetRaw16Layout(), nullptr, 0, 1, 0},     {u"HolderWord", 0, GetInt32Layout(), nullptr, 16, 1, 0},
        {u"ExtraId", 0, GetRaw16Layout(), nullptr, 20, 1, 0},     {u"Texts", 0, GetFrozenTextArrayLayout(), nullptr, 40, 1, 0},
        {u"Digest", 0, GetRaw20Layout(), nullptr, 56, 1, 0},      {u"Digests", 0, GetDigestArrayLayout(), nullptr, 80, 1, 0},
        {u"HostWords", 0, GetHostWordsLayout(), nullptr, 96, 1, 0}, {u"HolderByte", 0, GetContentFlagByteLayout(), nullptr, 104, 1, 0}};
    // Specs ends with this block, so the entries are copied to static storage before they are
    // linked.
    std::copy(std::begin(Specs), std::end(Specs), KeyMembers);
    LinkStaticLayoutMembers(Layout, u"SharedShaderEntryKey", sizeof(SharedShaderEntryKey), 8, KeyMembers, 8,
                            nullptr);
  }
  return &Layout;
}

// Described as one opaque leaf of 248 bytes, with no entries for its fields.
StaticTypeLayout* GetSharedEntryContentLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"SharedScriptProgramContent", 248, 8);
}

StaticTypeLayout* GetContentFlagByteLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"SharedScriptProgramFlag", 1, 1);
}

StaticTypeLayout* GetRibbonVertexParameterBaseLayout() {
  static StaticTypeLayout Layout;
  static StaticTypeLayoutMember Storage[1];
  return BuildEmptyVertexBase(Layout, u"RibbonVertexParameterBase", Storage);
}
StaticTypeLayout* GetSpriteVertexParameterBaseLayout() {
  static StaticTypeLayout Layout;
  static StaticTypeLayoutMember Storage[1];
  return BuildEmptyVertexBase(Layout, u"SpriteVertexParameterBase", Storage);
}
// The base chain has two steps: these parameters sit on the ribbon's empty base, which sits on the
// host's vertex-input base. The getter for the base builds it if this is the first use.
StaticTypeLayout* GetRibbonVertexParametersLayout() {
  static StaticTypeLayout Layout;
  static StaticTypeLayoutMember Storage[3];
  return BuildVertexLayout(Layout, u"RibbonVertexParameters", 16, GetRibbonVertexParameterBaseLayout(),
                           RibbonVertexMembers, Storage);
}
StaticTypeLayout* GetSpriteVertexParametersLayout() {
  static StaticTypeLayout Layout;
  static StaticTypeLayoutMember Storage[9];
  return BuildVertexLayout(Layout, u"SpriteVertexParameters", 48, GetSpriteVertexParameterBaseLayout(),
                           SpriteVertexMembers, Storage);
}
StaticTypeLayout* GetMeshVertexParametersLayout() {
  static StaticTypeLayout Layout;
  static StaticTypeLayoutMember Storage[5];
  return BuildVertexLayout(Layout, u"MeshVertexParameters", 24, GetVertexInputParameterBaseLayout(), MeshVertexMembers,
                           Storage);
}
// No fields of its own: the 4 bytes are the base object, described by the single base entry.
StaticTypeLayout* GetMeshVertexStage3Layout() {
  static StaticTypeLayout Layout;
  static StaticTypeLayoutMember Storage[1];
  return BuildMemberLayout(Layout, u"MeshVertexStage3Parameters", 4, 4, GetVertexInputParameterBaseLayout(), nullptr, 0,
                           Storage);
}
StaticTypeLayout* GetRibbonVertexStage3Layout() {
  static StaticTypeLayout Layout;
  static StaticTypeLayoutMember Storage[1];
  return BuildMemberLayout(Layout, u"RibbonVertexStage3Parameters", 4, 4, GetRibbonVertexParameterBaseLayout(), nullptr,
                           0, Storage);
}

StaticTypeLayout* GetStaticGpuValueTypeA() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"StaticGpuValueTypeA", 1, 1);
}

// The table pointer at offset 0 is covered by the base entry, so two members remain: Indices at 8
// and Value at 24, with padding up to the 32 bytes the header asserts. Here offsetof supplies the
// offsets, so they follow the struct.
StaticTypeLayout* GetStaticGpuParameterStructLayout() {
  static StaticTypeLayout Layout;
  static StaticTypeLayout IndexArray;
  static StaticTypeLayoutMember StructMembers[3];
  if (!Layout.IsBuilt()) {
    // The index array's layout is static like the outer one, because the entry for Indices keeps
    // its address.
    BuildLeafLayout(IndexArray, u"StaticGpuIndexArray", 16, 8, &FrozenArrayLayoutOperations, GetInt32Layout());
    const StaticTypeLayoutMember Specs[3] = {
        {BaseEntryName, 0, GetStaticTypeLayoutA(), nullptr, 0, 1, 0},
        {u"Indices", 0, &IndexArray, nullptr, uint32_t(offsetof(StaticGpuParameterStruct, Indices)), 1, 0},
        {u"Value", 0, GetStaticGpuValueTypeA(), nullptr, uint32_t(offsetof(StaticGpuParameterStruct, Value)), 1, 0}};
    std::copy(std::begin(Specs), std::end(Specs), StructMembers);
    LinkStaticLayoutMembers(Layout, u"StaticGpuParameterStruct", sizeof(StaticGpuParameterStruct),
                            alignof(StaticGpuParameterStruct), StructMembers + 1, 2, StructMembers);
  }
  return &Layout;
}

// Returns null if no instance can be created. Image must point to a complete frozen
// ScriptComputeProgram, suitably aligned, because its fields are read in place through a cast.
ScriptComputeProgram* ReadScriptProgramImage(const uint8_t* Image) {
  auto* Program = static_cast<ScriptComputeProgram*>(CreateDefaultParticleProgram(ParticleProgram::Script));
  if (!Program) return nullptr;
  const auto* Frozen = reinterpret_cast<const ScriptComputeProgram*>(Image);
  // The base part is constructed anew from the frozen type, permutation index and platform code
  // instead of being copied as bytes, so this must run before the records behind it are filled.
  ShaderObject::ConstructBase(Program, CompiledProgramInitializer{Frozen->Type, Frozen->PermutationIndex,
                                                                  Frozen->PlatformCode, nullptr});
  // The binding records: plain bytes from the base part's end to the arrays.
  constexpr size_t RecordsBegin = sizeof(ShaderObject);
  // Offset of ProviderParameters in MembersScript. The copy must stop there, since the array and
  // text headers that follow refer to data in the image and overwriting the live ones would break
  // their ownership.
  constexpr size_t RecordsEnd = 640;
  std::memcpy(reinterpret_cast<uint8_t*>(Program) + RecordsBegin, Image + RecordsBegin, RecordsEnd - RecordsBegin);
  const StaticTypeLayout& Record = *GetProviderParameterRecordLayout();
  const int32_t Count = Frozen->ProviderParameters.Count;
  for (int32_t i = 0; i < Count; ++i) {
    // The live array is first grown to Count zeroed records, so that unfreezing has existing
    // elements to write into. With a count of 0 the array stays empty and the unfreezing is
    // skipped.
    ProviderParameterRecord Zeroed;
    Program->ProviderParameters.Add(Zeroed);
  }
  if (Count > 0)
    UnfreezeArrayElements(Frozen->ProviderParameters.GetData(), Record, Count, Program->ProviderParameters.GetData());
  Program->Description = Frozen->Description;  // copies the inline form
  return Program;
}
