/*
 * Runs program G over the entries of a list that share a key, and adapts the dispatcher's sort
 * requests to such a list. RecordDispatcherSortKeys copies the matching requests into a temporary
 * owner and passes it to KeyedComputePass, which finds the program, binds the two writable views
 * once and makes one dispatch per entry.
 */
#include "effects/render/gpu_keyed_compute_pass.h"

#include "effects/render/particle_programs.h"
#include "effects/runtime/gpu_simulation_dispatcher.h"
#include "host/render/platform_features.h"
#include "host/render/render_programs.h"

// A value of 35 gives a shift of 35 & 31 = 3, while Values[0] still carries 35. Values[2] and
// Values[3] stay zero from the reset of Out.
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
  // From here to the resource test, each early return comes before the first command, so there is
  // nothing to unbind.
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
  // Either view may be null. When ViewA is, the list starts at the second element, so the
  // transition after each entry sees ViewB alone and no null pointer.
  const GpuWritableView* const* First = ViewA ? Views : Views + 1;
  for (const KeyedComputeEntry& Entry : Owner.Entries) {
    if (Entry.Key != Key) continue;
    // The shift is done unsigned so that a large offset cannot overflow a signed value. Offset 5
    // with shift 3 is handed over as 40.
    SetProgramGInputs(Program, Commands, Entry.Inputs, int32_t(uint32_t(Entry.Offset) << Record.Shift), Entry.Value,
                      Record.Values);
    DispatchComputeProgram(Commands, &Program, uint32_t((Entry.ElementCount + 63) / 64), 1, 1);
    // All entries write through the same two views, so the transition separates each dispatch's
    // writes from those of the next.
    Commands.TransitionViews(First, ViewCount, 3, 3);
  }
  UnbindProgramG(Program, Commands);
}

// Owner lives only for this call and borrows the views of the requests' buffers, so those buffers
// must stay alive while the pass is recorded.
bool RecordDispatcherSortKeys(GpuSimulationDispatcher& Dispatcher, GpuCommandList& Commands, uint32_t BatchKey,
                              int32_t Permutation, uint32_t Flags, const GpuWritableView* Keys,
                              const GpuWritableView* Indices) {
  KeyedComputeOwner Owner;
  Owner.FeatureLevel = Dispatcher.FeatureLevel;
  for (const ParticleSortRequest& Request : Dispatcher.SortRequests) {
    if (uint32_t(Request.ExtraA) != BatchKey) continue;
    KeyedComputeEntry& Entry = Owner.Entries[Owner.Entries.AddDefaulted()];
    Entry.Key = BatchKey;
    Entry.ElementCount = Request.Count;
    Entry.Offset = Request.OutputOffset;
    Entry.Value = Request.ExtraB;
    ProgramGInputs& Inputs = Entry.Inputs;
    Inputs.FirstView = GetGpuResource<GpuShaderView>(Request.SourceData);
    Inputs.Value = Request.SourceStride;
    Inputs.SecondView = GetGpuResource<GpuShaderView>(Request.CountBuffer);
    Inputs.FirstInt = Request.KeyOffset;
    Inputs.SecondInt = Request.CountSlot;
    // The count is used twice: here as a program input and in ElementCount as the number of
    // threads.
    Inputs.ThirdInt = Request.Count;
    Inputs.Byte = Request.SortMode;
    const float Floats[6] = {Request.ViewPosition.x,  Request.ViewPosition.y,  Request.ViewPosition.z,
                             Request.ViewDirection.x, Request.ViewDirection.y, Request.ViewDirection.z};
    for (int32_t k = 0; k < 6; ++k) Inputs.Floats[k] = Floats[k];
  }
  if (Owner.Entries.IsEmpty()) return false;
  // True says that the batch had requests. It does not say that a dispatch was recorded, because
  // Run returns silently when the program is missing.
  return KeyedComputePass::RunFromOwnerB(Owner, Commands, BatchKey, Permutation, Flags, Keys, Indices);
}
