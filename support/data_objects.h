#pragma once
// The data-object module: small reflected classes that hold typed settings,
// three placeable classes with default values, value records and an
// attached-data class of named texts. Every data class answers Equals
// against another object: false for null or an object of another class,
// otherwise its fields compared in a fixed order within the tolerances
// below. The host uses it to tell whether two instances hold the same
// settings. Queries and casts over these classes are in
// data_object_queries.h.
//
// The module object creates a working directory below the host's base
// directory at start-up and removes it at shut-down, but only a directory
// its start-up created, and only as an absolute path inside that base.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/hash_set.h"
#include "core/containers/string.h"
#include "core/math/math_types.h"
#include "host/objects/attached_data.h"
#include "host/io/archive.h"
#include "host/io/format_version.h"
#include "host/objects/field_declarations.h"
#include "host/world/blendable_settings.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"
#include "host/world/world.h"

inline constexpr const char16_t* DataObjectModuleName = u"DataObjectModule";  // 16 characters
inline constexpr const char16_t* DataObjectWorkingFolder = u"DataObjects";

// Tolerances of the equality tests: "within A" is |difference| <= A,
// "within B" is |difference| < B (strict) unless a rule says otherwise.
inline constexpr float DataToleranceA = 1e-3f;
inline constexpr float DataToleranceB = 1e-4f;
inline constexpr float DataTranslationTolerance = 1e-2f;
inline constexpr float DataAngleTolerance = 1e-4f;  // 0x38D1B717
inline constexpr float DataFullTurn = 360.0f;
inline constexpr float DataHalfTurn = 180.0f;
inline constexpr Vector4 DataPlaceableADefaultVector{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr float TransformedReferenceRotationW = 1.0f;
inline constexpr float TransformedReferenceScale = 1.0f;

// The module's stored format: data of version 1 on carry the two strip-flag
// bytes (DataStripFlags) after the reflected fields of the classes that
// store them (TunedRatios).
inline constexpr Guid DataObjectFormatVersionKey{0x7B1E4C92u, 0x3A6F4D05u, 0x8E2C91B7u, 0x5D04A6E3u};
inline constexpr int32_t DataObjectFormatVersionLatest = 1;
inline constexpr char16_t DataObjectFormatName[] = u"DataObjectFormat";

// ---------------------------------------------------------------------------
// Value records.

struct FlaggedSoftReference {
  REFLECTED_STRUCT_BODY(FlaggedSoftReference)
  uint8_t Flags = 0;  // bits 0 and 1
  SoftObjectReference Reference;
};

struct ByteOptionsTail {
  REFLECTED_STRUCT_BODY(ByteOptionsTail)
  uint8_t Bytes[4] = {2, 3, 1, 1};
};

struct ByteOptionsRecord {
  REFLECTED_STRUCT_BODY(ByteOptionsRecord)
  uint8_t Options[6] = {1, 1, 1, 1, 1, 1};
  uint64_t Value = 0;
  ByteOptionsTail Tail;
};

struct MaskAndSizeRecord {
  REFLECTED_STRUCT_BODY(MaskAndSizeRecord)
  uint8_t Mask = 0x9F;
  int32_t Size = 64;
  int32_t Offset = 0;
  int32_t Count = 1;
};

struct ShortOneRecord {
  REFLECTED_STRUCT_BODY(ShortOneRecord)
  int16_t Value = 1;
};

struct ZeroPairRecord {
  REFLECTED_STRUCT_BODY(ZeroPairRecord)
  uint64_t First = 0;
  uint64_t Second = 0;
};

struct ZeroIntRecord {
  REFLECTED_STRUCT_BODY(ZeroIntRecord)
  int32_t Value = 0;
};
ZeroIntRecord& StoreZeroInt32(ZeroIntRecord& Out);

// Eight settings with their override flags, taken from the host's default
// settings record.
struct OverrideSettingsRecord {
  REFLECTED_STRUCT_BODY(OverrideSettingsRecord)
  static constexpr uint32_t FlagA = 1u << 0;
  static constexpr uint32_t FlagD = 1u << 1;
  static constexpr uint32_t FlagB = 1u << 2;
  static constexpr uint32_t FlagC = 1u << 3;
  static constexpr uint32_t FlagE = 1u << 4;
  static constexpr uint32_t FlagF = 1u << 5;
  static constexpr uint32_t FlagG = 1u << 6;
  static constexpr uint32_t Flag2H = 1u << 0;

  OverrideSettingsRecord();

  uint32_t OverrideFlags = 0;
  uint32_t OverrideFlags2 = 0;
  float A = 0.0f;
  float B = 0.0f;
  float C[4] = {};
  float D[4] = {};
  uint8_t E = 0;
  float F = 0.0f;
  float G = 0.0f;
  float H = 0.0f;

  // In this order: flag A, A within A; flag B, B within A; flag C, each C
  // within B (strict); flag D, each D with |difference| <= ToleranceB; flag
  // E, E exact; flags and values F, G, H within A. Values count whether or
  // not their flags are set.
  bool Equals(const OverrideSettingsRecord& Other) const;
};
void InitRecordFromDefaultObject(OverrideSettingsRecord& Record);

// ---------------------------------------------------------------------------
// Placeable classes.

class DataPlaceableA : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(DataPlaceableA, PlaceableObject)

 public:
  DataPlaceableA() = default;
  uint8_t ByteA = 0;
  uint8_t ByteB = 0;
  float Width = 100.0f;
  float Height = 100.0f;
  float Depth = 10.0f;
  uint8_t Enabled = 1;
  Vector4 Color = DataPlaceableADefaultVector;
  float Temperature = 6500.0f;
  uint64_t WordA = 0;
  uint64_t WordB = 0;
  uint64_t WordC = 0;
  uint64_t WordD = 0;
  int32_t Count = 0;
  float Range = 1000.0f;
  float Scale = 1.0f;
  float Angle = 44.0f;
};

class DataPlaceableB : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(DataPlaceableB, PlaceableObject)

 public:
  // Makes its root component: a scene component named "Root".
  DataPlaceableB();
  DynArray<ReflectedObject*> Items;
  void ReportReferences(ReferenceCollector& Collector) override;
};

class DataPlaceableC : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(DataPlaceableC, PlaceableObject)

 public:
  DataPlaceableC() = default;
  uint64_t WordA = 0;
  uint64_t WordB = 0;
  HashMap<InternedName, SoftObjectReference> References;
};

// ---------------------------------------------------------------------------
// Data classes.

class PlaceableAProfile : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(PlaceableAProfile, DataObjectBase)

 public:
  // Makes sure DataPlaceableA's default object exists.
  PlaceableAProfile();
  bool Equals(const ReflectedObject* Other) const;

  uint8_t Enabled = 1;
  uint8_t ByteA = 0;
  uint8_t ByteB = 0;
  float PairA = 0.0f;
  float PairB = 0.0f;
  float Quad[4] = {};
  float Single = 0.0f;
  int32_t IntA = 0;
  float FloatA = 0.0f;
  SoftObjectReference Reference;
  int32_t IntB = 0;
  float FloatB = 0.0f;
  float Angles[3] = {};
  float Tail[3] = {};
};

class ReferenceFlagsHolder : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(ReferenceFlagsHolder, DataObjectBase)

 public:
  ReferenceFlagsHolder() = default;
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 1;
  FlaggedSoftReference Value;
};

class OverrideSettingsProfile : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(OverrideSettingsProfile, DataObjectBase)

 public:
  OverrideSettingsProfile() = default;
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 0;
  float First[3] = {};
  int32_t Count = 0;
  float Fourth = 0.0f;
  float Last[2] = {};
  OverrideSettingsRecord Settings;
};

class OverrideSettingsHolder : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(OverrideSettingsHolder, DataObjectBase)

 public:
  OverrideSettingsHolder() = default;
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 1;
  OverrideSettingsRecord Settings;
  uint8_t Flags = 0;  // bits 0 and 1
};

class KeyAndIndex : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(KeyAndIndex, DataObjectBase)

 public:
  KeyAndIndex() = default;
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 1;
  uint64_t Key = 0;
  int32_t Index = 0;
};

class FlaggedValueSet : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(FlaggedValueSet, DataObjectBase)

 public:
  FlaggedValueSet() = default;
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 0;
  uint8_t FirstFlags = 0;   // bit 0
  uint8_t SecondFlags = 0;  // bits 0, 1, 2
  float Values[3] = {};
  float Quad[4] = {};
  int32_t Count = 0;
};

class NamedParameterSet : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(NamedParameterSet, DataObjectBase)

 public:
  NamedParameterSet() = default;
  // Both sources resolve to the same parameter source (or both to none),
  // then the four maps are equal.
  bool Equals(const ReflectedObject* Other) const;
  // Other is a parameter set whose source path equals this one's.
  bool EqualsSource(const ReflectedObject* Other) const;

  uint8_t Enabled = 0;
  SoftObjectReference Source;
  HashMap<InternedName, float> Floats;
  HashMap<InternedName, Vector4> Vectors;
  HashMap<InternedName, SoftObjectReference> References;
  HashMap<InternedName, uint8_t> Bools;
};

class IntAndThreeFloats : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(IntAndThreeFloats, DataObjectBase)

 public:
  IntAndThreeFloats();  // ties H1
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 0;
  int32_t Value = 0;
  float Floats[3] = {};
};

class TransformedReference : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(TransformedReference, DataObjectBase)

 public:
  TransformedReference();
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 0;
  Transform Placement;
  uint8_t Mode = 0;
  SoftObjectReference Reference;
  HashSet<InternedName> Names;
};

class ByteIntKey : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(ByteIntKey, DataObjectBase)

 public:
  ByteIntKey();  // ties H2
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 0;
  uint8_t Byte = 0;
  int32_t Value = 0;
  uint64_t Key = 0;
};

class FloatPair : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(FloatPair, DataObjectBase)

 public:
  FloatPair();  // ties H3
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 0;
  float First = 0.0f;
  float Second = 0.0f;
};

class KeyAndKeyArray : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(KeyAndKeyArray, DataObjectBase)

 public:
  KeyAndKeyArray() = default;
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 0;
  uint64_t Key = 0;
  DynArray<uint64_t> Keys;
};

struct FlaggedIntRecord {
  uint8_t Flags = 0;  // eight booleans
  int32_t Values[3] = {};
};

class IndexMapAndRecords : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(IndexMapAndRecords, DataObjectBase)

 public:
  IndexMapAndRecords() = default;
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 0;
  HashMap<int32_t, int32_t> Map;
  int32_t First = 0;
  int32_t Second = 0;
  DynArray<FlaggedIntRecord> Records;
  DynArray<ZeroPairRecord> Pairs;
};

class NameSetPair : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(NameSetPair, DataObjectBase)

 public:
  NameSetPair() = default;
  bool Equals(const ReflectedObject* Other) const;
  uint8_t Enabled = 1;
  HashSet<InternedName> First;
  HashSet<InternedName> Second;
};

class ByteOptionsHolder : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(ByteOptionsHolder, DataObjectBase)

 public:
  ByteOptionsHolder() = default;
  uint64_t Word = 0;
  uint8_t Byte = 0;
  ByteOptionsRecord Options;
  ShortOneRecord Short;
  DynArray<uint8_t> ArrayA;
  DynArray<uint8_t> ArrayB;
  uint8_t Last = 0;
};

class TunedRatios : public DataObjectBase {
  DECLARE_REFLECTED_CLASS(TunedRatios, DataObjectBase)

 public:
  TunedRatios() = default;
  // The reflected fields, the module's format key, and from format version
  // 1 on the two strip-flag bytes (this class strips nothing of its own).
  void Serialize(Archive& Ar) override;
  // The record form: the reflected fields alone, read tolerantly (a field
  // another version of the class stored and this one lacks is passed
  // over); the archive's tolerance is restored afterwards.
  void Serialize(ArchiveSlot Slot);

  float Ratio = 0.2f;
  int32_t Reserved = 0;
  float Limit = 20.0f;
  uint8_t Steps = 2;
};

// A host interface implemented without data.
class DataMarkerInterface {
 public:
  virtual ~DataMarkerInterface() = default;
};

class InterfaceOnlyA : public DataObjectBase, public DataMarkerInterface {
  DECLARE_REFLECTED_CLASS(InterfaceOnlyA, DataObjectBase)

 public:
  InterfaceOnlyA() = default;
};

class InterfaceOnlyB : public DataObjectBase, public DataMarkerInterface {
  DECLARE_REFLECTED_CLASS(InterfaceOnlyB, DataObjectBase)

 public:
  InterfaceOnlyB() = default;
};

// Module classes the host creates by name that carry no settings of their
// own (the first ten), a few lists or words (the next six), a flag or
// nothing.
#define DATA_HOST_CLASS(ClassName, ...)                  \
  class ClassName : public HostObjectBaseA {             \
    DECLARE_REFLECTED_CLASS(ClassName, HostObjectBaseA)  \
                                                         \
   public:                                               \
    ClassName() = default;                               \
    __VA_ARGS__                                          \
  };
DATA_HOST_CLASS(DataHostClass01)
DATA_HOST_CLASS(DataHostClass02)
DATA_HOST_CLASS(DataHostClass03)
DATA_HOST_CLASS(DataHostClass04)
DATA_HOST_CLASS(DataHostClass05)
DATA_HOST_CLASS(DataHostClass06)
DATA_HOST_CLASS(DataHostClass07)
DATA_HOST_CLASS(DataHostClass08)
DATA_HOST_CLASS(DataHostClass09)
DATA_HOST_CLASS(DataHostClass10)
DATA_HOST_CLASS(DataHostClass11, DynArray<InternedName> Names;)
DATA_HOST_CLASS(DataHostClass12, DynArray<InternedName> Names; DynArray<String> Texts;)
DATA_HOST_CLASS(DataHostClass13, DynArray<InternedName> Names; DynArray<String> Texts; DynArray<int32_t> Values;)
DATA_HOST_CLASS(DataHostClass14, DynArray<InternedName> First; DynArray<InternedName> Second;
                DynArray<String> Third; DynArray<String> Fourth; DynArray<int32_t> Fifth;)
DATA_HOST_CLASS(DataHostClass15, uint64_t Word = 0;)
DATA_HOST_CLASS(DataHostClass16, uint64_t First = 0; uint64_t Second = 0;)
#undef DATA_HOST_CLASS

class DataFlagObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(DataFlagObject, ReflectedObject)

 public:
  DataFlagObject() = default;
  uint8_t Enabled = 0;
};

class DataEmptyObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(DataEmptyObject, ReflectedObject)

 public:
  DataEmptyObject() = default;
};

// Named texts attached to a host object.
class NamedTextData : public AttachedDataBase {
  DECLARE_REFLECTED_CLASS(NamedTextData, AttachedDataBase)

 public:
  NamedTextData() = default;
  HashMap<InternedName, String> Texts;
};

// ---------------------------------------------------------------------------
// The module.

class DataObjectModule : public ModuleInterface {
 public:
  // BaseDirectory: where the working directory goes (the host's base
  // directory by default; empty: no working directory).
  explicit DataObjectModule(String BaseDirectory = GetHostBaseDirectory());
  // Creates "<base>/DataObjects" unless the base is empty or not absolute.
  void Startup() override;
  // Deletes the working directory with its contents when Startup created
  // it and it lies inside the base.
  void Shutdown() override;

  String WorkingDirectory;

 private:
  String BaseDirectory;
  bool CreatedWorkingDirectory = false;
};

ModuleInterface* CreateDataObjectModule(void* Registrant);

// A reporter of object references that registers itself with the host's
// collector unless the host is exiting, and keeps a value of its owner's.
class ObjectReferenceReporterB : public ReferenceReporter {
 public:
  static ObjectReferenceReporterB* Construct(ObjectReferenceReporterB* Reporter, void* Value);
  ~ObjectReferenceReporterB() override;
  void ReportReferences(ReferenceCollector& Collector) override { (void)Collector; }

  void* Value = nullptr;
  uint8_t Registered = 0;
};
