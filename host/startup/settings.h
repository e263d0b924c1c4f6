#pragma once
// The process-wide settings registry: named settings, settings bound to module
// variables, console commands and settings-change callbacks.
//
// Reaching it: SettingsRegistryInstance, or CreateSettingsRegistry() when that
// is still null (GetSettingsRegistry() does both). The registry is made on
// first use, also before main and from any translation unit's static
// initialiser; creation takes no lock. It is never destroyed, because holder
// destructors that unregister entries may run at exit after every other
// static.
//
// What callers rely on:
// - Every registration returns an entry, never null. A second registration
//   under a name already held returns the entry that holds it (the first
//   registration wins; a warning is logged).
// - The registry copies names, help texts, defaults and callables: callers
//   may free theirs right after the call.
// - An entry and the address of its live value stay valid until Unregister.
// - Registration flags (the low 24 bits) pass through unchanged.
// - A setting registered with a default has two live slots of its type, the
//   value pointer naming slot 0 (read on the main thread) and slot 1 right
//   after it (read by other threads once MainThreadIdIsSet); every write sets
//   both. A bound variable is its own single slot.
// - Values of int32, float and bool settings are written with relaxed atomic
//   stores, so code may read its bound globals and live values from any
//   thread without a lock (LoadSettingValue, or any relaxed atomic load).
//   String values are written only on the thread that sets them; read them
//   on that thread (the main thread).
// - Writes carry a set-by priority in the top byte of their flags
//   (SetByConfiguration 0x4000000, SetByCommandLine 0x7000000, ...). A write
//   whose priority is below the priority of the entry's last accepted write
//   is refused, so a command-line value is not overwritten by a
//   configuration file read later. After every accepted write the entry's
//   own callback runs, then every change callback of the registry.
//
// Validated: texts written to a setting must parse as its kind (int32:
// decimal or 0x hexadecimal in range; float; bool: true/false/yes/no/on/off
// or a number); a text that does not parse is refused and the value is kept.
// Trusted: value pointers given to the Bind operations stay valid while the
// entry is registered. A command registered with an empty callable (its
// caller could not allocate one) is still registered; running it does
// nothing and reports false.
//
// Threads: registrations, unregistrations and lookups may come from any
// thread (a lock guards the name table). Sets and commands run callbacks on
// the calling thread; code running away from the main thread queues its
// writes with QueueSetFromText, which the per-frame operation applies.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

class World;
class LogSink;
class SettingsRegistry;

// Set-by priorities: the top byte of a write's flags word.
constexpr uint32_t SettingSetByMask = 0xFF000000u;
constexpr uint32_t SetByDefault = 0x0000000u;        // the registered default
constexpr uint32_t SetByCode = 0x2000000u;           // a module's own write at run time
constexpr uint32_t SetByConfiguration = 0x4000000u;  // a configuration file
constexpr uint32_t SetByCommandLine = 0x7000000u;    // the process command line
// A line typed at the console is the latest explicit request, so it wins over
// every other source.
constexpr uint32_t SetByConsole = 0x8000000u;

enum class SettingKind : uint8_t { Int32, Float, Bool, String, Command };

// Arguments a console command may receive; which of them reach the callable
// depends on the operation that registered it.
struct SettingCommandArgs {
  DynArray<String> Arguments;
  World* TargetWorld = nullptr;
  LogSink* Output = nullptr;
};

// The callables a registry keeps. Callers hand in a BoundFunction they own;
// the registry keeps a copy (a clone of the bound instance, same handle), so
// the caller may destroy its own right after the call.
using SettingsCallback = BoundFunction<void()>;                        // change callbacks (11)
using SettingEntryCallback = BoundFunction<void(class SettingEntry&)>;  // per entry (entry 21)
using CommandNoArguments = BoundFunction<void()>;                               // 19
using CommandWithArguments = BoundFunction<void(const DynArray<String>&)>;       // 18
using CommandWithWorld = BoundFunction<void(World*)>;                           // 17
using CommandWithArgumentsAndWorld =
    BoundFunction<void(const DynArray<String>&, World*)>;                       // 16
using CommandWithAll = BoundFunction<void(const SettingCommandArgs&)>;          // 15
using CommandWithOutput = BoundFunction<void(LogSink*)>;                        // 14

class SettingEntry {
 public:
  SettingEntry(const SettingEntry&) = delete;
  SettingEntry& operator=(const SettingEntry&) = delete;

  const char16_t* GetName() const { return Name.data(); }
  const char16_t* GetHelp() const { return Help; }
  // The registration flags, unchanged.
  uint32_t GetFlags() const { return Flags; }
  // The set-by priority of the last accepted write (SetByDefault at first).
  uint32_t GetSetBy() const { return SetBy.load(std::memory_order_relaxed); }
  SettingKind GetKind() const { return Kind; }
  bool IsCommand() const { return Kind == SettingKind::Command; }
  // True for a setting bound to a module variable (one slot).
  bool IsBound() const { return Bound; }
  // The registry operation that made the entry (its slot number).
  uint8_t GetRegistrationSlot() const { return RegistrationSlot; }

  // Address of the live value (slot 0), or null when the entry has another
  // kind (slots 10 to 13).
  bool* GetBoolPointer();
  int32_t* GetInt32Pointer();
  int32_t* GetIntPointer() { return GetInt32Pointer(); }
  float* GetFloatPointer();
  String* GetStringPointer();

  // Current value of slot 0, converted from the entry's kind where that is
  // obvious (a bool reads as 0 or 1; a float reads truncated as an int).
  int32_t GetInt() const;
  float GetFloat() const;
  bool GetBool() const;
  // The value as text (the form SetFromText reads back). Commands: empty.
  String GetText() const;

  // Writes from text with a set-by priority; false when refused (see above).
  bool SetFromText(const char16_t* Text, uint32_t SetByFlags);
  bool SetInt(int32_t Value, uint32_t SetByFlags);
  bool SetFloat(float Value, uint32_t SetByFlags);
  bool SetBool(bool Value, uint32_t SetByFlags);
  bool SetString(const char16_t* Value, uint32_t SetByFlags);

  // Keeps a copy of Callback, run after every accepted write of this entry
  // (slot 21). Replaces a previous one.
  void SetCallback(const SettingEntryCallback& Callback);

  // Runs a command's callable with the arguments its slot takes. False for a
  // setting or an empty callable.
  bool Execute(const SettingCommandArgs& Args);

 private:
  friend class SettingsRegistry;
  SettingEntry() = default;

  template <typename T>
  bool Store(T NewValue, uint32_t SetByFlags);
  bool AcceptsPriority(uint32_t SetByFlags) const;
  void AfterWrite();

  SettingsRegistry* Owner = nullptr;
  // The name and the help text, each with its terminator, in one block that
  // the entry owns; the name is also the registry's key.
  std::unique_ptr<char16_t[]> Texts;
  std::u16string_view Name = u"";
  const char16_t* Help = u"";
  uint32_t Flags = 0;
  std::atomic<uint32_t> SetBy{SetByDefault};
  SettingKind Kind = SettingKind::Int32;
  uint8_t RegistrationSlot = 0;
  bool Bound = false;
  uint64_t Order = 0;
  int32_t Registrations = 1;  // registrations that returned this entry

  // Live storage: Value points into Slots (two of them) or at the bound
  // variable.
  void* Value = nullptr;
  alignas(8) unsigned char Slots[8] = {};
  String StringSlots[2];

  // Commands: one of these holds the callable, by RegistrationSlot.
  CommandNoArguments Command19;
  CommandWithArguments Command18;
  CommandWithWorld Command17;
  CommandWithArgumentsAndWorld Command16;
  CommandWithAll Command15;
  CommandWithOutput Command14;

  SettingEntryCallback Callback;
};

class SettingsRegistry {
 public:
  SettingsRegistry();
  virtual ~SettingsRegistry();
  SettingsRegistry(const SettingsRegistry&) = delete;
  SettingsRegistry& operator=(const SettingsRegistry&) = delete;

  // Settings with a default (slots 0 to 4). The default is copied.
  virtual SettingEntry* RegisterStringSetting(const char16_t* Name, const String* Default,
                                      const char16_t* Help, uint32_t Flags);
  virtual SettingEntry* RegisterTextSetting(const char16_t* Name, const char16_t* Default,
                                    const char16_t* Help, uint32_t Flags);
  virtual SettingEntry* RegisterFloatSetting(const char16_t* Name, float Default, const char16_t* Help,
                                     uint32_t Flags);
  virtual SettingEntry* RegisterInt32Setting(const char16_t* Name, int32_t Default, const char16_t* Help,
                                     uint32_t Flags);
  virtual SettingEntry* RegisterBoolSetting(const char16_t* Name, uint8_t Default, const char16_t* Help,
                                    uint32_t Flags);

  // Settings bound to a module variable (slots 5 to 8): the variable holds the
  // value and keeps its current content. A bool may lie at any address; two
  // names may share one variable.
  virtual SettingEntry* BindStringVariable(const char16_t* Name, String* Variable, const char16_t* Help,
                                   uint32_t Flags);
  virtual SettingEntry* BindFloatVariable(const char16_t* Name, float* Variable, const char16_t* Help,
                                  uint32_t Flags);
  virtual SettingEntry* BindInt32Variable(const char16_t* Name, int32_t* Variable, const char16_t* Help,
                                  uint32_t Flags);
  virtual SettingEntry* BindBoolVariable(const char16_t* Name, bool* Variable, const char16_t* Help,
                                 uint32_t Flags);

  // A change callback without name (slot 11): run after every accepted write
  // of any setting. Writes its handle to *OutHandle and returns OutHandle.
  virtual uint64_t* RegisterCallback(uint64_t* OutHandle, const SettingsCallback& Callback);
  bool UnregisterCallback(uint64_t Handle);
  // True while the change callback of Handle is registered.
  bool HasCallback(uint64_t Handle) const;

  // Console commands (slots 14 to 19), by the arguments their callable takes.
  virtual SettingEntry* RegisterCommandWithOutput(const char16_t* Name, const char16_t* Help,
                                          const CommandWithOutput& Callable, uint32_t Flags);  // 14
  virtual SettingEntry* RegisterCommandWithAll(const char16_t* Name, const char16_t* Help,
                                       const CommandWithAll& Callable, uint32_t Flags);  // 15
  virtual SettingEntry* RegisterCommandWithArgumentsAndWorld(const char16_t* Name, const char16_t* Help,
                                                     const CommandWithArgumentsAndWorld& Callable,
                                                     uint32_t Flags);  // 16
  virtual SettingEntry* RegisterCommandWithWorld(const char16_t* Name, const char16_t* Help,
                                         const CommandWithWorld& Callable, uint32_t Flags);  // 17
  virtual SettingEntry* RegisterCommandWithArguments(const char16_t* Name, const char16_t* Help,
                                             const CommandWithArguments& Callable, uint32_t Flags);  // 18
  virtual SettingEntry* RegisterCommand(const char16_t* Name, const char16_t* Help,
                                const CommandNoArguments& Callable, uint32_t Flags);  // 19

  // Removes Entry (slot 21). An entry this registry does not hold is ignored,
  // so a holder may unregister through a registry made after its own went.
  virtual void Unregister(SettingEntry* Entry, bool Flag = true);

  // Finds by name ignoring case (slot 22); null when missing.
  virtual SettingEntry* FindByName(const char16_t* Name) const;

  // Finds Name and writes Text into it; false when missing or refused.
  bool SetFromText(const char16_t* Name, const char16_t* Text, uint32_t SetByFlags);

  // Runs a console line "Name arg1 arg2 ..." (split as a command line:
  // blanks separate, quotes group):
  // a command runs with the arguments; a setting with an argument is set from
  // it (SetByConsole); a setting without one writes "Name = value" to Output
  // (when Output is set).
  // False when the name is unknown or the command refused.
  bool RunCommandLine(const char16_t* Line, World* TargetWorld, LogSink* Output);

  // Any thread: queues a write that the next Tick applies.
  void QueueSetFromText(const char16_t* Name, const char16_t* Text, uint32_t SetByFlags);

  // The per-frame operation: applies the queued writes in order, on the
  // thread that calls it (the main thread).
  void Tick();

  // The same operations under the names the GPU declarations use.
  SettingEntry* RegisterString(const char16_t* Name, const String& Default, const char16_t* Help,
                               uint32_t Flags) {
    return RegisterStringSetting(Name, &Default, Help, Flags);
  }
  SettingEntry* RegisterFloat(const char16_t* Name, float Default, const char16_t* Help,
                              uint32_t Flags) {
    return RegisterFloatSetting(Name, Default, Help, Flags);
  }
  SettingEntry* RegisterInt(const char16_t* Name, int32_t Default, const char16_t* Help,
                            uint32_t Flags) {
    return RegisterInt32Setting(Name, Default, Help, Flags);
  }
  SettingEntry* BindFloat(const char16_t* Name, float* Variable, const char16_t* Help,
                          uint32_t Flags) {
    return BindFloatVariable(Name, Variable, Help, Flags);
  }
  SettingEntry* BindInt(const char16_t* Name, int32_t* Variable, const char16_t* Help,
                        uint32_t Flags) {
    return BindInt32Variable(Name, Variable, Help, Flags);
  }
  uint64_t* AddCallback(uint64_t* OutHandle, const SettingsCallback& Callback) {
    return RegisterCallback(OutHandle, Callback);
  }
  SettingEntry* RegisterCommandA(const char16_t* Name, const char16_t* Help,
                                 const CommandNoArguments& Callable, uint32_t Flags) {
    return RegisterCommand(Name, Help, Callable, Flags);
  }
  SettingEntry* RegisterCommandB(const char16_t* Name, const char16_t* Help,
                                 const CommandWithArguments& Callable, uint32_t Flags) {
    return RegisterCommandWithArguments(Name, Help, Callable, Flags);
  }

  // Once exit has begun no change callback (the entries' own or the
  // registry's) runs any more; values are still written.
  void BeginExit() { ExitBegun.store(true, std::memory_order_relaxed); }
  bool HasExitBegun() const { return ExitBegun.load(std::memory_order_relaxed); }

  // Every entry in registration order.
  std::vector<SettingEntry*> GetEntries() const;
  int32_t GetEntryCount() const;

 private:
  friend class SettingEntry;
  // The entry that holds Name, or a new one that Fill(entry) completes before
  // any other thread can see it.
  template <typename FillEntry>
  SettingEntry* Add(const char16_t* Name, const char16_t* Help, uint32_t Flags, SettingKind Kind,
                    uint8_t Slot, FillEntry&& Fill);
  void RunChangeCallbacks();

  struct NameTable;
  mutable std::mutex Lock;
  std::unique_ptr<NameTable> Names;
  uint64_t NextOrder = 0;

  struct CallbackRecord {
    uint64_t Handle;
    SettingsCallback Callable;
  };
  std::vector<std::shared_ptr<CallbackRecord>> Callbacks;
  uint64_t NextCallbackHandle = 1;

  struct QueuedWrite {
    std::u16string Name;
    std::u16string Text;
    uint32_t SetBy;
  };
  std::mutex QueueLock;
  std::vector<QueuedWrite> Queue;
  std::atomic<bool> ExitBegun{false};
};

// The registry's global pointer: null until CreateSettingsRegistry has run.
extern SettingsRegistry* SettingsRegistryInstance;
// Makes the process registry (once; later calls reuse it), stores it in
// SettingsRegistryInstance and returns it.
SettingsRegistry* CreateSettingsRegistry();
// SettingsRegistryInstance, created first when null.
SettingsRegistry& GetSettingsRegistry();

// Relaxed atomic access to a live value or bound variable.
template <typename T>
T LoadSettingValue(const T* Value) {
  return std::atomic_ref<T>(*const_cast<T*>(Value)).load(std::memory_order_relaxed);
}
template <typename T>
void StoreSettingValue(T* Value, T NewValue) {
  std::atomic_ref<T>(*Value).store(NewValue, std::memory_order_relaxed);
}

// The numbered operations of the registry and of its entries, as the
// start-up declarations name them by slot. Recording tests use this table;
// nothing depends on the C++ layout of the classes.
struct SettingsOperationSlot {
  uint8_t Slot;
  const char* Name;
};
inline constexpr SettingsOperationSlot SettingsRegistrySlots[] = {
    {0, "RegisterStringSetting"},
    {1, "RegisterTextSetting"},
    {2, "RegisterFloatSetting"},
    {3, "RegisterInt32Setting"},
    {4, "RegisterBoolSetting"},
    {5, "BindStringVariable"},
    {6, "BindFloatVariable"},
    {7, "BindInt32Variable"},
    {8, "BindBoolVariable"},
    {11, "RegisterCallback"},
    {14, "RegisterCommandWithOutput"},
    {15, "RegisterCommandWithAll"},
    {16, "RegisterCommandWithArgumentsAndWorld"},
    {17, "RegisterCommandWithWorld"},
    {18, "RegisterCommandWithArguments"},
    {19, "RegisterCommand"},
    {21, "Unregister"},
    {22, "FindByName"},
};
inline constexpr SettingsOperationSlot SettingEntrySlots[] = {
    {10, "GetBoolPointer"},
    {11, "GetInt32Pointer"},
    {12, "GetFloatPointer"},
    {13, "GetStringPointer"},
    {21, "SetCallback"},
};
