/*
 * Moves cloth particles by predicted positions and holds the collider, mesh, tether and skinning
 * code around that step. ClothSolver::Advance places kinematic particles and colliders first,
 * gathers forces, predicts candidate positions, lets the constraint rules and then the collisions
 * correct them, and reads the new velocities back from the corrected move. Particles are plain
 * indices shared by the parallel arrays, and an asset index per particle selects damping, gravity
 * scale, thickness and the colliders that touch it. ClothTriangleMesh derives edges, neighbours
 * and bending elements from triangles; wind reads its triangles and the tether search walks a
 * neighbour map. An inverse mass of zero marks a kinematic particle throughout.
 */
#include "host/physics/cloth_solver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/transform_math.h"

namespace {

// True for zero, and for a NaN too, as both comparisons then fail; such a particle is left out of
// integration and collision.
bool SolverParticleIsKinematic(float InverseMass) { return !(InverseMass > 0.0f) && !(InverseMass < 0.0f); }

}  // namespace

DEFINE_REFLECTED_CLASS(ClothConfigBase, u"/Script/ClothSolver", ClassFlagAbstract)

// ---- Particle sets

void ParticleArrays::Resize(int32_t NewCount) {
  // A negative count empties the set.
  if (NewCount < 0) NewCount = 0;
  ResizeArray(Positions, NewCount, Vector3{0.0f, 0.0f, 0.0f});
  // Each attribute array follows Positions to the same count, so one index is valid in them all.
  // An empty slot is one that AddResizer may fill again.
  for (const std::function<void(int32_t)>& Resizer : Attributes)
    if (Resizer) Resizer(NewCount);
}

// Returns the index of the first new particle; with nothing to add, the present count is returned
// and no array is touched.
int32_t ParticleArrays::AddParticles(int32_t Added) {
  const int32_t First = GetCount();
  if (Added > 0) Resize(First + Added);
  return First;
}

int32_t ParticleArrays::AddResizer(std::function<void(int32_t)> Resizer) {
  // Run before the callable is stored, so that an array registered late matches the particles
  // already there, and because the moves below leave Resizer without its target.
  Resizer(GetCount());
  for (int32_t Slot = 0; Slot < Attributes.GetCount(); ++Slot)
    if (!Attributes[Slot]) {
      // Filling a gap rather than closing it keeps the slot numbers given out earlier valid.
      Attributes[Slot] = std::move(Resizer);
      return Slot;
    }
  return Attributes.Add(std::move(Resizer));
}

ColliderParticles::ColliderParticles() {
  // Identity is given explicitly because an all-zero quaternion is not a rotation.
  AddAttributeArray(Rotations, Quaternion{0.0f, 0.0f, 0.0f, 1.0f});
  AddAttributeArray(Geometries);
  AddAttributeArray(OwnedGeometries);
  AddAttributeArray(ShapeLists);
  AddAttributeArray(LocalBounds);
  AddAttributeArray(WorldBounds);
  AddAttributeArray(HasBounds);
  AddAttributeArray(ShortIndices);
  AddAttributeArray(Groups);
}

void ColliderParticles::RegisterDynamicArrays() {
  // Registering twice would give each array two resizers. The flag also tells ApplyCollisions
  // whether Velocities may be indexed.
  if (HasDynamicArrays) return;
  AddAttributeArray(Velocities);
  AddAttributeArray(AngularVelocities);
  AddAttributeArray(KinematicTargets);
  AddAttributeArray(ExtraVectors);
  AddAttributeArray(ExtraRotations, Quaternion{0.0f, 0.0f, 0.0f, 1.0f});
  HasDynamicArrays = 1;
}

// Only the new colliders receive Group. ApplyCollisions compares it with a particle's asset index,
// so it decides which cloth the collider can touch.
int32_t ColliderParticles::Add(int32_t Added, int32_t Group) {
  const int32_t First = AddParticles(Added);
  for (int32_t I = First; I < GetCount(); ++I) Groups[I] = Group;
  return First;
}

Transform ColliderParticles::GetParticleTransform(int32_t I, float Scale) const {
  const Vector3& P = Positions[I];
  return {Rotations[I], {P.x, P.y, P.z, 0.0f}, {Scale, Scale, Scale, 0.0f}};
}

// Takes ownership of Shape; a null one clears the collider. Geometries holds the plain pointer
// that the other code reads, OwnedGeometries keeps the object alive, and both must change
// together.
void ColliderParticles::SetShape(int32_t I, std::unique_ptr<CollisionShape> Shape) {
  if (I < 0 || I >= GetCount()) return;
  // The pointer has to be read before the move on the next line, which leaves Shape null.
  Geometries[I] = Shape.get();
  OwnedGeometries[I] = std::move(Shape);
  // UpdateParticle writes world bounds only for shapes that report a bounding box, so this covers
  // the others.
  if (Geometries[I]) WorldBounds[I] = Geometries[I]->ComputeWorldBounds(GetParticleTransform(I));
  // Must follow the swap: until it runs, the shape records still point at parts of the previous
  // shape.
  UpdateParticle(I);
}

// Brings the per-part records and bounds into line with the collider's current shape and pose.
// Call it after either changes.
void ColliderParticles::UpdateParticle(int32_t I) {
  if (I < 0 || I >= GetCount()) return;
  const CollisionShape* Shape = Geometries[I];
  auto& List = ShapeLists[I];
  const int32_t Parts = Shape ? Shape->GetPartCount() : 0;
  // Records are rebuilt only when the part count differs; otherwise the same objects are kept and
  // just pointed at the new parts. Going from a one-part to a three-part shape makes three fresh
  // records with PartIndex 0, 1 and 2.
  if (List.GetCount() != Parts) {
    List.Reset();
    for (int32_t Part = 0; Part < Parts; ++Part) {
      List.Add(std::make_unique<ParticleShape>());
      List.Last()->PartIndex = Part;
    }
  }
  const Transform Pose = GetParticleTransform(I);
  for (std::unique_ptr<ParticleShape>& Record : List) {
    Record->Particle = I;
    Record->Shape = Shape ? Shape->GetPart(Record->PartIndex) : nullptr;
    Record->UpdateWorldBounds(Pose);
  }
  // With no shape or no box the flag becomes 0 and the two bounds keep their old values, so read
  // the flag before them.
  HasBounds[I] = Shape && Shape->HasBoundingBox() ? 1 : 0;
  if (HasBounds[I]) {
    LocalBounds[I] = Shape->GetLocalBounds();
    WorldBounds[I] = LocalBounds[I].TransformedBy(Pose);
  }
}

// Points the existing records at their collider's index and current geometry, using the PartIndex
// they hold. Unlike UpdateParticle it adds no records and leaves the bounds alone, so it relies on
// the record counts already fitting the shapes.
void ColliderParticles::RebindShapeLists() {
  const int32_t Count = std::min(ShapeLists.GetCount(), Geometries.GetCount());
  for (int32_t I = 0; I < Count; ++I)
    for (std::unique_ptr<ParticleShape>& Record : ShapeLists[I]) {
      if (!Record) continue;
      Record->Particle = I;
      Record->Shape = Geometries[I] ? Geometries[I]->GetPart(Record->PartIndex) : nullptr;
    }
}

// ---- Collision data

void ClothCollisionData::Append(const ClothCollisionData& Other) {
  // Taken before the append, since connections name spheres by index: with 3 spheres present, an
  // incoming connection {0, 1} becomes {3, 4}.
  const int32_t Offset = Spheres.GetCount();
  Spheres.Append(Other.Spheres);
  for (const ClothSphereConnection& Connection : Other.SphereConnections)
    SphereConnections.Add({Connection.First + Offset, Connection.Second + Offset});
  Convexes.Append(Other.Convexes);
  Boxes.Append(Other.Boxes);
}

void ClothCollisionData::Reset() {
  Spheres.Reset();
  SphereConnections.Reset();
  Convexes.Reset();
  Boxes.Reset();
}

// Derives a hull's corner points from its planes by intersecting each triple and keeping the
// points that no plane cuts off. For a cube, 6 planes make 20 triples; the 12 holding an opposite
// pair are skipped and the other 8 give the corners. The work grows with about the fourth power of
// the plane count. Points that are already filled are left as they are.
void ConvexCollisionRecord::Complete() {
  if (!Points.IsEmpty()) return;
  // Unit planes, each distinct plane once (a hull's coplanar triangles give
  // one plane each).
  struct UnitPlane {
    Vector3 Normal;
    float Distance;
  };
  DynArray<UnitPlane> Unit;
  for (const Vector4& Plane : Planes) {
    const Vector3 N{Plane.x, Plane.y, Plane.z};
    const float S = LengthSquared(N);
    // A normal this short cannot be normalised; the negated test drops NaN as well.
    if (!(S > SmallSquaredLength)) continue;
    const float Inverse = 1.0f / std::sqrt(S);
    // The distance is scaled with the normal so that the plane stays put: {0, 0, 2, 4} becomes
    // normal {0, 0, 1} at distance 2.
    const UnitPlane Candidate{N * Inverse, Plane.w * Inverse};
    const bool Seen = Unit.FindByPredicate([&](const UnitPlane& U) {
      return Dot(U.Normal, Candidate.Normal) > 1.0f - 1.0e-6f &&
             std::fabs(U.Distance - Candidate.Distance) <= ConvexCornerTolerance;
    }) >= 0;
    if (!Seen) Unit.Add(Candidate);
  }
  const int32_t N = Unit.GetCount();
  for (int32_t A = 0; A < N; ++A)
    for (int32_t B = A + 1; B < N; ++B) {
      const Vector3 AB = Cross(Unit[A].Normal, Unit[B].Normal);
      // Nearly parallel planes share no usable line.
      if (LengthSquared(AB) < 1.0e-10f) continue;
      for (int32_t C = B + 1; C < N; ++C) {
        const float Det = Dot(Unit[C].Normal, AB);
        // The third plane runs along the line of the first two, so there is no single meeting
        // point, and Det is a divisor below.
        if (std::fabs(Det) < 1.0e-6f) continue;
        // The meeting point of three planes n . p = d.
        const Vector3 P = (Cross(Unit[B].Normal, Unit[C].Normal) * Unit[A].Distance +
                           Cross(Unit[C].Normal, Unit[A].Normal) * Unit[B].Distance + AB * Unit[C].Distance) *
                          (1.0f / Det);
        bool Inside = true;
        // Normals point outwards: a positive value lies beyond that plane. The tolerance keeps
        // rounding from rejecting a corner against the very planes that form it.
        for (int32_t K = 0; K < N && Inside; ++K)
          Inside = Dot(Unit[K].Normal, P) - Unit[K].Distance <= ConvexCornerTolerance;
        if (!Inside) continue;
        // A corner where more than three planes meet turns up once per triple; the apex of a
        // four-sided pyramid is found 4 times and stored once.
        const bool Known = Points.FindByPredicate([&](const Vector3& Q) {
          return LengthSquared(Q - P) <= ConvexCornerTolerance * ConvexCornerTolerance;
        }) >= 0;
        if (!Known) Points.Add(P);
      }
    }
}

ClothWindRecord MakeClothWindRecord(const ClothTriangleMesh& Mesh, std::function<Vector3()> Velocity, int32_t Flag,
                                    float Coefficient, float Factor) {
  ClothWindRecord Record;
  // Only the address is kept, so the mesh must outlive the record.
  Record.Mesh = &Mesh;
  Record.WindVelocity = std::move(Velocity);
  // One force slot per triangle, filled by ApplyWind.
  Record.TriangleForces.SetCountZeroedElem(Mesh.GetElementData().GetCount(), false);
  Record.Flag = Flag;
  Record.Coefficient = Factor * WindCoefficientScale * Coefficient;
  return Record;
}

// Appends Count zeroed particles and returns the first index. Their inverse mass is zero, so they
// count as kinematic until the caller sets masses.
int32_t ClothSolver::AddParticles(int32_t Count, int32_t AssetIndex) {
  const int32_t First = ParticleCount;
  if (Count <= 0) return First;
  ParticleCount += Count;
  Positions.SetCountZeroedElem(ParticleCount, false);
  CandidatePositions.SetCountZeroedElem(ParticleCount, false);
  Velocities.SetCountZeroedElem(ParticleCount, false);
  ExternalForces.SetCountZeroedElem(ParticleCount, false);
  Masses.SetCountZeroedElem(ParticleCount, false);
  InverseMasses.SetCountZeroedElem(ParticleCount, false);
  for (int32_t I = 0; I < Count; ++I) ParticleAssets.Add(AssetIndex);
  if (AssetIndex >= 0) {
    // The three per-asset arrays grow together up to AssetIndex, with no damping, full gravity and
    // no thickness as defaults. Index 2 on empty arrays adds three entries. A negative index has
    // no entry, and Advance uses the same damping and gravity defaults for it.
    while (PerAssetDamping.GetCount() <= AssetIndex) {
      PerAssetDamping.Add(0.0f);
      PerAssetGravityScale.Add(1.0f);
      PerAssetThickness.Add(0.0f);
    }
  }
  return First;
}

void ClothSolver::ApplyWind() {
  for (ClothWindRecord& Record : WindFields) {
    if (!Record.Mesh || !Record.WindVelocity) continue;
    // Sampled once per record, so one wind value holds for the whole mesh in this step.
    const Vector3 Wind = Record.WindVelocity();
    const DynArray<ClothTriangle>& Triangles = Record.Mesh->GetElementData();
    for (int32_t T = 0; T < Triangles.GetCount(); ++T) {
      const int32_t* I = Triangles[T].Index;
      const Vector3 Area2 =
          Cross(Positions[I[1]] - Positions[I[0]], Positions[I[2]] - Positions[I[0]]);
      const Vector3 Velocity = (Velocities[I[0]] + Velocities[I[1]] + Velocities[I[2]]) * (1.0f / 3.0f);
      // Drag along the face normal, proportional to the area facing the
      // relative wind: 0.5 * |n2| * (v . n) n with n2 = twice the area.
      const Vector3 Relative = Wind - Velocity;
      // Area2 and its unit vector flip together, so the winding does not change the force. With
      // Area2 {0, 0, 4}, relative wind {0, 0, 3} and coefficient 1, the force is {0, 0, 6} and
      // each corner gets {0, 0, 2}.
      const Vector3 Force = Area2 * (Record.Coefficient * 0.5f * Dot(Relative, Vector3UnitOrFallback(Area2)));
      if (T < Record.TriangleForces.GetCount()) Record.TriangleForces[T] = Force;
      const Vector3 Share = Force * (1.0f / 3.0f);
      for (int C = 0; C < 3; ++C) ExternalForces[I[C]] = ExternalForces[I[C]] + Share;
    }
  }
}

// Advances the solver by one step of Dt seconds; a zero, negative or NaN Dt changes nothing. The
// order of the stages matters, as each reads what the one before it wrote.
void ClothSolver::Advance(float Dt) {
  if (!(Dt > 0.0f)) return;
  Time += Dt;
  const float InverseDt = 1.0f / Dt;
  for (int32_t I = 0; I < ParticleCount; ++I) {
    if (!SolverParticleIsKinematic(InverseMasses[I])) continue;
    // A kinematic particle's velocity comes from how far the callback moved it, so wind and rules
    // see its real motion. Its candidate is set as well because constraints work on candidates.
    const Vector3 Old = Positions[I];
    if (KinematicUpdate) KinematicUpdate(*this, Dt, Time, I);
    Velocities[I] = (Positions[I] - Old) * InverseDt;
    CandidatePositions[I] = Positions[I];
  }
  // Collider poses must be up to date before ApplyCollisions reads them.
  if (CollisionUpdate)
    for (int32_t C = 0; C < CollisionParticles.GetCount(); ++C) CollisionUpdate(CollisionParticles, Dt, Time, C);

  // The rules and the wind add to these sums, so last step's values have to be cleared first.
  for (int32_t I = 0; I < ParticleCount; ++I) ExternalForces[I] = {0.0f, 0.0f, 0.0f};
  for (ClothConstraintCallable& Rule : ForceRules) Rule(*this, Dt);
  ApplyWind();
  for (int32_t I = 0; I < ParticleCount; ++I) {
    const float W = InverseMasses[I];
    if (SolverParticleIsKinematic(W)) continue;
    const int32_t Asset = ParticleAssets[I];
    // Checking the damping array covers the gravity scale too, since AddParticles grows both
    // together.
    const bool Known = Asset >= 0 && Asset < PerAssetDamping.GetCount();
    const float GravityScale = Known ? PerAssetGravityScale[Asset] : 1.0f;
    const float Damping = Known ? std::clamp(PerAssetDamping[Asset], 0.0f, 1.0f) : 0.0f;
    Vector3 V = Velocities[I] + (Gravity * GravityScale + ExternalForces[I] * W) * Dt;
    // Damping is the fraction lost per 1/60 second, whatever the step length: 0.1 leaves 0.9 of
    // the velocity after 1/60 and 0.81 after 1/30.
    if (Damping > 0.0f) V = V * std::pow(1.0f - Damping, Dt * 60.0f);
    Velocities[I] = V;
    CandidatePositions[I] = Positions[I] + V * Dt;
  }

  // Resets run once per step, ahead of the first constraint pass, not between passes.
  for (ClothResetCallable& Reset : ResetRules) Reset();
  const int32_t Iterations = std::max(IterationCount, 1);
  for (int32_t Pass = 0; Pass < Iterations; ++Pass)
    for (ClothConstraintCallable& Rule : ConstraintRules) Rule(*this, Dt);
  // Comes after the constraint passes, so that no constraint pulls a particle back into a collider
  // within this step.
  ApplyCollisions(Dt);

  for (int32_t I = 0; I < ParticleCount; ++I) {
    if (SolverParticleIsKinematic(InverseMasses[I])) continue;
    // The velocity is taken from the corrected move, which is how constraints and collisions
    // affect it; it must be computed before Positions is overwritten.
    Velocities[I] = (CandidatePositions[I] - Positions[I]) * InverseDt;
    Positions[I] = CandidatePositions[I];
  }
}

// Pushes candidate positions out of the colliders of the same group and applies friction. Only
// candidates change here; Advance turns the result into velocities.
void ClothSolver::ApplyCollisions(float Dt) {
  ColliderParticles& Colliders = CollisionParticles;
  const int32_t ColliderCount = Colliders.GetCount();
  if (ColliderCount == 0 || ParticleCount == 0) return;
  // Leaving one collider can push a particle into another, so the whole set is gone through
  // repeatedly.
  for (int32_t Pass = 0; Pass < ClothCollisionPasses; ++Pass) {
    for (int32_t C = 0; C < ColliderCount; ++C) {
      const CollisionShape* Shape = Colliders.Geometries[C];
      if (!Shape) continue;
      const int32_t Group = Colliders.Groups[C];
      const float Thickness = Group >= 0 && Group < PerAssetThickness.GetCount() ? PerAssetThickness[Group] : 0.0f;
      const Quaternion Rotation = Colliders.Rotations[C];
      // The conjugate undoes the rotation only for a unit quaternion, so collider rotations must
      // be normalised.
      const Quaternion Inverse = QuaternionConjugate(Rotation);
      const Vector3 Origin = Colliders.Positions[C];
      // How far the collider itself travels in this step; friction is measured against it, so that
      // cloth resting on a moving body is carried along.
      const Vector3 Motion = Colliders.HasDynamicArrays ? Colliders.Velocities[C] * Dt : Vector3{0.0f, 0.0f, 0.0f};
      // The world bounds, grown by the thickness, reject most particles
      // without a transform; they follow the collider's interpolated pose.
      const bool Bounded = Shape->HasBoundingBox();
      AxisAlignedBox Reach;
      if (Bounded) {
        Reach = Shape->ComputeWorldBounds(Colliders.GetParticleTransform(C));
        Reach.Min = Reach.Min - Vector3{Thickness, Thickness, Thickness};
        Reach.Max = Reach.Max + Vector3{Thickness, Thickness, Thickness};
      }
      for (int32_t I = 0; I < ParticleCount; ++I) {
        if (ParticleAssets[I] != Group || SolverParticleIsKinematic(InverseMasses[I])) continue;
        Vector3& P = CandidatePositions[I];
        if (Bounded && (P.x < Reach.Min.x || P.x > Reach.Max.x || P.y < Reach.Min.y || P.y > Reach.Max.y ||
                        P.z < Reach.Min.z || P.z > Reach.Max.z))
          continue;
        Vector3 LocalNormal;
        const float Distance = Shape->SignedDistance(QuaternionRotateVector(Inverse, P - Origin), LocalNormal);
        if (!(Distance < Thickness)) continue;
        const Vector3 Normal = QuaternionRotateVector(Rotation, LocalNormal);
        // A particle 0.5 inside with thickness 1 has distance -0.5 and is moved out by 1.5, onto
        // the thickened surface.
        const float Depth = Thickness - Distance;
        P = P + Normal * Depth;
        // Friction on the move along the surface relative to the collider:
        // it loses up to ClothCollisionFriction times the depth pushed out,
        // so that a small slide stops (static) and a large one slows.
        const Vector3 Relative = (P - Positions[I]) - Motion;
        const Vector3 Tangential = Relative - Normal * Dot(Relative, Normal);
        const float Slide = std::sqrt(LengthSquared(Tangential));
        const float Limit = ClothCollisionFriction * Depth;
        // With a limit of 0.2, a slide of 0.1 is cancelled entirely and one of 0.5 is cut to 0.3.
        P = P - (Slide <= Limit ? Tangential : Tangential * (Limit / Slide));
      }
    }
  }
}

// Adds acceleration times mass, which Advance multiplies by the inverse mass again, so light and
// heavy particles accelerate alike. Each index writes only its own force.
void ClothAccelerationRule::operator()(ClothSolver& Solver, float) const {
  if (ExcludedOwners.IsEmpty()) {
    ClothSolver::ParallelFor(Solver.ParticleCount, [&](int32_t I) {
      Solver.ExternalForces[I] = Solver.ExternalForces[I] + Acceleration * Solver.Masses[I];
    });
    return;
  }
  ClothSolver::ParallelFor(Solver.ParticleCount, [&](int32_t I) {
    // Owners are asset indices: a whole cloth is exempted, not single particles.
    if (ExcludedOwners.Contains(Solver.ParticleAssets[I])) return;
    Solver.ExternalForces[I] = Solver.ExternalForces[I] + Acceleration * Solver.Masses[I];
  });
}

// Builds the mesh's topology once from its triangles. Neighbour lists cover the index range from
// the lowest to the highest particle used, offset by Base; indices in the range that no triangle
// uses keep empty lists.
ClothTriangleMesh::ClothTriangleMesh(DynArray<ClothTriangle> InTriangles) : Triangles(std::move(InTriangles)) {
  int32_t Low = 0, High = -1;
  for (const ClothTriangle& T : Triangles)
    for (int C = 0; C < 3; ++C) {
      // True only at the first corner, where it seeds the range. With no triangles High stays
      // below Low and no lists are made.
      if (High < Low) Low = High = T.Index[0];
      Low = std::min(Low, T.Index[C]);
      High = std::max(High, T.Index[C]);
    }
  Neighbours.Base = Low;
  Neighbours.Lists.AddDefaulted(High >= Low ? High - Low + 1 : 0);
  // Edges in order of first appearance; for each, the first triangle's
  // winding and its third corner, and the other triangle's third corner.
  struct EdgeUse {
    int32_t From, To, Wing, OtherWing;
  };
  DynArray<EdgeUse> Uses;
  HashSet<ClothParticlePair> Seen;
  DynArray<int32_t> EdgeOf;  // pair index (in Seen order) -> Uses index
  for (const ClothTriangle& T : Triangles) {
    for (int C = 0; C < 3; ++C) {
      const int32_t A = T.Index[C], B = T.Index[(C + 1) % 3], Wing = T.Index[(C + 2) % 3];
      // Sorted ends make the edge the same key from either triangle, while Uses keeps the first
      // triangle's direction.
      const ClothParticlePair Key{std::min(A, B), std::max(A, B)};
      const int32_t Found = Seen.FindIndex(Key);
      if (Found < 0) {
        Seen.Add(Key);
        Edges.Add(Key);
        Uses.Add({A, B, Wing, -1});
        DynArray<int32_t>& ListA = Neighbours.Lists[A - Low];
        DynArray<int32_t>& ListB = Neighbours.Lists[B - Low];
        if (!ListA.Contains(B)) ListA.Add(B);
        if (!ListB.Contains(A)) ListB.Add(A);
      } else {
        // Seen's slots are dense while nothing is removed: slot = edge index.
        EdgeUse& Use = Uses[Found];
        // Only the first differing third corner is recorded, so a third triangle on the same edge
        // adds no bending element.
        if (Use.OtherWing < 0 && Wing != Use.Wing) Use.OtherWing = Wing;
      }
    }
  }
  for (const EdgeUse& Use : Uses) {
    if (Use.OtherWing < 0) continue;
    // Triangles {0, 1, 2} and {2, 1, 3} share edge 1-2, giving the element {1, 2, 0, 3} and the
    // spring pair {0, 3}. Border edges have no second corner and were skipped above.
    BendingElements.Add({{Use.From, Use.To, Use.Wing, Use.OtherWing}});
    SpringPairs.Add({std::min(Use.Wing, Use.OtherWing), std::max(Use.Wing, Use.OtherWing)});
  }
}

void ClothTriangleMesh::GetReferencedParticles(DynArray<int32_t>& Out) const {
  Out.Empty();
  for (int32_t Slot = 0; Slot < Neighbours.Lists.GetCount(); ++Slot)
    if (!Neighbours.Lists[Slot].IsEmpty()) Out.Add(Neighbours.Base + Slot);
}

// One unit normal per triangle, in triangle order; Positions must cover the particle indices used.
void ClothTriangleMesh::ComputeFaceNormals(DynArray<Vector3>& Out, const DynArray<Vector3>& Positions) const {
  Out.SetCountZeroedElem(Triangles.GetCount(), false);
  for (int32_t T = 0; T < Triangles.GetCount(); ++T) {
    const int32_t* I = Triangles[T].Index;
    Out[T] = Vector3UnitOrFallback(Cross(Positions[I[1]] - Positions[I[0]], Positions[I[2]] - Positions[I[0]]));
  }
}

// Out starts at Neighbours.Base, not particle 0: particle p is found at p - Base. Unit face
// normals are summed, so a small triangle weighs as much as a large one.
void ClothTriangleMesh::ComputeVertexNormals(DynArray<Vector3>& Out, const DynArray<Vector3>& FaceNormals) const {
  Out.SetCountZeroedElem(Neighbours.Lists.GetCount(), false);
  for (Vector3& N : Out) N = {0.0f, 0.0f, 0.0f};
  for (int32_t T = 0; T < Triangles.GetCount() && T < FaceNormals.GetCount(); ++T)
    for (int C = 0; C < 3; ++C) {
      Vector3& N = Out[Triangles[T].Index[C] - Neighbours.Base];
      N = N + FaceNormals[T];
    }
  for (Vector3& N : Out) N = Vector3UnitOrFallback(N);
}

// Ties each free particle to its nearest kinematic particles, with nearness counted in mesh edges.
// Reads the solver's current positions and inverse masses, so both must be set beforehand. With no
// anchors allowed or an empty map the rule has no paths.
std::shared_ptr<ClothTetherRule> BuildClothTethers(const ClothSolver& Solver, const ClothNeighbourMap& Map,
                                                   int32_t MaxAnchors, float Stiffness, float Scale, uint8_t Mode) {
  auto Rule = std::make_shared<ClothTetherRule>();
  Rule->Stiffness = Stiffness;
  const int32_t Base = Map.GetBase(), Span = Map.GetSpan();
  Rule->Core.Construct(Base, Base + Span);
  const float RestScale = Mode == uint8_t(ClothTetherMode::ScaledDistance) ? Scale : 1.0f;
  if (MaxAnchors <= 0 || Span == 0) return Rule;
  // One breadth-first search per anchor; each free particle keeps the
  // MaxAnchors nearest (distance, anchor) results.
  struct Candidate {
    int32_t Hops, Anchor;
    float DistanceSquared;
    // Fewer hops first; equal hops go to the anchor nearer in a straight
    // line, then to the lower anchor. A particle's paths are applied in this
    // order, and the order of two tethers on one particle moves where it
    // settles: a tie broken by anchor index alone gives mirrored particles
    // their tethers in opposite orders and drapes a symmetric cloth
    // lopsidedly.
    bool Before(const Candidate& Other) const {
      if (Hops != Other.Hops) return Hops < Other.Hops;
      if (DistanceSquared != Other.DistanceSquared) return DistanceSquared < Other.DistanceSquared;
      return Anchor < Other.Anchor;
    }
  };
  DynArray<DynArray<Candidate>> Best;
  Best.AddDefaulted(Span);
  DynArray<int32_t> Distance, Queue;
  DynArray<int32_t> Anchors;
  for (int32_t Slot = 0; Slot < Span; ++Slot) {
    const int32_t P = Base + Slot;
    // Anchors come out in ascending particle order, which makes the last tie-break in Before
    // repeatable.
    if (P < Solver.ParticleCount && Map.Find(P) && SolverParticleIsKinematic(Solver.InverseMasses[P])) Anchors.Add(P);
  }
  for (int32_t A = 0; A < Anchors.GetCount(); ++A) {
    Distance.Empty();
    Distance.AddUninitialized(Span);
    std::fill(Distance.begin(), Distance.end(), -1);
    Queue.Empty();
    Queue.Add(Anchors[A]);
    Distance[Anchors[A] - Base] = 0;
    // The queue is read by a moving head and never popped, so particles come up in order of hop
    // count.
    for (int32_t Head = 0; Head < Queue.GetCount(); ++Head) {
      const int32_t V = Queue[Head];
      const DynArray<int32_t>* Next = Map.Find(V);
      if (!Next) continue;
      for (int32_t W : *Next) {
        const int32_t Slot = W - Base;
        // The first visit is along a shortest route, so later ones are ignored; this also ends the
        // search on closed loops.
        if (Distance[Slot] >= 0) continue;
        Distance[Slot] = Distance[V - Base] + 1;
        Queue.Add(W);
        // Kinematic particles get no tether, yet the search continues through them.
        if (W < Solver.ParticleCount && !SolverParticleIsKinematic(Solver.InverseMasses[W])) {
          DynArray<Candidate>& List = Best[Slot];
          // A is an index into Anchors, not a particle index; it is translated when the path is
          // built.
          List.Add({Distance[Slot], A, LengthSquared(Solver.Positions[W] - Solver.Positions[Anchors[A]])});
          // Keep the list in order and short.
          for (int32_t K = List.GetCount() - 1; K > 0 && List[K].Before(List[K - 1]); --K)
            std::swap(List[K], List[K - 1]);
          // The last entry is the worst after the insertion above, so dropping it keeps the best
          // MaxAnchors.
          if (List.GetCount() > MaxAnchors) List.Pop(false);
        }
      }
    }
  }
  for (int32_t Slot = 0; Slot < Span; ++Slot) {
    for (const Candidate& C : Best[Slot]) {
      DynArray<int32_t> Path;
      Path.Add(Anchors[C.Anchor]);
      Path.Add(Base + Slot);
      // The rest length is the straight distance between the two ends, not the length along the
      // edges; hops only decide which anchors are chosen.
      const float Length = std::sqrt(LengthSquared(Solver.Positions[Path[0]] - Solver.Positions[Path[1]]));
      Rule->Paths.Add(std::move(Path));
      Rule->RestLengths.Add(Length * RestScale);
    }
  }
  return Rule;
}

// Blends each reference vertex by up to four bone matrices, then applies the component transform,
// and writes from index First onwards. Output arrays must already have their size.
void ClothSkinning::SkinParticles(const DynArray<int32_t>& BoneMap, const DynArray<Vector3>& ReferencePositions,
                                  const DynArray<Vector3>& ReferenceNormals,
                                  const DynArray<ClothBoneInfluence>& Influences,
                                  const Transform& ComponentToSimulation, const Matrix44* Matrices,
                                  int32_t MatrixCount, DynArray<Vector3>& OutPositions, DynArray<Vector3>& OutNormals,
                                  int32_t First) {
  const Matrix44 Component = TransformToMatrix(ComponentToSimulation);
  for (int32_t V = 0; V < ReferencePositions.GetCount(); ++V) {
    const int32_t Out = First + V;
    // Out only rises, so once it passes the end no later vertex can fit; a negative First writes
    // nothing.
    if (Out < 0 || Out >= OutPositions.GetCount() || Out >= OutNormals.GetCount()) break;
    const Vector3 P = ReferencePositions[V];
    const Vector3 N = V < ReferenceNormals.GetCount() ? ReferenceNormals[V] : Vector3{0.0f, 0.0f, 1.0f};
    Vector3 SkinnedP{0.0f, 0.0f, 0.0f}, SkinnedN{0.0f, 0.0f, 0.0f};
    float Total = 0.0f;
    if (V < Influences.GetCount() && Matrices) {
      const ClothBoneInfluence& Influence = Influences[V];
      for (int K = 0; K < 4; ++K) {
        const float W = Influence.Weight[K];
        const int32_t Local = Influence.Bone[K];
        // Influence bones are local indices that BoneMap translates to matrix indices; entries
        // that are unweighted or out of range at either stage are passed over.
        if (!(W > 0.0f) || Local < 0 || Local >= BoneMap.GetCount()) continue;
        const int32_t Bone = BoneMap[Local];
        if (Bone < 0 || Bone >= MatrixCount) continue;
        SkinnedP = SkinnedP + Matrix44TransformPosition(Matrices[Bone], P) * W;
        SkinnedN = SkinnedN + Matrix44TransformVector(Matrices[Bone], N) * W;
        Total += W;
      }
    }
    if (Total > 0.0f) {
      // Dividing by the weight actually used makes up for skipped influences: 0.5 and 0.25 are
      // divided by 0.75. The normal needs no such step, being normalised at the end.
      SkinnedP = SkinnedP * (1.0f / Total);
    } else {
      // With no usable influence the vertex keeps its reference pose and only follows the
      // component.
      SkinnedP = P;
      SkinnedN = N;
    }
    OutPositions[Out] = Matrix44TransformPosition(Component, SkinnedP);
    OutNormals[Out] = Vector3UnitOrFallback(Matrix44TransformVector(Component, SkinnedN));
  }
}

// Returns the first config whose name matches by content, case included; a null name or no match
// gives null. The asset's own pointer is handed out, not a copy.
ClothConfigBase* ClothAsset::FindConfig(const char* ClassName) const {
  for (const auto& Entry : Configs)
    if (Entry.first && ClassName && std::strcmp(Entry.first, ClassName) == 0) return Entry.second;
  return nullptr;
}
