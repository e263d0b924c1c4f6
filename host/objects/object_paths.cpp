/*
 * Turns object paths into live objects and back, and keeps the saved packages, persistent ids and
 * queued loads behind that. A lookup finds an outermost object by name and walks down its inner
 * objects; LoadObjectByPath also tries the package store, whose bytes SavePackage wrote. Soft and
 * lazy references hold a weak pointer and search again when it has gone stale or a global tag has
 * moved, as it does for soft references after a package load. The store and the id table each have
 * a lock; the load queue has none, so its calls must not overlap across threads.
 */
#include "host/objects/object_paths.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/sorting.h"
#include "host/io/create_guid.h"
#include "host/objects/field_declarations.h"
#include "host/objects/fields.h"
#include "host/objects/reflected_serialization.h"
#include "host/text/registry_text.h"
#include "host/tasks/ticker.h"

DEFINE_REFLECTED_STRUCT(ObjectPath, REFLECTED_FIELD(PackageName) REFLECTED_FIELD(SubPath))

namespace {

// A reference stores the tag value of its last search. When the value here differs, an earlier
// miss no longer counts and Get searches again.
std::atomic<int32_t> SoftTag{1};
std::atomic<int32_t> LazyTag{1};
// When set, a search that finds nothing leaves the reference's tag as it was, so a later Get can
// search again; when clear, a miss is remembered until the tag advances. Soft and lazy references
// share this switch.
std::atomic<bool> TagOnlyOnFind{false};
std::atomic<int32_t> MissingReports{0};

// The outermost object named Name.
ReflectedObject* FindPackageObject(std::u16string_view Name) {
  DynArray<ReflectedObject*> Packages;
  CollectObjectsOfClass(GetModuleRootClass(), Packages, true);
  // Takes the first match, ignoring case. Packages awaiting disposal are passed over, so one
  // dropped by a failed load is not returned by a later lookup.
  for (ReflectedObject* Package : Packages) {
    if (!Package->GetOuter() && !Package->IsPendingDisposal() &&
        detail::EqualsIgnoreCase(Package->GetName(), Name)) {
      return Package;
    }
  }
  return nullptr;
}

// Walks "<a>.<b>..." down from Outer (Outer itself for an empty sub-path,
// null for a null Outer).
ReflectedObject* FindBySubPath(ReflectedObject* Outer, std::u16string_view SubPath) {
  ReflectedObject* Walk = Outer;
  size_t Start = 0;
  // For "A.B" the first pass finds A in Outer and sets Start to 2; the second finds B in A and
  // sets Start to 4, past the size of 3, which ends the loop. For "A." Start becomes 2, equal to
  // the size, so the empty last segment is still seen and refused.
  while (Walk && Start <= SubPath.size() && !SubPath.empty()) {
    size_t End = SubPath.find(u'.', Start);
    if (End == std::u16string_view::npos) End = SubPath.size();
    const std::u16string Segment(SubPath.substr(Start, End - Start));
    if (Segment.empty()) return nullptr;
    Walk = FindObjectByName(nullptr, Walk, Segment.c_str(), false);
    Start = End + 1;
  }
  return Walk;
}

// A path text as the path form reads it: the package before the first '.',
// the sub-path after it (empty without one).
struct PathTextParts {
  std::u16string_view Package;
  std::u16string_view SubPath;
};
// Both parts are views into Text, so the caller must keep Text alive while using them. "Pkg.A.B"
// gives "Pkg" and "A.B".
PathTextParts SplitPathText(std::u16string_view Text) {
  const size_t Dot = Text.find(u'.');
  if (Dot == std::u16string_view::npos) return {Text, {}};
  return {Text.substr(0, Dot), Text.substr(Dot + 1)};
}

void ReportMissingObject(std::u16string_view Path, uint32_t LoadFlags) {
  // The count rises even under LoadFlagNoWarn, which silences just the log line.
  MissingReports.fetch_add(1, std::memory_order_relaxed);
  if (!(LoadFlags & LoadFlagNoWarn)) {
    detail::LogWarning(u"Failed to find object \"" + std::u16string(Path) + u"\"");
  }
}

// ---------------------------------------------------------------------------
// The package store and the package format.

struct PackageStoreData {
  std::mutex Lock;
  // The hash and the comparison must both ignore case, or two spellings of one name could be
  // stored as two packages.
  std::unordered_map<std::u16string, std::vector<uint8_t>, detail::IgnoreCaseHash, detail::IgnoreCaseEqual> Packages;
};

PackageStoreData& Store() {
  // Allocated once and never deleted, so the store stays usable by code that runs during program
  // exit.
  static PackageStoreData* const Instance = new PackageStoreData();
  return *Instance;
}

constexpr uint32_t PackageMagic = 0x474B5052u;  // "RPKG"

// The sub-path of Object below Package ("A.B").
std::u16string RelativePath(const ReflectedObject* Object, const ReflectedObject* Package) {
  // Built from the object outwards: for B in A in Package it starts with "B", puts "A." in front
  // and stops at Package, giving "A.B".
  std::u16string Path = Object->GetName();
  for (const ReflectedObject* Walk = Object->GetOuter(); Walk && Walk != Package; Walk = Walk->GetOuter()) {
    Path = std::u16string(Walk->GetName()) + u"." + Path;
  }
  return Path;
}

// The number of outers above Object: 0 for a package, 1 for an object directly inside it.
// SavePackage sorts by this.
int32_t Depth(const ReflectedObject* Object) {
  int32_t D = 0;
  for (const ReflectedObject* Walk = Object->GetOuter(); Walk; Walk = Walk->GetOuter()) ++D;
  return D;
}

// Loading a package: objects first (each record's class and path), then
// their data, so that references between objects of one package resolve.
ReflectedObject* LoadPackageBytes(std::u16string_view Name, const std::vector<uint8_t>& Bytes) {
  MemoryReader Reader(Bytes);
  uint32_t Magic = 0;
  Reader.SerializeUInt32(Magic);
  // Checked before the package object is made, so bytes of another format leave nothing behind to
  // dispose of.
  if (Magic != PackageMagic) {
    detail::LogWarning(u"Package \"" + std::u16string(Name) + u"\" is not a saved package");
    return nullptr;
  }
  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, std::u16string(Name).c_str());
  if (!Package) return nullptr;
  DynArray<ReflectedObject*> Made;
  DynArray<int32_t> DataSizes;
  // The callback returns nothing, so a failure that is not an archive error leaves it through this
  // flag.
  bool Failed = false;
  const bool Read = SerializeVersionedData(Reader, [&](Archive& Ar) {
    int32_t Count = 0;
    if (!SerializeArrayCount(Ar, Count, 1, 12)) {
      Failed = true;
      return;
    }
    DynArray<String> ClassPaths;
    DynArray<String> Paths;
    // All class names and paths are read first, so an archive error among them stops the load
    // before any inner object is made.
    for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) {
      String ClassPath;
      String Path;
      Ar.SerializeString(ClassPath);
      Ar.SerializeString(Path);
      ClassPaths.Add(ClassPath);
      Paths.Add(Path);
    }
    if (Ar.HasError()) return;
    for (int32_t i = 0; i < Count; ++i) {
      const std::u16string_view PathView = detail::ViewOf(Paths[i]);
      // The last dot parts the outer from the name: "A.B.C" is C inside "A.B". The outer must
      // exist by now, which is why SavePackage writes outers before the objects inside them.
      const size_t Dot = PathView.rfind(u'.');
      ReflectedObject* Outer = Dot == std::u16string_view::npos ? Package : FindBySubPath(Package, PathView.substr(0, Dot));
      const std::u16string ObjectName(Dot == std::u16string_view::npos ? PathView : PathView.substr(Dot + 1));
      ReflectedClass* Class = FindClassByName(nullptr, ClassPaths[i].GetText(), false);
      if (!Outer || !Class || ObjectName.empty()) {
        detail::LogWarning(u"Package \"" + std::u16string(Name) + u"\": cannot make \"" + std::u16string(PathView) +
                           u"\"");
        Failed = true;
        return;
      }
      // A sub-object its outer's constructor already made is loaded in place.
      ReflectedObject* Object = FindObjectByName(nullptr, Outer, ObjectName.c_str(), false);
      // Data written by one class must not be read by the Serialize of another, so a mismatch ends
      // the load.
      if (Object && Object->GetClass() != Class) {
        Failed = true;
        return;
      }
      if (!Object) Object = ConstructObject(Class, Outer, ObjectName.c_str(), ObjectFlagLoading);
      if (!Object) {
        Failed = true;
        return;
      }
      Object->SetFlags(ObjectFlagLoading);
      Made.Add(Object);
    }
    for (ReflectedObject* Object : Made) {
      int32_t Size = 0;
      Ar.SerializeInt32(Size);
      const int64_t Start = Ar.Tell();
      // Size comes from the bytes themselves, so it is checked against what remains before the
      // object reads its data.
      if (Size < 0 || Size > Ar.RemainingBytes()) {
        Ar.SetError();
        return;
      }
      Object->Serialize(Ar);
      // Each object must consume exactly its recorded size; otherwise the next object's size would
      // be read from the wrong place.
      if (Ar.Tell() != Start + Size) {
        Ar.SetError();
        return;
      }
    }
  });
  if (!Read || Failed) {
    detail::LogWarning(u"Package \"" + std::u16string(Name) + u"\" could not be loaded");
    Package->MarkForDisposal();
    return nullptr;
  }
  // Runs once every object has its data, so that work done here can rely on the other objects of
  // the package having been read.
  for (ReflectedObject* Object : Made) Object->AfterLoadIfNeeded();
  // Soft references that missed earlier hold an older tag, so their next Get searches again and
  // can find the new objects.
  AdvanceSoftReferenceTag();
  return Package;
}

// ---------------------------------------------------------------------------
// Asynchronous loads.

struct AsyncRequest {
  std::u16string PackageName;
  PackageLoadCompletion Completion;
};

class AsyncLoader final : public TickerClientBase {
 public:
  std::vector<AsyncRequest> Pending;  // made before the current tick
  std::vector<AsyncRequest> Arrived;  // made during the current tick
  // While set, new requests go to Arrived, so a completion that asks for another load has it
  // served by a later tick instead of prolonging this one.
  bool Ticking = false;

  bool Tick(float) override {
    Ticking = true;
    std::vector<AsyncRequest> Now;
    // The batch is moved out before it is walked, which leaves Pending free to take the arrivals
    // afterwards.
    Now.swap(Pending);
    for (AsyncRequest& Request : Now) {
      ReflectedObject* Package = LoadPackage(Request.PackageName.c_str());
      // The completion runs whether or not the load worked; a failed load passes it null.
      if (Request.Completion) Request.Completion(Package);
    }
    Ticking = false;
    for (AsyncRequest& Request : Arrived) Pending.push_back(std::move(Request));
    Arrived.clear();
    return true;
  }
};

AsyncLoader& Loader() {
  static AsyncLoader* const Instance = new AsyncLoader();
  return *Instance;
}

// ---------------------------------------------------------------------------
// Persistent ids.

struct PersistentIds {
  std::mutex Lock;
  // An index can be reused by a later object, so the serial number tells whether the stored id
  // belongs to the object now in that slot.
  std::unordered_map<int32_t, std::pair<int32_t, Guid>> ByIndex;  // index -> {serial, id}
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, WeakObjectReference> ById;
};

PersistentIds& Ids() {
  static PersistentIds* const Instance = new PersistentIds();
  return *Instance;
}

auto IdKey(const Guid& Id) { return std::make_tuple(Id.A, Id.B, Id.C, Id.D); }

}  // namespace

// ---------------------------------------------------------------------------
// ObjectPath

ObjectPath ObjectPath::FromObject(const ReflectedObject* Object) {
  ObjectPath Path;
  if (!Object) return Path;
  const ReflectedObject* Package = Object;
  while (Package->GetOuter()) Package = Package->GetOuter();
  Path.PackageName = InternedName(Package->GetName());
  // For the package itself SubPath stays empty; RelativePath would return the package's own name
  // here.
  if (Package != Object) Path.SubPath = String(RelativePath(Object, Package));
  return Path;
}

ObjectPath ObjectPath::FromText(const char16_t* Text) {
  ObjectPath Path;
  const std::u16string_view View = detail::ViewOf(Text);
  if (View.empty()) return Path;
  const PathTextParts Parts = SplitPathText(View);
  Path.PackageName = InternedName(std::u16string(Parts.Package).c_str());
  if (!Parts.SubPath.empty()) Path.SubPath = String(Parts.SubPath);
  return Path;
}

String ObjectPath::ToString() const {
  if (IsEmpty()) return String();
  String Text = PackageName.ToString();
  if (!SubPath.IsEmpty()) {
    Text.AppendChar(u'.');
    Text.Append(SubPath);
  }
  return Text;
}

ReflectedObject* ObjectPath::FindLoadedObject() const {
  if (PackageName.IsNone()) return nullptr;
  // Kept in a local because the view passed on points into its text.
  const String Package = PackageName.ToString();
  return FindBySubPath(FindPackageObject(detail::ViewOf(Package)), detail::ViewOf(SubPath));
}

ReflectedObject* ObjectPath::LoadObject(uint32_t LoadFlags) const {
  if (IsEmpty()) return nullptr;
  const String Text = ToString();
  return LoadObjectByPath(nullptr, nullptr, Text.GetText(), nullptr, LoadFlags);
}

bool ObjectPath::Equals(const ObjectPath& Other) const {
  return PackageName == Other.PackageName && SubPath.Equals(Other.SubPath, SearchCase::IgnoreCase);
}

ObjectPath& ObjectPath::MoveAssign(ObjectPath& Destination, ObjectPath& Source) {
  // Without this test a self-move would reach the Reset below and lose the sub-path.
  if (&Destination == &Source) return Destination;
  Destination.PackageName = Source.PackageName;
  Destination.SubPath = std::move(Source.SubPath);
  Source.SubPath.Reset();
  return Destination;
}

String MakeObjectPathString(const ReflectedObject* Object) { return ObjectPath::FromObject(Object).ToString(); }

// ---------------------------------------------------------------------------
// Soft references

int32_t GetSoftReferenceTag() { return SoftTag.load(std::memory_order_acquire); }
void AdvanceSoftReferenceTag() {
  int32_t Next = SoftTag.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (Next <= 0) SoftTag.store(1, std::memory_order_release);  // 0 is never the host's tag
}
bool GetSoftReferenceTagUpdateSwitch() { return TagOnlyOnFind.load(std::memory_order_relaxed); }
void SetSoftReferenceTagUpdateSwitch(bool OnlyOnFind) { TagOnlyOnFind.store(OnlyOnFind, std::memory_order_relaxed); }

int32_t GetLazyReferenceTag() { return LazyTag.load(std::memory_order_acquire); }
void AdvanceLazyReferenceTag() {
  int32_t Next = LazyTag.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (Next <= 0) LazyTag.store(1, std::memory_order_release);
}

void LazyObjectReference::Set(const ReflectedObject* Object) {
  Weak.Set(Object);
  // Creates an id if the object has none yet, so setting a lazy reference can add an entry to the
  // id table.
  PersistentId = GetPersistentId(Object);
  Tag = GetLazyReferenceTag();
}

ReflectedObject* LazyObjectReference::Get() {
  if (ReflectedObject* Found = Weak.Get()) return Found;
  if (!PersistentId.IsValid()) return nullptr;
  const int32_t HostTag = GetLazyReferenceTag();
  // The last search under this tag found nothing, so it is not repeated. A weak pointer whose
  // index is set but whose object is gone falls through and gets a new search.
  if (HostTag == Tag && Weak.ObjectIndex == -1) return nullptr;
  ReflectedObject* Found = FindObjectByPersistentId(PersistentId);
  Weak.Set(Found);
  if (Found || !GetSoftReferenceTagUpdateSwitch()) Tag = HostTag;
  return Weak.Get();
}

SoftObjectReference::SoftObjectReference(const ReflectedObject* Object) {
  if (!Object) return;
  Weak.Set(Object);
  Path = ObjectPath::FromObject(Object);
  Tag = GetSoftReferenceTag();
}

ReflectedObject* SoftObjectReference::Get() {
  if (ReflectedObject* Found = Weak.Get()) return Found;
  const int32_t HostTag = GetSoftReferenceTag();
  // Searches when the tag has moved since the last search or the weak pointer named an object that
  // is gone. With Tag and HostTag both 5 and an index of -1 nothing is searched; once a package
  // load moves the host's tag to 6, the path is tried again.
  if (!Path.PackageName.IsNone() && (HostTag != Tag || Weak.ObjectIndex != -1)) {
    ReflectedObject* Found = Path.FindLoadedObject();
    Weak.Set(Found);
    if (Found || !GetSoftReferenceTagUpdateSwitch()) Tag = HostTag;
  }
  return Weak.Get();
}

ReflectedObject* SoftObjectReference::LoadSynchronous(uint32_t LoadFlags) {
  // Get comes first, so an object already in memory is returned without going through the load
  // path.
  if (ReflectedObject* Found = Get()) return Found;
  if (IsNull()) return nullptr;
  ReflectedObject* Loaded = Path.LoadObject(LoadFlags);
  if (Loaded) {
    Weak.Set(Loaded);
    Tag = GetSoftReferenceTag();
  }
  return Loaded;
}

SoftObjectReference& SoftObjectReference::CopyAssign(SoftObjectReference& Destination,
                                                     const SoftObjectReference& Source) {
  if (&Destination == &Source) return Destination;
  Destination.Weak = Source.Weak;
  Destination.Tag = Source.Tag;
  Destination.Path.PackageName = Source.Path.PackageName;
  Destination.Path.SubPath = Source.Path.SubPath;
  return Destination;
}

// ---------------------------------------------------------------------------
// Loading by path

ReflectedObject* LoadObjectByPath(const ReflectedClass* Class, ReflectedObject* Outer, const char16_t* Path,
                                  const char16_t* FileName, uint32_t LoadFlags, const void* Sandbox,
                                  bool AllowObjectReconciliation, const void* InstancingContext) {
  (void)FileName;
  (void)Sandbox;
  (void)AllowObjectReconciliation;
  (void)InstancingContext;
  const std::u16string_view Text = detail::Trim(detail::ViewOf(Path));
  if (Text.empty()) return nullptr;
  ReflectedObject* Found = nullptr;
  if (Outer) {
    // With an Outer the whole text is a path below it, and the package store is not consulted.
    Found = FindBySubPath(Outer, Text);
  } else {
    // Found by the text itself, not through an ObjectPath, so that a path
    // naming nothing adds no name to the name table.
    const PathTextParts Parts = SplitPathText(Text);
    ReflectedObject* Root = Parts.Package.empty() ? nullptr : FindPackageObject(Parts.Package);
    if (!Root) {
      // A package not loaded yet comes from the store when it is there.
      const std::u16string Package(Parts.Package);
      // IsPackageStored is asked first because LoadPackage logs a warning for a name the store
      // lacks; a plain miss is then reported once, further down.
      if (IsPackageStored(Package.c_str()) && LoadPackage(Package.c_str()) && !Package.empty()) {
        Root = FindPackageObject(Package);
      }
    }
    // An empty sub-path yields the package itself, and a null Root comes back as null.
    Found = FindBySubPath(Root, Parts.SubPath);
  }
  if (!Found) {
    ReportMissingObject(Text, LoadFlags);
    return nullptr;
  }
  // An object of the wrong class also gives null, but it does not raise the missing-object count.
  if (Class && !Found->IsA(Class)) {
    if (!(LoadFlags & LoadFlagNoWarn)) {
      detail::LogWarning(u"Object \"" + std::u16string(Text) + u"\" is not of class \"" +
                         std::u16string(Class->GetName()) + u"\"");
    }
    return nullptr;
  }
  return Found;
}

int32_t GetMissingObjectReportCount() { return MissingReports.load(std::memory_order_relaxed); }

void StorePackage(const char16_t* PackageName, std::vector<uint8_t> Bytes) {
  PackageStoreData& S = Store();
  std::lock_guard<std::mutex> Guard(S.Lock);
  // Bytes already stored under this name, in whatever letter case, are replaced. A package already
  // loaded from the old bytes is not touched.
  S.Packages[std::u16string(detail::ViewOf(PackageName))] = std::move(Bytes);
}

bool IsPackageStored(const char16_t* PackageName) {
  PackageStoreData& S = Store();
  std::lock_guard<std::mutex> Guard(S.Lock);
  return S.Packages.count(std::u16string(detail::ViewOf(PackageName))) != 0;
}

void RemoveStoredPackage(const char16_t* PackageName) {
  PackageStoreData& S = Store();
  std::lock_guard<std::mutex> Guard(S.Lock);
  S.Packages.erase(std::u16string(detail::ViewOf(PackageName)));
}

void ClearPackageStore() {
  PackageStoreData& S = Store();
  std::lock_guard<std::mutex> Guard(S.Lock);
  S.Packages.clear();
}

bool SavePackage(const ReflectedObject* Package, std::vector<uint8_t>& Out) {
  // Only an outermost object can be saved, since the paths written are relative to it.
  if (!Package || Package->GetOuter()) return false;
  DynArray<ReflectedObject*> Inner;
  CollectObjectsWithOuter(Package, Inner, true, ObjectFlagTransient);
  DynArray<ReflectedObject*> Saved;
  for (ReflectedObject* Object : Inner) {
    // An object anywhere below a transient one is left out as well, because on loading its outer
    // could be missing and the whole package would fail.
    bool InTransient = false;
    for (const ReflectedObject* Walk = Object->GetOuter(); Walk && Walk != Package; Walk = Walk->GetOuter()) {
      InTransient = InTransient || Walk->HasAnyFlags(ObjectFlagTransient);
    }
    if (!InTransient && !Object->IsPendingDisposal()) Saved.Add(Object);
  }
  // Outers before the objects inside them.
  StableSort(Saved.GetData(), Saved.GetCount(),
             [](const ReflectedObject* A, const ReflectedObject* B) { return Depth(A) < Depth(B); });
  Out.clear();
  MemoryWriter Writer(Out);
  uint32_t Magic = PackageMagic;
  Writer.SerializeUInt32(Magic);
  Writer.DeclareFormatVersion(HostFieldFormatVersionKey);
  return SerializeVersionedData(Writer, [&](Archive& Ar) {
    Ar.DeclareFormatVersion(HostFieldFormatVersionKey);
    int32_t Count = Saved.GetCount();
    SerializeArrayCount(Ar, Count, 1, 12);
    for (ReflectedObject* Object : Saved) {
      String ClassPath = Object->GetClass()->GetPathName();
      String Path = String(RelativePath(Object, Package));
      Ar.SerializeString(ClassPath);
      Ar.SerializeString(Path);
    }
    for (ReflectedObject* Object : Saved) {
      const int64_t Start = Ar.Tell();
      // A zero holds the place of the size until the object's data is written. With Start 100 and
      // End 160 the size is 160 - 100 - 4 = 56: the size field's own 4 bytes are left out because
      // the load measures from just after them.
      int32_t Size = 0;
      Ar.SerializeInt32(Size);
      Object->Serialize(Ar);
      const int64_t End = Ar.Tell();
      Size = int32_t(End - Start - 4);
      Ar.Seek(Start);
      Ar.SerializeInt32(Size);
      Ar.Seek(End);
    }
  });
}

bool SavePackageToStore(const ReflectedObject* Package) {
  std::vector<uint8_t> Bytes;
  if (!SavePackage(Package, Bytes)) return false;
  StorePackage(Package->GetName(), std::move(Bytes));
  return true;
}

ReflectedObject* LoadPackage(const char16_t* PackageName) {
  const std::u16string_view Name = detail::ViewOf(PackageName);
  // A loaded package is returned as it stands, even if the stored bytes have been replaced since.
  if (ReflectedObject* Loaded = FindPackageObject(Name)) return Loaded;
  std::vector<uint8_t> Bytes;
  {
    PackageStoreData& S = Store();
    std::lock_guard<std::mutex> Guard(S.Lock);
    auto Found = S.Packages.find(std::u16string(Name));
    if (Found == S.Packages.end()) {
      detail::LogWarning(u"No package \"" + std::u16string(Name) + u"\" is stored");
      return nullptr;
    }
    // Copied so that the lock is released before the load runs. The mutex is not recursive, so
    // code reached from the load that used the store again would otherwise deadlock.
    Bytes = Found->second;
  }
  return LoadPackageBytes(Name, Bytes);
}

void RequestAsyncPackageLoad(const char16_t* PackageName, PackageLoadCompletion Completion) {
  AsyncLoader& L = Loader();
  // The first request subscribes the loader to the core ticker. Completions are run by Tick, not
  // inside this call, even when the package is already loaded.
  if (!L.IsSubscribed()) TickerClientBase::Construct(L, 0.0f, GetCoreTicker());
  AsyncRequest Request{std::u16string(detail::ViewOf(PackageName)), std::move(Completion)};
  (L.Ticking ? L.Arrived : L.Pending).push_back(std::move(Request));
}

bool IsAsyncLoadingActive() {
  const AsyncLoader& L = Loader();
  return !L.Pending.empty() || !L.Arrived.empty();
}

// ---------------------------------------------------------------------------
// Persistent ids

Guid GetPersistentId(const ReflectedObject* Object) {
  if (!Object) return Guid();
  const WeakObjectReference Reference(Object);
  if (!Reference.IsValidWithFlag(true)) return Guid();
  PersistentIds& P = Ids();
  std::lock_guard<std::mutex> Guard(P.Lock);
  auto Found = P.ByIndex.find(Reference.ObjectIndex);
  if (Found != P.ByIndex.end() && Found->second.first == Reference.SerialNumber) return Found->second.second;
  if (Found != P.ByIndex.end()) P.ById.erase(IdKey(Found->second.second));  // the slot's previous object
  const Guid Id = CreateGuid();
  P.ByIndex[Reference.ObjectIndex] = {Reference.SerialNumber, Id};
  // Both maps must change together: ById leads from the id to the object, and ByIndex lets a later
  // object in the same slot remove this id.
  P.ById[IdKey(Id)] = Reference;
  return Id;
}

ReflectedObject* FindObjectByPersistentId(const Guid& Id) {
  if (!Id.IsValid()) return nullptr;
  PersistentIds& P = Ids();
  std::lock_guard<std::mutex> Guard(P.Lock);
  auto Found = P.ById.find(IdKey(Id));
  // An entry can outlast its object; the weak reference decides whether there is still something
  // to return.
  return Found == P.ById.end() ? nullptr : Found->second.Get();
}

// ---------------------------------------------------------------------------
// Field paths

const ReflectedField* FieldPath::Resolve(const FieldPath& Path, const ReflectedStruct* Scope, uint32_t Flags) {
  (void)Flags;
  // Without a Scope the first name is the owning class or struct and the rest are fields, so at
  // least two names are needed. With a Scope every name is a field.
  int32_t First = 0;
  const ReflectedStruct* Struct = Scope;
  if (!Struct) {
    if (Path.Names.GetCount() < 2) return nullptr;
    const String Owner = Path.Names[0].ToString();
    Struct = FindClassByName(nullptr, Owner.GetText(), false);
    if (!Struct) Struct = FindReflectedStruct(Owner.GetText());
    First = 1;
  }
  const ReflectedField* Field = nullptr;
  for (int32_t i = First; i < Path.Names.GetCount(); ++i) {
    if (!Struct) return nullptr;
    Field = FindFieldByName(Struct, Path.Names[i]);
    if (!Field) return nullptr;
    // Steps through an array to its element type, so with the names "Owner", "Items", "X" and
    // Items an array of structs, X is looked up in the element struct.
    const ReflectedField* Inner = Field->GetKind() == FieldKind::Array ? Field->ElementField : Field;
    // A field that is not a struct leaves Struct null. That is fine for the last name, but a
    // further name then makes the path fail.
    Struct = Inner->GetKind() == FieldKind::Struct ? Inner->Struct : nullptr;
  }
  return Field;
}

const ReflectedField* FieldPath::ResolveCached() {
  // The cached field is reused only while the owner's default object is alive, since the field
  // pointer itself cannot show that its class is gone.
  if (CachedField && CachedOwner.IsValid()) return CachedField;
  CachedField = Resolve(*this);
  CachedOwner.Reset();
  if (CachedField) {
    // Names[0] exists here because a field was resolved without a scope. For an owner that is a
    // plain struct no class is found, CachedOwner stays empty and the next call resolves again.
    const String Owner = Names[0].ToString();
    if (ReflectedClass* Class = FindClassByName(nullptr, Owner.GetText(), false)) {
      CachedOwner.Set(Class->GetDefaultObject());
    }
  }
  return CachedField;
}

bool FieldPath::IsUnresolved(FieldPath& Path) {
  if (Path.CachedField && Path.CachedOwner.IsValid()) return false;
  if (Path.Names.IsEmpty()) return Path.CachedField == nullptr;
  const ReflectedField* Found = Resolve(Path, nullptr, 0);
  // A field that lacks the property cast flag counts as unresolved even though its name was found.
  if (Found && Found->HasAnyCastFlags(GetPropertyFieldClass()->CastFlags & CastFlagProperty)) {
    Path.CachedField = Found;
    return false;
  }
  Path.CachedField = nullptr;
  Path.CachedOwner.Reset();
  return true;
}

void SerializeFieldPath(Archive& Ar, FieldPath& Path) {
  SerializeArray(Ar, Path.Names, int64_t(sizeof(InternedName)),
                 [](Archive& Inner, InternedName& Name) { Inner.SerializeName(Name); }, 4);
  if (Ar.IsLoading()) {
    // The cached field belonged to the names that were just replaced.
    Path.CachedField = nullptr;
    Path.CachedOwner.Reset();
  }
}
