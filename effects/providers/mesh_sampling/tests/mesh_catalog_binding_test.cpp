// The mesh provider's listing (order, names, pins and their types, flags,
// the provider class) and its binding: the member each instance state
// binds, the chain of the three groups, skinning modes that bind nothing,
// and the bound calls' copies.
#include <gtest/gtest.h>

#include <string>

#include "effects/providers/mesh_sampling/mesh_function_catalog.h"
#include "effects/providers/mesh_sampling/selection_sampling.h"
#include "effects/providers/mesh_sampling/skeletal_sampling.h"
#include "effects/providers/mesh_sampling/tests/mesh_sampling_test_support.h"
#include "effects/providers/mesh_sampling/triangle_sampling.h"
#include "effects/providers/mesh_sampling/uv_sampling.h"
#include "effects/providers/mesh_sampling/vertex_sampling.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/vm_function_signature.h"

// Adds nothing but a reflected class of its own, so that a listing made by it shows whether the
// provider pin names the object's own class or the base class.
class DerivedMeshProvider : public SkeletalMeshProvider {
  DECLARE_REFLECTED_CLASS(DerivedMeshProvider, SkeletalMeshProvider)

 public:
  DerivedMeshProvider() = default;
};
DEFINE_REFLECTED_CLASS(DerivedMeshProvider, u"/Script/MeshSamplingTests", 0)

namespace {

using F = MeshFunction;
using R = MeshRegionMode;

// Narrows each UTF-16 unit to a char, which is exact for ASCII names only. Held has to outlive the
// loop, since C points into its text.
std::string Text(const InternedName& Name) {
  const String Held = Name.ToString();
  std::string Out;
  for (const char16_t* C = Held.GetText(); *C; ++C) Out += char(*C);
  return Out;
}

SkeletalMeshProvider* MakeMeshProvider() { return ConstructObject<SkeletalMeshProvider>(GetDefaultObjectOwner()); }

// The enum runs skeletal, triangle, vertex, while the listing runs triangle, vertex, skeletal. The
// expected order is therefore put together from the enum's group bounds: slots 0-13 are triangle
// functions, 14-24 vertex functions and 25-44 skeletal ones.
TEST(MeshCatalog, ListsTriangleThenVertexThenSkeletalAndOnlyAppends) {
  SkeletalMeshProvider* Provider = MakeMeshProvider();
  DynArray<VmFunctionSignature> List;
  Provider->GetFunctionSignatures(List);
  // Has to stop the test on a mismatch, because the loop below reads List[0] to List[44] without
  // another check.
  ASSERT_EQ(List.GetCount(), 45);
  // 14 triangle, 11 vertex, 20 skeletal, each group in catalog order.
  int32_t Expected[45];
  int32_t k = 0;
  for (int32_t f = MeshTriangleFunctionFirst; f < MeshVertexFunctionFirst; ++f) Expected[k++] = f;
  for (int32_t f = MeshVertexFunctionFirst; f < MeshFunctionCount; ++f) Expected[k++] = f;
  for (int32_t f = MeshSkeletalFunctionFirst; f < MeshTriangleFunctionFirst; ++f) Expected[k++] = f;
  for (int32_t i = 0; i < 45; ++i) {
    EXPECT_EQ(Text(List[i].Name), GetMeshFunctionText(MeshFunction(Expected[i]))) << i;
    EXPECT_EQ(List[i].Flags, 0x1a) << i;
    // Guards the reads of Inputs[0] that follow; the provider is the first input of each function.
    ASSERT_GE(List[i].Inputs.GetCount(), 1);
    EXPECT_EQ(Text(List[i].Inputs[0].Name), "Provider");
    EXPECT_EQ(List[i].Inputs[0].TypeKind, VmTypeKindObject);
    EXPECT_EQ(List[i].Inputs[0].Type, static_cast<const void*>(SkeletalMeshProvider::StaticClass()));
    for (const VmVariable& Pin : List[i].Outputs) EXPECT_EQ(Pin.CachedAlignedSize, -1);
  }
  // The first slot after each group boundary, checked by literal name: 14 triangle functions put
  // the vertex group at 14, and 14 + 11 = 25 starts the skeletal group. These lines hold the order
  // even if the enum itself is rearranged.
  EXPECT_EQ(Text(List[14].Name), "GetVertexDataLocal");
  EXPECT_EQ(Text(List[25].Name), "GetSkeletalTransformLocal");
  // GetFilteredSocket before GetFilteredSocketTransform.
  EXPECT_EQ(Text(List[25 + 15].Name), "GetFilteredSocket");
  EXPECT_EQ(Text(List[25 + 16].Name), "GetFilteredSocketTransform");
  // List is passed again without being emptied, so the second batch has to start at slot 45 and
  // repeat the first.
  Provider->GetFunctionSignatures(List);
  EXPECT_EQ(List.GetCount(), 90) << "a second listing appends";
  EXPECT_EQ(List[45].Name, List[0].Name);
}

// Pin names and types of a few rows that cover every pin type.
TEST(MeshCatalog, PinsCarryTheirNamesAndTypes) {
  SkeletalMeshProvider* Provider = MakeMeshProvider();
  DynArray<VmFunctionSignature> List;
  Provider->GetFunctionSignatures(List);
  // Linear search by name. A missing name records a failure and yields row 0, so the caller still
  // gets a valid reference. The result points into List, which must not grow while it is in use.
  auto Find = [&](const char* Name) -> const VmFunctionSignature& {
    for (const VmFunctionSignature& S : List)
      if (Text(S.Name) == Name) return S;
    ADD_FAILURE() << Name;
    return List[0];
  };
  // Slot counts from zero within the inputs or the outputs. Input 0 is the provider pin, so the
  // input rows below start at slot 1.
  struct PinCase {
    const char* Function;
    bool Input;
    int32_t Slot;
    const char* Pin;
    const void* Type;
  };
  const PinCase Cases[] = {
      {"GetSkeletalTransformWorldInterpolated", true, 1, "Bone", GetVmInt32Type()},
      {"GetSkeletalTransformWorldInterpolated", true, 2, "Interpolation", GetVmFloatType()},
      {"GetSkeletalTransformWorldInterpolated", false, 1, "Rotation", GetVmQuaternionType()},
      {"GetRandomBone", true, 1, "RandomInfo", GetVmRandomInfoType()},
      {"GetFilteredSocketTransform", true, 2, "WorldSpace", GetVmBoolType()},
      {"GetFilteredSocketTransform", false, 2, "SocketScale", GetVmVector3Type()},
      {"GetTriangleDataLocalInterpolated", true, 1, "Coordinate", GetMeshTriangleCoordinateType()},
      {"GetTriangleDataLocalInterpolated", true, 2, "InterpolationFactor", GetVmFloatType()},
      {"GetTriangleDataLocalInterpolated", false, 4, "Tangent", GetVmVector3Type()},
      {"GetTriangleColor", false, 0, "Color", GetVmLinearColorType()},
      {"GetVertexUV", false, 0, "UV", GetVmVector2Type()},
      {"GetTriangleVertexIndices", false, 2, "Vertex2", GetVmInt32Type()},
      {"GetFilteredVertex", true, 1, "VertexListIndex", GetVmInt32Type()},
      {"GetFilteredTriangle", true, 1, "TriangleListIndex", GetVmInt32Type()},
      {"IsValidFilteredVertex", false, 0, "IsValid", GetVmBoolType()},
  };
  for (const PinCase& C : Cases) {
    const VmFunctionSignature& S = Find(C.Function);
    const VmVariableArray& Pins = C.Input ? S.Inputs : S.Outputs;
    // Stops before Pins is indexed past its end when a function lists fewer pins than the row
    // expects.
    ASSERT_LT(C.Slot, Pins.GetCount()) << C.Function;
    EXPECT_EQ(Text(Pins[C.Slot].Name), C.Pin) << C.Function;
    EXPECT_EQ(Pins[C.Slot].Type, C.Type) << C.Function << " " << C.Pin;
    // Plain ints, floats and bools are listed with the struct kind too; the object kind is what
    // the provider pin carries.
    EXPECT_EQ(Pins[C.Slot].TypeKind, VmTypeKindStruct) << C.Function << " " << C.Pin;
  }
  // The two names of one function: equal but for the name.
  const VmFunctionSignature& A = Find("GetRandomFilteredTriangle");
  const VmFunctionSignature& B = Find("PickRandomFilteredTriangle");
  EXPECT_NE(A.Name, B.Name);
  // Equal counts are asserted first because the loop indexes both input lists with the same i.
  ASSERT_EQ(A.Inputs.GetCount(), B.Inputs.GetCount());
  ASSERT_EQ(A.Outputs.GetCount(), B.Outputs.GetCount());
  for (int32_t i = 0; i < A.Inputs.GetCount(); ++i) {
    EXPECT_EQ(A.Inputs[i].Name, B.Inputs[i].Name);
    EXPECT_EQ(A.Inputs[i].Type, B.Inputs[i].Type);
  }
  EXPECT_EQ(A.Outputs[0].Type, B.Outputs[0].Type);
  EXPECT_EQ(A.Flags, B.Flags);
  // The coordinate is the one reflected type, four lanes.
  EXPECT_EQ(GetMeshTriangleCoordinateType()->GetStructSize(), 16);
}

// The type of the provider pin has to follow the run-time class of the object that lists, in each
// of the 45 rows, although GetFunctionSignatures is inherited.
TEST(MeshCatalog, ASubclassListsItsOwnClass) {
  auto* Derived = ConstructObject<DerivedMeshProvider>(GetDefaultObjectOwner());
  DynArray<VmFunctionSignature> List;
  Derived->GetFunctionSignatures(List);
  ASSERT_EQ(List.GetCount(), 45);
  for (const VmFunctionSignature& S : List) EXPECT_EQ(S.Inputs[0].Type, static_cast<const void*>(DerivedMeshProvider::StaticClass()));
}

// --- Binding -----------------------------------------------------------------------

template <MeshSamplingFunction Body>
bool Holds(const VmBoundFunction& Out) {
  // Body is a template argument of the binding class, so each instantiation of a sampling function
  // has a binding type of its own and the cast tells them apart. IsBound comes first so that the
  // instance is examined only when there is one.
  return Out.IsBound() && dynamic_cast<const VmExternalFunctionBinding<const MeshProvider, Body>*>(Out.GetInstance());
}

// Fills in the name alone, which is what the groups match on; the other fields keep their
// defaults.
VmFunctionBindingRequest Request(MeshFunction Function) {
  VmFunctionBindingRequest R;
  R.Name = GetMeshFunctionName(Function);
  return R;
}

// A mesh with two regions (one area-weighted), and a level that may be
// area-weighted.
struct BindingFixture {
  SampleMesh Sample;
  SkeletalMeshProvider* Provider = MakeMeshProvider();
  // Tests refer to the regions by the order in which they are added: index 0 is the area-weighted
  // one, index 1 the plain one. Triangles are given by the position of their first index, so 0 and
  // 9 mean triangles 0 and 3 (9 / 3).
  BindingFixture() {
    const int32_t Triangles[] = {0, 9};
    const int32_t Vertices[] = {0, 1};
    EXPECT_EQ(Sample.Mesh.AddRegion({InternedName(u"Weighted"), 0, true}, Triangles, Vertices), MeshDataFault::None);
    EXPECT_EQ(Sample.Mesh.AddRegion({InternedName(u"Plain"), 0, false}, Triangles, Vertices), MeshDataFault::None);
  }
  // Starts from an empty holder, so a request that binds nothing comes back unbound. The member is
  // picked from the state that the instance and the provider have at the moment of the call.
  VmBoundFunction Bind(MeshFunction Function) {
    VmBoundFunction Out;
    Provider->BindExternalFunction(Request(Function), &Sample.Instance, Out);
    return Out;
  }
};

// Each block changes some state and binds again, and the state carries over to the next block.
// Moving a block can therefore change which member it should expect.
TEST(MeshBinding, ThePathTableBindsTheMemberOfEachState) {
  BindingFixture B;
  MeshInstanceData& I = B.Sample.Instance;
  // Region modes.
  I.RegionIndices = {0};
  // The inner parentheses keep the commas between template arguments from being taken as
  // separators of macro arguments.
  EXPECT_TRUE((Holds<&GetRandomFilteredTriangle<R::Single, true>>(B.Bind(F::GetRandomFilteredTriangle))));
  EXPECT_TRUE((Holds<&GetFilteredTriangleCount<R::Single, true>>(B.Bind(F::GetFilteredTriangleCount))));
  // The region is still the area-weighted one, but looking up a triangle by its list index binds
  // the unweighted form.
  EXPECT_TRUE((Holds<&GetFilteredTriangle<R::Single, false>>(B.Bind(F::GetFilteredTriangle))));
  EXPECT_TRUE((Holds<&GetFilteredVertex<R::Single>>(B.Bind(F::GetFilteredVertex))));
  EXPECT_TRUE((Holds<&IsValidTriangle<R::Single>>(B.Bind(F::IsValidTriangle))));
  I.RegionIndices = {1};
  // Asks by the second name of the function; both names lead to the same member template.
  EXPECT_TRUE((Holds<&GetRandomFilteredTriangle<R::Single, false>>(B.Bind(F::PickRandomFilteredTriangle))));
  EXPECT_TRUE((Holds<&GetFilteredTriangleCount<R::Single, false>>(B.Bind(F::GetFilteredTriangleCount))));
  // Several regions: weighted only with a built region sampler.
  I.RegionIndices = {0, 1};
  // Region 0 is area-weighted by itself, yet that does not count here: the sampler across regions
  // has not been built, so the choice is uniform.
  EXPECT_TRUE((Holds<&GetRandomFilteredTriangle<R::Several, false>>(B.Bind(F::GetRandomFilteredTriangle))));
  const float Weights[] = {1.0f, 3.0f};
  // Building the sampler is the only change between the two GetRandomFilteredTriangle checks
  // around it, so it alone turns the weighted form on. The count stays on the unweighted form,
  // unlike with a single weighted region.
  I.RegionAreaSampler.Build(Weights);
  EXPECT_TRUE((Holds<&GetRandomFilteredTriangle<R::Several, true>>(B.Bind(F::GetRandomFilteredTriangle))));
  EXPECT_TRUE((Holds<&GetFilteredTriangleCount<R::Several, false>>(B.Bind(F::GetFilteredTriangleCount))));
  EXPECT_TRUE((Holds<&GetRandomFilteredVertex<R::Several>>(B.Bind(F::GetRandomFilteredVertex))));
  EXPECT_TRUE((Holds<&IsValidFilteredVertex<R::Several>>(B.Bind(F::IsValidFilteredVertex))));
  // Whole level: weighted only when the level has area-weighted sampling.
  I.RegionIndices.Reset();
  // RegionAreaSampler is still built from the block above, so this also shows that a whole-level
  // choice does not go by it.
  EXPECT_TRUE((Holds<&GetRandomFilteredTriangle<R::WholeLod, false>>(B.Bind(F::GetRandomFilteredTriangle))));
  EXPECT_TRUE((Holds<&GetFilteredTriangle<R::WholeLod, false>>(B.Bind(F::GetFilteredTriangle))));
  EXPECT_TRUE((Holds<&GetFilteredVertexCount<R::WholeLod>>(B.Bind(F::GetFilteredVertexCount))));
  // With no regions listed, the two validity checks bind their Several form rather than a WholeLod
  // one.
  EXPECT_TRUE((Holds<&IsValidTriangle<R::Several>>(B.Bind(F::IsValidTriangle))));
  EXPECT_TRUE((Holds<&IsValidFilteredVertex<R::Several>>(B.Bind(F::IsValidFilteredVertex))));
  // Unreadable data: uniform members and default writers.
  I.RegionIndices = {0};
  I.LodDataReadable = 0;
  // Region 0 is area-weighted and bound the weighted member earlier; unreadable level data alone
  // switches it to the uniform one.
  EXPECT_TRUE((Holds<&GetRandomFilteredTriangle<R::Single, false>>(B.Bind(F::GetRandomFilteredTriangle))));
  EXPECT_TRUE((Holds<&GetTriangleDataDefaults<MeshSpace::World, MeshForm::Current>>(B.Bind(F::GetTriangleDataWorld))));
  EXPECT_TRUE((Holds<&GetTriangleDataDefaults<MeshSpace::Local, MeshForm::Interpolated>>(
      B.Bind(F::GetTriangleDataLocalInterpolated))));
  EXPECT_TRUE(Holds<&GetTriangleUVZero>(B.Bind(F::GetTriangleUV)));
  EXPECT_TRUE(Holds<&GetVertexUVZero>(B.Bind(F::GetVertexUV)));
  EXPECT_TRUE(Holds<&GetTriangleVertexIndicesInvalid>(B.Bind(F::GetTriangleVertexIndices)));
  EXPECT_TRUE((Holds<&GetVertexDataDefaults<MeshSpace::Local>>(B.Bind(F::GetVertexDataLocal))));
  // No colours: the white members.
  EXPECT_TRUE(Holds<&GetTriangleColorWhite>(B.Bind(F::GetTriangleColor)));
  EXPECT_TRUE(Holds<&GetVertexColorWhite>(B.Bind(F::GetVertexColor)));
  // Restored because the source cases below expect the members that read real level data.
  I.LodDataReadable = 1;
  // Vertex sources with a sampled mesh component.
  struct SourceCase {
    // Each row carries a pointer to an instantiated Holds, since the member to compare with is a
    // template argument and cannot be picked by a run-time value in the loop.
    uint8_t Mode;
    bool (*Check)(const VmBoundFunction&);
  };
  const SourceCase Sources[] = {
      {0, &Holds<&GetTriangleData<MeshSpace::World, MeshForm::Current, MeshVertexSource::Reference, MeshUvPrecision::Full>>},
      {1, &Holds<&GetTriangleData<MeshSpace::World, MeshForm::Current, MeshVertexSource::Skinned, MeshUvPrecision::Full>>},
      {2, &Holds<&GetTriangleData<MeshSpace::World, MeshForm::Current, MeshVertexSource::Cached, MeshUvPrecision::Full>>},
  };
  // Only the provider's mode changes between rows; the instance keeps its component, without which
  // the mode would have no effect on the source.
  for (const SourceCase& C : Sources) {
    B.Provider->SkinningMode = C.Mode;
    EXPECT_TRUE(C.Check(B.Bind(F::GetTriangleDataWorld))) << int(C.Mode);
  }
  B.Provider->SkinningMode = 1;
  EXPECT_TRUE((Holds<&GetVertexData<MeshSpace::World, MeshVertexSource::Skinned>>(B.Bind(F::GetVertexDataWorld))));
  // Bones follow the same mode as vertices: mode 1 reads the animated pose, and mode 0 below reads
  // the reference bones.
  EXPECT_TRUE((Holds<&GetSkeletalTransform<MeshSpace::Local, MeshForm::Current, MeshBoneSource::Animated>>(
      B.Bind(F::GetSkeletalTransformLocal))));
  B.Provider->SkinningMode = 0;
  EXPECT_TRUE((Holds<&GetSkeletalTransform<MeshSpace::Local, MeshForm::Current, MeshBoneSource::Reference>>(
      B.Bind(F::GetSkeletalTransformLocal))));
  EXPECT_TRUE(Holds<&GetTriangleUV<MeshUvPrecision::Full>>(B.Bind(F::GetTriangleUV)));
  EXPECT_TRUE(Holds<&GetTriangleVertexIndices>(B.Bind(F::GetTriangleVertexIndices)));
  // Without a component the mode does not count: the reference members.
  B.Provider->SkinningMode = 2;
  // Mode 2 bound the Cached source while the component was set, so the Reference member expected
  // next comes from clearing this reference.
  I.MeshComponentRef.Set(nullptr);
  EXPECT_TRUE((Holds<&GetVertexData<MeshSpace::Local, MeshVertexSource::Reference>>(B.Bind(F::GetVertexDataLocal))));
  // Without a mesh the skeletal transforms bind their default member, even
  // with a mode that binds nothing.
  B.Provider->SkinningMode = 7;
  I.Mesh = nullptr;
  EXPECT_TRUE((Holds<&GetSkeletalTransform<MeshSpace::World, MeshForm::Interpolated, MeshBoneSource::None>>(
      B.Bind(F::GetSkeletalTransformWorldInterpolated))));
}

// Passing false gives the sample level half-precision UVs. SkinningMode is left at its default,
// under which triangle data comes from the Skinned source.
TEST(MeshBinding, HalfPrecisionLevelsBindTheHalfMembers) {
  SampleMesh Sample(false);
  SkeletalMeshProvider* Provider = MakeMeshProvider();
  VmBoundFunction Out;
  Provider->BindExternalFunction(Request(F::GetVertexUV), &Sample.Instance, Out);
  EXPECT_TRUE(Holds<&GetVertexUV<MeshUvPrecision::Half>>(Out));
  // Reuses the holder that already has the GetVertexUV binding, so this bind also has to replace
  // it.
  Provider->BindExternalFunction(Request(F::GetTriangleDataLocal), &Sample.Instance, Out);
  EXPECT_TRUE((Holds<&GetTriangleData<MeshSpace::Local, MeshForm::Current, MeshVertexSource::Skinned, MeshUvPrecision::Half>>(Out)));
}

// Separates two outcomes: a request that binds nothing leaves the holder as it was, while null
// instance data empties it.
TEST(MeshBinding, InvalidModesUnknownNamesAndNullDataLeaveOrEmptyTheHolder) {
  BindingFixture B;
  B.Provider->SkinningMode = 3;
  VmBoundFunction Out;
  // GetTriangleCount does not depend on the vertex source, so it binds even under mode 3 and gives
  // the holder something to keep.
  B.Provider->BindExternalFunction(Request(F::GetTriangleCount), &B.Sample.Instance, Out);
  ASSERT_TRUE(Holds<&GetTriangleCount>(Out));
  // Two bindings of one member have different handles, so comparing handles also catches a rebind
  // to the same member, which Holds alone would miss.
  const uint64_t Handle = Out.GetInstance()->GetHandle();
  // Mode 3 with a sampled mesh component: nothing bound, the holder keeps
  // what it held (also for GetTriangleVertexIndices, whose outcomes share
  // one member).
  const MeshFunction NothingBound[] = {F::GetTriangleVertexIndices, F::GetTriangleDataWorld, F::GetVertexDataLocal,
                                       F::GetSkeletalTransformLocal};
  for (MeshFunction Function : NothingBound) {
    B.Provider->BindExternalFunction(Request(Function), &B.Sample.Instance, Out);
    ASSERT_TRUE(Holds<&GetTriangleCount>(Out)) << GetMeshFunctionText(Function);
    EXPECT_EQ(Out.GetInstance()->GetHandle(), Handle);
  }
  VmBoundFunction Empty;
  // Calls the vertex group directly with an empty holder. Above, a kept binding showed that
  // nothing was replaced; here an unbound holder shows that nothing was made.
  BindVertexFunction(*B.Provider, Request(F::GetTriangleVertexIndices), B.Sample.Instance, Empty);
  EXPECT_FALSE(Empty.IsBound());
  // A name of another provider: untouched.
  VmFunctionBindingRequest Other;
  // None of the three groups has this name, so the request runs through the whole chain without a
  // match.
  Other.Name = InternedName(u"SplinePositionAtUnitDistance");
  B.Provider->BindExternalFunction(Other, &B.Sample.Instance, Out);
  EXPECT_EQ(Out.GetInstance()->GetHandle(), Handle);
  // Null instance data empties the holder.
  B.Provider->BindExternalFunction(Request(F::GetTriangleCount), nullptr, Out);
  EXPECT_FALSE(Out.IsBound());
}

// The return value of a group says whether the name is its own, which lets the chain stop. The
// enum bounds give the expected group for each id, so for any name exactly one of the three calls
// returns true and binds.
TEST(MeshBinding, GroupsMatchOnlyTheirOwnNamesAndTheChainStopsAtTheFirst) {
  BindingFixture B;
  const MeshInstanceData& I = B.Sample.Instance;
  for (int32_t f = 0; f < MeshFunctionCount; ++f) {
    const VmFunctionBindingRequest Req = Request(MeshFunction(f));
    // Fresh holders for each name, so that a binding from an earlier round cannot pass for one
    // made in this round.
    VmBoundFunction Skeletal, Triangle, Vertex;
    EXPECT_EQ(BindSkeletalFunction(*B.Provider, Req, I, Skeletal), f < MeshTriangleFunctionFirst) << f;
    EXPECT_EQ(BindTriangleFunction(*B.Provider, Req, I, Triangle),
              f >= MeshTriangleFunctionFirst && f < MeshVertexFunctionFirst) << f;
    EXPECT_EQ(BindVertexFunction(*B.Provider, Req, I, Vertex), f >= MeshVertexFunctionFirst) << f;
    EXPECT_EQ(Skeletal.IsBound(), f < MeshTriangleFunctionFirst) << f;
    EXPECT_EQ(Triangle.IsBound(), f >= MeshTriangleFunctionFirst && f < MeshVertexFunctionFirst) << f;
    EXPECT_EQ(Vertex.IsBound(), f >= MeshVertexFunctionFirst) << f;
  }
  // A holder that holds an earlier binding is rebound by the group of the
  // new name (the chain does not stop at the first group merely because
  // the holder is not empty).
  VmBoundFunction Out;
  // One holder goes from a skeletal to a vertex to a triangle function, so each step has to move
  // to another group.
  B.Provider->BindExternalFunction(Request(F::GetBoneCount), &B.Sample.Instance, Out);
  EXPECT_TRUE(Holds<&GetBoneCount>(Out));
  B.Provider->BindExternalFunction(Request(F::GetVertexCount), &B.Sample.Instance, Out);
  EXPECT_TRUE(Holds<&GetVertexCount>(Out));
  B.Provider->BindExternalFunction(Request(F::GetTriangleCount), &B.Sample.Instance, Out);
  EXPECT_TRUE(Holds<&GetTriangleCount>(Out));
  // Both triangle names bind the same member class.
  VmBoundFunction A = B.Bind(F::GetRandomFilteredTriangle), P = B.Bind(F::PickRandomFilteredTriangle);
  // typeid applied to a reference to a polymorphic object gives its dynamic type, which here is
  // the binding class. Taking the references first keeps the GetInstance calls out of the typeid
  // operands.
  const VmCallable& First = *A.GetInstance();
  const VmCallable& Second = *P.GetInstance();
  EXPECT_EQ(typeid(First), typeid(Second));
  // Same class but separate bindings: each bind makes a new handle, whereas a clone keeps the
  // handle of its source.
  EXPECT_NE(A.GetInstance()->GetHandle(), P.GetInstance()->GetHandle());
}

TEST(MeshBinding, ClonesKeepTargetAndHandleAndStillCall) {
  BindingFixture B;
  // An arbitrary value that the bound call has to write to its output; it is read when the call
  // runs.
  B.Sample.Instance.FilteredBoneCount = 6;
  VmBoundFunction Source = B.Bind(F::GetFilteredBoneCount);
  ASSERT_TRUE(Source.IsBound());
  const uint64_t Handle = Source.GetInstance()->GetHandle();
  VmBoundFunction Copy;
  Source.GetInstance()->CloneInto(Copy);
  // Unbinding the source before any check on the copy shows that the copy does not depend on the
  // source's binding.
  Source.Unbind();
  ASSERT_TRUE(Copy.IsBound());
  EXPECT_EQ(Copy.GetInstance()->GetHandle(), Handle);
  EXPECT_TRUE(Copy.IsBoundToObject(B.Provider));
  // Runs the call for three instances with one output register. The copy has to reach the same
  // mesh instance through the handle operand and write 6 for each of the three.
  VmCallHarness H(3);
  H.Handle(0, {&B.Sample.Instance}).Outputs(1);
  H.Run([&](VmContext& Context) { EXPECT_TRUE(Copy.GetInstance()->ExecuteIfBound(Context)); });
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(H.OutInt(0, i), 6);
}

}  // namespace
