/*
 * Logs a settings call and then hands the same arguments to SettingsRegistry, returning its result
 * where there is one. Two macros write most of the overrides, and all of them go through Record,
 * whose log CountOf searches. Logging comes first, so a call is recorded even if the registry
 * finds or creates nothing.
 */
#include "host/testing/settings_testing.h"

// The name is copied, so the caller's buffer may go away afterwards. A null name is stored as
// empty and looks the same as u"" in the log.
void RecordingSettingsRegistry::Record(uint8_t Slot, const char16_t* Name, uint32_t Flags) const {
  Calls.push_back(Call{Slot, Name ? std::u16string(Name) : std::u16string(), Flags});
}

int32_t RecordingSettingsRegistry::CountOf(uint8_t Slot) const {
  int32_t Count = 0;
  for (const Call& Entry : Calls) Count += Entry.Slot == Slot ? 1 : 0;
  return Count;
}

// The qualified call to SettingsRegistry bypasses virtual dispatch; an unqualified one would call
// this override again without end.
#define RECORD_AND_FORWARD(Slot, Function, ValueType)                                        \
  SettingEntry* RecordingSettingsRegistry::Function(const char16_t* Name, ValueType Value,  \
                                                    const char16_t* Help, uint32_t Flags) { \
    Record(Slot, Name, Flags);                                                              \
    return SettingsRegistry::Function(Name, Value, Help, Flags);                            \
  }
RECORD_AND_FORWARD(0, RegisterStringSetting, const String*)
RECORD_AND_FORWARD(1, RegisterTextSetting, const char16_t*)
RECORD_AND_FORWARD(2, RegisterFloatSetting, float)
RECORD_AND_FORWARD(3, RegisterInt32Setting, int32_t)
RECORD_AND_FORWARD(4, RegisterBoolSetting, uint8_t)
RECORD_AND_FORWARD(5, BindStringVariable, String*)
RECORD_AND_FORWARD(6, BindFloatVariable, float*)
RECORD_AND_FORWARD(7, BindInt32Variable, int32_t*)
RECORD_AND_FORWARD(8, BindBoolVariable, bool*)
#undef RECORD_AND_FORWARD

uint64_t* RecordingSettingsRegistry::RegisterCallback(uint64_t* OutHandle, const SettingsCallback& Callback) {
  Record(11, nullptr, 0);
  return SettingsRegistry::RegisterCallback(OutHandle, Callback);
}

// Commands need their own macro because Help comes before the callable here, while the value
// settings take it after the value.
#define RECORD_COMMAND(Slot, Function, Type)                                                   \
  SettingEntry* RecordingSettingsRegistry::Function(const char16_t* Name, const char16_t* Help, \
                                                    const Type& Callable, uint32_t Flags) {     \
    Record(Slot, Name, Flags);                                                                 \
    return SettingsRegistry::Function(Name, Help, Callable, Flags);                            \
  }
RECORD_COMMAND(14, RegisterCommandWithOutput, CommandWithOutput)
RECORD_COMMAND(15, RegisterCommandWithAll, CommandWithAll)
RECORD_COMMAND(16, RegisterCommandWithArgumentsAndWorld, CommandWithArgumentsAndWorld)
RECORD_COMMAND(17, RegisterCommandWithWorld, CommandWithWorld)
RECORD_COMMAND(18, RegisterCommandWithArguments, CommandWithArguments)
RECORD_COMMAND(19, RegisterCommand, CommandNoArguments)
#undef RECORD_COMMAND

void RecordingSettingsRegistry::Unregister(SettingEntry* Entry, bool Flag) {
  // The name is read before the entry is handed over for removal, as it may not be readable
  // afterwards. Flag is passed on but not logged.
  Record(21, Entry ? Entry->GetName() : nullptr, 0);
  SettingsRegistry::Unregister(Entry, Flag);
}

SettingEntry* RecordingSettingsRegistry::FindByName(const char16_t* Name) const {
  Record(22, Name, 0);
  return SettingsRegistry::FindByName(Name);
}
