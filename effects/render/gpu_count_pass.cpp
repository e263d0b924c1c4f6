/*
 * Turns the counter manager's pending draw-argument keys and released count slots into compute
 * work on the command list. RecordGpuCountPass looks up its programs first, packs both lists into
 * one upload buffer, and then has program D read them; where the combined form is off, program E
 * follows for the slots. The draw-argument buffer is moved to a writable state before the
 * dispatches and to its reading state after them, and the count buffer ends in the state it was
 * given at the start. The dispatcher factory below installs the render-side callbacks, this pass
 * among them.
 */
#include "effects/render/gpu_count_pass.h"

#include <cstring>

#include "effects/render/gpu_stage_machinery.h"
#include "effects/render/particle_program_passes.h"
#include "effects/render/particle_programs.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "host/render/platform_features.h"
#include "host/render/render_commands.h"
#include "host/render/render_device.h"

namespace {

// Gives null when the platform is out of range, the permutation is not in the map or it has no
// program resource. The cast to T is unchecked, so T must be the instance class of Program.
// Resource stays untouched on an out-of-range platform, which is why callers start it at null.
template <typename T>
T* FindCountProgram(ParticleProgram Program, int32_t Permutation, int32_t FeatureLevel, GpuProgramResource*& Resource) {
  const int32_t Platform = FeatureLevelPlatform(FeatureLevel);
  if (Platform < 0 || Platform >= PlatformCodeCount) return nullptr;
  ShaderMap& Map = GetSharedGpuProgramMap(Platform);
  ShaderObject* Found = nullptr;
  ShaderMap::FindShader(Map, Found, &GetParticleProgramType(Program), Permutation);
  Resource = Found ? Map.GetProgramResource(Found) : nullptr;
  return Resource ? static_cast<T*>(Found) : nullptr;
}

void Transition(GpuCommandList& Commands, const SharedResourceHandle& View, int32_t Access, int32_t Pipeline) {
  const GpuWritableView* Views[] = {GetGpuResource<GpuWritableView>(View)};
  Commands.TransitionViews(Views, 1, Access, Pipeline);
}

void Begin(GpuCommandList& Commands, GpuProgramResource& Resource) {
  Shader::EnsureComputeResource(&Resource);
  Commands.SetComputeProgram(Resource);
}

}  // namespace

void RecordGpuCountPass(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands) {
  GpuCounterManager& Counters = Dispatcher.Counters;
  const DynArray<DrawArgumentKey>& Keys = Counters.DrawArguments.GetKeys();
  const DynArray<int32_t>& Released = Counters.Slots.GetReleased();
  const int32_t K = Keys.GetCount();
  const int32_t R = Released.GetCount();
  if (K == 0 && R == 0) return;
  const bool Combined = GpuCombinedCountPass != 0;
  GpuProgramResource* ResourceD = nullptr;
  GpuProgramResource* ResourceE = nullptr;
  auto* ProgramD = FindCountProgram<ParticleComputeProgramDInstance>(ParticleProgram::D, Combined ? 1 : 0,
                                                                      Dispatcher.FeatureLevel, ResourceD);
  auto* ProgramE = Combined ? nullptr
                            : FindCountProgram<ParticleComputeProgramEInstance>(ParticleProgram::E, 0,
                                                                                 Dispatcher.FeatureLevel, ResourceE);
  // This test comes before the upload and the first transition, so a missing program leaves the
  // command list as it was.
  if (!ProgramD || (!Combined && !ProgramE)) return;

  // Keys (12 bytes each) then released slots (4 bytes each), in one upload.
  GpuReadBuffer Upload;
  // With K = 3 and R = 2 this is 36 + 8 = 44 bytes, or 11 elements of 4 bytes, and the slots begin
  // at byte 36. The programs receive K and R to find that border.
  const uint32_t Bytes = uint32_t(K) * 12 + uint32_t(R) * 4;
  if (!Upload.Initialize(4, Bytes / 4, 28, 4, u"GpuCountPassUpload")) return;
  if (auto* Mapped = static_cast<uint8_t*>(GpuDeviceInstance->LockBuffer(Upload.Buffer, 0, Bytes, 0))) {
    if (K > 0) std::memcpy(Mapped, Keys.GetData(), size_t(K) * 12);
    if (R > 0) std::memcpy(Mapped + size_t(K) * 12, Released.GetData(), size_t(R) * 4);
    GpuDeviceInstance->UnlockBuffer(Upload.Buffer);
  }
  const GpuShaderView* UploadView = GetGpuResource<GpuShaderView>(Upload.ShaderView);
  const GpuWritableView* CountView = GetGpuResource<GpuWritableView>(Counters.CountBuffer.WriteView);
  const GpuWritableView* ArgumentView = GetGpuResource<GpuWritableView>(Counters.DrawArgumentBuffer.WriteView);

  Transition(Commands, Counters.CountBuffer.WriteView, Combined ? 2 : 0, 3);
  Transition(Commands, Counters.DrawArgumentBuffer.WriteView, 1, 0);
  Begin(Commands, *ResourceD);
  SetProgramDWritableViews(*ProgramD, Commands, ArgumentView, CountView);
  SetProgramDInputs(*ProgramD, Commands, UploadView, K, R);
  if (Combined) {
    // One thread per key or slot, rounded up to groups of 64: K = 60 and R = 10 give (70 + 63) /
    // 64 = 2 groups.
    DispatchComputeProgram(Commands, ProgramD, uint32_t((K + R + 63) / 64), 1, 1);
    UnbindProgramD(*ProgramD, Commands);
  } else {
    DispatchComputeProgram(Commands, ProgramD, uint32_t((K + 63) / 64), 1, 1);
    UnbindProgramD(*ProgramD, Commands);
    // D's views are unbound before the count buffer changes state for E, which writes the same
    // buffer.
    Transition(Commands, Counters.CountBuffer.WriteView, 1, 3);
    Begin(Commands, *ResourceE);
    SetProgramEWritableView(*ProgramE, Commands, CountView);
    SetProgramEInputs(*ProgramE, Commands, UploadView, K, R);
    DispatchComputeProgram(Commands, ProgramE, uint32_t((R + 63) / 64), 1, 1);
    UnbindProgramE(*ProgramE, Commands);
  }
  Transition(Commands, Counters.CountBuffer.WriteView, Combined ? 2 : 0, 3);
  Transition(Commands, Counters.DrawArgumentBuffer.WriteView, 2, 1);
  // The upload is released here; deferred destruction keeps it for the
  // recorded commands.
}

// The render side is installed before the dispatcher is handed out, so no caller sees one without
// its stage machinery and recorders.
GpuSimulationDispatcher* CreateGpuSimulationDispatcher(int32_t FeatureLevel, int32_t PlatformCode) {
  GpuSimulationDispatcher* Dispatcher = GpuSimulationDispatcher::Create(nullptr, FeatureLevel, PlatformCode, nullptr);
  InstallGpuRenderSide(*Dispatcher);
  return Dispatcher;
}
