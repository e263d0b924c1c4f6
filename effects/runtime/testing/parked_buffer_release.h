#pragma once
// Destroyed sets park their buffers until a release runs, as the scene
// registry's first tick group does each frame: a test binary that includes
// this does it once at its end, so that no parked buffer outlives it.
#include <gtest/gtest.h>

#include "effects/runtime/particle_data.h"
#include "host/render/render_commands.h"

class ParkedBufferRelease : public testing::Environment {
 public:
  void TearDown() override {
    ReleaseIdleParkedDataBuffersPayload Payload;
    ReleaseIdleParkedDataBuffers(Payload, GetDirectGpuCommandList());
  }
};
inline testing::Environment* const ParkedBufferReleaseAtExit =
    testing::AddGlobalTestEnvironment(new ParkedBufferRelease);
