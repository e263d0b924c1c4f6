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
//     4. A free particle's velocity becomes (Candidate - X) / Dt and its
//        position the candidate.
//   Non-finite values are not repaired: rules keep positions finite.
// - Per-asset tables, indexed by asset index (grown by AddParticles):
//   PerAssetDamping (fraction of a free particle's velocity removed per
//   1/60 s, clamped to [0, 1]), PerAssetGravityScale (factor on Gravity) and
//   PerAssetThickness (collision thickness kept for the collision stage;
//   nothing reads it yet).
// - Callables are called on the thread that calls Advance; ParallelFor
//   spreads one rule's work over the task workers in runs of consecutive
//   indices, each index writing only its own particle.
// - Nothing locks; one thread owns a solver.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_set.h"
#include "core/math/math_types.h"
#include "core/math/vector_math.h"
#include "host/objects.h"
#include "host/parallel_for.h"

class ClothSolver;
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

// The collision particles: one per collision body, with its pose and motion.
// Shapes join them with the collision stage.
struct ClothColliderParticles {
  int32_t Count = 0;
  DynArray<Vector3> Positions;
  DynArray<Quaternion> Rotations;
  DynArray<Vector3> Velocities;
  DynArray<Vector3> AngularVelocities;
  DynArray<int32_t> Groups;
  // Arrays registered from outside, resized with the set (first empty slot
  // reused, else appended).
  DynArray<DynArray<int32_t>*> ExtraIntArrays;

  int32_t Add(int32_t Added, int32_t Group);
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
// Coefficient.
inline constexpr float WindCoefficientScale = 0.5f;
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
using ClothKinematicCallable = std::function<void(ClothSolver&, float Dt, float Time, int32_t Index)>;
using ClothCollisionCallable =
    std::function<void(ClothColliderParticles&, float Dt, float Time, int32_t Index)>;

class ClothSolver {
 public:
  ClothSolver() = default;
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

  ClothColliderParticles CollisionParticles;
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

// Adds Masses[i] * Acceleration to ExternalForces[i] for every particle.
struct ClothAccelerationRule {
  Vector3 Acceleration{0.0f, 0.0f, 0.0f};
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

struct ClothAsset {
  DynArray<std::pair<const char*, ClothConfigBase*>> Configs;
  ClothMeshData Mesh;
  DynArray<int32_t> BoneMap;  // mesh bone -> skeleton bone
  int32_t ReferenceBone = 0;

  ClothConfigBase* FindConfig(const char* ClassName) const;
};
