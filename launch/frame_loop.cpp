// Application::TickFrame and Application::Shutdown.
#include "host/startup/config.h"
#include "core/diagnostics.h"
#include "core/memory.h"
#include "host/startup/host_steps.h"
#include "host/startup/host_time.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/render/render_device.h"
#include "host/startup/settings.h"
#include "host/tasks/task_scheduler.h"
#include "host/world/scene_component.h"
#include "host/world/world.h"
#include "launch/application.h"
#include "launch/console_output.h"
#include "launch/engine_frame_hooks.h"
#include "launch/frame_tasks.h"
#include "launch/launch_declarations.h"
#include "launch/launch_services.h"
#include "launch/raw_input_manager.h"
#include "launch/startup_operations.h"
#include "launch/startup_modules.h"
#include "launch/startup_step.h"
#include "platform/performance_counter.h"

uint64_t FrameCounter = 0;
double LastFrameTime = 0.0;
float FrameDeltaSmoothed = 0.0f;
float FrameRateSmoothed = 0.0f;
std::atomic<uint8_t> RenderFrameStarted{0};
float PendingWorldFloat = 0.0f;
MulticastDelegate<> EarlyTickDelegates;
MulticastDelegate<> LateTickDelegates;
MulticastDelegate<> FrameEndDelegates;
MulticastDelegate<> RenderFrameBeginDelegates;
MulticastDelegate<> RenderFrameEndDelegates;

namespace {

constexpr TraceScopeDescriptor WorldServiceTrace{"FrameWorldService"};
constexpr TraceScopeDescriptor RenderTaskWaitTrace{"FrameWaitForEngineRenderTask"};
constexpr TraceScopeDescriptor FrameEndTrace{"FrameEnd"};
constexpr const char16_t* ShutdownModules[] = {HostModuleNames::Input, HostModuleNames::RenderCore};
constexpr const char16_t* ExitConfigurationFile = u"Input";  // the third configuration file

// The idle setting, found by name on first use.
SettingEntry* IdleFramesEntry() {
  static SettingEntry* const Entry = GetSettingsRegistry().FindByName(u"launch.IdleFrames");
  return Entry;
}

// The per-frame module, loaded by its name. A missing one only skips its
// steps: asking whether it is registered first keeps Load from logging a
// warning every frame (neither question allocates).
PerFrameModule* LoadPerFrameModule() {
  static const InternedName Name(PerFrameModuleName);
  ModuleRegistry& Modules = GetModuleRegistry();
  return Modules.IsAvailable(Name) ? dynamic_cast<PerFrameModule*>(Modules.Load(Name)) : nullptr;
}

}  // namespace

EngineFrameHooks* GetEngineFrameHooks(EngineObject* Engine) {
  // Asked once per engine object (the frame calls this every frame). A new
  // engine may take the address of one that went: the class is compared too,
  // so the answer never belongs to another kind of object.
  static EngineObject* Seen = nullptr;
  static const ReflectedClass* SeenClass = nullptr;
  static EngineFrameHooks* Hooks = nullptr;
  const ReflectedClass* Class = Engine ? Engine->GetClass() : nullptr;
  if (Engine != Seen || Class != SeenClass) {
    Seen = Engine;
    SeenClass = Class;
    Hooks = dynamic_cast<EngineFrameHooks*>(Engine);
  }
  return Hooks;
}

void WaitForTaskEvents(TaskScheduler& Scheduler, TaskEvent* Event, int32_t ThreadValue) {
  if (!Event) return;
  TaskEventList Events;
  Event->AddReference();
  Events.Add(Event);
  Scheduler.WaitForEvents(Events, ThreadValue);
  ReleaseTaskEvents(Events);
}

void UpdateWorldViews(EngineObject* Engine) {
  if (!Engine) return;
  HostSteps& Host = GetHostSteps();
  for (WorldContext* Context : Engine->GetWorldContexts()) {
    World* const ViewedWorld = Context->GetWorld();
    if (!ViewedWorld || ViewedWorld->IsTearingDown()) continue;
    InlineDynArray<Vector3, 8> Locations;
    ViewedWorld->GatherViewerLocations(Locations);
    if (Locations.IsEmpty()) continue;
    if (!Host.WorldServiceViewPass(*ViewedWorld, Locations.GetData(), Locations.GetCount())) continue;
    ReflectedClass* const RecordClass = Host.WorldServiceComponentClass();
    if (!RecordClass) continue;
    const DynArray<PlaceableObject*>& Entities = ViewedWorld->GetEntities();
    for (int32_t i = 0; i < Entities.GetCount(); ++i) {
      const DynArray<Component*>& Components = Entities[i]->GetComponents();
      for (int32_t j = 0; j < Components.GetCount(); ++j) {
        if (Components[j]->IsA(RecordClass)) Host.WorldServiceTakeRecord(*Components[j]);
      }
    }
  }
}

void Application::TickFrame() {
  HostSteps& Host = GetHostSteps();
  // The calling thread's own scratch stack (made on that thread's first use,
  // so frames and render-side work never share one). Everything the frame
  // takes from it goes at once when FrameMark pops; what the caller took
  // before the frame stays.
  MemoryStack& Scratch = MemoryStack::Get();
  MemoryMark FrameMark(Scratch);

  Host.Step(u"AllocatorFrame");
  if (!SkipMessagePump && !Host.Query(u"MessagePumpBlocked")) {
    Host.Step(u"MessagePump");
    NativeApplication::PumpMessages();
  }
  if (RawInputDeviceManager* RawInput = FindRawInputManager()) RawInput->SendControllerEvents();
  if (Host.Query(u"FrontEndPendingWork")) Host.Step(u"FrontEndProcess");

  Host.SettingsFrameStep();
  EarlyTickDelegates.Broadcast();
  Host.Step(u"PlatformApplicationFrame");

  // Limits: the frame that reaches one still runs to its end.
  if (FrameLimitEnabled && FrameLimit != 0 && FrameCounter > FrameLimit) {
    RequestExit(0);
  } else if (TimeLimit != 0.0 && !(TimeLimit >= RunningTime)) {
    RequestExit(0);
  }

  EngineObject* const Engine = GetEngineObject();
  EngineFrameHooks* const Hooks = GetEngineFrameHooks(Engine);
  static const DynArray<WorldContext*> NoContexts;
  const DynArray<WorldContext*>& Contexts = Engine ? Engine->GetWorldContexts() : NoContexts;
  if (Engine) Host.EnginePreFrame(*Engine);
  for (WorldContext* Context : Contexts) {
    if (Scene* ContextScene = Context->GetScene()) RunContextFirstPassStep(ContextScene->GetRenderObject());
  }
  RunBeginFrameStep();
  for (WorldContext* Context : Contexts) {
    if (Scene* ContextScene = Context->GetScene()) RunContextSecondPassStep(ContextScene->GetRenderObject());
  }

  EngineViewClient* const ViewClient = Hooks ? Hooks->GetViewClient() : nullptr;
  if (ViewClient && Host.Step(u"ViewClientReady")) Hooks->StageStep(0);
  Host.Step(u"EngineFrameStep");
  Host.Step(u"HostFrameStep");
  Host.Step(u"ServiceObjectFrame");

  // Timing.
  const double Now = double(ReadPerformanceCounter()) * SecondsPerCount + FrameTimeOffset;
  const float Delta = float((Now - LastFrameTime) * FrameDeltaScale);
  LastFrameTime = Now;
  FrameDeltaSmoothed = FrameDeltaSmoothed * FrameDeltaOldWeight + Delta * FrameDeltaNewWeight;
  FrameRateSmoothed = FrameDeltaSmoothed > 0.0f ? FrameRateConstant / FrameDeltaSmoothed : 0.0f;

  RunFrameFlagStep();
  Host.Step(u"HostFrameFlagStep");

  // Idle: only when the setting allows it, the host does not veto it and
  // every scene agrees.
  bool Idle = false;
  SettingEntry* IdleSetting = IdleFramesEntry();
  if (IdleSetting && IdleSetting->GetInt() != 0 && !Host.Query(u"IdleVeto")) {
    Idle = true;
    for (int32_t i = 0; i < Contexts.GetCount() && Idle; ++i) {
      if (Scene* ContextScene = Contexts[i]->GetScene()) Idle = ContextScene->MayIdle();
    }
    if (Idle) SleepSeconds(IdleSleepSeconds);
  }

  if (PendingWorldFloat != 0.0f) {
    if (Host.Query(u"MainWorldExists")) Host.Step(u"StoreWorldFloat");
    PendingWorldFloat = 0.0f;
  }
  Host.Step(u"MemoryFrame");
  LateTickDelegates.Broadcast();
  const bool WorldService = Host.Query(u"WorldServiceExists");
  if (WorldService && !Idle) {
    TraceScope Trace(WorldServiceTrace);
    Host.Step(u"WorldServiceFrameA");
    Host.Step(u"WorldServiceFrameB");
  }

  PerFrameModule* const PerFrame = LoadPerFrameModule();
  if (PerFrame) PerFrame->PreTick();
  if (Engine) Engine->Tick(float(FrameDeltaTime), Idle);
  GetModuleRegistry().Tick();
  if (Host.Query(u"ModuleManagerExists")) {
    Host.Step(u"ModuleManagerFrame");
  } else {
    Host.Step(u"FrontEndFrame");
  }
  Host.Step(u"OptionalHostObjectA");
  Host.Step(u"OptionalHostObjectB");
  if (PerFrame) PerFrame->PostTick();

  // The engine's render-side request, and the view's records.
  EngineView* const View = ViewClient ? ViewClient->GetView() : nullptr;
  EngineViewRecord* Records = nullptr;
  int32_t RecordCount = 0;
  if (View && ViewRecordsSetting.Get() != 0 && (RecordCount = View->GetPendingRecordCount()) > 0) {
    Records = Scratch.AllocateArray<EngineViewRecord>(size_t(RecordCount));
    if (Records) {
      View->TakePendingRecords(Records, RecordCount);
    } else {
      RecordCount = 0;
    }
  }
  TaskEvent* RenderTaskEvent = nullptr;
  if (Engine && Engine->WantsRenderTask() && View && View->IsReady()) {
    RenderTaskEvent = DispatchEngineRequestedRenderTask(View, float(FrameDeltaTime));
  }
  if (WorldService && !Idle) {
    UpdateWorldViews(Engine);
    Host.Step(u"WorldServiceFrameStep");
  }
  if (RecordCount > 0) View->ReturnRecords(Records, RecordCount);
  if (RenderTaskEvent) {
    TraceScope Trace(RenderTaskWaitTrace);
    WaitForTaskEvents(GetTaskScheduler(), RenderTaskEvent, TaskThreadAny);
    RenderTaskEvent->ReleaseReference();
    RenderTaskEvent = nullptr;
  }

  RunFrameFinishStep();
  if (GpuDeviceInstance) GpuDeviceInstance->FrameOperation(float(FrameDeltaTime));

  FrameCounter = FrameCounter + 1;
  HostFrameStamp::Advance();
  if (FrameCounter > 6) RunningTime += FrameDeltaTime;

  // This frame's fence; the previous one is completed and freed now.
  RenderFence* const OldFence = PreviousFrameFence;
  PreviousFrameFence = RenderFence::Create();
  RenderFence::Begin(PreviousFrameFence, 0);
  Host.Step(u"SettingFlagStep");
  {
    TraceScope Trace(FrameEndTrace);
    CompleteRenderFence(OldFence);
    Host.Step(u"HostFrameEnd");
    // Main-thread work that other threads queued runs here once a frame, so
    // it never waits for the next event wait of the main thread.
    GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
    Host.CoreTickerTick(float(FrameDeltaTime));
    Host.Step(u"HeapFrame");
    if (Engine) Host.EngineEndOfTick(*Engine);
  }
  if (PerFrame) PerFrame->LateTick();
  FrameEndDelegates.Broadcast();
  if (Hooks) Hooks->StageStep(3);
  // The scene is drawn once the frame's tick is over and the render work it
  // queued has been handed to the render side (drained above when there is
  // no render thread; queued ahead of this step when there is one), so what
  // the tick sent for drawing is there.
  RunSceneDrawingStep();
  // What the frame released goes to the render side as one batch, destroyed
  // once the render side has ended this frame.
  CloseDeferredDestructionBatch();
  RunEndFrameStep();
  Host.Step(u"ReleaseFrameState");
  // FrameMark pops here: the frame's scratch memory goes at once.
}

void Application::Shutdown() {
  StartupStep Phase(u"Shutdown");
  HostSteps& Host = GetHostSteps();
  IsRunning = 0;
  StartupHostObjectCopy = nullptr;
  HostApplicationDelegates.RemoveObject(this);

  bool SecondExit = false;
  if (ConfigurationObject) {
    ConfigurationObject->GetBool(LaunchConfigSection, u"ExitQuickly", SecondExit, ExitConfigurationFile);
  } else {
    SecondExit = true;
  }
  Host.Step(SecondExit ? u"ExitStepSecond" : u"ExitStepFirst");
  if (!Host.Query(u"HostShuttingDown")) {
    Host.Step(u"ShutdownHostStepA");
    Host.Step(u"ShutdownHostStepB");
  }

  delete MemberHolder;
  MemberHolder = nullptr;
  if (MemberSharedRef) MemberSharedRef->Release();
  MemberSharedRef.Reset();
  Host.Step(u"HostObjectShutdown");
  delete StartupHostObject;
  StartupHostObject = nullptr;

  if (EngineObject* Engine = GetEngineObject()) {
    Engine->BeginExit();
    Engine->FinishExit();
    Host.ReleaseEngineObject(*Engine);
  }

  Host.Step(u"ShutdownHostStepC");
  Host.Step(u"ShutdownHostStepD");
  for (const char16_t* Name : ShutdownModules) GetModuleRegistry().Unload(Name, true);
  ShutdownLaunchServices();
  Host.Step(u"ShutdownHostStepE");
  Host.Step(u"ShutdownHostStepF");
  Host.StopRenderingThread();
  Host.Step(u"ShutdownHostStepG");
  Host.Step(u"ShutdownHostStepH");

  // The fixed module shuts down before the rest (unloading it runs its
  // shut-down operation once).
  if (GetModuleRegistry().FindLoaded(HostModuleNames::Engine)) GetModuleRegistry().Unload(HostModuleNames::Engine, true);
  Host.UnloadAllModules();
  LogShutDownModules();
  Host.Step(u"ShutdownHostStepI");

  TaskScheduler& Scheduler = GetTaskScheduler();
  if (Scheduler.IsRunning()) {
    TaskEvent* Event = DispatchExitFlushRenderTask(TaskThreadRender);
    WaitForTaskEvents(Scheduler, Event, TaskThreadMain | TaskThreadLocalQueue);
    Event->ReleaseReference();
  }

  // The last host steps: the frame fence still held, the thread pools, the
  // console sink.
  ReleaseFrameFence(*this);
  for (ThreadPool** Pool : {&BackgroundThreadPool, &SecondaryThreadPool, &WorkerThreadPool}) {
    if (*Pool) Scheduler.DestroyThreadPool(*Pool);
    *Pool = nullptr;
  }
  Host.Step(u"ShutdownFinalA");
  DestroyConsoleLogSink();
  Host.Step(u"ShutdownFinalB");
}
