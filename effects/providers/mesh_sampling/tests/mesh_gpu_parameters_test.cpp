// The mesh provider's GPU side: the record's layout against its fields, the
// binding of every member position by its kind, the parameter object made
// and bound through the provider hooks, and the compute-program texts.
#include "effects/providers/mesh_sampling/mesh_gpu_parameters.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/render/provider_parameter_info.h"
#include "host/objects/objects.h"

namespace {

// Copies into a std::u16string, so that the tests can compare characters and use find, rfind,
// substr and sets.
std::u16string Text(const String& Value) { return std::u16string(Value.GetText()); }

// A map that declares every composed name of Symbol under its kind:
// resource k at base index 100 + k, value k at byte offset 16 * k.
ShaderParameterMap FullMap(const String& Symbol) {
  // Composing the names with the production function means tests that use this map check slots and
  // kinds, not spelling. The spelling has its own test, ComposedNamesAreBaseNamePlusSymbol.
  MeshParameterNames Names;
  ComposeMeshParameterNames(Names, Symbol);
  ShaderParameterMap Map;
  for (int32_t k = 0; k < SkeletalMeshParameterCount; ++k) {
    // The position is encoded in what is registered, so a member bound to another position's name
    // shows up: resource 12 gets index 112, value 13 gets byte offset 208.
    if (GetMeshParameterKind(k) == MeshParameterKind::Resource)
      Map.AddResource(Names.Names[k].GetText(), uint16_t(100 + k), 1);
    else
      Map.AddValue(Names.Names[k].GetText(), 1, uint16_t(16 * k), 4);
  }
  return Map;
}

// Checks every member of a bound record, read at its offset from Record.
void ExpectAllBound(const uint8_t* Record) {
  // Record must point at the start of the parameter record, base included, because the offsets
  // count from there. For an object made by the provider that is the address after its
  // LaidOutObject header.
  for (int32_t k = 0; k < SkeletalMeshParameterCount; ++k) {
    SCOPED_TRACE(k);
    const uint32_t Offset = GetMeshParameterOffset(k);
    if (GetMeshParameterKind(k) == MeshParameterKind::Resource) {
      ShaderResourceParameter Resource;
      // The bytes are copied into a local, so Record can be a plain byte buffer and no typed
      // pointer is formed into it.
      std::memcpy(&Resource, Record + Offset, sizeof(Resource));
      EXPECT_EQ(Resource.BaseIndex, 100 + k);
      EXPECT_EQ(Resource.NumResources, 1);
    } else {
      ShaderParameter Value;
      std::memcpy(&Value, Record + Offset, sizeof(Value));
      // The lowest value position is 13, so the smallest offset expected here is 208 and a member
      // left at zero cannot pass.
      EXPECT_EQ(Value.BaseIndex, 16 * k);
      EXPECT_EQ(Value.NumBytes, 4);
    }
  }
}

TEST(MeshGpuParameters, LayoutFollowsTheRecordAndTheKinds) {
  const StaticTypeLayout* Layout = GetSkeletalMeshGpuParametersLayout();
  ASSERT_NE(Layout, nullptr);
  ASSERT_TRUE(Layout->IsBuilt());
  EXPECT_EQ(Layout->Size, 216u);
  ASSERT_NE(Layout->Members, nullptr);
  EXPECT_EQ(Layout->Members->Type, GetProviderGpuParametersBaseLayout()) << "base record first";
  // The base record takes the first list entry, so the walk starts at the second, which belongs to
  // position 0.
  const StaticTypeLayoutMember* Member = Layout->Members->Next;
  int32_t Resources = 0;
  // The list and the positions advance in step. The assertion in the body stops the test at a list
  // that is too short, before the null pointer is read.
  for (int32_t k = 0; k < SkeletalMeshParameterCount; ++k, Member = Member->Next) {
    SCOPED_TRACE(k);
    ASSERT_NE(Member, nullptr);
    EXPECT_EQ(Member->Position, GetMeshParameterOffset(k));
    const bool Resource = GetMeshParameterKind(k) == MeshParameterKind::Resource;
    // The bool adds 0 or 1, which makes this a count of resource positions.
    Resources += Resource;
    EXPECT_EQ(Member->Type, Resource ? GetShaderResourceParameterTypeInfo() : GetShaderParameterTypeInfo());
    const uint32_t End = GetMeshParameterOffset(k) + Member->Type->Size;
    // Less-or-equal allows padding between neighbours but no overlap. The last position has no
    // successor, so its end is held against the record size instead.
    if (k + 1 < SkeletalMeshParameterCount) EXPECT_LE(End, GetMeshParameterOffset(k + 1)) << "no overlap";
    else EXPECT_LE(End, 216u);
  }
  // After 40 steps the list must be used up; a member more than the positions would leave a
  // non-null pointer.
  EXPECT_EQ(Member, nullptr);
  // Positions 0 to 12, 15 to 19 and 31 are resources: 13 + 5 + 1 = 19. The other 21 are values.
  EXPECT_EQ(Resources, 19);
  // The kind boundaries and the fields at them.
  const struct {
    int32_t Position;
    size_t Offset;
    MeshParameterKind Kind;
  } Anchors[] = {
      {0, offsetof(SkeletalMeshGpuParameters, IndexBuffer), MeshParameterKind::Resource},
      {12, offsetof(SkeletalMeshGpuParameters, UniformAliases), MeshParameterKind::Resource},
      {13, offsetof(SkeletalMeshGpuParameters, RegionTriangleCount), MeshParameterKind::Value},
      {14, offsetof(SkeletalMeshGpuParameters, RegionVertexCount), MeshParameterKind::Value},
      {15, offsetof(SkeletalMeshGpuParameters, RegionProbabilities), MeshParameterKind::Resource},
      {19, offsetof(SkeletalMeshGpuParameters, SectionBoneOffsets), MeshParameterKind::Resource},
      {20, offsetof(SkeletalMeshGpuParameters, TriangleCount), MeshParameterKind::Value},
      {21, offsetof(SkeletalMeshGpuParameters, VertexCount), MeshParameterKind::Value},
      {30, offsetof(SkeletalMeshGpuParameters, ExcludedBoneIndex), MeshParameterKind::Value},
      {31, offsetof(SkeletalMeshGpuParameters, BoneList), MeshParameterKind::Resource},
      {32, offsetof(SkeletalMeshGpuParameters, SocketCount), MeshParameterKind::Value},
      {39, offsetof(SkeletalMeshGpuParameters, MeshFlags), MeshParameterKind::Value},
  };
  for (const auto& Anchor : Anchors) {
    SCOPED_TRACE(Anchor.Position);
    // The loop above only shows that layout and offset function agree with each other. Comparing
    // with offsetof ties positions to named fields, so a reordering that both followed would still
    // fail here.
    EXPECT_EQ(GetMeshParameterOffset(Anchor.Position), Anchor.Offset);
    EXPECT_EQ(GetMeshParameterKind(Anchor.Position), Anchor.Kind);
  }
}

TEST(MeshGpuParameters, ComposedNamesAreBaseNamePlusSymbol) {
  MeshParameterNames Names;
  ComposeMeshParameterNames(Names, String(u"Sym"));
  std::set<std::u16string> Distinct;
  for (int32_t k = 0; k < SkeletalMeshParameterCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Text(Names.Names[k]), Text(SkeletalMeshNameTable[k]) + u"Sym");
    Distinct.insert(Text(Names.Names[k]));
  }
  // Two equal names would make two positions look up the same map entry, so all 40 must differ.
  EXPECT_EQ(Distinct.size(), 40u);
}

TEST(MeshGpuParameters, BindSetsEveryPositionByItsKind) {
  SkeletalMeshGpuParameters Parameters{};
  BindSkeletalMeshGpuParameters(Parameters, String(u"M1"), FullMap(String(u"M1")));
  ExpectAllBound(reinterpret_cast<const uint8_t*>(&Parameters));
  // The record started zeroed, so a zero here shows that the bind did not touch the word. In the
  // provider hook test the same place holds the provider's address.
  EXPECT_EQ(Parameters.Base.Reserved, 0u) << "the base word is the owner's";

  // Another instance's names bind nothing.
  SkeletalMeshGpuParameters Other{};
  // The map knows only the M1 names, so every lookup for M2 misses. A count of zero is what marks
  // a member as unbound, and the loop below checks just that.
  BindSkeletalMeshGpuParameters(Other, String(u"M2"), FullMap(String(u"M1")));
  const auto* Bytes = reinterpret_cast<const uint8_t*>(&Other);
  for (int32_t k = 0; k < SkeletalMeshParameterCount; ++k) {
    SCOPED_TRACE(k);
    if (GetMeshParameterKind(k) == MeshParameterKind::Resource) {
      ShaderResourceParameter Resource;
      std::memcpy(&Resource, Bytes + GetMeshParameterOffset(k), sizeof(Resource));
      EXPECT_EQ(Resource.NumResources, 0);
    } else {
      ShaderParameter Value;
      std::memcpy(&Value, Bytes + GetMeshParameterOffset(k), sizeof(Value));
      EXPECT_EQ(Value.NumBytes, 0);
    }
  }
}

TEST(MeshGpuParameters, ObjectMadeAndBoundThroughTheProviderHooks) {
  SkeletalMeshProvider* Provider = ConstructObject<SkeletalMeshProvider>(GetDefaultObjectOwner());
  ASSERT_NE(Provider, nullptr);
  LaidOutObject* Object = Provider->CreateGpuParameterObject();
  ASSERT_NE(Object, nullptr);
  ASSERT_NE(Object->ActualLayout, nullptr);
  // A 16-byte object header followed by the 216-byte record, 232 bytes in all.
  EXPECT_EQ(Object->ActualLayout->Size, 16u + 216u);
  Object->Owner = Provider;
  ProviderGpuParameterInfo Info;
  Info.Symbol = String(u"M1");
  // Info.Symbol feeds both the bind and the map, which is what makes the names meet.
  Provider->BindGpuParameterObject(Object, Info, FullMap(Info.Symbol));
  const uint8_t* Record = reinterpret_cast<const uint8_t*>(Object) + sizeof(LaidOutObject);
  // The first word of the record is read as an integer and compared with the provider's address.
  uintptr_t Owner = 0;
  std::memcpy(&Owner, Record, sizeof(Owner));
  EXPECT_EQ(Owner, reinterpret_cast<uintptr_t>(Provider));
  ExpectAllBound(Record);
  // The record holds the provider's address, so the object goes before the provider is given up.
  DestroyFrozenObject(Object, GetStaticTypeLayoutB(), false);
  Provider->MarkForDisposal();
}

// The placeholders left in a text: "{Name}" with Name an identifier.
std::u16string LeftPlaceholder(const std::u16string& Value) {
  // The search resumes one character after each brace, so an ordinary code brace is passed over:
  // in "{ return {Real}; }" the first brace is followed by a space and the second yields "{Real}".
  for (size_t At = Value.find(u'{'); At != std::u16string::npos; At = Value.find(u'{', At + 1)) {
    size_t End = At + 1;
    while (End < Value.size() && (std::isalnum(int(Value[End])) || Value[End] == u'_')) ++End;
    // An empty pair "{}" fails the first test. A name that runs to the end of the text fails the
    // second, which also keeps the index in range.
    if (End > At + 1 && End < Value.size() && Value[End] == u'}') return Value.substr(At, End - At + 1);
  }
  return u"";
}

TEST(MeshGpuParameters, FunctionTextsFillTheTemplateOfTheirName) {
  const String Symbol(u"P7");
  MeshParameterNames Names;
  ComposeMeshParameterNames(Names, Symbol);
  std::set<std::u16string> BoundNames;
  for (const String& Name : Names.Names) BoundNames.insert(Text(Name));
  const std::u16string Helper = u"MeshSampling_P7_";

  std::set<std::u16string> Texts;
  int32_t WithText = 0;
  for (int32_t f = 0; f < MeshFunctionCount; ++f) {
    const MeshFunction Function = MeshFunction(f);
    SCOPED_TRACE(GetMeshFunctionText(Function));
    GeneratedFunction Request;
    Request.DefinitionName = GetMeshFunctionName(Function);
    Request.InstanceName = String(u"Call_3");
    // The preset text makes both outcomes visible: a refusal must leave it as it is, and a success
    // must append after it.
    String Out(u"head;");
    const bool Written = WriteMeshGpuFunctionText(Symbol, Request, Out);
    if (Function == MeshFunction::GetFilteredSocketTransform) {
      EXPECT_FALSE(Written);
      EXPECT_EQ(GetMeshFunctionTemplate(Function), nullptr);
      EXPECT_EQ(Text(Out), u"head;") << "nothing appended";
      continue;
    }
    ASSERT_TRUE(Written);
    ASSERT_NE(GetMeshFunctionTemplate(Function), nullptr);
    ++WithText;
    const std::u16string Value = Text(Out);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(Value.rfind(u"head;void Call_3(", 0), 0u) << "appended, the function symbol first";
    EXPECT_EQ(Value.back(), u'\n');
    EXPECT_EQ(LeftPlaceholder(Value), u"") << "every placeholder filled";
    // All requests use the same symbol and instance name, so two texts can differ only through
    // their function.
    Texts.insert(Value);
    // Every name of this instance in the text is either a helper of the
    // instance or a parameter that Bind binds.
    for (size_t At = Value.find(u"P7"); At != std::u16string::npos; At = Value.find(u"P7", At + 1)) {
      // The hit is widened in both directions to the whole identifier. A hit inside
      // "MeshSampling_P7_X(" grows back to the M and stops before the parenthesis.
      size_t Begin = At;
      while (Begin > 0 && (std::isalnum(int(Value[Begin - 1])) || Value[Begin - 1] == u'_')) --Begin;
      size_t End = At;
      while (End < Value.size() && (std::isalnum(int(Value[End])) || Value[End] == u'_')) ++End;
      const std::u16string Token = Value.substr(Begin, End - Begin);
      if (Token.rfind(Helper, 0) == 0) continue;
      // A token that is neither helper nor bound name would be a parameter the shader reads but
      // the bind does not fill. The copy to std::string is only for the failure message.
      EXPECT_TRUE(BoundNames.count(Token)) << std::string(Token.begin(), Token.end());
    }
  }
  EXPECT_EQ(WithText, 44);
  // The two names of one function share a text; every other text differs.
  EXPECT_EQ(Texts.size(), 43u);

  // The arguments a template receives: the two composed names are names
  // Bind binds (members 20 and 21), the rest are not parameters.
  NamedFormatArguments Arguments;
  BuildMeshTemplateArguments(Arguments, Names, Symbol, String(u"Call_3"));
  // With exactly five arguments and each of the five keys found below, there can be no further
  // key.
  ASSERT_EQ(Arguments.GetCount(), 5);
  const struct {
    const char16_t* Key;
    std::u16string Value;
    bool Bound;
  } Expected[] = {{MeshFunctionSymbolKey, u"Call_3", false},
                  {MeshRealKey, u"float", false},
                  {MeshTriangleCountKey, Text(Names.Names[20]), true},
                  {MeshVertexCountKey, Text(Names.Names[21]), true},
                  {MeshHelperKey, Helper, false}};
  for (const auto& Entry : Expected) {
    const String* Value = Arguments.Find(String(Entry.Key));
    ASSERT_NE(Value, nullptr);
    EXPECT_EQ(Text(*Value), Entry.Value);
    EXPECT_EQ(BoundNames.count(Text(*Value)) == 1, Entry.Bound);
  }

  // The counts read the bound count parameters.
  String Out;
  GeneratedFunction Request;
  Request.DefinitionName = GetMeshFunctionName(MeshFunction::IsValidTriangle);
  ASSERT_TRUE(WriteMeshGpuFunctionText(Symbol, Request, Out));
  EXPECT_NE(Text(Out).find(Text(Names.Names[20])), std::u16string::npos);
  // The writer appends, so without this reset the search below would also run over the triangle
  // text.
  Out = String();
  Request.DefinitionName = GetMeshFunctionName(MeshFunction::GetVertexCount);
  ASSERT_TRUE(WriteMeshGpuFunctionText(Symbol, Request, Out));
  EXPECT_NE(Text(Out).find(Text(Names.Names[21])), std::u16string::npos);
}

TEST(MeshGpuParameters, UnknownNamesAreRefusedAndTheCommonTextWrapsTheSymbol) {
  GeneratedFunction Request;
  Request.DefinitionName = InternedName(u"GetSomethingElse");
  String Out(u"x");
  EXPECT_FALSE(WriteMeshGpuFunctionText(String(u"S"), Request, Out));
  EXPECT_EQ(Text(Out), u"x");

  // Building the string from a pointer stops at the terminator, so the lengths 29 and 2 leave it
  // out.
  EXPECT_EQ(std::u16string(MeshCommonTextHead).size(), 29u);
  EXPECT_EQ(std::u16string(MeshCommonTextTail).size(), 2u);
  const struct {
    const char16_t* Symbol;
    const char16_t* Expected;
  } Cases[] = {{u"S4", u"pre MESH_SAMPLING_PARAMETERS_FOR(S4)\n"}, {u"", u"pre MESH_SAMPLING_PARAMETERS_FOR()\n"}};
  for (const auto& Case : Cases) {
    String Common(u"pre ");
    SkeletalMeshProvider* Provider = ConstructObject<SkeletalMeshProvider>(GetDefaultObjectOwner());
    ProviderParameterInfo Info;
    Info.Symbol = String(Case.Symbol);
    Provider->WriteParameterDeclarations(Info, Common);
    // "pre " must survive in front, since declarations are appended. An empty symbol still gives
    // the complete wrapper, with nothing between the parentheses.
    EXPECT_EQ(Text(Common), Case.Expected);
    Provider->MarkForDisposal();
  }
}

}  // namespace
