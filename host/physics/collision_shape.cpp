/*
 * Holds the kind-independent half of the collider shapes: box arithmetic, default queries, the
 * union of parts, and the storing of shapes whose objects may be shared. On loading, a tag gets
 * its entry in the physics archive, a factory makes the object, SetLoaded records it, and an owner
 * claims it; the archive's destructor deletes what is left. On saving, the archive maps each
 * object's address to its tag. Most failures set the error flag on both the physics archive and
 * its inner one, so callers test the flag rather than a result.
 */
#include "host/physics/collision_shape.h"

#include <algorithm>
#include <cmath>

#include "core/containers/string.h"
#include "core/containers/hashing.h"
#include "core/math/matrix_math.h"
#include "core/math/vector_math.h"
#include "host/text/text.h"

void AxisAlignedBox::Add(const Vector3& Point) {
  Min = {std::min(Min.x, Point.x), std::min(Min.y, Point.y), std::min(Min.z, Point.z)};
  Max = {std::max(Max.x, Point.x), std::max(Max.y, Point.y), std::max(Max.z, Point.z)};
}

void AxisAlignedBox::Add(const AxisAlignedBox& Other) {
  // The corners of an empty box are the extreme floats with their signs swapped, so adding them as
  // points would stretch this box to the whole float range.
  if (Other.IsEmpty()) return;
  Add(Other.Min);
  Add(Other.Max);
}

Vector3& CollisionShape::ResolveNormal(Vector3& Out, const Vector3&, int32_t, const Vector3& Normal) const {
  return Out = Normal;
}

SegmentHit& CollisionShape::IntersectSegment(SegmentHit& Out, const Vector3&, const Vector3&, float) const {
  return Out = SegmentHit{};
}

bool CollisionShape::SweepSphere(const Vector3& Start, const Vector3& Direction, float Length, float Thickness,
                                 SweepHit& Out) const {
  const Vector3 End = Start + Direction * Length;
  const SegmentHit Hit = IntersectSegmentChecked(Start, End, Thickness);
  if (!Hit.Hit) return false;
  Out.Position = Hit.Point;
  Out.Normal = NormalAt(Hit.Point);
  // Direction has unit length, so the distance from Start to the hit is the travel: a hit offset
  // by (3, 4, 0) gives 5. On a miss the function has returned earlier and Out is untouched.
  Out.Time = Length > 0.0f ? std::sqrt(LengthSquared(Hit.Point - Start)) : 0.0f;
  Out.FaceIndex = -1;
  return true;
}

String& CollisionShape::ToString(String& Out) const {
  return FormatString(Out, u"Kind %d Flags %d Bounded %d", int32_t(Kind), int32_t(Flags), int32_t(HasBounds));
}

AxisAlignedBox AxisAlignedBox::TransformedBy(const Transform& T) const {
  AxisAlignedBox Out;
  if (IsEmpty()) return Out;
  const BoundsRecord Moved = TransformBox(BoundsRecord{Min, Max, 1, {0, 0, 0}}, TransformToMatrix(T));
  Out.Min = Moved.Min;
  Out.Max = Moved.Max;
  return Out;
}

// ---- Format keys

const Guid PhysicsDataVersion{0x50687973u, 0x69637344u, 0x61746156u, 0x00000025u};
const Guid ShapeReferenceVersion{0x50687973u, 0x53686170u, 0x65526566u, 0x0000000Au};
const Guid ShapeListVersion{0x50687973u, 0x53686170u, 0x654C6973u, 0x00000004u};

namespace {

// Runs during static initialisation for its side effect. The keys are defined above it in the same
// file, so they are initialised before their addresses are registered.
[[maybe_unused]] const bool PhysicsFormatsRegistered = [] {
  FormatVersion::Register(&PhysicsDataVersion, PhysicsDataLatestVersion, u"PhysicsDataVersion");
  FormatVersion::Register(&ShapeReferenceVersion, ShapeReferenceLatestVersion, u"ShapeReferenceVersion");
  FormatVersion::Register(&ShapeListVersion, ShapeListLatestVersion, u"ShapeListVersion");
  return true;
}();

// The object is held as void*, so the recorded type picks the right way to delete it. The entry
// itself stays, since removing it would shift the tags of later entries; Destroyed marks its
// pointer as no longer usable.
void DeleteLoadedObject(PhysicsArchive::LoadedObject& Entry) {
  if (Entry.Type == PhysicsArchive::ObjectType::Shape)
    delete static_cast<CollisionShape*>(Entry.Object);
  else if (Entry.Type == PhysicsArchive::ObjectType::ParticleShape)
    ParticleShape::Destruct(static_cast<ParticleShape*>(Entry.Object));
  Entry.Destroyed = true;
}

}  // namespace

// ---- Physics archive

PhysicsArchive::PhysicsArchive(Archive& Inner, ShapeMaker ShapeMakerFn) : ForwardingArchive(Inner), Maker(ShapeMakerFn) {}

PhysicsArchive::~PhysicsArchive() {
  for (LoadedObject& Entry : LoadedObjects)
    if (Entry.Object && !Entry.Claimed && !Entry.Destroyed) DeleteLoadedObject(Entry);
}

PhysicsArchive::LoadedObject* PhysicsArchive::FindOrAddLoadedEntry(int32_t Tag) {
  if (Tag < 0 || Tag > LoadedObjects.GetCount()) {
    Fail();
    return nullptr;
  }
  // With 3 entries, tags 0 to 2 return what exists, 3 appends one empty entry and 4 has already
  // failed above.
  if (Tag == LoadedObjects.GetCount()) LoadedObjects.AddDefaulted();
  return &LoadedObjects[Tag];
}

void PhysicsArchive::SetLoaded(int32_t Tag, void* Object, ObjectType Type) {
  // A tag without an entry is ignored, so FindOrAddLoadedEntry has to come first.
  if (!LoadedObjects.IsValidIndex(Tag)) return;
  LoadedObject& Entry = LoadedObjects[Tag];
  Entry.Object = Object;
  Entry.Type = Object ? Type : ObjectType::None;
  Entry.Claimed = false;
  Entry.Destroyed = false;
}

int32_t PhysicsArchive::FindLoadedIndex(const void* Object) const {
  if (!Object) return -1;
  // Destroyed entries are skipped because a later allocation may reuse their address.
  return LoadedObjects.FindByPredicate(
      [Object](const LoadedObject& Entry) { return Entry.Object == Object && !Entry.Destroyed; });
}

bool PhysicsArchive::ClaimLoaded(void* Object) {
  const int32_t Index = FindLoadedIndex(Object);
  // Refusing a second claim keeps two owning slots from deleting the same object.
  if (Index < 0 || LoadedObjects[Index].Claimed) {
    Fail();
    return false;
  }
  LoadedObjects[Index].Claimed = true;
  return true;
}

void PhysicsArchive::DestroyLoaded(void* Object) {
  const int32_t Index = FindLoadedIndex(Object);
  if (Index >= 0 && !LoadedObjects[Index].Claimed) DeleteLoadedObject(LoadedObjects[Index]);
}

void PhysicsArchive::AdoptUnclaimedShapes(DynArray<std::unique_ptr<CollisionShape>>& Owner) {
  for (LoadedObject& Entry : LoadedObjects) {
    if (Entry.Type != ObjectType::Shape || !Entry.Object || Entry.Claimed || Entry.Destroyed) continue;
    // Marked before the hand-over so that the archive's destructor leaves the shape to Owner.
    // Particle-shape records are not adopted and stay with the archive.
    Entry.Claimed = true;
    Owner.Add(std::unique_ptr<CollisionShape>(static_cast<CollisionShape*>(Entry.Object)));
  }
}

int32_t PhysicsArchive::FindSavedTag(const void* Object) const {
  const int32_t* Tag = SavedTags.Find(Object);
  return Tag ? *Tag : -1;
}

int32_t PhysicsArchive::AddSavedObject(const void* Object) {
  const int32_t Tag = NextTag++;
  // The object stays in progress until the caller runs FinishSavedObject, which lets a reference
  // met inside its own record be recognised.
  InProgress.Add(Object);
  SavedTags.Add(Object, Tag);
  return Tag;
}

// ---- Stored form of the shapes

void CollisionShape::SerializeCommon(Archive& Ar) {
  // A copy is serialised so that loading can compare the stored byte without changing the shape's
  // kind.
  uint8_t KindByte = uint8_t(Kind);
  Ar.SerializeUInt8(KindByte);
  Ar.SerializeUInt8(Flags);
  if (Ar.IsLoading() && KindByte != uint8_t(Kind)) Ar.SetError();
}

void CollisionShape::SerializeReferenced(PhysicsArchive& Ar) { Ar.Fail(); }

CollisionShape* CollisionShape::CreateFromArchive(PhysicsArchive& Ar, const CollisionShape* Current) {
  uint8_t KindByte = Current ? uint8_t(Current->GetKind()) : 0;
  Ar.SerializeUInt8(KindByte);
  if (!Ar.IsLoading() || Ar.HasError()) return nullptr;
  CollisionShape* Made = Ar.GetShapeMaker() ? Ar.GetShapeMaker()(CollisionShapeKind(KindByte)) : nullptr;
  if (!Made) Ar.Fail();
  return Made;
}

void CollisionShape::SerializeOldOwnedReference(PhysicsArchive& Ar, std::unique_ptr<CollisionShape>& Slot) {
  bool Present = Slot != nullptr;
  Ar.SerializeBool(Present);
  if (Ar.IsLoading()) {
    // Emptied first, so an absent shape or a failed read leaves Slot null. The new shape sits in
    // Made until its record has been read without error, and is deleted otherwise.
    Slot.reset();
    if (!Present || Ar.HasError()) return;
    if (!Ar.EnterRecord()) return;
    std::unique_ptr<CollisionShape> Made(CreateFromArchive(Ar, nullptr));
    if (Made) Made->SerializeReferenced(Ar);
    Ar.LeaveRecord();
    if (Made && !Ar.Failed()) Slot = std::move(Made);
    return;
  }
  if (!Present) return;
  // Called only to write the kind byte; it returns null when saving.
  CreateFromArchive(Ar, Slot.get());
  Slot->SerializeReferenced(Ar);
}

// ---- Union

CollisionShapeUnion::CollisionShapeUnion(DynArray<std::unique_ptr<CollisionShape>> ShapeParts)
    : CollisionShape(CollisionShapeKind::Union, true), Parts(std::move(ShapeParts)) {}

float CollisionShapeUnion::SignedDistance(const Vector3& Point, Vector3& Normal) const {
  // A union without parts returns this value and leaves Normal unwritten. On equal distances the
  // earlier part wins: 0.5, -0.2, -0.2 takes the second part's normal.
  float Best = AxisAlignedBox::Largest;
  for (const std::unique_ptr<CollisionShape>& Part : Parts) {
    Vector3 PartNormal{0.0f, 0.0f, 0.0f};
    const float Distance = Part->SignedDistance(Point, PartNormal);
    if (Distance < Best) {
      Best = Distance;
      Normal = PartNormal;
    }
  }
  return Best;
}

uint32_t CollisionShapeUnion::GetHash() const {
  uint32_t Hash = 0;
  for (const std::unique_ptr<CollisionShape>& Part : Parts) Hash = HashCombine(Hash, Part->GetHash());
  return Hash;
}

AxisAlignedBox CollisionShapeUnion::GetLocalBounds() const {
  AxisAlignedBox Bounds;
  for (const std::unique_ptr<CollisionShape>& Part : Parts)
    if (Part->HasBoundingBox()) Bounds.Add(Part->GetLocalBounds());
  return Bounds;
}

SegmentHit& CollisionShapeUnion::IntersectSegment(SegmentHit& Out, const Vector3& Start, const Vector3& End,
                                                  float Thickness) const {
  // The hit nearest the start among the parts.
  Out = SegmentHit{};
  float Best = AxisAlignedBox::Largest;
  for (const std::unique_ptr<CollisionShape>& Part : Parts) {
    const SegmentHit Hit = Part->IntersectSegmentChecked(Start, End, Thickness);
    const float Along = LengthSquared(Hit.Point - Start);
    // Hit must be tested as well, because a miss carries the point (0, 0, 0). From Start (1, 0, 0)
    // a miss gives 1 and would beat a real hit at (4, 0, 0), which gives 9. Squared distances are
    // enough for the comparison.
    if (Hit.Hit && Along < Best) {
      Best = Along;
      Out = Hit;
    }
  }
  return Out;
}

// ---- Shape-list records

ParticleShape* ParticleShape::CreateFromArchive(PhysicsArchive& Ar) {
  return Ar.IsLoading() && !Ar.HasError() ? new ParticleShape : nullptr;
}

void ParticleShape::Serialize(PhysicsArchive& Ar) {
  Ar.SerializeInt32(PartIndex);
  float* Bounds[6] = {&WorldBounds.Min.x, &WorldBounds.Min.y, &WorldBounds.Min.z,
                      &WorldBounds.Max.x, &WorldBounds.Max.y, &WorldBounds.Max.z};
  for (float* Value : Bounds) Ar.SerializeFloat(*Value);
  if (Ar.IsLoading() && PartIndex < 0) {
    // Reset so that the rejected record still holds an index that is not negative.
    PartIndex = 0;
    Ar.Fail();
  }
}

void ParticleShape::UpdateWorldBounds(const Transform& T) {
  // A shape without a bounding box, such as a plane, also keeps the previous bounds instead of
  // getting an empty box.
  if (Shape && Shape->HasBoundingBox()) WorldBounds = Shape->ComputeWorldBounds(T);
}
