/*
 * Records compute work of the particle programs into a GPU command list and finds the programs it
 * needs. For D, E, F and G there are separate steps to set inputs and writable views and to unbind
 * them, and the dispatch between those steps is left to the caller. A, B and C are recorded as
 * complete passes: look up the program in the shared map, set it on the list, bind, dispatch,
 * unbind. Views are bound through the program's own binding records, so a program must match the
 * record fields it is used with. The rest finds script programs in shared entries or shader maps
 * and formats digests as text.
 */
#include "effects/render/particle_program_passes.h"

#include <algorithm>
#include <atomic>

#include "core/diagnostics.h"
#include "host/render/platform_features.h"

namespace {

// A count of 0 means that the program has no such resource, so there is no slot to set and
// BaseIndex must not be used.
bool IsBound(const ShaderResourceParameter& Field) { return Field.NumResources != 0; }
// One bound half is enough: a program may have the read side, the write side or both.
bool IsBound(const ShaderReadWriteParameter& Field) { return Field.Read.NumResources != 0 || Field.Write.NumResources != 0; }

// A null View empties the slot, which is how the unbind functions use it. The field is not tested
// here, so callers that cannot be sure of it ask IsBound first.
void SetResource(GpuCommandList& List, const ShaderObject& Program, const ShaderResourceParameter& Field,
                 const GpuShaderView* View) {
  List.AppendCommand(GpuSetResourceViewCommand{&Program, Field.BaseIndex, View});
}
// Takes the plain resource record because that is what a pair's Write half is; single outputs such
// as OutputA are passed directly.
void SetWritable(GpuCommandList& List, const ShaderObject& Program, const ShaderResourceParameter& Field,
                 const GpuWritableView* View) {
  List.AppendCommand(GpuSetWritableViewCommand{&Program, Field.BaseIndex, View});
}
// The four values are sent as integers, with no conversion to float.
void SetVector4(GpuCommandList& List, const ShaderObject& Program, const ShaderParameter& Field, int32_t X,
                int32_t Y, int32_t Z, int32_t W) {
  const int32_t Values[4] = {X, Y, Z, W};
  GpuCommandList::SetShaderParameterVector4(List, &Program, Field, Values, 0);
}
// The common start of every recorded dispatch: the program's device object
// made if it is not yet, then the program set on the list.
void BeginProgram(GpuCommandList& List, GpuProgramResource& Resource) {
  // The device object has to exist before the list can refer to it, so this call cannot move below
  // the next one.
  Shader::EnsureComputeResource(&Resource);
  List.SetComputeProgram(Resource);
}

// The resource of a program found in the shared map of the level's platform.
GpuProgramResource* StandaloneResource(const ShaderObject* Program, int32_t FeatureLevel) {
  // A null program gives a null resource, so the FindAndRecord functions need to test just the
  // resource. A non-null program also implies that the platform index was in range, since
  // FindStandaloneProgram checked it.
  return Program ? GetSharedGpuProgramMap(FeatureLevelPlatform(FeatureLevel)).GetProgramResource(Program) : nullptr;
}

}  // namespace

// ---- D and E ------------------------------------------------------------------------

void SetProgramDInputs(const ParticleComputeProgramDInstance& Program, GpuCommandList& List,
                       const GpuShaderView* View, int32_t A, int32_t B) {
  if (IsBound(Program.Source)) SetResource(List, Program, Program.Source, View);
  // The third component is the sum, so the program receives both parts and their total: A = 100
  // and B = 28 are sent as 100, 28, 128, 0.
  SetVector4(List, Program, Program.Offsets, A, B, A + B, 0);
}

// View1 goes to Second and View2 to Counts; swapping the arguments would make the program write
// each result into the other's buffer.
void SetProgramDWritableViews(const ParticleComputeProgramDInstance& Program, GpuCommandList& List,
                              const GpuWritableView* View1, const GpuWritableView* View2) {
  if (IsBound(Program.Second)) SetWritable(List, Program, Program.Second.Write, View1);
  if (IsBound(Program.Counts)) SetWritable(List, Program, Program.Counts.Write, View2);
}

// Clears the views set by the two functions above, with the same IsBound tests. Run it after the
// dispatch, so that the buffers can next be bound in the other role, as input instead of output or
// the reverse.
void UnbindProgramD(const ParticleComputeProgramDInstance& Program, GpuCommandList& List) {
  if (IsBound(Program.Source)) SetResource(List, Program, Program.Source, nullptr);
  if (IsBound(Program.Second)) SetWritable(List, Program, Program.Second.Write, nullptr);
  if (IsBound(Program.Counts)) SetWritable(List, Program, Program.Counts.Write, nullptr);
}

void SetProgramEInputs(const ParticleComputeProgramEInstance& Program, GpuCommandList& List,
                       const GpuShaderView* View, int32_t A, int32_t B) {
  if (IsBound(Program.Source)) SetResource(List, Program, Program.Source, View);
  // Same packing as for D: A, B, their sum and 0.
  SetVector4(List, Program, Program.Offsets, A, B, A + B, 0);
}

// E has a single output, so one view is enough where D takes two.
void SetProgramEWritableView(const ParticleComputeProgramEInstance& Program, GpuCommandList& List,
                             const GpuWritableView* View) {
  if (IsBound(Program.Counts)) SetWritable(List, Program, Program.Counts.Write, View);
}

// Counterpart of the two E setters, to be called once the dispatch has been recorded.
void UnbindProgramE(const ParticleComputeProgramEInstance& Program, GpuCommandList& List) {
  if (IsBound(Program.Source)) SetResource(List, Program, Program.Source, nullptr);
  if (IsBound(Program.Counts)) SetWritable(List, Program, Program.Counts.Write, nullptr);
}

// ---- F -------------------------------------------------------------------------------

void SetProgramFInputs(const ParticleComputeProgramFInstance& Program, GpuCommandList& List, int32_t C,
                       const GpuShaderView* Resource, const ProgramFArguments& Arguments) {
  // Stands in for a null V3, so that both strides below are set to zero instead of keeping values
  // from an earlier dispatch.
  static const uint8_t NoBytes[16] = {};
  const uint8_t* V3 = Arguments.V3 ? Arguments.V3 : NoBytes;
  // The length comes from the program's record, so V1 must point to at least First.NumBytes
  // readable bytes.
  GpuCommandList::SetShaderParameterBytes(List, &Program, Program.First, Arguments.V1, Program.First.NumBytes);
  // V2 is read just when the program has the block, and at most 64 bytes of it; a smaller block
  // takes its own size.
  if (Program.Block.NumBytes != 0)
    GpuCommandList::SetShaderParameterBytes(List, &Program, Program.Block, Arguments.V2,
                                            std::min<int32_t>(Program.Block.NumBytes, 64));
  SetResource(List, Program, Program.Particles, Resource);
  // V3 is one 16-byte run cut in two: bytes 0 to 7 go to Stride and bytes 8 to 15 to
  // ParticleStride. The limit of 8 keeps either read inside its half, and a 4-byte parameter takes
  // the first 4 bytes.
  GpuCommandList::SetShaderParameterBytes(List, &Program, Program.Stride, V3, std::min<int32_t>(Program.Stride.NumBytes, 8));
  GpuCommandList::SetShaderParameterBytes(List, &Program, Program.ParticleStride, V3 + 8,
                                          std::min<int32_t>(Program.ParticleStride.NumBytes, 8));
  // Three integers: C, the first element of V4 (0 when V4 is null) and a constant 0. A parameter
  // larger than 12 bytes still gets just these 12, so the read stays within the array.
  const int32_t Counts[3] = {C, Arguments.V4 ? Arguments.V4[0] : 0, 0};
  GpuCommandList::SetShaderParameterBytes(List, &Program, Program.Counts, Counts,
                                          std::min<int32_t>(Program.Counts.NumBytes, 12));
  SetResource(List, Program, Program.Extra, Arguments.V5);
  if (IsBound(Program.Output)) SetWritable(List, Program, Program.Output, Arguments.V6);
}

void UnbindProgramF(const ParticleComputeProgramFInstance& Program, GpuCommandList& List) {
  if (IsBound(Program.Particles)) SetResource(List, Program, Program.Particles, nullptr);
  if (IsBound(Program.Extra)) SetResource(List, Program, Program.Extra, nullptr);
}

// ---- G -------------------------------------------------------------------------------

void SetProgramGInputs(const ParticleComputeProgramGInstance& Program, GpuCommandList& List,
                       const ProgramGInputs& Inputs, int32_t A, int32_t V, const int32_t* P) {
  if (IsBound(Program.Particles)) SetResource(List, Program, Program.Particles, Inputs.FirstView);
  // The stride is a single 4-byte value, hence the limit of 4 even if the program's parameter is
  // larger.
  if (Program.ParticleStride.NumBytes != 0)
    GpuCommandList::SetShaderParameterBytes(List, &Program, Program.ParticleStride, &Inputs.Value,
                                            std::min<int32_t>(Program.ParticleStride.NumBytes, 4));
  if (IsBound(Program.Keys)) SetResource(List, Program, Program.Keys, Inputs.SecondView);
  // The scalar inputs are packed into two integer vectors: the first carries FirstInt and
  // SecondInt, the second A, V, Byte widened to an integer, and ThirdInt. The order is what the
  // program reads, so it must not change here alone.
  SetVector4(List, Program, Program.Values[0], Inputs.FirstInt, Inputs.SecondInt, 0, 0);
  SetVector4(List, Program, Program.Values[1], A, V, int32_t(Inputs.Byte), Inputs.ThirdInt);
  // A null P sends four zeros; otherwise P must point to four integers.
  static const int32_t NoValues[4] = {};
  GpuCommandList::SetShaderParameterVector4(List, &Program, Program.Values[2], P ? P : NoValues, 0);
  // Floats holds six consecutive values: elements 0 to 2 go to Values[3] and elements 3 to 5 to
  // Values[4].
  GpuCommandList::SetShaderParameterVector3(List, &Program, Program.Values[3], Inputs.Floats, 0);
  GpuCommandList::SetShaderParameterVector3(List, &Program, Program.Values[4], Inputs.Floats + 3, 0);
}

// Kept apart from the inputs, so the outputs can be bound on their own; View1 belongs to OutputA
// and View2 to OutputB.
void SetProgramGWritableViews(const ParticleComputeProgramGInstance& Program, GpuCommandList& List,
                              const GpuWritableView* View1, const GpuWritableView* View2) {
  if (IsBound(Program.OutputA)) SetWritable(List, Program, Program.OutputA, View1);
  if (IsBound(Program.OutputB)) SetWritable(List, Program, Program.OutputB, View2);
}

void UnbindProgramG(const ParticleComputeProgramGInstance& Program, GpuCommandList& List) {
  // Fields 1 and 3 are read resources: they are cleared as resources.
  if (IsBound(Program.Particles)) SetResource(List, Program, Program.Particles, nullptr);
  if (IsBound(Program.Keys)) SetResource(List, Program, Program.Keys, nullptr);
  if (IsBound(Program.OutputA)) SetWritable(List, Program, Program.OutputA, nullptr);
  if (IsBound(Program.OutputB)) SetWritable(List, Program, Program.OutputB, nullptr);
}

// ---- Standalone programs ------------------------------------------------------------

ShaderObject* FindStandaloneProgram(ParticleProgram Program, int32_t FeatureLevel) {
  // One bit per program that has already been reported. Eight programs fit the eight bits, so a
  // ninth would share a bit with the first and could lose its warning.
  static std::atomic<uint8_t> Logged{0};
  const int32_t Platform = FeatureLevelPlatform(FeatureLevel);
  ShaderObject* Found = nullptr;
  // The range test comes before the map is fetched, because the platform code selects the map. An
  // unsupported level leaves Found null and takes the same path as a missing program.
  if (Platform >= 0 && Platform < PlatformCodeCount)
    ShaderMap::FindShader(GetSharedGpuProgramMap(Platform), Found, &GetParticleProgramType(Program), 0);
  if (!Found) {
    const uint8_t Bit = uint8_t(1u << (int32_t(Program) & 7));
    // fetch_or returns the mask from before the call, so when several threads miss the same
    // program at once, one of them sees the bit clear and logs. For program value 3 the bit is 8;
    // later misses find it set and stay silent.
    if (!(Logged.fetch_or(Bit) & Bit)) {
      String Line(u"A particle program is missing from the shared program map; its pass is skipped: ");
      Line += GetParticleProgramType(Program).Name;
      LogMessage(Line.GetText(), LogVerbosity::Warning, u"EffectShaders");
    }
  }
  return Found;
}

void RecordProgramAPass(const ParticleComputeProgramAInstance& Program, GpuCommandList& List,
                        GpuProgramResource& Resource, int32_t N,
                        const GpuReadWriteBuffer& Buffer, int32_t First, const GpuShaderView* View) {
  BeginProgram(List, Resource);
  GpuCommandList::BindShaderBuffer(Program.Table, List, &Program, Buffer.ReadView, Buffer.WriteView);
  if (IsBound(Program.Source)) SetResource(List, Program, Program.Source, View);
  // CopyCount is what remains after First, while the group count below is taken from N, rounded up
  // to whole groups of 64. With N = 200 and First = 50 the program is told to copy 150 entries and
  // is dispatched with (200 + 63) / 64 = 4 groups.
  const int32_t Copied = N - First;
  GpuCommandList::SetShaderParameterScalar(List, &Program, Program.CopyCount, &Copied, 0);
  GpuCommandList::SetShaderParameterScalar(List, &Program, Program.FirstEntry, &First, 0);
  DispatchComputeProgram(List, &Program, uint32_t((N + 63) / 64), 1, 1);
  // Releases the table's writable view after the dispatch, so that later work can read the table.
  SetWritable(List, Program, Program.Table.Write, nullptr);
  SetResource(List, Program, Program.Source, nullptr);
}

// Returns false with nothing recorded when the program or its resource is not found, so the caller
// knows that the table was not written.
bool FindAndRecordProgramA(GpuCommandList& List, int32_t FeatureLevel, int32_t N, const GpuReadWriteBuffer& Buffer,
                           int32_t First, const GpuShaderView* View) {
  auto* Program = static_cast<ParticleComputeProgramAInstance*>(FindStandaloneProgram(ParticleProgram::A, FeatureLevel));
  GpuProgramResource* Resource = StandaloneResource(Program, FeatureLevel);
  if (!Resource) return false;
  RecordProgramAPass(*Program, List, *Resource, N, Buffer, First, View);
  return true;
}

void RecordProgramBPass(const ParticleComputeProgramBInstance& Program, GpuCommandList& List,
                        GpuProgramResource& Resource, int32_t PlatformCode,
                        int32_t Count, const GpuShaderView* View, const GpuReadWriteBuffer& Buffer1,
                        const GpuReadWriteBuffer& Buffer2, uint32_t Value) {
  // A group covers 64 entries on platform codes 2 and 4 and 128 elsewhere. The division rounds
  // down, unlike in A and C, so Count has to be a multiple of that number to be covered
  // completely: 1024 gives 16 or 8 groups.
  const int32_t Groups = (PlatformCode == 2 || PlatformCode == 4) ? Count / 64 : Count / 128;
  BeginProgram(List, Resource);
  if (IsBound(Program.FreeIds)) SetResource(List, Program, Program.FreeIds, View);
  GpuCommandList::BindShaderBuffer(Program.IdTable, List, &Program, Buffer1.ReadView, Buffer1.WriteView);
  GpuCommandList::BindShaderBuffer(Program.Counts, List, &Program, Buffer2.ReadView, Buffer2.WriteView);
  GpuCommandList::SetShaderParameterScalar(List, &Program, Program.Value, &Value, 0);
  // A negative count is raised to 0 before the conversion to unsigned, which would otherwise turn
  // it into an enormous group count.
  DispatchComputeProgram(List, &Program, uint32_t(std::max(Groups, 0)), 1, 1);
  SetResource(List, Program, Program.FreeIds, nullptr);
  SetWritable(List, Program, Program.IdTable.Write, nullptr);
  SetWritable(List, Program, Program.Counts.Write, nullptr);
}

bool FindAndRecordProgramB(GpuCommandList& List, int32_t FeatureLevel, int32_t Count, const GpuShaderView* View,
                           const GpuReadWriteBuffer& Buffer1, const GpuReadWriteBuffer& Buffer2, uint32_t Value) {
  auto* Program = static_cast<ParticleComputeProgramBInstance*>(FindStandaloneProgram(ParticleProgram::B, FeatureLevel));
  GpuProgramResource* Resource = StandaloneResource(Program, FeatureLevel);
  if (!Resource) return false;
  // The platform code is passed on as well, because the number of entries per group depends on it.
  RecordProgramBPass(*Program, List, *Resource, FeatureLevelPlatform(FeatureLevel), Count, View, Buffer1, Buffer2, Value);
  return true;
}

void RecordProgramCPass(const ParticleComputeProgramCInstance& Program, GpuCommandList& List,
                        GpuProgramResource& Resource,
                        const GpuReadWriteBuffer& Buffer, uint32_t Value) {
  // The buffer is treated as 4-byte elements and its size decides the work: 1000 bytes are 250
  // elements, and (250 + 63) / 64 gives 4 groups. ElementCount tells the program the exact number,
  // since 4 groups would cover 256.
  const int32_t Count = int32_t(Buffer.NumBytes / 4);
  const uint32_t Groups = uint32_t((Count + 63) / 64);
  BeginProgram(List, Resource);
  const GpuWritableView* View = GetGpuResource<GpuWritableView>(Buffer.WriteView);
  if (IsBound(Program.Target)) SetWritable(List, Program, Program.Target, View);
  if (Program.FillValue.NumBytes != 0)
    GpuCommandList::SetShaderParameterBytes(List, &Program, Program.FillValue, &Value,
                                            std::min<int32_t>(Program.FillValue.NumBytes, 4));
  GpuCommandList::SetShaderParameterScalar(List, &Program, Program.ElementCount, &Count, 0);
  DispatchComputeProgram(List, &Program, Groups, 1, 1);
  // The target is unbound at once, so that the next pass can bind the filled buffer for reading.
  if (IsBound(Program.Target)) SetWritable(List, Program, Program.Target, nullptr);
}

// False means that the buffer keeps its old contents, so a caller that relies on the fill must
// test the result.
bool FindAndRecordProgramC(GpuCommandList& List, int32_t FeatureLevel, const GpuReadWriteBuffer& Buffer,
                           uint32_t Value) {
  auto* Program = static_cast<ParticleComputeProgramCInstance*>(FindStandaloneProgram(ParticleProgram::C, FeatureLevel));
  GpuProgramResource* Resource = StandaloneResource(Program, FeatureLevel);
  if (!Resource) return false;
  RecordProgramCPass(*Program, List, *Resource, Buffer, Value);
  return true;
}

namespace {
// A null entry is passed on as null content, so callers need no test before this one. The cast
// relies on the lookup being made with the script program's own type.
ScriptComputeProgram* ScriptProgramOf(const SharedShaderEntry* Entry) {
  return static_cast<ScriptComputeProgram*>(ShaderMapContent::FindProgram(
      Entry ? Entry->Content : nullptr, &GetParticleProgramType(ParticleProgram::Script), 0));
}
}  // namespace

// Uses whatever entry the holder has as current at the time of the call; the result does not
// follow later changes of the holder.
ProgramRef& FindPassShader(const ScriptGpuProgramHolder& Holder, ProgramRef& Out) {
  return FindPassShader(Holder.CurrentEntry, Out);
}

ProgramRef& FindPassShader(SharedShaderEntry* Entry, ProgramRef& Out) {
  // Cleared first, so that a reused Out cannot carry a program from an earlier lookup when Entry
  // is null.
  Out = ProgramRef{};
  if (!Entry) return Out;  // the soft miss stage selection expects
  // The entry is stored beside the program found in it, so the reference also tells which shared
  // content the program came from.
  Out = ProgramRef{ScriptProgramOf(Entry), Entry};
  return Out;
}

// Found starts as null and is returned as it is after a miss. Unlike FindStandaloneProgram this
// logs nothing, so the caller has to deal with the missing program.
ScriptComputeProgram* FindScriptProgram(const ShaderMap& Map) {
  ShaderObject* Found = nullptr;
  ShaderMap::FindShader(Map, Found, &GetParticleProgramType(ParticleProgram::Script), 0);
  return static_cast<ScriptComputeProgram*>(Found);
}

// Writes two uppercase digits per byte, high half first, so 20 bytes give 40 characters: byte 63
// becomes 3F, and byte 5 becomes 05 with its leading zero. Earlier text in Out is discarded, and
// the returned reference is Out itself.
String& DigestToText(const uint8_t (&Digest)[20], String& Out) {
  static constexpr char16_t Digits[] = u"0123456789ABCDEF";
  Out = String();
  for (uint8_t Byte : Digest) {
    Out += Digits[Byte >> 4];
    Out += Digits[Byte & 15];
  }
  return Out;
}
