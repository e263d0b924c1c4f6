/*
 * Converts convex hulls between vertices and planes, bounds collision elements, and manages
 * deferred physics data builds, bodies and scenes. Both hull conversions try triples, of vertices
 * or of planes, under a tolerance scaled to the points, and agree that a point is inside when
 * Dot(normal, point) <= w. A deferred build is a self-deleting ticker client that the setup points
 * to, so a new request or the setup's destruction can cancel it. Bodies join a scene in Initialize
 * and leave it in Terminate; a scene is made on the first request for its world and deleted when
 * that world is destroyed.
 */
#include "host/physics/collision_setup.h"

#include <algorithm>
#include <cmath>

#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/vector_math.h"
#include "host/tasks/ticker.h"
#include "host/world/world.h"

DEFINE_REFLECTED_CLASS(CollisionSetup, u"/Script/Host", 0)

void ConvexHullShape::UpdateFromVertices() {
  // Exact duplicates go first, keeping first-seen order, because a repeated vertex would pull the
  // average below towards itself.
  DynArray<Vector3> Unique;
  Unique.Reserve(Vertices.GetCount());
  for (const Vector3& V : Vertices)
    if (!Unique.Contains(V)) Unique.Add(V);
  Vertices = static_cast<DynArray<Vector3>&&>(Unique);
  HasBounds = !Vertices.IsEmpty();
  if (!HasBounds) {
    BoundsMin = BoundsMax = Center = {0, 0, 0};
    return;
  }
  BoundsRecord Box{};
  Vector3 Sum{0, 0, 0};
  for (const Vector3& V : Vertices) {
    BoundsRecordAddPoint(Box, V);
    Sum = Sum + V;
  }
  BoundsMin = Box.Min;
  BoundsMax = Box.Max;
  // The mean of the distinct vertices, not the middle of the box: x values 0, 1 and 5 give 2,
  // while the box's middle is 2.5.
  Center = Sum * (1.0f / float(Vertices.GetCount()));
}

void CollisionBoxElement::GetCorners(Vector3 (&Out)[8]) const {
  const Quaternion Turn = EulerRotationToQuaternion({Rotation[0], Rotation[1], Rotation[2]});
  for (int32_t I = 0; I < 8; ++I)
    Out[I] = Center + QuaternionRotateVector(Turn, {(I & 1 ? 0.5f : -0.5f) * Extent[0],
                                                    (I & 2 ? 0.5f : -0.5f) * Extent[1],
                                                    (I & 4 ? 0.5f : -0.5f) * Extent[2]});
}

BoundsRecord CollisionElementSet::CalcBoxBounds(const Transform& T) const {
  // Stays all zero when the set has no elements.
  BoundsRecord Out{{0, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}};
  const Matrix44 World = TransformToMatrix(T);
  auto Add = [&Out, &World](const Vector3& Local) { BoundsRecordAddPoint(Out, Matrix44TransformPosition(World, Local)); };
  for (const CollisionBoxElement& Box : Boxes) {
    Vector3 Corners[8];
    Box.GetCorners(Corners);
    for (const Vector3& Corner : Corners) Add(Corner);
  }
  // A sphere by the corners of its box: the result holds it under any
  // rotation and scale.
  for (const CollisionSphereElement& Sphere : Spheres)
    for (int32_t I = 0; I < 8; ++I)
      Add(Sphere.Center + Vector3{I & 1 ? Sphere.Radius : -Sphere.Radius, I & 2 ? Sphere.Radius : -Sphere.Radius,
                                  I & 4 ? Sphere.Radius : -Sphere.Radius});
  for (const ConvexHullShape& Hull : Convexes)
    for (const Vector3& V : Hull.Vertices) Add(V);
  return Out;
}

namespace {
// Relative to the largest absolute coordinate, so it grows with distance from the origin as well
// as size: 250 gives 0.025, and anything up to 1 gives 0.0001.
float HullTolerance(const DynArray<Vector3>& Points) {
  float Extent = 1.0f;
  for (const Vector3& P : Points) Extent = std::max({Extent, std::fabs(P.x), std::fabs(P.y), std::fabs(P.z)});
  return Extent * 1.0e-4f;
}
}  // namespace

// A triple of vertices spans a face when no vertex lies beyond it on one of its sides. Work grows
// with the fourth power of the vertex count, so this suits small hulls.
void ConvexHullShape::GetPlanes(DynArray<Plane>& Out) const {
  Out.Reset();
  const int32_t N = Vertices.GetCount();
  const float Tolerance = HullTolerance(Vertices);
  for (int32_t A = 0; A < N; ++A)
    for (int32_t B = A + 1; B < N; ++B)
      for (int32_t C = B + 1; C < N; ++C) {
        Vector3 Normal = Cross(Vertices[B] - Vertices[A], Vertices[C] - Vertices[A]);
        const float Length = std::sqrt(LengthSquared(Normal));
        // Length is twice the triangle's area, so this drops collinear triples; the negated test
        // drops NaN too.
        if (!(Length > Tolerance * Tolerance)) continue;
        Normal = Normal * (1.0f / Length);
        float W = Dot(Normal, Vertices[A]);
        int32_t Above = 0, Below = 0;
        for (const Vector3& P : Vertices) {
          const float D = Dot(Normal, P) - W;
          if (D > Tolerance) ++Above;
          if (D < -Tolerance) ++Below;
        }
        // Vertices on both sides mean the plane cuts through the hull.
        if (Above > 0 && Below > 0) continue;
        // Turns the normal outward. For a unit cube from 0 to 1, the top face may come out as (0,
        // 0, -1) with w -1; the bottom vertices then measure +1, and it becomes (0, 0, 1) with w
        // 1.
        if (Above > 0) Normal = -Normal, W = -W;
        // A face with more than three vertices is found once per triple, four times for a square,
        // and is stored once.
        bool Known = false;
        for (const Plane& Q : Out)
          Known = Known || (std::fabs(Q.x - Normal.x) + std::fabs(Q.y - Normal.y) + std::fabs(Q.z - Normal.z) < 1e-4f &&
                            std::fabs(Q.w - W) <= Tolerance);
        if (!Known) Out.Add({Normal.x, Normal.y, Normal.z, W});
      }
}

// Replaces the vertices with the corners of the planes. On failure it returns false and leaves the
// hull as it was.
bool ConvexHullShape::BuildFromPlanes(const DynArray<Plane>& Planes, const DynArray<Vector3>& Reference) {
  const float Tolerance = HullTolerance(Reference);
  DynArray<Vector3> Corners;
  const int32_t N = Planes.GetCount();
  for (int32_t A = 0; A < N; ++A)
    for (int32_t B = A + 1; B < N; ++B)
      for (int32_t C = B + 1; C < N; ++C) {
        const Vector3 Na{Planes[A].x, Planes[A].y, Planes[A].z}, Nb{Planes[B].x, Planes[B].y, Planes[B].z},
            Nc{Planes[C].x, Planes[C].y, Planes[C].z};
        const Vector3 BxC = Cross(Nb, Nc);
        const float Det = Dot(Na, BxC);
        // Two of the planes are nearly parallel, or all three nearly share a direction, so they
        // have no usable common point.
        if (std::fabs(Det) < 1.0e-6f) continue;
        // Cramer's rule for three planes: x = 1, y = 2 and z = 3 have Det 1 and meet at (1, 2, 3).
        const Vector3 P = (BxC * Planes[A].w + Cross(Nc, Na) * Planes[B].w + Cross(Na, Nb) * Planes[C].w) * (1.0f / Det);
        bool Inside = std::isfinite(P.x) && std::isfinite(P.y) && std::isfinite(P.z);
        // The tolerance keeps rounding from rejecting a corner against the very planes that define
        // it.
        for (int32_t K = 0; K < N && Inside; ++K)
          Inside = Planes[K].x * P.x + Planes[K].y * P.y + Planes[K].z * P.z <= Planes[K].w + Tolerance;
        if (!Inside) continue;
        bool Known = false;
        // Where more than three planes meet, several triples yield the same corner.
        for (const Vector3& Q : Corners) Known = Known || LengthSquared(Q - P) <= Tolerance * Tolerance;
        if (!Known) Corners.Add(P);
      }
  // Fewer than four corners cannot enclose a volume.
  if (Corners.GetCount() < 4) return false;
  Vertices = static_cast<DynArray<Vector3>&&>(Corners);
  FaceIndices.Reset();
  UpdateFromVertices();
  return true;
}

// A pending asynchronous creation: a ticker client that makes the data at
// its first tick and tells the completion.
struct PendingPhysicsData final : TickerClientBase {
  CollisionSetup* Setup = nullptr;
  PhysicsDataCompletion Completion;

  bool Tick(float) override {
    // Copied to locals because the members are gone after the delete below.
    CollisionSetup* Target = Setup;
    PhysicsDataCompletion Done = static_cast<PhysicsDataCompletion&&>(Completion);
    // Cleared first, so that an abort from here on finds nothing pending and cannot delete this
    // client while it is ticking.
    Target->Pending = nullptr;
    Target->InvalidatePhysicsData();
    Target->CreatePhysicsData();
    // The client goes before the completion runs: the completion may start
    // a new creation or destroy the setup.
    Unsubscribe();
    delete this;
    if (Done) Done(true, Target);
    return false;
  }
};

// Without this the ticker would later call a client whose Setup points at a destroyed object.
CollisionSetup::~CollisionSetup() { AbortPhysicsDataCreation(); }

void CollisionSetup::CreatePhysicsDataAsync(PhysicsDataCompletion Completion) {
  // A newer request replaces the pending one, whose completion then never runs.
  AbortPhysicsDataCreation();
  auto* Created = new PendingPhysicsData();
  Created->Setup = this;
  Created->Completion = static_cast<PhysicsDataCompletion&&>(Completion);
  Pending = Created;
  TickerClientBase::Construct(*Created, 0.0f, GetCoreTicker());
}

void CollisionSetup::AbortPhysicsDataCreation() {
  if (!Pending) return;
  PendingPhysicsData* Aborted = Pending;
  Pending = nullptr;
  delete Aborted;  // unsubscribes it
}

void PhysicsBody::UpdateTriMeshVertices(const DynArray<Vector3>& NewVertices) {
  TriMeshVertices = NewVertices;
  ++TriMeshVertexUpdates;
}

CollisionSetup* NewCollisionSetup(ReflectedObject* Outer) {
  if (!ValidateNewObjectOwner(Outer, u"NewCollisionSetup")) return nullptr;
  return ConstructObject<CollisionSetup>(Outer);
}

// ---------------------------------------------------------------------------
// Bodies

void PhysicsBody::CopyFromTemplate(const PhysicsBody& Template) {
  Flags = Template.Flags;
  CollisionProfile = Template.CollisionProfile;
  MassScale = Template.MassScale;
}

bool PhysicsBody::Initialize(const CollisionSetup* InSetup, const Transform& WorldTransform, ReflectedObject* InOwner,
                             PhysicsScene* InScene) {
  // Refused before anything changes; an initialized body must go through Terminate before it can
  // be set up again.
  if (!InSetup || Initialized) return false;
  Setup = InSetup;
  Placement = WorldTransform;
  Owner.Set(InOwner);
  Scene = InScene;
  // The scene holds a bare pointer to the body until Terminate removes it.
  if (Scene) Scene->Bodies.Add(this);
  Initialized = true;
  return true;
}

void PhysicsBody::SetWorldTransform(const Transform& WorldTransform, bool Teleport) {
  if (!Initialized) return;
  const Vector4 Scale = Placement.Scale;
  Placement = WorldTransform;
  Placement.Scale = Scale;  // the scale is SetScale's
  // A teleport counts as a move as well.
  ++Moves;
  if (Teleport) ++Teleports;
}

void PhysicsBody::SetScale(const Vector3& Scale) {
  if (Initialized) Placement.Scale = {Scale.x, Scale.y, Scale.z, 0.0f};
}

void PhysicsBody::Terminate(bool KeepData) {
  (void)KeepData;
  if (!Initialized) return;
  if (Scene) Scene->Bodies.RemoveAll(this);
  Scene = nullptr;
  Setup = nullptr;
  Initialized = false;
}

namespace {
// Parallel arrays: Scenes[i] belongs to Worlds[i], so both are added to and removed from together.
struct PhysicsScenes {
  DynArray<World*> Worlds;
  DynArray<PhysicsScene*> Scenes;
};
PhysicsScenes& GetPhysicsScenes() {
  static PhysicsScenes Scenes;
  return Scenes;
}
}  // namespace

PhysicsScene* GetPhysicsScene(World* TargetWorld) {
  if (!TargetWorld) return nullptr;
  PhysicsScenes& All = GetPhysicsScenes();
  const int32_t Found = All.Worlds.Find(TargetWorld);
  if (Found >= 0) return All.Scenes[Found];
  // The static initialiser runs once, so one handler serves all worlds however many scenes are
  // created.
  static const bool Listening = [] {
    WorldEvents::Destroyed().AddFunction([](World* Gone) {
      PhysicsScenes& Known = GetPhysicsScenes();
      const int32_t Index = Known.Worlds.Find(Gone);
      if (Index < 0) return;
      // Bodies still in the scene lose it; their owners terminate them.
      for (PhysicsBody* Body : Known.Scenes[Index]->GetBodies()) Body->Scene = nullptr;
      // Deleted after the loop above, so a later Terminate sees a null Scene and does not touch
      // freed memory.
      delete Known.Scenes[Index];
      Known.Worlds.RemoveAt(Index);
      Known.Scenes.RemoveAt(Index);
    });
    return true;
  }();
  (void)Listening;
  All.Worlds.Add(TargetWorld);
  // Scenes are allocated individually, so returned pointers stay valid when the array grows or
  // closes a gap.
  All.Scenes.Add(new PhysicsScene);
  return All.Scenes.Last();
}
