/*
 * Keeps the registry of reflected classes and the table of live objects, and takes an object from
 * construction through lookup, duplication and disposal to its destruction. ConstructObject
 * reserves a numbered slot and a name, runs the class's constructor on raw memory and then
 * publishes the object, after which lookups and weak references can reach it. Marking an object
 * for disposal only sets a flag on its slot; CollectGarbage later gathers the marked objects and
 * what lies inside them, has references to them nulled, releases their names and slots and
 * destroys those that are ready. The table's lock guards names, free slots and counts, while slots
 * are read through atomics without it. No lock is held while an object's constructor runs, because
 * constructors may construct inner objects themselves.
 */
#include "host/objects/objects.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/diagnostics.h"
#include "core/memory.h"
#include "host/objects/reflected_serialization.h"
#include "host/text/registry_text.h"

namespace {

// ---------------------------------------------------------------------------
// Class registry

struct ClassList {
  std::mutex Lock;
  std::vector<ReflectedClass*> Classes;  // registration order; never freed
};

// Allocated once and not deleted, so classes can still be looked up while other static objects are
// being destroyed at exit.
ClassList& Classes() {
  static ClassList* const List = new ClassList();
  return *List;
}

// ---------------------------------------------------------------------------
// Object table

constexpr int32_t MaxChunks = 1024;

// Lock guards the plain members; the atomics may be read without it. Chunks are not moved or freed
// once stored, so a pointer to an entry stays good when the table grows.
struct ObjectTable {
  std::mutex Lock;
  std::atomic<ObjectTableEntry*> Chunks[MaxChunks] = {};
  // The number of slots handed out at least once, not the number of live objects: it does not fall
  // when slots are freed, so scans over it must expect entries with no object.
  std::atomic<int32_t> EntryCount{0};
  // Raised by PublishSlot and lowered by ReleaseSlot, so a slot that is merely reserved is not
  // counted.
  int32_t LiveCount = 0;
  std::vector<int32_t> FreeIndices;  // reused last freed first
  int32_t NextSerial = 0;
  // (outer index, folded name) -> object, for name uniqueness and lookup.
  std::unordered_map<std::u16string, ReflectedObject*> ByName;

  ObjectTableEntry* Entry(int32_t Index) {
    // The index is checked against EntryCount before the chunk is read. ReserveSlot stores a new
    // chunk before it raises the count, so an index that passes this test has its chunk. Negative
    // indices, such as the -1 of an object without a slot, give null.
    if (Index < 0 || Index >= EntryCount.load(std::memory_order_acquire)) return nullptr;
    ObjectTableEntry* Chunk = Chunks[Index / ObjectTableChunkSize].load(std::memory_order_acquire);
    return Chunk ? &Chunk[Index % ObjectTableChunkSize] : nullptr;
  }
};

ObjectTable& Table() {
  static ObjectTable* const Instance = new ObjectTable();  // never destroyed
  return *Instance;
}

// The key uses the outer's slot index, not its name: "Door" inside the object of index 12 becomes
// "12|" and the folded name, and "DOOR" there gives the same key. An object without an outer uses
// -1. Because names of outers play no part, renaming or moving an object leaves the keys of the
// objects inside it valid.
std::u16string NameKey(const ReflectedObject* Outer, std::u16string_view Name) {
  std::u16string Key = WidenUtf8(std::to_string(Outer ? Outer->GetObjectIndex() : -1));
  Key.push_back(u'|');
  for (char16_t C : Name) Key.push_back(detail::FoldCase(C));
  return Key;
}

// The identity of the object being constructed on this thread, read by the
// ReflectedObject constructor.
struct PendingIdentity {
  ReflectedClass* Class = nullptr;
  ReflectedObject* Outer = nullptr;
  std::u16string Name;
  uint32_t Flags = 0;
  int32_t ObjectIndex = -1;
};
// Points at a local of ConstructObject between the call of the class's constructor and the
// ReflectedObject constructor; null at other times. Being per thread, it cannot be picked up by a
// constructor on another thread.
thread_local PendingIdentity* Pending = nullptr;

// Slots and weak references. A slot's serial is 0 while the slot is free (no
// reference holds 0: serials start at 1) and a new one each time it is handed
// out. The writer (the main thread) stores with release and WeakObjectReference
// reads with acquire, serial, object, flags, then the serial again, so a
// reader never takes an object for one whose reference it holds:
// - a reused slot: seeing the new object or the new object's cleared flags
//   means seeing the serial stored before them;
// - a freed slot keeps the flags it died with until it is reused.

// Hands out a slot (the last freed first) with a new serial and no object
// yet: the object is stored once its constructors have run (PublishSlot), so
// nothing resolves to a half-made object. -1 when the table is full. Called
// under the table's lock.
int32_t ReserveSlot() {
  ObjectTable& T = Table();
  int32_t Index;
  if (!T.FreeIndices.empty()) {
    Index = T.FreeIndices.back();
    T.FreeIndices.pop_back();
  } else {
    Index = T.EntryCount.load(std::memory_order_relaxed);
    const int32_t Chunk = Index / ObjectTableChunkSize;
    // Tested before EntryCount is raised, so a full table is left unchanged and later calls can
    // still reuse freed slots.
    if (Chunk >= MaxChunks) return -1;
    if (!T.Chunks[Chunk].load(std::memory_order_relaxed)) {
      T.Chunks[Chunk].store(new ObjectTableEntry[ObjectTableChunkSize], std::memory_order_release);
    }
    T.EntryCount.store(Index + 1, std::memory_order_release);
  }
  // The slot's chunk exists: it was made before the slot was first handed out.
  ObjectTableEntry& Entry =
      T.Chunks[Index / ObjectTableChunkSize].load(std::memory_order_relaxed)[Index % ObjectTableChunkSize];
  if (++T.NextSerial <= 0) T.NextSerial = 1;
  // The flags are cleared while the serial is still 0. A reader that picks up the cleared flags
  // through an old reference therefore finds a changed serial on its second look and gives up.
  Entry.Flags.store(0, std::memory_order_release);
  Entry.SerialNumber.store(T.NextSerial, std::memory_order_release);
  return Index;
}

// Called under the table's lock. From the store on, weak references to the object can be made and
// resolved.
void PublishSlot(int32_t Index, ReflectedObject* Object) {
  ObjectTable& T = Table();
  T.Entry(Index)->Object.store(Object, std::memory_order_release);
  ++T.LiveCount;
}

// Frees a slot: its serial first, so that no reference resolves from here on.
void FreeSlot(ObjectTableEntry& Entry, int32_t Index) {
  Entry.SerialNumber.store(0, std::memory_order_release);
  Entry.Object.store(nullptr, std::memory_order_release);
  Table().FreeIndices.push_back(Index);
}

// A reserved slot whose object was never published goes back to the free list.
void CancelSlot(int32_t Index) { FreeSlot(*Table().Entry(Index), Index); }

// Called under the table's lock. Counterpart of PublishSlot, for slots whose object was published;
// CancelSlot leaves LiveCount alone because a reserved slot was not counted.
void ReleaseSlot(int32_t Index) {
  ObjectTable& T = Table();
  ObjectTableEntry* Entry = T.Entry(Index);
  if (!Entry) return;
  FreeSlot(*Entry, Index);
  --T.LiveCount;
}

// Called under the table's lock, which also guards Counter. The counter is shared by all classes
// and outers: after "Door_4" the next generated name may be "Lamp_5". The loop goes round again
// only when somebody already gave an object in this outer the generated name explicitly.
std::u16string MakeUniqueName(ObjectTable& T, const ReflectedClass* Class, const ReflectedObject* Outer) {
  static int32_t Counter = 0;
  for (;;) {
    std::u16string Name = Class->GetName();
    Name += u'_';
    Name += WidenUtf8(std::to_string(Counter++));
    if (!T.ByName.count(NameKey(Outer, Name))) return Name;
  }
}

// Takes no lock, so it can be used by code that already holds the table's lock, which cannot be
// taken twice. Slots added beyond Count during the walk are not visited. Free and merely reserved
// slots hold no object and are passed over.
template <typename Visitor>
void ForEachLiveObject(Visitor&& Visit) {
  ObjectTable& T = Table();
  const int32_t Count = T.EntryCount.load(std::memory_order_acquire);
  for (int32_t i = 0; i < Count; ++i) {
    ObjectTableEntry* Entry = T.Entry(i);
    if (!Entry) continue;
    ReflectedObject* Object = Entry->Object.load(std::memory_order_acquire);
    if (Object) Visit(Object, *Entry);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// ReflectedClass

ReflectedClass* RegisterReflectedClass(const ReflectedClassDescription& Description) {
  // A class is identified by its name and package, compared exactly. Registering the same pair
  // again returns the first class and ignores the rest of the new description, so callers may
  // register repeatedly. Description.Parent must already be a registered class, since its depth is
  // read here.
  ReflectedClass* Class = nullptr;
  {
    ClassList& List = Classes();
    std::lock_guard<std::mutex> Guard(List.Lock);
    const std::u16string_view Name = detail::ViewOf(Description.Name);
    const std::u16string_view Package = detail::ViewOf(Description.Package);
    for (ReflectedClass* Existing : List.Classes) {
      if (Existing->Name == Name && Existing->Package == Package) return Existing;
  }
  Class = new ReflectedClass();
  Class->Name = Name;
  Class->Package = Package;
  Class->Parent = Description.Parent;
  Class->Size = Description.Size;
  Class->Alignment = Description.Alignment;
  Class->ClassFlags = Description.ClassFlags;
  // The number of parents above the class: 0 for a root, 1 for its direct children. IsChildOf
  // relies on it to know how far to climb.
  Class->Depth = Description.Parent ? Description.Parent->Depth + 1 : 0;
  Class->Constructor = Description.Constructor;
  Class->CopyState = Description.CopyState;
  ReflectedStructRegistrar::InitializeClassStruct(*Class, Description.Name, Description.Parent,
                                                  int32_t(Description.Size), uint16_t(Description.Alignment));
  // Listed before its members are declared, so a registration of the same class made while
  // declaring them finds this entry instead of making a second one.
  List.Classes.push_back(Class);
  }
  // Outside the registry's lock: declaring members may register the structs
  // the fields use.
  if (Description.DeclareMembers) Description.DeclareMembers(*Class);
  return Class;
}

// A copy in registration order, so the caller can walk it, and register more classes meanwhile,
// without holding the registry's lock.
DynArray<ReflectedClass*> GetRegisteredClasses() {
  ClassList& List = Classes();
  std::lock_guard<std::mutex> Guard(List.Lock);
  DynArray<ReflectedClass*> Result;
  for (ReflectedClass* Class : List.Classes) Result.Add(Class);
  return Result;
}

String ReflectedClass::GetPathName() const {
  std::u16string Path = Package;
  Path += u'.';
  Path += Name;
  return String(Path);
}

// Climbs exactly the difference in depth and compares once. With this class at depth 3 and Base at
// depth 1, two steps up lead to the only ancestor that can be Base. A class counts as a child of
// itself (zero steps); a null or deeper Base gives false at once.
bool ReflectedClass::IsChildOf(const ReflectedClass* Base) const {
  if (!Base || Base->Depth > Depth) return false;
  const ReflectedClass* Walk = this;
  for (int32_t Steps = Depth - Base->Depth; Steps > 0 && Walk; --Steps) Walk = Walk->Parent;
  return Walk == Base;
}

// Made on first request inside the shared transient package and held, so that CollectGarbage keeps
// it even if it is marked. An abstract class has none and gives null. Should the object be
// released and collected, CollectGarbage clears DefaultObject, and the next request makes a new
// one.
ReflectedObject* ReflectedClass::GetDefaultObject(bool CreateIfMissing) {
  if (DefaultObject || !CreateIfMissing || IsAbstract()) return DefaultObject;
  const std::u16string Name = u"Default__" + this->Name;
  DefaultObject = ConstructObject(this, GetDefaultObjectOwner(), Name.c_str(), ObjectFlagClassDefault);
  if (DefaultObject) SetObjectHeld(DefaultObject, true);
  return DefaultObject;
}

// ---------------------------------------------------------------------------
// ReflectedObject

ReflectedClass* ReflectedObject::StaticClass() {
  // The root class is registered on the first call. It is abstract, so ConstructObject refuses it,
  // which is why the description needs no constructor or state copier.
  static ReflectedClass* const Class = [] {
    ReflectedClassDescription Description;
    Description.Name = u"Object";
    Description.Package = u"/Script/Core";
    Description.Size = sizeof(ReflectedObject);
    Description.Alignment = alignof(ReflectedObject);
    Description.ClassFlags = ClassFlagAbstract;
    return RegisterReflectedClass(Description);
  }();
  return Class;
}

// Takes over the identity that ConstructObject prepared, so the members and constructor bodies of
// derived classes can already read the class, outer, name and index. An object built without
// ConstructObject finds Pending null and keeps the defaults of its fields.
ReflectedObject::ReflectedObject() {
  if (Pending) {
    Class = Pending->Class;
    Outer = Pending->Outer;
    Name = Pending->Name;
    Flags.store(Pending->Flags, std::memory_order_relaxed);
    ObjectIndex = Pending->ObjectIndex;
    Pending = nullptr;  // only the outermost base of this object reads it
  }
}

ReflectedObject::~ReflectedObject() = default;

// Uses the object's actual class, so the reflected fields of derived classes are covered without
// an override.
void ReflectedObject::Serialize(Archive& Ar) { SerializeReflectedFields(Ar, Class, this); }

bool ReflectedObject::ForwardedOperation(const char16_t* Command, String& Output, ReflectedObject* Caller) {
  (void)Command;
  (void)Output;
  (void)Caller;
  return false;
}

// A null template is dropped here because FindComponentTemplate reads each node's template without
// a test.
void ReflectedClass::AddComponentTemplate(ReflectedClass* ComponentClass, ReflectedObject* Template) {
  if (Template) ComponentTemplates.Add(ComponentTemplateNode{ComponentClass, Template});
}

// Searches this class before its parents, so a template recorded on a derived class hides one of
// the same name further up. Letter case is ignored, and within one class the template added first
// wins.
ReflectedObject* ReflectedClass::FindComponentTemplate(const char16_t* Name) const {
  const std::u16string_view Wanted = detail::ViewOf(Name);
  for (const ReflectedClass* Walk = this; Walk; Walk = Walk->Parent) {
    for (const ComponentTemplateNode& Node : Walk->ComponentTemplates) {
      if (detail::EqualsIgnoreCase(Node.Template->GetName(), Wanted)) return Node.Template;
    }
  }
  return nullptr;
}

// Works in two modes. On a class default object the new sub-object is recorded as the class's
// template of that name; on any other owner the recorded template, if there is one, supplies the
// starting state. Sub-objects of ordinary instances thus begin as those of the default object
// stand at that time. Failure gives null, preceded by a fatal error when the sub-object is
// required.
ReflectedObject* ReflectedObject::CreateNamedSubobject(ReflectedObject* Owner, InternedName Name, ReflectedClass* Class,
                                                       ReflectedClass* DefaultClass, bool Required, bool Transient) {
  const String NameText = Name.ToString();
  auto Fail = [&](const char16_t* Why) -> ReflectedObject* {
    if (Required) {
      ReportFatalError(__FILE__, __LINE__, u"Cannot create the required sub-object \"%s\": %s", NameText.GetText(),
                       Why);
      BreakAfterFatalError();
    }
    return nullptr;
  };
  if (!Owner) return Fail(u"no owner");
  if (Name.IsNone()) return Fail(u"no name");
  ReflectedClass* Made = Class ? Class : DefaultClass;
  // An unsuitable Class is replaced by DefaultClass with a warning rather than failing, so even a
  // required sub-object survives a wrong override.
  if (Class && DefaultClass && !Class->IsChildOf(DefaultClass)) {
    detail::LogWarning(u"Sub-object \"" + std::u16string(NameText.GetText()) + u"\": class \"" +
                       std::u16string(Class->GetName()) + u"\" does not derive from \"" +
                       std::u16string(DefaultClass->GetName()) + u"\"; made of the default class");
    Made = DefaultClass;
  }
  if (!Made || Made->IsAbstract()) return Fail(u"no class that can be constructed");
  const bool InTemplate = Owner->HasAnyFlags(ObjectFlagClassDefault);
  ReflectedObject* Template = InTemplate ? nullptr : Owner->GetClass()->FindComponentTemplate(NameText.GetText());
  // State can only be copied from an object of the made class or one derived from it. If the
  // template is a Lamp and Made is a SpotLamp derived from Lamp, the template is dropped and the
  // sub-object stays as its constructor left it.
  if (Template && !Template->IsA(Made)) Template = nullptr;
  const uint32_t Flags = Transient ? ObjectFlagTransient : 0;
  ReflectedObject* Subobject = ConstructObject(Made, Owner, NameText.GetText(), Flags, Template);
  if (!Subobject) return Fail(u"construction failed");
  if (InTemplate) {
    Owner->GetClass()->AddComponentTemplate(Made, Subobject);
  }
  return Subobject;
}

// Puts each outer's name in front, from the inside out: "Door", then "Room.Door", then
// "Map.Room.Door".
String ReflectedObject::GetPathName() const {
  std::u16string Path = Name;
  for (const ReflectedObject* Walk = Outer; Walk; Walk = Walk->Outer) Path = Walk->Name + u"." + Path;
  return String(Path);
}

// Starts at the outer, so the object itself is not a candidate even when it is of class Base. The
// nearest match wins.
ReflectedObject* ReflectedObject::GetTypedOuter(const ReflectedClass* Base) const {
  for (ReflectedObject* Walk = Outer; Walk; Walk = Walk->Outer) {
    if (Walk->IsA(Base)) return Walk;
  }
  return nullptr;
}

// True at any depth of nesting, but an object is not in itself, and a null Container gives false.
bool ReflectedObject::IsIn(const ReflectedObject* Container) const {
  for (const ReflectedObject* Walk = Outer; Walk; Walk = Walk->Outer) {
    if (Walk == Container) return true;
  }
  return false;
}

void ReflectedObject::AfterLoadIfNeeded() {
  if (!HasAnyFlags(ObjectFlagLoading)) return;
  // Cleared before the call, so that AfterLoad does not run a second time if it leads back here.
  ClearFlags(ObjectFlagLoading);
  AfterLoad();
}

// Destroys nothing: the object stays in the table, and its name stays taken, until CollectGarbage
// runs. Meanwhile FindObjectByName and the plain WeakObjectReference::Get pass it over. An object
// without a slot is ignored.
void ReflectedObject::MarkForDisposal() {
  ObjectTableEntry* Entry = GetObjectTableEntry(ObjectIndex);
  if (Entry) Entry->Flags.fetch_or(ObjectTableFlagDisposalPending, std::memory_order_relaxed);
}

// Reads this object's own slot only. Marking an outer does not make the objects inside it answer
// true, although CollectGarbage will take them along.
bool ReflectedObject::IsPendingDisposal() const {
  ObjectTableEntry* Entry = GetObjectTableEntry(ObjectIndex);
  return Entry && (Entry->Flags.load(std::memory_order_relaxed) & ObjectTableFlagsDoomed) != 0;
}

// A null or empty NewName keeps the name and a null NewOuter keeps the outer, so this cannot turn
// an inner object into an outermost one. On failure nothing has changed.
bool ReflectedObject::Rename(const char16_t* NewName, ReflectedObject* NewOuter) {
  ObjectTable& T = Table();
  std::lock_guard<std::mutex> Guard(T.Lock);
  ReflectedObject* TargetOuter = NewOuter ? NewOuter : Outer;
  // Moving an object into itself or into something inside it would make a ring of outers, and the
  // loops that walk outers until null would not end.
  if (TargetOuter == this || (TargetOuter && TargetOuter->IsIn(this))) return false;
  const std::u16string TargetName = NewName && *NewName ? std::u16string(NewName) : Name;
  const std::u16string NewKey = NameKey(TargetOuter, TargetName);
  auto Found = T.ByName.find(NewKey);
  // Finding this object itself under the new key is fine: changing "door" to "Door" in the same
  // outer gives an equal key.
  if (Found != T.ByName.end() && Found->second != this) return false;
  // The old key goes before the new one is stored. When both are equal, the other order would
  // remove the entry just written.
  T.ByName.erase(NameKey(Outer, Name));
  Outer = TargetOuter;
  Name = TargetName;
  T.ByName[NewKey] = this;
  return true;
}

// ---------------------------------------------------------------------------
// Construction

ReflectedObject* ConstructObject(ReflectedClass* Class, ReflectedObject* Outer, const char16_t* Name,
                                 uint32_t Flags, ReflectedObject* Template) {
  // The order here is a contract: name and slot are settled under the lock, the constructor runs
  // without it, the object is published, the template's state is copied, and PostInitialize comes
  // last. A null result means that nothing was published. A Template that is not of Class, or a
  // class without a state copier, leaves the constructed state as it is.
  if (!Class || Class->IsAbstract()) {
    detail::LogWarning(u"Cannot construct an object of " +
                       (Class ? u"the abstract class \"" + std::u16string(Class->GetName()) + u"\""
                              : std::u16string(u"a null class")));
    return nullptr;
  }
  ObjectTable& T = Table();
  PendingIdentity Identity;
  Identity.Class = Class;
  Identity.Outer = Outer;
  Identity.Flags = Flags;
  {
    std::lock_guard<std::mutex> Guard(T.Lock);
    if (Name && *Name) {
      Identity.Name = Name;
      // A taken name is refused; the existing object is not returned. An object marked for
      // disposal still owns its name until it is collected, so this can fail for a name that
      // FindObjectByName no longer finds.
      if (T.ByName.count(NameKey(Outer, Identity.Name))) {
        detail::LogWarning(u"Cannot construct \"" + Identity.Name +
                           u"\": an object of that name already exists in its outer");
        return nullptr;
      }
    } else {
      Identity.Name = MakeUniqueName(T, Class, Outer);
    }
    // The slot is the object's before its constructors run, so that
    // GetObjectIndex answers inside them and inner objects they make are
    // keyed under this object.
    Identity.ObjectIndex = ReserveSlot();
    if (Identity.ObjectIndex < 0) {
      detail::LogWarning(u"Cannot construct \"" + Identity.Name + u"\": the object table is full");
      return nullptr;
    }
  }

  void* Memory = AllocateMemory(Class->GetSize(), Class->GetAlignment());
  if (!Memory) {
    std::lock_guard<std::mutex> Guard(T.Lock);
    // Only the slot needs giving back: the name enters ByName after construction.
    CancelSlot(Identity.ObjectIndex);
    return nullptr;
  }
  // Set immediately before the constructor, whose ReflectedObject base consumes it first. Inner
  // objects constructed later in the same constructor can then set Pending for themselves without
  // disturbing this identity.
  Pending = &Identity;
  ReflectedObject* Object = Class->GetConstructor()(Memory);
  // Identity is a local, so no pointer to it may outlive this call.
  Pending = nullptr;

  {
    std::lock_guard<std::mutex> Guard(T.Lock);
    // Until this point the slot holds no object. A WeakObjectReference set to the object inside
    // its own constructor therefore comes out empty, and searches do not find it; work that needs
    // either belongs in PostInitialize or later.
    PublishSlot(Object->ObjectIndex, Object);
    T.ByName[NameKey(Outer, Object->Name)] = Object;
  }
  if (Template && Template->IsA(Class) && Class->GetStateCopier()) {
    Class->GetStateCopier()(*Object, *Template);
  }
  // Runs last so that it sees the state copied from the template and an object that lookups can
  // find.
  Object->PostInitialize();
  return Object;
}

// One outermost object shared by class default objects and the referencer registry. It is held, so
// the objects placed in it are not collected through their outer.
ReflectedObject* GetDefaultObjectOwner() {
  static ReflectedObject* const Owner = [] {
    ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/Engine/Transient");
    SetObjectHeld(Package, true);
    return Package;
  }();
  return Owner;
}

bool ValidateNewObjectOwner(const ReflectedObject* Outer, const char16_t* Context) {
  if (Outer && !Outer->IsPendingDisposal()) return true;
  ReportFatalError(__FILE__, __LINE__, u"%s: a new object needs a live owner", Context ? Context : u"");
  BreakAfterFatalError();
  return false;
}

// The owner is checked only when no name is given. A named object may have no outer, as an
// outermost object needs.
ReflectedObject* CreateObjectOfClass(ReflectedObject* Outer, ReflectedClass* Class, const char16_t* Name,
                                     uint32_t Flags, ReflectedObject* Template) {
  if ((!Name || !*Name) && !ValidateNewObjectOwner(Outer, u"CreateObjectOfClass")) return nullptr;
  return ConstructObject(Class, Outer, Name, Flags, Template);
}

namespace {

// Source and its inner objects, each with its copy, in the order copied.
using DuplicatePairs = std::vector<std::pair<const ReflectedObject*, ReflectedObject*>>;

ReflectedObject* DuplicateWithInner(const ReflectedObject* Source, ReflectedObject* NewOuter,
                                    const char16_t* NewName, uint32_t FlagMask, DuplicatePairs& Made);

// Points the copies' references into the copied objects: a copy whose
// state was copied field by field still names the source's inner objects.
class DuplicateRedirector : public ReferenceCollector {
 public:
  explicit DuplicateRedirector(const DuplicatePairs& Made) {
    Redirects = true;
    for (const auto& [From, To] : Made) CopyOf.emplace(From, To);
  }
  bool IsBeingCollected(const ReflectedObject* Object) const override {
    (void)Object;
    return false;
  }

 protected:
  // Suppose Source refers to its inner A and to an outside object B. The map sends A to A's copy,
  // so the copied object ends up naming its own inner object; B is not in the map and gives null,
  // meaning there is no copy to point to.
  ReflectedObject* Redirect(const ReflectedObject* Object) const override {
    const auto Found = CopyOf.find(Object);
    return Found == CopyOf.end() ? nullptr : Found->second;
  }

 private:
  std::unordered_map<const ReflectedObject*, ReflectedObject*> CopyOf;
};

}  // namespace

// Two passes: the whole tree is copied first and references are redirected afterwards, because an
// object may refer to one that is copied later than itself.
ReflectedObject* DuplicateObject(const ReflectedObject* Source, ReflectedObject* NewOuter,
                                 const char16_t* NewName, uint32_t FlagMask) {
  DuplicatePairs Made;
  ReflectedObject* Copy = DuplicateWithInner(Source, NewOuter, NewName, FlagMask, Made);
  if (Copy) {
    DuplicateRedirector Redirector(Made);
    for (const auto& Pair : Made) Pair.second->ReportReferences(Redirector);
  }
  return Copy;
}

namespace {

// Copies Source and then, depth first, the objects inside it, recording each pair in Made. Without
// NewOuter the copy goes beside Source; without NewName it gets a generated name. Inner objects
// keep their names, which are free in the new outer unless the copy's construction took them. An
// inner object that cannot be copied is left out together with its contents, and the rest goes on.
ReflectedObject* DuplicateWithInner(const ReflectedObject* Source, ReflectedObject* NewOuter,
                                    const char16_t* NewName, uint32_t FlagMask, DuplicatePairs& Made) {
  if (!Source) return nullptr;
  ReflectedClass* Class = Source->GetClass();
  if (!Class->GetStateCopier()) {
    detail::LogWarning(u"Objects of class \"" + std::u16string(Class->GetName()) +
                       u"\" cannot be duplicated");
    return nullptr;
  }
  ReflectedObject* Outer = NewOuter ? NewOuter : Source->GetOuter();
  // A copy is an ordinary object even when Source is a class default object, whatever FlagMask
  // lets through.
  const uint32_t Flags = Source->GetFlags() & FlagMask & ~ObjectFlagClassDefault;
  ReflectedObject* Copy =
      ConstructObject(Class, Outer, NewName, Flags, const_cast<ReflectedObject*>(Source));
  if (!Copy) return nullptr;
  Made.emplace_back(Source, Copy);
  DynArray<ReflectedObject*> Inner;
  // Direct inner objects only, since the recursion handles the deeper levels.
  CollectObjectsWithOuter(Source, Inner, false);
  for (ReflectedObject* Child : Inner) {
    // When NewOuter is Source itself, the copy has just become one of Source's inner objects and
    // would otherwise be copied into itself.
    if (Child != Copy) DuplicateWithInner(Child, Copy, Child->GetName(), FlagMask, Made);
  }
  return Copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// Packages and lookup

namespace {

class Package : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(Package, ReflectedObject)

 public:
  Package() = default;
};

}  // namespace

DEFINE_REFLECTED_CLASS(Package, u"/Script/Core", 0)
DEFINE_REFLECTED_CLASS(DataObjectBase, u"/Script/Core", 0)
DEFINE_REFLECTED_CLASS(HostObjectBaseA, u"/Script/Core", 0)

ReflectedClass* GetModuleRootClass() { return Package::StaticClass(); }

// Accepts "Class" or "Package.Class", split at the last dot: "/Script/Core.Object" looks for
// "Object" in "/Script/Core". Without a package the first registered class of that name wins. When
// Outer is given, the class's package must also equal Outer's name. Exact decides whether letter
// case counts.
ReflectedClass* FindClassByName(const ReflectedObject* Outer, const char16_t* Name, bool Exact) {
  std::u16string_view Wanted = detail::ViewOf(Name);
  std::u16string_view WantedPackage;
  const size_t Dot = Wanted.rfind(u'.');
  if (Dot != std::u16string_view::npos) {
    WantedPackage = Wanted.substr(0, Dot);
    Wanted = Wanted.substr(Dot + 1);
  }
  auto Same = [Exact](std::u16string_view A, std::u16string_view B) {
    return Exact ? A == B : detail::EqualsIgnoreCase(A, B);
  };
  ClassList& List = Classes();
  std::lock_guard<std::mutex> Guard(List.Lock);
  for (ReflectedClass* Class : List.Classes) {
    if (!Same(Class->GetName(), Wanted)) continue;
    if (!WantedPackage.empty() && !Same(Class->GetPackage(), WantedPackage)) continue;
    if (Outer && !Same(Class->GetPackage(), Outer->GetName())) continue;
    return Class;
  }
  return nullptr;
}

// Looks only among registered classes and loads nothing; the outer, file name, flags and sandbox
// have no effect. A bare class name is refused because it could fit several packages. Letter case
// is ignored, and each failure is logged and gives null.
ReflectedClass* LoadClassByPath(const ReflectedClass* Base, const ReflectedObject* Outer,
                                const char16_t* Path, const char16_t* FileName, uint32_t LoadFlags,
                                const void* Sandbox) {
  (void)Outer;
  (void)FileName;
  (void)LoadFlags;
  (void)Sandbox;
  const std::u16string_view Text = detail::ViewOf(Path);
  if (Text.find(u'.') == std::u16string_view::npos) {
    detail::LogWarning(u"\"" + std::u16string(Text) + u"\" is not a class path (Package.Class)");
    return nullptr;
  }
  ReflectedClass* Class = FindClassByName(nullptr, Path, false);
  if (!Class) {
    detail::LogWarning(u"No class has the path \"" + std::u16string(Text) + u"\"");
    return nullptr;
  }
  if (Base && !Class->IsChildOf(Base)) {
    detail::LogWarning(u"Class \"" + std::u16string(Text) + u"\" does not derive from \"" +
                       std::u16string(Base->GetName()) + u"\"");
    return nullptr;
  }
  return Class;
}

// With an Outer this is one keyed lookup among its direct inner objects. Without one it scans the
// whole table, at any depth of nesting, and the match with the lowest slot index wins. Objects
// pending disposal do not match. Letter case is ignored either way.
ReflectedObject* FindObjectByName(const ReflectedClass* ClassFilter, const ReflectedObject* Outer,
                                  const char16_t* Name, bool ExactClass) {
  const std::u16string_view Wanted = detail::ViewOf(Name);
  auto Matches = [&](const ReflectedObject* Object) {
    if (ClassFilter && (ExactClass ? Object->GetClass() != ClassFilter : !Object->IsA(ClassFilter))) {
      return false;
    }
    return !Object->IsPendingDisposal();
  };
  ObjectTable& T = Table();
  std::lock_guard<std::mutex> Guard(T.Lock);
  if (Outer) {
    auto Found = T.ByName.find(NameKey(Outer, Wanted));
    return Found != T.ByName.end() && Matches(Found->second) ? Found->second : nullptr;
  }
  ReflectedObject* Result = nullptr;
  ForEachLiveObject([&](ReflectedObject* Object, ObjectTableEntry&) {
    // The visitor cannot stop the walk, so testing Result keeps the first match from being
    // replaced by later ones.
    if (!Result && detail::EqualsIgnoreCase(Object->GetName(), Wanted) && Matches(Object)) Result = Object;
  });
  return Result;
}

// Adds to Out in slot order without emptying it. Objects marked for disposal are included unless
// ExcludedTableFlags filters them. The objects are given as plain pointers, good only until the
// next collection.
void CollectObjectsOfClass(const ReflectedClass* Class, DynArray<ReflectedObject*>& Out, bool IncludeDerived,
                           uint32_t ExcludedObjectFlags, int32_t ExcludedTableFlags) {
  ForEachLiveObject([&](ReflectedObject* Object, ObjectTableEntry& Entry) {
    if (IncludeDerived ? !Object->IsA(Class) : Object->GetClass() != Class) return;
    if (Object->HasAnyFlags(ExcludedObjectFlags)) return;
    if (Entry.Flags.load(std::memory_order_relaxed) & ExcludedTableFlags) return;
    Out.Add(Object);
  });
}

// Nested takes objects at any depth, otherwise only direct inner ones. A null Outer collects
// nothing; it does not mean the outermost objects. Each call scans the whole table.
void CollectObjectsWithOuter(const ReflectedObject* Outer, DynArray<ReflectedObject*>& Out, bool Nested,
                             uint32_t ExcludedObjectFlags) {
  if (!Outer) return;
  ForEachLiveObject([&](ReflectedObject* Object, ObjectTableEntry&) {
    const bool Inside = Nested ? Object->IsIn(Outer) : Object->GetOuter() == Outer;
    if (Inside && !Object->HasAnyFlags(ExcludedObjectFlags)) Out.Add(Object);
  });
}

// ---------------------------------------------------------------------------
// Table access and weak references

int32_t GetObjectTableEntryCount() { return Table().EntryCount.load(std::memory_order_acquire); }

ObjectTableEntry* GetObjectTableEntry(int32_t Index) { return Table().Entry(Index); }

// Collected objects that still await their final destruction are not counted, because their slots
// were already released.
int32_t GetLiveObjectCount() {
  ObjectTable& T = Table();
  std::lock_guard<std::mutex> Guard(T.Lock);
  return T.LiveCount;
}

// A flag, not a count: one release undoes any number of earlier holds. Holding overrides a
// disposal mark in CollectGarbage without removing it, so an object that is marked and then
// released goes with the next collection.
void SetObjectHeld(ReflectedObject* Object, bool Held) {
  ObjectTableEntry* Entry = Object ? GetObjectTableEntry(Object->GetObjectIndex()) : nullptr;
  if (!Entry) return;
  if (Held) {
    Entry->Flags.fetch_or(ObjectTableFlagHeld, std::memory_order_relaxed);
  } else {
    Entry->Flags.fetch_and(~ObjectTableFlagHeld, std::memory_order_relaxed);
  }
}

// The slot must actually hold Object. One that is still being constructed or was already collected
// leaves the reference empty instead of tying it to a slot's other occupant. Object is read here,
// so its memory must still exist.
void WeakObjectReference::Set(const ReflectedObject* Object) {
  ObjectTableEntry* Entry = Object ? GetObjectTableEntry(Object->GetObjectIndex()) : nullptr;
  if (!Entry || Entry->Object.load(std::memory_order_acquire) != Object) {
    Reset();
    return;
  }
  ObjectIndex = Object->GetObjectIndex();
  SerialNumber = Entry->SerialNumber.load(std::memory_order_relaxed);
}

ReflectedObject* WeakObjectReference::Get() const { return Get(false); }

ReflectedObject* WeakObjectReference::Get(bool EvenIfPendingDisposal) const {
  // The order of the loads matters: see the slot functions above.
  ObjectTableEntry* Entry = GetObjectTableEntry(ObjectIndex);
  // For example, a reference to slot 5 with serial 12 fails once the slot is freed (serial 0) and
  // keeps failing when the slot is handed out again with serial 40. Serial 0 is refused
  // separately, because an empty reference would otherwise match a free slot.
  if (!Entry || SerialNumber == 0 || Entry->SerialNumber.load(std::memory_order_acquire) != SerialNumber) {
    return nullptr;
  }
  ReflectedObject* Object = Entry->Object.load(std::memory_order_acquire);
  if (!Object) return nullptr;
  const int32_t Flags = Entry->Flags.load(std::memory_order_acquire);
  // The slot may have been freed, and handed to a new object, between the
  // loads above: the serial, read again, tells.
  if (Entry->SerialNumber.load(std::memory_order_acquire) != SerialNumber) return nullptr;
  // CollectGarbage has already chosen this object to die, so it is refused even to callers that
  // accept objects pending disposal.
  if (Flags & ObjectTableFlagUnreachable) return nullptr;
  if (!EvenIfPendingDisposal && (Flags & ObjectTableFlagDisposalPending)) return nullptr;
  return Object;
}

// Compares what the references resolve to now, so two that resolve to nothing are equal even if
// they once named different objects.
bool WeakObjectReference::EqualsOrBothStale(const WeakObjectReference& Other) const {
  return Get() == Other.Get();
}

// Two invalid references are equal whatever they hold; two valid ones must agree in both slot and
// serial.
bool operator==(const WeakObjectReference& A, const WeakObjectReference& B) {
  const bool AValid = A.IsValid();
  const bool BValid = B.IsValid();
  if (!AValid && !BValid) return true;
  return AValid == BValid && A.ObjectIndex == B.ObjectIndex && A.SerialNumber == B.SerialNumber;
}

// ---------------------------------------------------------------------------
// Reference collector and collection

DEFINE_REFLECTED_CLASS(ReferencerRegistry, u"/Script/Core", 0)

void ReferencerRegistry::AddObject(ReferenceReporter* Reporter) {
  // A reporter is listed once however often it is added, so one RemoveObject is enough. ReportAll
  // calls through the listed pointers, so a reporter must be removed before it is destroyed.
  if (Reporter && !Reporters.Contains(Reporter)) Reporters.Add(Reporter);
}

void ReferencerRegistry::RemoveObject(ReferenceReporter* Reporter) {
  const int32_t Index = Reporters.Find(Reporter);
  if (Index >= 0) Reporters.RemoveAt(Index);
}

void ReferencerRegistry::ReportAll(ReferenceCollector& Collector) {
  // Index loop: a reporter may remove itself while reporting.
  for (int32_t i = 0; i < Reporters.GetCount(); ++i) Reporters[i]->ReportReferences(Collector);
}

// Made on first use and held, since nothing else would keep it if it were marked or its outer
// collected.
ReferencerRegistry& GetReferencerRegistry() {
  static ReferencerRegistry* const Registry = [] {
    auto* Made = static_cast<ReferencerRegistry*>(
        ConstructObject(ReferencerRegistry::StaticClass(), GetDefaultObjectOwner(), u"ReferencerRegistry"));
    SetObjectHeld(Made, true);
    return Made;
  }();
  return *Registry;
}

namespace {

// The objects chosen to die. Handed as the collector to reporters and survivors, it answers for
// each reference they report whether its target is going away.
class CollectionSet : public ReferenceCollector {
 public:
  std::unordered_set<const ReflectedObject*> Doomed;
  bool IsBeingCollected(const ReflectedObject* Object) const override { return Doomed.count(Object) != 0; }
};

}  // namespace

namespace {

// Collected objects whose final destruction waits (main thread only). Never
// destroyed, so objects still waiting at exit stay reachable, as live ones
// do through the table.
std::vector<ReflectedObject*>& AwaitingFinalDestroy() {
  static auto* Waiting = new std::vector<ReflectedObject*>;
  return *Waiting;
}

// The object was built in place in memory from AllocateMemory, so the destructor is called
// explicitly and the memory goes back through FreeMemory; delete would not match that allocation.
void DestroyCollectedObject(ReflectedObject* Object) {
  Object->SetFlags(ObjectFlagDestructionFinished);
  Object->~ReflectedObject();
  FreeMemory(Object);
}

// Destroys, in the order they were collected, the waiting objects that are
// ready now; one that is not keeps its outers and the objects inside it
// waiting with it (so every waiting object's outers stay alive). Returns how
// many went.
int32_t DestroyReadyAwaitingObjects() {
  // Say Map contains Room, which contains Door and Chair, and all four wait. If only Door is not
  // ready, Blocked holds Door, Room and Map, and Chair is destroyed. If only Room is not ready,
  // Blocked holds Room and Map, while Door and Chair are kept because they lie inside Room.
  std::vector<ReflectedObject*>& Waiting = AwaitingFinalDestroy();
  if (Waiting.empty()) return 0;
  std::unordered_set<const ReflectedObject*> NotReady;
  std::unordered_set<const ReflectedObject*> Blocked;
  for (ReflectedObject* Object : Waiting) {
    if (Object->IsReadyForFinalDestroy()) continue;
    NotReady.insert(Object);
    for (const ReflectedObject* Walk = Object; Walk; Walk = Walk->GetOuter()) Blocked.insert(Walk);
  }
  auto InsideNotReady = [&](const ReflectedObject* Object) {
    if (NotReady.empty()) return false;
    for (const ReflectedObject* Walk = Object->GetOuter(); Walk; Walk = Walk->GetOuter()) {
      if (NotReady.count(Walk)) return true;
    }
    return false;
  };
  // Decide for every object before any is destroyed: the outer walks read
  // objects that this pass may free.
  std::vector<ReflectedObject*> Kept;
  std::vector<ReflectedObject*> Going;
  for (ReflectedObject* Object : Waiting) {
    (Blocked.count(Object) || InsideNotReady(Object) ? Kept : Going).push_back(Object);
  }
  for (ReflectedObject* Object : Going) DestroyCollectedObject(Object);
  const int32_t Destroyed = int32_t(Going.size());
  Waiting.swap(Kept);
  return Destroyed;
}

}  // namespace

int32_t GetObjectsAwaitingFinalDestroy() { return int32_t(AwaitingFinalDestroy().size()); }

// Not a reachability search: an object goes only when it, or an outer of it, was marked for
// disposal, however few references lead to it. Returns how many objects were destroyed, including
// those left waiting by earlier calls; objects collected now but not yet ready are not in the
// number.
int32_t CollectGarbage() {
  const int32_t Finished = DestroyReadyAwaitingObjects();
  CollectionSet Set;
  std::vector<ReflectedObject*> All;
  ForEachLiveObject([&](ReflectedObject* Object, ObjectTableEntry& Entry) {
    All.push_back(Object);
    if (Entry.Flags.load(std::memory_order_relaxed) & ObjectTableFlagDisposalPending) Set.Doomed.insert(Object);
  });
  // With nothing to collect the function ends before any event is broadcast, here and after the
  // held objects are taken out.
  if (Set.Doomed.empty()) return Finished;
  // Everything inside a doomed outer goes with it.
  for (ReflectedObject* Object : All) {
    for (const ReflectedObject* Walk = Object->GetOuter(); Walk; Walk = Walk->GetOuter()) {
      if (Set.Doomed.count(Walk)) {
        Set.Doomed.insert(Object);
        break;
      }
    }
  }
  // A held object keeps itself and its outers.
  for (ReflectedObject* Object : All) {
    ObjectTableEntry* Entry = GetObjectTableEntry(Object->GetObjectIndex());
    if (!(Entry->Flags.load(std::memory_order_relaxed) & ObjectTableFlagHeld)) continue;
    // Only the held object and its outers are spared. If Map is marked and contains Room with a
    // held Door and an unheld Chair, then Door, Room and Map stay while Chair is still collected.
    for (const ReflectedObject* Walk = Object; Walk; Walk = Walk->GetOuter()) Set.Doomed.erase(Walk);
  }
  if (Set.Doomed.empty()) return Finished;
  ObjectSystemEvents::BeforeCollection().Broadcast();

  std::vector<ReflectedObject*> Dying;
  for (ReflectedObject* Object : All) {
    if (!Set.Doomed.count(Object)) continue;
    Dying.push_back(Object);
    // From here on no weak reference resolves to the object, not even one that accepts objects
    // pending disposal.
    GetObjectTableEntry(Object->GetObjectIndex())->Flags.fetch_or(ObjectTableFlagUnreachable);
    Object->SetFlags(ObjectFlagDying);
  }
  // Null the references that survivors and reporters hold to the dying.
  GetReferencerRegistry().ReportAll(Set);
  for (ReflectedObject* Object : All) {
    if (!Set.Doomed.count(Object)) Object->ReportReferences(Set);
  }
  // Listeners run when the reported references are already nulled but the dying objects still
  // exist in memory.
  ObjectSystemEvents::AfterReferencesNulled().Broadcast();
  // Destruction is started on all of the dying before any of them is destroyed, so
  // StartDestruction can still read its outers and the other dying objects.
  for (ReflectedObject* Object : Dying) {
    Object->SetFlags(ObjectFlagDestructionStarted);
    Object->StartDestruction();
  }
  // Forget every name and slot first: an inner object's name key reads its
  // outer, which may be destroyed before it below.
  ObjectTable& T = Table();
  {
    std::lock_guard<std::mutex> Guard(T.Lock);
    for (ReflectedObject* Object : Dying) {
      auto Found = T.ByName.find(NameKey(Object->GetOuter(), Object->GetName()));
      // The entry is removed only if it belongs to this object, so a name now held by another one
      // is not lost.
      if (Found != T.ByName.end() && Found->second == Object) T.ByName.erase(Found);
    }
    // Released after the names are gone. A freed index may be given to a new object, and keys left
    // under that index would block or misdirect names inside it.
    for (ReflectedObject* Object : Dying) ReleaseSlot(Object->GetObjectIndex());
  }
  // The collected objects join the waiting ones; those ready (and not the
  // outer of one that waits) are destroyed now.
  for (ReflectedObject* Object : Dying) {
    // A class default object is held; one released on purpose is forgotten.
    ReflectedClass* Class = Object->GetClass();
    if (Class->DefaultObject == Object) Class->DefaultObject = nullptr;
  }
  std::vector<ReflectedObject*>& Waiting = AwaitingFinalDestroy();
  Waiting.insert(Waiting.end(), Dying.begin(), Dying.end());
  const int32_t Destroyed = DestroyReadyAwaitingObjects();
  ObjectSystemEvents::AfterCollection().Broadcast();
  return Finished + Destroyed;
}

// The events are function-local statics, created on first use, so listeners can bind at any point
// of program start.
MulticastDelegate<>& ObjectSystemEvents::BeforeCollection() {
  static MulticastDelegate<> Event;
  return Event;
}
MulticastDelegate<>& ObjectSystemEvents::ObjectsReplaced() {
  static MulticastDelegate<> Event;
  return Event;
}
MulticastDelegate<>& ObjectSystemEvents::AfterReferencesNulled() {
  static MulticastDelegate<> Event;
  return Event;
}
MulticastDelegate<>& ObjectSystemEvents::AfterCollection() {
  static MulticastDelegate<> Event;
  return Event;
}

namespace {
// Objects noted under one class until somebody takes them. The references are weak, so waiting
// here does not keep an object alive.
struct PendingObjectList {
  const ReflectedClass* Class = nullptr;
  DynArray<WeakObjectReference> Objects;
};
DynArray<PendingObjectList>& PendingObjectLists() {
  static DynArray<PendingObjectList> Lists;
  return Lists;
}
}  // namespace

// Class is only the key of the list and is not compared with the object's own class. The same
// object may be added more than once and is then returned as often.
void AddPendingObject(const ReflectedClass* Class, const ReflectedObject* Object) {
  if (!Class || !Object) return;
  for (PendingObjectList& List : PendingObjectLists()) {
    if (List.Class == Class) {
      List.Objects.Add(WeakObjectReference(Object));
      return;
    }
  }
  PendingObjectList& List = PendingObjectLists()[PendingObjectLists().AddDefaulted()];
  List.Class = Class;
  List.Objects.Add(WeakObjectReference(Object));
}

// Hands over the list and forgets it, so a second call returns nothing until more is added.
// Objects that died or were marked for disposal in the meantime are dropped. The class must be the
// same one used for adding; derived classes have their own lists.
DynArray<ReflectedObject*> TakePendingObjects(const ReflectedClass* Class) {
  DynArray<ReflectedObject*> Alive;
  DynArray<PendingObjectList>& Lists = PendingObjectLists();
  for (int32_t i = 0; i < Lists.GetCount(); ++i) {
    if (Lists[i].Class != Class) continue;
    for (const WeakObjectReference& Reference : Lists[i].Objects) {
      if (ReflectedObject* Object = Reference.Get()) Alive.Add(Object);
    }
    Lists.RemoveAt(i);
    // AddPendingObject keeps at most one list per class, so the search can end here.
    break;
  }
  return Alive;
}
