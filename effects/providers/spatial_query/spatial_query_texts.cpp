// The names and texts of the spatial query provider's compute program.
#include "effects/providers/spatial_query/spatial_query_gpu.h"

// The tables hold the HLSL side of the provider: parameter base names, a template that declares
// them and one template for each script function. The names array sets the binding order: indices
// 0 to 24 are the buffers in entry array order, 25 is the id base and 26 the source time. Filling
// {Symbol} makes the final name, so SQItemTimes_ with symbol Q1 becomes SQItemTimes_Q1, and two
// symbols do not clash in one program. A base name here must match a declaration in the common
// template, and a function template may use only names declared there; otherwise the bind finds
// nothing or the program does not compile.
const char16_t* const SpatialQueryParameterBaseNames[SpatialEntryArrayCount + 2] = {
    u"SQEntryPositions_",
    u"SQEntryVelocities_",
    u"SQItemValuesA_",
    u"SQItemValuesB_",
    u"SQItemValuesC_",
    u"SQSourceIndices_",
    u"SQEntryScalarsA_",
    u"SQEntryScalarsB_",
    u"SQEntryScalarsC_",
    u"SQItemValuesD_",
    u"SQEntryColors_",
    u"SQItemVectors0_",
    u"SQItemVectors1_",
    u"SQItemVectors2_",
    u"SQItemVectors3_",
    u"SQItemVectors4_",
    u"SQItemVectors5_",
    u"SQItemVectors6_",
    u"SQItemScalarsA_",
    u"SQItemScalarsB_",
    u"SQItemTimes_",
    u"SQItemVectors7_",
    u"SQItemVectors4D_",
    u"SQItemVectors8_",
    u"SQItemExtents_",
    u"SQEntryIdBase_",
    u"SQSourceTime_",
};

// Every buffer is declared with its element type; the counts come from the
// buffers themselves.
const char16_t* const SpatialQueryCommonTemplate =
    u"Buffer<float4> SQEntryPositions_{Symbol};\n"
    u"Buffer<float4> SQEntryVelocities_{Symbol};\n"
    u"Buffer<float> SQItemValuesA_{Symbol};\n"
    u"Buffer<float> SQItemValuesB_{Symbol};\n"
    u"Buffer<float> SQItemValuesC_{Symbol};\n"
    u"Buffer<int> SQSourceIndices_{Symbol};\n"
    u"Buffer<float> SQEntryScalarsA_{Symbol};\n"
    u"Buffer<float> SQEntryScalarsB_{Symbol};\n"
    u"Buffer<float> SQEntryScalarsC_{Symbol};\n"
    u"Buffer<int> SQItemValuesD_{Symbol};\n"
    u"Buffer<float4> SQEntryColors_{Symbol};\n"
    u"Buffer<float4> SQItemVectors0_{Symbol};\n"
    u"Buffer<float4> SQItemVectors1_{Symbol};\n"
    u"Buffer<float4> SQItemVectors2_{Symbol};\n"
    u"Buffer<float4> SQItemVectors3_{Symbol};\n"
    u"Buffer<float4> SQItemVectors4_{Symbol};\n"
    u"Buffer<float4> SQItemVectors5_{Symbol};\n"
    u"Buffer<float4> SQItemVectors6_{Symbol};\n"
    u"Buffer<float> SQItemScalarsA_{Symbol};\n"
    u"Buffer<float> SQItemScalarsB_{Symbol};\n"
    u"Buffer<float> SQItemTimes_{Symbol};\n"
    u"Buffer<float4> SQItemVectors7_{Symbol};\n"
    u"Buffer<float4> SQItemVectors4D_{Symbol};\n"
    u"Buffer<float4> SQItemVectors8_{Symbol};\n"
    u"Buffer<float4> SQItemExtents_{Symbol};\n"
    u"int SQEntryIdBase_{Symbol};\n"
    u"float SQSourceTime_{Symbol};\n"
    u"uint SQCount_{Symbol}(Buffer<float4> B) { uint N; B.GetDimensions(N); return N; }\n"
    u"uint SQCount_{Symbol}(Buffer<float> B) { uint N; B.GetDimensions(N); return N; }\n"
    u"uint SQCount_{Symbol}(Buffer<int> B) { uint N; B.GetDimensions(N); return N; }\n";

// Rows stand in function order, so a row can't be moved alone. Ids start at base + 1: with base 9
// and three entries, id 10 gives index 0, id 12 gives index 2, and ids 9 and 13 give -1 and 3,
// which return before a buffer is read. The range row gives 10, 12 and 3 there, and zeros for no
// entries. Rows with several outputs test the count of one array only, so the arrays they read
// together must have equal lengths; the extent row likewise tests SQItemVectors7_. Row 8 uses no
// {Symbol}.
const char16_t* const SpatialQueryFunctionTemplates[20] = {
    u"void {FunctionName}(int Id, out float3 Position)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQEntryPositions_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tPosition = SQEntryPositions_{Symbol}[Index].xyz;\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float3 Vector)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemVectors2_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tVector = SQItemVectors2_{Symbol}[Index].xyz;\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float3 Velocity)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQEntryVelocities_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tVelocity = SQEntryVelocities_{Symbol}[Index].xyz;\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float3 Vector)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemVectors5_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tVector = SQItemVectors5_{Symbol}[Index].xyz;\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float Value)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemValuesA_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tValue = SQItemValuesA_{Symbol}[Index];\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float Value)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemValuesB_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tValue = SQItemValuesB_{Symbol}[Index];\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float Value)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemValuesC_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tValue = SQItemValuesC_{Symbol}[Index];\n"
    u"}\n",
    u"void {FunctionName}(int Unused, out int FirstId, out int LastId, out int Count)\n"
    u"{\n"
    u"\tCount = int(SQCount_{Symbol}(SQEntryPositions_{Symbol}));\n"
    u"\tFirstId = Count > 0 ? SQEntryIdBase_{Symbol} + 1 : 0;\n"
    u"\tLastId = Count > 0 ? SQEntryIdBase_{Symbol} + Count : 0;\n"
    u"}\n",
    u"void {FunctionName}(int Unused, out float Value)\n"
    u"{\n"
    u"\tValue = 0;\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float4 Color)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQEntryColors_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tColor = SQEntryColors_{Symbol}[Index];\n"
    u"}\n",
    u"void {FunctionName}(out float Time)\n"
    u"{\n"
    u"\tTime = SQSourceTime_{Symbol};\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float Value)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQEntryScalarsA_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tValue = SQEntryScalarsA_{Symbol}[Index];\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float Value)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQEntryScalarsB_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tValue = SQEntryScalarsB_{Symbol}[Index];\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float Value)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQEntryScalarsC_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tValue = SQEntryScalarsC_{Symbol}[Index];\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float3 VectorA, out float4 VectorB, out float3 VectorC)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemVectors7_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tVectorA = SQItemVectors7_{Symbol}[Index].xyz;\n"
    u"\tVectorB = SQItemVectors4D_{Symbol}[Index];\n"
    u"\tVectorC = SQItemVectors8_{Symbol}[Index].xyz;\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float3 Extent)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemVectors7_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tExtent = SQItemExtents_{Symbol}[Index].xyz;\n"
    u"}\n",
    u"void {FunctionName}(int Id, out int Value)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemValuesD_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tValue = SQItemValuesD_{Symbol}[Index];\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float3 Vector0, out float3 Vector1, out float3 Vector2, out float3 Vector3, out float3 Vector4, out float3 Vector5, out float3 Vector6, out float ScalarA, out float ScalarB, out float Time)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemVectors0_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tVector0 = SQItemVectors0_{Symbol}[Index].xyz;\n"
    u"\tVector1 = SQItemVectors1_{Symbol}[Index].xyz;\n"
    u"\tVector2 = SQItemVectors2_{Symbol}[Index].xyz;\n"
    u"\tVector3 = SQItemVectors3_{Symbol}[Index].xyz;\n"
    u"\tVector4 = SQItemVectors4_{Symbol}[Index].xyz;\n"
    u"\tVector5 = SQItemVectors5_{Symbol}[Index].xyz;\n"
    u"\tVector6 = SQItemVectors6_{Symbol}[Index].xyz;\n"
    u"\tScalarA = SQItemScalarsA_{Symbol}[Index];\n"
    u"\tScalarB = SQItemScalarsB_{Symbol}[Index];\n"
    u"\tTime = SQItemTimes_{Symbol}[Index];\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float3 Vector0, out float3 Vector3, out float3 Vector5, out float ScalarA, out float Time)\n"
    u"{\n"
    u"\tint Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemVectors0_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tVector0 = SQItemVectors0_{Symbol}[Index].xyz;\n"
    u"\tVector3 = SQItemVectors3_{Symbol}[Index].xyz;\n"
    u"\tVector5 = SQItemVectors5_{Symbol}[Index].xyz;\n"
    u"\tScalarA = SQItemScalarsA_{Symbol}[Index];\n"
    u"\tTime = SQItemTimes_{Symbol}[Index];\n"
    u"}\n",
    u"void {FunctionName}(int Id, out float3 Vector0, out float3 Vector3, out float3 Vector5, out float ScalarA, out float Time)\n"
    u"{\n"
    u"\tconst int Index = Id - SQEntryIdBase_{Symbol} - 1;\n"
    u"\tif (Index < 0 || Index >= int(SQCount_{Symbol}(SQItemVectors0_{Symbol})))\n"
    u"\t\treturn;\n"
    u"\tVector0 = SQItemVectors0_{Symbol}[Index].xyz;\n"
    u"\tVector3 = SQItemVectors3_{Symbol}[Index].xyz;\n"
    u"\tVector5 = SQItemVectors5_{Symbol}[Index].xyz;\n"
    u"\tScalarA = SQItemScalarsA_{Symbol}[Index];\n"
    u"\tTime = SQItemTimes_{Symbol}[Index];\n"
    u"}\n",
};
