#include "cloth/collision/collider_archive.h"

#include <algorithm>
#include <cstring>

#include "cloth/collision/convex_hull.h"
#include "core/math/transform_math.h"

namespace {

constexpr int32_t BoxRecordVersion = 25;           // below: boxes as whole box records
constexpr int32_t BoundsVersion = 2;               // below: no particle bounds stored
constexpr int32_t ShortIndexVersion = 6;           // below: no short indices
constexpr int32_t KinematicTargetVersion = 9;      // below: no kinematic targets
constexpr int32_t BoundsRefreshVersion = 16;       // below (from 2): shape bounds refreshed
constexpr int32_t ConvexVolumeVersion = 20;        // below: volume recomputed
constexpr int32_t ExtraArraysVersion = 21;         // below: no extra vectors and rotations
constexpr int32_t CapsuleTrailerVersion = 30;      // below: a box and a reference follow a capsule
constexpr int32_t ConvexFaceVersion = 31;          // below: planes as plane records
constexpr int32_t SharedReferenceVersion = 5;      // ShapeReferenceVersion: below, the old owned form
constexpr int32_t FirstShapeListVersion = 1;       // ShapeListVersion: below, no shape lists
// The scale of a particle's transform when old shape bounds are refreshed.
constexpr float RefreshScale = 1.0f;
// The in-memory size of a shape record, for the size limit of the bulk
// arrays of box and plane records.
constexpr int64_t ShapeRecordLimitSize = 40;
// Bytes of a stored box or plane record: the common part and two vectors.
constexpr int64_t ShapeRecordStoredSize = 2 + 24;

int32_t PhysicsVersion(PhysicsArchive& Ar) {
  Ar.DeclareFormatVersion(PhysicsDataVersion);
  return Ar.GetFormatVersion(PhysicsDataVersion);
}

int32_t ReferenceVersion(PhysicsArchive& Ar) {
  Archive& Inner = Ar.GetInnerArchive();
  Inner.DeclareFormatVersion(ShapeReferenceVersion);
  return Inner.GetFormatVersion(ShapeReferenceVersion);
}

void SerializeQuad(Archive& Ar, Quaternion& Value) {
  Ar.SerializeFloat(Value.x);
  Ar.SerializeFloat(Value.y);
  Ar.SerializeFloat(Value.z);
  Ar.SerializeFloat(Value.w);
}

// Reads or writes a count. Loading refuses (false, error flag) a count met
// with the error flag set, a negative one (Negative is set), one whose
// elements cannot fit in the bytes left (MinStored bytes each), or, with the
// size-limit flag, one above 16 MiB of ElementSize elements. Elements that
// store nothing are bounded by the 16 MiB rule whatever the flag.
bool SerializeCheckedCount(PhysicsArchive& Ar, int32_t& Count, int64_t ElementSize, int64_t MinStored,
                           bool& Negative) {
  Negative = false;
  const bool HadError = Ar.Failed();
  Ar.SerializeInt32(Count);
  if (!Ar.IsLoading()) return !(Count != 0 && HadError);
  if (Count == 0) return !Ar.Failed();
  Negative = Count < 0;
  bool Valid = !HadError && !Ar.Failed() && Count > 0;
  if (Valid && (Ar.HasSizeLimit() || MinStored == 0) && Count > ArchiveArrayByteLimit / ElementSize) Valid = false;
  const int64_t Remaining = Ar.RemainingBytes();
  if (Valid && MinStored > 0 && Remaining >= 0 && int64_t(Count) * MinStored > Remaining) Valid = false;
  if (!Valid) {
    Ar.Fail();
    Count = 0;
  }
  return Valid;
}

// The element-wise form: the count, the array resized to it (new elements
// from MakeNew), each element through Element. A refused count leaves the
// array as it was, or empty when it was negative.
template <typename T, int32_t N, typename ElementFn>
void SerializeEach(PhysicsArchive& Ar, DynArray<T, N>& Array, int64_t ElementSize, int64_t MinStored,
                   ElementFn&& Element) {
  int32_t Count = Array.GetCount();
  bool Negative = false;
  if (!SerializeCheckedCount(Ar, Count, ElementSize, MinStored, Negative)) {
    if (Ar.IsLoading() && Negative) Array.Reset();
    return;
  }
  if (Ar.IsLoading()) Array.SetCountDefaulted(Count, false);
  for (int32_t I = 0; I < Array.GetCount() && !Ar.Failed(); ++I) Element(Array[I]);
}

// The bulk form: the count, then the elements (each made by Make before its
// values are read). Loading a refused count leaves the array as it was; a
// count of 0 empties it and releases its storage.
template <typename T, int32_t N, typename MakeFn, typename ElementFn>
void SerializeBulk(PhysicsArchive& Ar, DynArray<T, N>& Array, int64_t ElementSize, int64_t StoredSize, MakeFn&& Make,
                   ElementFn&& Element) {
  CountArrayBytes(Ar, Array);
  int32_t Count = Array.GetCount();
  bool Negative = false;
  if (!SerializeCheckedCount(Ar, Count, ElementSize, StoredSize, Negative)) return;
  if (!Ar.IsLoading()) {
    for (T& Value : Array) Element(Value);
    return;
  }
  Array.Empty(Count);
  for (int32_t I = 0; I < Count && !Ar.Failed(); ++I) {
    Array.Add(Make());
    Element(Array.Last());
  }
}

// The common step of both reference kinds. Loading: Slot ends as the shared
// object, a newly made one (its record read), or null. Saving: the tag, and
// the record at the first reference.
template <typename Object>
struct ReferenceKind;

template <>
struct ReferenceKind<CollisionShape> {
  static constexpr PhysicsArchive::ObjectType Type = PhysicsArchive::ObjectType::Shape;
  static CollisionShape* Create(PhysicsArchive& Ar, const CollisionShape* Current) {
    return CollisionShape::CreateFromArchive(Ar, Current);
  }
  static void Record(PhysicsArchive& Ar, CollisionShape& Shape) { Shape.SerializeReferenced(Ar); }
};

template <>
struct ReferenceKind<ParticleShape> {
  static constexpr PhysicsArchive::ObjectType Type = PhysicsArchive::ObjectType::ParticleShape;
  static ParticleShape* Create(PhysicsArchive& Ar, const ParticleShape*) { return ParticleShape::CreateFromArchive(Ar); }
  static void Record(PhysicsArchive& Ar, ParticleShape& Shape) { Shape.Serialize(Ar); }
};

// Returns true when loading made a new object for Slot.
template <typename Object>
bool SerializeReference(PhysicsArchive& Ar, Object*& Slot) {
  using Kind = ReferenceKind<Object>;
  Archive& Inner = Ar.GetInnerArchive();
  bool Present = Slot != nullptr;
  if (Ar.IsLoading() && Ar.Failed()) {
    Slot = nullptr;
    return false;
  }
  Inner.SerializeBool(Present);
  if (Ar.IsLoading()) {
    if (!Present || Ar.Failed()) {
      Slot = nullptr;
      if (Inner.HasError()) Ar.Fail();
      return false;
    }
    int32_t Tag = -1;
    Inner.SerializeInt32(Tag);
    if (Inner.HasError()) Ar.Fail();
    PhysicsArchive::LoadedObject* Entry = Ar.Failed() ? nullptr : Ar.FindOrAddLoadedEntry(Tag);
    if (!Entry) {
      Slot = nullptr;
      return false;
    }
    if (Entry->Object || Entry->Destroyed) {
      // A shared object: no record follows. It must be of this type and
      // still alive.
      if (Entry->Destroyed || Entry->Type != Kind::Type) {
        Ar.Fail();
        Slot = nullptr;
        return false;
      }
      Slot = static_cast<Object*>(Entry->Object);
      return false;
    }
    if (!Ar.EnterRecord()) {
      Slot = nullptr;
      return false;
    }
    Object* Made = Kind::Create(Ar, Slot);
    Slot = Made;
    if (Made) {
      // Stored at its tag before its record, as the saver numbers it, so
      // that a reference back to it reads as this object.
      Ar.SetLoaded(Tag, Made, Kind::Type);
      Kind::Record(Ar, *Made);
    }
    Ar.LeaveRecord();
    return Made != nullptr;
  }
  if (!Present) return false;
  int32_t Tag = Ar.FindSavedTag(Slot);
  if (Tag >= 0) {
    Inner.SerializeInt32(Tag);
    return false;
  }
  Tag = Ar.AddSavedObject(Slot);
  Inner.SerializeInt32(Tag);
  if (Ar.EnterRecord()) {
    Kind::Create(Ar, Slot);
    Kind::Record(Ar, *Slot);
    Ar.LeaveRecord();
  }
  Ar.FinishSavedObject(Slot);
  return false;
}

template <typename Object>
void SerializeOwnedReference(PhysicsArchive& Ar, std::unique_ptr<Object>& Slot) {
  Object* Copy = Slot.get();
  SerializeReference(Ar, Copy);
  if (!Ar.IsLoading() || Copy == Slot.get()) return;
  // The slot owns what it loaded: an object with another owner already (or
  // not of this load) is refused.
  if (Copy && !Ar.ClaimLoaded(Copy)) Copy = nullptr;
  Slot.reset(Copy);
}

// The whole box record of older data, into Box's corners.
void SerializeBoxAsRecord(PhysicsArchive& Ar, AxisAlignedBox& Box) {
  CollisionBox Record(Box.Min, Box.Max);
  if (Ar.IsLoading()) Record = CollisionBox(AxisAlignedBox{}.Min, AxisAlignedBox{}.Max);
  Record.SerializeReferenced(Ar);
  if (Ar.IsLoading() && !Ar.Failed()) Box = {Record.Min, Record.Max};
}

void SerializeBoxValue(PhysicsArchive& Ar, AxisAlignedBox& Box) {
  SerializeVector3(Ar, Box.Min);
  SerializeVector3(Ar, Box.Max);
}

Transform ParticleTransform(const ColliderParticles& Particles, int32_t I) {
  return Particles.GetParticleTransform(I, RefreshScale);
}

// The particles for which every array an old-data refresh reads holds an
// element.
int32_t RefreshableCount(const ColliderParticles& P) {
  return std::min({P.Positions.GetCount(), P.Rotations.GetCount(), P.Geometries.GetCount(), P.ShapeLists.GetCount(),
                   P.LocalBounds.GetCount(), P.WorldBounds.GetCount(), P.HasBounds.GetCount()});
}

void RefreshShapeList(ColliderParticles& Particles, int32_t I) {
  const Transform Pose = ParticleTransform(Particles, I);
  for (std::unique_ptr<ParticleShape>& Record : Particles.ShapeLists[I])
    if (Record && Record->Shape && Record->Shape->HasBoundingBox()) Record->UpdateWorldBounds(Pose);
}

bool ArraysAgree(const ColliderParticles& P, bool WithDynamic) {
  const int32_t N = P.Positions.GetCount();
  const int32_t Counts[] = {P.Rotations.GetCount(),   P.Geometries.GetCount(),  P.OwnedGeometries.GetCount(),
                            P.ShapeLists.GetCount(),  P.LocalBounds.GetCount(), P.WorldBounds.GetCount(),
                            P.HasBounds.GetCount(),   P.ShortIndices.GetCount(), P.Groups.GetCount()};
  for (const int32_t Count : Counts)
    if (Count != N) return false;
  if (!WithDynamic || !P.HasDynamicArrays) return true;
  const int32_t Dynamic[] = {P.Velocities.GetCount(), P.AngularVelocities.GetCount(), P.KinematicTargets.GetCount(),
                             P.ExtraVectors.GetCount(), P.ExtraRotations.GetCount()};
  for (const int32_t Count : Dynamic)
    if (Count != N) return false;
  return true;
}

}  // namespace

CollisionShape* MakeStoredCollisionShape(CollisionShapeKind Kind) {
  switch (Kind) {
    case CollisionShapeKind::Sphere: return new CollisionSphere;
    case CollisionShapeKind::Box: return new CollisionBox;
    case CollisionShapeKind::Plane: return new CollisionPlane;
    case CollisionShapeKind::Capsule: return new CollisionCapsule;
    case CollisionShapeKind::Convex: return new CollisionConvex;
    default: return nullptr;
  }
}

Archive& SerializeVector3(Archive& Ar, Vector3& Value) {
  Ar.SerializeFloat(Value.x);
  Ar.SerializeFloat(Value.y);
  Ar.SerializeFloat(Value.z);
  return Ar;
}

Archive& SerializeTransform(Archive& Ar, Transform& Value) {
  SerializeQuad(Ar, Value.Rotation);
  SerializeInt32Triple(Ar, &Value.Translation);
  SerializeInt32Triple(Ar, &Value.Scale);
  if (Ar.IsLoading()) Value.Translation.w = Value.Scale.w = 0.0f;
  return Ar;
}

void SerializeAxisAlignedBox(PhysicsArchive& Ar, AxisAlignedBox& Box) {
  if (PhysicsVersion(Ar) >= BoxRecordVersion)
    SerializeBoxValue(Ar, Box);
  else
    SerializeBoxAsRecord(Ar, Box);
}

void SerializeAxisAlignedBoxArray(PhysicsArchive& Ar, DynArray<AxisAlignedBox>& Boxes) {
  if (PhysicsVersion(Ar) >= BoxRecordVersion) {
    SerializeBulk(Ar, Boxes, 24, 24, [] { return AxisAlignedBox{}; },
                  [&Ar](AxisAlignedBox& Box) { SerializeBoxValue(Ar, Box); });
    return;
  }
  // Older data: box records, their corners appended to Boxes.
  DynArray<CollisionBox> Records;
  if (!Ar.IsLoading())
    for (const AxisAlignedBox& Box : Boxes) Records.Add(CollisionBox(Box.Min, Box.Max));
  SerializeBulk(Ar, Records, ShapeRecordLimitSize, ShapeRecordStoredSize,
                [] { return CollisionBox(AxisAlignedBox{}.Min, AxisAlignedBox{}.Max); },
                [&Ar](CollisionBox& Record) { Record.SerializeInArray(Ar); });
  if (!Ar.IsLoading() || Ar.Failed()) return;
  Boxes.Empty(Records.GetCount());
  for (const CollisionBox& Record : Records) Boxes.Add({Record.Min, Record.Max});
}

void ShapeReference::Serialize(PhysicsArchive& Ar, CollisionShape*& Slot) { SerializeReference(Ar, Slot); }

void ShapeReference::SerializeOwned(PhysicsArchive& Ar, std::unique_ptr<CollisionShape>& Slot) {
  SerializeOwnedReference(Ar, Slot);
}

void ParticleShapeReference::SerializeOwned(PhysicsArchive& Ar, std::unique_ptr<ParticleShape>& Slot) {
  SerializeOwnedReference(Ar, Slot);
}

// ---- Shape records

void CollisionSphere::SerializeReferenced(PhysicsArchive& Ar) {
  SerializeCommon(Ar);
  SerializeVector3(Ar, Center);
  Ar.SerializeFloat(Radius);
}

void CollisionBox::SerializeReferenced(PhysicsArchive& Ar) {
  SerializeCommon(Ar);
  SerializeVector3(Ar, Min);
  SerializeVector3(Ar, Max);
}

void CollisionPlane::SerializeReferenced(PhysicsArchive& Ar) {
  SerializeCommon(Ar);
  SerializeVector3(Ar, Origin);
  SerializeVector3(Ar, Normal);
}

void CollisionCapsule::SerializeReferenced(PhysicsArchive& Ar) {
  const int32_t Version = PhysicsVersion(Ar);
  SerializeCommon(Ar);
  SerializeVector3(Ar, Start);
  SerializeVector3(Ar, Axis);
  Ar.SerializeFloat(Length);
  Ar.SerializeFloat(Radius);
  if (Version >= CapsuleTrailerVersion) return;
  AxisAlignedBox Dropped;
  SerializeAxisAlignedBox(Ar, Dropped);
  if (ReferenceVersion(Ar) < SharedReferenceVersion) return;
  CollisionShape* Temporary = nullptr;
  // A shape made for the dropped reference goes at once; one it shares
  // stays with its owners.
  if (SerializeReference(Ar, Temporary) && Ar.IsLoading()) Ar.DestroyLoaded(Temporary);
}

void CollisionConvex::SerializeReferenced(PhysicsArchive& Ar) {
  const int32_t Version = PhysicsVersion(Ar);
  SerializeCommon(Ar);
  if (Version >= ConvexFaceVersion) {
    SerializeBulk(Ar, Planes, 24, 24, [] { return ConvexFace{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}; },
                  [&Ar](ConvexFace& Face) {
                    SerializeVector3(Ar, Face.Point);
                    SerializeVector3(Ar, Face.Normal);
                  });
  } else {
    DynArray<CollisionPlane> Records;
    if (!Ar.IsLoading())
      for (const ConvexFace& Face : Planes) Records.Add(CollisionPlane(Face.Point, Face.Normal));
    SerializeBulk(Ar, Records, ShapeRecordLimitSize, ShapeRecordStoredSize, [] { return CollisionPlane(); },
                  [&Ar](CollisionPlane& Record) { Record.SerializeInArray(Ar); });
    if (Ar.IsLoading() && !Ar.Failed()) {
      Planes.Empty(Records.GetCount());
      for (const CollisionPlane& Record : Records) Planes.Add({Record.Origin, Record.Normal});
    }
  }
  SerializeParticlePositions(Ar, SurfaceParticles);
  SerializeAxisAlignedBox(Ar, LocalBounds);
  if (Version >= ConvexVolumeVersion) {
    Ar.SerializeFloat(Volume);
    SerializeVector3(Ar, CenterOfMass);
    return;
  }
  if (!Ar.IsLoading() || Ar.Failed()) return;
  // Older data: the hull of the surface particles gives the planes, the
  // bounds, and the faces the volume is measured over (their indices are
  // into the hull's compact vertices).
  DynArray<DynArray<int32_t>> Faces;
  DynArray<Vector3> Vertices;
  BuildConvexFromPoints(SurfaceParticles, Planes, Faces, Vertices, LocalBounds);
  ComputeVolumeAndCenter(Vertices, Faces, Volume, CenterOfMass);
}

// ---- Particle sets

bool SerializeParticlePositions(PhysicsArchive& Ar, DynArray<Vector3>& Positions) {
  bool Present = true;
  if (Ar.IsLoading() && Ar.Failed()) return false;
  Ar.SerializeBool(Present);
  if (Ar.IsLoading() && (!Present || Ar.Failed())) return false;
  SerializeBulk(Ar, Positions, 12, 12, [] { return Vector3{0.0f, 0.0f, 0.0f}; },
                [&Ar](Vector3& P) { SerializeVector3(Ar, P); });
  return true;
}

void SerializeParticleArrays(PhysicsArchive& Ar, ParticleArrays& Particles) {
  if (SerializeParticlePositions(Ar, Particles.Positions) && Ar.IsLoading())
    Particles.Resize(Particles.Positions.GetCount());
}

void SerializeColliderParticlesRigid(PhysicsArchive& Ar, ColliderParticles& P) {
  // 1. Particles.
  SerializeParticleArrays(Ar, P);
  // 2. Shapes (not owned): new slots start null.
  SerializeEach(Ar, P.Geometries, 8, 4, [&Ar](CollisionShape*& Slot) { ShapeReference::Serialize(Ar, Slot); });
  // 3. Owned shapes.
  SerializeEach(Ar, P.OwnedGeometries, 8, 4, [&Ar](std::unique_ptr<CollisionShape>& Slot) {
    if (ReferenceVersion(Ar) >= SharedReferenceVersion)
      ShapeReference::SerializeOwned(Ar, Slot);
    else
      CollisionShape::SerializeOldOwnedReference(Ar, Slot);
  });
  // 4. Rotations.
  SerializeEach(Ar, P.Rotations, 16, 16, [&Ar](Quaternion& Q) { SerializeQuad(Ar, Q); });
  // 5. Shape lists.
  Ar.DeclareFormatVersion(ShapeListVersion);
  if (Ar.GetFormatVersion(ShapeListVersion) >= FirstShapeListVersion) {
    SerializeEach(Ar, P.ShapeLists, 16, 4, [&Ar](InlineDynArray<std::unique_ptr<ParticleShape>, 1>& List) {
      const bool Shared = ReferenceVersion(Ar) >= SharedReferenceVersion;
      SerializeEach(Ar, List, 8, Shared ? 4 : 0, [&Ar, Shared](std::unique_ptr<ParticleShape>& Slot) {
        if (Shared) ParticleShapeReference::SerializeOwned(Ar, Slot);
      });
    });
  }
  // Records of lists kept from before (older data stores none) point at
  // this load's shapes too.
  if (Ar.IsLoading()) P.RebindShapeLists();
  // 6. and 7. Bounds.
  const int32_t Version = PhysicsVersion(Ar);
  if (Version >= BoundsVersion) {
    SerializeAxisAlignedBoxArray(Ar, P.LocalBounds);
    SerializeAxisAlignedBoxArray(Ar, P.WorldBounds);
    SerializeEach(Ar, P.HasBounds, 4, 4, [&Ar](uint8_t& Flag) {
      bool Value = Flag != 0;
      Ar.SerializeBool(Value);
      Flag = Value ? 1 : 0;
    });
    if (Ar.IsLoading() && !Ar.Failed() && Version < BoundsRefreshVersion) {
      const int32_t Count = RefreshableCount(P);
      for (int32_t I = 0; I < Count; ++I) RefreshShapeList(P, I);
    }
  } else if (Ar.IsLoading() && !Ar.Failed()) {
    const int32_t Count = RefreshableCount(P);
    for (int32_t I = 0; I < Count; ++I) {
      const CollisionShape* Shape = P.Geometries[I];
      P.HasBounds[I] = Shape && Shape->HasBoundingBox() ? 1 : 0;
      if (!P.HasBounds[I]) continue;
      P.LocalBounds[I] = Shape->GetLocalBounds();
      P.WorldBounds[I] = P.LocalBounds[I].TransformedBy(ParticleTransform(P, I));
      RefreshShapeList(P, I);
    }
  }
  // 8. Short indices; older data has a 0 for every shape.
  if (Version >= ShortIndexVersion) {
    SerializeEach(Ar, P.ShortIndices, 2, 2, [&Ar](int16_t& Value) { Ar.SerializeInt16(Value); });
  } else if (Ar.IsLoading() && !Ar.Failed()) {
    P.ShortIndices.Reset();
    P.ShortIndices.AddZeroed(P.Geometries.GetCount());
  }
  // Shapes given to Geometries that no owned slot claimed live with the set.
  if (Ar.IsLoading()) Ar.AdoptUnclaimedShapes(P.SharedGeometries);
  if (Ar.IsLoading() && !Ar.Failed() && !ArraysAgree(P, false)) Ar.Fail();
}

void SerializeColliderParticles(PhysicsArchive& Ar, ColliderParticles& P) {
  SerializeColliderParticlesRigid(Ar, P);
  SerializeEach(Ar, P.Velocities, 12, 12, [&Ar](Vector3& V) { SerializeVector3(Ar, V); });
  SerializeEach(Ar, P.AngularVelocities, 12, 12, [&Ar](Vector3& V) { SerializeVector3(Ar, V); });
  const int32_t Version = PhysicsVersion(Ar);
  if (Version >= KinematicTargetVersion) {
    SerializeEach(Ar, P.KinematicTargets, 44, 44, [&Ar](KinematicTarget& Target) {
      SerializeTransform(Ar, Target.Target);
      Ar.SerializeInt32(Target.Mode);
    });
  }
  if (Version >= ExtraArraysVersion) {
    SerializeEach(Ar, P.ExtraVectors, 12, 12, [&Ar](Vector3& V) { SerializeVector3(Ar, V); });
    SerializeEach(Ar, P.ExtraRotations, 16, 16, [&Ar](Quaternion& Q) { SerializeQuad(Ar, Q); });
  }
  if (Ar.IsLoading() && !Ar.Failed() && !ArraysAgree(P, true)) Ar.Fail();
}
