/*
 * Keeps named settings and console commands in one table and takes each write through the same
 * steps: convert or parse, check the priority, store, notify. Registrations go through Add, which
 * hands back the entry already held or fills a new one. An entry's setters meet in Store, or in
 * SetString for text, and AfterWrite then runs the entry's own callback and the registry's
 * callbacks. Lock guards the table and the callback list, QueueLock the queued writes; callbacks
 * run with neither held, so they may call back into the registry. Queued writes wait for Tick.
 */
#include "host/startup/settings.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "core/diagnostics.h"
#include "core/sorting.h"
#include "host/text/registry_text.h"
#include "platform/command_line.h"

// The second slot of a setting lies sizeof(T) bytes after the first, so a bool setting uses bytes
// 0 and 1 of Slots.
static_assert(sizeof(bool) == 1, "bool settings are one byte");

// Constant-initialised, so it is already null before any static initialiser runs, and a pointer
// stored by an early registration is not reset later.
SettingsRegistry* SettingsRegistryInstance = nullptr;

SettingsRegistry* CreateSettingsRegistry() {
  // Made once and never destroyed: holders unregister from their exit
  // destructors, which may run after every other static of the process.
  static SettingsRegistry* const ProcessRegistry = new SettingsRegistry();
  // Repeated calls store the same pointer again, since the function-local static is initialised
  // only once.
  SettingsRegistryInstance = ProcessRegistry;
  return ProcessRegistry;
}

SettingsRegistry& GetSettingsRegistry() {
  SettingsRegistry* Registry = SettingsRegistryInstance;
  if (!Registry) Registry = CreateSettingsRegistry();
  return *Registry;
}

// Owns the entries through unique_ptr. A rehash moves only the pointers, so entry addresses and
// the name views used as keys stay good while the table grows.
struct SettingsRegistry::NameTable {
  // Keyed by a view of the entry's own name, which never changes while the
  // entry is held: one copy of each name, and lookups build no string.
  std::unordered_map<std::u16string_view, std::unique_ptr<SettingEntry>, detail::IgnoreCaseHash,
                     detail::IgnoreCaseEqual>
      ByName;
  // Entries made by a registration whose name was held by an entry of
  // another kind: owned here, not found by name.
  std::vector<std::unique_ptr<SettingEntry>> Detached;
};

namespace {

// Without a format argument, to_chars writes the shortest text that reads back as the same float,
// whatever the locale: 0.1f gives "0.1", not "0.100000001". Such a text is far shorter than 64
// characters. It is not terminated, hence the view built from Result.ptr.
std::u16string FormatFloat(float Value) {
  char Buffer[64];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
  return WidenUtf8(std::string_view(Buffer, size_t(Result.ptr - Buffer)));
}

}  // namespace

// ---------------------------------------------------------------------------
// SettingEntry

bool* SettingEntry::GetBoolPointer() {
  // Value is untyped, so Kind must be checked before each cast; a wrong cast would read the
  // storage as another type.
  return Kind == SettingKind::Bool ? static_cast<bool*>(Value) : nullptr;
}
int32_t* SettingEntry::GetInt32Pointer() {
  return Kind == SettingKind::Int32 ? static_cast<int32_t*>(Value) : nullptr;
}
float* SettingEntry::GetFloatPointer() {
  return Kind == SettingKind::Float ? static_cast<float*>(Value) : nullptr;
}
String* SettingEntry::GetStringPointer() {
  return Kind == SettingKind::String ? static_cast<String*>(Value) : nullptr;
}

// A float is cut toward zero, so 2.9 reads as 2 and -2.9 as -2. A string is parsed on each call
// and reads as 0 when it is not a whole number; a command also reads as 0.
int32_t SettingEntry::GetInt() const {
  switch (Kind) {
    case SettingKind::Int32: return LoadSettingValue(static_cast<const int32_t*>(Value));
    case SettingKind::Float: return int32_t(LoadSettingValue(static_cast<const float*>(Value)));
    case SettingKind::Bool: return LoadSettingValue(static_cast<const bool*>(Value)) ? 1 : 0;
    case SettingKind::String: {
      int32_t Parsed = 0;
      return detail::ParseInt32(detail::ViewOf(*static_cast<const String*>(Value)), Parsed) ? Parsed : 0;
    }
    case SettingKind::Command: break;
  }
  return 0;
}

float SettingEntry::GetFloat() const {
  switch (Kind) {
    case SettingKind::Float: return LoadSettingValue(static_cast<const float*>(Value));
    // A float holds whole numbers exactly only up to 16777216, so a larger int32 may come back
    // rounded: 16777217 reads as 16777216.
    case SettingKind::Int32: return float(LoadSettingValue(static_cast<const int32_t*>(Value)));
    case SettingKind::Bool: return LoadSettingValue(static_cast<const bool*>(Value)) ? 1.0f : 0.0f;
    case SettingKind::String: {
      float Parsed = 0;
      return detail::ParseFloat(detail::ViewOf(*static_cast<const String*>(Value)), Parsed) ? Parsed : 0.0f;
    }
    case SettingKind::Command: break;
  }
  return 0.0f;
}

// A string counts as true only if it parses as a bool and that bool is true; a text that does not
// parse reads as false.
bool SettingEntry::GetBool() const {
  if (Kind == SettingKind::String) {
    bool Parsed = false;
    return detail::ParseBool(detail::ViewOf(*static_cast<const String*>(Value)), Parsed) && Parsed;
  }
  // Floats are compared here and not through GetInt, which would cut 0.5 to 0 and report false.
  if (Kind == SettingKind::Float) return GetFloat() != 0.0f;
  return GetInt() != 0;
}

String SettingEntry::GetText() const {
  switch (Kind) {
    case SettingKind::Int32: return String(WidenUtf8(std::to_string(GetInt())));
    case SettingKind::Float: return String(FormatFloat(GetFloat()));
    case SettingKind::Bool: return String(GetBool() ? u"true" : u"false");
    case SettingKind::String: return *static_cast<const String*>(Value);
    case SettingKind::Command: break;
  }
  return String();
}

// Compares only the top byte, and an equal priority passes, so the latest of two writes from the
// same source wins. After a command-line write (0x07000000) a configuration write (0x04000000) is
// refused, while a console write (0x08000000) is accepted.
bool SettingEntry::AcceptsPriority(uint32_t SetByFlags) const {
  return (SetByFlags & SettingSetByMask) >= SetBy.load(std::memory_order_relaxed);
}

// The common end of int32, float and bool writes. T must be the type that Kind stands for, because
// Value is cast to it unchecked; the callers pick T inside a switch on Kind. A refused write
// changes nothing and runs no callback.
template <typename T>
bool SettingEntry::Store(T NewValue, uint32_t SetByFlags) {
  if (!AcceptsPriority(SetByFlags)) return false;
  T* Live = static_cast<T*>(Value);
  StoreSettingValue(Live, NewValue);
  // A bound variable has no second slot: writing Live + 1 would overwrite whatever lies after the
  // module's variable.
  if (!Bound) StoreSettingValue(Live + 1, NewValue);
  // The value and its priority are both stored before AfterWrite, so a callback that reads the
  // entry sees the new state.
  SetBy.store(SetByFlags & SettingSetByMask, std::memory_order_relaxed);
  AfterWrite();
  return true;
}

// Converts to the entry's kind first: any nonzero number makes a bool true, and a string setting
// receives the decimal digits. Commands hold no value and refuse.
bool SettingEntry::SetInt(int32_t NewValue, uint32_t SetByFlags) {
  switch (Kind) {
    case SettingKind::Int32: return Store<int32_t>(NewValue, SetByFlags);
    case SettingKind::Float: return Store<float>(float(NewValue), SetByFlags);
    case SettingKind::Bool: return Store<bool>(NewValue != 0, SetByFlags);
    case SettingKind::String:
      // The temporary text lives until the end of the full expression, so the pointer stays good
      // throughout SetString, including the callbacks it runs.
      return SetString(WidenUtf8(std::to_string(NewValue)).c_str(), SetByFlags);
    case SettingKind::Command: break;
  }
  return false;
}

// The result depends on the kind: 0.5 stored into an int32 setting becomes 0, but into a bool
// setting it becomes true.
bool SettingEntry::SetFloat(float NewValue, uint32_t SetByFlags) {
  switch (Kind) {
    case SettingKind::Float: return Store<float>(NewValue, SetByFlags);
    case SettingKind::Int32: return Store<int32_t>(int32_t(NewValue), SetByFlags);
    case SettingKind::Bool: return Store<bool>(NewValue != 0.0f, SetByFlags);
    case SettingKind::String: return SetString(FormatFloat(NewValue).c_str(), SetByFlags);
    case SettingKind::Command: break;
  }
  return false;
}

// Goes through SetInt, so a string setting receives "1" or "0", not "true" or "false".
bool SettingEntry::SetBool(bool NewValue, uint32_t SetByFlags) {
  return SetInt(NewValue ? 1 : 0, SetByFlags);
}

bool SettingEntry::SetString(const char16_t* NewValue, uint32_t SetByFlags) {
  // SetString and SetFromText hand over to each other, but only in opposite cases: this one for
  // every kind except String, that one for String alone. A call therefore changes hands at most
  // once.
  if (Kind != SettingKind::String) return SetFromText(NewValue, SetByFlags);
  if (!AcceptsPriority(SetByFlags)) return false;
  String* Live = static_cast<String*>(Value);
  Live[0] = NewValue;
  // Strings are assigned without atomics, unlike the values in Store, which is why they belong to
  // the thread that sets them.
  if (!Bound) Live[1] = Live[0];
  SetBy.store(SetByFlags & SettingSetByMask, std::memory_order_relaxed);
  AfterWrite();
  return true;
}

// False has two causes: the text does not parse, which is logged through Refuse, or the priority
// is too low, which is not logged. Parsing comes first, so a bad text is reported even when its
// priority would have been refused.
bool SettingEntry::SetFromText(const char16_t* Text, uint32_t SetByFlags) {
  const std::u16string_view View = detail::ViewOf(Text);
  // A text that is not a value of the setting's kind leaves the value as it
  // was, and says so.
  const auto Refuse = [&](std::u16string_view KindName) {
    detail::LogWarning(u"Setting \"" + std::u16string(Name) + u"\" keeps its value: \"" + std::u16string(View) +
                       u"\" is not " + std::u16string(KindName));
    return false;
  };
  switch (Kind) {
    case SettingKind::Int32: {
      int32_t Parsed = 0;
      bool Word = false;
      // The number is tried before the word. ParseBool also takes numbers, so the other order
      // would turn "5" into 1; this way "5" stores 5 and "on" stores 1.
      if (detail::ParseInt32(View, Parsed)) return Store<int32_t>(Parsed, SetByFlags);
      if (detail::ParseBool(View, Word)) return Store<int32_t>(Word ? 1 : 0, SetByFlags);
      return Refuse(u"a whole number");
    }
    case SettingKind::Float: {
      float Parsed = 0;
      if (!detail::ParseFloat(View, Parsed)) return Refuse(u"a number");
      return Store<float>(Parsed, SetByFlags);
    }
    case SettingKind::Bool: {
      bool Parsed = false;
      if (!detail::ParseBool(View, Parsed)) return Refuse(u"true or false");
      return Store<bool>(Parsed, SetByFlags);
    }
    case SettingKind::String: return SetString(Text, SetByFlags);
    case SettingKind::Command: break;
  }
  return false;
}

void SettingEntry::SetCallback(const SettingEntryCallback& NewCallback) { Callback = NewCallback; }

// Runs after the value is stored. The entry's own callback comes first, then those of the
// registry, on the thread that made the write.
void SettingEntry::AfterWrite() {
  if (Owner && Owner->HasExitBegun()) return;
  Callback.ExecuteIfBound(*this);
  if (Owner) Owner->RunChangeCallbacks();
}

// RegistrationSlot says which of the six callables was filled at registration, and so which parts
// of Args are passed on. A new command slot needs a case here as well as its registration, or the
// command ends in the warning below.
bool SettingEntry::Execute(const SettingCommandArgs& Args) {
  if (Kind != SettingKind::Command) return false;
  bool Ran = false;
  switch (RegistrationSlot) {
    case 14: Ran = Command14.ExecuteIfBound(Args.Output); break;
    case 15: Ran = Command15.ExecuteIfBound(Args); break;
    case 16: Ran = Command16.ExecuteIfBound(Args.Arguments, Args.TargetWorld); break;
    case 17: Ran = Command17.ExecuteIfBound(Args.TargetWorld); break;
    case 18: Ran = Command18.ExecuteIfBound(Args.Arguments); break;
    case 19: Ran = Command19.ExecuteIfBound(); break;
    default: break;
  }
  // A command registered without a callable (its maker ran out of memory)
  // says so instead of silently doing nothing.
  if (!Ran) detail::LogWarning(u"Command \"" + std::u16string(Name) + u"\" has no callable to run");
  return Ran;
}

// ---------------------------------------------------------------------------
// SettingsRegistry

SettingsRegistry::SettingsRegistry() : Names(std::make_unique<NameTable>()) {}
// Defined here because NameTable is only declared in the header, and unique_ptr needs the complete
// type to destroy it.
SettingsRegistry::~SettingsRegistry() = default;

// The single path of all registrations. Fill sets the value storage or the callable and runs only
// for a new entry, under the lock, so it must not call back into the registry: the mutex is not
// recursive. For a repeated registration Fill is skipped, and the flags, help text and default or
// variable of the later call are dropped.
template <typename FillEntry>
SettingEntry* SettingsRegistry::Add(const char16_t* Name, const char16_t* Help, uint32_t Flags,
                                    SettingKind Kind, uint8_t Slot, FillEntry&& Fill) {
  const std::u16string_view Key = detail::ViewOf(Name);
  // The entry and its texts are made before the lock is taken; the table is
  // probed once, with the entry's own name as the key.
  std::unique_ptr<SettingEntry> Entry(new SettingEntry());
  Entry->Owner = this;
  const std::u16string_view HelpText = detail::ViewOf(Help);
  // One block holds both texts and two terminators. Name "Fov" with help "View angle" takes 3 + 10
  // + 2 = 15 units: the name at 0, its terminator at 3, the help at 4 and the last terminator at
  // 14.
  Entry->Texts.reset(new char16_t[Key.size() + HelpText.size() + 2]);
  char16_t* Texts = Entry->Texts.get();
  Key.copy(Texts, Key.size());
  Texts[Key.size()] = 0;
  HelpText.copy(Texts + Key.size() + 1, HelpText.size());
  Texts[Key.size() + 1 + HelpText.size()] = 0;
  Entry->Name = std::u16string_view(Texts, Key.size());
  Entry->Help = Texts + Key.size() + 1;
  Entry->Flags = Flags;
  Entry->Kind = Kind;
  Entry->RegistrationSlot = Slot;
  SettingEntry* Result = nullptr;
  bool Duplicate = false;
  bool SameKind = false;
  {
    // Everything is decided while the lock is held: once it is released,
    // another thread may rehash the table or free the entry found here. A new
    // entry is complete before the lock is released, because a duplicate
    // registration on another thread returns it at once.
    std::lock_guard<std::mutex> Guard(Lock);
    // The key is a view into the new entry's own block. When the name is taken nothing is
    // inserted, so the table keeps the key of the existing entry and the new one can be dropped.
    auto [Found, Inserted] = Names->ByName.try_emplace(Entry->Name, nullptr);
    Duplicate = !Inserted;
    if (Duplicate) {
      SettingEntry* Existing = Found->second.get();
      // The slot must match as well as the kind. RegisterInt32Setting (3) and BindInt32Variable
      // (7) are both Int32, but handing the first entry to the second caller would leave its
      // variable without any writes.
      SameKind = Existing->Kind == Kind && Existing->RegistrationSlot == Slot;
      if (SameKind) {
        // Each registration that shares the entry must be matched by one Unregister before the
        // entry goes away.
        ++Existing->Registrations;
        Result = Existing;
      }
    }
    if (!Result) {
      // Numbered only when an entry is really added, under the lock, so the numbers are unique and
      // follow registration order.
      Entry->Order = NextOrder++;
      Fill(*Entry);
      Result = Entry.get();
      if (Duplicate) {
        Names->Detached.push_back(std::move(Entry));
      } else {
        Found->second = std::move(Entry);
      }
    }
  }
  // Logged without the lock: writing the log may read settings.
  if (Duplicate) {
    detail::LogWarning(u"Setting \"" + std::u16string(Key) + u"\" is registered twice; " +
                       (SameKind ? u"the first registration is kept"
                                 : u"the second, of another kind, cannot be found by name"));
  }
  return Result;
}

SettingEntry* SettingsRegistry::RegisterStringSetting(const char16_t* Name, const String* Default,
                                                      const char16_t* Help, uint32_t Flags) {
  // Slot 0 differs from the text variant's 1, so the same name registered through both gives two
  // entries, the later one detached. The captured pointer is used only inside Add, before this
  // call returns.
  return Add(Name, Help, Flags, SettingKind::String, 0, [Default](SettingEntry& Entry) {
    Entry.StringSlots[0] = Default ? *Default : String();
    Entry.StringSlots[1] = Entry.StringSlots[0];
    Entry.Value = Entry.StringSlots;
  });
}

SettingEntry* SettingsRegistry::RegisterTextSetting(const char16_t* Name, const char16_t* Default,
                                                    const char16_t* Help, uint32_t Flags) {
  return Add(Name, Help, Flags, SettingKind::String, 1, [Default](SettingEntry& Entry) {
    Entry.StringSlots[0] = Default;
    Entry.StringSlots[1] = Entry.StringSlots[0];
    Entry.Value = Entry.StringSlots;
  });
}

namespace {

// Writes the default side by side into both slots. An int32 or a float fills bytes 0 to 3 and 4 to
// 7, exactly the 8 bytes of Slots, so a wider type would not fit.
template <typename T>
void FillTwoSlots(unsigned char* Slots, T Default) {
  std::memcpy(Slots, &Default, sizeof(T));
  std::memcpy(Slots + sizeof(T), &Default, sizeof(T));
}

}  // namespace

SettingEntry* SettingsRegistry::RegisterFloatSetting(const char16_t* Name, float Default,
                                                     const char16_t* Help, uint32_t Flags) {
  return Add(Name, Help, Flags, SettingKind::Float, 2, [Default](SettingEntry& Entry) {
    FillTwoSlots(Entry.Slots, Default);
    Entry.Value = Entry.Slots;
  });
}

SettingEntry* SettingsRegistry::RegisterInt32Setting(const char16_t* Name, int32_t Default,
                                                     const char16_t* Help, uint32_t Flags) {
  return Add(Name, Help, Flags, SettingKind::Int32, 3, [Default](SettingEntry& Entry) {
    FillTwoSlots(Entry.Slots, Default);
    Entry.Value = Entry.Slots;
  });
}

SettingEntry* SettingsRegistry::RegisterBoolSetting(const char16_t* Name, uint8_t Default,
                                                    const char16_t* Help, uint32_t Flags) {
  return Add(Name, Help, Flags, SettingKind::Bool, 4, [Default](SettingEntry& Entry) {
    // T is named explicitly because Default != 0 turns any nonzero byte into true, and the slots
    // must hold real bool values, one byte each.
    FillTwoSlots<bool>(Entry.Slots, Default != 0);
    Entry.Value = Entry.Slots;
  });
}

// The variable's content is left alone and becomes the setting's first value. For a null variable
// the entry falls back to its own storage, which starts empty; it still counts as bound, so only
// slot 0 is written.
SettingEntry* SettingsRegistry::BindStringVariable(const char16_t* Name, String* Variable,
                                                   const char16_t* Help, uint32_t Flags) {
  return Add(Name, Help, Flags, SettingKind::String, 5, [Variable](SettingEntry& Entry) {
    Entry.Bound = true;
    Entry.Value = Variable ? static_cast<void*>(Variable) : Entry.StringSlots;
  });
}

SettingEntry* SettingsRegistry::BindFloatVariable(const char16_t* Name, float* Variable,
                                                  const char16_t* Help, uint32_t Flags) {
  return Add(Name, Help, Flags, SettingKind::Float, 6, [Variable](SettingEntry& Entry) {
    Entry.Bound = true;
    Entry.Value = Variable ? static_cast<void*>(Variable) : Entry.Slots;
  });
}

SettingEntry* SettingsRegistry::BindInt32Variable(const char16_t* Name, int32_t* Variable,
                                                  const char16_t* Help, uint32_t Flags) {
  return Add(Name, Help, Flags, SettingKind::Int32, 7, [Variable](SettingEntry& Entry) {
    Entry.Bound = true;
    Entry.Value = Variable ? static_cast<void*>(Variable) : Entry.Slots;
  });
}

SettingEntry* SettingsRegistry::BindBoolVariable(const char16_t* Name, bool* Variable,
                                                 const char16_t* Help, uint32_t Flags) {
  return Add(Name, Help, Flags, SettingKind::Bool, 8, [Variable](SettingEntry& Entry) {
    Entry.Bound = true;
    Entry.Value = Variable ? static_cast<void*>(Variable) : Entry.Slots;
  });
}

// Handles start at 1 and are not reused, so 0 never names a callback. With a null OutHandle the
// callback is still registered, but its caller gets no handle to remove it with.
uint64_t* SettingsRegistry::RegisterCallback(uint64_t* OutHandle, const SettingsCallback& Callback) {
  std::lock_guard<std::mutex> Guard(Lock);
  const uint64_t Handle = NextCallbackHandle++;
  Callbacks.push_back(std::make_shared<CallbackRecord>(CallbackRecord{Handle, Callback}));
  if (OutHandle) *OutHandle = Handle;
  return OutHandle;
}

// Only takes the record off the list. A pass of RunChangeCallbacks that has already copied the
// list still holds the record and may call it once more after this returns.
bool SettingsRegistry::UnregisterCallback(uint64_t Handle) {
  std::lock_guard<std::mutex> Guard(Lock);
  for (auto It = Callbacks.begin(); It != Callbacks.end(); ++It) {
    if ((*It)->Handle == Handle) {
      Callbacks.erase(It);
      return true;
    }
  }
  return false;
}

bool SettingsRegistry::HasCallback(uint64_t Handle) const {
  std::lock_guard<std::mutex> Guard(Lock);
  for (const auto& Record : Callbacks) {
    if (Record->Handle == Handle) return true;
  }
  return false;
}

// Calls from a copy of the list, with the lock released, so a callback may register or unregister
// callbacks without a deadlock or a broken iteration. The shared pointers keep a record alive if
// it is removed meanwhile; callbacks added during the pass run from the next one on.
void SettingsRegistry::RunChangeCallbacks() {
  // Checked again after AfterWrite, because the entry's own callback may have begun the exit in
  // between.
  if (HasExitBegun()) return;
  std::vector<std::shared_ptr<CallbackRecord>> Snapshot;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Snapshot = Callbacks;
  }
  for (const auto& Record : Snapshot) {
    Record->Callable.ExecuteIfBound();
  }
}

// Callable is captured by reference, which holds because Add runs the lambda before it returns;
// the assignment keeps the entry's own copy.
#define DEFINE_COMMAND_REGISTRATION(Function, Type, SlotNumber, Member)                        \
  SettingEntry* SettingsRegistry::Function(const char16_t* Name, const char16_t* Help,       \
                                           const Type& Callable, uint32_t Flags) {           \
    return Add(Name, Help, Flags, SettingKind::Command, SlotNumber,                          \
               [&Callable](SettingEntry& Entry) { Entry.Member = Callable; });                \
  }

// Each slot number must agree with its member here and with the case of the same number in
// SettingEntry::Execute.
DEFINE_COMMAND_REGISTRATION(RegisterCommandWithOutput, CommandWithOutput, 14, Command14)
DEFINE_COMMAND_REGISTRATION(RegisterCommandWithAll, CommandWithAll, 15, Command15)
DEFINE_COMMAND_REGISTRATION(RegisterCommandWithArgumentsAndWorld, CommandWithArgumentsAndWorld, 16,
                            Command16)
DEFINE_COMMAND_REGISTRATION(RegisterCommandWithWorld, CommandWithWorld, 17, Command17)
DEFINE_COMMAND_REGISTRATION(RegisterCommandWithArguments, CommandWithArguments, 18, Command18)
DEFINE_COMMAND_REGISTRATION(RegisterCommand, CommandNoArguments, 19, Command19)
#undef DEFINE_COMMAND_REGISTRATION

void SettingsRegistry::Unregister(SettingEntry* Entry, bool Flag) {
  (void)Flag;
  if (!Entry) return;
  // Declared outside the locked scope so that the entry, with its strings and callables, is
  // destroyed after the lock is released; their destructors may run foreign code.
  std::unique_ptr<SettingEntry> Removed;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    auto Found = Names->ByName.find(Entry->Name);
    // The name alone is not enough: a detached entry shares its name with another entry, so the
    // address decides which of the two is meant.
    if (Found != Names->ByName.end() && Found->second.get() == Entry) {
      // With two registrations of one setting, the first call only lowers the count from 2 to 1,
      // and the second removes the entry.
      if (--Entry->Registrations > 0) return;
      // Moved out before the erase because the key is a view into the entry's text, which must
      // outlive the table node.
      Removed = std::move(Found->second);
      Names->ByName.erase(Found);
    } else {
      auto& Detached = Names->Detached;
      auto It = std::find_if(Detached.begin(), Detached.end(),
                             [Entry](const auto& Held) { return Held.get() == Entry; });
      if (It == Detached.end()) return;  // not ours: nothing to do
      Removed = std::move(*It);
      Detached.erase(It);
    }
  }
}

// The lock covers only the search. The returned pointer is good until the entry is unregistered,
// so a caller must not keep it beyond that.
SettingEntry* SettingsRegistry::FindByName(const char16_t* Name) const {
  if (!Name) return nullptr;
  std::lock_guard<std::mutex> Guard(Lock);
  auto Found = Names->ByName.find(std::u16string_view(Name));
  return Found == Names->ByName.end() ? nullptr : Found->second.get();
}

bool SettingsRegistry::SetFromText(const char16_t* Name, const char16_t* Text,
                                   uint32_t SetByFlags) {
  SettingEntry* Entry = FindByName(Name);
  return Entry && Entry->SetFromText(Text, SetByFlags);
}

// A blank line has no name and returns false. For a setting only the first argument counts: "Name
// 1 2" writes 1 and ignores the 2. A text that does not parse also returns false.
bool SettingsRegistry::RunCommandLine(const char16_t* Line, World* TargetWorld, LogSink* Output) {
  const char16_t* Cursor = Line;
  std::u16string Name;
  if (!ReadCommandLineArgument(Cursor, Name)) return false;
  SettingEntry* Entry = FindByName(Name.c_str());
  if (!Entry) return false;
  SettingCommandArgs Args;
  Args.TargetWorld = TargetWorld;
  Args.Output = Output;
  std::u16string Token;
  while (ReadCommandLineArgument(Cursor, Token)) Args.Arguments.Add(String(Token));
  if (Entry->IsCommand()) return Entry->Execute(Args);
  if (Args.Arguments.IsEmpty()) {
    if (Output) Output->Printf(u"%s = %s", Entry->GetName(), Entry->GetText().GetText());
    return true;
  }
  return Entry->SetFromText(Args.Arguments[0].GetText(), SetByConsole);
}

// Both texts are copied, so the caller may free its own at once. The name is looked up only when
// Tick applies the write, so the setting may be registered in the meantime.
void SettingsRegistry::QueueSetFromText(const char16_t* Name, const char16_t* Text,
                                        uint32_t SetByFlags) {
  std::lock_guard<std::mutex> Guard(QueueLock);
  Queue.push_back(QueuedWrite{std::u16string(detail::ViewOf(Name)),
                              std::u16string(detail::ViewOf(Text)), SetByFlags});
}

void SettingsRegistry::Tick() {
  std::vector<QueuedWrite> Pending;
  {
    std::lock_guard<std::mutex> Guard(QueueLock);
    // The swap empties the queue under QueueLock and the writes are applied without it. A callback
    // that queues another write therefore does not deadlock, and its write waits for the next
    // Tick.
    Pending.swap(Queue);
  }
  for (const QueuedWrite& Write : Pending) {
    // The result is dropped: a write to an unknown name, or one refused by priority, disappears
    // without a retry.
    SetFromText(Write.Name.c_str(), Write.Text.c_str(), Write.SetBy);
  }
}

std::vector<SettingEntry*> SettingsRegistry::GetEntries() const {
  std::vector<SettingEntry*> Result;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Result.reserve(Names->ByName.size() + Names->Detached.size());
    for (const auto& Pair : Names->ByName) Result.push_back(Pair.second.get());
    for (const auto& Entry : Names->Detached) Result.push_back(Entry.get());
  }
  // The hash table has no useful order and detached entries are appended last, so sorting by Order
  // restores the registration order. The numbers are unique, so an unstable sort gives the same
  // result every time.
  IntroSort(Result.data(), int32_t(Result.size()),
            [](const SettingEntry* A, const SettingEntry* B) { return A->Order < B->Order; });
  return Result;
}

// Counts detached entries too, in line with GetEntries; a repeated registration that shares an
// entry adds nothing.
int32_t SettingsRegistry::GetEntryCount() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return int32_t(Names->ByName.size() + Names->Detached.size());
}
