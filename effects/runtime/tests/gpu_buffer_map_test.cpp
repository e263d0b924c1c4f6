// The dispatcher's scratch writable buffers (one per format code in each of
// two maps), its field data and the dispatch context's defaults.
#include <gtest/gtest.h>

#include "effects/runtime/gpu_read_write_buffer.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/provider_dispatch_context.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"

namespace {

// The map hands out a format's views in order and moves on with each request. Three requests for
// code 28 therefore give three resources, until CollectViews starts the sequence over.
TEST(GpuBufferMap, EachRequestOfADispatchGetsItsOwnResource) {
  GpuDevice& Device = InitializeGpuDevice();
  // The counters are reset after the device is initialised, so the totals below start from zero
  // here.
  ResetGpuDeviceCounters();
  {
    // The inner scope destroys the dispatcher before the last check, which therefore covers its
    // teardown too.
    GpuSimulationDispatcher Dispatcher;
    GpuCommandList Commands;
    const SharedResourceHandle A = GpuBufferMap::FindOrAdd(Dispatcher, Commands, 28, false);
    const SharedResourceHandle B = GpuBufferMap::FindOrAdd(Dispatcher, Commands, 28, false);
    const SharedResourceHandle C = GpuBufferMap::FindOrAdd(Dispatcher, Commands, 28, false);
    const SharedResourceHandle T = GpuBufferMap::FindOrAdd(Dispatcher, Commands, 28, true);
    ASSERT_TRUE(A && B && C && T);
    EXPECT_NE(A.Get(), B.Get());
    EXPECT_NE(B.Get(), C.Get());
    EXPECT_NE(T.Get(), A.Get()) << "a texture request uses the other map";
    // Four requests but three buffers: the texture request does not count as one.
    EXPECT_EQ(Device.Counters.BuffersCreated, 3);
    const auto* Viewed = GetGpuResource<GpuWritableView>(A);
    ASSERT_NE(Viewed, nullptr);
    const auto* Buffer = dynamic_cast<const GpuBuffer*>(Viewed->Viewed.Get());
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(Buffer->Size, 4u);
    // Both bits of the mask must be set; other usage bits may be set as well.
    EXPECT_EQ(Buffer->Usage & 0x208u, 0x208u);
    EXPECT_EQ(Commands.GetCommands().GetCount(), 4) << "one transition per new view";

    // The dispatch ends: the views come back and are reused from the first.
    DynArray<const GpuWritableView*> Views;
    // CollectViews appends to the array. With the buffer map collected first, A, B and C take
    // places 0 to 2 and T takes place 3.
    Dispatcher.BufferMap.CollectViews(Views);
    Dispatcher.TextureMap.CollectViews(Views);
    ASSERT_EQ(Views.GetCount(), 4);
    EXPECT_EQ(Views[0], GetGpuResource<GpuWritableView>(A));
    EXPECT_EQ(Views[3], GetGpuResource<GpuWritableView>(T));
    EXPECT_EQ(GpuBufferMap::FindOrAdd(Dispatcher, Commands, 28, false).Get(), A.Get());
    EXPECT_EQ(Commands.GetCommands().GetCount(), 4) << "nothing new made";
    Views.Reset();
    Dispatcher.BufferMap.CollectViews(Views);
    // Only the views requested since the last collection are returned: A was asked for once more,
    // so the count is 1 although three buffer views were made.
    EXPECT_EQ(Views.GetCount(), 1);
    EXPECT_EQ(Device.Counters.BuffersCreated, 3);
  }
  EXPECT_EQ(Device.Counters.BuffersCreated, 3) << "none made again at teardown";
}

TEST(GpuBufferMap, FieldDataStartsEmpty) {
  GpuSimulationDispatcher Dispatcher;
  // One component is sampled from each vector, x in the first array and w in the second.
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
