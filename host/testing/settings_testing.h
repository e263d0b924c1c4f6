#pragma once
// Test controls of the settings registry.
//
// ScopedSettingsRegistry installs a fresh registry in SettingsRegistryInstance
// for the life of the object and puts the previous pointer back afterwards,
// so a test sees no entry of another test or of the start-up registrations.
// RecordingSettingsRegistry logs every numbered operation it serves (by the
// slot numbers of SettingsRegistrySlots) and then does the real work.
#include <cstdint>
#include <string>
#include <vector>

#include "host/startup/settings.h"

class RecordingSettingsRegistry : public SettingsRegistry {
 public:
  struct Call {
    uint8_t Slot;
    std::u16string Name;  // the name argument, empty for slots without one
    uint32_t Flags;
  };
  // Appended to by const operations too (FindByName).
  mutable std::vector<Call> Calls;

  // Number of recorded calls of Slot.
  int32_t CountOf(uint8_t Slot) const;

  SettingEntry* RegisterStringSetting(const char16_t* Name, const String* Default,
                                      const char16_t* Help, uint32_t Flags) override;
  SettingEntry* RegisterTextSetting(const char16_t* Name, const char16_t* Default,
                                    const char16_t* Help, uint32_t Flags) override;
  SettingEntry* RegisterFloatSetting(const char16_t* Name, float Default, const char16_t* Help,
                                     uint32_t Flags) override;
  SettingEntry* RegisterInt32Setting(const char16_t* Name, int32_t Default, const char16_t* Help,
                                     uint32_t Flags) override;
  SettingEntry* RegisterBoolSetting(const char16_t* Name, uint8_t Default, const char16_t* Help,
                                    uint32_t Flags) override;
  SettingEntry* BindStringVariable(const char16_t* Name, String* Variable, const char16_t* Help,
                                   uint32_t Flags) override;
  SettingEntry* BindFloatVariable(const char16_t* Name, float* Variable, const char16_t* Help,
                                  uint32_t Flags) override;
  SettingEntry* BindInt32Variable(const char16_t* Name, int32_t* Variable, const char16_t* Help,
                                  uint32_t Flags) override;
  SettingEntry* BindBoolVariable(const char16_t* Name, bool* Variable, const char16_t* Help,
                                 uint32_t Flags) override;
  uint64_t* RegisterCallback(uint64_t* OutHandle, const SettingsCallback& Callback) override;
  SettingEntry* RegisterCommandWithOutput(const char16_t* Name, const char16_t* Help,
                                          const CommandWithOutput& Callable, uint32_t Flags) override;
  SettingEntry* RegisterCommandWithAll(const char16_t* Name, const char16_t* Help,
                                       const CommandWithAll& Callable, uint32_t Flags) override;
  SettingEntry* RegisterCommandWithArgumentsAndWorld(const char16_t* Name, const char16_t* Help,
                                                     const CommandWithArgumentsAndWorld& Callable,
                                                     uint32_t Flags) override;
  SettingEntry* RegisterCommandWithWorld(const char16_t* Name, const char16_t* Help,
                                         const CommandWithWorld& Callable, uint32_t Flags) override;
  SettingEntry* RegisterCommandWithArguments(const char16_t* Name, const char16_t* Help,
                                             const CommandWithArguments& Callable,
                                             uint32_t Flags) override;
  SettingEntry* RegisterCommand(const char16_t* Name, const char16_t* Help,
                                const CommandNoArguments& Callable, uint32_t Flags) override;
  void Unregister(SettingEntry* Entry, bool Flag = true) override;
  SettingEntry* FindByName(const char16_t* Name) const override;

 private:
  void Record(uint8_t Slot, const char16_t* Name, uint32_t Flags) const;
};

template <typename Registry = SettingsRegistry>
class ScopedSettingsRegistry {
 public:
  ScopedSettingsRegistry() : Previous(SettingsRegistryInstance) { SettingsRegistryInstance = &Fresh; }
  ~ScopedSettingsRegistry() { SettingsRegistryInstance = Previous; }
  ScopedSettingsRegistry(const ScopedSettingsRegistry&) = delete;
  ScopedSettingsRegistry& operator=(const ScopedSettingsRegistry&) = delete;

  Registry& Get() { return Fresh; }
  Registry* operator->() { return &Fresh; }

 private:
  Registry Fresh;
  SettingsRegistry* Previous;
};
