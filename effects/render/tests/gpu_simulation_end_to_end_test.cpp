// The whole road of one GPU-simulated emitter: a real effect instance in a
// world of the effect-world harness ticks, its tick record reaches the
// scene's dispatcher through the render command, and the three stage hooks
// of one frame record the emitter's dispatch on the host's command list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effects/render/gpu_stage_machinery.h"
#include "effects/render/testing/compiled_script_program.h"
#include "effects/render/testing/gpu_effect_world.h"
#include "effects/render/particle_program_passes.h"
#include "effects/render/particle_programs.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/gpu_tick_record.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/shared_shader_entry.h"
#include "effects/runtime/testing/effect_world.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/testing/platform_features_override.h"

namespace {

int32_t EndToEndIntValue(const GpuCommandList& List, int32_t Buffer, int32_t Offset) {
  int32_t Found = -999;
  for (const GpuCommand& Command : List.GetCommands()) {
    const auto* Set = std::get_if<GpuSetParameterValueCommand>(&Command);
    if (!Set || Set->BufferIndex != Buffer || Set->ByteOffset != Offset) continue;
    std::memcpy(&Found, List.GetValueBytes(Set->ValueOffset), 4);
  }
  return Found;
}

// The particle buffers, the count table, two tick blocks, the frame block
// and a few of the dispatch values bound.
ShaderParameterMap EndToEndParameters() {
  ShaderParameterMap Map;
  AddParticleBufferParameters(Map);
  Map.AddResource(u"GlobalParameters", 4, 1);
  Map.AddResource(u"ExternalParameters", 5, 1);
  Map.AddResource(u"StageParameters", 6, 1);
  Map.AddValue(u"SimStart", 0, 16, 4);
  Map.AddValue(u"EmitterTickCounter", 0, 32, 4);
  Map.AddValue(u"UpdateStartInstance", 0, 48, 8);
  Map.AddValue(u"DispatchThreadIdToLinear", 0, 128, 4);
  Map.AddValue(u"SimulationStageIndex", 0, 96, 4);
  Map.AddValue(u"ParticleDataStride", 0, 208, 4);
  Map.AddValue(u"ParticleDataHalfStride", 0, 224, 4);
  Map.AddValue(u"RandomSeed", 0, 240, 4);
  return Map;
}

struct GpuEndToEndFixture : ::testing::Test {
  ScopedPlatformFeatures Features;
  int32_t SavedEarly = GpuEarlyStagesEnabled;
  int32_t SavedMinSlots = GpuMinCountSlots;
  int32_t SavedIdle = GpuMaxIdleFrames;
  void (*SavedInstall)(GpuSimulationDispatcher&) = GpuSimulationDispatcher::InstallRenderSide;

  GpuEndToEndFixture() {
    Features.SetSwitches(1, 1, 1);
    InitializeGpuDevice();
    GpuEarlyStagesEnabled = 1;
    GpuMinCountSlots = 16;
    GpuMaxIdleFrames = -1;
    GpuSimulationDispatcher::InstallRenderSide = &InstallGpuRenderSide;
  }
  ~GpuEndToEndFixture() override {
    GpuEarlyStagesEnabled = SavedEarly;
    GpuMinCountSlots = SavedMinSlots;
    GpuMaxIdleFrames = SavedIdle;
    GpuSimulationDispatcher::InstallRenderSide = SavedInstall;
  }
};

using GpuSimulationEndToEnd = GpuEndToEndFixture;

TEST_F(GpuSimulationEndToEnd, QueuedTickRecordRunsThroughThreeStageHooks) {
  CompiledScriptProgram Compiled(EndToEndParameters());
  ScriptComputeProgram* Program = Compiled.Program();
  ASSERT_NE(Program, nullptr);
  ASSERT_NE(Program->Slots[11].Slot, ShaderBufferParameter::Unbound);

  // 640 particles a second: 10 a frame. The harness's emitter becomes a GPU
  // emitter whose script holds the compiled program.
  EffectWorld World(640.0f, 1000.0f, 1, false);
  ASSERT_TRUE(World.Builder.Errors.empty());
  MakeHarnessEmitterGpuSimulated(World, Compiled);

  auto* Dispatcher = static_cast<GpuSimulationDispatcher*>(
      World.Scene->GetScene()->QueryInterface(GpuSimulationDispatcher::InterfaceName()));
  ASSERT_NE(Dispatcher, nullptr) << "every new scene gets a dispatcher";
  EXPECT_NE(Dispatcher->Stages, nullptr) << "the render side is installed on it";

  World.Components[0]->Activate(false);
  ASSERT_NE(World.Instance(), nullptr);
  EXPECT_EQ(World.Instance()->GpuDispatcher, Dispatcher) << "the instance sends its records to the scene's dispatcher";
  ASSERT_EQ(World.Instance()->EmitterRuntimes.GetCount(), 1);

  // Frame 1: the reset tick, which spawns nothing yet; its record runs in
  // the frame's stages without a dispatch (no threads).
  SharedResourceHandle FrameBlock = GpuDeviceInstance->CreateUniformBuffer("frame", 5);
  World.Tick();
  ASSERT_EQ(World.Instance()->EmitterRuntimes.GetCount(), 1);
  ASSERT_TRUE(World.Emitter()->IsGpuEmitter());
  ASSERT_NE(World.Emitter()->GetExecutionState(), ExecutionState::Disabled);
  ASSERT_EQ(Dispatcher->GetQueuedCount(), 1) << "the instance's tick queued its record";
  EXPECT_EQ(Dispatcher->GetQueued(0).FirstTick, 1);
  {
    GpuCommandList First;
    Dispatcher->SetFrameData(First, nullptr);
    Dispatcher->OnRenderStage0(First, true);
    Dispatcher->OnRenderStage1(First, &FrameBlock, true);
    Dispatcher->OnRenderStage2(First, &FrameBlock, true);
    for (const std::string& Line : GpuCommandLines(First)) EXPECT_EQ(Line.find("dispatch "), std::string::npos) << Line;
  }

  // Frame 2: 10 particles spawned on the graphics processor.
  World.Tick();
  ASSERT_EQ(Dispatcher->GetQueuedCount(), 1);
  const GpuTickRecord& Queued = Dispatcher->GetQueued(0);
  EXPECT_EQ(Queued.OwnerId, World.Instance()->UniqueId);
  EXPECT_EQ(Queued.FirstTick, 0);
  ASSERT_EQ(Queued.ItemCount, 1);
  GpuEmitterRecord* Context = Queued.Items()[0].Record;
  ASSERT_EQ(Context, World.Emitter()->GpuRecord);
  const uint32_t Spawned =
      uint32_t(Queued.Items()[0].SpawnBlock.EventSpawnTotal + Queued.Items()[0].SpawnBlock.SpawnTotal);
  EXPECT_EQ(Spawned, 10u);

  // The program reads the frame block, so the record waits for the last
  // stage.
  GpuCommandList Commands;
  const uint32_t StampBefore = GpuSimulationDispatcher::DispatchStamp;
  Dispatcher->SetFrameData(Commands, nullptr);
  Dispatcher->OnRenderStage0(Commands, true);
  Dispatcher->OnRenderStage1(Commands, &FrameBlock, true);
  EXPECT_EQ(Commands.GetCommands().GetCount(), 0) << "nothing runs before the last stage";
  Dispatcher->OnRenderStage2(Commands, &FrameBlock, true);

  // Values are numbered as the program's constants: value n at
  // Constants[n - 1] (the names are the compiler's).
  const std::vector<std::string> Expected = {
      "begin event GpuParticleSim",
      "begin section 1",
      "transition 1 views access 0 pipeline 3",  // the input's float data
      "transition 1 views access 2 pipeline 3",  // the output's float data
      "set program ScriptComputeProgram permutation 0",
      "set value buffer 0 offset 16 bytes 4",  // value 1: reset flag
      "set parameter buffer 6",                // slot 12: the frame block
      "set view 1",                            // input floats
      "set value buffer 0 offset 224 bytes 4",  // value 13: input stride
      "set writable view 2",                   // output floats
      "set value buffer 0 offset 240 bytes 4",  // value 14: output stride
      "transition 1 views access 3 pipeline 3",  // the count table
      "set writable view 3",
      "set value buffer 1 offset 0 bytes 4",   // read count slot
      "set value buffer 1 offset 16 bytes 4",  // write count slot
      "set value buffer 0 offset 32 bytes 4",  // value 2: dispatch stamp
      "set value buffer 0 offset 48 bytes 8",  // value 3: the binding's 8 bytes of tick constants
      "set value buffer 0 offset 128 bytes 4",  // value 9
      "set value buffer 0 offset 208 bytes 4",  // value 12: -1
      "set parameter buffer 4",                // block 0
      "set parameter buffer 5",                // block 3 of the emitter
      "dispatch ScriptComputeProgram permutation 0 groups 1x1x1",
      "unbind writable view 2",
      "unbind writable view 3",
      "transition 2 views access 0 pipeline 1",  // the published buffer and the count table
      "end section 1",
      "end event",
      "begin section 0",
      "end section 0",
  };
  EXPECT_EQ(GpuCommandLines(Commands), Expected);

  // The values the program receives: no reset in a later tick, the stamp,
  // the count slots of the buffers read and written, the stage.
  EXPECT_EQ(GpuSimulationDispatcher::DispatchStamp, StampBefore + 1);
  EXPECT_EQ(EndToEndIntValue(Commands, 0, 32), int32_t(StampBefore + 1));
  EXPECT_EQ(EndToEndIntValue(Commands, 0, 16), 0) << "not a reset tick";
  EXPECT_EQ(EndToEndIntValue(Commands, 0, 96), -999) << "value 6 is not set";
  EXPECT_EQ(EndToEndIntValue(Commands, 0, 208), -1);
  ParticleDataSet& Set = *World.Emitter()->DataSet;
  ASSERT_NE(Set.CurrentBuffer, nullptr);
  EXPECT_EQ(uint32_t(Set.CurrentBuffer->NumInstances), Spawned) << "expected count after the tick";
  EXPECT_EQ(EndToEndIntValue(Commands, 1, 16), Set.CurrentBuffer->GpuCountSlot);
  EXPECT_EQ(EndToEndIntValue(Commands, 1, 0), 0) << "frame 1's output slot is read";
  EXPECT_EQ(Set.CurrentBuffer->GpuCountSlot, 1);
  EXPECT_EQ(EndToEndIntValue(Commands, 0, 224), int32_t(Set.CurrentBuffer->FloatStride / 4));
  EXPECT_EQ(Context->ReadBuffer, Set.CurrentBuffer) << "the renderers read what the frame wrote";
  EXPECT_EQ(Dispatcher->GetQueuedCount(), 0) << "the frame's last stage released the record";
  // Frame 1's readback (one slot) has not come back: no second request.
  EXPECT_EQ(Dispatcher->Counters.PendingReadbackSlots, 1);
  EXPECT_EQ(Dispatcher->Counters.GetUsedSlots(), 2);
}

}  // namespace
