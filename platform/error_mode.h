#pragma once
// The process error mode: which system error boxes a failing call may show.
// Linux shows none, so the mode is only kept: SetErrorMode stores Mode and
// returns the previous one, GetErrorMode reads it (0 at start). Any thread.
#include <cstdint>

inline constexpr uint32_t ErrorModeFailCriticalErrors = 0x0001;
inline constexpr uint32_t ErrorModeNoGpFaultErrorBox = 0x0002;
inline constexpr uint32_t ErrorModeNoOpenFileErrorBox = 0x8000;

uint32_t SetErrorMode(uint32_t Mode);
uint32_t GetErrorMode();
