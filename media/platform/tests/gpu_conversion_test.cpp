/*
 * Checks the GPU side of the media conversion: samplers and state objects by the exact bytes of
 * their descriptors, and the shader's parameters by the commands they record. The recording tests
 * build a shader from a parameter map, let it write into a command list, and read the records back
 * by position and type. The device, its ready flags, its waiting list and its counters are shared
 * by the process, so the first test puts the flags back and measures against the count it found.
 */
#include "media/platform/gpu_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>
#include <vector>

namespace {

std::vector<uint8_t> BytesOf(const void* Data, size_t Size) {
  const auto* Begin = static_cast<const uint8_t*>(Data);
  return std::vector<uint8_t>(Begin, Begin + Size);
}

// The expected descriptor is 12 + 4 + 12 = 28 bytes. The bias is copied from the constant's
// memory, so its bytes have the machine's own order.
std::vector<uint8_t> ExpectedSamplerBytes(uint8_t First) {
  std::vector<uint8_t> Bytes = {First, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t Bias[4];
  std::memcpy(Bias, &MediaSamplerBias, 4);
  Bytes.insert(Bytes.end(), Bias, Bias + 4);
  const std::vector<uint8_t> Tail = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes.insert(Bytes.end(), Tail.begin(), Tail.end());
  return Bytes;
}

// With the device not ready a sampler makes nothing and waits; once the
// device exists it is made from exactly the declared bytes.
TEST(GpuConversion, SamplersWaitForTheDeviceAndGetTheirExactBytes) {
  // Both flags are kept, because clearing the first one makes the device look absent to everything
  // in the process.
  const uint8_t Saved[2] = {GpuDeviceReadyFlags[0], GpuDeviceReadyFlags[1]};
  GpuDeviceReadyFlags[0] = 0;
  // Resources declared earlier may already be waiting, so the test checks for one more than this
  // and not for exactly one.
  const int32_t Waiting = GetWaitingGpuResourceCount();
  MediaSamplerResource Late(1);
  DeclareMediaSampler(Late);
  EXPECT_FALSE(Late.State);
  EXPECT_EQ(GetWaitingGpuResourceCount(), Waiting + 1);
  // The flags go back before the device is initialised, so that call starts from the state the
  // test found.
  GpuDeviceReadyFlags[0] = Saved[0];
  GpuDeviceReadyFlags[1] = Saved[1];
  InitializeGpuDevice();
  // The whole list must be worked off, not just the sampler declared above.
  EXPECT_EQ(GetWaitingGpuResourceCount(), 0);
  const auto* Made = GetGpuResource<GpuSamplerState>(Late.State);
  ASSERT_NE(Made, nullptr);
  // Comparing vectors compares their sizes too, so a descriptor that is not 28 bytes long fails
  // here.
  EXPECT_EQ(BytesOf(&Made->Description, sizeof(Made->Description)), ExpectedSamplerBytes(1));

  // The two start-up samplers were queued the same way (no device exists
  // before main) and differ only in their first byte.
  for (const auto& [Sampler, First] : {std::pair{&GetMediaFilteredSampler(), uint8_t(1)},
                                      std::pair{&GetMediaPointSampler(), uint8_t(0)}}) {
    const auto* State = GetGpuResource<GpuSamplerState>(Sampler->State);
    ASSERT_NE(State, nullptr);
    EXPECT_EQ(BytesOf(&State->Description, sizeof(State->Description)), ExpectedSamplerBytes(First));
  }

  // With the device ready the state is made at once.
  ResetGpuDeviceCounters();
  MediaSamplerResource Early(0);
  DeclareMediaSampler(Early);
  EXPECT_TRUE(Early.State);
  // The counters were cleared just before the declaration, so the 1 is this sampler's own state.
  EXPECT_EQ(GpuDeviceInstance->Counters.StatesCreated, 1);
}

TEST(GpuConversion, StateObjectsAreMadeFromTheirDescriptors) {
  InitializeGpuDevice();
  const auto* A = GetGpuResource<GpuRasterizerState>(GetMediaStateObject(MediaStateKind::A).State);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(BytesOf(&A->Description, 16), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  const auto* C = GetGpuResource<GpuDepthStencilState>(GetMediaStateObject(MediaStateKind::C).State);
  ASSERT_NE(C, nullptr);
  // Exactly 14 bytes are compared; whatever the type may have after them, such as padding, plays
  // no part.
  EXPECT_EQ(BytesOf(&C->Description, 14), (std::vector<uint8_t>{0, 7, 0, 7, 0, 0, 0, 0, 7, 0, 0, 0, 0xff, 0xff}));
  EXPECT_NE(GetGpuResource<GpuBlendState>(GetMediaStateObject(MediaStateKind::B).State), nullptr);
}

// The shader's parameters bound by name, recorded as texture, sampler and
// value records; an unbound parameter records nothing, a value no more
// bytes than the parameter has.
class ConversionRecording : public ::testing::Test {
 protected:
  void SetUp() override { InitializeGpuDevice(); }
  // Builds a shader whose second texture is left out of the map and so stays unbound. A byte count
  // of 0 leaves that value out as well. The matrix starts at offset 0 and the flag at 64, so even
  // a full matrix of 16 floats ends where the flag begins.
  MediaConversionShader Make(uint16_t MatrixBytes, uint16_t FlagBytes) {
    ShaderParameterMap Map;
    Map.AddResource(MediaConversionShader::FirstTextureName, 0, 1);
    Map.AddResource(MediaConversionShader::FirstSamplerName, 2, 1);
    Map.AddResource(MediaConversionShader::SecondSamplerName, 3, 1);
    if (MatrixBytes) Map.AddValue(MediaConversionShader::TransformMatrixName, 0, 0, MatrixBytes);
    if (FlagBytes) Map.AddValue(MediaConversionShader::ConversionFlagName, 0, 64, FlagBytes);
    MediaConversionShader Shader;
    // The initializer merely points at the local map, so construction has to happen before this
    // function returns.
    CompiledProgramInitializer Initializer;
    Initializer.Parameters = &Map;
    MediaConversionShader::Construct(Shader, Initializer);
    return Shader;
  }
  GpuTexture First, Second;
};

TEST_F(ConversionRecording, TwoTexturesWithAnUnboundSecond) {
  const MediaConversionShader Shader = Make(48, 2);
  EXPECT_EQ(Shader.SecondTexture.NumResources, 0);
  EXPECT_EQ(Shader.TransformMatrix.NumBytes, 48);
  GpuCommandList List;
  Shader.SetParametersTwoTextures(List, &First, &Second, 1, 1);
  const DynArray<GpuCommand>& Commands = List.GetCommands();
  // One texture, two samplers and two values make 5. The second texture is passed but has no
  // binding, so it adds no record, and the positions below rely on that.
  ASSERT_EQ(Commands.GetCount(), 5);
  const auto& Texture = std::get<GpuSetTextureCommand>(Commands[0]);
  EXPECT_EQ(Texture.Texture, &First);
  EXPECT_EQ(Texture.ResourceIndex, 0);
  EXPECT_EQ(std::get<GpuSetSamplerCommand>(Commands[1]).Sampler,
            GetGpuResource<GpuSamplerState>(GetMediaPointSampler().State));
  EXPECT_EQ(std::get<GpuSetSamplerCommand>(Commands[2]).ResourceIndex, 3);
  EXPECT_EQ(std::get<GpuSetSamplerCommand>(Commands[2]).Sampler,
            GetGpuResource<GpuSamplerState>(GetMediaFilteredSampler().State));
  const auto& Matrix = std::get<GpuSetParameterValueCommand>(Commands[3]);
  // The parameter has room for 48 bytes, so the first 12 of the transform's 16 floats are recorded
  // and the rest is cut off.
  EXPECT_EQ(Matrix.ByteCount, 48);
  float Transform[16];
  BuildMediaColorTransform(MediaVideoRangeScale, MediaVideoRangeOffset, Transform);
  // The expected matrix comes from the same builder, so this checks that the right transform
  // arrives unchanged, not the colour arithmetic itself.
  EXPECT_EQ(std::memcmp(List.GetValueBytes(Matrix.ValueOffset), Transform, 48), 0);
  const auto& Flag = std::get<GpuSetParameterValueCommand>(Commands[4]);
  EXPECT_EQ(Flag.ByteCount, 2);
  EXPECT_EQ(Flag.ByteOffset, 64);
  // The flag's value 1 is cut to the 2 bytes its parameter has, low byte first.
  EXPECT_EQ(BytesOf(List.GetValueBytes(Flag.ValueOffset), 2), (std::vector<uint8_t>{1, 0}));

  // Not filtered: the second sampler is the point one too.
  GpuCommandList Point;
  Shader.SetParametersTwoTextures(Point, &First, &Second, 0, 0);
  EXPECT_EQ(std::get<GpuSetSamplerCommand>(Point.GetCommands()[2]).Sampler,
            GetGpuResource<GpuSamplerState>(GetMediaPointSampler().State));
}

TEST_F(ConversionRecording, OneTextureAndValueByteCounts) {
  // A record is made for each value with a size above 0: {64, 4} gives two, {64, 0} one and {0, 0}
  // none.
  const struct {
    uint16_t MatrixBytes, FlagBytes;
    int32_t Values;  // value records made
  } Cases[] = {{64, 4, 2}, {48, 2, 2}, {64, 0, 1}, {0, 0, 0}};
  for (const auto& C : Cases) {
    // Joins both sizes into one number for the failure message, for example 64 and 4 into 6404.
    SCOPED_TRACE(C.MatrixBytes * 100 + C.FlagBytes);
    const MediaConversionShader Shader = Make(C.MatrixBytes, C.FlagBytes);
    GpuCommandList List;
    Shader.SetParametersOneTexture(List, &First, 7);
    const DynArray<GpuCommand>& Commands = List.GetCommands();
    // The texture and the two samplers come first in all cases, so values start at index 3.
    ASSERT_EQ(Commands.GetCount(), 3 + C.Values);
    EXPECT_EQ(std::get<GpuSetSamplerCommand>(Commands[2]).Sampler,
              GetGpuResource<GpuSamplerState>(GetMediaFilteredSampler().State));
    for (int32_t i = 3; i < Commands.GetCount(); ++i) {
      const auto& Value = std::get<GpuSetParameterValueCommand>(Commands[i]);
      // The offset tells the two values apart: 64 is the flag, anything else the matrix.
      EXPECT_EQ(Value.ByteCount, Value.ByteOffset == 64 ? C.FlagBytes : C.MatrixBytes);
    }
  }
  const RenderTargetSetInfo Info;
  // Looks at entry 7 to show that the default of -1 reaches beyond the first target.
  EXPECT_EQ(Info.ColorTargets[7].ArraySlice, -1);
  EXPECT_EQ(Info.ColorTargetCount, 0);
  EXPECT_EQ(Info.DepthTarget, nullptr);
}

}  // namespace
