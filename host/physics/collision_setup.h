#pragma once
// The physics collision objects the subsystems fill: a collision setup with
// box, sphere, capsule, tapered-capsule and convex elements (convex hulls
// with their triangles as 8-bit indices), and the physics data made from
// it.
//
// This host keeps no physics scene: "physics data" is the setup's cooked
// state, a version that CreatePhysicsData raises and InvalidatePhysicsData
// clears, so owners and tests can tell whether the data matches the
// elements.
#include <cstdint>

#include "core/containers/callable_record.h"
#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/io/format_version.h"
#include "host/text/names.h"
#include "host/objects/objects.h"

struct CollisionBoxElement {
  Vector3 Center{0, 0, 0};
  float Rotation[3] = {0, 0, 0};  // degrees: pitch, yaw, roll
  float Extent[3] = {0, 0, 0};    // full sizes along x, y and z

  // The eight corners, rotated and placed: corner I lies on the + side of x
  // when bit 1 of I is set, of y for bit 2 and of z for bit 4.
  void GetCorners(Vector3 (&Out)[8]) const;
};

struct CollisionSphereElement {
  Vector3 Center{0, 0, 0};
  float Radius = 0;
};

// A capsule along the element's z axis: Length between the centres of its
// end balls, centred on Center.
struct CollisionCapsuleElement {
  Vector3 Center{0, 0, 0};
  float Rotation[3] = {0, 0, 0};  // degrees: pitch, yaw, roll
  float Radius = 0;
  float Length = 0;
};

// A capsule whose end balls differ: Radius0 at the +z end, Radius1 at -z.
struct CollisionTaperedCapsuleElement {
  Vector3 Center{0, 0, 0};
  float Rotation[3] = {0, 0, 0};  // degrees: pitch, yaw, roll
  float Radius0 = 0;
  float Radius1 = 0;
  float Length = 0;
};

// A convex hull given by its points; UpdateFromVertices derives the rest.
struct ConvexHullShape {
  DynArray<Vector3> Vertices;
  // Derived: the box around the points and their mean.
  Vector3 BoundsMin{0, 0, 0};
  Vector3 BoundsMax{0, 0, 0};
  Vector3 Center{0, 0, 0};
  bool HasBounds = false;
  // The hull's triangles: three 8-bit indices into Vertices per face.
  DynArray<uint8_t> FaceIndices;

  int32_t GetFaceCount() const { return FaceIndices.GetCount() / 3; }
  void GetFace(int32_t Face, uint8_t Out[3]) const {
    for (int32_t C = 0; C < 3; ++C) Out[C] = FaceIndices[3 * Face + C];
  }

  // Drops repeated points (exactly equal ones) and recomputes the bounds
  // and centre; an empty hull has no bounds.
  void UpdateFromVertices();

  // The hull's face planes, normals pointing out (n . p = w on the face,
  // n . p <= w inside), each face once: every plane through three points
  // that has all points on its inner side. Empty for a flat or smaller
  // point set.
  void GetPlanes(DynArray<Plane>& Out) const;
  // Replaces the points by the corners of the intersection of the planes'
  // inner half-spaces (the intersections of three planes that lie inside
  // every plane), updating the bounds. Reference points only scale the
  // tolerance. False, with the hull unchanged, when fewer than 4 corners
  // result.
  bool BuildFromPlanes(const DynArray<Plane>& Planes, const DynArray<Vector3>& Reference);
};

class MaterialRenderProxy;
class RenderBatchCollector;

// The elements of a collision setup, as the bounds and drawing queries take
// them.
struct CollisionElementSet {
  DynArray<CollisionBoxElement> Boxes;
  DynArray<CollisionSphereElement> Spheres;
  DynArray<ConvexHullShape> Convexes;

  int32_t GetElementCount() const { return Boxes.GetCount() + Spheres.GetCount() + Convexes.GetCount(); }
  // The box around every element placed by T (not valid without elements;
  // a convex hull without points adds nothing).
  BoundsRecord CalcBoxBounds(const Transform& T) const;
  // Draws the elements placed by T for the collision view of ViewIndex:
  // Solid draws each as a mesh with Material (the default material's proxy
  // when null), else as lines in Color. NoComponent marks a setup drawn
  // for no component, DrawnInCollisionView a proxy shown in the collision
  // view (both recorded on lines and meshes' settings). Boxes with 12
  // edges, spheres with three circles of 16 segments, convex hulls with the
  // edges of their faces.
  void DrawElements(const Transform& T, Color8 Color, const MaterialRenderProxy* Material, bool NoComponent,
                    bool Solid, bool DrawnInCollisionView, int32_t ViewIndex, RenderBatchCollector& Collector) const;
};

class CollisionSetup;
// Told when asynchronous physics-data creation ends: success, and the setup.
using PhysicsDataCompletion = CallableRecord<void(bool, CollisionSetup*), 32>;

class CollisionSetup : public ReflectedObject, public CollisionElementSet {
  DECLARE_REFLECTED_CLASS(CollisionSetup, ReflectedObject)

 public:
  CollisionSetup() = default;
  // Aborts a creation still pending.
  ~CollisionSetup() override;

  // The identity of the setup's current physics data; owners give it a new
  // one whenever the elements change.
  Guid SetupGuid;

  uint8_t CollisionMode = 0;
  // The bone a body of a skeleton's collision follows (the empty name when
  // it follows none) and its capsules.
  InternedName BoneName;
  DynArray<CollisionCapsuleElement> Capsules;
  DynArray<CollisionTaperedCapsuleElement> TaperedCapsules;

  const CollisionElementSet& GetElements() const { return *this; }
  // Forgets the physics data made from the elements.
  void InvalidatePhysicsData() { PhysicsDataVersion = 0; }
  // Makes the physics data of the current elements.
  void CreatePhysicsData() { PhysicsDataVersion = ++CreatedCount; }
  bool HasPhysicsData() const { return PhysicsDataVersion != 0; }
  int32_t GetCreatedCount() const { return CreatedCount; }

  // Asynchronous creation: the data of the elements as they are now is made
  // at the core ticker's next tick (a later frame), then Completion(true,
  // this) runs on the main thread. Starting again replaces a pending
  // creation (its completion never runs); so does Abort, which leaves the
  // setup's current data as it is.
  void CreatePhysicsDataAsync(PhysicsDataCompletion Completion);
  void AbortPhysicsDataCreation();
  bool IsCreatingPhysicsData() const { return Pending != nullptr; }

 private:
  friend struct PendingPhysicsData;
  int32_t PhysicsDataVersion = 0;
  int32_t CreatedCount = 0;
  struct PendingPhysicsData* Pending = nullptr;
};

// A new collision setup inside Outer.
CollisionSetup* NewCollisionSetup(ReflectedObject* Outer);

// ---------------------------------------------------------------------------
// Bodies and the physics scene. A body is a collision setup placed in a
// world's physics scene for an owner: it is made (copying a template's
// settings), initialised into a scene, moved (a teleport skips the sweep
// from the old place; both are counted), scaled, and terminated, which takes
// it out of its scene. Destroying a body terminates it first.

class PhysicsScene;
class World;

// Bits of PhysicsBody::Flags.
namespace PhysicsBodyFlag {
inline constexpr uint8_t CollisionEnabled = 1u << 0;
inline constexpr uint8_t QueryOnly = 1u << 1;
inline constexpr uint8_t NotifyContacts = 1u << 2;
inline constexpr uint8_t AutoWeld = 1u << 4;
inline constexpr uint8_t SimulatePhysics = 1u << 7;
}  // namespace PhysicsBodyFlag

class PhysicsBody {
 public:
  PhysicsBody() = default;
  ~PhysicsBody() { Terminate(false); }
  PhysicsBody(const PhysicsBody&) = delete;
  PhysicsBody& operator=(const PhysicsBody&) = delete;

  // Takes the template's settings (flags, profile, mass scale); not its
  // placement, owner or scene.
  void CopyFromTemplate(const PhysicsBody& Template);
  // Places Setup at WorldTransform for Owner in Scene (null: in no scene);
  // false, and nothing changes, without a setup or on a body already
  // initialised.
  bool Initialize(const CollisionSetup* Setup, const Transform& WorldTransform, ReflectedObject* Owner,
                  PhysicsScene* Scene);
  void SetWorldTransform(const Transform& WorldTransform, bool Teleport);
  void SetScale(const Vector3& Scale);
  // Leaves the scene; KeepData is recorded. Nothing for a body not
  // initialised.
  void Terminate(bool KeepData);
  // Moves the vertices of the body's triangle mesh without rebuilding it:
  // the body keeps a copy and counts the updates.
  void UpdateTriMeshVertices(const DynArray<Vector3>& NewVertices);
  const DynArray<Vector3>& GetTriMeshVertices() const { return TriMeshVertices; }
  int32_t GetTriMeshVertexUpdates() const { return TriMeshVertexUpdates; }

  bool IsInitialized() const { return Initialized; }
  uint8_t Flags = PhysicsBodyFlag::CollisionEnabled;
  InternedName CollisionProfile;
  float MassScale = 1.0f;
  int32_t InstanceIndex = -1;  // the owner's instance the body belongs to, -1 none

  const CollisionSetup* Setup = nullptr;
  Transform Placement{{0, 0, 0, 1}, {0, 0, 0, 0}, {1, 1, 1, 0}};
  WeakObjectReference Owner;
  PhysicsScene* Scene = nullptr;
  int32_t Moves = 0;
  int32_t Teleports = 0;

 private:
  bool Initialized = false;
  DynArray<Vector3> TriMeshVertices;
  int32_t TriMeshVertexUpdates = 0;
};

class PhysicsScene {
 public:
  // The bodies in the scene, in the order they entered it.
  const DynArray<PhysicsBody*>& GetBodies() const { return Bodies; }

 private:
  friend class PhysicsBody;
  DynArray<PhysicsBody*> Bodies;
};

// The physics scene of World (made on first use, dropped when the world is
// destroyed); null for a null world.
PhysicsScene* GetPhysicsScene(World* World);
