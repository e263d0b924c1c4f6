/*
 * Builds, searches and tears down a service's keyed set of configured objects. Find and Set go
 * through the owner, which makes the table on first use, and scan the entries in order. The
 * entries are plain pointers, so the table has to report them to the collector to keep them alive.
 */
#include "online/base/configured_object_table.h"

#include "online/base/online_config.h"
#include "online/base/online_service_base.h"

const char16_t* const ConfiguredObjectsConfigKey = u"ConfiguredObjects";

DEFINE_REFLECTED_CLASS(ConfiguredObjectTable, u"/Script/OnlineBaseLayer", 0)

ConfiguredObjectTable* ConfiguredObjectTable::CreateFor(OnlineServiceBase& Owner) {
  ReflectedObject* Outer = GetDefaultObjectOwner();
  if (!ValidateNewObjectOwner(Outer, u"ConfiguredObjectTable::CreateFor")) return nullptr;
  auto* Table = static_cast<ConfiguredObjectTable*>(ConstructObject(StaticClass(), Outer, nullptr));
  if (!Table) return nullptr;

  DynArray<ConfigPair> Pairs;
  ReadConfigPairList(OnlineBaseModuleName, ConfiguredObjectsConfigKey, nullptr, Pairs);
  for (ConfigPair& Pair : Pairs) {
    if (Pair.First.IsEmpty() || Pair.Second.IsEmpty()) continue;
    Table->ClassPaths.Add(ClassPath{InternedName(Pair.First.GetText()), std::move(Pair.Second)});
  }
  for (const ClassPath& Path : Table->ClassPaths) {
    ReflectedClass* Class = LoadClassByPath(ReflectedObject::StaticClass(), nullptr, Path.Path.GetText());
    if (!Class) continue;
    if (ReflectedObject* Made = ConstructObject(Class, GetDefaultObjectOwner(), nullptr)) {
      // Keys are not checked for duplicates: if two paths share a key, both objects are made and
      // Find returns the first.
      Table->Entries.Add(Entry{Path.Key, Made});
    }
  }
  Table->OnDestroyed.Compact(false);
  Table->OnDestroyed.AddObject(&Owner, &OnlineServiceBase::ReleaseObjectTable);
  SetObjectHeld(Table, true);
  Owner.ObjectTable = Table;
  return Table;
}

ReflectedObject* ConfiguredObjectTable::Find(OnlineServiceBase& Owner, const InternedName& Key) {
  ConfiguredObjectTable* Table = Owner.GetOrCreateObjectTable();
  if (!Table) return nullptr;
  for (const Entry& Found : Table->Entries) {
    if (Found.Key == Key) return Found.Object;
  }
  return nullptr;
}

void ConfiguredObjectTable::Set(OnlineServiceBase& Owner, const InternedName& Key, ReflectedObject* Object) {
  ConfiguredObjectTable* Table = Owner.GetOrCreateObjectTable();
  if (!Table) return;
  for (Entry& Found : Table->Entries) {
    if (Found.Key == Key) {
      // The earlier object is not destroyed here; the table merely stops reporting it. A null
      // Object is stored too, and Find then answers as for an unknown key.
      Found.Object = Object;
      return;
    }
  }
  Table->Entries.Add(Entry{Key, Object});
}

void ConfiguredObjectTable::StartDestruction() {
  Super::StartDestruction();
  // The class default object does not come from CreateFor, so it has no service to notify.
  if (!HasAnyFlags(ObjectFlagClassDefault)) OnDestroyed.Broadcast();
}

void ConfiguredObjectTable::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  for (Entry& Held : Entries) Collector.AddReference(Held.Object, this);
}
