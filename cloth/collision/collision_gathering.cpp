/*
 * Turns cloth collision data into the solver's collision particles, and skeleton bone setups into
 * that data. GatherBoneCollisionData fills the sphere, connection, box and convex arrays and a
 * list of bones; AddCollisionShapes then reads such arrays, with a bone list as its map, and asks
 * the solver for particles one batch at a time. Each batch gets a run of consecutive indices, so
 * the number requested must equal the number placed. PlaceCollider writes the shape to the solver
 * and the bone and local pose to the placement arrays under the same index.
 */
#include "cloth/collision/collision_gathering.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cloth/collision/collision_shapes.h"
#include "core/math/euler_rotation.h"
#include "core/math/quaternion_math.h"
#include "core/math/scalar_math.h"
#include "core/math/transform_math.h"

namespace {

// Writes particle I's bone and local pose and gives it Shape.
void PlaceCollider(ClothSolver& Solver, const ColliderPlacement& Placement, int32_t I, int32_t Bone,
                   const Transform& Local, std::unique_ptr<CollisionShape> Shape) {
  ColliderParticles& Colliders = Solver.CollisionParticles;
  Colliders.Positions[I] = {0.0f, 0.0f, 0.0f};
  Colliders.Rotations[I] = {0.0f, 0.0f, 0.0f, 1.0f};
  Colliders.SetShape(I, std::move(Shape));
  if (Placement.BoneIndices.IsValidIndex(I)) Placement.BoneIndices[I] = Bone;
  if (Placement.LocalTransforms.IsValidIndex(I)) Placement.LocalTransforms[I] = Local;
}

// The rotation that turns +z onto the unit U, in double precision.
Quaternion RotationFromZ(const Vector3& U) {
  // Double keeps the squares of tiny components from vanishing: 1e-23 squared is zero in float but
  // not in double, and XY is divided by below.
  const double XY = double(U.x) * U.x + double(U.y) * U.y;
  if (XY == 0.0) return CollisionCapsuleAlongZ;
  // H is the squared cosine of half the angle to +z, from (1 + cos) / 2. The clamp stops a U.z
  // rounded past 1 from putting a negative number under the root. For U = (1, 0, 0), H is 0.5 and
  // S about 0.707, giving (0, 0.707, 0, 0.707), a quarter turn about y.
  const double H = (std::clamp(double(U.z), -1.0, 1.0) + 1.0) * 0.5;
  const double S = std::sqrt(1.0 - H) / std::sqrt(XY);
  return {float(-U.y * S), float(U.x * S), 0.0f, float(std::sqrt(H))};
}

// Picks the shape by centre distance first and radius difference second. The sphere and the union
// are built in the bone's frame and keep an identity Local, while the capsule is built around its
// own origin and needs Local to place it. Centres (0, 0, 0) and (0, 0, 10) with radii of 2 give a
// capsule from z = -5 to 5 and a Local translation of (0, 0, 5); radii 1 and 2 give the union.
std::unique_ptr<CollisionShape> ShapeOfConnection(const ClothCollisionSphere& A, const ClothCollisionSphere& B,
                                                  Transform& Local) {
  Local = IdentityTransform;
  const Vector3 Offset = B.Center - A.Center;
  const float M = std::sqrt(LengthSquared(Offset));
  const float RMax = std::max(A.Radius, B.Radius), RMin = std::min(A.Radius, B.Radius);
  // Must come before the other cases, which need a direction between the centres.
  if (M < CollisionGatherEpsilon) return std::make_unique<CollisionSphere>(A.Center, RMax);
  if (RMax - RMin >= CollisionGatherEpsilon) {
    DynArray<std::unique_ptr<CollisionShape>> Parts;
    // The tapered capsule ends in flat discs, so the two spheres supply the rounded ends.
    Parts.Add(std::make_unique<CollisionTaperedCapsule>(
        CollisionTaperedCapsule::FromEnds(A.Center, B.Center, A.Radius, B.Radius)));
    Parts.Add(std::make_unique<CollisionSphere>(A.Center, A.Radius));
    Parts.Add(std::make_unique<CollisionSphere>(B.Center, B.Radius));
    return std::make_unique<CollisionShapeUnion>(std::move(Parts));
  }
  const Vector3 U = Vector3UnitOrFallback(Offset);
  const Vector3 Middle = (A.Center + B.Center) * 0.5f;
  Local = MakeTransform(RotationFromZ(U), Middle, {1.0f, 1.0f, 1.0f});
  auto Capsule = std::make_unique<CollisionCapsule>();
  Capsule->Start = {0.0f, 0.0f, -M * 0.5f};
  Capsule->Axis = {0.0f, 0.0f, 1.0f};
  Capsule->Length = M;
  // The radii differ by less than the tolerance here, so the larger one covers both ends.
  Capsule->Radius = RMax;
  return Capsule;
}

// The convex of a record, or null when it has too few points or planes or
// a plane that cannot be normalised.
std::unique_ptr<CollisionShape> ShapeOfConvex(const ConvexCollisionRecord& Record) {
  if (Record.Points.GetCount() < 4 || Record.Planes.GetCount() < 4) return nullptr;
  auto Convex = std::make_unique<CollisionConvex>();
  Convex->Planes.Reserve(Record.Planes.GetCount());
  for (const Vector4& Plane : Record.Planes) {
    const Vector3 N{Plane.x, Plane.y, Plane.z};
    const float S = LengthSquared(N);
    // Written as a negated comparison so that a NaN normal is rejected too.
    if (!(S > CollisionGatherPlaneEpsilon)) return nullptr;
    const float Inverse = ReciprocalSqrt(S);
    const Vector3 Unit = N * Inverse;
    // A plane is stored as normal and w with Dot(normal, x) = w, so w is scaled along with the
    // normal. (0, 0, 2, 6) becomes the unit normal (0, 0, 1) through the point (0, 0, 3).
    Convex->Planes.Add({Unit * (Plane.w * Inverse), Unit});
  }
  Convex->SurfaceParticles = Record.Points;
  AxisAlignedBox Bounds;
  for (const Vector3& P : Record.Points) Bounds.Add(P);
  Convex->LocalBounds = Bounds;
  const Vector3 Extent = Bounds.Max - Bounds.Min;
  // Volume and centre of mass are taken from the bounding box, not from the hull itself.
  Convex->Volume = Extent.x * Extent.y * Extent.z;
  Convex->CenterOfMass = (Bounds.Min + Bounds.Max) * 0.5f;
  return Convex;
}

EulerRotation AsEuler(const float Rotation[3]) { return {Rotation[0], Rotation[1], Rotation[2]}; }

// Two spheres and their connection along the element's axis, the first at
// Center + Sign * axis * h: a zero length gives one free sphere of the
// larger radius at Center instead.
void AddCapsule(ClothCollisionData& Out, int32_t Bone, const Vector3& Center, const float Rotation[3], float Length,
                float FirstRadius, float SecondRadius, float Sign) {
  if (Length == 0.0f) {
    Out.Spheres.Add({Bone, std::max(FirstRadius, SecondRadius), Center});
    return;
  }
  Vector3 Axis;
  EulerRotationRotateVector(AsEuler(Rotation), Axis, BoneCapsuleAxis);
  // Sign decides which end gets FirstRadius. With Length 10, no rotation and Sign 1, the first
  // sphere lies 5 above Center along z and the second 5 below.
  const Vector3 Half = Axis * (Length * 0.5f * Sign);
  const int32_t First = Out.Spheres.Add({Bone, FirstRadius, Center + Half});
  const int32_t Second = Out.Spheres.Add({Bone, SecondRadius, Center - Half});
  Out.SphereConnections.Add({First, Second});
}

}  // namespace

// The Bones list filled by GatherBoneCollisionData fits as BoneMap, because its records carry
// positions in that list.
int32_t MapColliderBone(const DynArray<int32_t>& BoneMap, int32_t Index) {
  return BoneMap.IsValidIndex(Index) ? BoneMap[Index] : -1;
}

// Particles do not match data entries one to one: three spheres with the single connection {0, 1}
// yield one connection particle followed by one free sphere.
void AddCollisionShapes(ClothSolver& Solver, const ColliderPlacement& Placement, const ClothCollisionData& Data,
                        const DynArray<int32_t>& BoneMap, int32_t Group) {
  const int32_t SphereCount = Data.Spheres.GetCount();
  DynArray<uint8_t> Used;
  Used.SetCountZeroedElem(SphereCount, false);

  // 1. Sphere connections. One naming a sphere that does not exist is
  // skipped (it would read outside the spheres).
  const auto NamesSpheres = [SphereCount](const ClothSphereConnection& C) {
    return C.First >= 0 && C.First < SphereCount && C.Second >= 0 && C.Second < SphereCount;
  };
  // Counted ahead because the solver hands out the whole batch at once. The loop below has to
  // filter with the same test, or indices would be left without a shape or run past the batch.
  int32_t Valid = 0;
  for (const ClothSphereConnection& C : Data.SphereConnections) Valid += NamesSpheres(C) ? 1 : 0;
  if (Valid > 0) {
    int32_t I = Solver.AddColliderParticles(Valid, Group);
    for (const ClothSphereConnection& C : Data.SphereConnections) {
      if (!NamesSpheres(C)) continue;
      const ClothCollisionSphere& A = Data.Spheres[C.First];
      const ClothCollisionSphere& B = Data.Spheres[C.Second];
      Transform Local;
      std::unique_ptr<CollisionShape> Shape = ShapeOfConnection(A, B, Local);
      // The particle follows the first sphere's bone; the second sphere's bone index is not
      // consulted.
      PlaceCollider(Solver, Placement, I++, MapColliderBone(BoneMap, A.BoneIndex), Local, std::move(Shape));
      Used[C.First] = Used[C.Second] = 1;
    }
  }

  // 2. The spheres no connection uses: exactly the ones counted.
  int32_t Free = 0;
  for (uint8_t Flag : Used) Free += Flag ? 0 : 1;
  if (Free > 0) {
    int32_t I = Solver.AddColliderParticles(Free, Group);
    for (int32_t S = 0; S < SphereCount; ++S) {
      if (Used[S]) continue;
      const ClothCollisionSphere& Sphere = Data.Spheres[S];
      PlaceCollider(Solver, Placement, I++, MapColliderBone(BoneMap, Sphere.BoneIndex), IdentityTransform,
                    std::make_unique<CollisionSphere>(Sphere.Center, Sphere.Radius));
    }
  }

  // 3. Convexes.
  if (!Data.Convexes.IsEmpty()) {
    int32_t I = Solver.AddColliderParticles(Data.Convexes.GetCount(), Group);
    for (const ConvexCollisionRecord& Record : Data.Convexes) {
      std::unique_ptr<CollisionShape> Shape = ShapeOfConvex(Record);
      // The batch size is already fixed, so a rejected record still needs a shape at its index.
      if (!Shape) Shape = std::make_unique<CollisionSphere>(Vector3{0.0f, 0.0f, 0.0f}, 1.0f);
      PlaceCollider(Solver, Placement, I++, MapColliderBone(BoneMap, Record.BoneIndex), IdentityTransform,
                    std::move(Shape));
    }
  }

  // 4. Boxes.
  if (!Data.Boxes.IsEmpty()) {
    int32_t I = Solver.AddColliderParticles(Data.Boxes.GetCount(), Group);
    for (const ClothCollisionBox& Box : Data.Boxes) {
      // The box is symmetric about its own origin; its centre and rotation live in the local pose.
      PlaceCollider(Solver, Placement, I++, MapColliderBone(BoneMap, Box.BoneIndex),
                    MakeTransform(Box.Rotation, Box.Center, {1.0f, 1.0f, 1.0f}),
                    std::make_unique<CollisionBox>(-Box.HalfExtents, Box.HalfExtents));
    }
  }
}

void GatherBoneCollisionData(const ClothBoneCollisionAsset& Asset, const HashMap<InternedName, int32_t>& BoneNames,
                             ClothCollisionData& Out, DynArray<int32_t>& Bones) {
  for (const CollisionSetup* Setup : Asset.Setups) {
    if (!Setup) continue;
    int32_t BoneIndex = -1;
    const bool Empty = IsPredefinedNameIndex(Setup->BoneName.Index, 0) && Setup->BoneName.Number == 0;
    if (!Empty)
      if (const int32_t* Found = BoneNames.Find(Setup->BoneName)) BoneIndex = *Found;
    // B is a position in Bones, not a skeleton bone. Null setups add no entry, so with Bones empty
    // at first, the setups {a, null, b} give b position 1. An unknown bone still takes an entry,
    // holding -1.
    const int32_t B = Bones.Add(BoneIndex);

    for (const CollisionCapsuleElement& Capsule : Setup->Capsules)
      AddCapsule(Out, B, Capsule.Center, Capsule.Rotation, Capsule.Length, Capsule.Radius, Capsule.Radius, -1.0f);
    for (const CollisionSphereElement& Sphere : Setup->Spheres) Out.Spheres.Add({B, Sphere.Radius, Sphere.Center});
    // Extent holds full edge lengths: an edge of 4 becomes a half extent of 2.
    for (const CollisionBoxElement& Box : Setup->Boxes)
      Out.Boxes.Add({Box.Center, EulerRotationToQuaternion(AsEuler(Box.Rotation)),
                     Vector3{Box.Extent[0], Box.Extent[1], Box.Extent[2]} * 0.5f, B});
    for (const CollisionTaperedCapsuleElement& Tapered : Setup->TaperedCapsules)
      AddCapsule(Out, B, Tapered.Center, Tapered.Rotation, Tapered.Length, Tapered.Radius0, Tapered.Radius1, 1.0f);
    for (const ConvexHullShape& Hull : Setup->Convexes) {
      ConvexCollisionRecord Record;
      Record.BoneIndex = B;
      const int32_t VertexCount = Hull.Vertices.GetCount();
      for (int32_t Face = 0; Face < Hull.GetFaceCount(); ++Face) {
        uint8_t Index[3];
        Hull.GetFace(Face, Index);
        if (Index[0] >= VertexCount || Index[1] >= VertexCount || Index[2] >= VertexCount) continue;
        const Vector3& P0 = Hull.Vertices[Index[0]];
        // The winding of the face sets the side the normal points to. Corners (0, 0, 3), (1, 0,
        // 3), (0, 1, 3) give the normal (0, 0, 1) and w = 3, the form ShapeOfConvex expects.
        const Vector3 N = Vector3UnitOrFallback(Cross(Hull.Vertices[Index[1]] - P0, Hull.Vertices[Index[2]] - P0));
        Record.Planes.Add({N.x, N.y, N.z, Dot(N, P0)});
      }
      // Only planes are filled in above; ShapeOfConvex also needs Points, so this runs after the
      // last plane and before the record is stored.
      Record.Complete();
      Out.Convexes.Add(Record);
    }
  }
}
