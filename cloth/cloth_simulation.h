#pragma once
// ClothSimulation: owns one ClothSolver and every per-asset and
// per-particle array that feeds it. Positions handed to the solver are in
// world orientation relative to ReferenceLocation (simulation space).
//
// One thread owns a simulation: registration, refresh, read-back and
// release run in sequence on it; only the rules' parallel loops use other
// threads, each index writing its own particle.
#include <cstdint>
#include <memory>

#include "cloth/cloth_config.h"
#include "cloth/cloth_rules.h"
#include "cloth/collision/collision_gathering.h"
#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "core/math/transform_math.h"
#include "host/physics/cloth_solver.h"

// Weight-map value at or below which a particle is kinematic.
inline constexpr float ClothKinematicThreshold = 0.1f;
// Mass per unit area per unit of density.
inline constexpr float ClothDensityUnitFactor = 1.0e-4f;
// The tether builder's anchor count per particle.
inline constexpr int32_t ClothTetherAnchors = 10;
// Factor of the wind record's coefficient.
inline constexpr float ClothWindFactor = 1.0f;
// Below this, a collider rotation change has no axis.
inline constexpr float ClothRotationAxisThreshold = 1.0e-4f;
// The tick's constants: the weight of a new frame step in the smoothed
// step, the factor on the context's wind, and the carry fraction (and the
// sine of half a rotation angle) at or below which there is nothing to
// carry.
inline constexpr float ClothTimeStepSmoothing = 0.1f;
inline constexpr float ClothWindVelocityFactor = 1.0f;
inline constexpr float ClothCarryThreshold = 1.0e-4f;

// Sine and cosine of X together: X is reduced to [-pi, pi] by whole turns,
// folded into [-pi/2, pi/2] (the cosine changing sign for a folded
// argument), and both come from odd and even polynomials (Taylor terms to
// the 11th and 12th power, within 1e-7 over the folded range).
void ClothSinCos(float X, float& Sine, float& Cosine);

// Per asset: the simulated positions (world space) and normals with the
// transforms to draw them.
struct ClothAssetOutput {
  DynArray<Vector3> Positions;
  DynArray<Vector3> Normals;
  Transform ReferenceBoneTransform = IdentityTransform;
  Transform InverseComponentTransform = IdentityTransform;
};

class ClothSimulation {
 public:
  ClothSimulation() = default;
  ~ClothSimulation();
  ClothSimulation(const ClothSimulation&) = delete;
  ClothSimulation& operator=(const ClothSimulation&) = delete;

  // The settings classes an asset's config map is searched for: the
  // material's, then the solver's.
  struct ConfigClassList {
    ReflectedClass* const* Classes;
    int32_t Count;
  };
  static ConfigClassList GetConfigClasses();

  // Creates a new solver (replacing the previous one; a failed allocation
  // keeps it), registers the collider bones and local poses with its
  // collider set and binds the kinematic and collider callbacks to this
  // simulation.
  void CreateClothSolver();
  // Registers Asset at AssetIndex with the pose of Context (the owner fills
  // it as for a frame): its particles, skinned pose, triangles, masses,
  // rules, wind record, self-collision and collision particles. An asset
  // without a ClothMaterialConfig is not registered (false). A reference
  // bone outside Context.BoneTransforms reads as the identity.
  bool RegisterAsset(const ClothAsset* Asset, const ClothSimulationContext& Context, int32_t AssetIndex);
  void RefreshAssets();
  void ApplySolverConfig();
  void ResetAssetParticles(int32_t AssetIndex);
  void ComputeParticleMasses(const ClothMaterialConfig& Material, const ClothMeshData& Mesh, int32_t AssetIndex);
  void BuildConstraintRules(const ClothMaterialConfig& Material, const ClothAsset& Asset, int32_t AssetIndex);
  void SetUpClothSelfCollision(int32_t AssetIndex);
  // Calls Visit(colliders, index) for the asset's own collision particles,
  // then for its range in every external collision set.
  template <typename Visitor>
  void ForEachAssetCollisionParticle(Visitor&& Visit, int32_t AssetIndex);
  void UpdateAssetColliders(const ClothSimulationContext& Context, int32_t AssetIndex);

  // Collision particles for Data, carried by the bones BoneMap gives,
  // colliding with asset Group (see AddCollisionShapes in
  // cloth/collision/collision_gathering.h).
  void AddCollisionShapes(const ClothCollisionData& Data, const DynArray<int32_t>& BoneMap, int32_t Group);
  // Keeps Data in ExtraCollisionData and adds its bodies to every registered
  // asset (without bones: they follow the component), recording the ranges
  // in a new entry of ExternalCollisionRanges.
  void AddExtraCollisionData(const ClothCollisionData& Data);
  // Removes every collision particle and gathers each asset's own again;
  // outside data is dropped with them.
  void RebuildAssetCollision();
  // Removes the collision particles of outside data only.
  void RemoveExtraCollision();
  // The asset's collision range: its bone collision asset's bodies, then its
  // own collision data.
  void GatherAssetCollision(const ClothAsset& Asset, int32_t AssetIndex);
  void GatherBoneCollisionShapes(const ClothAsset& Asset, int32_t AssetIndex);
  void ReleaseAll();

  // The frame: smooths the step, sets gravity and wind, swaps the previous
  // and current animated positions and collider transforms, brings every
  // asset's colliders, skinned positions and carry up to date, advances the
  // solver SubstepCount times and records the solver time the next frame
  // starts at. A DeltaTime that is 0, negative or not finite changes
  // nothing. Allocates nothing.
  void Tick(const ClothSimulationContext& Context);

  void UpdateKinematicTarget(ClothSolver& Particles, float Dt, float Time, int32_t Index);
  void InterpolateCollider(ColliderParticles& Colliders, float Dt, float Time, int32_t Index);

  // Bounds of every asset's particles: simulation space when UseLocalSpace
  // is set or without a component transform, else through the inverse of
  // *ComponentTransform.
  BoxSphereBounds CalculateBounds(const Transform* ComponentTransform) const;
  // One record per asset index with a mesh; Context gives the component's
  // world transform and the bone transforms.
  void GetSimulationOutput(DynArray<std::pair<int32_t, ClothAssetOutput>>& Out, const ClothSimulationContext& Context);
  // Out (emptied first) gets every registered asset's own collision data in
  // asset order, then, with IncludeExtra, the data added from outside.
  void GatherCollisionData(ClothCollisionData& Out, bool IncludeExtra) const;

  DynArray<const ClothAsset*> Assets;
  const ClothSolverConfig* SolverConfig = nullptr;
  DynArray<float> AssetMaterialScales;
  DynArray<float> AssetContextScales;
  ClothCollisionData ExtraCollisionData;
  DynArray<Transform> PreviousColliderTransforms;
  DynArray<Transform> CurrentColliderTransforms;
  DynArray<int32_t> ColliderBoneIndices;
  DynArray<Transform> ColliderLocalTransforms;
  DynArray<Vector3> PreviousAnimatedPositions;
  DynArray<Vector3> AnimatedPositions;
  DynArray<Vector3> AnimatedNormals;
  DynArray<ClothParticleRange> AssetParticleRanges;
  DynArray<ClothTriangleMesh*> AssetTriangleMeshes;
  DynArray<DynArray<Vector3>> FaceNormalScratch;
  DynArray<DynArray<Vector3>> ParticleNormalScratch;
  std::unique_ptr<ClothSolver> Solver;
  DynArray<ClothParticleRange> AssetCollisionRanges;
  DynArray<DynArray<ClothParticleRange>> ExternalCollisionRanges;
  int32_t CollisionParticleCount = 0;
  float FrameStartTime = 0.0f;
  float SmoothedDeltaTime = 1.0f / 30.0f;
  int32_t SubstepCount = 1;
  uint8_t UseGravityOverrideCommand = 0;
  uint8_t UseConfigGravityOverride = 0;
  float GravityScale = 1.0f;
  Vector3 CommandGravityOverride{0.0f, 0.0f, -980.665f};
  Vector3 ConfigGravityOverride{0.0f, 0.0f, -980.665f};
  Vector3 WindVelocity{0.0f, 0.0f, 0.0f};
  DynArray<std::shared_ptr<ClothTetherRule>> AssetSharedRuleStates;
  uint8_t UseLocalSpace = 0;
  Vector3 ReferenceLocation{0.0f, 0.0f, 0.0f};
  DynArray<Transform> AssetTransforms;
  DynArray<Vector3> AssetLinearCarry;
  DynArray<float> AssetAngularCarry;

 private:
  void ApplyAssetMaterial(const ClothMaterialConfig& Material, const ClothAsset& Asset, int32_t AssetIndex);
  static Transform ReferenceBoneTransform(const ClothAsset& Asset, const ClothSimulationContext& Context);
  // T with Origin taken off its translation: a world pose in simulation
  // space, or a simulation-space pose after the space moved by Origin.
  static Transform InSimulationSpace(Transform T, const Vector3& Origin) {
    T.Translation.x -= Origin.x;
    T.Translation.y -= Origin.y;
    T.Translation.z -= Origin.z;
    return T;
  }
  // Collision particle I placed at T's location and rotation.
  static void SetColliderPose(ColliderParticles& Colliders, int32_t I, const Transform& T) {
    Colliders.Positions[I] = TransformGetLocation(T);
    Colliders.Rotations[I] = T.Rotation;
  }
  // The carry of one asset: Carry applied to its particles (Delta subtracted
  // from positions) and to its colliders' previous transforms.
  void ApplyCarry(const Transform& Carry, const Vector3& Delta, int32_t AssetIndex);
  // The share of an asset's motion this frame that its particles carry.
  Transform PartialCarry(const Transform& Motion, int32_t AssetIndex) const;
  void DestroyMeshes();
};

template <typename Visitor>
void ClothSimulation::ForEachAssetCollisionParticle(Visitor&& Visit, int32_t AssetIndex) {
  if (!Solver) return;
  ColliderParticles& Colliders = Solver->CollisionParticles;
  if (AssetIndex >= 0 && AssetIndex < AssetCollisionRanges.GetCount())
    for (int32_t C = AssetCollisionRanges[AssetIndex].First; C < AssetCollisionRanges[AssetIndex].End; ++C)
      Visit(Colliders, C);
  for (int32_t Set = 0; Set < ExternalCollisionRanges.GetCount(); ++Set) {
    const DynArray<ClothParticleRange>& Ranges = ExternalCollisionRanges[Set];
    if (AssetIndex < 0 || AssetIndex >= Ranges.GetCount()) continue;
    for (int32_t C = Ranges[AssetIndex].First; C < ExternalCollisionRanges[Set][AssetIndex].End; ++C)
      Visit(Colliders, C);
  }
}

// The rules of Material for the asset's particles, in creation order (also
// used by tests and benchmarks on a bare solver): Tethers receives the
// asset's tether rule. Animated, AnimatedNormals, MaterialScales and
// ContextScales are read through their arrays at every application.
enum class ClothRuleKind : uint8_t {
  AnimationDistance,
  EdgeSprings,
  EdgeSpringsXpbd,
  BendingAngles,
  TriangleHeights,
  TriangleHeightsXpbd,
  Volume,
  Tethers,
  TethersXpbd,
  MaxDistance,
  Backstop,
  AnimationDrive,
};

// One created rule: its kind, how many constraints (pairs, triples,
// elements, paths or entries) and its stiffness.
struct ClothRuleRecord {
  ClothRuleKind Kind;
  int32_t Count;
  float Stiffness;
};

struct ClothRuleInputs {
  ClothSolver* Solver = nullptr;
  const ClothSolverConfig* SolverConfig = nullptr;
  const ClothTriangleMesh* Mesh = nullptr;
  const ClothMeshData* MeshData = nullptr;
  ClothParticleRange Range;
  int32_t AssetIndex = 0;
  const DynArray<Vector3>* Animated = nullptr;
  const DynArray<Vector3>* AnimatedNormals = nullptr;
  DynArray<float>* MaterialScales = nullptr;
  DynArray<float>* ContextScales = nullptr;
  DynArray<std::shared_ptr<ClothTetherRule>>* Tethers = nullptr;
  // When set, every created rule is listed here in creation order.
  DynArray<ClothRuleRecord>* Created = nullptr;
};
void BuildClothConstraintRules(const ClothMaterialConfig& Material, const ClothRuleInputs& Inputs);
// Masses and inverse masses of Range from the mesh and the material; the
// masses of Range must be 0 and the positions set.
void ComputeClothParticleMasses(ClothSolver& Solver, const ClothTriangleMesh* Mesh, ClothParticleRange Range,
                                const ClothMaterialConfig& Material, const ClothMeshData& MeshData);
