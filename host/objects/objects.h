#pragma once
// The reflected object system: classes registered at start-up, objects made
// from them, a global object table with weak references, outers, duplication,
// enumeration by class, an explicit collection step and the reference
// collector.
//
// Classes. A C++ class derived from ReflectedObject declares itself with
// DECLARE_REFLECTED_CLASS(Class, Base) in its body and
// DEFINE_REFLECTED_CLASS(Class, Package, ClassFlags) in one .cpp file. The
// definition registers the class before main (name, package, parent, size,
// alignment, flags, constructor); a class's parent is always registered
// before it. Its path is "<Package>.<Name>", e.g. "/Script/Launch.Engine".
// The class default object is made on first request and always held.
//
// Members. A class is a ReflectedStruct (host/objects/fields.h): its fields and
// functions are declared in one block with DEFINE_REFLECTED_CLASS_WITH_MEMBERS
// (host/objects/field_declarations.h) in place of DEFINE_REFLECTED_CLASS, functions
// are called by name (host/objects/functions.h), and the base Serialize stores the
// declared fields (host/objects/reflected_serialization.h).
//
// Objects. ConstructObject(class, outer, name, flags, template) allocates the
// object, runs its C++ constructors (base first; GetClass, GetOuter, GetName,
// GetFlags and GetObjectIndex already answer inside them, so a constructor may
// make inner objects with this object as their outer), enters the object in
// the table, copies the template's state when one is given and then calls
// PostInitialize.
// Lifecycle hooks are virtual: an override calls its base version first, so
// hooks run base first. Serialize reads or writes through the host's Archive
// (host/io/archive.h), in both directions by one routine.
//
// Names are unique within an outer (compared ignoring case); an empty name is
// replaced by "<ClassName>_<n>". A name already taken in the outer makes
// ConstructObject fail.
//
// Lifetime. Objects are never freed behind the caller's back: an object goes
// only when it was marked for disposal (MarkForDisposal), or lies inside an
// outer that goes, and CollectGarbage runs while it is not held (table flag
// ObjectTableFlagHeld on it or on one of its inner objects). Collection runs
// StartDestruction, nulls every reference that reporters and surviving
// objects report to the reference collector, then destroys the objects and
// frees their slots. A WeakObjectReference {index, serial} resolves to null
// from the moment the object is marked for disposal, and stays null after its
// slot is reused (the serial differs).
//
// Validated: the class of ConstructObject (null, abstract or without a
// constructor gives null and a log line); names; LoadClassByPath's base.
// Trusted: object pointers passed in are live objects of this system.
//
// Threads: objects are made, renamed, duplicated and collected on the main
// thread. WeakObjectReference::Get and the table's flag words may be read
// from any thread; an object found that way stays alive until the next
// CollectGarbage on the main thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

#include "host/io/archive.h"
#include "host/objects/fields.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

class ReflectedClass;
class ReflectedObject;
class ReferenceCollector;
class ReflectedFunction;
class MemberDeclarer;
class World;

// Object flags (ReflectedObject::GetFlags). Bits not named here pass through.
// Bits 0 and 1: the object came from a package whose load has not yet been
// completed for the objects inside it (the package's loader sets them).
inline constexpr uint32_t ObjectFlagNeedsLoadCompletion = 0x1;
inline constexpr uint32_t ObjectFlagNeedsLoadForInner = 0x2;
inline constexpr uint32_t ObjectFlagClassDefault = 0x10;
inline constexpr uint32_t ObjectFlagLoading = 0x400;  // data still being read
inline constexpr uint32_t ObjectFlagTransient = 0x4000;  // never saved with its package
inline constexpr uint32_t ObjectFlagDestructionStarted = 0x8000;
inline constexpr uint32_t ObjectFlagDestructionFinished = 0x10000;
inline constexpr uint32_t ObjectFlagDying = 0x20000000;  // bit 29

// Flags of an object's entry in the object table.
inline constexpr int32_t ObjectTableFlagDisposalPending = 0x10000000;
inline constexpr int32_t ObjectTableFlagUnreachable = 0x20000000;
inline constexpr int32_t ObjectTableFlagHeld = 0x40000000;
inline constexpr int32_t ObjectTableFlagsDoomed = ObjectTableFlagDisposalPending | ObjectTableFlagUnreachable;

// Class flags (ReflectedClass::GetClassFlags). Others pass through.
inline constexpr uint32_t ClassFlagAbstract = 0x1;
// A class whose overridable events run their native bodies: callers may call
// the C++ operation directly instead of going through the script-event call.
inline constexpr uint32_t ClassFlagNative = 0x80;

// Places a new object of the class in Memory (Size bytes at Alignment).
using ObjectConstructor = ReflectedObject* (*)(void* Memory);
// Copies the class's own state (not the object's identity) from Source.
using ObjectStateCopier = void (*)(ReflectedObject& Destination, const ReflectedObject& Source);

struct ReflectedClassDescription {
  const char16_t* Name = nullptr;
  const char16_t* Package = nullptr;
  ReflectedClass* Parent = nullptr;
  uint32_t Size = 0;
  uint32_t Alignment = 0;
  uint32_t ClassFlags = 0;
  ObjectConstructor Constructor = nullptr;  // null for abstract classes
  ObjectStateCopier CopyState = nullptr;    // null when the class cannot be copied
  // Declares the class's fields and functions (host/objects/field_declarations.h);
  // runs once, right after the class is registered.
  void (*DeclareMembers)(ReflectedClass& Class) = nullptr;
};

// A component template kept by a class default object: a named sub-object
// made inside it, copied into each instance's sub-object of that name.
struct ComponentTemplateNode {
  ReflectedClass* ComponentClass = nullptr;
  ReflectedObject* Template = nullptr;
};

// A class is a struct (host/objects/fields.h) whose instances are objects: its
// fields are walked, found and serialised as a struct's are.
class ReflectedClass : public ReflectedStruct {
 public:
  const char16_t* GetName() const { return Name.c_str(); }
  const char16_t* GetPackage() const { return Package.c_str(); }
  // "<Package>.<Name>".
  String GetPathName() const;
  ReflectedClass* GetParent() const { return Parent; }
  uint32_t GetSize() const { return Size; }
  uint32_t GetAlignment() const { return Alignment; }
  uint32_t GetClassFlags() const { return ClassFlags; }
  bool IsAbstract() const { return (ClassFlags & ClassFlagAbstract) || !Constructor; }
  // Number of classes above this one (the root class has 0).
  int32_t GetDepth() const { return Depth; }

  // True when this class is Base or derives from it (walks Depth - Base's
  // depth steps up the chain).
  bool IsChildOf(const ReflectedClass* Base) const;

  // The class default object (flag ObjectFlagClassDefault, held), made on
  // first request when CreateIfMissing; null for abstract classes.
  ReflectedObject* GetDefaultObject(bool CreateIfMissing = true);

  ObjectConstructor GetConstructor() const { return Constructor; }
  ObjectStateCopier GetStateCopier() const { return CopyState; }

  // Functions. FindFunction looks in this class, then (with IncludeSuper)
  // its ancestors, so a derived class's function of the same name wins.
  void AddFunction(ReflectedFunction* Function);
  const DynArray<ReflectedFunction*>& GetOwnFunctions() const { return Functions; }
  static ReflectedFunction* FindFunction(const ReflectedClass* Class, InternedName Name, bool IncludeSuper = true);

  // The first field named Name in Class or its ancestors. A null class or
  // the empty name gives null; a name no field has is a fatal error.
  static const ReflectedField* FindFieldChecked(const ReflectedClass* Class, InternedName Name);

  // The component templates its default object keeps (in creation order).
  const DynArray<ComponentTemplateNode>& GetComponentTemplates() const { return ComponentTemplates; }
  void AddComponentTemplate(ReflectedClass* ComponentClass, ReflectedObject* Template);
  // The template named Name of this class or, failing that, of an ancestor.
  ReflectedObject* FindComponentTemplate(const char16_t* Name) const;

 private:
  friend ReflectedClass* RegisterReflectedClass(const ReflectedClassDescription& Description);
  friend int32_t CollectGarbage();
  ReflectedClass() = default;

  std::u16string Name;
  std::u16string Package;
  ReflectedClass* Parent = nullptr;
  uint32_t Size = 0;
  uint32_t Alignment = 0;
  uint32_t ClassFlags = 0;
  int32_t Depth = 0;
  ObjectConstructor Constructor = nullptr;
  ObjectStateCopier CopyState = nullptr;
  ReflectedObject* DefaultObject = nullptr;
  DynArray<ReflectedFunction*> Functions;
  DynArray<ComponentTemplateNode> ComponentTemplates;
};

// Registers a class (once per description name and package; a repeat returns
// the class already registered). Never returns null.
ReflectedClass* RegisterReflectedClass(const ReflectedClassDescription& Description);

// Every registered class in registration order.
DynArray<ReflectedClass*> GetRegisteredClasses();

class ReflectedObject {
 public:
  static ReflectedClass* StaticClass();

  virtual ~ReflectedObject();
  ReflectedObject(const ReflectedObject&) = delete;

  ReflectedClass* GetClass() const { return Class; }
  ReflectedObject* GetOuter() const { return Outer; }
  const char16_t* GetName() const { return Name.c_str(); }
  // "<outer path>.<name>" up to the outermost object.
  String GetPathName() const;
  int32_t GetObjectIndex() const { return ObjectIndex; }

  uint32_t GetFlags() const { return Flags.load(std::memory_order_relaxed); }
  bool HasAnyFlags(uint32_t Mask) const { return (GetFlags() & Mask) != 0; }
  void SetFlags(uint32_t Mask) { Flags.fetch_or(Mask, std::memory_order_relaxed); }
  void ClearFlags(uint32_t Mask) { Flags.fetch_and(~Mask, std::memory_order_relaxed); }

  // Is-a: this object's class is Base or derives from it.
  bool IsA(const ReflectedClass* Base) const { return Class && Class->IsChildOf(Base); }
  template <typename T>
  bool IsA() const {
    return IsA(T::StaticClass());
  }
  // Exact class test.
  bool HasSameClass(const ReflectedObject* Other) const { return Other && Class == Other->Class; }

  // The nearest outer of class Base, or null.
  ReflectedObject* GetTypedOuter(const ReflectedClass* Base) const;
  // True when Outer is this object's outer, its outer's outer, and so on.
  bool IsIn(const ReflectedObject* Outer) const;

  // Lifecycle hooks; overrides call the base version first.
  // After construction (and the template's state, if any).
  virtual void PostInitialize() {}
  // Reads or writes the object's data (Ar.IsLoading() tells which). The
  // base version stores the class's declared fields
  // (host/objects/reflected_serialization.h); an override adds its own data after
  // calling it.
  virtual void Serialize(Archive& Ar);
  // After the object's data was read.
  virtual void AfterLoad() {}
  // At collection, before any object of the collection is destroyed.
  virtual void StartDestruction() {}
  // Asked after StartDestruction and at every later collection: an object
  // that answers false (render-side work still reads it) is kept, already
  // unreachable, and destroyed by the first collection at which it answers
  // true. Its outers and the objects inside it wait with it.
  virtual bool IsReadyForFinalDestroy() const { return true; }
  // Reports the object pointers the object holds, so that references to
  // objects being collected are nulled.
  virtual void ReportReferences(ReferenceCollector& Collector) { (void)Collector; }

  // The world the object lives in: the nearest World among its outers, or
  // null (host/world/world.h; worlds, entities and components override it).
  virtual World* GetWorld() const;

  // A command text addressed to this object (a console line, a script's
  // request): Output receives what the object answers, Caller is the
  // object that asked (may be null). True when the object handled the
  // command; the base handles none and leaves Output as it is.
  virtual bool ForwardedOperation(const char16_t* Command, String& Output, ReflectedObject* Caller);

  // Runs AfterLoad once when the object is still marked ObjectFlagLoading,
  // and clears the flag; does nothing otherwise.
  void AfterLoadIfNeeded();

  // Marks the object to go at the next CollectGarbage (weak references to it
  // resolve to null from now on).
  void MarkForDisposal();
  bool IsPendingDisposal() const;

  // Moves the object to NewOuter (null: keep) under NewName (null or empty:
  // keep). False when the name is taken there or NewOuter lies inside this
  // object.
  bool Rename(const char16_t* NewName, ReflectedObject* NewOuter);

  // Functions by name (host/objects/functions.h). FindFunctionChecked reports a
  // missing function as a fatal error.
  ReflectedFunction* FindFunctionIfPresent(InternedName Name) const;
  ReflectedFunction* FindFunctionChecked(InternedName Name) const;
  // Calls Function on this object with its parameter block (see
  // CallScriptFunction in host/objects/functions.h).
  bool CallFunction(ReflectedFunction* Function, void* Parameters);

  // Makes the sub-object Name of Owner, of Class (null: DefaultClass; a Class
  // that does not derive from DefaultClass is refused and DefaultClass made
  // instead). Inside a class default object it becomes one of the class's
  // component templates; inside an instance it starts as a copy of the
  // template of that name. A sub-object that cannot be made is a fatal error
  // when Required, else null. Transient sub-objects are never saved.
  static ReflectedObject* CreateNamedSubobject(ReflectedObject* Owner, InternedName Name, ReflectedClass* Class,
                                               ReflectedClass* DefaultClass, bool Required, bool Transient);

 protected:
  // Reads the identity ConstructObject prepared for the object being made.
  ReflectedObject();
  // Copies nothing: an object's identity is never copied.
  ReflectedObject& operator=(const ReflectedObject&) { return *this; }

 private:
  friend ReflectedObject* ConstructObject(ReflectedClass*, ReflectedObject*, const char16_t*,
                                          uint32_t, ReflectedObject*);
  friend int32_t CollectGarbage();
  friend class ObjectTableAccess;

  ReflectedClass* Class = nullptr;
  ReflectedObject* Outer = nullptr;
  std::u16string Name;
  std::atomic<uint32_t> Flags{0};
  int32_t ObjectIndex = -1;
};

// Object flags of the class default objects, templates or archetypes: objects
// a caller asks "is this a template" (ReflectedObject::IsTemplate(48)).
inline bool IsTemplateObject(const ReflectedObject* Object) {
  return Object && Object->HasAnyFlags(ObjectFlagClassDefault);
}

// Downcast by class: null when Object is null or not a T.
template <typename T>
T* CastObject(ReflectedObject* Object) {
  return Object && Object->IsA(T::StaticClass()) ? static_cast<T*>(Object) : nullptr;
}
template <typename T>
const T* CastObject(const ReflectedObject* Object) {
  return Object && Object->IsA(T::StaticClass()) ? static_cast<const T*>(Object) : nullptr;
}

// ---------------------------------------------------------------------------
// Class declaration helpers.

namespace detail {

template <typename T>
ReflectedClassDescription MakeClassDescription(const char16_t* Name, const char16_t* Package,
                                               ReflectedClass* Parent, uint32_t ClassFlags) {
  ReflectedClassDescription Description;
  Description.Name = Name;
  Description.Package = Package;
  Description.Parent = Parent;
  Description.Size = uint32_t(sizeof(T));
  Description.Alignment = uint32_t(alignof(T));
  Description.ClassFlags = ClassFlags;
  if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>) {
    Description.Constructor = [](void* Memory) -> ReflectedObject* { return new (Memory) T(); };
  }
  if constexpr (std::is_copy_assignable_v<T>) {
    Description.CopyState = [](ReflectedObject& Destination, const ReflectedObject& Source) {
      static_cast<T&>(Destination) = static_cast<const T&>(Source);
    };
  }
  return Description;
}

}  // namespace detail

// In the class body. ReflectedObject's copy assignment copies nothing, so a
// derived class's implicit copy assignment copies only the derived members:
// that is what duplication and templates copy.
// (DeclareReflectedMembers is defined by DEFINE_REFLECTED_CLASS_WITH_MEMBERS
// of host/objects/field_declarations.h; a class defined with DEFINE_REFLECTED_CLASS
// never defines it.)
#define DECLARE_REFLECTED_CLASS(ThisClass, BaseClass)           \
 public:                                                        \
  using Super = BaseClass;                                      \
  static ReflectedClass* StaticClass();                         \
  static void DeclareReflectedMembers(MemberDeclarer& Declare); \
                                                                \
 private:

// In one .cpp file, at namespace scope.
#define DEFINE_REFLECTED_CLASS(ThisClass, PackageText, ClassFlagBits)                              \
  ReflectedClass* ThisClass::StaticClass() {                                                     \
    static ReflectedClass* const Class = RegisterReflectedClass(detail::MakeClassDescription<ThisClass>( \
        u## #ThisClass, PackageText, ThisClass::Super::StaticClass(), ClassFlagBits));           \
    return Class;                                                                                \
  }                                                                                              \
  [[maybe_unused]] static ReflectedClass* const ThisClass##RegisteredAtStartup = ThisClass::StaticClass();

// The base of small data classes: a reflected object with a class of its own
// and no fields. Data classes of several modules derive from it and compare
// their settings in their own equality tests; the host asks them whether two
// instances hold the same settings.
class DataObjectBase : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(DataObjectBase, ReflectedObject)

 public:
  DataObjectBase() = default;
};

// The base of small module classes that carry per-object settings or lists
// of their own (no fields of its own).
class HostObjectBaseA : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(HostObjectBaseA, ReflectedObject)

 public:
  HostObjectBaseA() = default;
};

// ---------------------------------------------------------------------------
// Construction and lookup.

// A new object, or null when Class is null or abstract or Name is taken in
// Outer (each logged). Flags become its object flags. Template, when set and
// of Class or a class derived from it, gives its state to the new object.
ReflectedObject* ConstructObject(ReflectedClass* Class, ReflectedObject* Outer, const char16_t* Name,
                                 uint32_t Flags = 0, ReflectedObject* Template = nullptr);

template <typename T>
T* ConstructObject(ReflectedObject* Outer, const char16_t* Name = nullptr, uint32_t Flags = 0) {
  return static_cast<T*>(ConstructObject(T::StaticClass(), Outer, Name, Flags, nullptr));
}

// The owner of objects that have no other: a held package made on first use.
ReflectedObject* GetDefaultObjectOwner();

// A fatal error when Outer is null or being collected (Context names the
// caller); true when it may own a new object.
bool ValidateNewObjectOwner(const ReflectedObject* Outer, const char16_t* Context);

// ConstructObject with the owner checked first when the name is empty.
ReflectedObject* CreateObjectOfClass(ReflectedObject* Outer, ReflectedClass* Class, const char16_t* Name,
                                     uint32_t Flags = 0, ReflectedObject* Template = nullptr);

// A copy of Source in NewOuter (null: Source's outer) named NewName (null or
// empty: a fresh name), with Source's object flags & FlagMask (the class
// default flag never copied), its state copied, and a copy of each of its
// inner objects inside the copy; references the copies hold (as they report
// them) to Source or an object inside it name the matching copy instead. Null
// when Source is null or its class cannot be copied.
ReflectedObject* DuplicateObject(const ReflectedObject* Source, ReflectedObject* NewOuter,
                                 const char16_t* NewName = nullptr, uint32_t FlagMask = 0x0FFFFFFF);

// The class of packages, the outermost objects.
ReflectedClass* GetModuleRootClass();

// Finds a registered class by name ("Name", or "Package.Name"). Outer, when
// set, is a package object whose name the class's package must equal; null
// means any package. Exact compares code unit for code unit; inexact ignores
// letter case.
ReflectedClass* FindClassByName(const ReflectedObject* Outer, const char16_t* Name, bool Exact);

// Finds the class whose path is Path (ignoring case). Null, with a log line,
// when there is none or it does not derive from Base (null Base: any class).
ReflectedClass* LoadClassByPath(const ReflectedClass* Base, const ReflectedObject* Outer,
                                const char16_t* Path, const char16_t* FileName = nullptr,
                                uint32_t LoadFlags = 0, const void* Sandbox = nullptr);

// Finds a live object named Name directly inside Outer (null: any outer) whose
// class is ClassFilter (exactly when ExactClass, else or derived; null: any).
ReflectedObject* FindObjectByName(const ReflectedClass* ClassFilter, const ReflectedObject* Outer,
                                  const char16_t* Name, bool ExactClass);

// Appends every live object of Class (or derived from it, with
// IncludeDerived) whose object flags have none of ExcludedObjectFlags and
// whose table flags have none of ExcludedTableFlags, in table order.
void CollectObjectsOfClass(const ReflectedClass* Class, DynArray<ReflectedObject*>& Out,
                           bool IncludeDerived = true, uint32_t ExcludedObjectFlags = 0,
                           int32_t ExcludedTableFlags = 0);

// Appends the objects whose outer is Outer (with Nested: at any depth).
void CollectObjectsWithOuter(const ReflectedObject* Outer, DynArray<ReflectedObject*>& Out,
                             bool Nested = true, uint32_t ExcludedObjectFlags = 0);

// ---------------------------------------------------------------------------
// The object table: chunks of ObjectTableChunkSize entries {object, flags,
// serial}, found by an object's index.
inline constexpr int32_t ObjectTableChunkSize = 65536;

struct ObjectTableEntry {
  std::atomic<ReflectedObject*> Object{nullptr};
  std::atomic<int32_t> Flags{0};
  std::atomic<int32_t> SerialNumber{0};
};

// Number of slots handed out so far (live objects and free slots).
int32_t GetObjectTableEntryCount();
// The entry of Index, or null when Index is outside the table.
ObjectTableEntry* GetObjectTableEntry(int32_t Index);
// Number of live objects.
int32_t GetLiveObjectCount();

// Sets or clears ObjectTableFlagHeld on the object's entry.
void SetObjectHeld(ReflectedObject* Object, bool Held);

// {index, serial} naming an object; resolves to the object while it is alive.
struct WeakObjectReference {
  int32_t ObjectIndex = -1;
  int32_t SerialNumber = 0;

  WeakObjectReference() = default;
  WeakObjectReference(const ReflectedObject* Object) { Set(Object); }  // NOLINT: like a pointer

  void Set(const ReflectedObject* Object);
  void Reset() { *this = WeakObjectReference(); }
  // The object, or null when it is gone or marked for disposal.
  ReflectedObject* Get() const;
  // With EvenIfPendingDisposal, an object marked for disposal but not yet
  // collected still counts.
  ReflectedObject* Get(bool EvenIfPendingDisposal) const;
  bool IsValid() const { return Get() != nullptr; }
  bool IsValidWithFlag(bool EvenIfPendingDisposal) const { return Get(EvenIfPendingDisposal) != nullptr; }
  // True when both name the same object, or neither resolves.
  bool EqualsOrBothStale(const WeakObjectReference& Other) const;
  // True when the reference does not resolve to Object.
  bool DiffersFromObject(const ReflectedObject* Object) const { return Get() != Object; }

  // Two references are equal when they hold the same index and serial, or are
  // both invalid.
  friend bool operator==(const WeakObjectReference& A, const WeakObjectReference& B);
};
// Objects made before the module that completes them has started wait in a
// list of their class (weak references, in order of addition) until the
// module takes it. Main thread.
void AddPendingObject(const ReflectedClass* Class, const ReflectedObject* Object);
// Empties Class's list and returns the objects of it that still exist.
DynArray<ReflectedObject*> TakePendingObjects(const ReflectedClass* Class);


// ---------------------------------------------------------------------------
// Collection and the reference collector.

// Receives the references an object or a reporter holds. A reference to an
// object being collected is set to null; a collector that moves references
// (a duplicate's, from the source's inner objects to their copies) sets it
// to what Redirect answers.
class ReferenceCollector {
 public:
  virtual ~ReferenceCollector() = default;

  template <typename T>
  void AddReference(T*& Slot, const ReflectedObject* Referencer = nullptr) {
    static_assert(std::is_base_of_v<ReflectedObject, T>);
    (void)Referencer;
    if (!Slot) return;
    if (IsBeingCollected(Slot)) {
      Slot = nullptr;
    } else if (Redirects) {
      // The new target is of the old one's class.
      if (ReflectedObject* To = Redirect(Slot)) Slot = static_cast<T*>(To);
    }
  }
  template <typename T>
  void AddReferences(T** Slots, int32_t Count, const ReflectedObject* Referencer = nullptr) {
    for (int32_t i = 0; i < Count; ++i) AddReference(Slots[i], Referencer);
  }
  template <typename T>
  void AddReferences(DynArray<T*>& Slots, const ReflectedObject* Referencer = nullptr) {
    AddReferences(Slots.GetData(), Slots.GetCount(), Referencer);
  }

  virtual bool IsBeingCollected(const ReflectedObject* Object) const = 0;

 protected:
  // The object a reference to Object now names, or null to keep it; asked
  // only when Redirects is set, so a collection pays no call for it.
  virtual ReflectedObject* Redirect(const ReflectedObject* Object) const {
    (void)Object;
    return nullptr;
  }
  bool Redirects = false;
};

// Code outside the object system that holds object pointers (registries,
// batches, module objects) reports them through this interface once added to
// the ReferencerRegistry.
class ReferenceReporter {
 public:
  virtual ~ReferenceReporter() = default;
  virtual void ReportReferences(ReferenceCollector& Collector) = 0;
};

// The process's list of reference reporters: a held object made on first use
// inside the default owner.
class ReferencerRegistry : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ReferencerRegistry, ReflectedObject)

 public:
  ReferencerRegistry() = default;
  ReferencerRegistry& operator=(const ReferencerRegistry&) = delete;
  void AddObject(ReferenceReporter* Reporter);
  void RemoveObject(ReferenceReporter* Reporter);
  int32_t GetReporterCount() const { return Reporters.GetCount(); }
  void ReportAll(ReferenceCollector& Collector);

 private:
  DynArray<ReferenceReporter*> Reporters;
};

ReferencerRegistry& GetReferencerRegistry();

// Events of the object system. CollectGarbage broadcasts BeforeCollection
// when it has objects to free (before any is touched), AfterReferencesNulled
// once the references to the dying objects are null, and AfterCollection
// when they are freed; ObjectsReplaced is broadcast by whoever swaps
// objects for new copies (a reload), so holders refresh what they cached.
struct ObjectSystemEvents {
  static MulticastDelegate<>& BeforeCollection();
  static MulticastDelegate<>& ObjectsReplaced();
  static MulticastDelegate<>& AfterReferencesNulled();
  static MulticastDelegate<>& AfterCollection();
};

// Frees every object marked for disposal (and everything inside it) that is
// not held, after nulling the references reported to the collector; objects
// not yet ready for their final destruction (with their outers and inner
// objects) wait for a later collection. Returns the number of objects freed.
int32_t CollectGarbage();
// Objects collected but still waiting for their final destruction.
int32_t GetObjectsAwaitingFinalDestroy();
