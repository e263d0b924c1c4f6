#pragma once
// Module variables that start-up declarations bind as settings and that
// code outside their module reads directly (always as int32). They start
// with their load-time values; the settings registry writes them in place.
#include <cstdint>

// The deferred-task set-up's three switches: A is zero at load, B and C are
// initialised (bound with flags 0, 1 and 1).
extern int32_t TaskSetupSwitchA;
extern int32_t TaskSetupSwitchB;
extern int32_t TaskSetupSwitchC;

// The cloth simulation's tuning variables (bound with flags 0).
extern int32_t ClothSubstepOverride;   // zero at load: no override
extern int32_t ClothDisableCollision;  // zero at load
extern int32_t ClothSolverIterations;

// An initialised int32 of the sprite host module, bound as a setting (flags
// 0) and read directly by the sprite code.
extern int32_t SpriteHostVariable;

// The name of the int32 setting that the effect scripts find by name to
// decide whether byte code is optimised (bound by a later host module).
inline constexpr char16_t ScriptOptimizeSettingName[] = u"vm.OptimizeByteCode";

// The one number the deferred-task set-up takes from a registered setting's
// Value, Second, Third and Flag: with Value 1024, Third when (switch A is not
// 0 and Flag is 1) or switch B is 0, else Value | Second; with Value 2048
// and switch C 0, Third; otherwise Value | Second. The low eight bits of the
// result are then set.
int32_t CombineRegisteredSettingNumbers(int32_t Value, int32_t Second, int32_t Third, uint8_t Flag);

// The same rule over a registered setting's numbers.
class RegisteredSetting;
int32_t CombineRegisteredSettingNumbers(const RegisteredSetting& Setting);

// Set while the process runs without local players (a server of its own):
// code that serves players on this machine, such as voice, stays off.
extern uint8_t ProcessModeFlag;

// The process-wide float constant of the configured data: the seconds for
// which a value recorded for a remote talker counts (the voice engine).
inline constexpr float SharedFloatConstantValue = 1.0f;
float GetSharedFloatConstant();
