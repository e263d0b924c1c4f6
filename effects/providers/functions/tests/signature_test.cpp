// The signature tables against one table written from the functions' list:
// names, pins (names, types, kinds, cache fields), flags, order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/render/vm_builtin_types.h"

namespace {

// Turns a type text from the tables into the shared type descriptor that pins are compared with by
// pointer. An unknown text records a failure and yields null without stopping the test, so a
// typing slip in a table is reported by name instead of crashing. A pin type used for the first
// time in a table needs a line here.
const ReflectedStruct* TypeNamed(const std::string& Name) {
  if (Name == "float") return GetVmFloatType();
  if (Name == "int32") return GetVmInt32Type();
  if (Name == "bool") return GetVmBoolType();
  if (Name == "Vector2") return GetVmVector2Type();
  if (Name == "Vector3") return GetVmVector3Type();
  if (Name == "Vector4") return GetVmVector4Type();
  if (Name == "LinearColor") return GetVmLinearColorType();
  if (Name == "Matrix44") return GetVmMatrix44Type();
  if (Name == "MeshTriangleCoordinate") return GetMeshTriangleCoordinateType();
  ADD_FAILURE() << "no type " << Name;
  return nullptr;
}

// Type is only a key for TypeNamed and is looked up when the row is checked, so a row can be built
// without touching the type registry. Both members point at string literals, which makes copies of
// a row cheap and valid for the whole run.
struct PinRow {
  const char16_t* Name;
  const char* Type;
};
// Inputs leaves out the provider pin, which ExpectTable checks separately as input 0. A row with
// empty Inputs, such as MeshIsValid, therefore still describes a signature with one input.
struct FunctionRow {
  const char16_t* Name;
  std::vector<PinRow> Inputs;
  std::vector<PinRow> Outputs;
  // A row that ends after its outputs keeps this value. The three texture sampling rows give 0x12
  // instead, which is the same set without bit 3 (0x1a - 0x08).
  uint8_t Flags = 0x1a;  // bits 1, 3 and 4
};
// Class does two jobs: its default object supplies the signatures under test, and the class itself
// is the type expected of the provider pin. ProviderPin is the name of that pin in every row of
// the table.
struct ProviderTable {
  ReflectedClass* Class;
  const char16_t* ProviderPin;
  std::vector<FunctionRow> Rows;
};

// The same constant can stand on either side of a row: UnitDistance is an input of
// SplinePositionAtUnitDistance and the output of SplineClosestUnitDistance.
const PinRow UnitDistance{u"UnitDistance", "float"};
const PinRow Coord{u"Coord", "MeshTriangleCoordinate"};
const PinRow Position{u"Position", "Vector3"};
const PinRow Normal{u"Normal", "Vector3"};

// Row order is part of the expectation, because ExpectTable matches row r with list position First
// + r. A function added in the middle of a provider needs its row at the same place, and the
// matching entry of Counts raised. Building the tables on call keeps the StaticClass() calls out
// of static initialisation.
std::vector<ProviderTable> ExpectedTables() {
  return {
      {SplineProvider::StaticClass(),
       u"Spline",
       {
           {u"SplinePositionAtUnitDistance", {UnitDistance}, {Position}},
           {u"SplinePositionAtUnitDistanceWorld", {UnitDistance}, {Position}},
           {u"SplineRightAtUnitDistance", {UnitDistance}, {{u"Right", "Vector3"}}},
           {u"SplineRightAtUnitDistanceWorld", {UnitDistance}, {{u"Right", "Vector3"}}},
           {u"SplineUpAtUnitDistance", {UnitDistance}, {{u"Up", "Vector3"}}},
           {u"SplineUpAtUnitDistanceWorld", {UnitDistance}, {{u"Up", "Vector3"}}},
           {u"SplineDirectionAtUnitDistance", {UnitDistance}, {{u"Direction", "Vector3"}}},
           {u"SplineDirectionAtUnitDistanceWorld", {UnitDistance}, {{u"Direction", "Vector3"}}},
           {u"SplineTangentAtUnitDistance", {UnitDistance}, {{u"Tangent", "Vector3"}}},
           {u"SplineTangentAtUnitDistanceWorld", {UnitDistance}, {{u"Tangent", "Vector3"}}},
           {u"SplineLocalToWorld", {}, {{u"Matrix", "Matrix44"}}},
           {u"SplineLocalToWorldInverseTransposed", {}, {{u"Matrix", "Matrix44"}}},
           {u"SplineClosestUnitDistance", {{u"QueryPosition", "Vector3"}}, {UnitDistance}},
       }},
      {MeshLodProvider::StaticClass(),
       u"Mesh",
       {
           {u"MeshIsValid", {}, {{u"IsValid", "bool"}}},
           {u"MeshRandomSection", {}, {{u"Section", "int32"}}},
           {u"MeshRandomTriangle", {}, {Coord}},
           {u"MeshRandomTriangleInRange", {{u"RangeStart", "float"}, {u"RangeSize", "float"}}, {Coord}},
           {u"MeshRandomTriangleInSection", {{u"Section", "int32"}}, {Coord}},
           {u"MeshTrianglePosition", {Coord}, {Position}},
           {u"MeshTrianglePositionAndVelocityWorld", {Coord}, {Position, {u"Velocity", "Vector3"}}},
           {u"MeshTrianglePositionWorld", {Coord}, {Position}},
           {u"MeshTriangleNormal", {Coord}, {Normal}},
           {u"MeshTriangleNormalWorld", {Coord}, {Normal}},
           {u"MeshTriangleTangentBasis", {Coord}, {{u"Tangent", "Vector3"}, {u"Binormal", "Vector3"}, Normal}},
           {u"MeshTriangleTangentBasisWorld", {Coord}, {{u"Tangent", "Vector3"}, {u"Binormal", "Vector3"}, Normal}},
           {u"MeshTriangleColor", {Coord}, {{u"Color", "LinearColor"}}},
           {u"MeshTriangleUv", {Coord, {u"UvSet", "int32"}}, {{u"Uv", "Vector2"}}},
           {u"MeshLocalToWorld", {}, {{u"Matrix", "Matrix44"}}},
           {u"MeshLocalToWorldInverseTransposed", {}, {{u"Matrix", "Matrix44"}}},
           {u"MeshVelocity", {}, {{u"Velocity", "Vector3"}}},
           {u"MeshVertexPosition", {{u"Vertex", "int32"}}, {Position}},
           {u"MeshVertexPositionWorld", {{u"Vertex", "int32"}}, {Position}},
       }},
      {Texture2dProvider::StaticClass(),
       u"Texture",
       {
           {u"TextureSample", {{u"Uv", "Vector2"}}, {{u"Value", "Vector4"}}, 0x12},
           {u"TextureSampleTiledVolume",
            {{u"Uvw", "Vector3"},
             {u"TileCounts", "Vector2"},
             {u"TileTotal", "float"},
             {u"MipMode", "int32"},
             {u"MipLevel", "float"},
             {u"UvDdx", "Vector2"},
             {u"UvDdy", "Vector2"}},
            {{u"Value", "Vector4"}},
            0x12},
           {u"TextureSize", {}, {{u"Size", "Vector2"}}},
       }},
      {Texture3dProvider::StaticClass(),
       u"Texture",
       {
           {u"VolumeTextureSample", {{u"Uvw", "Vector3"}, {u"MipLevel", "float"}}, {{u"Value", "Vector4"}}, 0x12},
           {u"VolumeTextureSize", {}, {{u"VolumeSize", "Vector3"}}},
       }},
      {VectorFieldProvider::StaticClass(),
       u"Field",
       {
           {u"VectorFieldSample", {{u"SamplePoint", "Vector3"}}, {{u"Vector", "Vector3"}}},
           {u"VectorFieldDimensions", {}, {{u"Dimensions", "Vector3"}}},
           {u"VectorFieldTiling", {}, {{u"Tiling", "Vector3"}}},
           {u"VectorFieldBounds", {}, {{u"MinBounds", "Vector3"}, {u"MaxBounds", "Vector3"}}},
       }},
      {Curve2Provider::StaticClass(), u"CurveXY", {{u"SampleCurve2", {{u"X", "float"}}, {{u"Value", "Vector2"}}}}},
      {Curve3Provider::StaticClass(), u"CurveXYZ", {{u"SampleCurve3", {{u"X", "float"}}, {{u"Value", "Vector3"}}}}},
      {Curve4Provider::StaticClass(), u"CurveRGBA", {{u"SampleColourCurve", {{u"X", "float"}}, {{u"Value", "LinearColor"}}}}},
  };
}

// Keeps the low byte of each character, which is enough for the ASCII names in the tables. The
// result goes into failure messages only; the comparisons use the full text. Text must not be
// null.
std::string Narrow(const char16_t* Text) {
  std::string Out;
  for (; *Text; ++Text) Out += char(*Text);
  return Out;
}

// Uses only non-fatal checks, so one wrong pin reports each field that differs, with Where telling
// which pin it was. Types are equal only if they are the same descriptor object.
void ExpectPin(const VmVariable& Pin, const char16_t* Name, const ReflectedStruct* Type, uint16_t Kind,
               const std::string& Where) {
  EXPECT_EQ(Pin.Name, InternedName(Name)) << Where;
  EXPECT_EQ(Pin.Type, Type) << Where;
  EXPECT_EQ(Pin.TypeKind, Kind) << Where;
  // -1 stands for a size not worked out yet, so a signature has to leave the provider before
  // anything has asked for the pin's size.
  EXPECT_EQ(Pin.CachedAlignedSize, -1) << Where;
  EXPECT_EQ(Pin.Value.GetCount(), 0) << Where;
}

// Checks List[First ..] against Table; returns the index after it.
int32_t ExpectTable(const DynArray<VmFunctionSignature>& List, int32_t First, const ProviderTable& Table) {
  for (size_t r = 0; r < Table.Rows.size(); ++r) {
    const FunctionRow& Row = Table.Rows[r];
    // The row number counts within the table, not within the list. Two providers share the pin
    // text "Texture", so the function name is what tells their messages apart.
    const std::string Where = Narrow(Table.ProviderPin) + " row " + std::to_string(r) + " (" + Narrow(Row.Name) + ")";
    const int32_t At = First + int32_t(r);
    // Positions only grow, so once one is past the end the remaining rows are missing too and a
    // single failure covers them. Returning At makes a following call start at the same missing
    // place and fail there as well.
    if (!List.IsValidIndex(At)) {
      ADD_FAILURE() << Where << ": missing";
      return At;
    }
    const VmFunctionSignature& Signature = List[At];
    EXPECT_EQ(Signature.Name, InternedName(Row.Name)) << Where;
    EXPECT_EQ(Signature.Flags, Row.Flags) << Where;
    EXPECT_EQ(Signature.Word, 0u) << Where;
    EXPECT_TRUE(Signature.Specifiers.IsEmpty()) << Where;
    // The extra one is the provider pin: MeshTriangleUv lists two inputs, so its signature must
    // have three. The counts are compared before any pin is indexed, and a mismatch skips only
    // this row, since the position of the next row does not depend on it.
    if (Signature.Inputs.GetCount() != int32_t(Row.Inputs.size()) + 1 ||
        Signature.Outputs.GetCount() != int32_t(Row.Outputs.size())) {
      ADD_FAILURE() << Where << ": " << Signature.Inputs.GetCount() << " inputs and " << Signature.Outputs.GetCount()
                    << " outputs";
      continue;
    }
    // The provider pin is the one pin of object kind, typed by the provider's own class; the pins
    // listed in the rows are of struct kind, even plain floats and bools.
    ExpectPin(Signature.Inputs[0], Table.ProviderPin, Table.Class, VmTypeKindObject, Where + " provider pin");
    for (size_t k = 0; k < Row.Inputs.size(); ++k) {
      // Shifted by one past the provider pin, so Row.Inputs[0] is compared with
      // Signature.Inputs[1].
      ExpectPin(Signature.Inputs[int32_t(k) + 1], Row.Inputs[k].Name, TypeNamed(Row.Inputs[k].Type), VmTypeKindStruct,
                Where + " input " + std::to_string(k));
    }
    for (size_t k = 0; k < Row.Outputs.size(); ++k) {
      ExpectPin(Signature.Outputs[int32_t(k)], Row.Outputs[k].Name, TypeNamed(Row.Outputs[k].Type), VmTypeKindStruct,
                Where + " output " + std::to_string(k));
    }
  }
  // Surplus entries after the table are not looked at here; the callers compare the list's count
  // themselves.
  return First + int32_t(Table.Rows.size());
}

// Reading from the class default object avoids making a provider instance. The cast is unchecked,
// so Class must be a FunctionProvider class.
FunctionProvider* DefaultProvider(ReflectedClass* Class) {
  return static_cast<FunctionProvider*>(Class->GetDefaultObject());
}

TEST(ProviderSignatures, EveryTableMatchesTheFunctionList) {
  // Runs in the order of ExpectedTables and guards the expectation itself: a row dropped from both
  // a provider and its table would otherwise go unnoticed. A new table needs an entry here, or
  // Index runs past the end.
  const int32_t Counts[] = {13, 19, 3, 2, 4, 1, 1, 1};
  int32_t Index = 0;
  for (const ProviderTable& Table : ExpectedTables()) {
    EXPECT_EQ(int32_t(Table.Rows.size()), Counts[Index++]);
    DynArray<VmFunctionSignature> List;
    DefaultProvider(Table.Class)->GetFunctionSignatures(List);
    EXPECT_EQ(List.GetCount(), int32_t(Table.Rows.size()));
    ExpectTable(List, 0, Table);
  }
}

// Several providers into one list, each twice: nothing is cleared or
// de-duplicated, and each provider's rows stay together and in order.
TEST(ProviderSignatures, AppendsContiguouslyWithoutClearing) {
  const std::vector<ProviderTable> Tables = ExpectedTables();
  DynArray<VmFunctionSignature> List;
  for (const ProviderTable& Table : Tables) {
    DefaultProvider(Table.Class)->GetFunctionSignatures(List);
    DefaultProvider(Table.Class)->GetFunctionSignatures(List);
  }
  int32_t At = 0;
  for (const ProviderTable& Table : Tables) {
    // With 13 spline rows the two passes start at 0 and 13, and the mesh rows start at 26. Over
    // all tables At ends at 2 x 44 = 88.
    At = ExpectTable(List, At, Table);
    At = ExpectTable(List, At, Table);
  }
  EXPECT_EQ(List.GetCount(), At);
}

// Both texture providers name input 0 "Texture" but type it with their own class, so the name
// alone does not tell which provider a signature needs.
TEST(ProviderSignatures, TextureProvidersShareThePinTextButNotItsType) {
  DynArray<VmFunctionSignature> Flat, Volume;
  DefaultProvider(Texture2dProvider::StaticClass())->GetFunctionSignatures(Flat);
  DefaultProvider(Texture3dProvider::StaticClass())->GetFunctionSignatures(Volume);
  EXPECT_EQ(Flat[0].Inputs[0].Name, Volume[0].Inputs[0].Name);
  EXPECT_NE(Flat[0].Inputs[0].Type, Volume[0].Inputs[0].Type);
  // Equal pin texts in different providers are the same name.
  DynArray<VmFunctionSignature> Curve;
  DefaultProvider(Curve3Provider::StaticClass())->GetFunctionSignatures(Curve);
  // Both outputs are called "Value", although one is a Vector3 and the other a Vector4.
  EXPECT_EQ(Curve[0].Outputs[0].Name, Flat[0].Outputs[0].Name);
}

TEST(ProviderSignatures, CopyKeepsEveryFieldAndSizeCachesStartUncomputed) {
  DynArray<VmFunctionSignature> List;
  DefaultProvider(MeshLodProvider::StaticClass())->GetFunctionSignatures(List);
  VmFunctionSignature Copy;
  // Entry 6 is MeshTrianglePositionAndVelocityWorld, picked by position for its two outputs and
  // its struct input. Inserting a mesh function before it means changing the index.
  VmFunctionSignature::CopyConstruct(Copy, List[6]);
  EXPECT_EQ(Copy.Name, List[6].Name);
  EXPECT_EQ(Copy.Flags, List[6].Flags);
  ASSERT_EQ(Copy.Outputs.GetCount(), 2);
  EXPECT_EQ(Copy.Outputs[1].Name, InternedName(u"Velocity"));
  // Inputs[0] is the provider pin, so this is Coord. The size is worked out on the copy: 4 + 3 x 4
  // = 16 bytes.
  EXPECT_EQ(Copy.Inputs[1].GetAlignedSize(), 16);  // int32 and three floats
  // Constructing over the filled copy must bring back the defaults, with nothing left of the
  // copied name, pins or flags.
  VmFunctionSignature::Construct(Copy);
  EXPECT_TRUE(Copy.Name.IsNone());
  EXPECT_EQ(Copy.Inputs.GetCount(), 0);
  EXPECT_EQ(Copy.Flags, VmSignatureSupportsCpu | VmSignatureSupportsGpu);
}

}  // namespace
