// The spline and mesh-level binders: which body each call site gets (by
// its operands' kinds, the instance's mesh, sampling mode and formats),
// clones, weak calls of a gone provider, and the curve table's guard.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_bodies.h"
#include "effects/providers/functions/tests/provider_test_support.h"
#include "effects/runtime/provider_bound_calls.h"
#include "host/world/sampled_mesh.h"

namespace {

// Describes one call site. Constant has one entry per input operand, 1 for a constant and 0 for a
// register, and where the function takes a handle, the handle comes first. Outputs is the number
// of output registers.
VmFunctionBindingRequest SiteOf(const InternedName& Name, std::vector<uint8_t> Constant, int32_t Outputs) {
  VmFunctionBindingRequest Made;
  Made.Name = Name;
  for (uint8_t C : Constant) Made.ConstantInputs.Add(C);
  Made.NumOutputs = Outputs;
  return Made;
}

template <typename P, void (*Body)(P&, VmContext&)>
bool Holds(const VmBoundFunction& Out) {
  // The body is a template argument of the binding's type, so the cast succeeds for that exact
  // body and for no other instantiation. An unbound function gives false before its instance is
  // looked at.
  return Out.IsBound() && dynamic_cast<const VmExternalFunctionBinding<P, Body>*>(Out.GetInstance()) != nullptr;
}

// Fixing the provider type leaves the body as the single template argument, so each instantiation
// is a plain function of one signature and can be stored in the tables of expected bodies below.
// HoldsMesh does the same for the mesh provider.
template <void (*Body)(SplineProvider&, VmContext&)>
bool HoldsSpline(const VmBoundFunction& Out) {
  return Holds<SplineProvider, Body>(Out);
}
template <void (*Body)(MeshLodProvider&, VmContext&)>
bool HoldsMesh(const VmBoundFunction& Out) {
  return Holds<MeshLodProvider, Body>(Out);
}

// The binding type names the provider but not the method, so this tells a weak method call from a
// direct body, not one method from another. LocalToWorld and Velocity, for example, pass the same
// check.
template <typename P>
bool HoldsWeak(const VmBoundFunction& Out) {
  return Out.IsBound() && dynamic_cast<const ObjectMethodBinding<P>*>(Out.GetInstance()) != nullptr;
}

TEST(SamplingBinders, SplineQueriesBindTheBodyOfTheirDistanceKind) {
  auto* Provider = Make<SplineProvider>();
  using F = SplineFunction;
  using Check = bool (*)(const VmBoundFunction&);
  // Constant is the check for a site whose distance is a constant, Register for one whose distance
  // is in a register. In the bodies listed, the first template argument selects the quantity, the
  // second is true for the world form and the third is true for a constant distance. The quantity
  // numbers do not follow the name order: position is 2, right is 1 and up is 5.
  struct Case {
    F Function;
    Check Constant, Register;
  };
  // In the provider's name order.
  const Case Cases[] = {
      {F::PositionAtUnitDistance, HoldsSpline<&SampleSplineQueryBody<2, false, true>>,
       HoldsSpline<&SampleSplineQueryBody<2, false, false>>},
      {F::PositionAtUnitDistanceWorld, HoldsSpline<&SampleSplineQueryBody<2, true, true>>,
       HoldsSpline<&SampleSplineQueryBody<2, true, false>>},
      {F::RightAtUnitDistance, HoldsSpline<&SampleSplineQueryBody<1, false, true>>,
       HoldsSpline<&SampleSplineQueryBody<1, false, false>>},
      {F::RightAtUnitDistanceWorld, HoldsSpline<&SampleSplineQueryBody<1, true, true>>,
       HoldsSpline<&SampleSplineQueryBody<1, true, false>>},
      {F::UpAtUnitDistance, HoldsSpline<&SampleSplineQueryBody<5, false, true>>,
       HoldsSpline<&SampleSplineQueryBody<5, false, false>>},
      {F::UpAtUnitDistanceWorld, HoldsSpline<&SampleSplineQueryBody<5, true, true>>,
       HoldsSpline<&SampleSplineQueryBody<5, true, false>>},
      {F::DirectionAtUnitDistance, HoldsSpline<&SampleSplineQueryBody<3, false, true>>,
       HoldsSpline<&SampleSplineQueryBody<3, false, false>>},
      {F::DirectionAtUnitDistanceWorld, HoldsSpline<&SampleSplineQueryBody<3, true, true>>,
       HoldsSpline<&SampleSplineQueryBody<3, true, false>>},
      {F::TangentAtUnitDistance, HoldsSpline<&SampleSplineQueryBody<4, false, true>>,
       HoldsSpline<&SampleSplineQueryBody<4, false, false>>},
      {F::TangentAtUnitDistanceWorld, HoldsSpline<&SampleSplineQueryBody<4, true, true>>,
       HoldsSpline<&SampleSplineQueryBody<4, true, false>>},
  };
  // Five quantities in a local and a world form make ten; a row lost from the table would
  // otherwise go unnoticed.
  ASSERT_EQ(std::size(Cases), 10u);
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "function " << int32_t(C.Function));
    const InternedName& Name = SplineFunctionNames[int32_t(C.Function)];
    VmBoundFunction Out;
    // The operands are the handle and then the distance. Out is used again for the next two sites,
    // so a bind that left it alone would keep the earlier body, and the Register check would fail.
    Provider->BindExternalFunction(SiteOf(Name, {1, 1}, 3), nullptr, Out);
    EXPECT_TRUE(C.Constant(Out));
    Provider->BindExternalFunction(SiteOf(Name, {1, 0}, 3), nullptr, Out);
    EXPECT_TRUE(C.Register(Out));
    // The handle operand's own kind does not choose.
    Provider->BindExternalFunction(SiteOf(Name, {0, 1}, 3), nullptr, Out);
    EXPECT_TRUE(C.Constant(Out));
  }
  // The matrix functions take the handle as their one operand and write 16 outputs. They have no
  // distance whose kind could select a body, and they go through the weak method binding, which
  // knows the provider it belongs to.
  for (F Matrix : {F::LocalToWorld, F::LocalToWorldInverseTransposed}) {
    VmBoundFunction Out;
    Provider->BindExternalFunction(SiteOf(SplineFunctionNames[int32_t(Matrix)], {1}, 16), nullptr, Out);
    EXPECT_TRUE(HoldsWeak<SplineProvider>(Out));
    EXPECT_TRUE(Out.IsBoundToObject(Provider));
  }
  // A name the provider does not offer leaves the result as it was, which is unbound here.
  VmBoundFunction Untouched;
  Provider->BindExternalFunction(SiteOf(InternedName(u"SplineLength"), {1, 1}, 1), nullptr, Untouched);
  EXPECT_FALSE(Untouched.IsBound());
}

TEST(SamplingBinders, NearestPointBindsOneOfEightBodiesByItsCoordinates) {
  auto* Provider = Make<SplineProvider>();
  using Check = bool (*)(const VmBoundFunction&);
  // X, Y and Z are 1 when that coordinate of the point is a constant, and the expected body has
  // the same three flags in the same order. Three flags of two values give the eight rows.
  struct Case {
    uint8_t X, Y, Z;
    Check Bound;
  };
  const Case Cases[] = {
      {1, 1, 1, HoldsSpline<&FindSplineParameterNearPointBody<true, true, true>>},
      {1, 1, 0, HoldsSpline<&FindSplineParameterNearPointBody<true, true, false>>},
      {1, 0, 1, HoldsSpline<&FindSplineParameterNearPointBody<true, false, true>>},
      {1, 0, 0, HoldsSpline<&FindSplineParameterNearPointBody<true, false, false>>},
      {0, 1, 1, HoldsSpline<&FindSplineParameterNearPointBody<false, true, true>>},
      {0, 1, 0, HoldsSpline<&FindSplineParameterNearPointBody<false, true, false>>},
      {0, 0, 1, HoldsSpline<&FindSplineParameterNearPointBody<false, false, true>>},
      {0, 0, 0, HoldsSpline<&FindSplineParameterNearPointBody<false, false, false>>},
  };
  const InternedName& Name = SplineFunctionNames[int32_t(SplineFunction::ClosestUnitDistance)];
  for (const Case& C : Cases) {
    VmBoundFunction Out;
    // The handle comes first and is constant in all eight rows, so the row 1, 0, 1 makes the
    // operand list {1, 1, 0, 1} and expects the body <true, false, true>.
    Provider->BindExternalFunction(SiteOf(Name, {1, C.X, C.Y, C.Z}, 1), nullptr, Out);
    EXPECT_TRUE(C.Bound(Out)) << int(C.X) << int(C.Y) << int(C.Z);
  }
}

// A one-level mesh of two triangles, with the level's tangent width and
// texture-coordinate precision chosen.
struct BinderMesh {
  BinderMesh(bool Wide16, bool FullUvs) {
    const std::vector<int32_t> Indices = {0, 1, 2, 2, 1, 3};
    const std::vector<Vector3> Positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    std::vector<Vector3> Frames;
    // Each vertex gets two vectors, (1, 0, 0) followed by (0, 0, 1), so the four vertices make
    // eight entries.
    for (int32_t v = 0; v < 4; ++v) {
      Frames.push_back({1, 0, 0});
      Frames.push_back({0, 0, 1});
    }
    const std::vector<float> Uvs = {0, 0, 1, 0, 0, 1, 1, 1};
    // The description takes a span over these bytes, so Packed has to live until AddLod has
    // returned. FullUvs is passed both here and to the description, because the level must be told
    // the format the bytes were packed in.
    const DynArray<uint8_t> Packed = PackMeshTextureCoordinates(Uvs, FullUvs);
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Lod.TangentFrames = Frames;
    Lod.TextureCoordinates = std::span<const uint8_t>(Packed.GetData(), size_t(Packed.GetCount()));
    Lod.TextureCoordinateChannels = 1;
    Lod.FullPrecisionUvs = FullUvs;
    MeshLodInfo Info;
    Info.HighPrecisionTangentFrames = Wide16;
    // A fatal assertion returns from the function it stands in, which a constructor does not
    // allow, so this one is non-fatal.
    EXPECT_EQ(Mesh.AddLod(Lod, Info), MeshDataFault::None);
    // Data points at this object's own Mesh member, so a copy would still refer to the mesh of the
    // object it was copied from. The tests use the fixture in place.
    Data.Mesh = &Mesh;
  }
  StaticMesh Mesh;
  MeshLodInstanceData Data;
};

TEST(SamplingBinders, MeshVariantBindersChooseByMeshFlagsAndFormats) {
  auto* Provider = Make<MeshLodProvider>();
  using F = MeshLodFunction;
  using Check = bool (*)(const VmBoundFunction&);
  // HasMesh and Weighted are set on the instance data, Wide16 and FullUvs on the mesh level. The
  // rows without a mesh have varying flags and formats, since those must not matter then. The
  // frame rows vary the coordinate format and the uv rows vary the tangent width to show that each
  // format selects a body only for the function that reads it.
  struct Case {
    const char* What;
    F Function;
    bool HasMesh, Weighted, Wide16, FullUvs;
    Check Bound;
  };
  const Case Cases[] = {
      {"section, no mesh", F::RandomSection, false, true, true, true, HoldsMesh<&PickLodSectionNoneBody>},
      {"section, weighted", F::RandomSection, true, true, true, true, HoldsMesh<&PickLodSectionBody<true>>},
      {"section, uniform", F::RandomSection, true, false, true, true, HoldsMesh<&PickLodSectionBody<false>>},
      {"triangle, no mesh", F::RandomTriangle, false, true, true, true, HoldsMesh<&PickLodTriangleNoneBody>},
      {"triangle, weighted", F::RandomTriangle, true, true, false, false, HoldsMesh<&PickLodTriangleBody<true>>},
      {"triangle, uniform", F::RandomTriangle, true, false, false, false, HoldsMesh<&PickLodTriangleBody<false>>},
      {"in section, no mesh", F::RandomTriangleInSection, false, false, true, true,
       HoldsMesh<&PickLodTriangleInSectionNoneBody>},
      {"in section, weighted", F::RandomTriangleInSection, true, true, true, true,
       HoldsMesh<&PickLodTriangleInSectionBody<true>>},
      {"in section, uniform", F::RandomTriangleInSection, true, false, true, true,
       HoldsMesh<&PickLodTriangleInSectionBody<false>>},
      {"world frame, no mesh", F::TriangleTangentBasisWorld, false, false, true, true,
       HoldsMesh<&SampleLodTriangleTangentFrameDefaultBody<true>>},
      {"world frame, 16-bit", F::TriangleTangentBasisWorld, true, true, true, false,
       HoldsMesh<&SampleLodTriangleTangentFrameBody<true, true>>},
      {"world frame, 8-bit, float uvs", F::TriangleTangentBasisWorld, true, false, false, true,
       HoldsMesh<&SampleLodTriangleTangentFrameBody<true, false>>},
      {"world frame, 8-bit, half uvs", F::TriangleTangentBasisWorld, true, true, false, false,
       HoldsMesh<&SampleLodTriangleTangentFrameBody<true, false>>},
      {"local frame, no mesh", F::TriangleTangentBasis, false, false, false, false,
       HoldsMesh<&SampleLodTriangleTangentFrameDefaultBody<false>>},
      {"local frame, 16-bit", F::TriangleTangentBasis, true, false, true, false,
       HoldsMesh<&SampleLodTriangleTangentFrameBody<false, true>>},
      {"local frame, 8-bit, float uvs", F::TriangleTangentBasis, true, false, false, true,
       HoldsMesh<&SampleLodTriangleTangentFrameBody<false, false>>},
      {"local frame, 8-bit, half uvs", F::TriangleTangentBasis, true, false, false, false,
       HoldsMesh<&SampleLodTriangleTangentFrameBody<false, false>>},
      {"uv, no mesh", F::TriangleUv, false, false, false, true, HoldsMesh<&SampleLodTriangleUvNoneBody>},
      {"uv, float, 8-bit tangents", F::TriangleUv, true, false, false, true, HoldsMesh<&SampleLodTriangleUvBody<true>>},
      {"uv, half, 16-bit tangents", F::TriangleUv, true, true, true, false,
       HoldsMesh<&SampleLodTriangleUvBody<false>>},
      {"is valid", F::IsValid, false, false, false, false, HoldsMesh<&IsLodMeshValidBody>},
      {"position", F::TrianglePosition, false, false, false, false,
       HoldsMesh<&SampleLodTrianglePositionBody<false>>},
      {"position, world", F::TrianglePositionWorld, true, false, false, false,
       HoldsMesh<&SampleLodTrianglePositionBody<true>>},
      {"normal", F::TriangleNormal, true, false, false, false, HoldsMesh<&SampleLodTriangleNormalBody<false>>},
      {"normal, world", F::TriangleNormalWorld, true, false, false, false,
       HoldsMesh<&SampleLodTriangleNormalBody<true>>},
      {"vertex", F::VertexPosition, true, false, false, false, HoldsMesh<&GetLodVertexPositionBody<false>>},
      {"vertex, world", F::VertexPositionWorld, true, false, false, false,
       HoldsMesh<&GetLodVertexPositionBody<true>>},
      {"matrix", F::LocalToWorld, true, false, false, false, HoldsWeak<MeshLodProvider>},
      {"inverse transposed", F::LocalToWorldInverseTransposed, true, false, false, false,
       HoldsWeak<MeshLodProvider>},
      {"velocity", F::Velocity, true, false, false, false, HoldsWeak<MeshLodProvider>},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    BinderMesh M(C.Wide16, C.FullUvs);
    // Only the pointer in the instance data is cleared. The fixture still owns its mesh and level,
    // so the reference count below can be checked in these rows too.
    if (!C.HasMesh) M.Data.Mesh = nullptr;
    // CPU access is set in each row and the area-weighted bit is added where asked for, so
    // sampling mode is the only flag that varies. The bits are combined as int, hence the cast
    // back to a byte.
    M.Data.MeshFlags = uint8_t(MeshAccessCpu | (C.Weighted ? MeshAccessAreaWeighted : 0));
    VmBoundFunction Out;
    // The operand and output lists are the same for each row, so a difference in the bound body
    // comes from the function name and the instance data, not from the shape of the call site.
    Provider->BindExternalFunction(SiteOf(MeshLodFunctionNames[int32_t(C.Function)], {1}, 1), &M.Data, Out);
    EXPECT_TRUE(C.Bound(Out));
    // The level was referenced only while binding.
    EXPECT_EQ(M.Mesh.GetLod(0)->GetReferenceCount(), 1);
  }
  // Without instance data the variant binders take the no-mesh bodies.
  VmBoundFunction Out;
  // The binder is given no instance data at all, which has to lead to the same body as instance
  // data whose mesh is null, not to a read through the null pointer.
  Provider->BindExternalFunction(SiteOf(MeshLodFunctionNames[int32_t(F::TriangleUv)], {1}, 2), nullptr, Out);
  EXPECT_TRUE(HoldsMesh<&SampleLodTriangleUvNoneBody>(Out));
}

TEST(SamplingBinders, ClonesKeepTheirHandleAndKind) {
  auto* Spline = Make<SplineProvider>();
  auto* Mesh = Make<MeshLodProvider>();
  VmBoundFunction Query, Weak;
  // The distance is in a register, so this binds the up query's world body <5, true, false>, the
  // one looked for in the copy below. The mesh velocity gives the weak kind, so both sorts of
  // binding are copied.
  Spline->BindExternalFunction(
      SiteOf(SplineFunctionNames[int32_t(SplineFunction::UpAtUnitDistanceWorld)], {1, 0}, 3), nullptr, Query);
  Mesh->BindExternalFunction(SiteOf(MeshLodFunctionNames[int32_t(MeshLodFunction::Velocity)], {1}, 3), nullptr,
                             Weak);
  for (const VmBoundFunction* Original : {&Query, &Weak}) {
    ASSERT_TRUE(Original->IsBound());
    const VmBoundFunction Copy(*Original);
    // A copy has an instance of its own but keeps the handle, so the handle identifies the binding
    // and not the object that holds it.
    EXPECT_EQ(Copy.GetHandle(), Original->GetHandle());
    EXPECT_NE(Copy.GetInstance(), Original->GetInstance());
  }
  const VmBoundFunction Copy(Query);
  // The result is stored first because the commas in the template arguments would be taken as
  // separators between arguments inside the EXPECT_TRUE macro.
  const bool CopyKind = HoldsSpline<&SampleSplineQueryBody<5, true, false>>(Copy);
  EXPECT_TRUE(CopyKind);
  // Separate bindings have different handles; if they shared one, the equality checked in the loop
  // would prove nothing.
  EXPECT_NE(Query.GetHandle(), Weak.GetHandle());
}

TEST(SamplingBinders, AWeakCallOfAGoneProviderDoesNotRunItsBody) {
  for (bool Gone : {false, true}) {
    SCOPED_TRACE(Gone ? "gone" : "alive");
    auto* Provider = Make<MeshLodProvider>();
    VmBoundFunction Out;
    Provider->BindExternalFunction(SiteOf(MeshLodFunctionNames[int32_t(MeshLodFunction::LocalToWorld)], {1}, 16),
                                   nullptr, Out);
    ASSERT_TRUE(Out.IsBound());
    // The provider is marked after binding, so the function stays bound and the check of whether
    // the provider is still there has to happen when it is executed.
    if (Gone) Provider->MarkForDisposal();
    MeshLodInstanceData Data;
    // The call runs for two instances and the checks read the second one, so writing the first
    // lane alone would not be enough.
    CallHarness Call(2);
    Call.Handle(0, {&Data}).Outputs(16);
    Call.Run([&](VmContext& Context) { Out.Execute(Context); });
    for (int32_t k = 0; k < 16; ++k) {
      // The 16 outputs are a 4 by 4 matrix, whose diagonal lies at 0, 5, 10 and 15. Default
      // instance data gives the identity while the provider is alive.
      const float Want = (k % 5 == 0) ? 1.0f : 0.0f;  // the identity, row by row
      if (Gone) {
        // The sentinel is a bit pattern, so the lane is compared as bits and not as a float.
        EXPECT_EQ(Call.OutBits(k, 1), UnwrittenLane) << k;
      } else {
        EXPECT_EQ(Call.Out(k, 1), Want) << k;
      }
    }
  }
}

// The table body is bound only for a table that holds whole entries up to
// the last index (five points here) and a finite inverse range; otherwise
// the curves are evaluated.
TEST(SamplingBinders, CurveTableBindsOnlyWhenTheTableIsUsable) {
  using Table2 = bool (*)(const VmBoundFunction&);
  const Table2 IsTable = Holds<CurveSetProvider<2>, &SampleCurveTableBody<2>>;
  const Table2 IsEvaluation = Holds<CurveSetProvider<2>, &EvaluateCurvesBody<2>>;
  struct Case {
    const char* What;
    bool UseTable;
    int32_t TableFloats;
    float InverseRange;
    bool Table;
  };
  // An entry has one float for each of the two curves, so five points need 10 floats. With 9 the
  // last entry is half there, and with 8 there are four entries and index 4 is missing. With 12
  // there is one entry more than needed, which does no harm. The last two rows have a full table,
  // so the inverse range alone rules it out.
  const Case Cases[] = {
      {"usable", true, 10, 1.0f, true},
      {"flag clear", false, 10, 1.0f, false},
      {"empty", true, 0, 1.0f, false},
      {"half an entry", true, 9, 1.0f, false},
      {"fewer entries than the points", true, 8, 1.0f, false},
      {"more entries than the points", true, 12, 1.0f, true},
      {"infinite range", true, 10, std::numeric_limits<float>::infinity(), false},
      {"NaN range", true, 10, std::numeric_limits<float>::quiet_NaN(), false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    auto* Provider = Make<Curve2Provider>();
    Provider->UseLookupTable = C.UseTable;
    Provider->LookupPointCount = 5;
    // The fields are set by hand and the table is not rebuilt from the curves, so that the point
    // count, the table size and the range can disagree. Emptying it first drops what the new
    // provider may already hold, leaving exactly TableFloats values.
    Provider->LookupTable.Empty();
    for (int32_t k = 0; k < C.TableFloats; ++k) Provider->LookupTable.Add(float(k));
    Provider->LookupInvRange = C.InverseRange;
    VmBoundFunction Out;
    // The one operand is the curve input, in a register; this function takes no handle, and no
    // instance data is passed. The choice between the two bodies therefore rests on the provider's
    // own fields.
    Provider->BindExternalFunction(SiteOf(SampleCurve2Name, {0}, 2), nullptr, Out);
    EXPECT_TRUE(C.Table ? IsTable(Out) : IsEvaluation(Out));
  }
}

}  // namespace
