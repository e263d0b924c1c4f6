#pragma once
// Console output and the small shared operations of the launch module.
//
// PrintToStdout prints to the standard output stream (as UTF-8) and returns
// the count of characters printed, or -1 when the stream refuses them; a
// null format goes to the run-time's invalid-parameter handler
// (InvokeInvalidParameter). Its buffer twin, FormatToBuffer, is the core
// formatter's (core/format.h).
#include <cstdint>

#include "core/format.h"
#include "host/startup/settings.h"
#include "core/containers/shared_ref.h"

// The option word handed to every run-time print call.
uint64_t* GetCrtPrintOptions();

int32_t PrintToStdoutArgs(const char16_t* Format, const FormatArgument* Args, size_t ArgCount);
template <typename... Values>
int32_t PrintToStdout(const char16_t* Format, const Values&... Arguments) {
  const FormatArgument Args[] = {FormatArgument(Arguments)..., FormatArgument()};
  return PrintToStdoutArgs(Format, Args, sizeof...(Values));
}

// Writes Value as decimal text into the setting with the set-by flags.
void SetIntegerSettingAsText(SettingEntry& Entry, int32_t Value, uint32_t Flags);

// Feature pruning: implementations of the pruned feature that are not
// available are unregistered. With -Feature=<name>, an implementation one of
// whose names equals it is kept when available, and every implementation
// without that name is unregistered. -KeepAllFeatures and -NoFeaturePruning
// turn pruning off.
inline constexpr const char16_t* PrunedFeatureName = u"RenderingBackend";
class PrunableFeature {
 public:
  virtual ~PrunableFeature() = default;
  virtual bool IsAvailable() const = 0;
  // The names the implementation answers to (the selection compares them).
  virtual int32_t GetNameCount() const = 0;
  virtual const char16_t* GetName(int32_t Index) const = 0;
};
void PruneFeatureImplementations();

// Makes the raw-input device manager from Argument, stores it in Owner
// (releasing what Owner held) and returns a copy of the reference.
class RawInputDeviceManager;
struct RawInputManagerArgument;
SharedRef<RawInputDeviceManager, RefMode::Plain> CreateRawInputManager(
    SharedRef<RawInputDeviceManager, RefMode::Plain>& Owner, const RawInputManagerArgument& Argument);

// Small operations handed out as callbacks.
#include "host/startup/constant_callbacks.h"

// Completes and frees the application's previous frame fence.
class Application;
void ReleaseFrameFence(Application& App);
