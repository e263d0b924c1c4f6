/*
 * Registers skinned cloth assets with one solver, derives their simulation data from their
 * materials, and reads positions, normals and bounds back. Registration appends particles, skins
 * them into simulation space, builds a triangle mesh in solver indices, applies the material, then
 * gathers and poses colliders. Three index spaces run through the arrays: asset index, solver
 * particle index and collision particle index; ranges per asset link the first to the other two.
 * Two callbacks bound to the solver blend kinematic particles and colliders between the previous
 * and current pose, with FrameStartTime and SmoothedDeltaTime as their shared clock. A refresh
 * rebuilds what the material decides but keeps the particles, triangles and colliders.
 */
#include "cloth/cloth_simulation.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/math/quaternion_math.h"
#include "core/math/vector_math.h"
#include "host/physics/collision_shape.h"

namespace {

// A null asset yields null, so RefreshAssets can pass empty slots straight in and skip them on the
// result.
const ClothMaterialConfig* FindMaterial(const ClothAsset* Asset) {
  return Asset ? CastObject<ClothMaterialConfig>(Asset->FindConfig(ClothMaterialConfig::ClassName))
               : nullptr;
}

const ClothSolverConfig* FindSolverConfig(const ClothAsset* Asset) {
  return Asset ? CastObject<ClothSolverConfig>(Asset->FindConfig(ClothSolverConfig::ClassName)) : nullptr;
}

}  // namespace

ClothSimulation::~ClothSimulation() { DestroyMeshes(); }

void ClothSimulation::DestroyMeshes() {
  // The array owns its meshes through raw pointers. Empty slots hold null, for which delete does
  // nothing.
  for (ClothTriangleMesh*& Mesh : AssetTriangleMeshes) {
    delete Mesh;
    Mesh = nullptr;
  }
  AssetTriangleMeshes.Reset();
}

ClothSimulation::ConfigClassList ClothSimulation::GetConfigClasses() {
  // Static storage keeps the returned pointer valid after the call, and the class lookups run on
  // first use rather than during program start-up.
  static ReflectedClass* const Classes[2] = {ClothMaterialConfig::StaticClass(), ClothSolverConfig::StaticClass()};
  return {Classes, 2};
}

void ClothSimulation::CreateClothSolver() {
  // The solver builds its own particle sets in the order the rules read
  // them; a failed allocation keeps the solver there was.
  std::unique_ptr<ClothSolver> New(new (std::nothrow) ClothSolver);
  if (!New) return;
  // Both arrays are members of this class although the collider set has them registered, so they
  // must outlive that registration. UpdateAssetColliders treats -1 as "no bone".
  New->CollisionParticles.AddAttributeArray(ColliderBoneIndices, int32_t(-1));
  New->CollisionParticles.AddAttributeArray(ColliderLocalTransforms, IdentityTransform);
  New->Gravity = CommandGravityOverride;
  // Both callbacks are bound to this object, so the solver must not be used after the simulation
  // is gone; sole ownership through Solver and the deleted copy operations keep the two together.
  ClothKinematicCallable::BindObject(
      ClothKinematicCallable::FromMethod<&ClothSimulation::UpdateKinematicTarget>(this), New->KinematicUpdate);
  ClothCollisionCallable::BindObject(
      ClothCollisionCallable::FromMethod<&ClothSimulation::InterpolateCollider>(this), New->CollisionUpdate);
  Solver = std::move(New);
  // Taking the new solver's clock as the frame start makes the blend factor in both callbacks
  // begin at 0 instead of being measured from the replaced solver's time.
  FrameStartTime = Solver->Time;
  // Both callbacks divide by this value, so it needs a nonzero start before a frame has been
  // timed.
  SmoothedDeltaTime = 0.033333335f;
}

void ClothSimulation::ApplySolverConfig() {
  // Without a config the current values stay in force.
  if (!SolverConfig) return;
  UseLocalSpace = SolverConfig->UseLocalSpace;
  ConfigGravityOverride = SolverConfig->GravityOverride;
  GravityScale = SolverConfig->GravityScale;
  UseConfigGravityOverride = SolverConfig->UseGravityOverride;
  SubstepCount = SolverConfig->SubstepCount;
  // These two settings live in the solver itself, so a newly created solver has them only after
  // this runs again; RegisterAsset calls it after creating one.
  if (Solver) {
    Solver->IterationCount = SolverConfig->IterationCount;
    Solver->SelfCollisionSetting = SolverConfig->SelfCollisionSetting;
  }
}

// Puts the asset's particles at rest in the animated pose, so AnimatedPositions must already hold
// the skinned positions for its range.
void ClothSimulation::ResetAssetParticles(int32_t AssetIndex) {
  if (!Solver || AssetIndex < 0 || AssetIndex >= AssetParticleRanges.GetCount()) return;
  const ClothParticleRange R = AssetParticleRanges[AssetIndex];
  for (int32_t I = R.First; I < R.End; ++I) {
    Solver->Positions[I] = Solver->CandidatePositions[I] = AnimatedPositions[I];
    Solver->Velocities[I] = {0.0f, 0.0f, 0.0f};
    // The mass computation requires masses of 0 on entry, which is why the reset comes first in
    // ApplyAssetMaterial.
    Solver->Masses[I] = 0.0f;
  }
}

void ClothSimulation::ComputeParticleMasses(const ClothMaterialConfig& Material, const ClothMeshData& Mesh,
                                            int32_t AssetIndex) {
  ComputeClothParticleMasses(*Solver, AssetTriangleMeshes[AssetIndex], AssetParticleRanges[AssetIndex], Material,
                             Mesh);
}

void ClothSimulation::BuildConstraintRules(const ClothMaterialConfig& Material, const ClothAsset& Asset,
                                           int32_t AssetIndex) {
  ClothRuleInputs In;
  In.Solver = Solver.get();
  In.SolverConfig = SolverConfig;
  In.Mesh = AssetTriangleMeshes[AssetIndex];
  In.MeshData = &Asset.Mesh;
  In.Range = AssetParticleRanges[AssetIndex];
  In.AssetIndex = AssetIndex;
  // The rules get the addresses of these member arrays, not copies, and read them whenever they
  // are applied. Later changes to the poses and scales therefore reach existing rules, and the
  // arrays must stay alive as long as the rules do.
  In.Animated = &AnimatedPositions;
  In.AnimatedNormals = &AnimatedNormals;
  In.MaterialScales = &AssetMaterialScales;
  In.ContextScales = &AssetContextScales;
  In.Tethers = &AssetSharedRuleStates;
  BuildClothConstraintRules(Material, In);
}

// Adds the asset's triangles to the solver's self-collision list and excludes particle pairs
// joined by a path of at most five edges. Without the exclusion, close neighbours on the surface
// would count as colliding while lying at their normal spacing.
void ClothSimulation::SetUpClothSelfCollision(int32_t AssetIndex) {
  const ClothTriangleMesh* Mesh = AssetTriangleMeshes[AssetIndex];
  if (!Mesh) return;
  for (const ClothTriangle& T : Mesh->GetElementData()) Solver->SelfCollisionTriangles.Add(T);
  const ClothNeighbourMap& Map = Mesh->GetNeighbourMap();
  const ClothParticleRange R = AssetParticleRanges[AssetIndex];
  DynArray<int32_t> Result, Frontier, Next;
  for (int32_t A = R.First; A < R.End; ++A) {
    // Cleared for each particle, since one without an entry in the neighbour map would otherwise
    // inherit the previous particle's rings.
    Result.Empty();
    Frontier.Empty();
    if (const DynArray<int32_t>* Direct = Map.Find(A)) {
      Result = *Direct;
      Frontier = *Direct;
    }
    // The direct neighbours are ring 1, so these four passes add rings 2 to 5. In a chain
    // 0-1-2-3-4-5-6, particle 0 ends up excluded from 1 to 5 and can still collide with 6.
    for (int32_t Ring = 1; Ring < 5; ++Ring) {
      // A particle enters Next only if it is not A and is in neither Result nor Next, so the
      // search moves outward and lists it once. The test against A matters because A is a
      // neighbour of its own neighbours.
      Next.Empty();
      for (int32_t V : Frontier)
        if (const DynArray<int32_t>* Around = Map.Find(V))
          for (int32_t W : *Around)
            if (W != A && !Result.Contains(W) && !Next.Contains(W)) Next.Add(W);
      Frontier = Next;
      Result.Append(Next);
    }
    for (int32_t J : Result) {
      // Both orders are entered, so the pair is found whichever particle is named first.
      Solver->ExcludedCollisionPairs.Add({A, J});
      Solver->ExcludedCollisionPairs.Add({J, A});
    }
  }
}

// Shared by registration and refresh. The order is fixed: the reset supplies the positions and
// zero masses that the mass step needs, and the rules are built after the masses. The solver's
// wind and self-collision lists are appended to, so a caller repeating this must clear them first,
// as RefreshAssets does.
void ClothSimulation::ApplyAssetMaterial(const ClothMaterialConfig& Material, const ClothAsset& Asset,
                                         int32_t AssetIndex) {
  ResetAssetParticles(AssetIndex);
  ComputeParticleMasses(Material, Asset.Mesh, AssetIndex);
  BuildConstraintRules(Material, Asset, AssetIndex);
  // Carry is the complement of inertia, per axis: a scale of 0.75 gives a carry of 0.25, and a
  // scale of 2 is clamped to 1 and gives 0.
  AssetLinearCarry[AssetIndex] = {1.0f - std::clamp(Material.LinearInertiaScale.x, 0.0f, 1.0f),
                                  1.0f - std::clamp(Material.LinearInertiaScale.y, 0.0f, 1.0f),
                                  1.0f - std::clamp(Material.LinearInertiaScale.z, 0.0f, 1.0f)};
  AssetAngularCarry[AssetIndex] = 1.0f - std::clamp(Material.AngularInertiaScale, 0.0f, 1.0f);
  // The material's value names do not tell their use; it is fixed here: C is damping, A is gravity
  // scale and B is thickness.
  Solver->PerAssetDamping[AssetIndex] = Material.PerAssetValueC;
  Solver->PerAssetGravityScale[AssetIndex] = Material.PerAssetValueA;
  Solver->PerAssetThickness[AssetIndex] = Material.PerAssetValueB;
  // The lambda reads WindVelocity when it is called, so a wind change needs no new record. It
  // captures this object, which must outlive the record.
  if (AssetTriangleMeshes[AssetIndex])
    Solver->WindFields.Add(MakeClothWindRecord(*AssetTriangleMeshes[AssetIndex], [this] { return WindVelocity; }, 1,
                                               Material.WindDragCoefficient, ClothWindFactor));
  if (Material.UseSelfCollision) SetUpClothSelfCollision(AssetIndex);
}

bool ClothSimulation::RegisterAsset(const ClothAsset* Asset, const ClothSimulationContext& Context,
                                    int32_t AssetIndex) {
  // Only an asset with a material is registered.
  const ClothMaterialConfig* Material = FindMaterial(Asset);
  // Tested before anything is modified, so a refusal here leaves the simulation as it was.
  if (!Material || AssetIndex < 0) return false;
  if (!Solver) CreateClothSolver();
  if (!Solver) return false;
  // Empty slots up to the index: null assets, zeroed collision ranges,
  // identity transforms.
  while (Assets.GetCount() <= AssetIndex) {
    // All these arrays grow together because later loops index several of them with one asset
    // index. Registering index 2 first creates slots 0, 1 and 2, with 0 and 1 left null. The carry
    // default of 1 equals what an inertia scale of 0 would give.
    Assets.Add(nullptr);
    AssetTriangleMeshes.Add(nullptr);
    AssetCollisionRanges.Add({});
    AssetTransforms.Add(IdentityTransform);
    AssetMaterialScales.Add(0.0f);
    AssetContextScales.Add(1.0f);
    AssetParticleRanges.Add({});
    AssetLinearCarry.Add({1.0f, 1.0f, 1.0f});
    AssetAngularCarry.Add(1.0f);
    FaceNormalScratch.AddDefaulted();
    ParticleNormalScratch.AddDefaulted();
  }
  // The asset's particles, and the solver settings they take.
  Assets[AssetIndex] = Asset;
  // The new particles form one half-open range at the end: with 100 particles present and 50
  // vertices added, it is {100, 150}.
  const int32_t First = Solver->AddParticles(Asset->Mesh.VertexCount, AssetIndex);
  AssetParticleRanges[AssetIndex] = {First, Solver->ParticleCount};
  // The first asset that supplies a solver config sets it for the whole simulation; later assets
  // do not replace it until ReleaseAll clears the pointer.
  if (!SolverConfig) SolverConfig = FindSolverConfig(Asset);
  // Has to run before the reference location is chosen below, because it sets UseLocalSpace.
  ApplySolverConfig();
  AnimatedPositions.SetCountZeroedElem(Solver->ParticleCount, false);
  AnimatedNormals.SetCountZeroedElem(Solver->ParticleCount, false);
  // Only the registration that adds particle 0 places simulation space.
  if (First == 0)
    ReferenceLocation = UseLocalSpace ? TransformGetLocation(Context.ComponentTransform) : Vector3{0.0f, 0.0f, 0.0f};
  // The reference bone in world space; a bone the context does not have
  // reads as the identity (the component alone).
  AssetTransforms[AssetIndex] =
      TransformComposeSignedScale(ReferenceBoneTransform(*Asset, Context), Context.ComponentTransform);
  // The skinned pose, which is also the previous frame's.
  ClothSkinning::SkinParticles(Asset->BoneMap, Asset->Mesh.Positions, Asset->Mesh.Normals, Asset->Mesh.Influences,
                               InSimulationSpace(Context.ComponentTransform, ReferenceLocation),
                               Context.SkinningMatrices, Context.SkinningMatrixCount, AnimatedPositions,
                               AnimatedNormals, First);
  // The whole array is copied, not just the new range, so both arrays keep the same length and
  // assets registered earlier also get their current pose as their previous one.
  PreviousAnimatedPositions = AnimatedPositions;
  // Triangles in solver indices; a triangle naming a vertex outside the
  // asset is skipped.
  DynArray<ClothTriangle> Triangles;
  const DynArray<int32_t>& Indices = Asset->Mesh.Indices;
  // An incomplete triple at the end is ignored: 8 indices give two triangles and the last two are
  // not read.
  for (int32_t K = 0; K + 2 < Indices.GetCount(); K += 3) {
    bool Inside = true;
    for (int C = 0; C < 3; ++C) Inside = Inside && Indices[K + C] >= 0 && Indices[K + C] < Asset->Mesh.VertexCount;
    // Asset vertex numbers become solver particle numbers: with First at 100, triangle (0, 1, 2)
    // is stored as (100, 101, 102).
    if (Inside) Triangles.Add({{Indices[K] + First, Indices[K + 1] + First, Indices[K + 2] + First}});
  }
  // The slot may still hold a mesh if this index was registered before; in a new slot it is null.
  delete AssetTriangleMeshes[AssetIndex];
  AssetTriangleMeshes[AssetIndex] = new (std::nothrow) ClothTriangleMesh(std::move(Triangles));
  // The particles at the skinned pose, then masses, rules, wind and
  // self-collision from the material.
  ApplyAssetMaterial(*Material, *Asset, AssetIndex);
  // The asset's collision particles, posed for this context.
  GatherAssetCollision(*Asset, AssetIndex);
  // Depends on the gather step before it, which records the collision range visited here and adds
  // the colliders to be posed.
  UpdateAssetColliders(Context, AssetIndex);
  return true;
}

Transform ClothSimulation::ReferenceBoneTransform(const ClothAsset& Asset, const ClothSimulationContext& Context) {
  const int32_t Bone = Asset.ReferenceBone;
  return Context.BoneTransforms.IsValidIndex(Bone) ? Context.BoneTransforms[Bone] : IdentityTransform;
}

// Applies changed material and solver settings to the registered assets. Particles return to the
// animated pose with zero velocity, so a refresh also discards the cloth's current motion.
void ClothSimulation::RefreshAssets() {
  if (!Solver) return;
  ApplySolverConfig();
  // These lists are common to all assets, so they are cleared once before the loop. Clearing
  // inside it would drop what earlier assets had just added, and not clearing would add triangles
  // and wind records a second time.
  Solver->ResetRules.Empty(Solver->ResetRules.GetCapacity());
  Solver->ConstraintRules.Empty(Solver->ConstraintRules.GetCapacity());
  Solver->SelfCollisionTriangles.Empty(Solver->SelfCollisionTriangles.GetCapacity());
  if (!Solver->ExcludedCollisionPairs.IsEmpty()) Solver->ExcludedCollisionPairs.Empty();
  Solver->WindFields.Empty(Solver->WindFields.GetCapacity());
  for (int32_t I = 0; I < Assets.GetCount(); ++I) {
    const ClothMaterialConfig* Material = FindMaterial(Assets[I]);
    if (Material) ApplyAssetMaterial(*Material, *Assets[I], I);
  }
}

void ClothSimulation::UpdateAssetColliders(const ClothSimulationContext& Context, int32_t AssetIndex) {
  const int32_t N = ColliderLocalTransforms.GetCount();
  // A changed collider count means the stored poses no longer match the colliders. The visited
  // ones are then placed directly and given equal previous and current poses, so they do not sweep
  // in from the identity.
  const bool Resized = PreviousColliderTransforms.GetCount() != N;
  if (Resized)
    for (DynArray<Transform>* Array : {&CurrentColliderTransforms, &PreviousColliderTransforms})
      ParticleArrays::ResizeArray(*Array, N, IdentityTransform);
  const Transform Component = InSimulationSpace(Context.ComponentTransform, ReferenceLocation);
  ForEachAssetCollisionParticle(
      [&](ColliderParticles& Colliders, int32_t A) {
        if (A >= N) return;
        // A collider without a bone the context has follows the component.
        const int32_t Bone = ColliderBoneIndices.IsValidIndex(A) ? ColliderBoneIndices[A] : -1;
        const Transform& Local = ColliderLocalTransforms[A];
        // Composes from the inside out: local pose, then bone, then component. Without rotation or
        // scaling, a local offset of (0, 0, 5), a bone at (10, 0, 0) and a component at (100, 0,
        // 0) give (110, 0, 5), or (10, 0, 5) when ReferenceLocation is (100, 0, 0).
        const Transform Current = TransformComposeSignedScale(
            Context.BoneTransforms.IsValidIndex(Bone) ? TransformComposeSignedScale(Local, Context.BoneTransforms[Bone])
                                                      : Local,
            Component);
        CurrentColliderTransforms[A] = Current;
        if (Resized) {
          SetColliderPose(Colliders, A, Current);
          PreviousColliderTransforms[A] = Current;
        }
      },
      AssetIndex);
}

// The leading :: in the call selects the free function; the plain name would find this member
// instead.
void ClothSimulation::AddCollisionShapes(const ClothCollisionData& Data, const DynArray<int32_t>& BoneMap,
                                         int32_t Group) {
  if (!Solver) return;
  ::AddCollisionShapes(*Solver, {ColliderBoneIndices, ColliderLocalTransforms}, Data, BoneMap, Group);
}

void ClothSimulation::AddExtraCollisionData(const ClothCollisionData& Data) {
  if (!Solver) return;
  ExtraCollisionData.Append(Data);
  // One range per asset slot, including null slots, whose range stays empty, so the set can be
  // indexed by asset index like the other arrays.
  DynArray<ClothParticleRange>& Ranges = ExternalCollisionRanges[ExternalCollisionRanges.AddDefaulted()];
  Ranges.AddDefaulted(Assets.GetCount());
  const DynArray<int32_t> NoBones;
  for (int32_t K = 0; K < Assets.GetCount(); ++K) {
    Ranges[K].First = Solver->CollisionParticles.GetCount();
    // The bodies are added once for each registered asset, with its index as the group: two assets
    // and three bodies make six bodies.
    if (Assets[K]) AddCollisionShapes(Data, NoBones, K);
    Ranges[K].End = Solver->CollisionParticles.GetCount();
  }
  ColliderParticles& Colliders = Solver->CollisionParticles;
  // Indices past the end of CurrentColliderTransforms are left alone. That array grows in
  // UpdateAssetColliders, which also places the colliders it visits when it finds the count
  // changed.
  for (const ClothParticleRange& Range : Ranges)
    for (int32_t J = Range.First; J < Range.End && J < CurrentColliderTransforms.GetCount(); ++J)
      SetColliderPose(Colliders, J, CurrentColliderTransforms[J]);
}

void ClothSimulation::RebuildAssetCollision() {
  if (!Solver) return;
  // Emptied before gathering, so the new asset ranges start again from 0.
  if (Solver->CollisionParticles.GetCount() != 0) Solver->CollisionParticles.Resize(0);
  ExtraCollisionData.Reset();
  // The outside data's particles are gone: its ranges would name the
  // assets' new particles.
  ExternalCollisionRanges.Reset();
  CollisionParticleCount = 0;
  for (int32_t I = 0; I < Assets.GetCount(); ++I)
    if (Assets[I]) GatherAssetCollision(*Assets[I], I);
}

// Works by cutting the tail, so it relies on outside particles lying after the count last recorded
// by GatherAssetCollision. With 6 particles of the assets and 4 from outside, 10 are cut back to
// 6.
void ClothSimulation::RemoveExtraCollision() {
  if (Solver && Solver->CollisionParticles.GetCount() != CollisionParticleCount)
    Solver->CollisionParticles.Resize(CollisionParticleCount);
  ExtraCollisionData.Reset();
  ExternalCollisionRanges.Reset();
}

void ClothSimulation::GatherBoneCollisionShapes(const ClothAsset& Asset, int32_t AssetIndex) {
  if (!Asset.BoneCollision) return;
  ClothCollisionData Data;
  DynArray<int32_t> Bones;
  // Bones is filled together with Data, which is why it is passed on below in place of the asset's
  // own BoneMap.
  GatherBoneCollisionData(*Asset.BoneCollision, Asset.BoneNames, Data, Bones);
  AddCollisionShapes(Data, Bones, AssetIndex);
}

void ClothSimulation::GatherAssetCollision(const ClothAsset& Asset, int32_t AssetIndex) {
  if (!Solver || !AssetCollisionRanges.IsValidIndex(AssetIndex)) return;
  // First and End bracket both sources, the bone collision bodies and the mesh's own data, so
  // nothing else may add collision particles between the two assignments.
  AssetCollisionRanges[AssetIndex].First = Solver->CollisionParticles.GetCount();
  GatherBoneCollisionShapes(Asset, AssetIndex);
  const ClothCollisionData& Own = Asset.Mesh.Collision;
  if (!Own.Spheres.IsEmpty() || !Own.SphereConnections.IsEmpty() || !Own.Convexes.IsEmpty())
    AddCollisionShapes(Own, Asset.BoneMap, AssetIndex);
  // Also moves the mark to which RemoveExtraCollision cuts back.
  CollisionParticleCount = AssetCollisionRanges[AssetIndex].End = Solver->CollisionParticles.GetCount();
}

void ClothSimulation::ReleaseAll() {
  Assets.Empty(Assets.GetCapacity());
  AssetMaterialScales.Empty(AssetMaterialScales.GetCapacity());
  AssetContextScales.Empty(AssetContextScales.GetCapacity());
  ExtraCollisionData.Reset();
  PreviousColliderTransforms.Empty(PreviousColliderTransforms.GetCapacity());
  CurrentColliderTransforms.Empty(CurrentColliderTransforms.GetCapacity());
  ColliderBoneIndices.Empty(ColliderBoneIndices.GetCapacity());
  ColliderLocalTransforms.Empty(ColliderLocalTransforms.GetCapacity());
  PreviousAnimatedPositions.Empty(PreviousAnimatedPositions.GetCapacity());
  AnimatedPositions.Empty(AnimatedPositions.GetCapacity());
  AnimatedNormals.Empty(AnimatedNormals.GetCapacity());
  AssetParticleRanges.Empty(AssetParticleRanges.GetCapacity());
  AssetTransforms.Empty(AssetTransforms.GetCapacity());
  AssetLinearCarry.Empty(AssetLinearCarry.GetCapacity());
  AssetAngularCarry.Empty(AssetAngularCarry.GetCapacity());
  // The meshes must be deleted before the array is emptied, since its raw pointers are their only
  // owners.
  for (ClothTriangleMesh*& Mesh : AssetTriangleMeshes) {
    delete Mesh;
    Mesh = nullptr;
  }
  AssetTriangleMeshes.Empty(AssetTriangleMeshes.GetCapacity());
  FaceNormalScratch.Empty(FaceNormalScratch.GetCapacity());
  ParticleNormalScratch.Empty(ParticleNormalScratch.GetCapacity());
  Solver.reset();
  AssetCollisionRanges.Empty(AssetCollisionRanges.GetCapacity());
  ExternalCollisionRanges.Empty(ExternalCollisionRanges.GetCapacity());
  CollisionParticleCount = 0;
  // Lets the next registered asset supply the config. Values already copied from the old one, such
  // as UseLocalSpace and SubstepCount, are not reset here.
  SolverConfig = nullptr;
  AssetSharedRuleStates.Empty(AssetSharedRuleStates.GetCapacity());
}

void ClothSimulation::UpdateKinematicTarget(ClothSolver& Particles, float, float Time, int32_t Index) {
  if (Index < 0 || Index >= PreviousAnimatedPositions.GetCount()) return;
  // Particles with a positive inverse mass belong to the solver and are left alone. In this
  // negated form a NaN inverse mass is skipped as well.
  if (!(Particles.InverseMasses[Index] <= 0.0f)) return;
  // The fraction of the frame that has passed: with a start of 2.0, a step of 0.04 and Time at
  // 2.01 it is 0.25, giving three quarters previous pose and one quarter current. It is not
  // clamped, so a Time outside the frame extrapolates.
  const float Alpha = (Time - FrameStartTime) / SmoothedDeltaTime;
  Particles.Positions[Index] =
      PreviousAnimatedPositions[Index] * (1.0f - Alpha) + AnimatedPositions[Index] * Alpha;
}

void ClothSimulation::InterpolateCollider(ColliderParticles& Colliders, float Dt, float Time, int32_t C) {
  if (C < 0 || C >= PreviousColliderTransforms.GetCount() || C >= CurrentColliderTransforms.GetCount()) return;
  const float Alpha = (Time - FrameStartTime) / SmoothedDeltaTime;
  const Vector3 Target = TransformGetLocation(PreviousColliderTransforms[C]) * (1.0f - Alpha) +
                         TransformGetLocation(CurrentColliderTransforms[C]) * Alpha;
  // The velocity comes from the distance still to go, so it must be computed before the position
  // is overwritten. Moving 1 unit with a Dt of 0.01 gives 100 units per second. Dt must not be 0.
  Colliders.Velocities[C] = (Target - Colliders.Positions[C]) * (1.0f / Dt);
  Colliders.Positions[C] = Target;
  Quaternion Blended;
  QuaternionSlerp(Blended, PreviousColliderTransforms[C].Rotation, CurrentColliderTransforms[C].Rotation, Alpha);
  const Quaternion New = QuaternionNormalize(Blended);
  // The rotation that takes the collider's old orientation to the new one. It needs the old value,
  // so Rotations is written last.
  const Quaternion Change = QuaternionProduct(New, QuaternionConjugate(Colliders.Rotations[C]));
  // Rounding can push w slightly beyond 1, where acos would return NaN.
  const float W = std::clamp(Change.w, -1.0f, 1.0f);
  // The w of a unit quaternion is the cosine of half the angle: about 0.7071 gives a quarter turn,
  // pi/2.
  const float Angle = 2.0f * std::acos(W);
  const float S = std::sqrt(std::max(1.0f - W * W, 0.0f));
  const Vector3 Axis = S >= ClothRotationAxisThreshold ? Vector3{Change.x / S, Change.y / S, Change.z / S}
                                                        : Vector3{1.0f, 0.0f, 0.0f};
  Colliders.AngularVelocities[C] = Axis * (Angle / Dt);
  Colliders.Rotations[C] = New;
}

BoxSphereBounds ClothSimulation::CalculateBounds(const Transform* ComponentTransform) const {
  BoxSphereBounds Result;
  bool Any = false;
  for (int32_t J = 0; Solver && J < Assets.GetCount(); ++J) {
    if (!Assets[J]) continue;
    const ClothParticleRange R = AssetParticleRanges[J];
    if (R.End <= R.First) continue;
    AxisAlignedBox Box;
    for (int32_t I = R.First; I < R.End; ++I) Box.Add(Solver->Positions[I]);
    const Vector3 Centre = Box.Min + (Box.Max - Box.Min) * 0.5f, Extent = (Box.Max - Box.Min) * 0.5f;
    // Measured to the farthest particle, which can be tighter than the box diagonal: points at (1,
    // 0), (-1, 0), (0, 1) and (0, -1) give 1, not 1.414.
    float Radius = 0.0f;
    for (int32_t I = R.First; I < R.End; ++I)
      Radius = std::max(Radius, LengthSquared(Solver->Positions[I] - Centre));
    Radius = std::sqrt(Radius);
    // The first asset with particles is taken as it is; merging it with the default bounds could
    // stretch the result towards a place where there is no cloth.
    if (!Any) {
      Result = {Centre, Extent, Radius};
      Any = true;
      continue;
    }
    const Vector3 LowA = Result.Origin - Result.BoxExtent, HighA = Result.Origin + Result.BoxExtent;
    const Vector3 LowB = Centre - Extent, HighB = Centre + Extent;
    const Vector3 Low{std::min(LowA.x, LowB.x), std::min(LowA.y, LowB.y), std::min(LowA.z, LowB.z)};
    const Vector3 High{std::max(HighA.x, HighB.x), std::max(HighA.y, HighB.y), std::max(HighA.z, HighB.z)};
    const Vector3 Origin = (Low + High) * 0.5f;
    const float HalfDiagonal = std::sqrt(LengthSquared(High - Low)) * 0.5f;
    // Both candidate spheres enclose the two bounds, so the smaller one is kept. Two boxes with
    // half extents of 1 and radius 1, centred at x = 0 and x = 10, give a half diagonal of about
    // 6.16 and an enclosing radius of 5 + 1 = 6.
    const float Enclosing = std::max(std::sqrt(LengthSquared(Result.Origin - Origin)) + Result.SphereRadius,
                                     std::sqrt(LengthSquared(Centre - Origin)) + Radius);
    Result = {Origin, (High - Low) * 0.5f, std::min(HalfDiagonal, Enclosing)};
  }
  if (UseLocalSpace || !Any || !ComponentTransform) return Result;
  return BoxSphereBoundsTransformBy(Result, TransformInverse(*ComponentTransform));
}

void ClothSimulation::GetSimulationOutput(DynArray<std::pair<int32_t, ClothAssetOutput>>& Out,
                                          const ClothSimulationContext& Context) {
  for (int32_t B = 0; Solver && B < AssetParticleRanges.GetCount(); ++B) {
    const ClothTriangleMesh* Mesh = AssetTriangleMeshes[B];
    if (!Mesh) continue;
    Mesh->ComputeFaceNormals(FaceNormalScratch[B], Solver->Positions);
    Mesh->ComputeVertexNormals(ParticleNormalScratch[B], FaceNormalScratch[B]);
    // Looks for an existing record for this asset index, so a caller that passes the same Out
    // again gets its records updated, not duplicated.
    int32_t Slot = -1;
    for (int32_t K = 0; K < Out.GetCount(); ++K)
      if (Out[K].first == B) Slot = K;
    if (Slot < 0) Slot = Out.Add({B, ClothAssetOutput()});
    ClothAssetOutput& Record = Out[Slot].second;
    // Emptied before the checks that follow, so an asset that fails them reports no particles
    // instead of those from an earlier call.
    Record.Positions.Empty(Record.Positions.GetCapacity());
    Record.Normals.Empty(Record.Normals.GetCapacity());
    const ClothAsset* Asset = Assets[B];
    if (!Asset) continue;
    const int32_t Bone = Asset->ReferenceBone;
    // Unlike registration, which falls back to the identity, read-back leaves the record empty
    // when the context lacks the reference bone.
    if (Bone < 0 || Bone >= Context.BoneTransforms.GetCount()) continue;
    Record.ReferenceBoneTransform = TransformComposeSignedScale(Context.BoneTransforms[Bone], Context.ComponentTransform);
    Record.InverseComponentTransform = TransformInverse(Context.ComponentTransform);
    const ClothParticleRange R = AssetParticleRanges[B];
    const int32_t Base = Mesh->GetNeighbourMap().GetBase();
    const DynArray<Vector3>& Normals = ParticleNormalScratch[B];
    for (int32_t I = R.First; I < R.End; ++I) {
      // Adding ReferenceLocation turns a simulation-space position back into a world position.
      Record.Positions.Add(Solver->Positions[I] + ReferenceLocation);
      // Vertex normals are counted from the neighbour map's base, not from the asset's first
      // particle: with a base of 100, particle 103 uses normal 3. Particles outside the computed
      // normals get a zero vector.
      const int32_t N = I - Base;
      Record.Normals.Add(N >= 0 && N < Normals.GetCount() ? -Normals[N] : Vector3{0.0f, 0.0f, 0.0f});
    }
  }
}

void ClothSimulation::GatherCollisionData(ClothCollisionData& Out, bool IncludeExtra) const {
  Out.Reset();
  // Takes only the collision data stored in the meshes; bodies that came from an asset's
  // BoneCollision are not included.
  for (const ClothAsset* Asset : Assets)
    if (Asset) Out.Append(Asset->Mesh.Collision);
  if (IncludeExtra) Out.Append(ExtraCollisionData);
}
