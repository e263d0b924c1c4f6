// The spline and mesh-level providers' binders: one callable per call site,
// whose body has its operand kinds (spline) or the mesh's formats and
// sampling mode (mesh level) fixed, so that the instance loops test
// neither.
#include "effects/providers/functions/provider_bodies.h"
#include "effects/providers/functions/provider_body_support.h"
#include "effects/runtime/provider_bound_calls.h"

namespace {

// Whether input Index of the call is a constant (an input the request does
// not list is taken as a register, which every body reads safely).
bool InputIsConstant(const VmFunctionBindingRequest& Request, int32_t Index) {
  return Request.ConstantInputs.IsValidIndex(Index) && Request.ConstantInputs[Index] != 0;
}

// Query and World are settled by the function's name, which leaves the distance, entry 1 of the
// request, as the one choice made here.
template <int32_t Query, bool World>
void BindSplineQuery(SplineProvider* Provider, const VmFunctionBindingRequest& Request, VmBoundFunction& Out) {
  if (InputIsConstant(Request, 1)) {
    HandOverBoundCall<VmExternalFunctionBinding<SplineProvider, &SampleSplineQueryBody<Query, World, true>>>(Out,
                                                                                                        Provider);
  } else {
    HandOverBoundCall<VmExternalFunctionBinding<SplineProvider, &SampleSplineQueryBody<Query, World, false>>>(
        Out, Provider);
  }
}

// This is the last step of the choice for the nearest point: X and Y are already fixed by the
// caller, and entry 3 decides Z.
template <bool X, bool Y>
void BindNearPointZ(SplineProvider* Provider, const VmFunctionBindingRequest& Request, VmBoundFunction& Out) {
  if (InputIsConstant(Request, 3)) {
    HandOverBoundCall<VmExternalFunctionBinding<SplineProvider, &FindSplineParameterNearPointBody<X, Y, true>>>(
        Out, Provider);
  } else {
    HandOverBoundCall<VmExternalFunctionBinding<SplineProvider, &FindSplineParameterNearPointBody<X, Y, false>>>(
        Out, Provider);
  }
}

// A weakly bound body runs only while its provider lives: a gone provider's
// call writes nothing (the interpreter places each call's operands itself).
template <typename P, void (*Body)(VmContext&)>
void WhileProviderLives(P* Provider, VmContext& Context) {
  if (Provider) Body(Context);
}

// Adapts a body that takes only the context to the signature BindMesh expects; the provider is
// dropped, so such a body works from the context alone.
template <void (*Body)(VmContext&)>
void MeshContextBody(MeshLodProvider&, VmContext& Context) {
  Body(Context);
}

// Body is a template argument, so the choice of a variant is made once at binding and costs the
// instance loop nothing.
template <void (*Body)(MeshLodProvider&, VmContext&)>
void BindMesh(MeshLodProvider* Provider, VmBoundFunction& Out) {
  HandOverBoundCall<VmExternalFunctionBinding<MeshLodProvider, Body>>(Out, Provider);
}

// Data is dereferenced without a test, so callers must have ruled out null first.
bool AreaWeighted(const MeshLodInstanceData* Data) { return (Data->MeshFlags & MeshAccessAreaWeighted) != 0; }

}  // namespace

// The name alone decides here; the number of outputs is not looked at. A name that matches none of
// the branches leaves Out as it was. The instance data pointer is ignored, as the bodies read
// their data from the context when they run.
void SplineProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*, VmBoundFunction& Out) {
  const InternedName* N = SplineFunctionNames;
  using F = SplineFunction;
  // The enumerator is used as an index into the name table, so the order of SplineFunction and
  // that of SplineFunctionNames must stay the same.
  auto Is = [&](F Function) { return Request.Name == N[int32_t(Function)]; };
  if (Is(F::PositionAtUnitDistance)) {
    // The first argument must agree with SplineQueryOf: 2 is the position, 1 right, 5 up, 3 the
    // direction and 4 the tangent. The second one selects the world variant.
    BindSplineQuery<2, false>(this, Request, Out);
  } else if (Is(F::PositionAtUnitDistanceWorld)) {
    BindSplineQuery<2, true>(this, Request, Out);
  } else if (Is(F::RightAtUnitDistance)) {
    BindSplineQuery<1, false>(this, Request, Out);
  } else if (Is(F::RightAtUnitDistanceWorld)) {
    BindSplineQuery<1, true>(this, Request, Out);
  } else if (Is(F::UpAtUnitDistance)) {
    BindSplineQuery<5, false>(this, Request, Out);
  } else if (Is(F::UpAtUnitDistanceWorld)) {
    BindSplineQuery<5, true>(this, Request, Out);
  } else if (Is(F::DirectionAtUnitDistance)) {
    BindSplineQuery<3, false>(this, Request, Out);
  } else if (Is(F::DirectionAtUnitDistanceWorld)) {
    BindSplineQuery<3, true>(this, Request, Out);
  } else if (Is(F::TangentAtUnitDistance)) {
    BindSplineQuery<4, false>(this, Request, Out);
  } else if (Is(F::TangentAtUnitDistanceWorld)) {
    BindSplineQuery<4, true>(this, Request, Out);
  } else if (Is(F::LocalToWorld)) {
    // The matrix bodies have no operand kinds to fix and take only the context, so they are bound
    // through WhileProviderLives. They are templates over the instance data, and the mesh provider
    // binds the same ones with its own type.
    HandOverBoundCall<ObjectMethodBinding<SplineProvider>>(
        Out, this, &WhileProviderLives<SplineProvider, &SplineLocalToWorldBody<SplineInstanceData>>);
  } else if (Is(F::LocalToWorldInverseTransposed)) {
    HandOverBoundCall<ObjectMethodBinding<SplineProvider>>(
        Out, this, &WhileProviderLives<SplineProvider, &SplineInverseTransposedBody<SplineInstanceData>>);
  } else if (Is(F::ClosestUnitDistance)) {
    // Entries 1 and 2 choose among four binders, each of which tests entry 3.
    const bool X = InputIsConstant(Request, 1);
    // With X and Z constant and Y a register, for example, BindNearPointZ<true, false> is called
    // and ends at FindSplineParameterNearPointBody<true, false, true>.
    const bool Y = InputIsConstant(Request, 2);
    if (X && Y) {
      BindNearPointZ<true, true>(this, Request, Out);
    } else if (X) {
      BindNearPointZ<true, false>(this, Request, Out);
    } else if (Y) {
      BindNearPointZ<false, true>(this, Request, Out);
    } else {
      BindNearPointZ<false, false>(this, Request, Out);
    }
  }
}

// InstanceData may be null, and the helpers called from here then pick bodies for a missing mesh.
// Where a body depends on the sampling flag or on the level's formats, it is fixed by their state
// at this moment; a later change needs a new binding to take effect.
void MeshLodProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                                           VmBoundFunction& Out) {
  auto* Data = static_cast<MeshLodInstanceData*>(InstanceData);
  const InternedName* N = MeshLodFunctionNames;
  using F = MeshLodFunction;
  // As with the splines, MeshLodFunction and MeshLodFunctionNames must keep the same order.
  auto Is = [&](F Function) { return Request.Name == N[int32_t(Function)]; };
  if (Is(F::IsValid)) {
    BindMesh<&IsLodMeshValidBody>(this, Out);
  } else if (Is(F::RandomSection)) {
    BindSectionPick(Data, Out);
  } else if (Is(F::RandomTriangle)) {
    BindTrianglePick(Data, Out);
  } else if (Is(F::RandomTriangleInSection)) {
    BindTrianglePickInSection(Data, Out);
  } else if (Is(F::RandomTriangleInRange)) {
    // The shared bucket table is found (or built) now, so that the body
    // only reads it.
    if (Data && Data->Mesh) {
      // The new reference replaces whatever Buckets held, which makes this the one branch that
      // writes to the instance data. Without data or a mesh the lookup is skipped, but the
      // function is still bound below.
      TriangleBucketTableRef Found;
      TriangleBucketCache::FindOrBuild(Found, *Data);
      Data->Buckets = std::move(Found);
    }
    BindMesh<&MeshContextBody<&MeshRandomTriangleInRangeBody>>(this, Out);
  } else if (Is(F::TrianglePosition)) {
    BindMesh<&SampleLodTrianglePositionBody<false>>(this, Out);
  } else if (Is(F::TriangleNormal)) {
    BindMesh<&SampleLodTriangleNormalBody<false>>(this, Out);
  } else if (Is(F::TriangleTangentBasis)) {
    BindLocalFrame(Data, Out);
  } else if (Is(F::TrianglePositionWorld)) {
    BindMesh<&SampleLodTrianglePositionBody<true>>(this, Out);
  } else if (Is(F::TriangleNormalWorld)) {
    BindMesh<&SampleLodTriangleNormalBody<true>>(this, Out);
  } else if (Is(F::TriangleTangentBasisWorld)) {
    BindWorldFrame(Data, Out);
  } else if (Is(F::TrianglePositionAndVelocityWorld)) {
    BindMesh<&MeshContextBody<&MeshTrianglePositionAndVelocityBody>>(this, Out);
  } else if (Is(F::TriangleUv)) {
    BindTexCoord(Data, Out);
  } else if (Is(F::TriangleColor)) {
    BindMesh<&MeshContextBody<&MeshTriangleColorBody>>(this, Out);
  } else if (Is(F::LocalToWorld)) {
    // The body carries the spline's name but is instantiated for MeshLodInstanceData, so it reads
    // the matrix of the mesh instance.
    MakeBoundCallWithObjectRef<MeshLodProvider>(
        Out, this, &WhileProviderLives<MeshLodProvider, &SplineLocalToWorldBody<MeshLodInstanceData>>);
  } else if (Is(F::LocalToWorldInverseTransposed)) {
    MakeBoundCallWithObjectRef<MeshLodProvider>(
        Out, this, &WhileProviderLives<MeshLodProvider, &SplineInverseTransposedBody<MeshLodInstanceData>>);
  } else if (Is(F::Velocity)) {
    MakeBoundCallWithObjectRef<MeshLodProvider>(Out, this, &WhileProviderLives<MeshLodProvider, &MeshVelocityBody>);
  } else if (Is(F::VertexPosition)) {
    BindMesh<&GetLodVertexPositionBody<false>>(this, Out);
  } else if (Is(F::VertexPositionWorld)) {
    BindMesh<&GetLodVertexPositionBody<true>>(this, Out);
  }
}

// The order of the tests matters: AreaWeighted reads through Data, so the null test has to come
// first. Without a mesh a separate body is bound, and the call still has something to run.
void MeshLodProvider::BindSectionPick(const MeshLodInstanceData* Data, VmBoundFunction& Out) {
  if (!Data || !Data->Mesh) return BindMesh<&PickLodSectionNoneBody>(this, Out);
  if (AreaWeighted(Data)) return BindMesh<&PickLodSectionBody<true>>(this, Out);
  BindMesh<&PickLodSectionBody<false>>(this, Out);
}

// Same choice as for the section: no mesh, then area weighted, then the plain pick.
void MeshLodProvider::BindTrianglePick(const MeshLodInstanceData* Data, VmBoundFunction& Out) {
  if (!Data || !Data->Mesh) return BindMesh<&PickLodTriangleNoneBody>(this, Out);
  if (AreaWeighted(Data)) return BindMesh<&PickLodTriangleBody<true>>(this, Out);
  BindMesh<&PickLodTriangleBody<false>>(this, Out);
}

// The section is an operand of the call, so only the sampling mode is fixed here, by the same
// three steps.
void MeshLodProvider::BindTrianglePickInSection(const MeshLodInstanceData* Data, VmBoundFunction& Out) {
  if (!Data || !Data->Mesh) return BindMesh<&PickLodTriangleInSectionNoneBody>(this, Out);
  if (AreaWeighted(Data)) return BindMesh<&PickLodTriangleInSectionBody<true>>(this, Out);
  BindMesh<&PickLodTriangleInSectionBody<false>>(this, Out);
}

// The reference lasts until this function returns and is not handed to the binding, which keeps
// only the chosen body. In the template arguments the first true means world space and the second
// tells whether the level's tangent frames are high precision.
void MeshLodProvider::BindWorldFrame(const MeshLodInstanceData* Data, VmBoundFunction& Out) {
  const body_support::HeldMeshLod Held(Data);  // the level's flag, read under a reference
  if (!Held.Get()) return BindMesh<&SampleLodTriangleTangentFrameDefaultBody<true>>(this, Out);
  if (Held.Get()->HasHighPrecisionTangentFrames()) {
    return BindMesh<&SampleLodTriangleTangentFrameBody<true, true>>(this, Out);
  }
  BindMesh<&SampleLodTriangleTangentFrameBody<true, false>>(this, Out);
}

// Mirrors BindWorldFrame with the first argument false; a change to the choice of formats belongs
// in both.
void MeshLodProvider::BindLocalFrame(const MeshLodInstanceData* Data, VmBoundFunction& Out) {
  const body_support::HeldMeshLod Held(Data);
  if (!Held.Get()) return BindMesh<&SampleLodTriangleTangentFrameDefaultBody<false>>(this, Out);
  if (Held.Get()->HasHighPrecisionTangentFrames()) {
    return BindMesh<&SampleLodTriangleTangentFrameBody<false, true>>(this, Out);
  }
  BindMesh<&SampleLodTriangleTangentFrameBody<false, false>>(this, Out);
}

// The level's UV precision picks the body in the same way, and a missing level gets the body
// without a source.
void MeshLodProvider::BindTexCoord(const MeshLodInstanceData* Data, VmBoundFunction& Out) {
  const body_support::HeldMeshLod Held(Data);
  if (!Held.Get()) return BindMesh<&SampleLodTriangleUvNoneBody>(this, Out);
  if (Held.Get()->HasFullPrecisionUvs()) return BindMesh<&SampleLodTriangleUvBody<true>>(this, Out);
  BindMesh<&SampleLodTriangleUvBody<false>>(this, Out);
}
