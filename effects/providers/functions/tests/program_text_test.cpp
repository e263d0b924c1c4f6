// Compute-program text and the start-up declarations it reads: prefixes,
// parameter names (prefix + Symbol), declaration order, the named-argument
// maps, the texture and curve texts, the sampler-state table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_render.h"
#include "effects/providers/functions/provider_text.h"
#include "host/render/render_device.h"

namespace {

// Copies up to the first terminator, so the checks compare characters rather than pointers and a
// String with an embedded null would be cut there.
std::u16string Text(const String& S) { return std::u16string(S.GetText()); }

// Splits at newlines and drops them. Blank lines in the middle are kept, a final newline adds no
// empty entry, and an unterminated last line still counts: "a\n\nb" gives "a", "" and "b", while
// "a\n" gives just "a".
std::vector<std::u16string> Lines(const String& S) {
  std::vector<std::u16string> Out;
  std::u16string All = Text(S), Line;
  for (char16_t C : All) {
    if (C == u'\n') {
      Out.push_back(Line);
      Line.clear();
    } else {
      Line += C;
    }
  }
  if (!Line.empty()) Out.push_back(Line);
  return Out;
}

// The name in a declaration line "<type> <name>;".
std::u16string DeclaredName(const std::u16string& Line) {
  // The name runs from after the last space to before the final semicolon. For "float3 Size_S7;"
  // the space is at 6 and the size is 15, so 15 - 6 - 2 = 7 characters are taken: "Size_S7".
  // Searching from the end lets the type, or text before it, contain spaces.
  const size_t Space = Line.rfind(u' ');
  return Line.substr(Space + 1, Line.size() - Space - 2);
}

int32_t Occurrences(const std::u16string& Haystack, const std::u16string& Needle) {
  int32_t Count = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t At = Haystack.find(Needle); At != std::u16string::npos; At = Haystack.find(Needle, At + 1)) ++Count;
  return Count;
}

// Sets only the Symbol, the suffix that tells one instance's parameters from another's; the other
// fields keep their defaults.
ProviderParameterInfo Info(const char16_t* Symbol) {
  ProviderParameterInfo Made;
  Made.Symbol = Symbol;
  return Made;
}

// DefinitionName selects which function text is written, while InstanceName is the name that text
// gives the function. The tests vary the two independently.
GeneratedFunction Function(const InternedName& Name, const char16_t* InstanceName) {
  GeneratedFunction Made;
  Made.DefinitionName = Name;
  Made.InstanceName = InstanceName;
  return Made;
}

template <typename P>
P& DefaultOf() {
  // The cast is unchecked, so P must be the class whose StaticClass is asked. Tests get a
  // reference to the class's default object, not a copy of their own.
  return *static_cast<P*>(P::StaticClass()->GetDefaultObject());
}

TEST(ProviderDeclarations, PrefixesHaveTheirLengthsAndSharedTexts) {
  const int32_t MeshLengths[MeshLodParameterCount] = {12, 13, 14, 15, 12, 14, 15, 13, 18, 35, 22, 21, 22, 25, 16, 15};
  for (int32_t p = 0; p < MeshLodParameterCount; ++p) {
    EXPECT_EQ(MeshLodParameterPrefixes[p].GetLength(), MeshLengths[p]) << "P" << p;
    // The character array also holds the terminator, so a prefix of length 12 has 13 elements.
    EXPECT_EQ(MeshLodParameterPrefixes[p].GetCharArray().GetCount(), MeshLengths[p] + 1) << "P" << p;
  }
  const int32_t TextureLengths[3] = {8, 8, 11};
  for (int32_t p = 0; p < 3; ++p) {
    EXPECT_EQ(TextureParameterPrefixes[p].GetLength(), TextureLengths[p]);
    // The 2D and volume tables must hold equal prefixes, so the lengths checked here cover both.
    EXPECT_EQ(TextureParameterPrefixes[p], Texture3dParameterPrefixes[p]);
  }
  const int32_t FieldLengths[6] = {19, 19, 11, 11, 10, 10};
  for (int32_t p = 0; p < 6; ++p) EXPECT_EQ(VectorFieldParameterPrefixes[p].GetLength(), FieldLengths[p]) << p;
  EXPECT_EQ(VectorFieldParameterPrefixes[int32_t(VectorFieldParameter::Dimensions)],
            TextureParameterPrefixes[int32_t(TextureParameter::Size)]);
  EXPECT_EQ(std::u16string(CurveTablePrefix).size(), 18u);
  EXPECT_EQ(std::u16string(CurveOffsetPrefix).size(), 12u);
  EXPECT_EQ(std::u16string(CurveRangePrefix).size(), 20u);
}

TEST(ProviderDeclarations, FunctionNamesAreTheTextsOfTheirTables) {
  EXPECT_EQ(SplineFunctionNames[0], InternedName(u"SplinePositionAtUnitDistance"));
  EXPECT_EQ(MeshLodFunctionNames[18], InternedName(u"MeshVertexPositionWorld"));
  EXPECT_EQ(Texture2dFunctionNames[2], InternedName(u"TextureSize"));
  EXPECT_EQ(Texture3dFunctionNames[1], InternedName(u"VolumeTextureSize"));
  EXPECT_EQ(VectorFieldFunctionNames[3], InternedName(u"VectorFieldBounds"));
  EXPECT_EQ(SampleCurve2Name, InternedName(u"SampleCurve2"));
  EXPECT_EQ(SampleCurve3Name, InternedName(u"SampleCurve3"));
  EXPECT_EQ(SampleCurve4Name, InternedName(u"SampleColourCurve"));
  // Compares addresses: the two names must be one object, not two objects with equal text.
  EXPECT_EQ(&SampleColourCurveName, &SampleCurve4Name);
}

TEST(ProviderDeclarations, SamplerStateWrapsExactlyTheTiledAxes) {
  // The device is set up before any sampler state is fetched and cast to its GPU resource below.
  InitializeGpuDevice();
  for (int32_t z = 0; z < 2; ++z)
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 2; ++x) {
        // The index is a bit mask with x in bit 0, y in bit 1 and z in bit 2. For x = 1, y = 0, z
        // = 1 it is 5, and the expected U, V, W address modes are 0, 1, 0.
        const auto* State = GetGpuResource<GpuSamplerState>(GetVectorFieldSamplerState(x + 2 * y + 4 * z));
        ASSERT_NE(State, nullptr);
        EXPECT_EQ(State->Description.Filter, 1);
        EXPECT_EQ(State->Description.AddressU, x ? 0 : 1) << x << y << z;
        EXPECT_EQ(State->Description.AddressV, y ? 0 : 1) << x << y << z;
        EXPECT_EQ(State->Description.AddressW, z ? 0 : 1) << x << y << z;
        EXPECT_EQ(State->Description.MaxAnisotropy, 1);
      }
}

TEST(ProviderText, MeshDeclarationsNameEveryParameterInDeclarationOrder) {
  // Starts with text in the output to show that the writer appends. The seed ends up in the first
  // line, where DeclaredName skips it because it looks for the last space.
  String Out(u"kept ");
  DefaultOf<MeshLodProvider>().WriteParameterDeclarations(Info(u"_S7"), Out);
  const std::vector<std::u16string> Got = Lines(Out);
  const int32_t Order[MeshLodParameterCount] = {0, 1, 2, 3, 4, 5, 6, 15, 7, 8, 9, 10, 11, 12, 13, 14};
  // Must stop the test on a mismatch, since the lines are indexed up to this count below.
  ASSERT_EQ(Got.size(), size_t(MeshLodParameterCount));
  EXPECT_EQ(Got[0].substr(0, 5), u"kept ");  // appended, not replaced
  for (int32_t k = 0; k < MeshLodParameterCount; ++k) {
    EXPECT_EQ(DeclaredName(Got[size_t(k)]), Text(MeshLodParameterPrefixes[Order[k]]) + u"_S7") << k;
  }
}

TEST(ProviderText, EmptyPrefixGivesTheSymbolAndInstancesDifferOnlyBySymbol) {
  String Name;
  EXPECT_EQ(Text(MakeProviderParameterName(Name, String(), String(u"_Sym"))), u"_Sym");
  String A, B;
  DefaultOf<VectorFieldProvider>().WriteParameterDeclarations(Info(u"_A1"), A);
  DefaultOf<VectorFieldProvider>().WriteParameterDeclarations(Info(u"_B2"), B);
  const std::vector<std::u16string> LinesA = Lines(A), LinesB = Lines(B);
  ASSERT_EQ(LinesA.size(), 6u);
  ASSERT_EQ(LinesA.size(), LinesB.size());
  for (size_t k = 0; k < LinesA.size(); ++k) {
    EXPECT_NE(LinesA[k], LinesB[k]);
    std::u16string Swapped = LinesA[k];
    // Replaces just the first occurrence, so the equality that follows also shows that the symbol
    // appears once per line. Both symbols are 3 characters long. If the symbol were missing, find
    // would return npos and replace would throw.
    Swapped.replace(Swapped.find(u"_A1"), 3, u"_B2");
    EXPECT_EQ(Swapped, LinesB[k]);
  }

  // Two parameters whose prefixes are empty get the same name.
  const String Saved0 = MeshLodParameterPrefixes[0], Saved1 = MeshLodParameterPrefixes[1];
  // The prefix table is shared by the whole program and Build reads it when called. The entries
  // are therefore blanked just around that call and put back before the checks, so that other
  // tests see the real prefixes.
  MeshLodParameterPrefixes[0] = String();
  MeshLodParameterPrefixes[1] = String();
  MeshLodParameterNames Names;
  MeshLodParameterNames::Build(Names, String(u"_S"));
  MeshLodParameterPrefixes[0] = Saved0;
  MeshLodParameterPrefixes[1] = Saved1;
  EXPECT_EQ(Text(Names.Names[0]), u"_S");
  EXPECT_EQ(Names.Names[0], Names.Names[1]);
}

TEST(ProviderText, MeshArgumentMapHoldsTheEighteenNamesInOrder) {
  MeshLodParameterNames Names;
  MeshLodParameterNames::Build(Names, String(u"_M"));
  NamedFormatArguments Map;
  BuildMeshLodFunctionArguments(Map, Names, String(u"SampleIt"));
  ASSERT_EQ(Map.GetCount(), 18);
  std::vector<std::u16string> Values;
  for (const auto& Pair : Map) Values.push_back(Text(Pair.Value));
  std::vector<std::u16string> Expected = {u"SampleIt", u"MeshTriangleCoord"};
  // Holds each of the 16 prefix indices once, in the map's order, which differs from the
  // declaration order. With the two fixed values before them this makes 18.
  for (int32_t p : {7, 5, 0, 6, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15}) {
    Expected.push_back(Text(MeshLodParameterPrefixes[p]) + u"_M");
  }
  EXPECT_EQ(Values, Expected);
}

TEST(ProviderText, MeshFunctionsExpandTheirTemplatesExceptTheRangeSampler) {
  const MeshLodProvider& Provider = DefaultOf<MeshLodProvider>();
  for (int32_t f = 0; f < int32_t(MeshLodFunction::Count); ++f) {
    // The seed serves both outcomes: a refused function must leave it as it is, and a written one
    // must follow it.
    String Out(u">");
    const bool Wrote = Provider.WriteFunctionText(Info(u"_Q"), Function(MeshLodFunctionNames[f], u"Fn"), f, Out);
    if (f == int32_t(MeshLodFunction::RandomTriangleInRange)) {
      EXPECT_FALSE(Wrote);
      EXPECT_EQ(Text(Out), u">");
      continue;
    }
    ASSERT_TRUE(Wrote) << f;
    const std::u16string Got = Text(Out);
    EXPECT_EQ(Got.substr(0, 8), u">void Fn") << f;
    EXPECT_EQ(Got.substr(Got.size() - 2), u"}\n") << f;
    // A key the formatter did not replace would remain in the text with its braces.
    for (const char16_t* Key : MeshLodParameterKeys) {
      EXPECT_EQ(Got.find(u"{" + std::u16string(Key) + u"}"), std::u16string::npos) << f << " left a key";
    }
    EXPECT_EQ(Got.find(u"{Coord}"), std::u16string::npos);
    EXPECT_NE(Got.find(u"_Q"), std::u16string::npos) << f << " names no parameter";
  }
  String Out;
  // The index 0 is valid here but the name belongs to another provider, so the name alone must
  // cause the refusal, with nothing written.
  EXPECT_FALSE(Provider.WriteFunctionText(Info(u"_Q"), Function(Texture2dFunctionNames[2], u"Fn"), 0, Out));
  EXPECT_EQ(Out.GetLength(), 0);
}

TEST(ProviderText, TextureFunctionsAreHeadBodyAndEnd) {
  const Texture2dProvider& Flat = DefaultOf<Texture2dProvider>();
  String Size;
  ASSERT_TRUE(Flat.WriteFunctionText(Info(u"_T"), Function(Texture2dFunctionNames[2], u"Fn"), 0, Size));
  // The double underscore comes from joining the prefix "Dimensions_" to the symbol "_T".
  EXPECT_EQ(Text(Size), u"void Fn(out float2 Size)\n{\n\tSize = Dimensions__T;\n}\n\n");
  String Empty;
  // An empty instance name is not refused; the head is written with nothing between "void " and
  // the parenthesis.
  ASSERT_TRUE(Flat.WriteFunctionText(Info(u"_T"), Function(Texture2dFunctionNames[2], u""), 0, Empty));
  EXPECT_EQ(Text(Empty).substr(0, 9), u"void (out");

  const Texture3dProvider& Volume = DefaultOf<Texture3dProvider>();
  String Sample;
  ASSERT_TRUE(Volume.WriteFunctionText(Info(u"_V"), Function(Texture3dFunctionNames[0], u"Fn"), 0, Sample));
  const std::u16string Got = Text(Sample);
  const size_t TextureAt = Got.find(u"Texture__V"), SamplerAt = Got.find(u"Sampler__V");
  ASSERT_NE(TextureAt, std::u16string::npos);
  // Both positions must be asserted before they are compared: npos is the largest size_t, so a
  // missing sampler would otherwise pass the less-than check.
  ASSERT_NE(SamplerAt, std::u16string::npos);
  EXPECT_LT(TextureAt, SamplerAt);
  EXPECT_EQ(Got.substr(Got.size() - 3), u"}\n\n");

  String Foreign(u"x");
  // The two texture providers share their prefixes but not their function names, so each refuses
  // the other's and leaves the output alone.
  EXPECT_FALSE(Volume.WriteFunctionText(Info(u"_V"), Function(Texture2dFunctionNames[2], u"Fn"), 0, Foreign));
  EXPECT_FALSE(Flat.WriteFunctionText(Info(u"_V"), Function(Texture3dFunctionNames[1], u"Fn"), 0, Foreign));
  EXPECT_EQ(Text(Foreign), u"x");

  String Declarations;
  Volume.WriteParameterDeclarations(Info(u"_V"), Declarations);
  const std::vector<std::u16string> Declared = Lines(Declarations);
  ASSERT_EQ(Declared.size(), 3u);
  EXPECT_EQ(DeclaredName(Declared[0]), u"Texture__V");
  EXPECT_EQ(DeclaredName(Declared[1]), u"Sampler__V");
  EXPECT_EQ(DeclaredName(Declared[2]), u"Dimensions__V");
}

TEST(ProviderText, VectorFieldFunctionsNameTheirParameters) {
  const VectorFieldProvider& Provider = DefaultOf<VectorFieldProvider>();
  const struct {
    VectorFieldFunction Function;
    // The complete list for the function: a parameter left out of it must not appear in the text.
    std::vector<VectorFieldParameter> Named;
  } Cases[] = {
      {VectorFieldFunction::Sample,
       {VectorFieldParameter::Sampler, VectorFieldParameter::MinBounds, VectorFieldParameter::MaxBounds,
        VectorFieldParameter::Field}},
      {VectorFieldFunction::Dimensions, {VectorFieldParameter::Dimensions}},
      {VectorFieldFunction::Tiling, {VectorFieldParameter::Tiling}},
      {VectorFieldFunction::Bounds, {VectorFieldParameter::MinBounds, VectorFieldParameter::MaxBounds}},
  };
  for (const auto& Case : Cases) {
    String Out;
    // The index stays 0 for all four functions, so the name is what selects the text.
    ASSERT_TRUE(Provider.WriteFunctionText(Info(u"_F"), Function(VectorFieldFunctionNames[int32_t(Case.Function)], u"Fn"),
                                           0, Out));
    const std::u16string Got = Text(Out);
    EXPECT_EQ(Got.substr(0, 7), u"void Fn");
    EXPECT_EQ(Got.find(u'{' + std::u16string(u"Function")), std::u16string::npos);
    for (int32_t p = 0; p < int32_t(VectorFieldParameter::Count); ++p) {
      const bool Listed = std::find(Case.Named.begin(), Case.Named.end(), VectorFieldParameter(p)) != Case.Named.end();
      const std::u16string Name = Text(VectorFieldParameterPrefixes[p]) + u"_F";
      // Checks both directions at once, that listed parameters are present and unlisted ones
      // absent.
      EXPECT_EQ(Got.find(Name) != std::u16string::npos, Listed) << int32_t(Case.Function) << " parameter " << p;
    }
  }
  String Out;
  EXPECT_FALSE(Provider.WriteFunctionText(Info(u"_F"), Function(MeshLodFunctionNames[0], u"Fn"), 0, Out));
  EXPECT_EQ(Out.GetLength(), 0);
}

// The curve format takes InstanceName, A, C, C, n, n, then B 2n times; the
// writer ignores the function's name.
TEST(ProviderText, CurveTextFillsItsFormatInArgumentOrder) {
  for (int32_t n : {2, 3}) {
    String Out;
    const GeneratedFunction Foreign = Function(MeshLodFunctionNames[0], u"CurveFn");
    // The provider is a template argument and must be known at compile time, so n picks between
    // two calls.
    const bool Wrote = n == 2 ? DefaultOf<Curve2Provider>().WriteFunctionText(Info(u"_C"), Foreign, 0, Out)
                              : DefaultOf<Curve3Provider>().WriteFunctionText(Info(u"_C"), Foreign, 0, Out);
    ASSERT_TRUE(Wrote);
    const std::u16string Got = Text(Out);
    const std::u16string A = std::u16string(CurveTablePrefix) + u"_C";
    const std::u16string B = std::u16string(CurveOffsetPrefix) + u"_C";
    const std::u16string C = std::u16string(CurveRangePrefix) + u"_C";
    EXPECT_EQ(Got.find(u"CurveFn"), 5u);
    EXPECT_EQ(Occurrences(Got, A), 1);
    EXPECT_EQ(Occurrences(Got, C), 2);
    // Two per component: 4 for n = 2 and 6 for n = 3.
    EXPECT_EQ(Occurrences(Got, B), 2 * n);
    // Builds the literal from the digit, such as " * 2u;" for n = 2, which works for single digits
    // only.
    EXPECT_EQ(Occurrences(Got, u" * " + std::u16string(1, char16_t(u'0' + n)) + u"u;"), 2);
    EXPECT_LT(Got.find(A), Got.find(C));
    // The last C before the first B means that no B is mixed in among the Cs.
    EXPECT_LT(Got.rfind(C), Got.find(B));
  }
}

}  // namespace
