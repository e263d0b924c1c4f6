#pragma once
// ConfiguredObjectTable: the reflected object in which an online service
// keeps the objects it makes from configured class paths, by key.
//
// The table is made for a service on its first use (CreateFor): the class
// paths come from the configuration (section OnlineBaseModuleName, key
// ConfiguredObjectsConfigKey, entries "(key, class path)"); each path that
// names a loadable class gets one new object under its key, in list order;
// a path that does not load is skipped and not tried again. The table is
// then held in the host's object table (so collection keeps it) and the
// service's release is bound to its destruction delegate, which the table
// broadcasts when its destruction starts.
//
// Main thread only.
#include <cstdint>

#include "host/text/names.h"
#include "host/objects/objects.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

class OnlineServiceBase;

extern const char16_t* const ConfiguredObjectsConfigKey;

class ConfiguredObjectTable : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ConfiguredObjectTable, ReflectedObject)

 public:
  struct Entry {
    InternedName Key;
    ReflectedObject* Object = nullptr;
  };
  struct ClassPath {
    InternedName Key;
    String Path;
  };

  ConfiguredObjectTable() = default;
  ConfiguredObjectTable& operator=(const ConfiguredObjectTable&) = delete;

  // Makes Owner's table (see the header comment) and stores it in Owner;
  // null when the object cannot be made.
  static ConfiguredObjectTable* CreateFor(OnlineServiceBase& Owner);
  // The object of Key in Owner's table (made on first use), or null.
  static ReflectedObject* Find(OnlineServiceBase& Owner, const InternedName& Key);
  // Stores Object under Key in Owner's table, replacing an earlier object.
  static void Set(OnlineServiceBase& Owner, const InternedName& Key, ReflectedObject* Object);

  const DynArray<Entry>& GetEntries() const { return Entries; }
  const DynArray<ClassPath>& GetClassPaths() const { return ClassPaths; }

  void StartDestruction() override;
  void ReportReferences(ReferenceCollector& Collector) override;

  MulticastDelegate<> OnDestroyed;

 private:
  DynArray<Entry> Entries;
  DynArray<ClassPath> ClassPaths;
};
