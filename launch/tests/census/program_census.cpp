// The census of the assembled program: linked from the same list of libraries
// as realtime_app (launch/program_libraries.cmake), so it holds every
// registration the program holds. launch/tests/run_program_checks.sh runs it.
//
//   --modules  every registered module name (the first spelling of a name
//              registered twice), one a line
//   --counts   the start-up registrations by kind
//   --share    what the declarations left in the registries (the same text
//              as declaration_census --share)
//   --frames   the program's own start-up with every module: each registered
//              module is loaded after start-up and none after shutdown, and
//              steady frames make no heap allocation
//   --failing  as --frames, with one more module whose creation fails: it is
//              reported by name, every other module still starts, start-up
//              ends with 1 and shutdown unloads the others
//   --gpu-emitter  the program's own start-up and frames with one effect
//              whose emitter simulates on the graphics processor: each
//              frame's scene drawing dispatches the frame's tick record (none
//              is dropped as idle, well past the idle limit), nothing stays
//              queued, and the dispatcher's hooks go with its scene
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "declarations/gpu/declaration_share.h"
#include "effects/render/testing/compiled_script_program.h"
#include "effects/render/testing/gpu_effect_world.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/testing/platform_features_override.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/objects/objects.h"
#include "host/startup/settings.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/log_capture.h"
#include "launch/application.h"
#include "launch/startup_modules.h"
#include "platform/utf_text.h"

namespace {

// The registered names, each once, in registration order.
std::vector<const char16_t*> RegisteredModuleNames() {
  std::vector<const char16_t*> Names;
  std::vector<InternedName> Seen;
  for (const ModuleRegistration& Entry : GetModuleRegistry().Registrations) {
    const InternedName Name(Entry.GetName());
    bool Known = false;
    for (const InternedName& Each : Seen) Known = Known || Each == Name;
    if (Known) continue;
    Seen.push_back(Name);
    Names.push_back(Entry.GetName());
  }
  return Names;
}

int PrintModules() {
  for (const char16_t* Name : RegisteredModuleNames()) std::printf("%s\n", NarrowToUtf8(Name).c_str());
  return 0;
}

int PrintCounts() {
  int32_t Settings = 0, Commands = 0;
  for (SettingEntry* Entry : GetSettingsRegistry().GetEntries()) ++(Entry->IsCommand() ? Commands : Settings);
  std::printf("module registrations %d\n", GetModuleRegistry().Registrations.GetCount());
  std::printf("modules %zu\n", RegisteredModuleNames().size());
  std::printf("classes %d\n", GetRegisteredClasses().GetCount());
  std::printf("settings %d\n", Settings);
  std::printf("console commands %d\n", Commands);
  std::printf("names %u\n", GetNameTableCount());
  return 0;
}

// Names of registered modules whose loaded state is not Expected, except Skip.
int32_t ReportModules(bool Expected, const char* What, const char16_t* Skip = nullptr) {
  int32_t Wrong = 0;
  for (const char16_t* Name : RegisteredModuleNames()) {
    if (Skip && InternedName(Name) == InternedName(Skip)) continue;
    if (GetModuleRegistry().IsLoaded(Name) == Expected) continue;
    std::printf("%s: %s\n", What, NarrowToUtf8(Name).c_str());
    ++Wrong;
  }
  return Wrong;
}

constexpr const char16_t* CensusCommandLine = u"-FrameLimit=100000";

int RunFrames() {
  Application& App = ApplicationObject;
  int32_t Result = App.PreInitialize(CensusCommandLine);
  if (Result == 0) Result = App.Initialize(CensusCommandLine);
  if (Result == 0) Result = App.PostInitialize();
  if (Result != 0) {
    std::printf("start-up ended with %d\n", Result);
    App.Shutdown();
    return 1;
  }
  int32_t Faults = ReportModules(true, "not started");
  for (int32_t i = 0; i < 50; ++i) App.TickFrame();  // warm the pools and caches
  int64_t Allocations = 0;
  {
    CountingAllocator Counter(CountingAllocator::Threads::All);
    for (int32_t i = 0; i < 200; ++i) App.TickFrame();
    Allocations = Counter.Allocations();
  }
  std::printf("heap allocations in 200 steady frames: %lld\n", static_cast<long long>(Allocations));
  Faults += Allocations != 0;
  if (ExitRequested.load()) {
    std::printf("the frames asked to exit early\n");
    ++Faults;
  }
  App.Shutdown();
  Faults += ReportModules(false, "still loaded after shutdown");
  return Faults ? 1 : 0;
}

constexpr const char16_t* FailingModuleName = u"CensusModuleThatFailsToStart";
uint8_t FailingModuleRegistrant = 0;

int RunWithFailingModule() {
  RegisterModule(&FailingModuleRegistrant, FailingModuleName, [](void*) -> ModuleInterface* { return nullptr; });
  LogCapture Log(LogCapture::Console::Keep);
  Application& App = ApplicationObject;
  int32_t Result = App.PreInitialize(CensusCommandLine);
  if (Result == 0) Result = App.Initialize(CensusCommandLine);
  int32_t Faults = 0;
  if (Result != 1) {
    std::printf("start-up with a failing module ended with %d instead of 1\n", Result);
    ++Faults;
  }
  Faults += ReportModules(true, "not started beside the failing module", FailingModuleName);
  bool Reported = false;
  for (const LogCapture::Line& Line : Log.Lines()) {
    Reported = Reported || (Line.Verbosity <= LogVerbosity::Warning &&
                            Line.Text.find(FailingModuleName) != std::u16string::npos);
  }
  if (!Reported) {
    std::printf("no warning names the failing module\n");
    ++Faults;
  }
  Application::AbandonStartup(App.Record);
  App.Shutdown();
  Faults += ReportModules(false, "still loaded after shutdown");
  return Faults ? 1 : 0;
}

int32_t StartProgram(const char16_t* CommandLine) {
  Application& App = ApplicationObject;
  int32_t Result = App.PreInitialize(CommandLine);
  if (Result == 0) Result = App.Initialize(CommandLine);
  if (Result == 0) Result = App.PostInitialize();
  return Result;
}

bool DirectListDispatchesScriptProgram() {
  for (const std::string& Line : GpuCommandLines(GetDirectGpuCommandList())) {
    if (Line.rfind("dispatch ScriptComputeProgram", 0) == 0) return true;
  }
  return false;
}

int RunGpuEmitterFrames() {
  Application& App = ApplicationObject;
  if (const int32_t Result = StartProgram(CensusCommandLine); Result != 0) {
    std::printf("start-up ended with %d\n", Result);
    App.Shutdown();
    return 1;
  }
  int32_t Faults = 0;
  std::unique_ptr<CompiledScriptProgram> Compiled;
  auto Fail = [&](const char* What, int32_t Frame) {
    std::printf("frame %d: %s\n", Frame, What);
    ++Faults;
  };
  {
    ScopedPlatformFeatures Features;
    Features.SetSwitches(1, 1, 1);  // GPU simulation on for the stand-in's platform
    ShaderParameterMap Map;
    AddParticleBufferParameters(Map);
    // Kept past shutdown: the effect's script holds a reference to its
    // entry until the object system collects the asset.
    Compiled = std::make_unique<CompiledScriptProgram>(Map);
    const int32_t HooksBefore = GetRenderSceneHookCount();
    {
      // A world of the running engine, ticked by the program's frames; its
      // one emitter simulates on the graphics processor with the program
      // above, spawning every frame.
      EffectWorld World(1.0e6f, 1.0e9f, 1, false);
      MakeHarnessEmitterGpuSimulated(World, *Compiled);
      auto* Dispatcher = static_cast<GpuSimulationDispatcher*>(
          World.Scene->GetScene()->QueryInterface(GpuSimulationDispatcher::InterfaceName()));
      if (!Dispatcher || !Dispatcher->Stages) {
        std::printf("the scene has no dispatcher with its render side\n");
        App.Shutdown();
        return 1;
      }
      if (GetRenderSceneHookCount() != HooksBefore + 1) Fail("the scene's dispatcher is not in the scene drawing", 0);
      World.Components[0]->Activate(false);
      // Well past the idle limit: an unserviced dispatcher would drop every
      // record from frame GpuMaxIdleFrames + 2 on.
      const int32_t Frames = (GpuMaxIdleFrames < 0 ? 0 : GpuMaxIdleFrames) + 10;
      int32_t Dispatched = 0;
      for (int32_t Frame = 1; Frame <= Frames; ++Frame) {
        App.TickFrame();
        FlushRenderCommands();
        if (!World.Emitter() || !World.Emitter()->IsGpuEmitter()) {
          Fail("the effect has no GPU emitter", Frame);
          break;
        }
        if (Dispatcher->GetQueuedCount() != 0) Fail("a tick record is still queued after the frame", Frame);
        if (Dispatcher->LastServicedFrame != uint32_t(RenderFrameCounter.load())) Fail("the dispatcher was not serviced", Frame);
        // The first frame's tick is the reset tick: nothing to simulate yet.
        if (Frame > 1) {
          if (DirectListDispatchesScriptProgram()) {
            ++Dispatched;
          } else {
            Fail("the emitter's program was not dispatched", Frame);
          }
        }
      }
      std::printf("GPU emitter dispatched in %d of %d frames after its reset tick\n", Dispatched, Frames - 1);
      // A record queued after the last frame goes with the dispatcher.
      World.Tick();
      if (Dispatcher->GetQueuedCount() != 1) Fail("a tick outside the frame queued no record", Frames);
    }
    CollectGarbage();  // the world, and with it its scene and dispatcher, goes
    if (GetRenderSceneHookCount() != HooksBefore) Fail("the dispatcher's hooks outlived its scene", 0);
    // The next frame draws without the dispatcher that went.
    App.TickFrame();
    FlushRenderCommands();
  }
  App.Shutdown();
  Faults += ReportModules(false, "still loaded after shutdown");
  return Faults ? 1 : 0;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  const std::string Mode = ArgumentCount > 1 ? Arguments[1] : "";
  if (Mode == "--modules") return PrintModules();
  if (Mode == "--counts") return PrintCounts();
  if (Mode == "--share") {
    std::fputs(FormatDeclarationShare().c_str(), stdout);
    return 0;
  }
  SetStartsEveryModule(true);
  if (Mode == "--frames") return RunFrames();
  if (Mode == "--failing") return RunWithFailingModule();
  if (Mode == "--gpu-emitter") return RunGpuEmitterFrames();
  std::fprintf(stderr, "usage: program_census --modules|--counts|--share|--frames|--failing|--gpu-emitter\n");
  return 2;
}
