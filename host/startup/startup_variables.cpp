/*
 * Defines the setting variables with their load-time values and folds a setting's numbers into one
 * int32, reading the task switches afresh on each call.
 */
#include "host/startup/startup_variables.h"

#include "host/startup/setting_holder.h"

int32_t TaskSetupSwitchA = 0;
int32_t TaskSetupSwitchB = 1;
int32_t TaskSetupSwitchC = 1;

int32_t ClothSubstepOverride = 0;
int32_t ClothDisableCollision = 0;
int32_t ClothSolverIterations = 4;
int32_t SpriteHostVariable = 2;

int32_t CombineRegisteredSettingNumbers(int32_t Value, int32_t Second, int32_t Third, uint8_t Flag) {
  int32_t Result = Value | Second;
  // With the load-time switches (0, 1, 1) neither case picks Third: Value 1024 and Second 1 give
  // 1025, returned as 1279.
  if (Value == 1024) {
    if ((TaskSetupSwitchA != 0 && Flag == 1) || TaskSetupSwitchB == 0) Result = Third;
  } else if (Value == 2048 && TaskSetupSwitchC == 0) {
    Result = Third;
  }
  return Result | 0xFF;
}

int32_t CombineRegisteredSettingNumbers(const RegisteredSetting& Setting) {
  return CombineRegisteredSettingNumbers(Setting.FirstNumber, Setting.SecondNumber, Setting.ThirdNumber,
                                         Setting.FlagByte);
}

uint8_t ProcessModeFlag = 0;

float GetSharedFloatConstant() { return SharedFloatConstantValue; }
