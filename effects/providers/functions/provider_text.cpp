/*
 * Generates the shader text of the mesh, texture, vector field and curve providers: declarations
 * of their parameters and bodies for the functions scripts call. Both parts derive parameter names
 * from a prefix and the provider's symbol through MakeProviderParameterName, which is what makes a
 * body refer to the parameters declared for it. A function is looked up by its definition name and
 * written under its instance name. Mesh and vector field bodies come from templates with named
 * placeholders, texture bodies are joined from pieces, and curve bodies use printf-style formats.
 * Text is appended to Out, and a WriteFunctionText that finds no match returns false and leaves
 * Out as it was.
 */
#include "effects/providers/functions/provider_text.h"

#include <iterator>

// ---------------------------------------------------------------------------
// Mesh levels of detail.

const char16_t* const MeshLodParameterKeys[MeshLodParameterCount] = {
    u"IndexBuffer",  u"VertexBuffer",      u"TangentBuffer", u"TexCoordBuffer", u"ColorBuffer",  u"SectionBuffer",
    u"SamplingBuffer", u"SectionCount",    u"Transform",     u"InverseTransposed", u"PrevTransform",
    u"InvDeltaTime", u"Velocity",          u"AreaWeighted",  u"NumTexCoordSets", u"HasColorBuffer",
};

namespace {

// The declaration texts of P0..P15 (type, then the name, then ";\n").
const char16_t* const MeshLodDeclarationTypes[MeshLodParameterCount] = {
    u"Buffer<uint> ",  u"Buffer<float> ", u"Buffer<float4> ", u"Buffer<float2> ", u"Buffer<float4> ",
    u"Buffer<uint4> ", u"Buffer<float> ", u"uint ",           u"float4x4 ",       u"float4x4 ",
    u"float4x4 ",      u"float ",         u"float3 ",         u"uint ",           u"uint ",
    u"uint ",
};

// The order the mesh function templates' map takes the parameters in.
constexpr int32_t MeshLodArgumentOrder[MeshLodParameterCount] = {7, 5, 0, 6, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15};
// The order of the declarations.
constexpr int32_t MeshLodDeclarationOrder[MeshLodParameterCount] = {0, 1, 2, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 13, 14};

// Pairs a function with its shader source. Words in braces, such as {Transform}, are keys that
// BuildMeshLodFunctionArguments must supply. In the Velocity template, "Velocity = {Velocity}"
// assigns the parameter to the output pin of the same name.
struct MeshTemplate {
  MeshLodFunction Function;
  const char16_t* Text;
};

// One template per function, but MeshRandomTriangleInRange (processor only).
const MeshTemplate MeshTemplates[] = {
    {MeshLodFunction::IsValid, u"void {Function}(out bool IsValid)\n{\n\tIsValid = {SectionCount} > 0;\n}"},
    {MeshLodFunction::RandomSection,
     u"void {Function}(out int Section)\n{\n\tSection = SampleMeshSection({SamplingBuffer}, {SectionCount}, "
     u"{AreaWeighted}, RandomUniform());\n}"},
    {MeshLodFunction::RandomTriangle,
     u"void {Function}(out {Coord} Coord)\n{\n\tuint4 Entry = {SectionBuffer}[SampleMeshSection({SamplingBuffer}, "
     u"{SectionCount}, {AreaWeighted}, RandomUniform())];\n\tCoord.Triangle = Entry.x + min(uint(RandomUniform() * "
     u"Entry.y), Entry.y - 1);\n\tCoord.Barycentric = RandomBarycentric();\n}"},
    {MeshLodFunction::RandomTriangleInSection,
     u"void {Function}(in int Section, out {Coord} Coord)\n{\n\tuint4 Entry = {SectionBuffer}[clamp(Section, 0, "
     u"int({SectionCount}) - 1)];\n\tCoord.Triangle = Entry.x + min(uint(RandomUniform() * Entry.y), Entry.y - "
     u"1);\n\tCoord.Barycentric = RandomBarycentric();\n}"},
    {MeshLodFunction::TrianglePosition,
     u"void {Function}(in {Coord} Coord, out float3 Position)\n{\n\tPosition = InterpolateMeshPosition({IndexBuffer}, "
     u"{VertexBuffer}, Coord);\n}"},
    {MeshLodFunction::TrianglePositionAndVelocityWorld,
     u"void {Function}(in {Coord} Coord, out float3 Position, out float3 Velocity)\n{\n\tfloat4 Local = "
     u"float4(InterpolateMeshPosition({IndexBuffer}, {VertexBuffer}, Coord), 1);\n\tPosition = mul(Local, "
     u"{Transform}).xyz;\n\tVelocity = (Position - mul(Local, {PrevTransform}).xyz) * {InvDeltaTime};\n}"},
    {MeshLodFunction::TrianglePositionWorld,
     u"void {Function}(in {Coord} Coord, out float3 Position)\n{\n\tPosition = "
     u"mul(float4(InterpolateMeshPosition({IndexBuffer}, {VertexBuffer}, Coord), 1), {Transform}).xyz;\n}"},
    {MeshLodFunction::TriangleNormal,
     u"void {Function}(in {Coord} Coord, out float3 Normal)\n{\n\tNormal = InterpolateMeshNormal({IndexBuffer}, "
     u"{TangentBuffer}, Coord);\n}"},
    {MeshLodFunction::TriangleNormalWorld,
     u"void {Function}(in {Coord} Coord, out float3 Normal)\n{\n\tNormal = "
     u"normalize(mul(float4(InterpolateMeshNormal({IndexBuffer}, {TangentBuffer}, Coord), 0), "
     u"{InverseTransposed}).xyz);\n}"},
    {MeshLodFunction::TriangleTangentBasis,
     u"void {Function}(in {Coord} Coord, out float3 Tangent, out float3 Binormal, out float3 Normal)\n{\n\t"
     u"InterpolateMeshTangentBasis({IndexBuffer}, {TangentBuffer}, Coord, Tangent, Binormal, Normal);\n}"},
    {MeshLodFunction::TriangleTangentBasisWorld,
     u"void {Function}(in {Coord} Coord, out float3 Tangent, out float3 Binormal, out float3 Normal)\n{\n\t"
     u"InterpolateMeshTangentBasis({IndexBuffer}, {TangentBuffer}, Coord, Tangent, Binormal, Normal);\n\tTangent = "
     u"normalize(mul(float4(Tangent, 0), {Transform}).xyz);\n\tBinormal = normalize(mul(float4(Binormal, 0), "
     u"{Transform}).xyz);\n\tNormal = normalize(mul(float4(Normal, 0), {InverseTransposed}).xyz);\n}"},
    {MeshLodFunction::TriangleColor,
     u"void {Function}(in {Coord} Coord, out float4 Color)\n{\n\tColor = {HasColorBuffer} != 0 ? "
     u"InterpolateMeshColor({IndexBuffer}, {ColorBuffer}, Coord) : float4(1, 1, 1, 1);\n}"},
    {MeshLodFunction::TriangleUv,
     u"void {Function}(in {Coord} Coord, in int UvSet, out float2 Uv)\n{\n\tUv = InterpolateMeshUv({IndexBuffer}, "
     u"{TexCoordBuffer}, {NumTexCoordSets}, Coord, UvSet);\n}"},
    {MeshLodFunction::LocalToWorld, u"void {Function}(out float4x4 Matrix)\n{\n\tMatrix = {Transform};\n}"},
    {MeshLodFunction::LocalToWorldInverseTransposed,
     u"void {Function}(out float4x4 Matrix)\n{\n\tMatrix = {InverseTransposed};\n}"},
    {MeshLodFunction::Velocity, u"void {Function}(out float3 Velocity)\n{\n\tVelocity = {Velocity};\n}"},
    {MeshLodFunction::VertexPosition,
     u"void {Function}(in int Vertex, out float3 Position)\n{\n\tPosition = ReadMeshPosition({VertexBuffer}, "
     u"Vertex);\n}"},
    {MeshLodFunction::VertexPositionWorld,
     u"void {Function}(in int Vertex, out float3 Position)\n{\n\tPosition = mul(float4(ReadMeshPosition("
     u"{VertexBuffer}, Vertex), 1), {Transform}).xyz;\n}"},
};

// Goes from the script name back to the template by comparing it with the table name of each
// entry's function. The order of MeshTemplates therefore does not matter, but MeshLodFunctionNames
// must follow the enum.
const char16_t* FindMeshTemplate(InternedName Name) {
  for (const MeshTemplate& Entry : MeshTemplates) {
    if (MeshLodFunctionNames[int32_t(Entry.Function)] == Name) return Entry.Text;
  }
  // Covers names that are not mesh functions as well as RandomTriangleInRange, which has no entry.
  return nullptr;
}

}  // namespace

// Index p means the same parameter in the prefixes, the keys, the declaration types and Names, so
// a new parameter goes into all of them at the same place. It also goes into both order arrays: an
// entry left out there would be filled with 0 and repeat the index buffer.
void MeshLodParameterNames::Build(MeshLodParameterNames& Out, const String& Symbol) {
  for (int32_t p = 0; p < MeshLodParameterCount; ++p) {
    MakeProviderParameterName(Out.Names[p], MeshLodParameterPrefixes[p], Symbol);
  }
}

// Fills the map for any of the mesh templates. All the parameters go in, even though a template
// may use just one, as IsValid does with SectionCount.
void BuildMeshLodFunctionArguments(NamedFormatArguments& Out, const MeshLodParameterNames& Names,
                                   const String& InstanceName) {
  // Sixteen parameters plus the function name and the coordinate type make 18 entries.
  Out.Empty(MeshLodParameterCount + 2);
  Out.Add(String(MeshFunctionKey), InstanceName);
  // For narrow text, sizeof counts the characters and the terminator, so the wide buffer has room
  // for both. This holds only while MeshCoordinateTypeText is declared as an array; with a pointer
  // it would give the pointer's size.
  char16_t Coordinate[sizeof(MeshCoordinateTypeText)];
  WidenNarrowChars(Coordinate, int32_t(std::size(Coordinate)), MeshCoordinateTypeText,
                   int32_t(sizeof(MeshCoordinateTypeText)), u'?');
  Out.Add(String(MeshCoordinateKey), String(Coordinate));
  // Starts with parameter 7, SectionCount, then 5, SectionBuffer. The order array holds every
  // index from 0 to 15 once, so no key is missing or added twice.
  for (int32_t p : MeshLodArgumentOrder) Out.Add(String(MeshLodParameterKeys[p]), Names.Names[p]);
}

// Writes one line per parameter. The first is "Buffer<uint> ", then the index buffer's name, then
// a semicolon; the space comes from the type text.
void MeshLodProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  MeshLodParameterNames Names;
  MeshLodParameterNames::Build(Names, Info.Symbol);
  // Parameter 15, HasColorBuffer, is declared right after the seven buffers and ahead of
  // SectionCount.
  for (int32_t p : MeshLodDeclarationOrder) {
    Out.Append(MeshLodDeclarationTypes[p]);
    Out.Append(Names.Names[p]);
    Out.Append(u";\n");
  }
}

// Looks for the template before doing any other work, so a function without one costs just the
// search.
bool MeshLodProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t,
                                        String& Out) const {
  // DefinitionName says which function this is, while InstanceName below is what the shader calls
  // it.
  const char16_t* Template = FindMeshTemplate(Function.DefinitionName);
  if (!Template) return false;
  MeshLodParameterNames Names;
  MeshLodParameterNames::Build(Names, Info.Symbol);
  NamedFormatArguments Arguments;
  BuildMeshLodFunctionArguments(Arguments, Names, Function.InstanceName);
  String Text;
  Out.Append(FormatWithNamedArguments(Text, Template, Arguments));
  // The mesh templates end at the closing brace, so the line break is added here. The vector field
  // and curve texts carry their own.
  Out.AppendChar(u'\n');
  return true;
}

// ---------------------------------------------------------------------------
// Textures.

namespace {

// A function body cut at the places where parameter names go. A sampling body uses all three
// pieces: Body[0], texture, Body[1], sampler, Body[2]. A size body uses two pieces around one name
// and leaves the third null, so ReadsSize must be true for it.
struct TextureFunctionText {
  const char16_t* Head;       // after "void " and the instance name: the parameter list
  const char16_t* Body[3];    // around the texture and sampler names, or around the size name
  bool ReadsSize;
};

constexpr char16_t TextureHeadStart[] = u"void ";
// Closes the brace that Head opens and leaves a blank line before the next function.
constexpr char16_t TextureEnd[] = u"}\n\n";

// An entry is found by the position of its name in Texture2dFunctionNames, so both tables must
// keep the same order. With a texture T and a sampler S, the first entry gives "Value =
// T.SampleLevel(S, Uv, 0);". The level is explicit because the implicit choice needs screen
// derivatives, which compute shaders generally lack.
const TextureFunctionText Texture2dTexts[] = {
    {u"(in float2 Uv, out float4 Value)\n{\n", {u"\tValue = ", u".SampleLevel(", u", Uv, 0);\n"}, false},
    {u"(in float3 Uvw, in float2 TileCounts, in float TileTotal, in int MipMode, in float MipLevel, in float2 UvDdx, "
     u"in float2 UvDdy, out float4 Value)\n{\n",
     {u"\tValue = SampleTiledVolumeTexture(", u", ", u", Uvw, TileCounts, TileTotal, MipMode, MipLevel, UvDdx, UvDdy);\n"},
     false},
    {u"(out float2 Size)\n{\n", {u"\tSize = ", u";\n", nullptr}, true},
};

// Bound to the order of Texture3dFunctionNames in the same way. Here the mip level is passed in by
// the caller.
const TextureFunctionText Texture3dTexts[] = {
    {u"(in float3 Uvw, in float MipLevel, out float4 Value)\n{\n",
     {u"\tValue = ", u".SampleLevel(", u", Uvw, MipLevel);\n"},
     false},
    {u"(out float3 VolumeSize)\n{\n", {u"\tVolumeSize = ", u";\n", nullptr}, true},
};

// Types and Prefixes are read with the same index, and WriteTextureFunction picks from the
// prefixes by TextureParameter. The types must therefore stand in the order texture, sampler,
// size. Taking the arrays by reference makes the compiler reject a length other than 3.
void WriteTextureDeclarations(const ProviderParameterInfo& Info, const String (&Prefixes)[3],
                              const char16_t* const (&Types)[3], String& Out) {
  String Name;
  for (int32_t p = 0; p < 3; ++p) {
    Out.Append(Types[p]);
    Out.Append(MakeProviderParameterName(Name, Prefixes[p], Info.Symbol));
    Out.Append(u";\n");
  }
}

// Shared by the 2D and 3D providers, which differ only in the tables and prefixes they pass. Count
// is the length of Texts, and FunctionNames must have at least that many entries.
bool WriteTextureFunction(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                          const InternedName* FunctionNames, const TextureFunctionText* Texts, int32_t Count,
                          const String (&Prefixes)[3], String& Out) {
  int32_t Index = 0;
  while (Index < Count && !(FunctionNames[Index] == Function.DefinitionName)) ++Index;
  // Leaves before the first Append, so an unknown function adds no half-written text.
  if (Index == Count) return false;
  const TextureFunctionText& Text = Texts[Index];
  Out.Append(TextureHeadStart);
  Out.Append(Function.InstanceName);
  Out.Append(Text.Head);
  String Name;
  // A size function just returns a parameter. For 2D the pieces join to "Size = ", the size
  // parameter's name and a semicolon, with no texture access.
  if (Text.ReadsSize) {
    Out.Append(Text.Body[0]);
    Out.Append(MakeProviderParameterName(Name, Prefixes[int32_t(TextureParameter::Size)], Info.Symbol));
    Out.Append(Text.Body[1]);
  } else {
    // Name is reused for both parameters, so the texture name has to be appended before the
    // sampler name is made.
    Out.Append(Text.Body[0]);
    Out.Append(MakeProviderParameterName(Name, Prefixes[int32_t(TextureParameter::Texture)], Info.Symbol));
    Out.Append(Text.Body[1]);
    Out.Append(MakeProviderParameterName(Name, Prefixes[int32_t(TextureParameter::Sampler)], Info.Symbol));
    Out.Append(Text.Body[2]);
  }
  Out.Append(TextureEnd);
  return true;
}

}  // namespace

// The size is declared as float2, matching the float2 output of the Size function's text.
void Texture2dProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  static const char16_t* const Types[3] = {u"Texture2D ", u"SamplerState ", u"float2 "};
  WriteTextureDeclarations(Info, TextureParameterPrefixes, Types, Out);
}

bool Texture2dProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                          int32_t, String& Out) const {
  return WriteTextureFunction(Info, Function, Texture2dFunctionNames, Texture2dTexts, int32_t(std::size(Texture2dTexts)),
                              TextureParameterPrefixes, Out);
}

// Uses the 3D provider's own prefixes, as its WriteFunctionText does; mixing in the 2D ones would
// declare names that the bodies do not use. The size is a float3 here.
void Texture3dProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  static const char16_t* const Types[3] = {u"Texture3D ", u"SamplerState ", u"float3 "};
  WriteTextureDeclarations(Info, Texture3dParameterPrefixes, Types, Out);
}

bool Texture3dProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                          int32_t, String& Out) const {
  return WriteTextureFunction(Info, Function, Texture3dFunctionNames, Texture3dTexts, int32_t(std::size(Texture3dTexts)),
                              Texture3dParameterPrefixes, Out);
}

// ---------------------------------------------------------------------------
// Vector fields.

namespace {

constexpr char16_t VectorFieldFunctionKey[] = u"Function";
const char16_t* const VectorFieldKeys[int32_t(VectorFieldParameter::Count)] = {
    u"Field", u"Sampler", u"Dimensions", u"Tiling", u"MinBounds", u"MaxBounds"};

// Both the declarations and the function bodies get their names here, so a parameter has the same
// key and the same name in each. Name is moved into the map because it is not needed afterwards.
void AddFieldArgument(NamedFormatArguments& Map, VectorFieldParameter Parameter, const String& Symbol) {
  String Name;
  MakeProviderParameterName(Name, VectorFieldParameterPrefixes[int32_t(Parameter)], Symbol);
  Map.Add(String(VectorFieldKeys[int32_t(Parameter)]), std::move(Name));
}

// Lists the parameters its text mentions, so that no others are put in the map. ArgumentCount is
// needed because unused slots of Arguments are filled with zero, which would read as a real
// parameter. A placeholder added to Text needs an entry and a higher count.
struct FieldTemplate {
  VectorFieldFunction Function;
  const char16_t* Text;
  VectorFieldParameter Arguments[4];
  int32_t ArgumentCount;
};

using P = VectorFieldParameter;
// Sample turns a point into texture coordinates by its place between the bounds. On an axis from
// -50 to 150, a point at 0 gives (0 + 50) / 200 = 0.25. Points outside the bounds fall outside 0
// to 1, where the sampler's addressing decides what is read; the Tiling parameter plays no part in
// this text.
const FieldTemplate FieldTemplates[] = {
    {VectorFieldFunction::Sample,
     u"void {Function}(in float3 SamplePoint, out float3 Vector)\n{\n\tfloat3 Uvw = (SamplePoint - {MinBounds}) / "
     u"({MaxBounds} - {MinBounds});\n\tVector = {Field}.SampleLevel({Sampler}, Uvw, 0).xyz;\n}\n",
     {P::Sampler, P::MinBounds, P::MaxBounds, P::Field},
     4},
    {VectorFieldFunction::Dimensions, u"void {Function}(out float3 Dimensions)\n{\n\tDimensions = {Dimensions};\n}\n",
     {P::Dimensions},
     1},
    {VectorFieldFunction::Tiling, u"void {Function}(out float3 Tiling)\n{\n\tTiling = {Tiling};\n}\n", {P::Tiling}, 1},
    {VectorFieldFunction::Bounds,
     u"void {Function}(out float3 MinBounds, out float3 MaxBounds)\n{\n\tMinBounds = {MinBounds};\n\tMaxBounds = "
     u"{MaxBounds};\n}\n",
     {P::MinBounds, P::MaxBounds},
     2},
};

}  // namespace

void VectorFieldProvider::WriteParameterDeclarations(const ProviderParameterInfo& Info, String& Out) const {
  NamedFormatArguments Arguments;
  Arguments.Empty(6);
  // The order here is only that of filling the map. The declarations come out in the order of the
  // format text below, from Field to MaxBounds.
  for (P Parameter : {P::Dimensions, P::Tiling, P::MinBounds, P::MaxBounds, P::Sampler, P::Field}) {
    AddFieldArgument(Arguments, Parameter, Info.Symbol);
  }
  String Text;
  Out.Append(FormatWithNamedArguments(
      Text,
      u"Texture3D {Field};\nSamplerState {Sampler};\nfloat3 {Dimensions};\nfloat3 {Tiling};\nfloat3 {MinBounds};\n"
      u"float3 {MaxBounds};\n",
      Arguments));
}

bool VectorFieldProvider::WriteFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function,
                                            int32_t, String& Out) const {
  for (const FieldTemplate& Entry : FieldTemplates) {
    // The entry's enumerator is turned into a name through VectorFieldFunctionNames, so the order
    // of FieldTemplates is free.
    if (!(VectorFieldFunctionNames[int32_t(Entry.Function)] == Function.DefinitionName)) continue;
    NamedFormatArguments Arguments;
    Arguments.Add(String(VectorFieldFunctionKey), Function.InstanceName);
    // Stops at ArgumentCount: Bounds adds two parameters, Sample all four.
    for (int32_t k = 0; k < Entry.ArgumentCount; ++k) AddFieldArgument(Arguments, Entry.Arguments[k], Info.Symbol);
    String Text;
    Out.Append(FormatWithNamedArguments(Text, Entry.Text, Arguments));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Curves.

void WriteCurveFunctionText(const ProviderParameterInfo& Info, const GeneratedFunction& Function, int32_t CurveCount,
                            String& Out) {
  // A names the table buffer, B the offset of this curve set in it, and C the range parameter. The
  // A and B inside the shader text are separate local variables there.
  String A, B, C;
  MakeProviderParameterName(A, String(CurveTablePrefix), Info.Symbol);
  MakeProviderParameterName(B, String(CurveOffsetPrefix), Info.Symbol);
  MakeProviderParameterName(C, String(CurveRangePrefix), Info.Symbol);
  // The range holds the start in x, the inverse length in y and the last row index in z. With (2,
  // 0.25, 100), X = 3.1 gives U = 1.1 * 0.25 * 100 = 27.5, so rows 27 and 28 are blended half and
  // half. For three curves those rows start at 81 and 84 past the offset. An X outside the range
  // is clamped to the first or last row, and the min keeps J from passing row 100, so the table
  // needs z + 1 rows.
  static constexpr const char16_t* Formats[2] = {
      u"void %s(in float X, out float2 Value)\n{\n\tBuffer<float> Table = %s;\n\tfloat2 Range = %s.yz;\n\tfloat U = "
      u"saturate((X - %s.x) * Range.x) * Range.y;\n\tuint I = uint(U);\n\tuint J = min(I + 1u, uint(Range.y));\n\t"
      u"float F = U - float(I);\n\tuint A = I * %du;\n\tuint B = J * %du;\n"
      u"\tValue.x = lerp(Table[%s + A + 0u], Table[%s + B + 0u], F);\n"
      u"\tValue.y = lerp(Table[%s + A + 1u], Table[%s + B + 1u], F);\n}\n",
      u"void %s(in float X, out float3 Value)\n{\n\tBuffer<float> Table = %s;\n\tfloat2 Range = %s.yz;\n\tfloat U = "
      u"saturate((X - %s.x) * Range.x) * Range.y;\n\tuint I = uint(U);\n\tuint J = min(I + 1u, uint(Range.y));\n\t"
      u"float F = U - float(I);\n\tuint A = I * %du;\n\tuint B = J * %du;\n"
      u"\tValue.x = lerp(Table[%s + A + 0u], Table[%s + B + 0u], F);\n"
      u"\tValue.y = lerp(Table[%s + A + 1u], Table[%s + B + 1u], F);\n"
      u"\tValue.z = lerp(Table[%s + A + 2u], Table[%s + B + 2u], F);\n}\n",
  };
  const String& Name = Function.InstanceName;
  String Text;
  // The arguments must follow the placeholders one by one: function, table, range twice, row
  // stride twice, then the offset twice per curve. That makes 10 for two curves and 12 for three.
  // Any count but 2 takes the three-curve text.
  if (CurveCount == 2) {
    FormatString(Text, Formats[0], Name, A, C, C, 2, 2, B, B, B, B);
  } else {
    FormatString(Text, Formats[1], Name, A, C, C, 3, 3, B, B, B, B, B, B);
  }
  Out.Append(Text);
}
