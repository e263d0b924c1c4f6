/*
 * Describes the 40 GPU parameters of the skeletal mesh provider and generates the shader functions
 * that use them. A parameter's position, 0 to 39, is the shared key: it selects the name prefix,
 * the byte offset and the kind, and the dispatch code uses the same position for its value. Names
 * are composed from prefix and provider symbol, both when function text is written and when a
 * shader's parameter map is bound, so the two agree only for the same symbol. The provider's hooks
 * at the end forward to these functions.
 */
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"

#include <cstring>

#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/render/provider_parameter_info.h"

// Filled by the initialiser of MeshParameterNamesMade below. It must stay defined above that
// constant, since objects within one file are initialised in order of definition, and static
// initialisers of other files must not rely on its contents.
String SkeletalMeshNameTable[SkeletalMeshParameterCount];

namespace {

// The leading part of each parameter's shader name, in position order. Trailing underscores and
// shortened words are part of the name: the texts are used exactly as they stand and differ from
// the member names in MeshMembers. Changing one also means changing its entry in
// SkeletalMeshParameterCodeUnits.
const char16_t* const SkeletalMeshTexts[SkeletalMeshParameterCount] = {
    u"MeshIndexBuffer_",
    u"MeshVertexDataA__",
    u"MeshSkinWeightBuffer_______",
    u"MeshSkinWeightStreamBuffe",
    u"MeshBoneMatrices_____",
    u"MeshPrevBoneMatrices_",
    u"MeshBoneTransforms____",
    u"MeshPrevBoneTrans",
    u"MeshVertexDataB___",
    u"MeshTexCoordData",
    u"MeshVertexDataC_____",
    u"MeshUniformProbabilities____",
    u"MeshUniformAlias",
    u"MeshRegionTriangleCount________",
    u"MeshRegionVertexCount_________",
    u"MeshRegionProbab",
    u"MeshRegionAlias",
    u"MeshRegionTriangles_",
    u"MeshRegionVertices__________",
    u"MeshSectionBoneOffsets___________",
    u"MeshTriangleCount_________",
    u"MeshVertexCount________________",
    u"MeshSkinWeightStride___________",
    u"MeshSkinWeightAux____",
    u"MeshTexCoordSetCount____",
    u"MeshLodSkinningValue_______",
    u"MeshBoneCount_____",
    u"MeshFilteredBoneCou",
    u"MeshUnfilteredBone",
    u"MeshLastSelectableBoneIndex______",
    u"MeshExcludedBoneIndex__________",
    u"MeshBoneList___________________",
    u"MeshSocketCount__",
    u"MeshSkeletonBone",
    u"MeshInstanceTrans",
    u"MeshPrevI",
    u"MeshInstanceRotat",
    u"MeshPrevInstanceRot",
    u"MeshInvDeltaSeconds",
    u"MeshMeshFlags_",
};
}  // namespace

// Lengths of the texts above in UTF-16 units, terminator included: MeshIndexBuffer_ has 16
// characters and is listed as 17, MeshPrevI has 9 and is listed as 10.
const int32_t SkeletalMeshParameterCodeUnits[SkeletalMeshParameterCount] = {17, 18, 28, 26, 22, 22, 23, 18, 19, 17, 21, 29, 17, 32,
                                               31, 17, 16, 21, 29, 34, 27, 32, 32, 22, 25, 28, 19, 20,
                                               19, 34, 32, 32, 18, 17, 18, 10, 18, 20, 20, 15};


namespace {

// The constant exists for the side effect of its initialiser, which copies the texts into the name
// table during static initialisation. Nothing reads its value, hence the attribute.
[[maybe_unused]] const bool MeshParameterNamesMade = [] {
  for (int32_t k = 0; k < SkeletalMeshParameterCount; ++k) SkeletalMeshNameTable[k] = String(SkeletalMeshTexts[k]);
  return true;
}();

// Ties a position to a member name and to its byte offset in SkeletalMeshGpuParameters. The
// distance to the next offset is the size of the record: 4 bytes for a resource and 6 for a value,
// as with RegionTriangleCount at 60, RegionVertexCount at 66, RegionProbabilities at 72 and
// RegionAliases at 76.
struct MeshMemberSpec {
  const char16_t* Name;
  uint32_t Offset;
};
// Member order; the kinds follow from the positions.
constexpr MeshMemberSpec MeshMembers[SkeletalMeshParameterCount] = {
    {u"IndexBuffer", 8},
    {u"VertexDataA", 12},
    {u"SkinWeightBuffer", 16},
    {u"SkinWeightStreamBuffer", 20},
    {u"BoneMatrices", 24},
    {u"PrevBoneMatrices", 28},
    {u"BoneTransforms", 32},
    {u"PrevBoneTransforms", 36},
    {u"VertexDataB", 40},
    {u"TexCoordData", 44},
    {u"VertexDataC", 48},
    {u"UniformProbabilities", 52},
    {u"UniformAliases", 56},
    {u"RegionTriangleCount", 60},
    {u"RegionVertexCount", 66},
    {u"RegionProbabilities", 72},
    {u"RegionAliases", 76},
    {u"RegionTriangles", 80},
    {u"RegionVertices", 84},
    {u"SectionBoneOffsets", 88},
    {u"TriangleCount", 92},
    {u"VertexCount", 98},
    {u"SkinWeightStride", 104},
    {u"SkinWeightAux", 110},
    {u"TexCoordSetCount", 116},
    {u"LodSkinningValue", 122},
    {u"BoneCount", 128},
    {u"FilteredBoneCount", 134},
    {u"UnfilteredBoneCount", 140},
    {u"LastSelectableBoneIndex", 146},
    {u"ExcludedBoneIndex", 152},
    {u"BoneList", 158},
    {u"SocketCount", 162},
    {u"SkeletonBoneCount", 168},
    {u"InstanceTransform", 174},
    {u"PrevInstanceTransform", 180},
    {u"InstanceRotation", 186},
    {u"PrevInstanceRotation", 192},
    {u"InvDeltaSeconds", 198},
    {u"MeshFlags", 204},
};

// Shader text for each MeshFunction, indexed by the enum's value, so the order here must follow
// the enum. Most entries are thin wrappers that forward to a helper whose name starts with {Mesh};
// the triangle and vertex counts and their validity tests read the parameters directly. The names
// in braces are filled in from BuildMeshTemplateArguments. A null entry has no text, and writing
// that function fails.
const char16_t* const MeshFunctionTemplates[MeshFunctionCount] = {
    u"void {FunctionName}(in int Bone, out {Real}3 Position, out {Real}4 Rotation, out {Real}3 Velocity) { {Mesh}GetSkeletalTransformLocal(Bone, Position, Rotation, Velocity); }",
    u"void {FunctionName}(in int Bone, out {Real}3 Position, out {Real}4 Rotation, out {Real}3 Velocity) { {Mesh}GetSkeletalTransformWorld(Bone, Position, Rotation, Velocity); }",
    u"void {FunctionName}(in int Bone, in {Real} Interpolation, out {Real}3 Position, out {Real}4 Rotation, out {Real}3 Velocity) { {Mesh}GetSkeletalTransformLocalInterpolated(Bone, Interpolation, Position, Rotation, Velocity); }",
    u"void {FunctionName}(in int Bone, in {Real} Interpolation, out {Real}3 Position, out {Real}4 Rotation, out {Real}3 Velocity) { {Mesh}GetSkeletalTransformWorldInterpolated(Bone, Interpolation, Position, Rotation, Velocity); }",
    u"void {FunctionName}(in int Bone, out bool IsValid) { {Mesh}IsValidBone(Bone, IsValid); }",
    u"void {FunctionName}(in MeshRandomInfo Random, out int Bone) { {Mesh}GetRandomBone(Random, Bone); }",
    u"void {FunctionName}(out int Count) { Count = {Mesh}GetBoneCount(); }",
    u"void {FunctionName}(in MeshRandomInfo Random, out int Bone) { {Mesh}GetRandomFilteredBone(Random, Bone); }",
    u"void {FunctionName}(out int Count) { Count = {Mesh}GetFilteredBoneCount(); }",
    u"void {FunctionName}(in int Index, out int Bone) { {Mesh}GetFilteredBone(Index, Bone); }",
    u"void {FunctionName}(in MeshRandomInfo Random, out int Bone) { {Mesh}GetRandomUnfilteredBone(Random, Bone); }",
    u"void {FunctionName}(out int Count) { Count = {Mesh}GetUnfilteredBoneCount(); }",
    u"void {FunctionName}(in int Index, out int Bone) { {Mesh}GetUnfilteredBone(Index, Bone); }",
    u"void {FunctionName}(in MeshRandomInfo Random, out int Socket) { {Mesh}GetRandomFilteredSocket(Random, Socket); }",
    u"void {FunctionName}(out int Count) { Count = {Mesh}GetFilteredSocketCount(); }",
    u"void {FunctionName}(in int Index, out int Socket) { {Mesh}GetFilteredSocket(Index, Socket); }",
    nullptr,  // GetFilteredSocketTransform: no text
    u"void {FunctionName}(in MeshRandomInfo Random, out int Bone) { {Mesh}GetRandomFilteredBoneOrSocket(Random, Bone); }",
    u"void {FunctionName}(out int Count) { Count = {Mesh}GetFilteredBoneOrSocketCount(); }",
    u"void {FunctionName}(in int Index, out int Bone) { {Mesh}GetFilteredBoneOrSocket(Index, Bone); }",
    u"void {FunctionName}(in MeshRandomInfo Random, out MeshTriangleCoordinate Coord) { {Mesh}GetRandomFilteredTriangle(Random, Coord); }",
    u"void {FunctionName}(in MeshTriangleCoordinate Coord, out bool IsValid) { IsValid = Coord.Tri >= 0 && Coord.Tri < {TriangleCount}; }",
    u"void {FunctionName}(in MeshTriangleCoordinate Coord, out {Real}3 Position, out {Real}3 Velocity, out {Real}3 Normal, out {Real}3 Binormal, out {Real}3 Tangent) { {Mesh}GetTriangleDataLocal(Coord, Position, Velocity, Normal, Binormal, Tangent); }",
    u"void {FunctionName}(in MeshTriangleCoordinate Coord, out {Real}3 Position, out {Real}3 Velocity, out {Real}3 Normal, out {Real}3 Binormal, out {Real}3 Tangent) { {Mesh}GetTriangleDataWorld(Coord, Position, Velocity, Normal, Binormal, Tangent); }",
    u"void {FunctionName}(in MeshTriangleCoordinate Coord, in {Real} Interpolation, out {Real}3 Position, out {Real}3 Velocity, out {Real}3 Normal, out {Real}3 Binormal, out {Real}3 Tangent) { {Mesh}GetTriangleDataLocalInterpolated(Coord, Interpolation, Position, Velocity, Normal, Binormal, Tangent); }",
    u"void {FunctionName}(in MeshTriangleCoordinate Coord, in {Real} Interpolation, out {Real}3 Position, out {Real}3 Velocity, out {Real}3 Normal, out {Real}3 Binormal, out {Real}3 Tangent) { {Mesh}GetTriangleDataWorldInterpolated(Coord, Interpolation, Position, Velocity, Normal, Binormal, Tangent); }",
    u"void {FunctionName}(in MeshTriangleCoordinate Coord, out {Real}4 Color) { {Mesh}GetTriangleColor(Coord, Color); }",
    u"void {FunctionName}(in MeshTriangleCoordinate Coord, in int UVSet, out {Real}2 UV) { {Mesh}GetTriangleUV(Coord, UVSet, UV); }",
    u"void {FunctionName}(in int Triangle, out int Vertex0, out int Vertex1, out int Vertex2) { {Mesh}GetTriangleVertexIndices(Triangle, Vertex0, Vertex1, Vertex2); }",
    u"void {FunctionName}(in MeshRandomInfo Random, out MeshTriangleCoordinate Coord) { {Mesh}GetRandomTriangle(Random, Coord); }",
    u"void {FunctionName}(out int Count) { Count = {TriangleCount}; }",
    u"void {FunctionName}(in MeshRandomInfo Random, out MeshTriangleCoordinate Coord) { {Mesh}GetRandomFilteredTriangle(Random, Coord); }",
    u"void {FunctionName}(out int Count) { Count = {Mesh}GetFilteredTriangleCount(); }",
    u"void {FunctionName}(in int Index, out MeshTriangleCoordinate Coord) { {Mesh}GetFilteredTriangle(Index, Coord); }",
    u"void {FunctionName}(in int Vertex, out {Real}3 Position, out {Real}3 Velocity, out {Real}3 Normal, out {Real}3 Binormal, out {Real}3 Tangent) { {Mesh}GetVertexDataLocal(Vertex, Position, Velocity, Normal, Binormal, Tangent); }",
    u"void {FunctionName}(in int Vertex, out {Real}3 Position, out {Real}3 Velocity, out {Real}3 Normal, out {Real}3 Binormal, out {Real}3 Tangent) { {Mesh}GetVertexDataWorld(Vertex, Position, Velocity, Normal, Binormal, Tangent); }",
    u"void {FunctionName}(in int Vertex, out {Real}4 Color) { {Mesh}GetVertexColor(Vertex, Color); }",
    u"void {FunctionName}(in int Vertex, in int UVSet, out {Real}2 UV) { {Mesh}GetVertexUV(Vertex, UVSet, UV); }",
    u"void {FunctionName}(in int Vertex, out bool IsValid) { IsValid = Vertex >= 0 && Vertex < {VertexCount}; }",
    u"void {FunctionName}(in MeshRandomInfo Random, out int Vertex) { {Mesh}GetRandomVertex(Random, Vertex); }",
    u"void {FunctionName}(out int Count) { Count = {VertexCount}; }",
    u"void {FunctionName}(in int Vertex, out bool IsValid) { {Mesh}IsValidFilteredVertex(Vertex, IsValid); }",
    u"void {FunctionName}(in MeshRandomInfo Random, out int Vertex) { {Mesh}GetRandomFilteredVertex(Random, Vertex); }",
    u"void {FunctionName}(out int Count) { Count = {Mesh}GetFilteredVertexCount(); }",
    u"void {FunctionName}(in int Index, out int Vertex) { {Mesh}GetFilteredVertex(Index, Vertex); }",

};

}  // namespace

// Positions 0 to 12, 15 to 19 and 31 are resources, 19 in all, and the other 21 are values.
// Binding, layout and dispatch all ask here which record type lies at an offset, so this test has
// to agree with the spacing of the offsets in MeshMembers. A position out of range counts as a
// value.
MeshParameterKind GetMeshParameterKind(int32_t Position) {
  const bool Resource = (Position >= 0 && Position <= 12) || (Position >= 15 && Position <= 19) || Position == 31;
  return Resource ? MeshParameterKind::Resource : MeshParameterKind::Value;
}

// An unknown position gives 0, which cannot be mistaken for a member because the first one starts
// at byte 8.
uint32_t GetMeshParameterOffset(int32_t Position) {
  return Position >= 0 && Position < SkeletalMeshParameterCount ? MeshMembers[Position].Offset : 0;
}

// Builds the layout description from the same offsets and kinds that binding uses, so the two
// cannot drift apart. The specs are temporary, while the storage is static and so outlives the
// call that returns the layout.
StaticTypeLayout* GetSkeletalMeshGpuParametersLayout() {
  static ProviderGpuParametersLayout<SkeletalMeshParameterCount> Storage;
  ProviderGpuParameterMember Specs[SkeletalMeshParameterCount];
  for (int32_t k = 0; k < SkeletalMeshParameterCount; ++k)
    Specs[k] = {MeshMembers[k].Name,
                GetMeshParameterKind(k) == MeshParameterKind::Resource ? GetShaderResourceParameterTypeInfo()
                                                                       : GetShaderParameterTypeInfo(),
                MeshMembers[k].Offset};
  return Storage.Build(u"SkeletalMeshGpuParameters", sizeof(SkeletalMeshGpuParameters), 8, Specs);
}

// Joins each prefix with the provider's symbol. Declared text, function text and binding have to
// be given the same symbol, or the lookup in the parameter map would search for names the shader
// does not contain.
void ComposeMeshParameterNames(MeshParameterNames& Out, const String& Symbol) {
  for (int32_t k = 0; k < SkeletalMeshParameterCount; ++k)
    MakeProviderParameterName(Out.Names[k], SkeletalMeshNameTable[k], Symbol);
}

// Looks up the 40 composed names in a shader's parameter map and stores the resulting records in
// Parameters. SetSkeletalMeshGpuParameters later reads them back through the same offsets and
// kinds.
void BindSkeletalMeshGpuParameters(SkeletalMeshGpuParameters& Parameters, const String& Symbol,
                                   const ShaderParameterMap& Map) {
  // Kept alive for the whole loop, because Bind receives pointers to the text of these strings.
  MeshParameterNames Names;
  ComposeMeshParameterNames(Names, Symbol);
  // Each member is bound into a record of its kind and copied to its
  // offset: the record is addressed by position, not by field name.
  auto* const Bytes = reinterpret_cast<uint8_t*>(&Parameters);
  for (int32_t k = 0; k < SkeletalMeshParameterCount; ++k) {
    // Position 13, for example, is a value, so its record is written at byte 60; position 15 is a
    // resource and goes to byte 72.
    const uint32_t Offset = MeshMembers[k].Offset;
    if (GetMeshParameterKind(k) == MeshParameterKind::Resource) {
      ShaderResourceParameter Resource;
      ShaderResourceParameter::Bind(Resource, Map, Names.Names[k].GetText(), 0);
      // Copied byte by byte, which requires both record types to stay trivially copyable.
      std::memcpy(Bytes + Offset, &Resource, sizeof(Resource));
    } else {
      ShaderParameter Value;
      ShaderParameter::Bind(Value, Map, Names.Names[k].GetText(), 0);
      std::memcpy(Bytes + Offset, &Value, sizeof(Value));
    }
  }
}

// Returns null both for a value outside the table and for a function without text, so callers need
// only one test.
const char16_t* GetMeshFunctionTemplate(MeshFunction Function) {
  const int32_t Index = int32_t(Function);
  return Index >= 0 && Index < MeshFunctionCount ? MeshFunctionTemplates[Index] : nullptr;
}

// Supplies the five replacements the templates use: the generated function's name, the real type,
// the names of the two count parameters and the helper prefix.
void BuildMeshTemplateArguments(NamedFormatArguments& Map, const MeshParameterNames& Names,
                                const String& ProviderSymbol, const String& FunctionSymbol) {
  // The helper name is prefix, provider symbol and a single closing character, so each provider's
  // wrappers call helpers carrying its own symbol.
  String Helper(MeshHelperPrefix);
  Helper.Append(ProviderSymbol);
  // The suffix is one character, so it gets a terminator here before it can become a String.
  const char16_t Suffix[2] = {MeshHelperSuffix, 0};
  Helper.Append(String(Suffix));
  // Keys and Values are paired by index, so an entry added to one needs its partner at the same
  // place in the other, and the three counts of 5 below must grow with them.
  const String Keys[5] = {String(MeshFunctionSymbolKey), String(MeshRealKey), String(MeshTriangleCountKey),
                          String(MeshVertexCountKey), String(MeshHelperKey)};
  const String Real(MeshRealText);
  // Positions 20 and 21 are the triangle and vertex counts. A validity test therefore compares
  // against the parameter set at dispatch, not against a number fixed in the text.
  const String* const Values[5] = {&FunctionSymbol, &Real, &Names.Names[20], &Names.Names[21], &Helper};
  NamedFormatArgumentPair Pairs[5];
  // The pairs hold addresses of strings local to this function, so they are usable only until it
  // returns.
  for (int32_t k = 0; k < 5; ++k) Pairs[k] = {&Keys[k], Values[k]};
  BuildNameHashSet(Map, Pairs, Pairs + 5);
}

// Puts the provider symbol between the fixed head and tail of the common text and appends the
// result, keeping what Out already holds.
void WriteMeshGpuCommonText(const String& ProviderSymbol, String& Out) {
  String Text(MeshCommonTextHead);
  Text.Append(ProviderSymbol);
  Text.Append(String(MeshCommonTextTail));
  Out.Append(Text);
}

// Finds the template by the function's definition name, fills it in and appends it with a line
// break. On failure it returns false before touching Out, which covers both an unknown name and a
// function whose template is null.
bool WriteMeshGpuFunctionText(const String& ProviderSymbol, const GeneratedFunction& Function, String& Out) {
  const char16_t* Template = nullptr;
  // The search ends at the first template found. A name that matches a null entry does not end it,
  // but leaves Template null unless a later entry also matches.
  for (int32_t k = 0; k < MeshFunctionCount && !Template; ++k)
    if (GetMeshFunctionName(MeshFunction(k)) == Function.DefinitionName) Template = GetMeshFunctionTemplate(MeshFunction(k));
  if (!Template) return false;
  MeshParameterNames Names;
  ComposeMeshParameterNames(Names, ProviderSymbol);
  NamedFormatArguments Map;
  // The definition name only selects the template; the text itself is emitted under the instance
  // name.
  BuildMeshTemplateArguments(Map, Names, ProviderSymbol, Function.InstanceName);
  String Text;
  FormatWithNamedArguments(Text, Template, Map);
  Out.Append(Text);
  Out.Append(String(u"\n"));
  return true;
}

// ---- The provider's hooks.

LaidOutObject* SkeletalMeshProvider::CreateGpuParameterObject() const {
  return SkeletalMeshGpuParameterObject::Create();
}

void SkeletalMeshProvider::BindGpuParameterObject(LaidOutObject* Object, const ProviderGpuParameterInfo& Info,
                                                  const ShaderParameterMap& Map) const {
  // If ForBinding returns null, the object is left unbound. Info.Symbol must be the symbol the
  // shader text was generated with.
  if (auto* Parameters = SkeletalMeshGpuParameterObject::ForBinding(Object))
    BindSkeletalMeshGpuParameters(*Parameters, Info.Symbol, Map);
}

void SkeletalMeshProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  // Only the symbol is taken from Info; the rest of the declarations is fixed text.
  WriteMeshGpuCommonText(Info.Symbol, Out);
}

// The unnamed integer is not used, since the text depends only on the symbol and the function. The
// result is passed on unchanged, so false still means that nothing was appended.
bool SkeletalMeshProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                             int32_t, String& Out) const {
  return WriteMeshGpuFunctionText(Info.Symbol, Function, Out);
}
