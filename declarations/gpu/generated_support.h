#pragma once
// What the generated declaration sources need: the records and the runner's
// generic callback bodies, the fixed callbacks their declarations pass, and
// the pooled texts every unit shares.
#include "declarations/gpu/declaration_runner.h"
#include "effects/render/gpu_program_entries.h"
#include "host/setting_holder.h"
#include "launch/console_output.h"

// Storage of any setting holder a declaration builds.
inline constexpr int32_t SettingHolderSize = 16;
static_assert(sizeof(SettingHolder<int32_t>) <= SettingHolderSize);
static_assert(sizeof(SettingHolder<float>) <= SettingHolderSize);
static_assert(sizeof(SettingHolder<String>) <= SettingHolderSize);
static_assert(sizeof(SettingRegistration) <= SettingHolderSize);

// The text the members of type code 6 share.
inline constexpr char16_t KindTextOfType6[] = u"ResourceBinding";
