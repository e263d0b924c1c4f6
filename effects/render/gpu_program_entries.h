#pragma once
// Program entries of the effect module that GPU program types of several
// modules pass as their callbacks: instance factories of fixed sizes, one
// compile filter and one environment hook. Some users know them under a
// second name; each second name is the same function (one address).
#include "host/render/render_program_types.h"

// Instance factories: null when the allocation fails, else the base part
// built and the class's own members (from byte 280) zeroed.
ShaderObject* SharedCreateInstance10();    // 304 bytes, three pointers
ShaderObject* SharedCreateInstance16();    // 296 bytes, two pointers
ShaderObject* SharedCreateInstance17();    // 312 bytes, three pointers and a 16-bit member
ShaderObject* CreateProgramInstance304();  // 304 bytes, two pointers and a 16-bit member
ShaderObject* CreateProgramInstance328();  // 328 bytes, five pointers and a 16-bit member
ShaderObject* CreateProgramInstance336();  // 336 bytes, six pointers and a 32-bit member

// True when the permutation's platform supports the features
// (IsPlatformFeatureSupported of its PlatformCode).
bool SharedCompileFilter8(const ProgramPermutation& Permutation);

// Defines ThreadGroupDefinitionName as 64, replacing an earlier value.
inline constexpr char16_t ThreadGroupDefinitionName[] = u"EFFECT_THREAD_GROUP_SIZE";
void SetDefinitionTo64(const ProgramPermutation& Permutation, CompilationEnvironment& Environment);

// The second names.
inline constexpr auto& CreateEffectProgram296 = SharedCreateInstance16;
inline constexpr auto& CreateEffectProgram304A = SharedCreateInstance10;
inline constexpr auto& CreateEffectProgram304B = CreateProgramInstance304;
inline constexpr auto& CreateEffectProgram312 = SharedCreateInstance17;
inline constexpr auto& CreateEffectProgram328 = CreateProgramInstance328;
inline constexpr auto& SetEffectProgramDefine64 = SetDefinitionTo64;
inline constexpr auto& TestCompileParametersPlatform = SharedCompileFilter8;
