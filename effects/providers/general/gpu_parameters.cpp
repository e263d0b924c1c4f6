/*
 * Describes the providers' GPU parameter structs as static type layouts, giving members a name, a
 * type and a byte offset. Getters for plain values and arrays come first, and the class getters
 * list their members against such types, with literal offsets that must follow the real structs.
 * Each getter builds into a function-local static, so the storage outlives the call. The collision
 * query nests the global field layout, and its bind function uses the same name table as that
 * layout. The last part builds three two-member descriptors through one helper that does its work
 * once per storage.
 */
#include "effects/providers/general/gpu_parameters.h"

#include <cstring>

#include "effects/render/particle_program_layouts.h"
#include "effects/runtime/compute_program_text.h"

// ---------------------------------------------------------------------------
// Plain value and array types.

StaticTypeLayout* GetStaticGpuValueTypeInt16() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"StaticGpuInt16", 2, 2);
}
StaticTypeLayout* GetStaticGpuValueTypeInt32() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"StaticGpuInt32", 4, 4);
}
StaticTypeLayout* GetStaticGpuValueTypeFloat() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"StaticGpuFloat", 4, 4);
}
StaticTypeLayout* GetStaticGpuValueTypeName() {
  // The size 8 and alignment 4 passed below are literals; the assertion stops the build if
  // InternedName changes, instead of letting the layout describe it wrongly.
  static_assert(sizeof(InternedName) == 8 && alignof(InternedName) == 4);
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"StaticGpuName", 8, 4);
}
StaticTypeLayout* GetStaticGpuValueTypeByte() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"StaticGpuByte", 1, 1);
}

namespace {

// The 16 bytes and alignment 8 are those of the array object itself, so they are the same for
// 1-byte and 8-byte elements. What differs is Element, which travels with the array operations.
// Each caller passes its own static Layout, because sharing one would overwrite the element type
// of another array.
StaticTypeLayout* BuildArrayType(StaticTypeLayout& Layout, const StaticTypeLayout* Element) {
  return BuildLeafLayout(Layout, u"StaticGpuArray", 16, 8, &FrozenArrayLayoutOperations, Element);
}

}  // namespace

StaticTypeLayout* GetStaticGpuArrayTypeInt16() {
  static StaticTypeLayout Layout;
  return BuildArrayType(Layout, GetStaticGpuValueTypeInt16());
}
StaticTypeLayout* GetStaticGpuArrayTypeInt32() {
  static StaticTypeLayout Layout;
  return BuildArrayType(Layout, GetStaticGpuValueTypeInt32());
}
StaticTypeLayout* GetStaticGpuArrayTypeFloat() {
  static StaticTypeLayout Layout;
  return BuildArrayType(Layout, GetStaticGpuValueTypeFloat());
}
StaticTypeLayout* GetStaticGpuArrayTypeName() {
  static StaticTypeLayout Layout;
  return BuildArrayType(Layout, GetStaticGpuValueTypeName());
}
StaticTypeLayout* GetStaticGpuArrayTypeByte() {
  static StaticTypeLayout Layout;
  return BuildArrayType(Layout, GetStaticGpuValueTypeByte());
}

// ---------------------------------------------------------------------------
// Class layouts.

namespace {

// Short names for the member tables below. In those tables a V() member takes 6 bytes, an R()
// member 4 and an RW() member 8, while the B() member of the collision query is followed by the
// next one after 2. Changing the size of one of these parameter types shifts the literal offsets
// after it.
const StaticTypeLayout* V() { return GetShaderParameterTypeInfo(); }
const StaticTypeLayout* R() { return GetShaderResourceParameterTypeInfo(); }
const StaticTypeLayout* RW() { return GetShaderParameterTypeInfoC(); }
const StaticTypeLayout* B() { return GetShaderParameterTypeInfoD(); }

// N is deduced from both Storage and Specs, so a member table whose length differs from its
// storage does not compile. The size comes from T, but the offsets in Specs are not derived from
// it and have to be edited along with the struct. Specs is a local of the getter and ends with its
// call, so the finished layout may refer only to Storage.
template <typename T, size_t N>
StaticTypeLayout* BuildClassLayout(ProviderGpuParametersLayout<N>& Storage, const char16_t* Name,
                                   const ProviderGpuParameterMember (&Specs)[N]) {
  return Storage.Build(Name, sizeof(T), 8, Specs);
}

}  // namespace

StaticTypeLayout* GetCameraGpuParametersLayout() {
  static ProviderGpuParametersLayout<1> Storage;
  const ProviderGpuParameterMember Specs[] = {{u"PassParameterBuffer", B(), 8}};
  return BuildClassLayout<CameraGpuParameters>(Storage, u"CameraGpuParameters", Specs);
}

// Same shape as the camera's layout, but with its own storage, since the name and the size belong
// to a different struct.
StaticTypeLayout* GetViewQueryGpuParametersLayout() {
  static ProviderGpuParametersLayout<1> Storage;
  const ProviderGpuParameterMember Specs[] = {{u"PassParameterBuffer", B(), 8}};
  return BuildClassLayout<ViewQueryGpuParameters>(Storage, u"ViewQueryGpuParameters", Specs);
}

// The names of the global field members, in offset order: they are also the
// names the collision query binds them by.
namespace {
// The order carries meaning: entries 0 to 7 are textures and samplers, entries 8 to 12 are values.
// The layout pairs each index with an offset and the bind function pairs it with a field, so a
// reordering has to be made in all three places.
constexpr const char16_t* GlobalFieldMemberNames[13] = {
    u"FieldTexture0", u"FieldTexture1", u"FieldTexture2", u"FieldTexture3", u"FieldSampler0",
    u"FieldSampler1", u"FieldSampler2", u"FieldSampler3", u"FieldVectorsA", u"FieldVectorsB",
    u"FieldValueA",   u"FieldValueAInverse", u"FieldValueB"};
}  // namespace

StaticTypeLayout* GetGlobalFieldGpuParametersLayout() {
  static ProviderGpuParametersLayout<13> Storage;
  const char16_t* const* N = GlobalFieldMemberNames;
  // Eight resource members of 4 bytes fill 0 to 32, then five values of 6 bytes follow from 32, so
  // the last one starts at 32 + 4 * 6 = 56 and ends at 62.
  const ProviderGpuParameterMember Specs[] = {
      {N[0], R(), 0},   {N[1], R(), 4},   {N[2], R(), 8},   {N[3], R(), 12},  {N[4], R(), 16},
      {N[5], R(), 20},  {N[6], R(), 24},  {N[7], R(), 28},  {N[8], V(), 32},  {N[9], V(), 38},
      {N[10], V(), 44}, {N[11], V(), 50}, {N[12], V(), 56}};
  // Calls Build directly because this struct has alignment 2, where BuildClassLayout would pass 8.
  // Its members also start at offset 0 instead of 8.
  return Storage.Build(u"GlobalFieldGpuParameters", sizeof(GlobalFieldGpuParameters), 2, Specs, false);
}

// Asking for the nested layout inside the table builds it before the outer one that points to it.
// Its alignment of 2 is what lets it start at 10, straight after the buffer member.
StaticTypeLayout* GetCollisionQueryGpuParametersLayout() {
  static ProviderGpuParametersLayout<2> Storage;
  const ProviderGpuParameterMember Specs[] = {{u"PassParameterBuffer", B(), 8},
                                              {u"FieldParameters", GetGlobalFieldGpuParametersLayout(), 10}};
  return BuildClassLayout<CollisionQueryGpuParameters>(Storage, u"CollisionQueryGpuParameters", Specs);
}

StaticTypeLayout* GetCurlNoiseGpuParametersLayout() {
  static ProviderGpuParametersLayout<1> Storage;
  const ProviderGpuParameterMember Specs[] = {{u"NoiseOffset", V(), 8}};
  return BuildClassLayout<CurlNoiseGpuParameters>(Storage, u"CurlNoiseGpuParameters", Specs);
}

StaticTypeLayout* GetGrid2DCollectionGpuParametersLayout() {
  static ProviderGpuParametersLayout<7> Storage;
  // Four values of 6 bytes run from 8 to 32, the texture takes 32 to 36, and the writable one
  // needs 8 bytes, which puts the sampler at 44.
  const ProviderGpuParameterMember Specs[] = {{u"NumCells", V(), 8},     {u"NumTiles", V(), 14},
                                              {u"CellSize", V(), 20},    {u"WorldSize", V(), 26},
                                              {u"GridTexture", R(), 32}, {u"OutputGridTexture", RW(), 36},
                                              {u"GridSampler", R(), 44}};
  return BuildClassLayout<Grid2DCollectionGpuParameters>(Storage, u"Grid2DCollectionGpuParameters", Specs);
}

StaticTypeLayout* GetNeighbourGrid3DGpuParametersLayout() {
  static ProviderGpuParametersLayout<8> Storage;
  const ProviderGpuParameterMember Specs[] = {
      {u"NumCells", V(), 8},
      {u"CellSize", V(), 14},
      {u"MaxNeighboursPerCell", V(), 20},
      {u"WorldSize", V(), 26},
      {u"NeighbourIndicesView", R(), 32},
      {u"NeighbourCountsView", R(), 36},
      {u"OutputNeighbourCounts", RW(), 40},
      {u"OutputNeighbourIndices", RW(), 48}};
  return BuildClassLayout<NeighbourGrid3DGpuParameters>(Storage, u"NeighbourGrid3DGpuParameters", Specs);
}

StaticTypeLayout* GetAttributeReaderGpuParametersLayout() {
  static ProviderGpuParametersLayout<13> Storage;
  // Offsets run without gaps up to IdTagOffset, which covers 60 to 66. The arrays need alignment
  // 8, so AttributeNames moves up to 72, and with 16 bytes per array AttributeTypes follows at 88.
  const ProviderGpuParameterMember Specs[] = {
      {u"SpawnedCount", V(), 8},       {u"BufferIdAcquireTag", V(), 14},
      {u"InstanceCountSlot", V(), 20}, {u"SourceDataSetView", R(), 26},
      {u"IdToIndexTable", R(), 30},    {u"FloatData", R(), 34},
      {u"IntData", R(), 38},           {u"FloatStride", V(), 42},
      {u"IntStride", V(), 48},         {u"AttributeOffsets", V(), 54},
      {u"IdTagOffset", V(), 60},       {u"AttributeNames", GetStaticGpuArrayTypeName(), 72},
      {u"AttributeTypes", GetStaticGpuArrayTypeByte(), 88}};
  return BuildClassLayout<AttributeReaderGpuParameters>(Storage, u"AttributeReaderGpuParameters", Specs);
}

// The global field layout has no entry of its own, since it is reached through the collision
// query's. If the count grew without a new entry here, the last slots would be null pointers.
const GpuParametersLayoutGetter GeneralGpuParametersLayoutGetters[GeneralGpuParametersLayoutCount] = {
    &GetCameraGpuParametersLayout,          &GetCollisionQueryGpuParametersLayout,
    &GetCurlNoiseGpuParametersLayout,       &GetCurveLutGpuParametersLayout,
    &GetGrid2DCollectionGpuParametersLayout, &GetNeighbourGrid3DGpuParametersLayout,
    &GetViewQueryGpuParametersLayout,       &GetAttributeReaderGpuParametersLayout,
    &GetSkeletalMeshGpuParametersLayout};

// ---------------------------------------------------------------------------
// Bind operations.

void BindPassParameterBuffer(ShaderBufferParameter& Buffer, const ShaderParameterMap& Map) {
  // The lookup goes by PassParameterStructName, not by the member name used in the layouts.
  ShaderBufferParameter::Bind(Buffer, Map, PassParameterStructName, 0);
}

void BindCollisionQueryGpuParameters(CollisionQueryGpuParameters& Parameters, const ShaderParameterMap& Map) {
  BindPassParameterBuffer(Parameters.PassParameterBuffer, Map);
  GlobalFieldGpuParameters& F = Parameters.FieldParameters;
  ShaderResourceParameter* const Resources[8] = {&F.FieldTexture0, &F.FieldTexture1, &F.FieldTexture2,
                                                 &F.FieldTexture3, &F.FieldSampler0, &F.FieldSampler1,
                                                 &F.FieldSampler2, &F.FieldSampler3};
  // Resources and the name table are walked in parallel: k = 4 binds FieldSampler0 under the name
  // at index 4.
  for (int32_t k = 0; k < 8; ++k) ShaderResourceParameter::Bind(*Resources[k], Map, GlobalFieldMemberNames[k], 0);
  ShaderParameter* const Values[5] = {&F.FieldVectorsA, &F.FieldVectorsB, &F.FieldValueA, &F.FieldValueAInverse,
                                      &F.FieldValueB};
  // The values' names start at index 8, after the eight resources, so k = 3 takes name 11,
  // FieldValueAInverse.
  for (int32_t k = 0; k < 5; ++k) ShaderParameter::Bind(*Values[k], Map, GlobalFieldMemberNames[8 + k], 0);
}

// ---------------------------------------------------------------------------
// Static parameter-structure descriptors.


namespace {

// Layout and member array sit together because the linked layout is given a pointer to Members;
// both must live equally long, which the static instances below ensure.
struct StaticGpuStructStorage {
  StaticTypeLayout Layout;
  StaticTypeLayoutMember Members[2];
  uint8_t Flags = 0;
};

StaticTypeLayout* BuildStaticGpuStruct(StaticGpuStructStorage& Storage, const char16_t* Name) {
  // Later calls return here, leaving a layout that callers may already hold untouched.
  if (Storage.Flags & StaticGpuStructBuiltFlag) return &Storage.Layout;
  Storage.Members[0].Name = u"Value";
  Storage.Members[0].Type = GetStaticGpuValueTypeA();
  Storage.Members[0].Position = 0;
  Storage.Members[1].Name = u"Nested";
  Storage.Members[1].Type = GetStaticTypeLayoutB();
  // The second member starts halfway through the 32 bytes given to the link call below, which
  // leaves 16 bytes for each member.
  Storage.Members[1].Position = 16;
  LinkStaticLayoutMembers(Storage.Layout, Name, 32, 8, Storage.Members, 2, nullptr);
  // Set only after linking, so the flag stands for a complete layout and not for a half-filled
  // member table.
  Storage.Flags |= StaticGpuStructBuiltFlag;
  return &Storage.Layout;
}

}  // namespace

// The three descriptors have identical members and differ in name. Each needs its own storage:
// with a shared one, the flag would make the second call return the first one's layout and name.
StaticTypeLayout* StaticGpuStructA() {
  static StaticGpuStructStorage Storage;
  return BuildStaticGpuStruct(Storage, u"StaticGpuStructA");
}
StaticTypeLayout* StaticGpuStructB() {
  static StaticGpuStructStorage Storage;
  return BuildStaticGpuStruct(Storage, u"StaticGpuStructB");
}
StaticTypeLayout* StaticGpuStructC() {
  static StaticGpuStructStorage Storage;
  return BuildStaticGpuStruct(Storage, u"StaticGpuStructC");
}
