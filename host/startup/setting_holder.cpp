/*
 * Registers a command handled by a member of the object itself, and a plain function as a settings
 * change callback. The command is bound to the object's address, so the object must stay where it
 * was built.
 */
#include "host/startup/setting_holder.h"

#include <cstdlib>
#include <new>

RegisteredSetting::RegisteredSetting(const char16_t* NameText, int32_t NameLength, const char16_t* Help,
                                     int32_t FirstNumber, int32_t SecondNumber, int32_t ThirdNumber,
                                     uint8_t FlagByte)
    : Registration(GetSettingsRegistry().RegisterCommandB(
          NameText, Help, CommandWithArguments::CreateObject(this, &RegisteredSetting::HandleCommand), 0)),
      FirstNumber(FirstNumber),
      SecondNumber(SecondNumber),
      ThirdNumber(ThirdNumber),
      FlagByte(FlagByte) {
  // The name with its terminator, in a block of exactly that size.
  // An empty name allocates nothing.
  if (NameLength > 0) {
    Name.Empty(NameLength + 1);
    Name.AppendText(NameText, NameLength);
  }
}

RegisteredSetting* RegisteredSetting::Construct(void* Storage, const char16_t* NameText, const char16_t* Help,
                                                int32_t Value, int32_t Second, int32_t Third, uint8_t Flag) {
  const char16_t* Text = NameText ? NameText : u"";
  int32_t Length = 0;
  while (Text[Length]) ++Length;
  // Built in place: Storage must be large enough and aligned for a RegisteredSetting, and stays
  // the caller's.
  return ::new (Storage) RegisteredSetting(Text, Length, Help ? Help : u"", Value, Second, Third, Flag);
}

void RegisteredSetting::HandleCommand(const DynArray<String>& Arguments) {
  ++CommandCalls;
  if (Arguments.GetCount() == 0) return;
  char Narrow[16];
  int32_t Length = 0;
  // Stops at 15 characters to leave room for the terminator; a minus counts only in front. "-12"
  // stores -12, while "12a" returns with ThirdNumber unchanged, though the call was counted.
  for (const char16_t* C = Arguments[0].GetText(); *C && Length < 15; ++C) {
    if (!((*C >= u'0' && *C <= u'9') || (*C == u'-' && Length == 0))) return;
    Narrow[Length++] = char(*C);
  }
  Narrow[Length] = 0;
  if (Length == 0 || (Length == 1 && Narrow[0] == '-')) return;
  ThirdNumber = int32_t(std::strtol(Narrow, nullptr, 10));
}

SettingsCallbackRegistration::SettingsCallbackRegistration(void (*Callback)()) {
  SettingsCallback Callable = SettingsCallback::CreateFunction(Callback);
  CallbackRef = &Callable;
  uint64_t Slot = 0;
  // The result is read at once, while the local Slot is in scope, and kept by value.
  CallbackHandle = *GetSettingsRegistry().AddCallback(&Slot, Callable);
}
