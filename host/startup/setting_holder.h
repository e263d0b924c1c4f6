#pragma once
// A module global bound to a registered setting: the holder keeps the entry
// the settings registry returned and the address of its live value, and
// unregisters the entry when it is destroyed (at exit, for a global holder).
// Code reads the value through Get (a relaxed atomic load) on any thread.
//
// The Declare helpers register a setting with its name, default, help text
// and flags (0 for the launch module's settings) and return its holder; call
// them from a global's initialiser, so the setting exists before main.
#include <cstdint>
#include <type_traits>

#include "host/tasks/render_handoff.h"
#include "host/startup/settings.h"

template <typename T>
class SettingHolder {
 public:
  // A registered setting of T's kind: Value is the entry's live value.
  explicit SettingHolder(SettingEntry* Entry) : Entry(Entry), Value(Entry ? LiveValueOf(*Entry) : nullptr) {}
  ~SettingHolder() {
    if (Entry) GetSettingsRegistry().Unregister(Entry, true);
  }
  SettingHolder(const SettingHolder&) = delete;
  SettingHolder& operator=(const SettingHolder&) = delete;

  // The live value; T() while the holder is not yet made (a static read
  // before its initialiser ran) or the entry has another kind. Numbers and
  // bools are read atomically, on any thread; a String is copied, on the
  // thread that writes it (the main thread).
  T Get() const {
    if (!Value) return T();
    if constexpr (std::is_same_v<T, String>) {
      return *Value;
    } else {
      return LoadSettingValue(Value);
    }
  }
  // The live value raised to Floor: a bound that a setting gives (a count,
  // a size) read so that a value below the smallest sensible one counts as
  // that one. Floor also while the holder is not yet made. Numbers only.
  T GetAtLeast(T Floor) const
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  {
    const T Live = Get();
    return Live < Floor ? Floor : Live;
  }
  // The value the calling thread reads: slot 0 on the main thread (and
  // while none is recorded), slot 1 on any other; a bound variable's one
  // slot everywhere. Numbers and bools only.
  T GetForCurrentThread() const
    requires(!std::is_same_v<T, String>)
  {
    if (!Value) return T();
    const bool OtherSlot = !IsMainThreadCurrent() && !Entry->IsBound();
    return LoadSettingValue(Value + (OtherSlot ? 1 : 0));
  }
  SettingEntry* GetEntry() const { return Entry; }
  T* GetValuePointer() const { return Value; }

 private:
  static T* LiveValueOf(SettingEntry& Entry) {
    if constexpr (std::is_same_v<T, int32_t>) {
      return Entry.GetInt32Pointer();
    } else if constexpr (std::is_same_v<T, float>) {
      return Entry.GetFloatPointer();
    } else if constexpr (std::is_same_v<T, bool>) {
      return Entry.GetBoolPointer();
    } else {
      static_assert(std::is_same_v<T, String>);
      return Entry.GetStringPointer();
    }
  }

  SettingEntry* Entry;
  T* Value;
};

inline SettingEntry* DeclareInt32Setting(const char16_t* Name, int32_t Default, const char16_t* Help,
                                         uint32_t Flags = 0) {
  return GetSettingsRegistry().RegisterInt32Setting(Name, Default, Help, Flags);
}
inline SettingEntry* DeclareFloatSetting(const char16_t* Name, float Default, const char16_t* Help,
                                         uint32_t Flags = 0) {
  return GetSettingsRegistry().RegisterFloatSetting(Name, Default, Help, Flags);
}

// The holder of a setting bound to a module variable, or of a command: it
// keeps only the entry, and unregisters it when destroyed (through the
// process registry, which is never destroyed, so an unregistration at exit
// never makes a second registry).
class SettingRegistration {
 public:
  explicit SettingRegistration(SettingEntry* Entry) : Entry(Entry) {}
  ~SettingRegistration() {
    if (Entry) GetSettingsRegistry().Unregister(Entry, true);
  }
  SettingRegistration(const SettingRegistration&) = delete;
  SettingRegistration& operator=(const SettingRegistration&) = delete;
  SettingEntry* GetEntry() const { return Entry; }

 private:
  SettingEntry* Entry;
};

// A command whose handler is a member of the holder itself, which also keeps
// a copy of the command's name and three numbers and a byte for the handler.
// The handler counts its calls and, given a decimal first argument, stores
// it as ThirdNumber.
class RegisteredSetting {
 public:
  // Registers Name as a command through RegisterCommandB. NameLength is the
  // literal's length without its terminator.
  RegisteredSetting(const char16_t* Name, int32_t NameLength, const char16_t* Help,
                    int32_t FirstNumber, int32_t SecondNumber, int32_t ThirdNumber,
                    uint8_t FlagByte);
  RegisteredSetting(const RegisteredSetting&) = delete;
  RegisteredSetting& operator=(const RegisteredSetting&) = delete;

  // Builds a setting in Storage (a start-up global) from zero-terminated
  // texts: a null or empty name keeps an empty Name (and registers the
  // command under the empty text). Returns the setting.
  static RegisteredSetting* Construct(void* Storage, const char16_t* NameText, const char16_t* Help, int32_t Value,
                                      int32_t Second, int32_t Third, uint8_t Flag);

  void HandleCommand(const DynArray<String>& Arguments);

  SettingRegistration Registration;
  String Name;
  int32_t FirstNumber;
  int32_t SecondNumber;
  int32_t ThirdNumber;
  uint8_t FlagByte;
  int32_t CommandCalls = 0;
};

// An unnamed change callback: registered once, and never unregistered (the
// holder's destruction leaves it in place).
class SettingsCallbackRegistration {
 public:
  explicit SettingsCallbackRegistration(void (*Callback)());
  SettingsCallbackRegistration(const SettingsCallbackRegistration&) = delete;
  SettingsCallbackRegistration& operator=(const SettingsCallbackRegistration&) = delete;
  uint64_t GetHandle() const { return CallbackHandle; }

 private:
  const void* CallbackRef = nullptr;  // the temporary callable, only during construction
  uint64_t CallbackHandle = 0;
};
// The name the start-up declarations give the change callback's holder.
using ChangeCallbackHolder = SettingsCallbackRegistration;
