/*
 * Stores a list of shared attribute records and resolves a configured path to an asset. The list
 * goes through the archive record by record, using the reflected fields declared at the top, after
 * a check of the format version; the settings class does its lookup in PostInitialize.
 */
#include "effects/runtime/attribute_records.h"

#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effects_settings.h"
#include "host/io/archive.h"
#include "host/objects/reflected_serialization.h"

DEFINE_REFLECTED_STRUCT(AttributeRecord,
    REFLECTED_FIELD(Names)
    REFLECTED_FIELD(Types)
    REFLECTED_FIELD(Kinds)
    REFLECTED_FIELD(DataSetName))
DEFINE_REFLECTED_CLASS(AttributeRecordListOwner, u"/Script/Effects", 0)
DEFINE_REFLECTED_CLASS(ObjectPathSettings, u"/Script/Effects", 0)

namespace {
// The least a stored record takes: the tag that ends its field list.
constexpr int64_t MinStoredRecordBytes = 4;
constexpr const char16_t* DefaultAttributeNames[AttributeRecord::VariableCount] = {
    u"Position", u"Velocity", u"Color", u"Size", u"Age", u"Id"};
}  // namespace

AttributeRecord::AttributeRecord() {
  for (int32_t I = 0; I < VariableCount; ++I) Names[I] = InternedName(DefaultAttributeNames[I]);
}

void AttributeRecordListOwner::Serialize(Archive& Ar) {
  ReflectedObject::Serialize(Ar);
  Ar.DeclareFormatVersion(EffectsFormatVersion);
  // Older data has no count to read, so the list keeps what it held.
  if (Ar.HasError() || Ar.GetFormatVersion(EffectsFormatVersion) < AttributeRecordsVersion) return;
  int32_t Count = AttributeRecords.GetCount();
  if (!SerializeArrayCount(Ar, Count, int64_t(sizeof(AttributeRecord)), MinStoredRecordBytes)) return;
  if (Ar.IsLoading()) AttributeRecords.Empty(Count);
  for (int32_t Index = 0; Index < Count && !Ar.HasError(); ++Index) {
    // A load needs the record in place before its fields are read into it. A failure in the third
    // of five leaves three records in the list.
    if (Ar.IsLoading()) AttributeRecords.Add(MakeSharedInOneBlock<AttributeRecord, RefMode::ThreadSafe>());
    SerializeReflectedFields(Ar, AttributeRecord::StaticStruct(), AttributeRecords[Index].Get());
  }
}

void ObjectPathSettings::PostInitialize() {
  ReflectedObject::PostInitialize();
  ReflectedObject* Loaded = Path.IsEmpty() ? nullptr : Path.LoadObject(0);
  // An object of another class leaves Resolved null.
  Resolved = CastObject<EffectAsset>(Loaded);
}
