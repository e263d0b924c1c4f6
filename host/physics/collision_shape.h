#pragma once
// The base of the cloth solver's analytic collision shapes.
//
// Every shape answers the same questions in the solver's simulation space:
// the signed distance of a point (negative inside) with the unit normal
// pointing away from the shape, a hash of its geometry, a normal refinement
// at a contact, a debug text and its local bounds. The kinds themselves
// live with the cloth collision code; the solver only calls through this
// base. Queries are pure: they neither allocate nor lock.
//
// Also here, as the solver core's part of the stored collider data: the
// common part of every shape record, the shape factory, the old owned-shape
// form, the shape-list records (ParticleShape), the three format keys and
// the physics archive that tracks shared objects by tag.
#include <cstdint>
#include <memory>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/math/math_types.h"
#include "host/io/archive.h"

class String;
class CollisionShape;
class PhysicsArchive;

// Min and Max corners; the empty box has Min = +largest float and Max =
// -largest float on every axis, so that adding any point sets both.
struct AxisAlignedBox {
  static constexpr float Largest = 3.4028235e38f;
  Vector3 Min{Largest, Largest, Largest};
  Vector3 Max{-Largest, -Largest, -Largest};

  bool IsEmpty() const { return Min.x > Max.x || Min.y > Max.y || Min.z > Max.z; }
  void Add(const Vector3& Point);
  void Add(const AxisAlignedBox& Other);
  // The box that holds this box moved by T (its eight corners through T);
  // an empty box stays empty.
  AxisAlignedBox TransformedBy(const Transform& T) const;
};

// The first point where a segment meets a shape inflated by a thickness;
// a miss is Point (0, 0, 0) with Hit false.
struct SegmentHit {
  Vector3 Point{0.0f, 0.0f, 0.0f};
  bool Hit = false;
};

// What a sphere sweep reports: Time is the distance travelled along the unit
// direction; a sweep that starts in contact reports Time 0 and leaves
// Position and Normal as they were.
struct SweepHit {
  float Time = 0.0f;
  Vector3 Position{0.0f, 0.0f, 0.0f};
  Vector3 Normal{0.0f, 0.0f, 0.0f};
  int32_t FaceIndex = -1;
};

// The kind byte. The values are part of the stored collider data.
enum class CollisionShapeKind : uint8_t {
  Sphere = 0,
  Box = 1,
  Plane = 2,
  Capsule = 3,
  Convex = 8,
  TaperedCapsule = 9,
  // A shape made of owned parts; it has no stored form.
  Union = 10,
};

// The format keys of the stored collider data, registered by the host:
// PhysicsDataVersion (newest 37), ShapeReferenceVersion (newest 10) and
// ShapeListVersion (newest 4). Referring to a key links its registration in.
extern const Guid PhysicsDataVersion;
extern const Guid ShapeReferenceVersion;
extern const Guid ShapeListVersion;
inline constexpr int32_t PhysicsDataLatestVersion = 37;
inline constexpr int32_t ShapeReferenceLatestVersion = 10;
inline constexpr int32_t ShapeListLatestVersion = 4;

// The archive all collider data goes through. Its bytes go to the inner
// archive (one stream, in order); it carries the bookkeeping of shared
// objects, which are stored once and referred to by int32 tags counted up
// from 0 in the order of first appearance.
//
// Loading hands out objects by tag. Every object a load creates belongs to
// the archive until an owning slot claims it (ClaimLoaded, once per
// object: a second owner is refused); what no owner claimed is deleted
// with the archive unless a collider set adopts it. A tag also records the
// type of its object, so that data naming a shape where a particle-shape
// record belongs (or the reverse) is refused rather than misread.
class PhysicsArchive final : public ForwardingArchive {
 public:
  // Makes a default shape of a stored kind; null for a kind without a
  // stored form.
  using ShapeMaker = CollisionShape* (*)(CollisionShapeKind Kind);
  enum class ObjectType : uint8_t { None = 0, Shape = 1, ParticleShape = 2 };

  PhysicsArchive(Archive& Inner, ShapeMaker Maker);
  ~PhysicsArchive() override;

  Archive& GetInnerArchive() const { return GetInner(); }
  ShapeMaker GetShapeMaker() const { return Maker; }

  // The error flag of either side (values also go through the inner
  // archive directly), and setting it on both.
  bool Failed() const { return HasError() || GetInner().HasError(); }
  void Fail() {
    SetError();
    GetInner().SetError();
  }

  // Records nest (a shape record may hold a reference to another shape):
  // EnterRecord refuses, with the error flag, beyond MaxRecordDepth, so
  // that data cannot run the reader out of stack. Every successful
  // EnterRecord is paired with LeaveRecord.
  static constexpr int32_t MaxRecordDepth = 16;
  bool EnterRecord() {
    if (RecordDepth >= MaxRecordDepth) {
      Fail();
      return false;
    }
    ++RecordDepth;
    return true;
  }
  void LeaveRecord() { --RecordDepth; }

  // ---- Loading
  struct LoadedObject {
    void* Object = nullptr;
    ObjectType Type = ObjectType::None;
    bool Claimed = false;
    bool Destroyed = false;
  };
  // LoadedObjects, indexed by tag.
  const DynArray<LoadedObject>& GetLoadedObjects() const { return LoadedObjects; }
  // The entry of Tag, growing the list with empty entries up to it; null
  // (and the error flag) for a tag that is negative or above the number of
  // entries, since new objects take the next tag in order.
  LoadedObject* FindOrAddLoadedEntry(int32_t Tag);
  // Records a new object at Tag before its record is read, so that a
  // reference back to it reads as the object.
  void SetLoaded(int32_t Tag, void* Object, ObjectType Type);
  // An owning slot takes Object: true the first time, false (and the error
  // flag) when it is not an object of this load or already has an owner.
  bool ClaimLoaded(void* Object);
  // Deletes an object of this load that nobody owns; later references to
  // its tag are refused.
  void DestroyLoaded(void* Object);
  // Moves every unclaimed shape of this load into Owner.
  void AdoptUnclaimedShapes(DynArray<std::unique_ptr<CollisionShape>>& Owner);

  // ---- Saving
  // The tag of Object when it was stored before, else -1.
  int32_t FindSavedTag(const void* Object) const;
  // Gives Object the next tag and marks it in progress; returns the tag.
  int32_t AddSavedObject(const void* Object);
  void FinishSavedObject(const void* Object) { InProgress.Remove(Object); }
  bool IsInProgress(const void* Object) const { return InProgress.Contains(Object); }
  int32_t GetNextTag() const { return NextTag; }

 private:
  int32_t FindLoadedIndex(const void* Object) const;

  ShapeMaker Maker;
  int32_t RecordDepth = 0;
  DynArray<LoadedObject> LoadedObjects;
  HashMap<const void*, int32_t> SavedTags;
  HashSet<const void*> InProgress;
  int32_t NextTag = 0;
};

class CollisionShape {
 public:
  virtual ~CollisionShape() = default;

  CollisionShapeKind GetKind() const { return Kind; }
  uint8_t GetFlags() const { return Flags; }
  void SetFlags(uint8_t Value) { Flags = Value; }
  bool HasBoundingBox() const { return HasBounds != 0; }

  virtual float SignedDistance(const Vector3& Point, Vector3& Normal) const = 0;
  virtual uint32_t GetHash() const = 0;
  // The bounds in the shape's own space; only meaningful with HasBoundingBox.
  virtual AxisAlignedBox GetLocalBounds() const { return AxisAlignedBox{}; }
  // The normal to use at a contact at Position on face FaceIndex whose
  // query gave Normal: the given normal for most kinds.
  virtual Vector3& ResolveNormal(Vector3& Out, const Vector3& Position, int32_t FaceIndex,
                                 const Vector3& Normal) const;
  float GetSignedDistance(const Vector3& Point) const {
    Vector3 Unused;
    return SignedDistance(Point, Unused);
  }
  Vector3 NormalAt(const Vector3& Point) const {
    Vector3 Normal{0.0f, 0.0f, 0.0f};
    SignedDistance(Point, Normal);
    return Normal;
  }
  bool IsWithinThickness(const Vector3& Point, float Thickness) const {
    return GetSignedDistance(Point) <= Thickness;
  }

  // The first point of the segment Start..End within Thickness of the shape.
  // Kinds without a segment rule never report a hit.
  virtual SegmentHit& IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                                       float Thickness) const;
  // The solver's entry to IntersectSegment: the record starts as a miss.
  SegmentHit IntersectSegmentChecked(const Vector3& Start, const Vector3& End, float Thickness) const {
    SegmentHit Out;
    return IntersectSegment(Out, Start, End, Thickness);
  }
  // Sweeps a sphere of radius Thickness from Start along the unit Direction
  // for Length; true on a contact within Length or an overlap at the start.
  // The base form takes the segment query's hit and the normal there.
  virtual bool SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                           SweepHit& Out) const;

  // A debug text of the shape; the base gives its kind, flags and bounds byte.
  virtual String& ToString(String& Out) const;

  // The local bounds moved by T; the empty box for a shape without bounds.
  AxisAlignedBox ComputeWorldBounds(const Transform& T) const {
    return HasBoundingBox() ? GetLocalBounds().TransformedBy(T) : AxisAlignedBox{};
  }
  // The simple shapes a particle's shape list holds one record for: the
  // shape itself, or the parts of a union.
  virtual int32_t GetPartCount() const { return 1; }
  virtual const CollisionShape* GetPart(int32_t Index) const { return Index == 0 ? this : nullptr; }

  // ---- Stored form
  // The common part, first in every shape record: the kind byte, then the
  // flags byte. Loading a kind byte other than the shape's own sets the
  // error flag (the record belongs to another kind).
  void SerializeCommon(Archive& Ar);
  // The two serialise entries of the table: one for a shape reached through
  // a reference, one for shapes held by value in an array. Both move the
  // same record. A kind without a stored form sets the error flag.
  virtual void SerializeReferenced(PhysicsArchive& Ar);
  virtual void SerializeInArray(PhysicsArchive& Ar) { SerializeReferenced(Ar); }
  // The shape factory, run in both directions before a shape's record: it
  // stores the kind as one byte (the same byte as the common part's).
  // Saving writes Current's kind and returns null; loading reads the kind
  // and returns a new default shape of it, or null with the error flag set
  // when the maker knows no such kind.
  static CollisionShape* CreateFromArchive(PhysicsArchive& Ar, const CollisionShape* Current);
  // The owned-shape form of data older than ShapeReferenceVersion 5: an
  // int32 present flag, then the factory's byte and the shape's record (no
  // tag, nothing shared). Loading replaces what Slot held.
  static void SerializeOldOwnedReference(PhysicsArchive& Ar, std::unique_ptr<CollisionShape>& Slot);

 protected:
  // The flags start as the stored kinds have them: 3 for a shape with
  // bounds, 0 for one without (the plane).
  CollisionShape(CollisionShapeKind ShapeKind, bool ShapeHasBounds)
      : Kind(ShapeKind), Flags(ShapeHasBounds ? 3 : 0), HasBounds(ShapeHasBounds ? 1 : 0) {}
  CollisionShape(const CollisionShape&) = default;
  CollisionShape& operator=(const CollisionShape&) = default;

 private:
  CollisionShapeKind Kind;
  uint8_t Flags;
  uint8_t HasBounds;
};

// A shape made of owned parts: the signed distance of the nearest part, the
// bounds of all of them. The collision gathering builds one from a tapered
// capsule and its two end spheres.
class CollisionShapeUnion final : public CollisionShape {
 public:
  explicit CollisionShapeUnion(DynArray<std::unique_ptr<CollisionShape>> ShapeParts);

  float SignedDistance(const Vector3& Point, Vector3& Normal) const override;
  uint32_t GetHash() const override;
  AxisAlignedBox GetLocalBounds() const override;
  SegmentHit& IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                               float Thickness) const override;
  int32_t GetPartCount() const override { return Parts.GetCount(); }
  const CollisionShape* GetPart(int32_t Index) const override {
    return Parts.IsValidIndex(Index) ? Parts[Index].get() : nullptr;
  }

 private:
  DynArray<std::unique_ptr<CollisionShape>> Parts;
};

// One simple shape of a collision particle with its world bounds; the
// records of a particle's shape list, one per part of its shape.
struct ParticleShape {
  const CollisionShape* Shape = nullptr;  // not owned; rebound after loading
  int32_t Particle = -1;
  int32_t PartIndex = 0;
  AxisAlignedBox WorldBounds;

  // The factory of shape-list records, run in both directions before a
  // record: loading gives a new record, saving stores nothing and gives null.
  static ParticleShape* CreateFromArchive(PhysicsArchive& Ar);
  // The record: PartIndex (int32) and WorldBounds (six floats). A loaded
  // PartIndex below 0 sets the error flag.
  void Serialize(PhysicsArchive& Ar);
  static void Destruct(ParticleShape* Record) { delete Record; }
  // WorldBounds = the shape's bounds moved by T (kept without a shape).
  void UpdateWorldBounds(const Transform& T);
};
