#pragma once
// The module registry, start-up phases and the feature registry.
//
// Modules are linked statically. Each announces itself before main with one
// ModuleRegistration appended to GetModuleRegistry().Registrations (see
// RegisterModule); after main the application loads modules by name, an
// InternedName made from the same text as the registration's literal (the
// text overloads make that name themselves): Load finds the first
// registration whose name matches ignoring case, calls its creator once,
// calls the new module's Startup and caches the module, so later loads
// return the same object. Unload calls Shutdown and destroys it. The load
// order counts a module as loaded when its Startup has returned, so modules
// that a Startup loads come before the module that loaded them: the per-frame
// Tick runs in that order and UnloadAll runs in the reverse one.
//
// Every registry here is made on first use (a function-local static, safe
// against the order of static initialisation across files) and never
// destroyed, because exit-time code may still reach it.
//
// Start-up registration and the linker: a registration in a test file or in
// a program's own file always runs. A registration inside a static library
// runs only when its object file is linked; a library that holds start-up
// registrations is therefore linked whole into the programs that need them
// (link_startup_registrations in cmake/ProjectLibrary.cmake; the program
// itself takes the object files of launch/program_libraries.cmake).
//
// Threads: registrations run on the start-up thread before main and take no
// lock (nothing else runs then). Load, Unload and the phase loaders run on
// the main thread; IsLoaded, FindLoaded and the feature registry may be asked
// from any thread.
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "host/text/names.h"
#include "core/containers/callable_record.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"

// The base class of module objects. Startup runs once after creation,
// Shutdown once before the module is destroyed; Tick runs once per frame
// while the module is loaded (ModuleRegistry::Tick).
class ModuleInterface {
 public:
  virtual ~ModuleInterface();
  virtual void Startup() {}
  virtual void Shutdown() {}
  virtual void Tick() {}
};

// A module class that holds nothing but its operations.
class DefaultModule : public ModuleInterface {};

// A start-up phase callback: any callable without arguments; captures of up
// to 16 bytes are held inside the record, larger ones on the heap.
using PhaseCallable = CallableRecord<void()>;

// A module factory: called with the registrant (the module's one-byte
// registration global) and returns a new module object, or null when it
// cannot make one.
using ModuleFactory = ModuleInterface* (*)(void* Registrant);

// Factories shared by modules without a class of their own: each call returns
// a new object (null when out of memory), whatever registrant it is given.
ModuleInterface* CreateBaseModule(void* Registrant);
ModuleInterface* CreateDefaultModule(void* Registrant);
// A module object of the host's shared module class (HostSharedModule).
ModuleInterface* CreateHostSharedModule(void* Registrant);
inline ModuleInterface* DefaultModuleFactory(void* Registrant) { return CreateDefaultModule(Registrant); }

// The creator a registration holds: a bound function that calls the module's
// factory with its registrant and returns the new module object.
using ModuleCreator = BoundFunction<ModuleInterface*()>;
static_assert(sizeof(ModuleCreator) == 16);

// A creator that calls Factory(Registrant); empty when Factory is null.
ModuleCreator MakeModuleCreator(void* Registrant, ModuleFactory Factory);

// A module name: the name literal's address with bit 63 set, a 32-bit hash
// of it (HashNameLiteral of its code units without the terminator) and the
// flag 1. The registration copies it as one key.
struct LiteralNameKey {
  uint64_t Text = 0;
  uint32_t Hash = 0;
  uint8_t Flag = 0;

  static constexpr uint64_t LiteralBit = 1ull << 63;
  const char16_t* GetText() const { return reinterpret_cast<const char16_t*>(Text & ~LiteralBit); }

  // The key of a static, zero-terminated name literal.
  static LiteralNameKey FromLiteral(const char16_t* Literal);
};
static_assert(sizeof(LiteralNameKey) == 16);

// One registered module: the name key, then its creator (a clone of the
// caller's, owned by the registration).
struct ModuleRegistration {
  uint64_t Name = 0;
  uint32_t Key = 0;
  uint8_t Flag = 0;
  uint8_t Unused[3] = {};  // always zero
  ModuleCreator Creator;

  const char16_t* GetName() const {
    return reinterpret_cast<const char16_t*>(Name & ~LiteralNameKey::LiteralBit);
  }
};
static_assert(sizeof(ModuleRegistration) == 32);
static_assert(offsetof(ModuleRegistration, Key) == 8);
static_assert(offsetof(ModuleRegistration, Flag) == 12);
static_assert(offsetof(ModuleRegistration, Creator) == 16);

// The creator's instance lives in its own block: registrations move as bytes.
template <>
struct IsTriviallyRelocatable<ModuleRegistration> : std::true_type {};

class ModuleRegistry {
 public:
  ModuleRegistry();
  ~ModuleRegistry();
  ModuleRegistry(const ModuleRegistry&) = delete;
  ModuleRegistry& operator=(const ModuleRegistry&) = delete;

  // The registrations in link order; the first 16 live inside the registry.
  InlineDynArray<ModuleRegistration, 16> Registrations;

  // Appends a registration (no lock, no duplicate check: a second
  // registration of a name is a further entry, and Load uses the first).
  // Key.Hash must be the HashNameLiteral of the name (LiteralNameKey::
  // FromLiteral makes such a key): Load compares it before the text.
  // Returns its index.
  int32_t AddRegistration(const LiteralNameKey& Key, const ModuleCreator& Creator);

  // The module's object, loading it first: null when no registration has the
  // name, its creator is empty or returns null (each logged).
  ModuleInterface* Load(const InternedName& Name);
  ModuleInterface* Load(const char16_t* Name);
  // As Load; a module that cannot be loaded is a fatal error (null returned
  // when the fatal-error handler returns).
  ModuleInterface* LoadChecked(const InternedName& Name);
  ModuleInterface* LoadChecked(const char16_t* Name);
  // The module's object when it is loaded; never loads.
  ModuleInterface* FindLoaded(const InternedName& Name) const;
  ModuleInterface* FindLoaded(const char16_t* Name) const;
  bool IsLoaded(const InternedName& Name) const { return FindLoaded(Name) != nullptr; }
  bool IsLoaded(const char16_t* Name) const { return FindLoaded(Name) != nullptr; }
  // True when some registration has the name.
  bool IsAvailable(const InternedName& Name) const;
  bool IsAvailable(const char16_t* Name) const;
  // Shuts the module down and destroys it (with CallShutdown false it is
  // destroyed without Shutdown). False when it was not loaded.
  bool Unload(const InternedName& Name, bool CallShutdown = true);
  bool Unload(const char16_t* Name, bool CallShutdown = true);
  // Unloads every loaded module, the last loaded first.
  void UnloadAll();
  // Names of the loaded modules in load order, spelt as registered.
  DynArray<String> GetLoadedModuleNames() const;

  // The per-frame operation: Tick of every loaded module in load order.
  void Tick();

  // Start-up phases: runs, once each and in registration order, the phase
  // callbacks registered for Phase or an earlier one. The current phase is
  // the highest one reached.
  void ReachPhase(uint8_t Phase);
  // Reaches the phase after the current one.
  void NextPhase() { ReachPhase(uint8_t(CurrentPhase + 1)); }
  int32_t GetCurrentPhase() const { return CurrentPhase; }

  // Registers Callable (a copy of the caller's; a plain function converts)
  // to run once when start-up reaches Phase. Token (a one-byte static of the
  // caller) identifies the entry: a second registration with the same token
  // is ignored. A phase already reached runs the callable at once. An empty
  // callable is registered and runs nothing.
  void RegisterPhaseCallback(const uint8_t* Token, uint8_t Phase, PhaseCallable Callable);
  // The phase of the entry registered under Token, or -1 when there is none.
  int32_t FindPhaseCallbackPhase(const uint8_t* Token) const;
  int32_t GetPhaseCallbackCount() const;

 private:
  struct LoadedModule {
    InternedName Name;
    const char16_t* RegisteredName;  // the registration's literal
    ModuleInterface* Module;
  };
  // Both look-ups compare the key hash first, then the text ignoring case;
  // neither allocates.
  const ModuleRegistration* FindRegistration(const InternedName& Name) const;
  const ModuleRegistration* FindRegistration(std::u16string_view Name) const;
  int32_t FindLoadedIndex(const InternedName& Name) const;

  mutable std::recursive_mutex Lock;
  std::vector<LoadedModule> Loaded;  // load order
  // The modules one Tick runs, kept between frames so that a steady frame
  // allocates nothing; a Tick inside a module's Tick uses a list of its own.
  std::vector<ModuleInterface*> Ticking;
  bool InTick = false;

  struct PhaseCallback {
    const uint8_t* Token;
    uint8_t Phase;
    PhaseCallable Callable;  // emptied when it runs
    bool Ran;
  };
  std::vector<PhaseCallback> PhaseCallbacks;
  int32_t CurrentPhase = -1;
};

// The process's module registry; exists once this returns, also before main.
ModuleRegistry& GetModuleRegistry();

// Plugins: named, separately enabled parts of the program. The manager holds
// shared references to them; a find hands out one more, which the caller
// releases when done. Any thread.
class HostPlugin {
 public:
  HostPlugin(const char16_t* Name, bool Enabled) : Name(Name), Enabled(Enabled) {}
  virtual ~HostPlugin() = default;
  const String& GetName() const { return Name; }
  virtual bool IsEnabled() const { return Enabled.load(std::memory_order_acquire); }
  void SetEnabled(bool Value) { Enabled.store(Value, std::memory_order_release); }
  // The directory the plugin's files lie under (empty when it has none);
  // set before the plugin is added to the manager.
  const String& GetBaseDir() const { return BaseDir; }
  void SetBaseDir(const String& Directory) { BaseDir = Directory; }

 private:
  String Name;
  String BaseDir;
  std::atomic<bool> Enabled;
};
using HostPluginRef = SharedRef<HostPlugin>;

class PluginManager {
 public:
  // The plugin named Name (ignoring case), or an empty reference.
  HostPluginRef FindPlugin(const char16_t* Name) const;
  // Adds Plugin; a plugin of the same name is replaced.
  void AddPlugin(const HostPluginRef& Plugin);
  bool RemovePlugin(const char16_t* Name);

 private:
  mutable std::mutex Lock;
  std::vector<HostPluginRef> Plugins;
};
PluginManager& GetPluginManager();

// Named host features the running host reports as present (names compared
// ignoring case). Any thread.
bool TestNamedHostFeature(const char16_t* Name);
void SetNamedHostFeature(const char16_t* Name, bool Present);

// The module that publishes helper objects under service names, so that
// FindServiceByName (host/net/named_services.h) finds them: operation 10 adds a
// helper, operation 11 removes what a service name holds. Main thread.
class NamedHelperModule : public ModuleInterface {
 public:
  static ModuleInterface* Create(void* Registrant);
  // Publishes Helper under ServiceName; Exclusive keeps an existing helper
  // of that name instead of replacing it. True when Helper is published.
  virtual bool RegisterHelper(const InternedName& ServiceName, void* Helper, bool Exclusive);
  virtual void UnregisterHelper(const InternedName& ServiceName);
  void Shutdown() override;

 private:
  std::vector<InternedName> Published;
};
extern const char16_t* const NamedHelperModuleName;

// RegisterPhaseCallback on the process's module registry.
void RegisterPhaseCallback(const uint8_t* Token, uint8_t Phase, PhaseCallable Callable);

// One module registration as a start-up declaration makes it: Registrant is
// the module's one-byte global, Name its static name literal (kept by
// address, keyed by its HashNameLiteral), Factory its factory (a
// BaseModuleCreatorCallable for CreateBaseModule, else a
// ModuleCreatorCallable; see RegisterModuleInto). Returns the registration's
// index.
int32_t RegisterModule(void* Registrant, const char16_t* Name, ModuleFactory Factory);

// The creator classes of registrations: each calls Method(Target) and keeps
// the Handle it was made with in its clones. They differ only in identity (a
// registration's class says which kind of factory it was made for).
enum class ModuleCreatorClass : uint8_t { Plain, Base, Variant };

template <ModuleCreatorClass Class>
class ModuleCreatorCallableOf final : public CallableInstance<ModuleInterface*()> {
 public:
  static constexpr ModuleCreatorClass ClassId = Class;
  ModuleCreatorCallableOf(void* Target, ModuleFactory Method)
      : CallableInstance(NewDelegateHandle()), Target(Target), Method(Method) {}
  ModuleCreatorCallableOf(const ModuleCreatorCallableOf& Other)
      : CallableInstance(Other), Target(Other.Target), Method(Other.Method) {}

  bool IsBoundToObject(const void* Object) const override { return Object == Target; }
  // A clone asks for 40 bytes (three 16-byte units); a target whose block
  // cannot be had stays empty.
  void CloneInto(ModuleCreator& Into) const override {
    if (void* Block = Into.Allocate(sizeof(ModuleCreatorCallableOf))) ::new (Block) ModuleCreatorCallableOf(*this);
  }
  ModuleInterface* Execute() const override { return Method ? Method(Target) : nullptr; }
  bool ExecuteIfBound() const override {
    Execute();
    return true;
  }
  void* GetTarget() const { return Target; }
  ModuleFactory GetMethod() const { return Method; }
  uint64_t GetReserved() const { return Reserved; }

 private:
  void* Target;
  ModuleFactory Method;
  uint64_t Reserved = 0;  // neither set nor copied: stays zero
};
using ModuleCreatorCallable = ModuleCreatorCallableOf<ModuleCreatorClass::Plain>;
using BaseModuleCreatorCallable = ModuleCreatorCallableOf<ModuleCreatorClass::Base>;
using ModuleCreatorCallableVariant = ModuleCreatorCallableOf<ModuleCreatorClass::Variant>;
static_assert(sizeof(ModuleCreatorCallable) == 40);

// The class of a registration's creator; false when it holds none of the
// three (an empty creator, or one made by BoundFunction::CreateForMethod).
bool GetModuleCreatorClass(const ModuleCreator& Creator, ModuleCreatorClass& Class);

// The registration as the start-up declarations make it: a temporary
// creator of class Class in a 48-byte block, the entry appended (Count
// raised, grown past 16 inline entries), the creator cloned into it and the
// temporary released. When the block cannot be had the entry is still
// appended with an empty creator (loading it then fails with a log line).
// Returns the entry's index.
int32_t RegisterModuleInto(ModuleRegistry& Registry, const LiteralNameKey& Key, void* Registrant,
                           ModuleFactory Factory, ModuleCreatorClass Class);

// A registering module's one-byte global: its construction is the
// registration, and its address the object its factory is called on.
struct ModuleRegistrant {
  uint8_t Unused = 0;
  // Registers the module under Key with a ModuleCreatorCallable calling
  // Factory on Registrant (RegisterModuleInto on the process's registry, or
  // on Registry when given). Returns the registrant.
  static ModuleRegistrant* Construct(ModuleRegistrant* Registrant, const LiteralNameKey* Key, ModuleFactory Factory,
                                     ModuleRegistry* Registry = nullptr);
};
static_assert(sizeof(ModuleRegistrant) == 1);

// The host's own registration of a module that keeps a wider global of its
// own instead of a one-byte registrant: the same entry as
// ModuleRegistrant::Construct (a ModuleCreatorCallable in the entry), whose
// creator calls the host's fixed factory CreateHostSharedModule on
// ModuleGlobal. Registers on the process's registry, or on Registry when
// given. Returns ModuleGlobal.
void* RegisterHostModuleGlobal(void* ModuleGlobal, const LiteralNameKey* Key, ModuleRegistry* Registry = nullptr);

// ---------------------------------------------------------------------------
// Loading phases.
//
// Two loaders, each with the list of modules it loads per phase. Load(phase)
// loads that phase's modules in list order, then reaches the phase on the
// module registry (running its phase callbacks); it returns false when a
// listed module could not be loaded, after trying the others.
class ModulePhaseLoader {
 public:
  // Lists Name for Phase; a name this loader already lists (for any phase)
  // is not listed again, and the answer is false.
  bool AddModule(uint8_t Phase, const InternedName& Name);
  bool AddModule(uint8_t Phase, const char16_t* Name) { return AddModule(Phase, InternedName(Name)); }
  bool IsListed(const InternedName& Name) const;
  bool Load(uint8_t Phase);
  // Forgets every listed module (tests).
  void Clear();

 private:
  struct Listed {
    uint8_t Phase;
    InternedName Name;
  };
  std::vector<Listed> Modules;
};

// Index 0 or 1; any other index is a fatal error.
ModulePhaseLoader& GetModulePhaseLoader(int32_t Index);

// The first loader loads Phase, then the second; false when either fails
// (a failure of the first stops start-up, so the second is not asked).
bool LoadModulePhase(uint8_t Phase);

// ---------------------------------------------------------------------------
// Feature registry: implementations of named features, in registration order.
// Features are known by InternedName (so names match ignoring case); the
// text overloads make or look up that name. An implementation is an
// interface pointer that the feature's users cast back to the feature's
// interface type.
class FeatureRegistry {
 public:
  void Register(const InternedName& FeatureName, void* Implementation);
  void Register(const char16_t* FeatureName, void* Implementation) {
    Register(InternedName(FeatureName), Implementation);
  }
  // Removes one registration of Implementation; false when there is none.
  bool Unregister(const InternedName& FeatureName, void* Implementation);
  bool Unregister(const char16_t* FeatureName, void* Implementation);
  int32_t GetCount(const InternedName& FeatureName) const;
  int32_t GetCount(const char16_t* FeatureName) const;
  // Null when Index is out of range.
  void* GetAt(const InternedName& FeatureName, int32_t Index) const;
  void* GetAt(const char16_t* FeatureName, int32_t Index) const;
  bool IsAvailable(const InternedName& FeatureName) const { return GetCount(FeatureName) > 0; }
  bool IsAvailable(const char16_t* FeatureName) const { return GetCount(FeatureName) > 0; }
  // Every implementation of the feature, in registration order.
  DynArray<void*> GetImplementations(const InternedName& FeatureName) const;
  DynArray<void*> GetImplementations(const char16_t* FeatureName) const;
  // The names of the features that have at least one implementation.
  DynArray<String> GetFeatureNames() const;

 private:
  struct Feature {
    InternedName Name;
    std::vector<void*> Implementations;
  };
  const Feature* Find(const InternedName& FeatureName) const;

  mutable std::shared_mutex Lock;
  std::vector<Feature> Features;
};

FeatureRegistry& GetFeatureRegistry();

// ---------------------------------------------------------------------------
// The callback registry: callables that the host runs when it reports one
// of its objects under a topic (its settings object, say). Registration and
// reports may come from any thread; a callback runs on the reporting thread
// and must not add or remove callbacks itself.
class CallbackRegistry {
 public:
  using Callback = BoundFunction<void(const void* Object)>;
  // A handle for Remove (never 0); an unbound callback gives 0.
  uint64_t Add(const InternedName& Topic, Callback Call);
  bool Remove(uint64_t Handle);
  // Runs every callback of Topic with Object, in registration order;
  // returns how many ran.
  int32_t Report(const InternedName& Topic, const void* Object);
  int32_t GetCount(const InternedName& Topic) const;

 private:
  struct Entry {
    InternedName Topic;
    uint64_t Handle = 0;
    Callback Call;
  };
  mutable std::mutex Lock;
  std::vector<Entry> Entries;
};
CallbackRegistry& GetCallbackRegistry();

// The topic under which the host reports its settings object (a
// HostSettingsReport).
inline constexpr const char16_t* HostSettingsReportTopic = u"HostSettings";

// A module that takes a way to find provider classes by name from the
// module that registers them (the particle shader module takes one from
// the effects runtime).
class ProviderLookupModule : public ModuleInterface {
 public:
  using ProviderLookup = BoundFunction<void*(const char16_t* ClassName)>;
  // Keeps Lookup; the handle of the lookup kept.
  virtual uint64_t SetProviderLookupHandler(const ProviderLookup& Lookup) = 0;
  virtual void ResetProviderLookupHandler() = 0;
};
