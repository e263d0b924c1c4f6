/*
 * Turns formatted wide text into UTF-8 on standard output and holds small steps that other launch
 * code shares. The raw-input functions meet in the raw-input module: one has the module make the
 * manager, the other looks it up there without loading anything. Feature pruning reads the command
 * line and edits the feature registry in place.
 */
#include "launch/console_output.h"

#include <cstdio>
#include <new>

#include "host/startup/config.h"
#include "core/memory.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/render/render_frame.h"
#include "host/text/text.h"
#include "launch/application.h"
#include "core/containers/dyn_array.h"
#include "launch/launch_switches.h"
#include "launch/raw_input_manager.h"
#include "platform/invalid_parameter.h"
#include "platform/utf_text.h"

namespace {
uint64_t CrtPrintOptions = 0;
}  // namespace

uint64_t* GetCrtPrintOptions() { return &CrtPrintOptions; }

int32_t PrintToStdoutArgs(const char16_t* Format, const FormatArgument* Args, size_t ArgCount) {
  if (!Format) InvokeInvalidParameter(u"Format", u"PrintToStdout", u"console_output.cpp", __LINE__);
  String Text;
  FormatStringArgs(Text, Format, Args, ArgCount);
  // The byte count and the returned count differ for text outside ASCII: "é" writes two bytes but
  // returns 1, its length in UTF-16 units.
  const std::string Bytes = NarrowToUtf8(std::u16string_view(Text.GetText(), size_t(Text.GetLength())));
  if (std::fwrite(Bytes.data(), 1, Bytes.size(), stdout) != Bytes.size()) return -1;
  return Text.GetLength();
}

void SetIntegerSettingAsText(SettingEntry& Entry, int32_t Value, uint32_t Flags) {
  String Text;
  Entry.SetFromText(FormatString(Text, u"%d", Value).GetText(), Flags);
}

void PruneFeatureImplementations() {
  const char16_t* CommandLine = GetCommandLineText();
  if (CommandLineHasSwitch(CommandLine, LaunchSwitches::KeepAllFeatures) ||
      CommandLineHasSwitch(CommandLine, LaunchSwitches::NoFeaturePruning)) {
    return;
  }
  static const InternedName FeatureName(PrunedFeatureName);
  FeatureRegistry& Registry = GetFeatureRegistry();
  // Held by value, so Unregister in the loop below does not change the list being walked.
  const DynArray<void*> Implementations = Registry.GetImplementations(FeatureName);
  String Selection;
  const bool Selected = CommandLineGetValue(CommandLine, LaunchSwitches::FeatureSelection, Selection);
  for (void* Each : Implementations) {
    auto* Implementation = static_cast<PrunableFeature*>(Each);
    // Without a selection this starts true and availability alone decides. With one, an
    // implementation that has no names stays false and is unregistered.
    bool Named = !Selected;
    for (int32_t i = 0; Selected && i < Implementation->GetNameCount() && !Named; ++i) {
      Named = CompareWideText(Implementation->GetName(i), Selection.GetText()) == 0;
    }
    if (!Named || !Implementation->IsAvailable()) Registry.Unregister(FeatureName, Each);
  }
}

SharedRef<RawInputDeviceManager, RefMode::Plain> CreateRawInputManager(
    SharedRef<RawInputDeviceManager, RefMode::Plain>& Owner, const RawInputManagerArgument& Argument) {
  // The module keeps the manager (the frame loop finds it there); Owner
  // gets a reference of its own.
  auto* Module = static_cast<RawInputModule*>(GetModuleRegistry().Load(GetRawInputModuleName()));
  // With no module, Owner keeps what it held and the caller gets a copy of that.
  if (!Module) return Owner;
  Owner = Module->CreateRawInputManager(Argument.Handler);
  return Owner;
}

RawInputDeviceManager* FindRawInputManager() {
  auto* Module = static_cast<RawInputModule*>(GetModuleRegistry().FindLoaded(GetRawInputModuleName()));
  return Module ? Module->GetManager().Get() : nullptr;
}

void ReleaseFrameFence(Application& App) {
  if (!App.PreviousFrameFence) return;
  CompleteRenderFence(App.PreviousFrameFence);
  // Cleared so that a second call returns early instead of completing the same fence again.
  App.PreviousFrameFence = nullptr;
}
