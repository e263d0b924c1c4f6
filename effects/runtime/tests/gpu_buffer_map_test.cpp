// The dispatcher's scratch writable buffers (one per format code in each of
// two maps), its field data and the dispatch context's defaults.
#include <gtest/gtest.h>

#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/provider_dispatch_context.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"

namespace {

TEST(GpuBufferMap, FindsTheSameBufferPerFormatAndMap) {
  GpuDevice& Device = InitializeGpuDevice();
  ResetGpuDeviceCounters();
  {
    GpuSimulationDispatcher Dispatcher;
    GpuCommandList Commands;
    GpuReadWriteBuffer& Floats = GpuBufferMap::FindOrAdd(Dispatcher, Commands, 1, false);
    GpuReadWriteBuffer& Words = GpuBufferMap::FindOrAdd(Dispatcher, Commands, 29, false);
    GpuReadWriteBuffer& Second = GpuBufferMap::FindOrAdd(Dispatcher, Commands, 1, true);
    EXPECT_NE(&Floats, &Words);
    EXPECT_NE(&Floats, &Second) << "the two maps are apart";
    EXPECT_EQ(&GpuBufferMap::FindOrAdd(Dispatcher, Commands, 1, false), &Floats);
    EXPECT_EQ(&GpuBufferMap::FindOrAdd(Dispatcher, Commands, 29, false), &Words);
    EXPECT_EQ(Floats.NumBytes, 16u * GpuBufferMap::ScratchBufferElements);
    EXPECT_EQ(Words.NumBytes, 4u * GpuBufferMap::ScratchBufferElements);
    ASSERT_NE(GetGpuResource<GpuWritableView>(Words.WriteView), nullptr);
    EXPECT_EQ(Device.Counters.BuffersCreated, 3);
    EXPECT_TRUE(Commands.GetCommands().IsEmpty()) << "making a scratch buffer queues nothing";
  }
  EXPECT_EQ(Device.Counters.BuffersCreated, 3) << "none made again at teardown";
}

TEST(GpuBufferMap, FieldDataStartsEmpty) {
  GpuSimulationDispatcher Dispatcher;
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Dispatcher.FieldVectorsA[i].x, 0.0f);
    EXPECT_EQ(Dispatcher.FieldVectorsB[i].w, 0.0f);
    EXPECT_FALSE(Dispatcher.FieldTextures[i]) << "textures may be null";
  }
  EXPECT_EQ(Dispatcher.FieldValueA, 0.0f);
  EXPECT_EQ(Dispatcher.FieldValueB, 0.0f);
}

TEST(ProviderDispatchContext, DefaultsBeforeTheStageFieldsAreFilled) {
  ProviderDispatchContext Context;
  EXPECT_EQ(Context.Program.GetResource(), nullptr);
  EXPECT_EQ(Context.Proxy, nullptr);
  EXPECT_EQ(Context.InstanceId, 0u);
  EXPECT_EQ(Context.Dispatcher, nullptr);
  EXPECT_EQ(Context.EmitterRecord, nullptr);
  EXPECT_EQ(Context.StageIndex, 0);
  EXPECT_EQ(Context.IsOutputStage, 0);
  EXPECT_EQ(Context.IsIterationSource, 0);
}

}  // namespace
