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

// A pending asynchronous creation: a ticker client that makes the data at
// its first tick and tells the completion.
struct PendingPhysicsData final : TickerClientBase {
  CollisionSetup* Setup = nullptr;
  PhysicsDataCompletion Completion;

  bool Tick(float) override {
    CollisionSetup* Target = Setup;
    PhysicsDataCompletion Done = static_cast<PhysicsDataCompletion&&>(Completion);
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

CollisionSetup::~CollisionSetup() { AbortPhysicsDataCreation(); }

void CollisionSetup::CreatePhysicsDataAsync(PhysicsDataCompletion Completion) {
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
  if (!InSetup || Initialized) return false;
  Setup = InSetup;
  Placement = WorldTransform;
  Owner.Set(InOwner);
  Scene = InScene;
  if (Scene) Scene->Bodies.Add(this);
  Initialized = true;
  return true;
}

void PhysicsBody::SetWorldTransform(const Transform& WorldTransform, bool Teleport) {
  if (!Initialized) return;
  const Vector4 Scale = Placement.Scale;
  Placement = WorldTransform;
  Placement.Scale = Scale;  // the scale is SetScale's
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
  static const bool Listening = [] {
    WorldEvents::Destroyed().AddFunction([](World* Gone) {
      PhysicsScenes& Known = GetPhysicsScenes();
      const int32_t Index = Known.Worlds.Find(Gone);
      if (Index < 0) return;
      // Bodies still in the scene lose it; their owners terminate them.
      for (PhysicsBody* Body : Known.Scenes[Index]->GetBodies()) Body->Scene = nullptr;
      delete Known.Scenes[Index];
      Known.Worlds.RemoveAt(Index);
      Known.Scenes.RemoveAt(Index);
    });
    return true;
  }();
  (void)Listening;
  All.Worlds.Add(TargetWorld);
  All.Scenes.Add(new PhysicsScene);
  return All.Scenes.Last();
}
