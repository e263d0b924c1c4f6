// The count pass of the GPU simulation dispatcher: one upload of the
// frame's draw-argument keys and released count slots, and the program (or
// two) that use it.
#include "effects/render/gpu_count_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "effects/render/particle_programs.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "effects/runtime/runtime_module_settings.h"
#include "host/render/platform_features.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"

namespace {

// A feature level whose platform builds programs D and E, or -1.
int32_t LevelWithCountPrograms() {
  ResetSharedGpuProgramMaps();
  for (int32_t Level = 0; Level < FeatureLevelCount; ++Level) {
    const int32_t Platform = FeatureLevelPlatform(Level);
    if (Platform < 0 || !IsPlatformFeatureEnabledStrict(uint32_t(Platform))) continue;
    ShaderMap& Map = GetSharedGpuProgramMap(Platform);
    Map.CompileType(GetParticleProgramType(ParticleProgram::D));
    Map.CompileType(GetParticleProgramType(ParticleProgram::E));
    ShaderObject* D0 = nullptr;
    ShaderObject* D1 = nullptr;
    ShaderObject* E = nullptr;
    ShaderMap::FindShader(Map, D0, &GetParticleProgramType(ParticleProgram::D), 0);
    ShaderMap::FindShader(Map, D1, &GetParticleProgramType(ParticleProgram::D), 1);
    ShaderMap::FindShader(Map, E, &GetParticleProgramType(ParticleProgram::E), 0);
    if (!D0 || !D1 || !E) continue;
    // The upload binds where the compiled programs read it.
    for (ShaderObject* D : {D0, D1}) static_cast<ParticleComputeProgramDInstance*>(D)->Source = {4, 1};
    static_cast<ParticleComputeProgramEInstance*>(E)->Source = {4, 1};
    return Level;
  }
  return -1;
}

// Combined: one program for both jobs; else D for the entries, E for the slots.
struct CountPassCase {
  uint8_t Combined;
  int32_t Dispatches;
};

TEST(GpuCountPass, UploadsKeysThenSlotsAndRecyclesThem) {
  InitializeGpuDevice();
  const int32_t Level = LevelWithCountPrograms();
  ASSERT_GE(Level, 0) << "no feature level builds the count programs";
  const uint8_t SavedCombined = GpuCombinedCountPass;
  const int32_t SavedMin = GpuMinCountSlots;
  GpuMinCountSlots = 8;
  for (const CountPassCase& C : {CountPassCase{1, 1}, CountPassCase{0, 2}}) {
    GpuCombinedCountPass = C.Combined;
    std::unique_ptr<GpuSimulationDispatcher> Dispatcher(
        CreateGpuSimulationDispatcher(Level, FeatureLevelPlatform(Level)));
    GpuCommandList Commands;
    Dispatcher->Counters.EnsureCapacity(Commands, 2, 4);
    EXPECT_EQ(Dispatcher->Counters.DrawArguments.FindOrAllocate(1, 2, 3), 0);
    EXPECT_EQ(Dispatcher->Counters.DrawArguments.FindOrAllocate(4, 5, 6), 20);
    int32_t Slot = Dispatcher->Counters.AcquireSlot();
    Dispatcher->Counters.AcquireSlot();
    Dispatcher->Counters.ReleaseSlot(&Slot);
    Commands.Reset();

    Dispatcher->SetFrameData(Commands, nullptr);
    int32_t Dispatches = 0;
    const GpuShaderView* Upload = nullptr;
    for (const GpuCommand& Command : Commands.GetCommands()) {
      if (const auto* Dispatch = std::get_if<GpuDispatchCommand>(&Command)) {
        ++Dispatches;
        EXPECT_EQ(Dispatch->GroupsX, 1u);
      }
      if (const auto* Set = std::get_if<GpuSetResourceViewCommand>(&Command); Set && !Upload) Upload = Set->View;
    }
    EXPECT_EQ(Dispatches, C.Dispatches) << int(C.Combined);
    ASSERT_NE(Upload, nullptr);
    const auto* Buffer = dynamic_cast<const GpuBuffer*>(Upload->Viewed.Get());
    ASSERT_NE(Buffer, nullptr);
    ASSERT_EQ(Buffer->Size, 2u * 12 + 4);
    uint32_t Words[7];
    std::memcpy(Words, Buffer->Memory.GetData(), sizeof(Words));
    const uint32_t Expected[7] = {1, 2, 3, 4, 5, 6, 0};
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(Words[i], Expected[i]) << i;
    // The pass is over: keys numbered afresh, the slot reusable.
    EXPECT_EQ(Dispatcher->Counters.DrawArguments.GetCount(), 0);
    EXPECT_EQ(Dispatcher->Counters.AcquireSlot(), 0);
    // Nothing to do: nothing recorded.
    Commands.Reset();
    Dispatcher->SetFrameData(Commands, nullptr);
    EXPECT_TRUE(Commands.GetCommands().IsEmpty());
  }
  GpuCombinedCountPass = SavedCombined;
  GpuMinCountSlots = SavedMin;
  ResetSharedGpuProgramMaps();
}

}  // namespace
