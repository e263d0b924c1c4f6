#pragma once
// The position-based particle solver that the cloth simulation drives.
//
// Contract
// - Particles live in parallel arrays (Positions, CandidatePositions,
//   Velocities, ExternalForces, Masses, InverseMasses, ParticleAssets), all
//   ParticleCount long. AddParticles appends zeroed particles (inverse mass
//   0, so kinematic until someone gives them a mass) and returns the first
//   new index. An inverse mass of exactly 0 (or NaN) marks a kinematic
//   particle: the solver never predicts it, it follows KinematicUpdate.
// - Advance(Dt) runs one substep of length Dt > 0 (other steps do nothing):
//     1. Time += Dt; KinematicUpdate(solver, Dt, Time, i) for every particle
//        and CollisionUpdate(colliders, Dt, Time, c) for every collision
//        particle (unbound callables are skipped). A kinematic particle's
//        velocity becomes its move divided by Dt and its candidate its new
//        position.
//     2. ExternalForces are cleared, every force rule adds to them, the wind
//        records add their drag; a free particle's velocity then gains
//        Dt * (Gravity * GravityScale(asset) + force * inverse mass), is
//        damped by its asset's damping and predicts Candidate = X + Dt * V.
//     3. Every reset rule runs once, then every constraint rule, in list
//        order, IterationCount times (at least once).
//     4. Collision: every free particle's candidate is pushed out of the
//        shapes of the collision particles of its asset (their group) to
//        at least its asset's thickness, along the shape's normal, and its
//        move along the surface relative to the collider is slowed by
//        friction (ClothCollisionFriction, see ApplyCollisions).
//     5. A free particle's velocity becomes (Candidate - X) / Dt and its
//        position the candidate.
//   Non-finite values are not repaired: rules keep positions finite.
// - Per-asset tables, indexed by asset index (grown by AddParticles):
//   PerAssetDamping (fraction of a free particle's velocity removed per
//   1/60 s, clamped to [0, 1]), PerAssetGravityScale (factor on Gravity) and
//   PerAssetThickness (the distance the collision stage keeps particles
//   from the shapes).
// - Callables are called on the thread that calls Advance; ParallelFor
//   spreads one rule's work over the task workers in runs of consecutive
//   indices, each index writing only its own particle.
// - Nothing locks; one thread owns a solver.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/containers/inline_callable.h"
#include "core/math/math_types.h"
#include "core/math/vector_math.h"
#include "host/physics/collision_shape.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "host/tasks/parallel_for.h"

class ClothSolver;
class CollisionSetup;
class ClothTriangleMesh;

struct ClothTriangle {
  int32_t Index[3];
  friend bool operator==(const ClothTriangle& A, const ClothTriangle& B) {
    return A.Index[0] == B.Index[0] && A.Index[1] == B.Index[1] && A.Index[2] == B.Index[2];
  }
};

struct ClothParticlePair {
  int32_t First;
  int32_t Second;
  friend bool operator==(const ClothParticlePair& A, const ClothParticlePair& B) {
    return A.First == B.First && A.Second == B.Second;
  }
};

// Lower XOR (higher + 0x9e3779b9 + lower * 64 + lower / 4) in unsigned
// 32-bit arithmetic, on the pair's first and second index.
inline uint32_t ClothPairHash(int32_t Lower, int32_t Higher) {
  const uint32_t L = uint32_t(Lower);
  return L ^ (uint32_t(Higher) + 0x9e3779b9u + L * 64u + L / 4u);
}
inline uint32_t GetKeyHash(const ClothParticlePair& Pair) { return ClothPairHash(Pair.First, Pair.Second); }

// Four particles across one shared edge: (i0, i1) the edge in the winding of
// the first triangle, i2 that triangle's third corner, i3 the second's.
struct ClothBendingElement {
  int32_t Index[4];
};

struct ClothParticleRange {
  int32_t First = 0;
  int32_t End = 0;
};

// Per-particle arrays that are always resized together: Positions and every
// attribute array registered with the set. A registered array is held by
// pointer, so a set is neither copied nor moved, and a registered array
// must outlive its registration (RemoveAttributeArray ends it).
class ParticleArrays {
 public:
  ParticleArrays() = default;
  virtual ~ParticleArrays() = default;
  ParticleArrays(const ParticleArrays&) = delete;
  ParticleArrays& operator=(const ParticleArrays&) = delete;

  int32_t GetCount() const { return Positions.GetCount(); }
  // Resizes Positions and every registered array to NewCount; new elements
  // take their array's default, removed ones are destroyed.
  void Resize(int32_t NewCount);
  // Appends Added particles at the origin; returns the first new index.
  int32_t AddParticles(int32_t Added);

  // Registers Array in the first empty slot (else a new one), resizes it at
  // once to the particle count and returns the slot. Elements added later
  // start as Default (value-initialised without one).
  template <typename T, int32_t N>
  int32_t AddAttributeArray(DynArray<T, N>& Array, T Default) {
    return AddResizer([&Array, Default](int32_t Count) { ResizeArray(Array, Count, Default); });
  }
  template <typename T, int32_t N>
  int32_t AddAttributeArray(DynArray<T, N>& Array) {
    return AddResizer([&Array](int32_t Count) { Array.SetCountDefaulted(Count, false); });
  }
  void RemoveAttributeArray(int32_t Slot) {
    if (Attributes.IsValidIndex(Slot)) Attributes[Slot] = nullptr;
  }
  int32_t GetAttributeSlotCount() const { return Attributes.GetCount(); }

  // New or shrunk to Count, growing with copies of Default.
  template <typename T, int32_t N>
  static void ResizeArray(DynArray<T, N>& Array, int32_t Count, const T& Default) {
    if (Count < Array.GetCount()) {
      Array.RemoveAt(Count, Array.GetCount() - Count, false);
      return;
    }
    Array.Reserve(Count);
    while (Array.GetCount() < Count) Array.Emplace(Default);
  }

  DynArray<Vector3> Positions;

 private:
  int32_t AddResizer(std::function<void(int32_t)> Resizer);
  DynArray<std::function<void(int32_t)>> Attributes;
};

// A collider particle's kinematic target.
struct KinematicTarget {
  Transform Target{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};
  int32_t Mode = 0;
};

// The collision particles: one per collision body, with its pose, shape and
// motion, every array one element per particle. Geometries[i] is the shape
// the solver collides with (not owned); OwnedGeometries[i] the shape the set
// owns (usually the same one); ShapeLists[i] one record per simple part of
// the shape with its world bounds. SharedGeometries keeps shapes that loaded
// data gave to Geometries with no owning particle.
class ColliderParticles : public ParticleArrays {
 public:
  // Registers the arrays of the rigid part (rotations to ShortIndices, and
  // the groups).
  ColliderParticles();
  // Registers Velocities, AngularVelocities, KinematicTargets, ExtraVectors
  // and ExtraRotations and sets HasDynamicArrays; once only.
  void RegisterDynamicArrays();

  // Appends Count particles of Group (the asset index they collide with) at
  // the origin with the identity rotation; returns the first new index.
  int32_t Add(int32_t Count, int32_t Group);
  // Geometries[I] = Shape; OwnedGeometries[I] takes it (destroying what it
  // held); WorldBounds[I] from the particle's pose; then UpdateParticle
  // (once: a second update repeats the same records and bounds).
  void SetShape(int32_t I, std::unique_ptr<CollisionShape> Shape);
  // Brings particle I's shape list (one record per part of Geometries[I]),
  // HasBounds, LocalBounds and WorldBounds up to date with its pose.
  void UpdateParticle(int32_t I);
  // Points every record of every shape list at its particle and at the part
  // of that particle's shape it stands for (after loading).
  void RebindShapeLists();
  // {Rotations[I], Positions[I], scale Scale}.
  Transform GetParticleTransform(int32_t I, float Scale = 1.0f) const;

  DynArray<Quaternion> Rotations;
  DynArray<CollisionShape*> Geometries;
  DynArray<std::unique_ptr<CollisionShape>> OwnedGeometries;
  DynArray<InlineDynArray<std::unique_ptr<ParticleShape>, 1>> ShapeLists;
  DynArray<AxisAlignedBox> LocalBounds;
  DynArray<AxisAlignedBox> WorldBounds;
  DynArray<uint8_t> HasBounds;
  DynArray<int16_t> ShortIndices;
  DynArray<int32_t> Groups;
  DynArray<Vector3> Velocities;
  DynArray<Vector3> AngularVelocities;
  DynArray<KinematicTarget> KinematicTargets;
  DynArray<Vector3> ExtraVectors;
  DynArray<Quaternion> ExtraRotations;
  uint8_t HasDynamicArrays = 0;
  DynArray<std::unique_ptr<CollisionShape>> SharedGeometries;
};

// Collision data as bone collision assets and outside callers hand it in.
struct ClothCollisionSphere {
  int32_t BoneIndex = -1;
  float Radius = 0.0f;
  Vector3 Center{0.0f, 0.0f, 0.0f};
};

// A capsule-like body between two spheres of the same data.
struct ClothSphereConnection {
  int32_t First = 0;
  int32_t Second = 0;
};

// A convex body: planes (normal x, y, z, then distance w, the normal not
// necessarily unit), its points and its bone.
struct ConvexCollisionRecord {
  DynArray<Vector4> Planes;
  DynArray<Vector3> Points;
  int32_t BoneIndex = -1;

  // Gives a record without points the corners of its planes: every point
  // where three planes meet and that lies inside all of them, each corner
  // once (corners closer than ConvexCornerTolerance are one). Planes whose
  // normal is too short to normalise are ignored. A record that has points
  // keeps them.
  void Complete();
};
inline constexpr float ConvexCornerTolerance = 1.0e-3f;

struct ClothCollisionBox {
  Vector3 Center{0.0f, 0.0f, 0.0f};
  Quaternion Rotation{0.0f, 0.0f, 0.0f, 1.0f};
  Vector3 HalfExtents{0.0f, 0.0f, 0.0f};
  int32_t BoneIndex = -1;
};

struct ClothCollisionData {
  DynArray<ClothCollisionSphere> Spheres;
  DynArray<ClothSphereConnection> SphereConnections;
  DynArray<ConvexCollisionRecord> Convexes;
  DynArray<ClothCollisionBox> Boxes;

  // Appends Other's records; its connections keep naming its own spheres
  // (their indices move up by the spheres already here).
  void Append(const ClothCollisionData& Other);
  // Empties the four arrays (their storage kept).
  void Reset();
  bool IsEmpty() const {
    return Spheres.IsEmpty() && SphereConnections.IsEmpty() && Convexes.IsEmpty() && Boxes.IsEmpty();
  }
};

// Drag of the wind on one asset's triangles.
struct ClothWindRecord {
  const ClothTriangleMesh* Mesh = nullptr;
  std::function<Vector3()> WindVelocity;
  DynArray<Vector3> TriangleForces;  // the last drag per triangle
  float Coefficient = 0.0f;
  int32_t Flag = 1;
};

// Builds a wind record: the coefficient is Factor * WindCoefficientScale *
// Coefficient. The drag is linear in the relative velocity along the face
// normal, a force of coefficient * area * speed per triangle; the scale
// keeps it a gentle air drag on centimetre cloth of the default density
// (its effect on a particle over one step, coefficient * area / mass * dt,
// stays well below 1, where the explicit step would overshoot and grow).
inline constexpr float WindCoefficientScale = 1.0e-3f;
ClothWindRecord MakeClothWindRecord(const ClothTriangleMesh& Mesh, std::function<Vector3()> Velocity, int32_t Flag,
                                    float Coefficient, float Factor);

// What spring and tether rules carry for the solver: the particle range
// they touch, so the solver can tell which asset a rule serves.
struct ClothRuleCorePart {
  int32_t FirstParticle = 0;
  int32_t EndParticle = 0;
  void Construct(int32_t First, int32_t End) {
    FirstParticle = First;
    EndParticle = End;
  }
  void Destroy() { FirstParticle = EndParticle = 0; }
};

using ClothConstraintCallable = std::function<void(ClothSolver&, float)>;
using ClothResetCallable = std::function<void()>;
// The two callbacks of Advance, each a table and an object (no allocation).
using ClothKinematicCallable = InlineCallable<void(ClothSolver&, float Dt, float Time, int32_t Index)>;
using ClothCollisionCallable = InlineCallable<void(ColliderParticles&, float Dt, float Time, int32_t Index)>;

// Friction of the collision stage: a particle pushed out by a depth d loses
// up to ClothCollisionFriction * d of its move along the surface, relative
// to the collider's own move, in that substep.
inline constexpr float ClothCollisionFriction = 0.5f;
inline constexpr int32_t ClothCollisionPasses = 2;

class ClothSolver {
 public:
  ClothSolver() { CollisionParticles.RegisterDynamicArrays(); }
  ClothSolver(const ClothSolver&) = delete;
  ClothSolver& operator=(const ClothSolver&) = delete;

  int32_t AddParticles(int32_t Count, int32_t AssetIndex);
  int32_t AddColliderParticles(int32_t Count, int32_t Group) { return CollisionParticles.Add(Count, Group); }
  void AddConstraintRule(ClothConstraintCallable Rule) { ConstraintRules.Add(std::move(Rule)); }
  void AddRulePair(ClothResetCallable Reset, ClothConstraintCallable Rule) {
    ResetRules.Add(std::move(Reset));
    ConstraintRules.Add(std::move(Rule));
  }
  void Advance(float Dt);
  // Step 4 of Advance on its own: pushes the candidates of free particles
  // out of the collision shapes (ClothCollisionPasses passes, so that a
  // particle pushed out of one shape into another is pushed out again).
  void ApplyCollisions(float Dt);

  // ItemBody(i) for every i of [0, Count), spread over the task workers.
  // The host loop calls its item function once per index through a
  // pointer; here each of its items is a run of ParallelForRunLength
  // consecutive indices (fewer in the last run), so that the body is
  // inlined into a plain loop over the run. Each index still runs exactly
  // once, and the indices of one run in increasing order on one thread.
  static constexpr int32_t ParallelForRunLength = 256;
  template <typename Body>
  static void ParallelFor(int32_t Count, Body&& ItemBody, int32_t Flags = 0) {
    ParallelForRuns(
        Count,
        [&ItemBody](int32_t First, int32_t End) {
          for (int32_t I = First; I < End; ++I) ItemBody(I);
        },
        Flags);
  }
  // RunBody(First, End) for consecutive runs that cover [0, Count), each
  // run once, spread over the task workers like ParallelFor.
  template <typename Body>
  static void ParallelForRuns(int32_t Count, Body&& RunBody, int32_t Flags = 0) {
    if (Count <= 0) return;
    const int32_t Runs = (Count + ParallelForRunLength - 1) / ParallelForRunLength;
    if (Runs == 1) {
      RunBody(0, Count);
      return;
    }
    ::ParallelFor(
        Runs,
        [&RunBody, Count](int32_t Run) {
          const int32_t First = Run * ParallelForRunLength;
          RunBody(First, Count - First < ParallelForRunLength ? Count : First + ParallelForRunLength);
        },
        Flags);
  }

  int32_t ParticleCount = 0;
  DynArray<Vector3> Positions;
  DynArray<Vector3> CandidatePositions;
  DynArray<Vector3> Velocities;
  DynArray<Vector3> ExternalForces;
  DynArray<float> Masses;
  DynArray<float> InverseMasses;
  DynArray<int32_t> ParticleAssets;

  float Time = 0.0f;
  Vector3 Gravity{0.0f, 0.0f, -980.665f};
  int32_t IterationCount = 1;
  float SelfCollisionSetting = 0.0f;

  ColliderParticles CollisionParticles;
  DynArray<ClothTriangle> SelfCollisionTriangles;
  HashSet<ClothParticlePair> ExcludedCollisionPairs;

  DynArray<ClothResetCallable> ResetRules;
  DynArray<ClothConstraintCallable> ConstraintRules;
  // Rules that add to ExternalForces before the prediction.
  DynArray<ClothConstraintCallable> ForceRules;
  DynArray<ClothWindRecord> WindFields;
  ClothKinematicCallable KinematicUpdate;
  ClothCollisionCallable CollisionUpdate;

  DynArray<float> PerAssetDamping;
  DynArray<float> PerAssetGravityScale;
  DynArray<float> PerAssetThickness;

 private:
  void ApplyWind();
};

// A force rule (for ForceRules): adds Masses[i] * Acceleration to
// ExternalForces[i] for every particle whose owner (ParticleAssets[i], the
// asset it belongs to) is not in ExcludedOwners; the time step is not used.
// Spread over the task workers, each index writing its own particle.
struct ClothAccelerationRule {
  Vector3 Acceleration{0.0f, 0.0f, 0.0f};
  HashSet<int32_t> ExcludedOwners;
  void operator()(ClothSolver& Solver, float) const;
};

// Neighbours of each particle: the particles sharing an edge with it, in
// the order the edges first appear.
class ClothNeighbourMap {
 public:
  // Null for a particle without neighbours or outside the mesh.
  const DynArray<int32_t>* Find(int32_t Particle) const {
    const int32_t Slot = Particle - Base;
    return (Slot >= 0 && Slot < Lists.GetCount() && !Lists[Slot].IsEmpty()) ? &Lists[Slot] : nullptr;
  }
  int32_t GetBase() const { return Base; }
  int32_t GetSpan() const { return Lists.GetCount(); }

 private:
  friend class ClothTriangleMesh;
  int32_t Base = 0;
  DynArray<DynArray<int32_t>> Lists;
};

// The triangles of one asset, in solver particle indices, and the topology
// derived from them.
class ClothTriangleMesh {
 public:
  explicit ClothTriangleMesh(DynArray<ClothTriangle> Triangles);

  const DynArray<ClothTriangle>& GetElementData() const { return Triangles; }
  const ClothNeighbourMap& GetNeighbourMap() const { return Neighbours; }
  // Every edge once, as (lower, higher), in the order edges first appear.
  const DynArray<ClothParticlePair>& GetEdges() const { return Edges; }
  // One pair per edge shared by two triangles: the two corners opposite the
  // edge (the wings), in edge order. These are the bending springs.
  const DynArray<ClothParticlePair>& GetSpringPairs() const { return SpringPairs; }
  const DynArray<ClothBendingElement>& GetBendingElements() const { return BendingElements; }
  // Each particle of a triangle once, ascending.
  void GetReferencedParticles(DynArray<int32_t>& Out) const;
  // Unit face normals (x1 - x0) x (x2 - x0), zero for a degenerate face.
  void ComputeFaceNormals(DynArray<Vector3>& Out, const DynArray<Vector3>& Positions) const;
  // Per particle of [Base, Base + span): the unit sum of the normals of
  // its faces (face normals weighted by nothing), zero without faces.
  void ComputeVertexNormals(DynArray<Vector3>& Out, const DynArray<Vector3>& FaceNormals) const;

 private:
  DynArray<ClothTriangle> Triangles;
  ClothNeighbourMap Neighbours;
  DynArray<ClothParticlePair> Edges;
  DynArray<ClothParticlePair> SpringPairs;
  DynArray<ClothBendingElement> BendingElements;
};

// Tethers: long-range limits from kinematic particles.
struct ClothTetherRule {
  DynArray<DynArray<int32_t>> Paths;  // anchor first, moving particle last
  DynArray<float> RestLengths;
  DynArray<float> Multipliers;  // XPBD form only
  float Stiffness = 0.0f;
  ClothRuleCorePart Core;
};

enum class ClothTetherMode : uint8_t {
  // Rest length = the straight distance from the anchor at build time.
  Distance = 0,
  // Rest length = that distance times the scale argument.
  ScaledDistance = 1,
};

// Builds a tether rule over the particles the neighbour map covers. The
// search runs over the map: every free particle (inverse mass not 0) that a
// kinematic particle reaches gets one path from each of its MaxAnchors
// nearest kinematic particles (nearest by edge count; equal counts go to
// the anchor nearer in a straight line, then to the lower index). Its paths
// are stored, and so applied, in that order. A path holds the anchor, then the free particle (moving
// particle last), so that its length is the straight distance between them
// and a tether pulls the particle straight towards its anchor: a path along
// the mesh would hand the stretch of every edge on it to its last particle
// and overshoot. Particles that no anchor reaches get no path. Scale applies
// in ScaledDistance mode only; other mode values read as Distance.
std::shared_ptr<ClothTetherRule> BuildClothTethers(const ClothSolver& Solver, const ClothNeighbourMap& Map,
                                                   int32_t MaxAnchors, float Stiffness, float Scale, uint8_t Mode);

// Linear-blend skinning of an asset's mesh.
struct ClothBoneInfluence {
  int32_t Bone[4];
  float Weight[4];
};

struct ClothSkinning {
  // Positions and normals of the mesh's vertices through the weighted bone
  // matrices (indices through BoneMap into Matrices), then through
  // ComponentToSimulation, written from First on. A vertex without
  // influences, or whose bones are out of range, takes its reference pose.
  static void SkinParticles(const DynArray<int32_t>& BoneMap, const DynArray<Vector3>& ReferencePositions,
                            const DynArray<Vector3>& ReferenceNormals,
                            const DynArray<ClothBoneInfluence>& Influences, const Transform& ComponentToSimulation,
                            const Matrix44* Matrices, int32_t MatrixCount, DynArray<Vector3>& OutPositions,
                            DynArray<Vector3>& OutNormals, int32_t First);
};

// Asset records.
// The base of the settings records an asset carries: a reflected object
// class without a constructor of its own (abstract), so that records are
// made, stored and collected through the object system. Its class name is
// the key of the asset's config map.
class ClothConfigBase : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ClothConfigBase, ReflectedObject)

 public:
  virtual const char* GetConfigClassName() const = 0;
};

enum class ClothWeightMapKind : uint8_t {
  MaxDistance = 1,      // also the kinematic map of the masses
  BackstopOffset = 2,
  BackstopRadius = 3,
  AnimationDrive = 4,
};

// An asset's simulation mesh: reference pose, triangles (asset-local
// indices), skinning influences and weight maps (value k belongs to the
// asset's particle k).
struct ClothMeshData {
  int32_t VertexCount = 0;
  DynArray<Vector3> Positions;
  DynArray<Vector3> Normals;
  DynArray<int32_t> Indices;  // triples
  DynArray<ClothBoneInfluence> Influences;
  DynArray<std::pair<uint8_t, DynArray<float>>> WeightMaps;
  // The asset's own collision bodies, carried by its bones (BoneMap).
  ClothCollisionData Collision;

  // Null when the asset has no map of that kind.
  const DynArray<float>* GetWeightMap(ClothWeightMapKind Kind) const {
    for (const auto& Map : WeightMaps)
      if (Map.first == uint8_t(Kind)) return &Map.second;
    return nullptr;
  }
  DynArray<float>& SetWeightMap(ClothWeightMapKind Kind, DynArray<float> Values) {
    for (auto& Map : WeightMaps)
      if (Map.first == uint8_t(Kind)) return Map.second = std::move(Values);
    WeightMaps.Add({uint8_t(Kind), std::move(Values)});
    return WeightMaps.Last().second;
  }
};

// The collision bodies of an asset's skeleton: one setup per body, each
// naming its bone (null entries are skipped).
struct ClothBoneCollisionAsset {
  DynArray<const CollisionSetup*> Setups;
};

struct ClothAsset {
  DynArray<std::pair<const char*, ClothConfigBase*>> Configs;
  ClothMeshData Mesh;
  DynArray<int32_t> BoneMap;  // mesh bone -> skeleton bone
  int32_t ReferenceBone = 0;
  // The mesh's bones by name (for the bone collision asset's setups).
  HashMap<InternedName, int32_t> BoneNames;
  const ClothBoneCollisionAsset* BoneCollision = nullptr;

  ClothConfigBase* FindConfig(const char* ClassName) const;
};

// What the owner of a simulation supplies for a frame (and for
// registration): the pose of the component and its bones, the skinning
// matrices, the world's gravity and wind, the frame's step and how the
// component moved.
struct ClothSimulationContext {
  DynArray<Transform> BoneTransforms;  // component space
  const Matrix44* SkinningMatrices = nullptr;
  int32_t SkinningMatrixCount = 0;
  Transform ComponentTransform{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};
  Vector3 WorldGravity{0.0f, 0.0f, -980.665f};
  Vector3 WindVelocity{0.0f, 0.0f, 0.0f};
  float DeltaTime = 0.0f;
  // 0 none, 1 teleport (carry the cloth with the component), 2 teleport
  // and reset (every particle on its animated position, at rest).
  uint8_t TeleportMode = 0;
  float MaxDistanceScale = 1.0f;
};
