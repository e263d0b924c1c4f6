/*
 * Turns registered factories into running modules and holds the shared registries for callbacks,
 * features, plugins and helper services. Registration stores only a name key and a creator; Load
 * later matches the name, runs the creator, caches the object and calls Startup, while Unload and
 * UnloadAll take modules down again. A ModulePhaseLoader loads the modules listed for a phase and
 * then has the module registry run the callbacks waiting for that phase. Lookups by text mostly go
 * through FindExistingName, so that asking about an unknown name does not grow the name table.
 */
#include "host/startup/modules.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/diagnostics.h"
#include "core/memory.h"
#include "host/net/named_services.h"
#include "host/text/registry_text.h"

namespace {

// The name of Text when the name table already holds it. A text the table
// has never seen names nothing that was loaded or registered under a name, so
// lookups by text add nothing to the table.
bool FindExistingName(const char16_t* Text, InternedName& Out) {
  InternedName::InitFromWideText(Out, Text, NameMode::FindOnly);
  // Empty text gives the none name without being a miss, so it is let through; any other text that
  // ends as none was not found.
  return !Out.IsNone() || detail::ViewOf(Text).empty();
}

// For log lines only (they allocate).
std::u16string QuotedName(const InternedName& Name) {
  const String Spelt = Name.ToString();  // the view below reads it
  const std::u16string_view Text = detail::ViewOf(Spelt);
  // The string starts as all quotes, two longer than the text, and the copy begins at index 1. A
  // four-letter name fills positions 1 to 4 of 6 and leaves a quote at each end.
  std::u16string Quoted(Text.size() + 2, u'"');
  std::copy(Text.begin(), Text.end(), Quoted.begin() + 1);
  return Quoted;
}

}  // namespace

ModuleInterface::~ModuleInterface() = default;

ModuleInterface* CreateBaseModule(void* Registrant) {
  (void)Registrant;
  // A failed allocation gives null instead of an exception, and Load turns that into a warning and
  // a null result.
  return new (std::nothrow) ModuleInterface();
}

ModuleInterface* CreateDefaultModule(void* Registrant) {
  (void)Registrant;
  return new (std::nothrow) DefaultModule();
}

namespace {
// The host's shared module class: holds nothing of its own yet.
class HostSharedModule final : public ModuleInterface {};
}  // namespace

ModuleInterface* CreateHostSharedModule(void* Registrant) {
  (void)Registrant;
  return new (std::nothrow) HostSharedModule();
}

ModuleRegistry::ModuleRegistry() = default;

ModuleRegistry::~ModuleRegistry() { UnloadAll(); }

ModuleRegistry& GetModuleRegistry() {
  // Never destroyed: module objects may be reached by exit-time code.
  static ModuleRegistry* const Registry = new ModuleRegistry();
  return *Registry;
}

void RegisterPhaseCallback(const uint8_t* Token, uint8_t Phase, PhaseCallable Callable) {
  GetModuleRegistry().RegisterPhaseCallback(Token, Phase, std::move(Callable));
}

// Names already registered are not rejected: both entries stay, and FindRegistration returns the
// earlier one.
int32_t ModuleRegistry::AddRegistration(const LiteralNameKey& Key, const ModuleCreator& Creator) {
  ModuleRegistration Entry;
  Entry.Name = Key.Text;
  Entry.Key = Key.Hash;
  Entry.Flag = Key.Flag;
  Entry.Creator = Creator;
  return Registrations.Add(Entry);
}

// Stores the address of the text, not a copy, so Literal must outlive every registration made from
// this key. The hash covers the whole text, which lets lookups compare numbers before they compare
// characters.
LiteralNameKey LiteralNameKey::FromLiteral(const char16_t* Literal) {
  LiteralNameKey Key;
  Key.Text = reinterpret_cast<uint64_t>(Literal) | LiteralBit;
  Key.Hash = HashNameLiteral(Literal, int32_t(detail::ViewOf(Literal).size()));
  Key.Flag = 1;
  return Key;
}

ModuleCreator MakeModuleCreator(void* Registrant, ModuleFactory Factory) {
  // A null factory gives an unbound creator, which Load reports as a module without a factory
  // instead of calling it.
  if (!Factory) return ModuleCreator();
  return ModuleCreator::CreateLambda([Registrant, Factory] { return Factory(Registrant); });
}

// The creator class follows from the factory: CreateBaseModule gets Base, anything else Plain.
// Variant has to be asked for through RegisterModuleInto.
int32_t RegisterModule(void* Registrant, const char16_t* Name, ModuleFactory Factory) {
  return RegisterModuleInto(GetModuleRegistry(), LiteralNameKey::FromLiteral(Name), Registrant, Factory,
                            Factory == &CreateBaseModule ? ModuleCreatorClass::Base : ModuleCreatorClass::Plain);
}

namespace {
template <ModuleCreatorClass Class>
CallableInstance<ModuleInterface*()>* BuildCreator(void* Block, void* Registrant, ModuleFactory Factory) {
  // Builds in the caller's block, so the callable must fit the 48 bytes allocated there, and the
  // caller must end it with DestroyInPlace rather than delete.
  return ::new (Block) ModuleCreatorCallableOf<Class>(Registrant, Factory);
}
}  // namespace

// Builds a temporary creator, adds the entry, then clones the creator into the stored entry and
// destroys the temporary. If the block cannot be allocated, the entry is still added but its
// creator stays unbound, so the module counts as available while Load refuses it.
int32_t RegisterModuleInto(ModuleRegistry& Registry, const LiteralNameKey& Key, void* Registrant,
                           ModuleFactory Factory, ModuleCreatorClass Class) {
  // The temporary creator: three 16-byte units.
  void* Block = ReallocateMemory(nullptr, 48, 0);
  CallableInstance<ModuleInterface*()>* Temporary = nullptr;
  if (Block) {
    switch (Class) {
      case ModuleCreatorClass::Plain: Temporary = BuildCreator<ModuleCreatorClass::Plain>(Block, Registrant, Factory); break;
      case ModuleCreatorClass::Base: Temporary = BuildCreator<ModuleCreatorClass::Base>(Block, Registrant, Factory); break;
      case ModuleCreatorClass::Variant: Temporary = BuildCreator<ModuleCreatorClass::Variant>(Block, Registrant, Factory); break;
    }
  }
  ModuleRegistration Entry;
  Entry.Name = Key.Text;
  Entry.Key = Key.Hash;
  Entry.Flag = Key.Flag;
  // The entry goes in first because the clone must be written to the creator inside the list, not
  // to the local one that has been moved from.
  const int32_t Index = Registry.Registrations.Add(std::move(Entry));
  if (Temporary) {
    Temporary->CloneInto(Registry.Registrations[Index].Creator);
    Temporary->DestroyInPlace();
    // Resizing to zero releases the block; should the allocator still hand back a pointer, that
    // one is freed too.
    if (void* Left = ReallocateMemory(Block, 0, 0)) FreeMemory(Left);
  }
  return Index;
}

// Tells the classes apart by the dynamic type of the bound callable. Class is written only when
// the result is true, so callers must not read it after false.
bool GetModuleCreatorClass(const ModuleCreator& Creator, ModuleCreatorClass& Class) {
  if (!Creator.IsBound()) return false;
  auto* Instance = Creator.GetInstance();
  if (dynamic_cast<ModuleCreatorCallable*>(Instance)) {
    Class = ModuleCreatorClass::Plain;
  } else if (dynamic_cast<BaseModuleCreatorCallable*>(Instance)) {
    Class = ModuleCreatorClass::Base;
  } else if (dynamic_cast<ModuleCreatorCallableVariant*>(Instance)) {
    Class = ModuleCreatorClass::Variant;
  } else {
    return false;
  }
  return true;
}

// Registrant's memory is not written here. Its address is only handed on as the argument the
// factory will receive, and a null Registry selects the shared one.
ModuleRegistrant* ModuleRegistrant::Construct(ModuleRegistrant* Registrant, const LiteralNameKey* Key,
                                              ModuleFactory Factory, ModuleRegistry* Registry) {
  RegisterModuleInto(Registry ? *Registry : GetModuleRegistry(), *Key, Registrant, Factory, ModuleCreatorClass::Plain);
  return Registrant;
}

void* RegisterHostModuleGlobal(void* ModuleGlobal, const LiteralNameKey* Key, ModuleRegistry* Registry) {
  RegisterModuleInto(Registry ? *Registry : GetModuleRegistry(), *Key, ModuleGlobal, &CreateHostSharedModule,
                     ModuleCreatorClass::Plain);
  return ModuleGlobal;
}

namespace {

// The HashNameLiteral of Name's whole text (the stored spelling, then the
// number suffix "_<Number - 1>"), hashed piece by piece.
uint32_t HashOfNameText(const InternedName& Name) {
  const char16_t* Plain = Name.GetPlainText();
  uint32_t Hash = HashNameLiteral(Plain, int32_t(detail::ViewOf(Plain).size()));
  if (Name.Number == 0) return Hash;
  char16_t Suffix[12];  // '_' and at most ten digits
  char16_t* Digits = Suffix + 12;
  // Digits are written backwards from the end of the buffer, and the exit test follows the write
  // so that zero still yields a digit. Number 13 starts with 12, writes 2, then 1, then the
  // underscore, giving "_12"; Number 1 gives "_0".
  for (uint32_t Value = uint32_t(Name.Number) - 1;;) {
    *--Digits = char16_t(u'0' + Value % 10);
    Value /= 10;
    if (Value == 0) break;
  }
  *--Digits = u'_';
  // Passing the first hash as the seed continues it, so the result equals hashing the joined text
  // without building that text.
  return HashNameLiteral(Digits, int32_t(Suffix + 12 - Digits), Hash);
}

}  // namespace

const ModuleRegistration* ModuleRegistry::FindRegistration(const InternedName& Name) const {
  const uint32_t Hash = HashOfNameText(Name);
  for (const ModuleRegistration& Entry : Registrations) {
    // The hash only narrows the search: different texts can share one, so the text comparison
    // decides.
    if (Entry.Key == Hash && Name.EqualsText(Entry.GetName())) return &Entry;
  }
  return nullptr;
}

const ModuleRegistration* ModuleRegistry::FindRegistration(std::u16string_view Name) const {
  // The key hash folds letter case as name equality does: equal keys first.
  const uint32_t Hash = HashNameLiteral(Name.data(), int32_t(Name.size()));
  for (const ModuleRegistration& Entry : Registrations) {
    if (Entry.Key == Hash && detail::EqualsIgnoreCase(detail::ViewOf(Entry.GetName()), Name)) return &Entry;
  }
  return nullptr;
}

// Does not lock; the callers in this registry hold Lock and must use the index before letting go
// of it.
int32_t ModuleRegistry::FindLoadedIndex(const InternedName& Name) const {
  for (size_t i = 0; i < Loaded.size(); ++i) {
    if (Loaded[i].Name == Name) return int32_t(i);
  }
  return -1;
}

// Returns the cached object if the name is loaded, otherwise creates and starts it. The lock is
// held throughout, Startup included: it is recursive so that a Startup can load further modules on
// its own thread, while other threads wait until the module is fully started.
ModuleInterface* ModuleRegistry::Load(const InternedName& Name) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  const int32_t Index = FindLoadedIndex(Name);
  if (Index >= 0) return Loaded[size_t(Index)].Module;

  const ModuleRegistration* Registration = FindRegistration(Name);
  if (!Registration) {
    detail::LogWarning(u"Module " + QuotedName(Name) + u" is not registered and cannot be loaded");
    return nullptr;
  }
  if (!Registration->Creator.IsBound()) {
    detail::LogWarning(u"Module " + QuotedName(Name) + u" has no factory and cannot be loaded");
    return nullptr;
  }
  ModuleInterface* Module = Registration->Creator.Execute();
  if (!Module) {
    detail::LogWarning(u"Module " + QuotedName(Name) + u" could not be created");
    return nullptr;
  }
  // Cached before Startup, so that a start-up that loads its own module by
  // name gets this object instead of a second one.
  Loaded.push_back(LoadedModule{Name, Registration->GetName(), Module});
  Module->Startup();
  // The load order is the order in which start-ups finished: a module loaded
  // by another's Startup comes before it, so it ticks first and shuts down
  // after the module that needs it.
  const int32_t Started = FindLoadedIndex(Name);
  // If A's Startup loads B, the list is A, B when A finishes; A is moved to the end, giving B, A.
  // A module that unloaded itself during Startup has index -1 and is not put back.
  if (Started >= 0 && size_t(Started) + 1 < Loaded.size()) {
    const LoadedModule Entry = Loaded[size_t(Started)];
    Loaded.erase(Loaded.begin() + Started);
    Loaded.push_back(Entry);
  }
  return Module;
}

ModuleInterface* ModuleRegistry::Load(const char16_t* Name) { return Load(InternedName(Name)); }

// For modules the program cannot run without: a failed load becomes a fatal error. Null is
// returned only if execution continues after the break.
ModuleInterface* ModuleRegistry::LoadChecked(const InternedName& Name) {
  ModuleInterface* Module = Load(Name);
  if (!Module) {
    const String Text = Name.ToString();
    ReportFatalError(__FILE__, __LINE__, u"Required module \"%s\" could not be loaded",
                     Text.GetText());
    BreakAfterFatalError();
  }
  return Module;
}

ModuleInterface* ModuleRegistry::LoadChecked(const char16_t* Name) { return LoadChecked(InternedName(Name)); }

ModuleInterface* ModuleRegistry::FindLoaded(const InternedName& Name) const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  const int32_t Index = FindLoadedIndex(Name);
  return Index >= 0 ? Loaded[size_t(Index)].Module : nullptr;
}

// A loaded module's name is already in the name table, because Load takes an interned name. Text
// the table lacks therefore cannot belong to a loaded module.
ModuleInterface* ModuleRegistry::FindLoaded(const char16_t* Name) const {
  InternedName Found;
  return FindExistingName(Name, Found) ? FindLoaded(Found) : nullptr;
}

bool ModuleRegistry::IsAvailable(const InternedName& Name) const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return FindRegistration(Name) != nullptr;
}

bool ModuleRegistry::IsAvailable(const char16_t* Name) const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Registrations keep plain text that may never have been interned, so this compares the text
  // itself. Going through FindExistingName would miss modules that are registered but were never
  // asked for by name.
  return FindRegistration(detail::ViewOf(Name)) != nullptr;
}

bool ModuleRegistry::Unload(const char16_t* Name, bool CallShutdown) {
  InternedName Found;
  return FindExistingName(Name, Found) && Unload(Found, CallShutdown);
}

bool ModuleRegistry::Unload(const InternedName& Name, bool CallShutdown) {
  ModuleInterface* Module = nullptr;
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    const int32_t Index = FindLoadedIndex(Name);
    if (Index < 0) return false;
    Module = Loaded[size_t(Index)].Module;
    // The entry leaves the list before Shutdown, so lookups made from there no longer find this
    // module. The lock taken here is released first, and deletion comes last because Shutdown
    // still needs the object.
    Loaded.erase(Loaded.begin() + Index);
  }
  if (CallShutdown) Module->Shutdown();
  delete Module;
  return true;
}

// Unloads from the back, so a module goes before those its Startup loaded. The list is read afresh
// each round, which also catches modules that a Shutdown loads or unloads.
void ModuleRegistry::UnloadAll() {
  for (;;) {
    InternedName Last;
    {
      std::lock_guard<std::recursive_mutex> Guard(Lock);
      if (Loaded.empty()) return;
      Last = Loaded.back().Name;
    }
    Unload(Last, true);
  }
}

DynArray<String> ModuleRegistry::GetLoadedModuleNames() const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  DynArray<String> Names;
  // Reports the spelling used at registration, which may differ in letter case from the name
  // passed to Load.
  for (const LoadedModule& Entry : Loaded) Names.Add(String(Entry.RegisteredName));
  return Names;
}

// Ticks a snapshot taken under the lock, so modules loaded meanwhile wait for the next call and
// the lock is free while modules run. The outermost call reuses the Ticking member to save an
// allocation; a call made during it uses the local list, since clearing Ticking would break the
// loop in progress.
void ModuleRegistry::Tick() {
  std::vector<ModuleInterface*> Nested;
  std::vector<ModuleInterface*>* Modules = &Nested;
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    if (!InTick) {
      InTick = true;
      Modules = &Ticking;
    }
    Modules->clear();
    for (const LoadedModule& Entry : Loaded) Modules->push_back(Entry.Module);
  }
  for (ModuleInterface* Module : *Modules) Module->Tick();
  if (Modules == &Ticking) {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    InTick = false;
  }
}

// A token counts once: later calls with the same token are ignored, even with another phase or
// callable. If phase 3 has been reached, a callback for phase 2 runs at once, while one for phase
// 5 waits for ReachPhase.
void ModuleRegistry::RegisterPhaseCallback(const uint8_t* Token, uint8_t Phase, PhaseCallable Callable) {
  bool RunNow = false;
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    for (const PhaseCallback& Entry : PhaseCallbacks) {
      if (Entry.Token == Token) return;
    }
    RunNow = int32_t(Phase) <= CurrentPhase;
    // A callable that runs now is not kept: the entry only holds its token.
    PhaseCallbacks.push_back(
        PhaseCallback{Token, Phase, RunNow ? PhaseCallable() : std::move(Callable), RunNow});
  }
  // Runs after the lock taken here is released. Callable still holds its target, because it was
  // moved into the list only when it did not run now.
  if (RunNow && Callable) Callable();
}

void ModuleRegistry::ReachPhase(uint8_t Phase) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // The phase only rises, and it does so before the loop, so a callback registered from inside
  // another one for this phase runs immediately.
  CurrentPhase = std::max(CurrentPhase, int32_t(Phase));
  // Index loop: a callback may register further callbacks.
  for (size_t i = 0; i < PhaseCallbacks.size(); ++i) {
    // Earlier phases that were skipped are caught up here. Waiting callbacks run in registration
    // order, not sorted by phase.
    if (PhaseCallbacks[i].Ran || PhaseCallbacks[i].Phase > Phase) continue;
    // Marked before the call, so a nested ReachPhase does not run the same callback again.
    PhaseCallbacks[i].Ran = true;
    // Moved out before it runs: a callable that registers further callbacks
    // grows the list, which moves the records it holds.
    PhaseCallable Callable = std::move(PhaseCallbacks[i].Callable);
    if (Callable) Callable();
  }
}

// ---------------------------------------------------------------------------
// ModulePhaseLoader

bool ModulePhaseLoader::AddModule(uint8_t Phase, const InternedName& Name) {
  // A name is listed once across all phases, so adding it again under another phase keeps the
  // first one.
  if (IsListed(Name)) return false;
  Modules.push_back(Listed{Phase, Name});
  return true;
}

bool ModulePhaseLoader::IsListed(const InternedName& Name) const {
  for (const Listed& Entry : Modules) {
    if (Entry.Name == Name) return true;
  }
  return false;
}

// A failed module does not stop the rest; it only makes the result false. The phase is announced
// after loading, so its callbacks can find the modules, and it is announced even when some failed.
bool ModulePhaseLoader::Load(uint8_t Phase) {
  bool AllLoaded = true;
  for (const Listed& Entry : Modules) {
    if (Entry.Phase != Phase) continue;
    if (!GetModuleRegistry().Load(Entry.Name)) AllLoaded = false;
  }
  GetModuleRegistry().ReachPhase(Phase);
  return AllLoaded;
}

void ModulePhaseLoader::Clear() { Modules.clear(); }

ModulePhaseLoader& GetModulePhaseLoader(int32_t Index) {
  static ModulePhaseLoader* const Loaders = new ModulePhaseLoader[2];
  if (Index != 0 && Index != 1) {
    ReportFatalError(__FILE__, __LINE__, u"There is no module phase loader %d", Index);
    BreakAfterFatalError();
    Index = 0;
  }
  return Loaders[Index];
}

bool LoadModulePhase(uint8_t Phase) {
  // Loader 1 is asked only when loader 0 loaded everything listed for the phase.
  return GetModulePhaseLoader(0).Load(Phase) && GetModulePhaseLoader(1).Load(Phase);
}

// ---------------------------------------------------------------------------
// FeatureRegistry

uint64_t CallbackRegistry::Add(const InternedName& Topic, Callback Call) {
  // Zero stands for no registration: an unbound callback gets it, and Remove turns it away.
  if (!Call.IsBound()) return 0;
  const uint64_t Handle = NewDelegateHandle();
  std::lock_guard<std::mutex> Guard(Lock);
  Entries.push_back({Topic, Handle, std::move(Call)});
  return Handle;
}

bool CallbackRegistry::Remove(uint64_t Handle) {
  if (Handle == 0) return false;
  std::lock_guard<std::mutex> Guard(Lock);
  for (size_t i = 0; i < Entries.size(); ++i) {
    if (Entries[i].Handle == Handle) {
      Entries.erase(Entries.begin() + ptrdiff_t(i));
      return true;
    }
  }
  return false;
}

// Runs the matching callbacks in the order they were added and returns how many ran. The lock is
// held during the calls and is not recursive, so a callback must not call back into this registry.
int32_t CallbackRegistry::Report(const InternedName& Topic, const void* Object) {
  std::lock_guard<std::mutex> Guard(Lock);
  int32_t Ran = 0;
  for (const Entry& Registered : Entries) {
    if (!(Registered.Topic == Topic)) continue;
    Registered.Call.Execute(Object);
    ++Ran;
  }
  return Ran;
}

int32_t CallbackRegistry::GetCount(const InternedName& Topic) const {
  std::lock_guard<std::mutex> Guard(Lock);
  int32_t Count = 0;
  for (const Entry& Registered : Entries) Count += Registered.Topic == Topic;
  return Count;
}

CallbackRegistry& GetCallbackRegistry() {
  // Allocated and never destroyed, so code that runs at exit can still use it.
  static CallbackRegistry* const Registry = new CallbackRegistry();
  return *Registry;
}

FeatureRegistry& GetFeatureRegistry() {
  static FeatureRegistry* const Registry = new FeatureRegistry();
  return *Registry;
}

// Does not lock: callers hold Lock, shared for reading or exclusive for changes, for as long as
// they use the returned pointer, since a new feature can move the records.
const FeatureRegistry::Feature* FeatureRegistry::Find(const InternedName& FeatureName) const {
  for (const Feature& Entry : Features) {
    if (Entry.Name == FeatureName) return &Entry;
  }
  return nullptr;
}

// The same implementation may be registered more than once. Each registration counts in GetCount
// and needs its own Unregister, which removes the first match.
void FeatureRegistry::Register(const InternedName& FeatureName, void* Implementation) {
  std::unique_lock<std::shared_mutex> Guard(Lock);
  Feature* Entry = const_cast<Feature*>(Find(FeatureName));
  if (!Entry) {
    Features.push_back(Feature{FeatureName, {}});
    Entry = &Features.back();
  }
  Entry->Implementations.push_back(Implementation);
}

bool FeatureRegistry::Unregister(const InternedName& FeatureName, void* Implementation) {
  std::unique_lock<std::shared_mutex> Guard(Lock);
  Feature* Entry = const_cast<Feature*>(Find(FeatureName));
  if (!Entry) return false;
  auto It = std::find(Entry->Implementations.begin(), Entry->Implementations.end(), Implementation);
  if (It == Entry->Implementations.end()) return false;
  // The feature's record stays even when its list becomes empty, which is why GetFeatureNames
  // skips empty ones.
  Entry->Implementations.erase(It);
  return true;
}

bool FeatureRegistry::Unregister(const char16_t* FeatureName, void* Implementation) {
  InternedName Found;
  return FindExistingName(FeatureName, Found) && Unregister(Found, Implementation);
}

int32_t FeatureRegistry::GetCount(const InternedName& FeatureName) const {
  std::shared_lock<std::shared_mutex> Guard(Lock);
  const Feature* Entry = Find(FeatureName);
  return Entry ? int32_t(Entry->Implementations.size()) : 0;
}

int32_t FeatureRegistry::GetCount(const char16_t* FeatureName) const {
  InternedName Found;
  return FindExistingName(FeatureName, Found) ? GetCount(Found) : 0;
}

// An unknown feature, a negative index or one past the end gives null. Indexes shift down when an
// earlier implementation is unregistered, so they should not be kept.
void* FeatureRegistry::GetAt(const InternedName& FeatureName, int32_t Index) const {
  std::shared_lock<std::shared_mutex> Guard(Lock);
  const Feature* Entry = Find(FeatureName);
  if (!Entry || Index < 0 || size_t(Index) >= Entry->Implementations.size()) return nullptr;
  return Entry->Implementations[size_t(Index)];
}

void* FeatureRegistry::GetAt(const char16_t* FeatureName, int32_t Index) const {
  InternedName Found;
  return FindExistingName(FeatureName, Found) ? GetAt(Found, Index) : nullptr;
}

// Returns a copy of the list, so the caller can walk it without holding the lock.
DynArray<void*> FeatureRegistry::GetImplementations(const InternedName& FeatureName) const {
  std::shared_lock<std::shared_mutex> Guard(Lock);
  DynArray<void*> Result;
  if (const Feature* Entry = Find(FeatureName)) {
    for (void* Implementation : Entry->Implementations) Result.Add(Implementation);
  }
  return Result;
}

DynArray<void*> FeatureRegistry::GetImplementations(const char16_t* FeatureName) const {
  InternedName Found;
  return FindExistingName(FeatureName, Found) ? GetImplementations(Found) : DynArray<void*>();
}

DynArray<String> FeatureRegistry::GetFeatureNames() const {
  std::shared_lock<std::shared_mutex> Guard(Lock);
  DynArray<String> Names;
  for (const Feature& Entry : Features) {
    if (!Entry.Implementations.empty()) Names.Add(Entry.Name.ToString());
  }
  return Names;
}

int32_t ModuleRegistry::FindPhaseCallbackPhase(const uint8_t* Token) const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  for (const PhaseCallback& Entry : PhaseCallbacks) {
    if (Entry.Token == Token) return Entry.Phase;
  }
  // Phases are unsigned bytes, so -1 cannot be mistaken for one.
  return -1;
}

int32_t ModuleRegistry::GetPhaseCallbackCount() const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return int32_t(PhaseCallbacks.size());
}

HostPluginRef PluginManager::FindPlugin(const char16_t* Name) const {
  std::lock_guard<std::mutex> Guard(Lock);
  for (const HostPluginRef& Plugin : Plugins)
    if (Plugin->GetName().Equals(String(Name), SearchCase::IgnoreCase)) return Plugin;
  return HostPluginRef();
}

// A plugin whose name matches, ignoring letter case, takes over the existing slot, so names stay
// unique and the order does not change. Invalid references are dropped before any name is read.
void PluginManager::AddPlugin(const HostPluginRef& Plugin) {
  if (!Plugin.IsValid()) return;
  std::lock_guard<std::mutex> Guard(Lock);
  for (HostPluginRef& Existing : Plugins) {
    if (Existing->GetName().Equals(Plugin->GetName(), SearchCase::IgnoreCase)) {
      Existing = Plugin;
      return;
    }
  }
  Plugins.push_back(Plugin);
}

bool PluginManager::RemovePlugin(const char16_t* Name) {
  std::lock_guard<std::mutex> Guard(Lock);
  for (size_t Index = 0; Index < Plugins.size(); ++Index) {
    if (Plugins[Index]->GetName().Equals(String(Name), SearchCase::IgnoreCase)) {
      Plugins.erase(Plugins.begin() + std::ptrdiff_t(Index));
      return true;
    }
  }
  return false;
}

PluginManager& GetPluginManager() {
  static PluginManager* Manager = new PluginManager();
  return *Manager;
}

namespace {

// Present holds each feature name at most once, since SetNamedHostFeature looks before it adds, so
// a single erase is enough to switch a feature off.
struct NamedHostFeatures {
  std::mutex Lock;
  std::vector<InternedName> Present;
};

NamedHostFeatures& GetNamedHostFeatures() {
  static NamedHostFeatures* Features = new NamedHostFeatures();
  return *Features;
}

// Only the address of this byte matters: it is the registrant handed to the factory, which ignores
// it.
uint8_t NamedHelperModuleRegistrant = 0;
// Registers the helper module during static initialization. NamedHelperModuleName is defined
// further down, but it is constant-initialized and therefore already set when this runs.
[[maybe_unused]] const int32_t NamedHelperModuleIndex =
    RegisterModule(&NamedHelperModuleRegistrant, NamedHelperModuleName, &NamedHelperModule::Create);

}  // namespace

bool TestNamedHostFeature(const char16_t* Name) {
  if (!Name || !*Name) return false;
  const InternedName Wanted(Name);
  NamedHostFeatures& Features = GetNamedHostFeatures();
  std::lock_guard<std::mutex> Guard(Features.Lock);
  return std::find(Features.Present.begin(), Features.Present.end(), Wanted) != Features.Present.end();
}

void SetNamedHostFeature(const char16_t* Name, bool Present) {
  if (!Name || !*Name) return;
  const InternedName Feature(Name);
  NamedHostFeatures& Features = GetNamedHostFeatures();
  std::lock_guard<std::mutex> Guard(Features.Lock);
  auto Found = std::find(Features.Present.begin(), Features.Present.end(), Feature);
  if (Present && Found == Features.Present.end()) Features.Present.push_back(Feature);
  if (!Present && Found != Features.Present.end()) Features.Present.erase(Found);
}

const char16_t* const NamedHelperModuleName = u"NamedHelpers";

ModuleInterface* NamedHelperModule::Create(void*) { return new (std::nothrow) NamedHelperModule(); }

// Publishes Helper as a named service and remembers the name for Shutdown. An exclusive request
// fails if a different helper holds the name, while registering the same helper again succeeds.
bool NamedHelperModule::RegisterHelper(const InternedName& ServiceName, void* Helper, bool Exclusive) {
  if (!Helper || ServiceName.IsNone()) return false;
  const String Text = ServiceName.ToString();
  if (Exclusive && FindServiceByName(ServiceName) && FindServiceByName(ServiceName) != Helper) return false;
  RegisterNamedService(Text.GetText(), Helper);
  // Listing a name once keeps it in step with UnregisterHelper, which erases a single entry.
  if (std::find(Published.begin(), Published.end(), ServiceName) == Published.end()) Published.push_back(ServiceName);
  return true;
}

// Only names this module published are withdrawn; others are ignored. ServiceName may refer to an
// element of Published, as it does when Shutdown calls, so it must not be read after the erase.
void NamedHelperModule::UnregisterHelper(const InternedName& ServiceName) {
  auto Found = std::find(Published.begin(), Published.end(), ServiceName);
  if (Found == Published.end()) return;
  UnregisterNamedService(ServiceName.ToString().GetText());
  Published.erase(Found);
}

// Each call erases the name it is given, so the loop ends once the list is empty. Names go in
// reverse order of first publication.
void NamedHelperModule::Shutdown() {
  while (!Published.empty()) UnregisterHelper(Published.back());
}
