/*
 * Creates modules by name on demand, keeps them until they are unloaded, runs callbacks at
 * start-up phases and keeps lists of feature implementations by name. RegisterModule records a
 * factory; ModuleRegistry::Load looks the name up, invokes the factory, caches the object and
 * starts it. A ModulePhaseLoader loads the modules listed for a phase and then tells the registry
 * that the phase is reached, which runs the callbacks due by then. One recursive lock guards the
 * loaded modules and phase callbacks, so code called under it can call back into the registry on
 * the same thread. FeatureRegistry is separate and has its own reader-writer lock.
 */
#include "host/modules.h"

#include <algorithm>
#include <new>

#include "host/core/diagnostics.h"
#include "host/registry_text.h"

ModuleInterface::~ModuleInterface() = default;

ModuleInterface* CreateBaseModule(void* Registrant) {
  (void)Registrant;
  // When memory runs out this gives null instead of throwing, and Load turns that into a warning
  // and a null result.
  return new (std::nothrow) ModuleInterface();
}

ModuleInterface* CreateDefaultModule(void* Registrant) {
  (void)Registrant;
  return new (std::nothrow) DefaultModule();
}

ModuleRegistry::ModuleRegistry() = default;

ModuleRegistry::~ModuleRegistry() { UnloadAll(); }

ModuleRegistry& GetModuleRegistry() {
  // Never destroyed: module objects may be reached by exit-time code.
  static ModuleRegistry* const Registry = new ModuleRegistry();
  return *Registry;
}

void RegisterPhaseCallback(const uint8_t* Token, uint8_t Phase, void (*Function)()) {
  GetModuleRegistry().RegisterPhaseCallback(Token, Phase, Function);
}

// Names are not checked for duplicates here; FindRegistration returns the first match, so a later
// entry with the same name is not reached through it.
int32_t ModuleRegistry::AddRegistration(const LiteralNameKey& Key, const ModuleCreator& Creator) {
  ModuleRegistration Entry;
  Entry.Name = Key.Text;
  Entry.Key = Key.Hash;
  Entry.Flag = Key.Flag;
  Entry.Creator = Creator;
  return Registrations.Add(Entry);
}

int32_t RegisterModule(void* Registrant, const char16_t* Name, uint32_t Hash, ModuleFactory Factory) {
  LiteralNameKey Key;
  // The key holds the address of the text, tagged with LiteralBit, and no copy, so Name must stay
  // valid as long as the registration is used.
  Key.Text = reinterpret_cast<uint64_t>(Name) | LiteralNameKey::LiteralBit;
  Key.Hash = Hash;
  Key.Flag = 1;
  return GetModuleRegistry().AddRegistration(Key, ModuleCreator{Registrant, Factory});
}

const ModuleRegistration* ModuleRegistry::FindRegistration(const char16_t* Name) const {
  const std::u16string_view Wanted = detail::ViewOf(Name);
  for (const ModuleRegistration& Entry : Registrations) {
    if (detail::EqualsIgnoreCase(detail::ViewOf(Entry.GetName()), Wanted)) return &Entry;
  }
  return nullptr;
}

// The caller holds Lock, and the index is good only until Loaded changes.
int32_t ModuleRegistry::FindLoadedIndex(const char16_t* Name) const {
  const std::u16string_view Wanted = detail::ViewOf(Name);
  for (size_t i = 0; i < Loaded.size(); ++i) {
    if (detail::EqualsIgnoreCase(Loaded[i].Name, Wanted)) return int32_t(i);
  }
  return -1;
}

// The lock is held through the factory and Startup, so another thread asking for the same module
// waits until it has started. A nested call from Startup itself does not wait and can get a module
// that is still starting.
ModuleInterface* ModuleRegistry::Load(const char16_t* Name) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  const int32_t Index = FindLoadedIndex(Name);
  if (Index >= 0) return Loaded[size_t(Index)].Module;

  const ModuleRegistration* Registration = FindRegistration(Name);
  if (!Registration) {
    detail::LogWarning(u"Module \"" + std::u16string(detail::ViewOf(Name)) +
                       u"\" is not registered and cannot be loaded");
    return nullptr;
  }
  if (!Registration->Creator.IsBound()) {
    detail::LogWarning(u"Module \"" + std::u16string(detail::ViewOf(Name)) +
                       u"\" has no factory and cannot be loaded");
    return nullptr;
  }
  ModuleInterface* Module = Registration->Creator.Invoke();
  if (!Module) {
    detail::LogWarning(u"Module \"" + std::u16string(detail::ViewOf(Name)) +
                       u"\" could not be created");
    return nullptr;
  }
  // Cached before Startup, so that a start-up that loads its own module by
  // name gets this object instead of a second one.
  Loaded.push_back(LoadedModule{std::u16string(detail::ViewOf(Registration->GetName())), Module});
  Module->Startup();
  return Module;
}

ModuleInterface* ModuleRegistry::LoadChecked(const char16_t* Name) {
  ModuleInterface* Module = Load(Name);
  if (!Module) {
    const String Text = detail::MakeString(detail::ViewOf(Name));
    ReportFatalError(__FILE__, __LINE__, u"Required module \"%s\" could not be loaded",
                     Text.GetText());
    // Should both fatal-error calls return, the caller still gets null.
    BreakAfterFatalError();
  }
  return Module;
}

ModuleInterface* ModuleRegistry::FindLoaded(const char16_t* Name) const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  const int32_t Index = FindLoadedIndex(Name);
  return Index >= 0 ? Loaded[size_t(Index)].Module : nullptr;
}

bool ModuleRegistry::IsLoaded(const char16_t* Name) const { return FindLoaded(Name) != nullptr; }

// True means only that the name is registered; Load can still fail when the factory is unbound or
// returns null.
bool ModuleRegistry::IsAvailable(const char16_t* Name) const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  return FindRegistration(Name) != nullptr;
}

bool ModuleRegistry::Unload(const char16_t* Name, bool CallShutdown) {
  ModuleInterface* Module = nullptr;
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    const int32_t Index = FindLoadedIndex(Name);
    if (Index < 0) return false;
    Module = Loaded[size_t(Index)].Module;
    // The entry leaves the list before Shutdown runs, so during Shutdown the module no longer
    // counts as loaded. Shutdown and the delete run outside this lock scope.
    Loaded.erase(Loaded.begin() + Index);
  }
  if (CallShutdown) Module->Shutdown();
  delete Module;
  return true;
}

// Unloads from the back of the list and looks at it afresh each round, because a Shutdown may load
// or unload other modules. The name is copied since Unload erases the entry that holds it.
void ModuleRegistry::UnloadAll() {
  for (;;) {
    std::u16string Last;
    {
      std::lock_guard<std::recursive_mutex> Guard(Lock);
      if (Loaded.empty()) return;
      Last = Loaded.back().Name;
    }
    Unload(Last.c_str(), true);
  }
}

DynArray<String> ModuleRegistry::GetLoadedModuleNames() const {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  DynArray<String> Names;
  for (const LoadedModule& Entry : Loaded) Names.Add(detail::MakeString(Entry.Name));
  return Names;
}

// Works on a copy of the list, so a module loaded during this pass gets its first Tick in the next
// one.
void ModuleRegistry::Tick() {
  std::vector<ModuleInterface*> Modules;
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    for (const LoadedModule& Entry : Loaded) Modules.push_back(Entry.Module);
  }
  for (ModuleInterface* Module : Modules) Module->Tick();
}

void ModuleRegistry::RegisterPhaseCallback(const uint8_t* Token, uint8_t Phase, void (*Function)()) {
  bool RunNow = false;
  {
    std::lock_guard<std::recursive_mutex> Guard(Lock);
    for (const PhaseCallback& Entry : PhaseCallbacks) {
      // Tokens are compared by address; a second registration with the same token is ignored even
      // if its phase or function differs.
      if (Entry.Token == Token) return;
    }
    // With phase 3 reached, a callback for phase 2 runs at once, while one for phase 5 waits for
    // ReachPhase. Storing RunNow as the Ran mark keeps ReachPhase from running it again.
    RunNow = int32_t(Phase) <= CurrentPhase;
    PhaseCallbacks.push_back(PhaseCallback{Token, Phase, Function, RunNow});
  }
  if (RunNow && Function) Function();
}

void ModuleRegistry::ReachPhase(uint8_t Phase) {
  std::lock_guard<std::recursive_mutex> Guard(Lock);
  // Phases do not go back: reaching 3 after 5 leaves 5. Setting this before the loop lets a
  // callback registered from within a callback run immediately if its phase is already due.
  CurrentPhase = std::max(CurrentPhase, int32_t(Phase));
  // Index loop: a callback may register further callbacks.
  for (size_t i = 0; i < PhaseCallbacks.size(); ++i) {
    if (PhaseCallbacks[i].Ran || PhaseCallbacks[i].Phase > Phase) continue;
    // Marked before the call, so a nested ReachPhase does not run it twice. Due callbacks run in
    // the order they were registered, not by phase number.
    PhaseCallbacks[i].Ran = true;
    if (PhaseCallbacks[i].Function) PhaseCallbacks[i].Function();
  }
}

// ---------------------------------------------------------------------------
// ModulePhaseLoader

void ModulePhaseLoader::AddModule(uint8_t Phase, const char16_t* Name) {
  Modules.push_back(Listed{Phase, std::u16string(detail::ViewOf(Name))});
}

bool ModulePhaseLoader::Load(uint8_t Phase) {
  bool AllLoaded = true;
  for (const Listed& Entry : Modules) {
    if (Entry.Phase != Phase) continue;
    // A failed module does not stop the rest, and the phase counts as reached either way; only the
    // result tells of the failure.
    if (!GetModuleRegistry().Load(Entry.Name.c_str())) AllLoaded = false;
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
  return GetModulePhaseLoader(0).Load(Phase) && GetModulePhaseLoader(1).Load(Phase);
}

// ---------------------------------------------------------------------------
// FeatureRegistry

FeatureRegistry& GetFeatureRegistry() {
  static FeatureRegistry* const Registry = new FeatureRegistry();
  return *Registry;
}

// The caller holds Lock, shared or exclusive. The pointer must not be kept past it, since adding a
// feature can move the entries.
const FeatureRegistry::Feature* FeatureRegistry::Find(const char16_t* FeatureName) const {
  const std::u16string_view Wanted = detail::ViewOf(FeatureName);
  for (const Feature& Entry : Features) {
    if (detail::EqualsIgnoreCase(Entry.Name, Wanted)) return &Entry;
  }
  return nullptr;
}

void FeatureRegistry::Register(const char16_t* FeatureName, void* Implementation) {
  std::unique_lock<std::shared_mutex> Guard(Lock);
  Feature* Entry = const_cast<Feature*>(Find(FeatureName));
  if (!Entry) {
    Features.push_back(Feature{std::u16string(detail::ViewOf(FeatureName)), {}});
    Entry = &Features.back();
  }
  // The pointer is stored without taking ownership. Registering it twice lists it twice, and each
  // Unregister removes one occurrence.
  Entry->Implementations.push_back(Implementation);
}

bool FeatureRegistry::Unregister(const char16_t* FeatureName, void* Implementation) {
  std::unique_lock<std::shared_mutex> Guard(Lock);
  Feature* Entry = const_cast<Feature*>(Find(FeatureName));
  if (!Entry) return false;
  auto It = std::find(Entry->Implementations.begin(), Entry->Implementations.end(), Implementation);
  if (It == Entry->Implementations.end()) return false;
  // The feature entry stays even when its list becomes empty; GetFeatureNames leaves such entries
  // out.
  Entry->Implementations.erase(It);
  return true;
}

int32_t FeatureRegistry::GetCount(const char16_t* FeatureName) const {
  std::shared_lock<std::shared_mutex> Guard(Lock);
  const Feature* Entry = Find(FeatureName);
  return Entry ? int32_t(Entry->Implementations.size()) : 0;
}

// The list may shrink between GetCount and this call, so an index out of range gives null.
// GetImplementations copies the whole list under one lock instead.
void* FeatureRegistry::GetAt(const char16_t* FeatureName, int32_t Index) const {
  std::shared_lock<std::shared_mutex> Guard(Lock);
  const Feature* Entry = Find(FeatureName);
  if (!Entry || Index < 0 || size_t(Index) >= Entry->Implementations.size()) return nullptr;
  return Entry->Implementations[size_t(Index)];
}

DynArray<void*> FeatureRegistry::GetImplementations(const char16_t* FeatureName) const {
  std::shared_lock<std::shared_mutex> Guard(Lock);
  DynArray<void*> Result;
  if (const Feature* Entry = Find(FeatureName)) {
    for (void* Implementation : Entry->Implementations) Result.Add(Implementation);
  }
  return Result;
}

DynArray<String> FeatureRegistry::GetFeatureNames() const {
  std::shared_lock<std::shared_mutex> Guard(Lock);
  DynArray<String> Names;
  for (const Feature& Entry : Features) {
    if (!Entry.Implementations.empty()) Names.Add(detail::MakeString(Entry.Name));
  }
  return Names;
}
