#pragma once
// Finding objects by path: object paths, soft references, the in-memory
// package store that loading by path reads, asynchronous package loads,
// persistent ids and field paths of old data.
//
// An object's path is "<package>.<outer>.<...>.<name>": the name of its
// outermost object (a package), then each outer's name down to the object.
// ObjectPath keeps it as {package name, sub-path text} ("Outer.Name", empty
// for the package itself). Names compare ignoring letter case.
//
// Soft references: {weak reference, tag, path}. Resolving one reads the weak
// part; when that gives nothing it searches the loaded objects by path, but
// only when the host's soft-reference tag moved since the last search (or
// the weak part was ever set), so that a path naming nothing costs one
// search per tag. The tag advances whenever a package is loaded (and
// whoever else brings objects into reach calls AdvanceSoftReferenceTag);
// the update switch (SetSoftReferenceTagUpdateSwitch) keeps a failed search
// from taking the tag, so that it is retried every time.
//
// The package store: tests (and tools) place saved packages in it by name
// (StorePackage, SavePackageToStore); LoadObjectByPath loads a package from
// it when the object is not loaded yet. Stored bytes are outside input: a
// package that does not read back cleanly loads nothing (its objects are
// marked for disposal) and logs why.
//
// Threads: main thread only, except GetSoftReferenceTag.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/io/format_version.h"
#include "host/text/names.h"
#include "host/objects/objects.h"

class ReflectedField;
class ReflectedStruct;
class MemberDeclarer;

struct ObjectPath {
  InternedName PackageName;
  String SubPath;

  ObjectPath() = default;
  // A reflected struct of its two parts, so that objects store paths as fields.
  static const ReflectedStruct* StaticStruct();
  static void DeclareReflectedMembers(MemberDeclarer& Declare);
  // The path of Object (empty for null).
  static ObjectPath FromObject(const ReflectedObject* Object);
  // Splits "<package>.<sub-path>" at the first '.' (the whole text names a
  // package when it has none).
  static ObjectPath FromText(const char16_t* Text);

  bool IsEmpty() const { return PackageName.IsNone() && SubPath.IsEmpty(); }
  void Reset() {
    PackageName = InternedName();
    SubPath.Empty();
  }
  String ToString() const;
  // The object of this path among the live objects, or null.
  ReflectedObject* FindLoadedObject() const;
  // FindLoadedObject, else loads the package from the store (LoadFlags as
  // LoadObjectByPath takes them).
  ReflectedObject* LoadObject(uint32_t LoadFlags = 0) const;
  // Same package name and sub-path (letter case ignored).
  bool Equals(const ObjectPath& Other) const;
  friend bool operator==(const ObjectPath& A, const ObjectPath& B) { return A.Equals(B); }

  // Copies Source's package name and moves its sub-path (Source is left
  // empty; Destination's old text is freed).
  static ObjectPath& MoveAssign(ObjectPath& Destination, ObjectPath& Source);
};

// The path text of Object ("" for null): what FromObject(Object).ToString()
// gives.
String MakeObjectPathString(const ReflectedObject* Object);

// The host's soft-reference tag, starting at 1; AdvanceSoftReferenceTag
// raises it (atomically).
int32_t GetSoftReferenceTag();
void AdvanceSoftReferenceTag();
// When set, a failed search does not take the tag (see above). Off at start.
bool GetSoftReferenceTagUpdateSwitch();
void SetSoftReferenceTagUpdateSwitch(bool OnlyOnFind);

struct SoftObjectReference {
  WeakObjectReference Weak;
  int32_t Tag = 0;
  ObjectPath Path;

  SoftObjectReference() = default;
  // Names Object (null: the empty reference), resolved already.
  explicit SoftObjectReference(const ReflectedObject* Object);

  bool IsNull() const { return Path.IsEmpty(); }
  void Reset() { *this = SoftObjectReference(); }
  // The object without loading anything: the weak part, else (when the tag
  // rule allows) a search of the loaded objects, kept in the weak part.
  ReflectedObject* Get();
  // Get, else loads the path from the package store.
  ReflectedObject* LoadSynchronous(uint32_t LoadFlags = 0);

  // Copies the weak part, the tag and the path.
  static SoftObjectReference& CopyAssign(SoftObjectReference& Destination, const SoftObjectReference& Source);
  // Equal paths (the weak parts are a cache).
  friend bool operator==(const SoftObjectReference& A, const SoftObjectReference& B) { return A.Path.Equals(B.Path); }
};

// ---------------------------------------------------------------------------
// Loading by path.

// Load flags.
inline constexpr uint32_t LoadFlagNoWarn = 0x2;  // no missing-object report

// The object named by Path (relative to Outer when given: "<sub-path>"
// inside Outer), loading its package from the store when needed; null when
// nothing of that path exists or it is not of Class (null: any class). A
// missing object is reported in the log ("Failed to find object" with the
// path) unless LoadFlags has LoadFlagNoWarn.
ReflectedObject* LoadObjectByPath(const ReflectedClass* Class, ReflectedObject* Outer, const char16_t* Path,
                                  const char16_t* FileName = nullptr, uint32_t LoadFlags = 0,
                                  const void* Sandbox = nullptr, bool AllowObjectReconciliation = true,
                                  const void* InstancingContext = nullptr);

// The number of missing-object reports made so far.
int32_t GetMissingObjectReportCount();

// The package store.
void StorePackage(const char16_t* PackageName, std::vector<uint8_t> Bytes);
bool IsPackageStored(const char16_t* PackageName);
void RemoveStoredPackage(const char16_t* PackageName);
void ClearPackageStore();

// Saves Package (an outermost object) and every object inside it: their
// classes, paths and reflected data. False when Package is null or has an
// outer.
bool SavePackage(const ReflectedObject* Package, std::vector<uint8_t>& Out);
// SavePackage into the store under the package's name.
bool SavePackageToStore(const ReflectedObject* Package);
// The loaded package of that name, else the one loaded from the store, else
// null (logged).
ReflectedObject* LoadPackage(const char16_t* PackageName);

// Asynchronous loads: a request completes on a later tick of the core
// ticker (host/tasks/ticker.h), then calls Completion with the package (null when
// it could not be loaded). Requests made during a tick complete on the next.
using PackageLoadCompletion = std::function<void(ReflectedObject* Package)>;
void RequestAsyncPackageLoad(const char16_t* PackageName, PackageLoadCompletion Completion = nullptr);
// True while a requested load has not completed.
bool IsAsyncLoadingActive();

// ---------------------------------------------------------------------------
// Persistent ids: a Guid given to an object on first request, by which it is
// found again while it lives.

Guid GetPersistentId(const ReflectedObject* Object);  // zero Guid for null
ReflectedObject* FindObjectByPersistentId(const Guid& Id);

// A reference that finds its object again by persistent id once the weak
// part has gone stale. The search runs again only when the host's lazy tag
// moved on since the last one (or the weak part names a dead object).
int32_t GetLazyReferenceTag();
void AdvanceLazyReferenceTag();

struct LazyObjectReference {
  WeakObjectReference Weak;
  int32_t Tag = 0;
  Guid PersistentId;

  // Names Object (null: the empty reference).
  void Set(const ReflectedObject* Object);
  // The weak part, else (when the tag rule allows) the object of the
  // persistent id, kept in the weak part. The tag is taken when an object
  // was found or the soft-reference tag-update switch is clear.
  ReflectedObject* Get();
};

// ---------------------------------------------------------------------------
// Field paths of old data: the owner struct's name, then the field names down
// to the field (a struct field or an array of structs descends).

struct FieldPath {
  const ReflectedField* CachedField = nullptr;
  WeakObjectReference CachedOwner;
  DynArray<InternedName> Names;

  // The named field, or null. The first name is a class ("Name" or
  // "Package.Name") or a registered struct.
  static const ReflectedField* Resolve(const FieldPath& Path, const ReflectedStruct* Scope = nullptr,
                                       uint32_t Flags = 0);
  // Resolve, keeping the result (and the owner class's default object).
  const ReflectedField* ResolveCached();
  // True when Path names no reflected property: a cached field whose owner
  // still lives counts as resolved; otherwise the path is resolved again
  // (and the cache refreshed or cleared).
  static bool IsUnresolved(FieldPath& Path);
};

void SerializeFieldPath(Archive& Ar, FieldPath& Path);
