// The group binders and the four variant kinds. Each member has its own
// bound-call class, VmExternalFunctionBinding over the member; a variant
// kind is one template over the members it chooses between.
#include "effects/providers/mesh_sampling/mesh_function_catalog.h"
#include "effects/providers/mesh_sampling/selection_sampling.h"
#include "effects/providers/mesh_sampling/skeletal_sampling.h"
#include "effects/providers/mesh_sampling/triangle_sampling.h"
#include "effects/providers/mesh_sampling/uv_sampling.h"
#include "effects/providers/mesh_sampling/vertex_sampling.h"
#include "effects/runtime/provider_bound_calls.h"

namespace {

using Member = MeshSamplingFunction;

// Binding a member: a new bound call with the provider as target and a
// fresh handle, cloned into Out (an allocation that fails empties Out).
template <Member Body>
void BindMember(const MeshProvider& Provider, VmBoundFunction& Out) {
  // The body is a template argument, so each variant is a class of its own and the choice between
  // variants is made here, when binding, not at each call.
  HandOverBoundCall<VmExternalFunctionBinding<const MeshProvider, Body>>(Out, &Provider);
}

int32_t RegionCount(const MeshInstanceData& Instance) { return Instance.RegionIndices.GetCount(); }

// SelectRegionVariant: one region, several, or the whole level.
template <Member Single, Member Several, Member Whole>
void SelectRegionVariant(const MeshProvider& Provider, const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // A count of zero means that no region was chosen and therefore selects the whole level, not an
  // empty selection.
  const int32_t N = RegionCount(Instance);
  if (N == 1) return BindMember<Single>(Provider, Out);
  if (N > 1) return BindMember<Several>(Provider, Out);
  BindMember<Whole>(Provider, Out);
}

// SelectUvSourceVariant: the level's texture-coordinate precision, or none
// when its data cannot be read.
template <Member Full, Member Half, Member None>
void SelectUvSourceVariant(const MeshProvider& Provider, const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // A missing mesh gives a null level, which is tested before the precision is asked for. Half is
  // the fallback for a readable level without full-precision coordinates, so None is left for data
  // that cannot be read at all.
  const MeshLodResource* Lod = Instance.Mesh ? Instance.Mesh->GetLod(Instance.LodIndex) : nullptr;
  if (!Instance.LodDataReadable || !Lod) return BindMember<None>(Provider, Out);
  if (Lod->HasFullPrecisionUvs()) return BindMember<Full>(Provider, Out);
  BindMember<Half>(Provider, Out);
}

// Whether area-weighted data exists for what the instance samples.
bool HasWeightedData(const MeshInstanceData& Instance) {
  if (!Instance.LodDataReadable || !Instance.Mesh) return false;
  const int32_t N = RegionCount(Instance);
  // With several regions the sampler's total weight decides, not the settings of the single
  // regions. A total of 0 or NaN fails the comparison and leads to uniform sampling.
  if (N > 1) return Instance.RegionAreaSampler.TotalWeight > 0.0f;  // NaN is not
  if (N == 1) {
    // The stored index is checked against the mesh's region count before the settings are read. An
    // index of -1, or one equal to the count, yields false and so uniform sampling.
    const int32_t Region = Instance.RegionIndices[0];
    return Region >= 0 && Region < Instance.Mesh->GetRegionCount() &&
           Instance.Mesh->GetRegionSettings(Region).AreaWeighted;
  }
  // Without regions the level's own setting decides, and a level without info counts as
  // unweighted.
  const MeshLodInfo* Info = Instance.Mesh->GetLodInfo(Instance.LodIndex);
  return Info && Info->AreaWeightedSampling;
}

// SelectWeightingVariant.
template <Member Weighted, Member Uniform>
void SelectWeightingVariant(const MeshProvider& Provider, const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // The answer is taken once, at binding. A later change to the region settings or the sampler's
  // weight does not switch the body until the function is bound again.
  if (HasWeightedData(Instance)) return BindMember<Weighted>(Provider, Out);
  BindMember<Uniform>(Provider, Out);
}

// The vertex source of an instance: its component must be a sampled mesh
// component for the skinning mode to count. -1: a mode that binds nothing.
int32_t VertexSourceOf(const MeshProvider& Provider, const MeshInstanceData& Instance) {
  ReflectedObject* Object = Instance.MeshComponentRef.Get();
  const bool HasComponent = Object && Object->IsA(GetSampledMeshComponentClass());
  // This test comes before the other modes, so a missing component wins over the mode. For
  // example, mode 1 without a component gives Reference, and so does an unknown mode 3; with a
  // component, mode 3 gives -1.
  if (Provider.SkinningMode == 0 || !HasComponent) return int32_t(MeshVertexSource::Reference);
  if (Provider.SkinningMode == 1) return int32_t(MeshVertexSource::Skinned);
  if (Provider.SkinningMode == 2) return int32_t(MeshVertexSource::Cached);
  return -1;
}

// SelectVertexSourceVariant.
template <Member Skinned, Member Cached, Member Reference>
void SelectVertexSourceVariant(const MeshProvider& Provider, const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // The switch runs on int32_t rather than on the enumeration because the source may also be -1,
  // which is no enumerator.
  switch (VertexSourceOf(Provider, Instance)) {
    case int32_t(MeshVertexSource::Skinned): return BindMember<Skinned>(Provider, Out);
    case int32_t(MeshVertexSource::Cached): return BindMember<Cached>(Provider, Out);
    case int32_t(MeshVertexSource::Reference): return BindMember<Reference>(Provider, Out);
    default: return;  // the holder keeps what it held
  }
}

// --- Rules of the skeletal group ---------------------------------------------------

template <MeshSpace Space, MeshForm Form>
void BindSkeletalTransform(const MeshProvider& Provider, const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // The missing mesh is handled first, so a transform is bound in that case even when the skinning
  // mode would otherwise bind nothing.
  if (!Instance.Mesh) return BindMember<&GetSkeletalTransform<Space, Form, MeshBoneSource::None>>(Provider, Out);
  // Skinned and cached vertices share one bone source, the animated pose, so the same body fills
  // both slots. Only the reference source needs another.
  constexpr Member Pose = &GetSkeletalTransform<Space, Form, MeshBoneSource::Animated>;
  SelectVertexSourceVariant<Pose, Pose, &GetSkeletalTransform<Space, Form, MeshBoneSource::Reference>>(Provider, Instance, Out);
}

// --- Rules of the triangle group ---------------------------------------------------

template <MeshSpace Space, MeshForm Form, MeshVertexSource Source>
void BindTriangleDataUv(const MeshProvider& Provider, const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // The half-precision body also fills the slot for unreadable data. The caller has already ruled
  // out unreadable level data, so that slot is reached here when the mesh or its level is null.
  constexpr Member Half = &GetTriangleData<Space, Form, Source, MeshUvPrecision::Half>;
  SelectUvSourceVariant<&GetTriangleData<Space, Form, Source, MeshUvPrecision::Full>, Half, Half>(Provider, Instance, Out);
}

template <MeshSpace Space, MeshForm Form>
void BindTriangleData(const MeshProvider& Provider, const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // This must come before the vertex source is looked at: unreadable data binds the defaults
  // whatever the skinning mode, including a mode that would bind nothing below.
  if (!Instance.LodDataReadable) return BindMember<&GetTriangleDataDefaults<Space, Form>>(Provider, Out);
  // Each case turns the runtime source into a template argument, so a new vertex source needs a
  // case here as well as in VertexSourceOf. Without one, Out would stay as it was.
  switch (VertexSourceOf(Provider, Instance)) {
    case int32_t(MeshVertexSource::Reference):
      return BindTriangleDataUv<Space, Form, MeshVertexSource::Reference>(Provider, Instance, Out);
    case int32_t(MeshVertexSource::Skinned):
      return BindTriangleDataUv<Space, Form, MeshVertexSource::Skinned>(Provider, Instance, Out);
    case int32_t(MeshVertexSource::Cached):
      return BindTriangleDataUv<Space, Form, MeshVertexSource::Cached>(Provider, Instance, Out);
    default: return;
  }
}

void BindRandomFilteredTriangle(const MeshProvider& Provider, const MeshInstanceData& Instance, VmBoundFunction& Out) {
  using R = MeshRegionMode;
  // Region mode and weighting together choose one of six bodies. HasWeightedData branches on the
  // same region count, so the weighting it reports belongs to the mode chosen here: with two
  // regions, for instance, it is the total weight of the region sampler.
  const int32_t N = RegionCount(Instance);
  if (N == 1) {
    return SelectWeightingVariant<&GetRandomFilteredTriangle<R::Single, true>, &GetRandomFilteredTriangle<R::Single, false>>(
        Provider, Instance, Out);
  }
  if (N > 1) {
    return SelectWeightingVariant<&GetRandomFilteredTriangle<R::Several, true>,
                                  &GetRandomFilteredTriangle<R::Several, false>>(Provider, Instance, Out);
  }
  SelectWeightingVariant<&GetRandomFilteredTriangle<R::WholeLod, true>, &GetRandomFilteredTriangle<R::WholeLod, false>>(
      Provider, Instance, Out);
}

// --- Rules of the vertex group -------------------------------------------------------

template <MeshSpace Space, MeshVertexSource Source>
void BindVertexDataOf(const MeshProvider& Provider, const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // GetVertexData has no precision parameter, so the three slots hold the same body and the
  // level's coordinate format does not affect what is bound. Space and vertex source are what tell
  // the bodies apart.
  constexpr Member Body = &GetVertexData<Space, Source>;
  SelectUvSourceVariant<Body, Body, Body>(Provider, Instance, Out);
}

template <MeshSpace Space>
void BindVertexData(const MeshProvider& Provider, const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // As with the triangles, unreadable data takes the defaults before the vertex source is
  // considered, so they are bound for an unknown skinning mode too.
  if (!Instance.LodDataReadable) {
    constexpr Member Defaults = &GetVertexDataDefaults<Space>;
    return SelectUvSourceVariant<Defaults, Defaults, Defaults>(Provider, Instance, Out);
  }
  switch (VertexSourceOf(Provider, Instance)) {
    case int32_t(MeshVertexSource::Reference): return BindVertexDataOf<Space, MeshVertexSource::Reference>(Provider, Instance, Out);
    case int32_t(MeshVertexSource::Skinned): return BindVertexDataOf<Space, MeshVertexSource::Skinned>(Provider, Instance, Out);
    case int32_t(MeshVertexSource::Cached): return BindVertexDataOf<Space, MeshVertexSource::Cached>(Provider, Instance, Out);
    default: return;
  }
}

// The group a name belongs to, and its function: -1 for a name of no group.
int32_t FindInGroup(const VmFunctionBindingRequest& Request, int32_t First, int32_t End) {
  // The range is half open, with End belonging to the next group. The result is the function's
  // value in the whole catalogue, not its offset in the group, so the callers can cast it straight
  // back to MeshFunction.
  for (int32_t F = First; F < End; ++F) {
    if (Request.Name == GetMeshFunctionName(MeshFunction(F))) return F;
  }
  return -1;
}

}  // namespace

// Only the four transforms depend on the instance, through its mesh and vertex source. The other
// names have a single body each and bind the same way for every instance.
static void BindSkeletalMatch(const MeshProvider& P, int32_t Found, const MeshInstanceData& I,
                          VmBoundFunction& Out) {
  using F = MeshFunction;
  using S = MeshSpace;
  using Fm = MeshForm;
  switch (F(Found)) {
    case F::GetSkeletalTransformLocal: return BindSkeletalTransform<S::Local, Fm::Current>(P, I, Out);
    case F::GetSkeletalTransformWorld: return BindSkeletalTransform<S::World, Fm::Current>(P, I, Out);
    case F::GetSkeletalTransformLocalInterpolated: return BindSkeletalTransform<S::Local, Fm::Interpolated>(P, I, Out);
    case F::GetSkeletalTransformWorldInterpolated: return BindSkeletalTransform<S::World, Fm::Interpolated>(P, I, Out);
    case F::IsValidBone: return BindMember<&IsValidBone>(P, Out);
    case F::GetRandomBone: return BindMember<&GetRandomBone>(P, Out);
    case F::GetBoneCount: return BindMember<&GetBoneCount>(P, Out);
    case F::GetRandomFilteredBone: return BindMember<&GetRandomFilteredBone>(P, Out);
    case F::GetFilteredBoneCount: return BindMember<&GetFilteredBoneCount>(P, Out);
    case F::GetFilteredBone: return BindMember<&GetFilteredBone>(P, Out);
    case F::GetRandomUnfilteredBone: return BindMember<&GetRandomUnfilteredBone>(P, Out);
    case F::GetUnfilteredBoneCount: return BindMember<&GetUnfilteredBoneCount>(P, Out);
    case F::GetUnfilteredBone: return BindMember<&GetUnfilteredBone>(P, Out);
    case F::GetRandomFilteredSocket: return BindMember<&GetRandomFilteredSocket>(P, Out);
    case F::GetFilteredSocketCount: return BindMember<&GetFilteredSocketCount>(P, Out);
    case F::GetFilteredSocket: return BindMember<&GetFilteredSocket>(P, Out);
    case F::GetFilteredSocketTransform: return BindMember<&GetFilteredSocketTransform>(P, Out);
    case F::GetRandomFilteredBoneOrSocket: return BindMember<&GetRandomFilteredBoneOrSocket>(P, Out);
    case F::GetFilteredBoneOrSocketCount: return BindMember<&GetFilteredBoneOrSocketCount>(P, Out);
    case F::GetFilteredBoneOrSocket: return BindMember<&GetFilteredBoneOrSocket>(P, Out);
    default: return;
  }
}

static void BindTriangleMatch(const MeshProvider& P, int32_t Found, const MeshInstanceData& I,
                          VmBoundFunction& Out) {
  using F = MeshFunction;
  using S = MeshSpace;
  using Fm = MeshForm;
  using R = MeshRegionMode;
  const int32_t N = RegionCount(I);
  switch (F(Found)) {
    // Both names share one rule and therefore get the same body for the same instance.
    case F::GetRandomFilteredTriangle:
    case F::PickRandomFilteredTriangle: return BindRandomFilteredTriangle(P, I, Out);
    case F::IsValidTriangle:
      // Zero regions take the Several body here, unlike the random pick above, which has a body of
      // its own for the whole level.
      return N == 1 ? BindMember<&IsValidTriangle<R::Single>>(P, Out) : BindMember<&IsValidTriangle<R::Several>>(P, Out);
    case F::GetTriangleDataLocal: return BindTriangleData<S::Local, Fm::Current>(P, I, Out);
    case F::GetTriangleDataWorld: return BindTriangleData<S::World, Fm::Current>(P, I, Out);
    case F::GetTriangleDataLocalInterpolated: return BindTriangleData<S::Local, Fm::Interpolated>(P, I, Out);
    case F::GetTriangleDataWorldInterpolated: return BindTriangleData<S::World, Fm::Interpolated>(P, I, Out);
    case F::GetTriangleColor:
      // Whether colours exist is settled at binding, and a mesh without them gets the body for
      // white instead of a test at each call.
      return HasVertexColors(I) ? BindMember<&GetTriangleColor>(P, Out) : BindMember<&GetTriangleColorWhite>(P, Out);
    case F::GetTriangleUV:
      return SelectUvSourceVariant<&GetTriangleUV<MeshUvPrecision::Full>, &GetTriangleUV<MeshUvPrecision::Half>,
                                   &GetTriangleUVZero>(P, I, Out);
    case F::GetTriangleVertexIndices:
      if (!I.LodDataReadable) return BindMember<&GetTriangleVertexIndicesInvalid>(P, Out);
      // The three slots are alike, yet the selection still matters: for a skinning mode that
      // VertexSourceOf answers with -1, nothing is bound and Out keeps its content. A plain
      // BindMember would bind in that case too.
      return SelectVertexSourceVariant<&GetTriangleVertexIndices, &GetTriangleVertexIndices, &GetTriangleVertexIndices>(
          P, I, Out);
    case F::GetRandomTriangle: return BindMember<&GetRandomTriangle>(P, Out);
    case F::GetTriangleCount: return BindMember<&GetTriangleCount>(P, Out);
    case F::GetFilteredTriangleCount:
      // Weighting changes the body for one region and for the whole level. For several regions
      // both slots hold the same body, so the weight makes no difference there.
      if (N == 1) {
        return SelectWeightingVariant<&GetFilteredTriangleCount<R::Single, true>, &GetFilteredTriangleCount<R::Single, false>>(
            P, I, Out);
      }
      if (N > 1) {
        constexpr Member Several = &GetFilteredTriangleCount<R::Several, false>;
        return SelectWeightingVariant<Several, Several>(P, I, Out);
      }
      return SelectWeightingVariant<&GetFilteredTriangleCount<R::WholeLod, true>,
                                    &GetFilteredTriangleCount<R::WholeLod, false>>(P, I, Out);
    case F::GetFilteredTriangle:
      // Here weighting counts for the whole level alone. A single region uses one body either way,
      // although the count above tells its weighted and uniform cases apart.
      if (N == 1) {
        constexpr Member Single = &GetFilteredTriangle<R::Single, false>;
        return SelectWeightingVariant<Single, Single>(P, I, Out);
      }
      if (N > 1) {
        constexpr Member Several = &GetFilteredTriangle<R::Several, false>;
        return SelectWeightingVariant<Several, Several>(P, I, Out);
      }
      return SelectWeightingVariant<&GetFilteredTriangle<R::WholeLod, true>, &GetFilteredTriangle<R::WholeLod, false>>(
          P, I, Out);
    default: return;
  }
}

static void BindVertexMatch(const MeshProvider& P, int32_t Found, const MeshInstanceData& I,
                        VmBoundFunction& Out) {
  using F = MeshFunction;
  using R = MeshRegionMode;
  switch (F(Found)) {
    case F::GetVertexDataLocal: return BindVertexData<MeshSpace::Local>(P, I, Out);
    case F::GetVertexDataWorld: return BindVertexData<MeshSpace::World>(P, I, Out);
    case F::GetVertexColor:
      return HasVertexColors(I) ? BindMember<&GetVertexColor>(P, Out) : BindMember<&GetVertexColorWhite>(P, Out);
    case F::GetVertexUV:
      // The slots stand for full precision, half precision and unreadable data, so an instance
      // without a readable level still gets a bound function.
      return SelectUvSourceVariant<&GetVertexUV<MeshUvPrecision::Full>, &GetVertexUV<MeshUvPrecision::Half>,
                                   &GetVertexUVZero>(P, I, Out);
    case F::IsValidVertex: return BindMember<&IsValidVertex>(P, Out);
    case F::GetRandomVertex: return BindMember<&GetRandomVertex>(P, Out);
    case F::GetVertexCount: return BindMember<&GetVertexCount>(P, Out);
    case F::IsValidFilteredVertex:
      // The whole-level slot repeats the Several body, so an instance without regions is checked
      // by that one. The three functions after this have a separate body for the whole level.
      return SelectRegionVariant<&IsValidFilteredVertex<R::Single>, &IsValidFilteredVertex<R::Several>,
                                 &IsValidFilteredVertex<R::Several>>(P, I, Out);
    case F::GetRandomFilteredVertex:
      return SelectRegionVariant<&GetRandomFilteredVertex<R::Single>, &GetRandomFilteredVertex<R::Several>,
                                 &GetRandomFilteredVertex<R::WholeLod>>(P, I, Out);
    case F::GetFilteredVertexCount:
      return SelectRegionVariant<&GetFilteredVertexCount<R::Single>, &GetFilteredVertexCount<R::Several>,
                                 &GetFilteredVertexCount<R::WholeLod>>(P, I, Out);
    case F::GetFilteredVertex:
      return SelectRegionVariant<&GetFilteredVertex<R::Single>, &GetFilteredVertex<R::Several>,
                                 &GetFilteredVertex<R::WholeLod>>(P, I, Out);
    default: return;
  }
}


bool BindSkeletalFunction(const MeshProvider& Provider, const VmFunctionBindingRequest& Request,
                          const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // The group ends where the triangle group begins, so this relies on the catalogue keeping
  // skeletal, triangle and vertex functions in consecutive ranges.
  const int32_t Found = FindInGroup(Request, MeshSkeletalFunctionFirst, MeshTriangleFunctionFirst);
  if (Found >= 0) BindSkeletalMatch(Provider, Found, Instance, Out);
  // True means that the name belongs to this group, not that something was bound. A triangle or
  // skeletal name with an unknown skinning mode can return true and leave Out unchanged, which
  // still ends the search.
  return Found >= 0;
}

bool BindTriangleFunction(const MeshProvider& Provider, const VmFunctionBindingRequest& Request,
                          const MeshInstanceData& Instance, VmBoundFunction& Out) {
  const int32_t Found = FindInGroup(Request, MeshTriangleFunctionFirst, MeshVertexFunctionFirst);
  if (Found >= 0) BindTriangleMatch(Provider, Found, Instance, Out);
  return Found >= 0;
}

bool BindVertexFunction(const MeshProvider& Provider, const VmFunctionBindingRequest& Request,
                        const MeshInstanceData& Instance, VmBoundFunction& Out) {
  // The last group runs to the end of the catalogue, so a function added after the vertex ones is
  // looked up here and needs a case in BindVertexMatch; without it the name is found but nothing
  // is bound.
  const int32_t Found = FindInGroup(Request, MeshVertexFunctionFirst, MeshFunctionCount);
  if (Found >= 0) BindVertexMatch(Provider, Found, Instance, Out);
  return Found >= 0;
}

void SkeletalMeshProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                                                VmBoundFunction& Out) {
  // Every rule below reads the instance, so without one no variant can be chosen. The holder is
  // emptied rather than left with an earlier call, which differs from an unknown name.
  if (!InstanceData) {
    Out.Unbind();
    return;
  }
  const MeshInstanceData& Instance = *static_cast<const MeshInstanceData*>(InstanceData);
  // The chain stops at the group that knows the name, whatever the holder
  // held before: a holder that already held a bound call is rebound by the
  // group of the name rather than kept.
  if (BindSkeletalFunction(*this, Request, Instance, Out)) return;
  if (BindTriangleFunction(*this, Request, Instance, Out)) return;
  // The result is not needed after the last group. A name that no group knows leaves Out as it
  // came in.
  BindVertexFunction(*this, Request, Instance, Out);
}
