#pragma once
// Two small reflected classes of the module: a list of shared attribute
// records stored through their reflected description from format 51 on,
// and settings that resolve an object path to an effect asset when they
// are initialised.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "host/objects/field_declarations.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"

class Archive;
class EffectAsset;

// Six attribute variables by name, type and kind, with the name of the data
// set they describe.
struct AttributeRecord {
  REFLECTED_STRUCT_BODY(AttributeRecord)
 public:
  static constexpr int32_t VariableCount = 6;
  AttributeRecord();
  InternedName Names[VariableCount];
  const ReflectedStruct* Types[VariableCount] = {};
  uint16_t Kinds[VariableCount] = {};
  InternedName DataSetName;
};
using AttributeRecordRef = SharedRef<AttributeRecord, RefMode::ThreadSafe>;

// Data stored before this version holds no records.
inline constexpr int32_t AttributeRecordsVersion = 51;

class AttributeRecordListOwner : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(AttributeRecordListOwner, ReflectedObject)

 public:
  // The base fields; from format 51 on the count and each record. A count
  // that is negative or that the rest of the data cannot hold sets the
  // error flag and leaves the list as it was.
  void Serialize(Archive& Ar) override;
  DynArray<AttributeRecordRef> AttributeRecords;
};

class ObjectPathSettings : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ObjectPathSettings, ReflectedObject)

 public:
  // Loads the object Path names and keeps it when it is an effect asset.
  void PostInitialize() override;
  ObjectPath Path;
  EffectAsset* Resolved = nullptr;
};
