// The seven sampler states: their descriptors and their creation on the
// device.
#include "effects/providers/general/sampler_states.h"

#include <gtest/gtest.h>

#include "host/render/render_resource.h"

namespace {

// Brings up the GPU device, then fetches each sampler state by index and compares its descriptor
// with a table whose rows read filter, then U, V and W address modes. The device has to come
// first, because the states are created with it.
TEST(GeneralSamplerStates, SevenDescriptorsMadeOnTheDevice) {
  InitializeGpuDevice();
  const uint8_t Expected[GeneralSamplerStateCount][4] = {
      {1, 1, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}};
  for (int32_t k = 0; k < GeneralSamplerStateCount; ++k) {
    SCOPED_TRACE(k);
    const auto* State = GetGpuResource<GpuSamplerState>(GetGeneralSamplerState(k));
    ASSERT_NE(State, nullptr) << "created when the device came up";
    const SamplerStateDescriptor& D = State->Description;
    EXPECT_EQ(D.Filter, Expected[k][0]);
    EXPECT_EQ(D.AddressU, Expected[k][1]);
    EXPECT_EQ(D.AddressV, Expected[k][2]);
    EXPECT_EQ(D.AddressW, Expected[k][3]);
    EXPECT_EQ(D.MaxLevel, GeneralSamplerMaxLevel);
    EXPECT_EQ(D.MaxAnisotropy, 1);
    EXPECT_EQ(D.MipBias, 0.0f);
  }
  // Seven is one past the last index and -1 one below the first; both must give an empty handle.
  EXPECT_FALSE(GetGeneralSamplerState(7));
  EXPECT_FALSE(GetGeneralSamplerState(-1));
}

}  // namespace
