// The placeholders for missing shader resources: one buffer per format code
// with its element size and contents, and the 1x1 and 1x1x1 textures.
#include "effects/render/fallback_gpu_resources.h"

#include <gtest/gtest.h>

#include <cstring>

#include "effects/render/vm_builtin_types.h"
#include "host/objects/fields.h"
#include "host/render/render_device.h"

namespace {

// The casts are unchecked: the handle must hold a shader view, and that view must look at a
// buffer. A null handle gives null.
const GpuBuffer* ViewedBuffer(const SharedResourceHandle& View) {
  const auto* Shader = static_cast<const GpuShaderView*>(View.Get());
  return Shader ? static_cast<const GpuBuffer*>(Shader->Viewed.Get()) : nullptr;
}

TEST(FallbackGpuResources, OneBufferPerFormatWithItsElementAndContents) {
  InitializeGpuDevice();
  struct Case {
    int32_t Format;
    uint32_t Bytes;
    uint32_t FirstWord;
  };
  const Case Cases[] = {{1, 16, 0}, {13, 4, 0}, {15, 8, 0}, {28, 4, 0}, {29, 4, 0}, {48, 4, 0},
                        {37, 4, FallbackColorValue}, {99, 4, 0}};
  for (const Case& C : Cases) {
    // Names the format code in each failure, since the cases share the same checks.
    SCOPED_TRACE(C.Format);
    EXPECT_EQ(GetFallbackElementBytes(C.Format), C.Bytes);
    const SharedResourceHandle& View = GetFallbackGpuBuffer(C.Format);
    ASSERT_NE(View.Get(), nullptr);
    // Compares the addresses of the handles, not what they point to, so both calls must return the
    // same stored handle.
    EXPECT_EQ(&GetFallbackGpuBuffer(C.Format), &View);  // made once
    const auto* Shader = static_cast<const GpuShaderView*>(View.Get());
    EXPECT_EQ(Shader->Format, C.Format);
    EXPECT_EQ(Shader->Stride, C.Bytes);
    const GpuBuffer* Buffer = ViewedBuffer(View);
    ASSERT_NE(Buffer, nullptr);
    ASSERT_EQ(Buffer->Size, C.Bytes);
    // Starts at 1 so that an expected zero can only come from the buffer's memory.
    uint32_t First = 1;
    std::memcpy(&First, Buffer->Memory.GetData(), 4);
    EXPECT_EQ(First, C.FirstWord);
    // Checks what lies past the first word: bytes 4 to 15 for format 1, and none for the four-byte
    // formats.
    for (uint32_t b = 4; b < C.Bytes; ++b) EXPECT_EQ(Buffer->Memory[int32_t(b)], 0);
  }
  // These two codes agree in size and contents, yet each has its own view.
  EXPECT_NE(GetFallbackGpuBuffer(28).Get(), GetFallbackGpuBuffer(29).Get());
}

TEST(FallbackGpuResources, TexturesAreOneTexelOfFormat13) {
  InitializeGpuDevice();
  const auto* Flat = static_cast<const GpuTexture*>(GetFallbackGpuTexture().Get());
  const auto* Volume = static_cast<const GpuTexture*>(GetFallbackGpuVolumeTexture().Get());
  ASSERT_NE(Flat, nullptr);
  ASSERT_NE(Volume, nullptr);
  EXPECT_NE(static_cast<const void*>(Flat), static_cast<const void*>(Volume));
  for (const GpuTexture* Texture : {Flat, Volume}) {
    EXPECT_EQ(Texture->Width, 1u);
    EXPECT_EQ(Texture->Height, 1u);
    EXPECT_EQ(Texture->Depth, 1u);
    EXPECT_EQ(Texture->Format, 13);
  }
  EXPECT_FALSE(Flat->IsVolume);
  EXPECT_TRUE(Volume->IsVolume);
}

TEST(VmBuiltinTypes, VectorColourAndMatrixTypesHaveTheirSizes) {
  RegisterVmBuiltinTypes();
  const ReflectedStruct* Types[] = {GetVmVector2Type(), GetVmVector3Type(), GetVmVector4Type(), GetVmLinearColorType(),
                                    GetVmMatrix44Type()};
  // Two, three, four and four floats, then sixteen for the matrix: 16 * 4 = 64. Vector4 and the
  // colour share a size, so the inner loop has to prove that they are different types.
  const int32_t Sizes[] = {8, 12, 16, 16, 64};
  for (int32_t k = 0; k < 5; ++k) {
    ASSERT_NE(Types[k], nullptr) << k;
    EXPECT_EQ(Types[k]->GetStructSize(), Sizes[k]) << k;
    for (int32_t j = 0; j < k; ++j) EXPECT_NE(Types[j], Types[k]);
  }
  EXPECT_EQ(GetVmVector3Type(), GetVmVector3Type());
}

}  // namespace

namespace {

TEST(FallbackGpuResources, TheDefaultColourIsPackedAsFormat37StoresIt) {
  constexpr uint8_t Bytes[4] = {0x01, 0x02, 0x03, 0x04};
  // In the result 0x03 is b2, 0x02 is b1, 0x01 is b0 and the low 0x04 is b3. Four distinct bytes
  // make any swapped pair visible.
  EXPECT_EQ(PackFallbackColor(Bytes), 0x03020104u) << "b2, b1, b0, b3 from the high byte";
  EXPECT_EQ(PackFallbackColor(HostDefaultColor), FallbackColorValue);
}

TEST(FallbackGpuResources, TheNamedGettersAreTheObjectsOfTheirCodes) {
  InitializeGpuDevice();
  EXPECT_EQ(&GetFallbackGpuBufferFormat13(), &GetFallbackGpuBuffer(13));
  EXPECT_EQ(&GetFallbackGpuBufferFormat29(), &GetFallbackGpuBuffer(29));
  // Pointers to the handles are collected, so the loop proves that a named getter and its code
  // share one handle, not merely equal views.
  const SharedResourceHandle* Named[] = {&GetFallbackGpuBufferFormat1(),  &GetFallbackGpuBufferFormat15(),
                                         &GetFallbackGpuBufferFormat28(), &GetFallbackGpuBufferFormat37(),
                                         &GetFallbackGpuBufferFormat48()};
  const int32_t Codes[] = {1, 15, 28, 37, 48};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Named[i], &GetFallbackGpuBuffer(Codes[i])) << Codes[i];
    EXPECT_EQ(static_cast<const GpuShaderView*>(Named[i]->Get())->Format, Codes[i]);
  }
}

}  // namespace
