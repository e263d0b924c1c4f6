#include "effects/render/gpu_keyed_compute_pass.h"

#include "effects/render/particle_programs.h"
#include "host/render/platform_features.h"
#include "host/render/render_programs.h"

void BuildKeyedPermutation(int32_t PermutationValue, bool Wide, KeyedPermutationRecord& Out) {
  Out = KeyedPermutationRecord{};
  Out.Shift = PermutationValue & 31;
  Out.Values[0] = PermutationValue;
  Out.Values[1] = Wide ? 1 : 0;
}

void KeyedComputePass::Run(const KeyedComputeOwner& Owner, GpuCommandList& Commands, uint32_t Key,
                           int32_t PermutationValue, uint32_t Flags, const GpuWritableView* ViewA,
                           const GpuWritableView* ViewB) {
  const bool Wide = (Flags & 2u) != 0;
  KeyedPermutationRecord Record;
  BuildKeyedPermutation(PermutationValue, Wide, Record);
  const int32_t Platform = FeatureLevelPlatform(Owner.FeatureLevel);
  if (Platform < 0 || Platform >= PlatformCodeCount) return;
  ShaderMap& Map = GetSharedGpuProgramMap(Platform);
  ShaderObject* Found = nullptr;
  ShaderMap::FindShader(Map, Found, &GetParticleProgramType(ParticleProgram::G), Wide ? 1 : 0);
  GpuProgramResource* Resource = Found ? Map.GetProgramResource(Found) : nullptr;
  if (!Resource) return;
  const auto& Program = *static_cast<const ParticleComputeProgramGInstance*>(Found);
  Shader::EnsureComputeResource(Resource);
  Commands.SetComputeProgram(*Resource);
  SetProgramGWritableViews(Program, Commands, ViewA, ViewB);
  const GpuWritableView* Views[2] = {ViewA, ViewB};
  const int32_t ViewCount = ViewA ? (ViewB ? 2 : 1) : (ViewB ? 1 : 0);
  const GpuWritableView* const* First = ViewA ? Views : Views + 1;
  for (const KeyedComputeEntry& Entry : Owner.Entries) {
    if (Entry.Key != Key) continue;
    SetProgramGInputs(Program, Commands, Entry.Inputs, int32_t(uint32_t(Entry.Offset) << Record.Shift), Entry.Value,
                      Record.Values);
    DispatchComputeProgram(Commands, &Program, uint32_t((Entry.ElementCount + 63) / 64), 1, 1);
    Commands.TransitionViews(First, ViewCount, 3, 3);
  }
  UnbindProgramG(Program, Commands);
}
