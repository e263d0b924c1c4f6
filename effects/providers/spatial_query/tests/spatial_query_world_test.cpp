// End to end: an item source reports box items in a world of effect
// components (the provider takes them from the source at each update); a CPU emitter's update script reads the provider's entries
// through the bound functions, and over several frames of World::Tick every
// particle it keeps receives the position of the update's first entry.
#include <gtest/gtest.h>

#include <vector>

#include "effects/providers/spatial_query/spatial_query_functions.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/testing/effect_world.h"
#include "host/render/render_commands.h"
#include "effects/runtime/testing/script_builder.h"
#include "platform/crt_random.h"

namespace {

constexpr uint64_t SpatialProviderId = 9;

// Ages the particle as the shared update does, then asks for the id range
// and reads the first entry's position into PosX.
constexpr const char* SpatialUpdateText =
    "input r0, 0, 0\n"
    "add r1, r0, p0\n"
    "cmplt r2, r1, 0.5\n"
    "call GetEntryIdRange(0i, 0i) -> (r7, r8, r9)\n"
    "call GetEntryPosition(0i, r7) -> (r4, r5, r6)\n"
    "outputindex r3, 0, r2\n"
    "output 0, 0, r3, r1\n"
    "output 0, 1, r3, r4\n";

TEST(SpatialQueryWorld, ParticlesReceiveTheEntriesOfEachUpdate) {
  SeedRunTimeRandom(3);
  auto* Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  Provider->ItemMode = 1;
  Provider->UpdateRate = 64;  // one update per frame of 1/64 s
  SpatialItemSource Source;
  Source.ReportsBoxItems = true;
  auto* Holder = ConstructObject<SpatialItemSourceObject>(GetDefaultObjectOwner());
  Holder->ItemSource = &Source;
  Provider->SourceObjects.Add(Holder);

  {
  EffectWorld Effect(64.0f, 1.0e9f, 1, false);
  Effect.Builder.AddUserProvider(u"User.Query", Provider);
  EmitterAsset* Emitter = Effect.Builder.Asset->Emitters[0].Asset;
  Effect.Builder.Asset->CompiledData[0]->Layout = TestLayoutBuilder(u"Particles")
                                                      .Add(u"Age", TestFloatType(), 1, 0)
                                                      .Add(u"PosX", TestFloatType(), 1, 0)
                                                      .Record;
  EffectScript* Update = NewEffectScript(Emitter, nullptr);
  TestScriptDescription Description;
  Description.Usage = 3;
  Description.Providers = {{u"Emitter.Query", SpatialQueryProvider::StaticClass(), 0, SpatialProviderId}};
  Description.Functions = {{u"GetEntryIdRange", SpatialProviderId}, {u"GetEntryPosition", SpatialProviderId}};
  VmAssemblyError Error;
  ASSERT_TRUE(BuildTestScript(*Update, SpatialUpdateText, Description, &Error)) << Error.Text;
  Update->ScriptParameters.ParameterByteSize = Update->ScriptParameters.Data.GetCount();
  Update->Executable.DataInterfaceInfo[0].DefaultObject = Provider;
  Emitter->UpdateScript.Script = Update;
  Effect.Components[0]->Activate(false);
  ASSERT_NE(Effect.Instance(), nullptr);

  int32_t Checked = 0;
  for (int32_t Frame = 1; Frame <= 6; ++Frame) {
    Source.CurrentTime = float(Frame) * FrameTime;
    // The scene moves its items; the provider takes them at its update.
    Source.HeldBoxItems.Reset();
    for (int32_t k = 0; k < 3; ++k) {
      BoxItem Item;
      Item.Position = {float(Frame * 10 + k), 0.0f, 0.0f};
      Source.HeldBoxItems.Add(Item);
    }
    Effect.Tick();
    auto* State = reinterpret_cast<SpatialQueryInstanceState*>(Effect.Instance()->FindProviderInstanceData(Provider));
    ASSERT_NE(State, nullptr);
    ASSERT_TRUE(Provider->UpdatedThisTick) << "frame " << Frame;
    ASSERT_EQ(State->EntryPositions.GetCount(), 3) << "frame " << Frame;
    // A particle spawned this frame has not run the update script yet.
    if (Effect.ParticleCount() == 0 || Effect.Emitter()->DataSet->CurrentBuffer->GetFloatRow(0)[0] == 0.0f) continue;
    const float* PosX = Effect.Emitter()->DataSet->CurrentBuffer->GetFloatRow(1);
    EXPECT_EQ(PosX[0], State->EntryPositions[0].x) << "frame " << Frame;
    EXPECT_EQ(PosX[0], float(Frame * 10)) << "frame " << Frame;
    ++Checked;
  }
  EXPECT_GE(Checked, 3) << "the particles were there to read the entries";
  }
  // The world's instances and their provider data go with the collection;
  // the data sets of its batches park their buffers until a release runs,
  // as the registry's first tick group does each frame.
  CollectGarbage();
  ReleaseIdleParkedDataBuffersPayload Payload;
  ReleaseIdleParkedDataBuffers(Payload, GetDirectGpuCommandList());
  Provider->MarkForDisposal();
  Holder->MarkForDisposal();
}

}  // namespace
