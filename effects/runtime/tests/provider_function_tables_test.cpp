// The shared table and text forms: signatures from rows (provider pin
// first, flags as given, appended), named-template texts with composed
// names, and binding a read-write parameter by its composed name.
#include "effects/runtime/provider_function_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/runtime/function_provider.h"
#include "host/render/render_programs.h"

namespace {

TEST(ProviderFunctionTables, RowsBecomeSignaturesAfterWhatTheArrayHeld) {
  const InternedName First(u"GetCellSize"), Second(u"GpuOnly");
  DynArray<VmFunctionSignature> Out;
  Out.AddDefaulted(1);  // a base's function, kept in front
  AppendProviderSignatures(Out, FunctionProvider::StaticClass(), u"Grid",
                           {{First, {{u"Index", GetVmInt32Type()}}, {{u"X", GetVmFloatType()}, {u"Y", GetVmFloatType()}}},
                            {Second, {}, {{u"Value", GetVmFloatType()}}, ProviderFunctionFlagsGpuOnly}});
  ASSERT_EQ(Out.GetCount(), 3);
  // A reference into the array, valid as long as nothing more is appended to Out.
  const VmFunctionSignature& A = Out[1];
  EXPECT_EQ(A.Name, First);
  // The row names only Index. The second input is the provider pin, put in front under the name
  // passed to the append call, with the provider's class as its type.
  ASSERT_EQ(A.Inputs.GetCount(), 2);
  EXPECT_EQ(A.Inputs[0].Name, InternedName(u"Grid"));
  EXPECT_EQ(A.Inputs[0].Type, FunctionProvider::StaticClass());
  EXPECT_EQ(A.Inputs[0].TypeKind, VmTypeKindObject);
  EXPECT_EQ(A.Inputs[1].TypeKind, VmTypeKindStruct);
  EXPECT_EQ(A.Outputs.GetCount(), 2);
  EXPECT_EQ(A.Flags, 0x1a);
  EXPECT_EQ(A.Word, 0u);
  EXPECT_TRUE(A.Specifiers.IsEmpty());
  // The row without flags got 0x1a, binary 11010. Clearing bit 3, worth 8, leaves 0x12, binary
  // 10010.
  EXPECT_EQ(Out[2].Flags, 0x12) << "a GPU-only function clears bit 3";
  EXPECT_FALSE(Out[2].HasFlag(VmSignatureSupportsCpu));

  // A copied signature keeps its flags, word and specifiers.
  VmFunctionSignature Source = Out[1];
  // Source is itself a copy, so these changes do not reach the signature in Out.
  Source.Word = 0x55;
  Source.Specifiers.Add(InternedName(u"Attribute"), InternedName(u"Age"));
  VmFunctionSignature Copy(Source);
  EXPECT_EQ(Copy.Flags, Source.Flags);
  EXPECT_EQ(Copy.Word, 0x55u);
  ASSERT_NE(Copy.Specifiers.Find(InternedName(u"Attribute")), nullptr);
  EXPECT_EQ(*Copy.Specifiers.Find(InternedName(u"Attribute")), InternedName(u"Age"));
}

TEST(ProviderFunctionTables, TemplatesTakeTheSymbolAndComposedNames) {
  const String Cells(u"NumCells_"), Empty;
  const NamedTemplateParameter Parameters[] = {{u"Cells", &Cells}, {u"Bare", &Empty}};
  String Out(u"// kept\n");
  const String Function(u"GetCells_7");
  // The symbol replaces {FunctionName} as it stands, while a named parameter becomes its base name
  // followed by the provider symbol: NumCells_ and Grid3 give NumCells_Grid3. The braces of the
  // function body enclose no known name and stay in the text.
  AppendNamedTemplateText(Out, u"void {FunctionName}() { return {Cells} + {Bare}; }", u"FunctionName", &Function,
                          String(u"Grid3"), Parameters);
  EXPECT_EQ(std::u16string(Out.GetText()), u"// kept\nvoid GetCells_7() { return NumCells_Grid3 + Grid3; }")
      << "an empty base name gives the provider symbol alone";
  String Common;
  // With a null symbol the {FunctionName} token is left in the output unchanged, while the named
  // parameters are still replaced.
  AppendNamedTemplateText(Common, u"int {Cells}; {FunctionName}", u"FunctionName", nullptr, String(u"G"),
                          Parameters);
  EXPECT_EQ(std::u16string(Common.GetText()), u"int NumCells_G; {FunctionName}") << "a common text has no symbol";
}

TEST(ProviderFunctionTables, AReadWriteParameterBindsItsWritableViewUnderThePrefix) {
  ShaderParameterMap Map;
  Map.AddResource(u"Grid", 2, 1);
  ShaderReadWriteParameter OnlyRead;
  // One call looks up two names: the plain one for the read view and the prefixed one for the
  // writable view. Either may be absent without disturbing the other.
  BindShaderParameterByComposedName(OnlyRead, Map, u"Grid");
  EXPECT_EQ(OnlyRead.Read.BaseIndex, 2);
  EXPECT_EQ(OnlyRead.Read.NumResources, 1);
  EXPECT_EQ(OnlyRead.Write.NumResources, 0) << "a map holding only the name leaves the writable view unbound";
  Map.AddResource(u"RWGrid", 5, 1);
  ShaderReadWriteParameter Both;
  BindShaderParameterByComposedName(Both, Map, u"Grid");
  EXPECT_EQ(Both.Write.BaseIndex, 5);
  // The prefix is two characters long, matching the RW in front of Grid in the resource added
  // above.
  EXPECT_EQ(std::u16string(WritableViewPrefix).size(), 2u);
}

}  // namespace
