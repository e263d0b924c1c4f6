/*
 * Holds one text table indexed by MeshFunction, interns it into a parallel name table during
 * static initialisation, and builds the signature lists scripts see from those names and a shared
 * set of typed pins. The enum value is the only link between a function, its text and its name, so
 * all lookups go through it. GetFunctionSignatures drives the three table builders, each of which
 * makes its own pins and hands its rows to AppendProviderSignatures with the provider's class.
 */
#include "effects/providers/mesh_sampling/mesh_function_catalog.h"

#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/provider_function_tables.h"

namespace {

// Entry i must be the text of the MeshFunction with value i; nothing checks the pairing. With 20
// skeletal entries, index 20 has to be GetRandomFilteredTriangle, and after 14 triangle entries
// index 34 has to be GetVertexDataLocal. A swapped pair would still compile but bind scripts to
// the wrong function, and a missing text would leave a null pointer at the end. Being constexpr,
// the table is ready before any dynamic initialiser runs.
constexpr const char* MeshFunctionTexts[MeshFunctionCount] = {
    "GetSkeletalTransformLocal",
    "GetSkeletalTransformWorld",
    "GetSkeletalTransformLocalInterpolated",
    "GetSkeletalTransformWorldInterpolated",
    "IsValidBone",
    "GetRandomBone",
    "GetBoneCount",
    "GetRandomFilteredBone",
    "GetFilteredBoneCount",
    "GetFilteredBone",
    "GetRandomUnfilteredBone",
    "GetUnfilteredBoneCount",
    "GetUnfilteredBone",
    "GetRandomFilteredSocket",
    "GetFilteredSocketCount",
    "GetFilteredSocket",
    "GetFilteredSocketTransform",
    "GetRandomFilteredBoneOrSocket",
    "GetFilteredBoneOrSocketCount",
    "GetFilteredBoneOrSocket",
    "GetRandomFilteredTriangle",
    "IsValidTriangle",
    "GetTriangleDataLocal",
    "GetTriangleDataWorld",
    "GetTriangleDataLocalInterpolated",
    "GetTriangleDataWorldInterpolated",
    "GetTriangleColor",
    "GetTriangleUV",
    "GetTriangleVertexIndices",
    "GetRandomTriangle",
    "GetTriangleCount",
    "PickRandomFilteredTriangle",
    "GetFilteredTriangleCount",
    "GetFilteredTriangle",
    "GetVertexDataLocal",
    "GetVertexDataWorld",
    "GetVertexColor",
    "GetVertexUV",
    "IsValidVertex",
    "GetRandomVertex",
    "GetVertexCount",
    "IsValidFilteredVertex",
    "GetRandomFilteredVertex",
    "GetFilteredVertexCount",
    "GetFilteredVertex",
};

// Interns the texts once, so later lookups are plain array reads. Slot i takes text i, which keeps
// both tables on the same index.
struct MeshFunctionNameTable {
  InternedName Names[MeshFunctionCount];
  MeshFunctionNameTable() {
    for (int32_t i = 0; i < MeshFunctionCount; ++i) {
      // FindOrAdd lets a name that is already interned be shared and a new one be created.
      InternedName::InitFromNarrowText(Names[i], MeshFunctionTexts[i], NameMode::FindOrAdd);
    }
  }
};

// Made before main, like every name constant of the module.
const MeshFunctionNameTable MeshNameTable;

}  // namespace

// Function must be a real entry below Count, since the index goes unchecked into the table.
// Initialisers of static objects in other source files must not rely on this, because their order
// relative to MeshNameTable is not fixed.
const InternedName& GetMeshFunctionName(MeshFunction Function) { return MeshNameTable.Names[int32_t(Function)]; }

const char* GetMeshFunctionText(MeshFunction Function) {
  const int32_t Index = int32_t(Function);
  // Unlike the name lookup, this one checks the range: Count (45) or a negative value gets the
  // literal fallback instead of a read outside the table.
  return Index >= 0 && Index < MeshFunctionCount ? MeshFunctionTexts[Index] : "";
}

namespace {

// Short alias that keeps each signature row below on one or a few lines.
const InternedName& N(MeshFunction Function) { return GetMeshFunctionName(Function); }

// The pins, typed each time a table runs.
struct MeshPins {
  // One spec serves both directions: Bone is an input of IsValidBone and an output of
  // GetRandomBone. Changing a pin's name or type here therefore changes every signature that lists
  // it.
  ProviderPinSpec Bone{u"Bone", GetVmInt32Type()};
  // Used by the skeletal transforms only; the triangle functions take InterpolationFactor, a
  // separate pin with a different name but the same type.
  ProviderPinSpec Interpolation{u"Interpolation", GetVmFloatType()};
  ProviderPinSpec RandomInfo{u"RandomInfo", GetVmRandomInfoType()};
  // A position in a filtered or unfiltered list, which GetFilteredBone and GetUnfilteredBone turn
  // into a Bone.
  ProviderPinSpec BoneListIndex{u"BoneListIndex", GetVmInt32Type()};
  ProviderPinSpec Socket{u"Socket", GetVmInt32Type()};
  ProviderPinSpec SocketListIndex{u"SocketListIndex", GetVmInt32Type()};
  ProviderPinSpec WorldSpace{u"WorldSpace", GetVmBoolType()};
  ProviderPinSpec SocketTranslation{u"SocketTranslation", GetVmVector3Type()};
  ProviderPinSpec SocketRotation{u"SocketRotation", GetVmQuaternionType()};
  ProviderPinSpec SocketScale{u"SocketScale", GetVmVector3Type()};
  ProviderPinSpec BoneOrSocketListIndex{u"BoneOrSocketListIndex", GetVmInt32Type()};
  ProviderPinSpec Position{u"Position", GetVmVector3Type()};
  ProviderPinSpec Rotation{u"Rotation", GetVmQuaternionType()};
  ProviderPinSpec Velocity{u"Velocity", GetVmVector3Type()};
  ProviderPinSpec Normal{u"Normal", GetVmVector3Type()};
  ProviderPinSpec Binormal{u"Binormal", GetVmVector3Type()};
  ProviderPinSpec Tangent{u"Tangent", GetVmVector3Type()};
  ProviderPinSpec IsValid{u"IsValid", GetVmBoolType()};
  // The single output of every count function in the three tables.
  ProviderPinSpec ItemCount{u"ItemCount", GetVmInt32Type()};
  // The one pin whose type comes from a mesh getter rather than a general VM type getter.
  ProviderPinSpec Coordinate{u"Coordinate", GetMeshTriangleCoordinateType()};
  ProviderPinSpec InterpolationFactor{u"InterpolationFactor", GetVmFloatType()};
  ProviderPinSpec Color{u"Color", GetVmLinearColorType()};
  ProviderPinSpec UVSet{u"UVSet", GetVmInt32Type()};
  ProviderPinSpec UV{u"UV", GetVmVector2Type()};
  // Only GetTriangleVertexIndices takes a bare integer triangle; the other functions that read a
  // given triangle take Coordinate.
  ProviderPinSpec TriangleIndex{u"TriangleIndex", GetVmInt32Type()};
  ProviderPinSpec Vertex0{u"Vertex0", GetVmInt32Type()};
  ProviderPinSpec Vertex1{u"Vertex1", GetVmInt32Type()};
  ProviderPinSpec Vertex2{u"Vertex2", GetVmInt32Type()};
  ProviderPinSpec TriangleListIndex{u"TriangleListIndex", GetVmInt32Type()};
  ProviderPinSpec Vertex{u"Vertex", GetVmInt32Type()};
  ProviderPinSpec VertexListIndex{u"VertexListIndex", GetVmInt32Type()};
};

// Passed to all three tables, so the provider pin has the same name in each signature.
constexpr const char16_t* ProviderPinName = u"Provider";

}  // namespace

// Each row is a name, its inputs, then its outputs, and the order inside the braces is the order
// of the pins. Local and world variants have identical pins, so only the name tells them apart;
// the interpolated ones add a second input.
void AppendSkeletalSignatures(const MeshProvider& Provider, DynArray<VmFunctionSignature>& Out) {
  using F = MeshFunction;
  // Built inside the call, so the type getters run when signatures are requested and not during
  // static initialisation.
  const MeshPins P;
  AppendProviderSignatures(
      Out, Provider.GetClass(), ProviderPinName,
      {
          {N(F::GetSkeletalTransformLocal), {P.Bone}, {P.Position, P.Rotation, P.Velocity}},
          {N(F::GetSkeletalTransformWorld), {P.Bone}, {P.Position, P.Rotation, P.Velocity}},
          {N(F::GetSkeletalTransformLocalInterpolated), {P.Bone, P.Interpolation}, {P.Position, P.Rotation, P.Velocity}},
          {N(F::GetSkeletalTransformWorldInterpolated), {P.Bone, P.Interpolation}, {P.Position, P.Rotation, P.Velocity}},
          {N(F::IsValidBone), {P.Bone}, {P.IsValid}},
          {N(F::GetRandomBone), {P.RandomInfo}, {P.Bone}},
          {N(F::GetBoneCount), {}, {P.ItemCount}},
          {N(F::GetRandomFilteredBone), {P.RandomInfo}, {P.Bone}},
          {N(F::GetFilteredBoneCount), {}, {P.ItemCount}},
          {N(F::GetFilteredBone), {P.BoneListIndex}, {P.Bone}},
          {N(F::GetRandomUnfilteredBone), {P.RandomInfo}, {P.Bone}},
          {N(F::GetUnfilteredBoneCount), {}, {P.ItemCount}},
          {N(F::GetUnfilteredBone), {P.BoneListIndex}, {P.Bone}},
          {N(F::GetRandomFilteredSocket), {P.RandomInfo}, {P.Socket}},
          {N(F::GetFilteredSocketCount), {}, {P.ItemCount}},
          {N(F::GetFilteredSocket), {P.SocketListIndex}, {P.Socket}},
          {N(F::GetFilteredSocketTransform),
           {P.SocketListIndex, P.WorldSpace},
           {P.SocketTranslation, P.SocketRotation, P.SocketScale}},
          {N(F::GetRandomFilteredBoneOrSocket), {P.RandomInfo}, {P.Bone}},
          {N(F::GetFilteredBoneOrSocketCount), {}, {P.ItemCount}},
          {N(F::GetFilteredBoneOrSocket), {P.BoneOrSocketListIndex}, {P.Bone}},
      });
}

// Triangle data puts Velocity second, directly after Position, whereas the skeletal transforms put
// it third after Rotation. Code that reads or writes these outputs by position has to follow the
// order of its own table.
void AppendTriangleSignatures(const MeshProvider& Provider, DynArray<VmFunctionSignature>& Out) {
  using F = MeshFunction;
  const MeshPins P;
  AppendProviderSignatures(
      Out, Provider.GetClass(), ProviderPinName,
      {
          {N(F::GetRandomFilteredTriangle), {P.RandomInfo}, {P.Coordinate}},
          {N(F::IsValidTriangle), {P.Coordinate}, {P.IsValid}},
          {N(F::GetTriangleDataLocal), {P.Coordinate}, {P.Position, P.Velocity, P.Normal, P.Binormal, P.Tangent}},
          {N(F::GetTriangleDataWorld), {P.Coordinate}, {P.Position, P.Velocity, P.Normal, P.Binormal, P.Tangent}},
          {N(F::GetTriangleDataLocalInterpolated),
           {P.Coordinate, P.InterpolationFactor},
           {P.Position, P.Velocity, P.Normal, P.Binormal, P.Tangent}},
          {N(F::GetTriangleDataWorldInterpolated),
           {P.Coordinate, P.InterpolationFactor},
           {P.Position, P.Velocity, P.Normal, P.Binormal, P.Tangent}},
          {N(F::GetTriangleColor), {P.Coordinate}, {P.Color}},
          {N(F::GetTriangleUV), {P.Coordinate, P.UVSet}, {P.UV}},
          {N(F::GetTriangleVertexIndices), {P.TriangleIndex}, {P.Vertex0, P.Vertex1, P.Vertex2}},
          {N(F::GetRandomTriangle), {P.RandomInfo}, {P.Coordinate}},
          {N(F::GetTriangleCount), {}, {P.ItemCount}},
          {N(F::PickRandomFilteredTriangle), {P.RandomInfo}, {P.Coordinate}},
          {N(F::GetFilteredTriangleCount), {}, {P.ItemCount}},
          {N(F::GetFilteredTriangle), {P.TriangleListIndex}, {P.Coordinate}},
      });
}

// The vertex data rows give the same five outputs in the same order as the triangle data rows, but
// take a plain integer Vertex and have no interpolated variants.
void AppendVertexSignatures(const MeshProvider& Provider, DynArray<VmFunctionSignature>& Out) {
  using F = MeshFunction;
  const MeshPins P;
  AppendProviderSignatures(Out, Provider.GetClass(), ProviderPinName,
                           {
                               {N(F::GetVertexDataLocal), {P.Vertex}, {P.Position, P.Velocity, P.Normal, P.Binormal, P.Tangent}},
                               {N(F::GetVertexDataWorld), {P.Vertex}, {P.Position, P.Velocity, P.Normal, P.Binormal, P.Tangent}},
                               {N(F::GetVertexColor), {P.Vertex}, {P.Color}},
                               {N(F::GetVertexUV), {P.Vertex, P.UVSet}, {P.UV}},
                               {N(F::IsValidVertex), {P.Vertex}, {P.IsValid}},
                               {N(F::GetRandomVertex), {P.RandomInfo}, {P.Vertex}},
                               {N(F::GetVertexCount), {}, {P.ItemCount}},
                               {N(F::IsValidFilteredVertex), {P.Vertex}, {P.IsValid}},
                               {N(F::GetRandomFilteredVertex), {P.RandomInfo}, {P.Vertex}},
                               {N(F::GetFilteredVertexCount), {}, {P.ItemCount}},
                               {N(F::GetFilteredVertex), {P.VertexListIndex}, {P.Vertex}},
                           });
}

// A position in Out is not a MeshFunction value. Starting from an empty list, triangles fill 0 to
// 13, vertices 14 to 24 and skeletal functions 25 to 44, so GetSkeletalTransformLocal, value 0,
// lands at 25.
void SkeletalMeshProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  AppendTriangleSignatures(*this, Out);
  AppendVertexSignatures(*this, Out);
  AppendSkeletalSignatures(*this, Out);
}
