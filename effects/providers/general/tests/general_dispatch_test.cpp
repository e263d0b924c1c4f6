// The set entries of the camera, collision query, curl noise and curve
// parameters: what each records, and what it leaves out when the program
// does not use a binding or data is missing.
#include "effects/providers/general/general_dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>
#include <vector>

#include "effects/render/fallback_gpu_resources.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/render_device.h"

namespace {

// Counts the commands that hold alternative T, so a test can check one kind without fixing how
// many others are recorded or where they stand.
template <typename T>
int32_t CountOf(const GpuCommandList& Commands) {
  int32_t Count = 0;
  for (const GpuCommand& Command : Commands.GetCommands()) Count += std::holds_alternative<T>(Command) ? 1 : 0;
  return Count;
}

TEST(GeneralDispatch, CurveWithoutItsTableBindingQueuesTheFourScalarsOnly) {
  InitializeGpuDevice();
  CurveLutGpuParameters Curve{};
  // Four 4-byte values are packed at offsets 0, 4, 8 and 12. LutBuffer keeps its default here,
  // which counts as unbound, so no fifth command for the table appears.
  Curve.LutMinTime = {0, 0, 4};
  Curve.LutMaxTime = {0, 4, 4};
  Curve.LutInvTimeRange = {0, 8, 4};
  Curve.LutLastIndex = {0, 12, 4};
  GpuCommandList Commands;
  SetCurveLutGpuParameters(Curve, Commands, 0.5f, 2.0f, 0.75f, 3.0f, SharedResourceHandle());
  EXPECT_EQ(Commands.GetCommands().GetCount(), 4);
  const std::vector<uint32_t> Words = ParameterValueWords(Commands);
  float Values[4];
  // The recorded words are raw 32-bit patterns, so they are copied into floats by bytes; a numeric
  // conversion would give different values.
  std::memcpy(Values, Words.data(), sizeof(Values));
  EXPECT_EQ(Values[0], 0.5f);
  EXPECT_EQ(Values[3], 3.0f);

  // The table now sits at slot 2, hence index 2 of the three views read below. The resource handle
  // is still empty, which must bind the fallback view and not leave the slot unset.
  Curve.LutBuffer = {2, 1};
  GpuCommandList WithTable;
  SetCurveLutGpuParameters(Curve, WithTable, 0, 1, 1, 3, SharedResourceHandle());
  EXPECT_EQ(BoundResourceViews(WithTable, 3)[2], GetGpuResource<GpuShaderView>(GetFallbackGpuBufferFormat13()))
      << "an empty table reads the fallback";
}

TEST(GeneralDispatch, CollisionFieldsNeedADispatcherAndAreSetInOrder) {
  InitializeGpuDevice();
  CollisionQueryGpuParameters Collision{};
  Collision.FieldParameters.FieldTexture1 = {1, 1};
  Collision.FieldParameters.FieldSampler1 = {2, 1};
  Collision.FieldParameters.FieldVectorsA = {0, 0, 64};
  Collision.FieldParameters.FieldValueA = {0, 64, 4};
  Collision.FieldParameters.FieldValueAInverse = {0, 68, 4};
  ProviderDispatchContext Context;
  // Every field parameter above is bound, but Context has no dispatcher yet. The field data comes
  // from there, so neither a texture nor a value may be recorded.
  GpuCommandList NoDispatcher;
  SetCollisionQueryGpuParameters(Collision, NoDispatcher, Context);
  EXPECT_EQ(CountOf<GpuSetTextureCommand>(NoDispatcher), 0);
  EXPECT_EQ(CountOf<GpuSetParameterValueCommand>(NoDispatcher), 0);

  GpuSimulationDispatcher Dispatcher;
  // Zero is the edge case for the inverse: 1 / 0 would put infinity in the shader constant, while
  // the expected word is 0.
  Dispatcher.FieldValueA = 0.0f;
  Context.Dispatcher = &Dispatcher;
  GpuCommandList Commands;
  SetCollisionQueryGpuParameters(Collision, Commands, Context);
  ASSERT_EQ(CountOf<GpuSetTextureCommand>(Commands), 1);
  EXPECT_EQ(CountOf<GpuSetSamplerCommand>(Commands), 1);
  // The texture command is searched for by type, since its position among the other commands is
  // not part of what is checked.
  for (const GpuCommand& Command : Commands.GetCommands()) {
    if (const auto* Texture = std::get_if<GpuSetTextureCommand>(&Command)) {
      EXPECT_EQ(Texture->Texture, GetGpuResource<GpuTexture>(GetFallbackGpuTexture())) << "no field texture";
    }
  }
  const std::vector<uint32_t> Words = ParameterValueWords(Commands);
  // The 64-byte vector block contributes one entry here, not sixteen, so the order is vectors,
  // FieldValueA, inverse, and index 2 is the inverse.
  ASSERT_EQ(Words.size(), 3u) << "the vectors and the two bound values";
  EXPECT_EQ(Words[2], 0u) << "a zero field value gives a zero inverse, not a division by zero";
}

TEST(GeneralDispatch, CurlNoiseSetsTheProxysOffset) {
  InitializeGpuDevice();
  CurlNoiseGpuParameters Noise{};
  Noise.NoiseOffset = {0, 0, 12};
  CurlNoiseProxy Proxy;
  Proxy.RandomOffset = {1.0f, 2.0f, 3.0f};
  ProviderDispatchContext Context;
  // The offset is read from the proxy in the context, not from a provider; no provider object
  // exists in this test.
  Context.Proxy = &Proxy;
  GpuCommandList Commands;
  SetCurlNoiseGpuParameters(Noise, Commands, Context);
  ASSERT_EQ(Commands.GetCommands().GetCount(), 1);
  const auto& Set = std::get<GpuSetParameterValueCommand>(Commands.GetCommands()[0]);
  float Values[3];
  // A set-value command carries only an offset into the list's own byte storage, so the 12 bytes
  // of the three floats are fetched through the list.
  std::memcpy(Values, Commands.GetValueBytes(Set.ValueOffset), 12);
  EXPECT_EQ(Values[2], 3.0f);
  GpuCommandList Unused;
  // A default ShaderBufferParameter is unbound, and the setter must then leave the list empty.
  SetCameraGpuParameters(ShaderBufferParameter(), Unused);
  EXPECT_EQ(Unused.GetCommands().GetCount(), 0) << "an unbound pass buffer records nothing";
}

}  // namespace
