#pragma once
// The positioned items the spatial query provider consumes, the objects that
// report them (item sources) and the objects that hold an identifier box
// items may carry.
//
// Record layouts are shared with every item producer: a pair item is 144
// bytes, a box item 160, a point item 72 (pinned below). Fields the provider
// does not read keep their widths.
#include <cstddef>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/objects/objects.h"

// Four 32-bit values copied bit for bit (colours, the box items' 4-D vector).
struct SpatialWord4 {
  uint32_t Words[4];
};

struct PairItem {
  Vector3 Position{};
  Vector3 Vector1{};
  Vector3 Axis{};
  Vector3 VelocityA{};
  Vector3 VelocityB{};
  Vector3 Vector5{};
  Vector3 Vector6{};
  float ScalarA = 0.0f;
  float ScalarB = 0.0f;
  alignas(16) float Unread[8] = {};
  float ValueC = -1.0f;
  float ValueA = -1.0f;
  float ValueB = -1.0f;
  int32_t Tag = -1;
};
static_assert(sizeof(PairItem) == 144 && offsetof(PairItem, Unread) == 96 && offsetof(PairItem, Tag) == 140);

// The fields a box item shares with a point item.
struct PointItem {
  Vector3 Position{};
  Vector3 Velocity{};
  Vector3 Vector5{};
  float ScalarA = 0.0f;
  float Unread[4] = {};
  float ValueC = -1.0f;
  float ValueA = -1.0f;
  float ValueB = -1.0f;
  int32_t Tag = -1;
};
static_assert(sizeof(PointItem) == 72 && offsetof(PointItem, Tag) == 68);

// A box item: the point item's fields (kept flat so that the record stays a
// standard-layout type whose offsets can be pinned), then its own.
struct BoxItem {
  Vector3 Position{};
  Vector3 Velocity{};
  Vector3 Vector5{};
  float ScalarA = 0.0f;
  float Unread[4] = {};
  float ValueC = -1.0f;
  float ValueA = -1.0f;
  float ValueB = -1.0f;
  int32_t Tag = -1;
  Vector3 Vector7{};
  alignas(16) SpatialWord4 Vector4D{};
  Vector3 Vector8{};
  Vector3 BoundsMin{};
  Vector3 BoundsMax{};
  alignas(8) uint64_t Identifier = 0;
};
static_assert(sizeof(BoxItem) == 160 && offsetof(BoxItem, Vector7) == 72 && offsetof(BoxItem, Vector4D) == 96 && offsetof(BoxItem, Identifier) == 152);

// An identifier is usable only when its first 32-bit half (the low word) is
// neither 0 nor all ones.
inline bool IsValidIdentifierHalf(uint32_t FirstHalf) { return FirstHalf != 0u && FirstHalf != 0xFFFFFFFFu; }

// One entry as a script value: the module's 68-byte struct type, registered
// with the VM types at start-up (GetSpatialQueryEntryType).
struct SpatialQueryEntry {
  Vector3 Position;
  Vector3 Velocity;
  SpatialWord4 Color;
  float ValueA, ValueB, ValueC;
  int32_t ValueD;
  float ScalarA, ScalarB, Time;
};
static_assert(sizeof(SpatialQueryEntry) == 68);
const ReflectedStruct* GetSpatialQueryEntryType();

class SpatialQueryProvider;

// What reports items: its current time, which kinds it reports, and a
// producer that appends its items to a provider's three lists (in the
// records above). A provider asks every source of its instance for its
// items once per update, into lists it has just emptied; the flags say
// which sources' passes run over the list of the update's kind.
class SpatialItemSource {
 public:
  virtual ~SpatialItemSource() = default;
  float CurrentTime = 0.0f;
  bool ReportsPairItems = false;
  bool ReportsBoxItems = false;
  bool ReportsPointItems = false;
  // Appends the source's current items to the lists (it must not empty
  // them: other sources' items are there). The base appends the items it
  // holds, which the scene that owns the source keeps up to date.
  virtual void ProduceItems(DynArray<PairItem>& Pairs, DynArray<BoxItem>& Boxes, DynArray<PointItem>& Points);
  DynArray<PairItem> HeldPairItems;
  DynArray<BoxItem> HeldBoxItems;
  DynArray<PointItem> HeldPointItems;
};

// A scene object that may offer an item source (null: it offers none) and
// the owner object it keeps beside it.
class SpatialItemSourceObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SpatialItemSourceObject, ReflectedObject)

 public:
  SpatialItemSourceObject() = default;
  void* SourceOwner = nullptr;
  SpatialItemSource* ItemSource = nullptr;
};

// An object holding the 8-byte identifier box items may carry.
class SpatialIdentifierObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SpatialIdentifierObject, ReflectedObject)

 public:
  SpatialIdentifierObject() = default;
  uint64_t Identifier = 0;
};
