/*
 * Lets one emitter's scripts read particle attributes of another emitter in the same effect
 * instance. InitPerInstanceData finds the source emitter by name and stores it in the instance
 * data, and the script functions reach its current buffer from there through ViewOf.
 * BindExternalFunction picks a body by function name; for the typed readers it also packs the
 * attribute name into a word that ReadAttributeBody unpacks on each call. GetFunctionSignatures
 * describes the same functions, so its name and pin order has to agree with the binder and the
 * bodies. A separate path carries the source's GPU record and name to the render proxy.
 */
#include "effects/providers/general/attribute_reader.h"

#include <bit>
#include <cstring>
#include <new>

#include "core/text_compare.h"
#include "effects/providers/general/general_declarations.h"
#include "effects/providers/general/general_providers.h"
#include "effects/providers/general/general_render_commands.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/vm_type_registry.h"

// The specifier key under which a script names the attribute to read; BindExternalFunction
// searches for it. The static is built once, on first use.
const InternedName& AttributeSpecifierName() {
  static const InternedName Name(u"Attribute");
  return Name;
}

// A linear search that gives the first match, or -1 when no variable has the same identity as Key.
int32_t FindVariableIndex(const VmVariableArray& Variables, const VmVariable& Key) {
  for (int32_t i = 0; i < Variables.GetCount(); ++i) {
    if (Variables[i].HasSameIdentity(Key)) return i;
  }
  return -1;
}

// The default case serves ParticleId, so a value outside the enumeration would also be read as a
// particle id.
const VmTypePair& ReaderTypePair(ReaderValueType Type) {
  switch (Type) {
    case ReaderValueType::Int: return Int32TypePair;
    case ReaderValueType::Bool: return BoolTypePair;
    case ReaderValueType::Float: return FloatTypePair;
    case ReaderValueType::Vector2: return Vector2TypePair;
    case ReaderValueType::Vector3: return Vector3TypePair;
    case ReaderValueType::Float4C: return Float4CTypePair;
    case ReaderValueType::Float4A: return Float4ATypePair;
    case ReaderValueType::Float4B: return Float4BTypePair;
    default: return ParticleIdTypePair;
  }
}

namespace {

// What the readers read of the source: the data set and its current buffer
// (null when there is none), and whether it simulates on the GPU.
struct SourceView {
  const EmitterRuntime* Emitter = nullptr;
  const ParticleDataSet* Set = nullptr;
  const ParticleDataBuffer* Buffer = nullptr;
};

// Each pointer is taken only if the one before it is set. A non-null Buffer therefore implies a
// Set and an Emitter, and callers need to test only the deepest one they use.
SourceView ViewOf(const AttributeReaderInstanceData* Data) {
  SourceView View;
  View.Emitter = Data ? Data->SourceEmitter : nullptr;
  View.Set = View.Emitter ? View.Emitter->DataSet : nullptr;
  View.Buffer = View.Set ? View.Set->CurrentBuffer : nullptr;
  return View;
}

// Either sign is enough. The typed readers treat such a source as absent, since they read the
// buffer's rows on the CPU.
bool SimulatesOnGpu(const EmitterRuntime& Emitter) { return Emitter.GpuRecord != nullptr || Emitter.IsGpuEmitter(); }

// One variable's rows in the current buffer: component c of particle p is
// Rows[c][p]; no rows (null) when the set lacks the variable, has fewer
// components for it than the type needs, or has no current buffer.
template <typename T, int32_t N>
struct Accessor {
  const T* Rows[N] = {};
  bool HasRows = false;

  // Every early return leaves HasRows false and the row pointers null, so callers must test
  // HasRows before touching Rows.
  Accessor(const SourceView& View, const VmVariable& Variable) {
    if (!View.Set || !View.Buffer) return;
    const DataSetLayoutEntry* Layout = View.Set->FindVariableLayout(Variable);
    if (!Layout) return;
    // Integer and float components are counted and numbered separately in the layout, so the
    // stored type selects the count, the start and the row getter together.
    constexpr bool IsInt = std::is_same_v<T, int32_t>;
    const int32_t Have = IsInt ? Layout->GetIntCount() : Layout->GetFloatCount();
    // A variable with more components than needed is accepted, and its first N are read.
    if (Have < N) return;
    const uint32_t Start = IsInt ? Layout->IntComponentStart : Layout->FloatComponentStart;
    const uint32_t Available = IsInt ? View.Set->IntComponentCount : View.Set->FloatComponentCount;
    // The sum is made in 64 bits because a 32-bit one could wrap: a start of 0xFFFFFFFF plus 2
    // would become 1 and pass the test.
    if (uint64_t(Start) + N > Available) return;
    for (int32_t c = 0; c < N; ++c) {
      if constexpr (IsInt) {
        // Components lie in consecutive rows. With Start 7 and N 2, component 0 is row 7 and
        // component 1 is row 8.
        Rows[c] = View.Buffer->GetIntRow(Start + uint32_t(c));
      } else {
        Rows[c] = View.Buffer->GetFloatRow(Start + uint32_t(c));
      }
    }
    HasRows = true;
  }
};

using IdAccessor = Accessor<int32_t, 2>;

// The persistent id is stored as two integers, the table index first and the acquire tag second,
// which is the order ResolveId compares them in.
VmVariable IdVariable() { return VmVariable(InternedName(ParticleIdAttributeName), ParticleIdTypePair); }

// The particle index a persistent id has now, or -1 (a free slot, a stale
// tag, an index outside the table or the buffer).
int32_t ResolveId(const SourceView& View, const IdAccessor& Ids, int32_t Index, int32_t Tag) {
  if (!View.Buffer) return -1;
  const DynArray<int32_t>& Table = View.Buffer->IdToIndex;
  if (Index < 0 || Index >= Table.GetCount()) return -1;
  const int32_t Particle = Table[Index];
  if (Particle < 0) return -1;
  // Index is not negative at this point, so the -1 pair can't match it. A set without id rows, or
  // a particle beyond the buffer, thus ends as -1 without a separate return.
  int32_t Stored[2] = {-1, -1};
  if (Ids.HasRows && uint32_t(Particle) < uint32_t(View.Buffer->NumInstances)) {
    Stored[0] = Ids.Rows[0][Particle];
    Stored[1] = Ids.Rows[1][Particle];
  }
  // The slot may have been given to a newer particle, so the stored pair decides. If Table[5] is 2
  // and particle 2 stores (5, 31), the id (5, 31) gives 2 while (5, 30) gives -1.
  return Stored[0] == Index && Stored[1] == Tag ? Particle : -1;
}

// What each value type reads and gives when it has nothing.
template <ReaderValueType Type>
struct ReaderTraits;

// The defaults come through the variadic part because braces don't protect commas in a macro
// argument; a list such as {-1, -1} would otherwise be split in two.
#define READER_TRAITS(TYPE, STORED, COUNT, ...)                                 \
  template <>                                                                  \
  struct ReaderTraits<ReaderValueType::TYPE> {                                 \
    using Stored = STORED;                                                     \
    static constexpr int32_t Count = COUNT;                                    \
    static constexpr Stored Default[COUNT] = __VA_ARGS__;                      \
  };
// Bool is stored as int32_t, so Accessor looks for it among the integer rows. The ParticleId
// default of (-1, -1) is an id that ResolveId refuses, so it can be passed on without finding a
// particle.
READER_TRAITS(Int, int32_t, 1, {0})
READER_TRAITS(Bool, int32_t, 1, {0})
READER_TRAITS(Float, float, 1, {0.0f})
READER_TRAITS(Vector2, float, 2, {DefaultVector2.x, DefaultVector2.y})
READER_TRAITS(Vector3, float, 3, {DefaultVector.x, DefaultVector.y, DefaultVector.z})
READER_TRAITS(Float4C, float, 4, {0.0f, 0.0f, 0.0f, 0.0f})
READER_TRAITS(Float4A, float, 4, {DefaultFloat4A[0], DefaultFloat4A[1], DefaultFloat4A[2], DefaultFloat4A[3]})
READER_TRAITS(Float4B, float, 4, {DefaultFloat4B[0], DefaultFloat4B[1], DefaultFloat4B[2], DefaultFloat4B[3]})
READER_TRAITS(ParticleId, int32_t, 2, {-1, -1})
#undef READER_TRAITS

}  // namespace

// ---------------------------------------------------------------------------
// The plain functions.

namespace {

void WriteCount(VmContext& Context, bool Spawned) {
  const SourceView View = ViewOf(static_cast<const AttributeReaderInstanceData*>(VmContext::ReadUserData(Context)));
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  // The value is worked out once and repeated for every instance; a missing buffer counts as 0.
  const int32_t Value = View.Buffer ? (Spawned ? View.Buffer->SpawnedCount : View.Buffer->NumInstances) : 0;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) WriteLane(Out, Value);
}

}  // namespace

void GetNumParticlesBody(AttributeReaderProvider&, VmContext& Context) { WriteCount(Context, false); }
void GetNumSpawnedParticlesBody(AttributeReaderProvider&, VmContext& Context) { WriteCount(Context, true); }

void GetSpawnedIdAtIndexBody(AttributeReaderProvider&, VmContext& Context) {
  const SourceView View = ViewOf(static_cast<const AttributeReaderInstanceData*>(VmContext::ReadUserData(Context)));
  VmInputOperand In;
  VmContext::DecodeInputOperand(In, Context);
  VmOutputOperand Out[3];
  // The outputs are decoded in the pin order given by GetFunctionSignatures: Valid, Index,
  // AcquireTag.
  for (VmOutputOperand& Each : Out) VmContext::DecodeOutputOperand(Each, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const int32_t At = ReadIntLane(In);
    if (View.Set && At >= 0 && At < View.Set->SpawnedIds.GetCount()) {
      WriteLane(Out[0], VmTrue);
      WriteLane(Out[1], View.Set->SpawnedIds[At]);
      // The ids in SpawnedIds carry no tag of their own here, so each one is paired with the set's
      // single IdAcquireTag.
      WriteLane(Out[2], int32_t(View.Set->IdAcquireTag));
    } else {
      // Index 0 can also be a real answer, so a script has to look at Valid to tell the two apart.
      for (VmOutputOperand& Each : Out) WriteLane(Each, int32_t(0));
    }
  }
}

void GetParticleIndexBody(AttributeReaderProvider&, VmContext& Context) {
  const SourceView View = ViewOf(static_cast<const AttributeReaderInstanceData*>(VmContext::ReadUserData(Context)));
  VmInputOperand In[2];
  for (VmInputOperand& Each : In) VmContext::DecodeInputOperand(Each, Context);
  VmOutputOperand Out;
  VmContext::DecodeOutputOperand(Out, Context);
  // The layout lookup is done once before the loop, leaving only table and row reads for each
  // instance.
  const IdAccessor Ids(View, IdVariable());
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const int32_t Index = ReadIntLane(In[0]);
    const int32_t Tag = ReadIntLane(In[1]);
    WriteLane(Out, ResolveId(View, Ids, Index, Tag));
  }
}

// ---------------------------------------------------------------------------
// The typed readers.

template <ReaderValueType Type, bool ById>
void ReadAttributeBody(AttributeReaderProvider&, VmContext& Context, uint64_t Word) {
  using Traits = ReaderTraits<Type>;
  using Stored = typename Traits::Stored;
  constexpr int32_t N = Traits::Count;
  const SourceView View = ViewOf(static_cast<const AttributeReaderInstanceData*>(VmContext::ReadUserData(Context)));
  // The by-id form takes an index and a tag, the by-index form just a particle index.
  VmInputOperand Decoded[ById ? 2 : 1];
  for (VmInputOperand& Each : Decoded) VmContext::DecodeInputOperand(Each, Context);
  // The first output is Valid, followed by one output for each component of the value.
  VmOutputOperand DecodedOut[N + 1];
  for (VmOutputOperand& Each : DecodedOut) VmContext::DecodeOutputOperand(Each, Context);
  // The loop works on copies whose addresses never escape, so the compiler
  // keeps them in registers instead of reloading them after every store
  // (an unwanted output's address still points at its decoded record's
  // scratch, which lives to the end of the call).
  VmInputOperand In[ById ? 2 : 1];
  for (int32_t k = 0; k < (ById ? 2 : 1); ++k) In[k] = Decoded[k];
  VmOutputOperand Valid = DecodedOut[0];
  VmOutputOperand Out[N];
  for (int32_t c = 0; c < N; ++c) Out[c] = DecodedOut[c + 1];

  // Valid and all components are written together, so an instance without a particle still gets
  // defined values.
  const auto WriteInvalid = [&] {
    WriteLane(Valid, VmFalse);
    for (int32_t c = 0; c < N; ++c) WriteLane(Out[c], Traits::Default[c]);
  };
  // The order of the tests matters: the emitter and the buffer are checked before they are
  // dereferenced. An empty buffer is a shortcut for the by-index form only; by id, ResolveId
  // refuses each request on its own.
  const bool NoSource = !View.Emitter || !View.Buffer || SimulatesOnGpu(*View.Emitter) ||
                        (!ById && View.Buffer->NumInstances == 0);
  if (NoSource) {
    for (int32_t i = 0; i < Context.InstanceCount; ++i) {
      // The inputs are read even though their values go unused, so reads and writes stay paired
      // for every instance as in the main loop.
      for (VmInputOperand& Each : In) ReadIntLane(Each);
      WriteInvalid();
    }
    return;
  }
  InternedName Attribute;
  // The low half of the word is the name's index and the high half its number: 0x0000000300000012
  // gives Index 18 and Number 3. BindExternalFunction made the word with ToWord, so both places
  // must agree on this layout.
  Attribute.Index = uint32_t(Word);
  Attribute.Number = int32_t(uint32_t(Word >> 32));
  // The attribute is looked up again on every call, because the word carries only its name and not
  // a row position.
  const Accessor<Stored, N> Values(View, VmVariable(Attribute, ReaderTypePair(Type)));
  const IdAccessor Ids(View, IdVariable());
  const int32_t Count = View.Buffer->NumInstances;
  // A valid particle whose attribute has no rows gives the type's default
  // (the by-id four-float reader its own missing value).
  Stored Missing[N];
  for (int32_t c = 0; c < N; ++c) {
    if constexpr (Type == ReaderValueType::Float4C && ById) {
      Missing[c] = Float4CMissingValue[c];
    } else {
      Missing[c] = Traits::Default[c];
    }
  }
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    int32_t Particle;
    if constexpr (ById) {
      const int32_t Index = ReadIntLane(In[0]);
      const int32_t Tag = ReadIntLane(In[1]);
      Particle = ResolveId(View, Ids, Index, Tag);
      if (Particle >= Count) Particle = -1;
    } else {
      const int32_t At = ReadIntLane(In[0]);
      // Only 0 to Count - 1 are particles. With Count 10, 9 is kept, while 10 and -1 both become
      // -1.
      Particle = At >= 0 && At < Count ? At : -1;
    }
    if (Particle < 0) {
      WriteInvalid();
      continue;
    }
    // Valid tells that the particle exists, not that the attribute does; when the rows are missing
    // it is still true and the value comes from Missing.
    WriteLane(Valid, VmTrue);
    for (int32_t c = 0; c < N; ++c) WriteLane(Out[c], Values.HasRows ? Values.Rows[c][Particle] : Missing[c]);
  }
}

// The template's body is defined in this source file, so code that sees only a declaration can
// link just to the combinations instantiated here. A new value type needs a line below, a
// READER_TRAITS entry and a case in both ReaderTypePair and HandOverReaderOf.
#define INSTANTIATE_READERS(TYPE)                                                                              \
  template void ReadAttributeBody<ReaderValueType::TYPE, true>(AttributeReaderProvider&, VmContext&, uint64_t); \
  template void ReadAttributeBody<ReaderValueType::TYPE, false>(AttributeReaderProvider&, VmContext&, uint64_t);
INSTANTIATE_READERS(Int)
INSTANTIATE_READERS(Bool)
INSTANTIATE_READERS(Float)
INSTANTIATE_READERS(Vector2)
INSTANTIATE_READERS(Vector3)
INSTANTIATE_READERS(Float4C)
INSTANTIATE_READERS(Float4A)
INSTANTIATE_READERS(Float4B)
INSTANTIATE_READERS(ParticleId)
#undef INSTANTIATE_READERS

// ---------------------------------------------------------------------------
// The provider: source lookup, binder, table, source report.

bool AttributeReaderProvider::InitPerInstanceData(void* Data, EffectInstance* Instance) {
  // Only a matching source emitter gives true. Without one, SourceEmitter stays unset and the
  // script functions answer with zeros, -1 or their defaults.
  if (!Data) return false;
  // The object is constructed before anything can fail, so DestroyPerInstanceData finds a live
  // object to destroy even after a false answer given non-null Data.
  auto* Made = ::new (Data) AttributeReaderInstanceData();
  Made->Instance = Instance;
  if (!Instance) return false;
  String Name;
  for (const EmitterRuntimeRef& Each : Instance->EmitterRuntimes) {
    // The reference keeps the runtime alive while it is examined.
    const EmitterRuntimeRef Held = Each;
    EmitterRuntime* Runtime = Held.Get();
    if (!Runtime || !Runtime->Asset) continue;
    Runtime->Asset->CopyName(Name);
    // The first emitter with an equal name wins, and later ones of the same name are not looked
    // at.
    if (CompareWideText(Name.GetText(), SourceEmitterName.GetText()) != 0) continue;
    Made->SourceEmitter = Runtime;
    if (auto* Proxy = static_cast<AttributeReaderProxy*>(RenderProxy)) {
      // The record is keyed by the instance's UniqueId, the same key that DestroyPerInstanceData
      // uses to remove it.
      AddAttributeReaderRecordCommand::RunOrEnqueue({Proxy, Instance->UniqueId});
    }
    return true;
  }
  return false;
}

void AttributeReaderProvider::DestroyPerInstanceData(void* Data, EffectInstance* Instance) {
  // Removal is requested whether or not Init found a source, so the command can meet an id for
  // which no record was added.
  if (Instance) {
    if (auto* Proxy = static_cast<AttributeReaderProxy*>(RenderProxy))
      RemoveAttributeReaderRecordCommand::RunOrEnqueue({Proxy, Instance->UniqueId});
  }
  if (Data) static_cast<AttributeReaderInstanceData*>(Data)->~AttributeReaderInstanceData();
}

void AttributeReaderProvider::WriteGpuInstanceData(void* Destination, void* Data, uint64_t) {
  if (!Destination) return;
  // The payload is constructed before the source is checked, so a non-null Destination holds a
  // default payload even when there is no source.
  auto* Payload = ::new (Destination) AttributeReaderRenderPayload();
  const auto* Instance = static_cast<const AttributeReaderInstanceData*>(Data);
  const EmitterRuntime* Source = Instance ? Instance->SourceEmitter : nullptr;
  if (!Source) return;
  Payload->SourceContext = Source->GpuRecord;
  if (Source->Asset) {
    String Name;
    Source->Asset->CopyName(Name);
    // The name travels as an InternedName and is turned back into text in TakePerInstanceData.
    Payload->SourceName = InternedName(Name.GetText());
  }
}

void AttributeReaderProxy::TakePerInstanceData(void* Data, const uint64_t* OwnerKey) {
  if (!Data || !OwnerKey) return;
  const auto& Payload = *static_cast<const AttributeReaderRenderPayload*>(Data);
  AttributeReaderRenderData Taken;
  Taken.SourceContext = Payload.SourceContext;
  if (!Payload.SourceName.IsNone()) Taken.SourceName = Payload.SourceName.ToString();
  // Without a GPU record null is passed and the name is dropped. Taken is a local, so
  // TakeInstanceData must copy whatever it keeps.
  TakeInstanceData(Payload.SourceContext ? &Taken : nullptr, *OwnerKey);
}

void AttributeReaderProvider::AppendEmitterDependencies(const void* Data, EffectInstance*,
                                                        DynArray<EmitterRuntime*>& Dependencies) const {
  const auto* Reader = static_cast<const AttributeReaderInstanceData*>(Data);
  // The source is reported so that the caller can take this emitter's dependence on it into
  // account; if Init found none, the list stays as it was.
  if (Reader && Reader->SourceEmitter) Dependencies.Add(Reader->SourceEmitter);
}

namespace {

using ReaderWordBody = void (*)(AttributeReaderProvider&, VmContext&, uint64_t);

// Type and ById are fixed at compile time and select the body, while the attribute name stays a
// run-time value in Word.
template <ReaderValueType Type, bool ById>
void HandOverReader(VmBoundFunction& Out, AttributeReaderProvider* Provider, uint64_t Word) {
  HandOverBoundCall<VmExternalWordFunctionBinding<AttributeReaderProvider, &ReadAttributeBody<Type, ById>>>(
      Out, Provider, Word);
}

// Turns the run-time type into a template argument. The cases must agree with ReaderTypePair,
// because the binder checks the variable against that pair and the body chosen here reads it.
template <bool ById>
void HandOverReaderOf(ReaderValueType Type, VmBoundFunction& Out, AttributeReaderProvider* Provider, uint64_t Word) {
  switch (Type) {
    case ReaderValueType::Int: return HandOverReader<ReaderValueType::Int, ById>(Out, Provider, Word);
    case ReaderValueType::Bool: return HandOverReader<ReaderValueType::Bool, ById>(Out, Provider, Word);
    case ReaderValueType::Float: return HandOverReader<ReaderValueType::Float, ById>(Out, Provider, Word);
    case ReaderValueType::Vector2: return HandOverReader<ReaderValueType::Vector2, ById>(Out, Provider, Word);
    case ReaderValueType::Vector3: return HandOverReader<ReaderValueType::Vector3, ById>(Out, Provider, Word);
    case ReaderValueType::Float4C: return HandOverReader<ReaderValueType::Float4C, ById>(Out, Provider, Word);
    case ReaderValueType::Float4A: return HandOverReader<ReaderValueType::Float4A, ById>(Out, Provider, Word);
    case ReaderValueType::Float4B: return HandOverReader<ReaderValueType::Float4B, ById>(Out, Provider, Word);
    default: return HandOverReader<ReaderValueType::ParticleId, ById>(Out, Provider, Word);
  }
}

}  // namespace

// Out is left unchanged when nothing matches. The four plain functions bind by name alone, even
// without a source; the typed readers also need an attribute specifier and a source that has the
// variable.
void AttributeReaderProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                                                   VmBoundFunction& Out) {
  const InternedName* Names = AttributeReaderFunctionNames;
  using F = ReaderFunction;
  if (Request.Name == Names[int32_t(F::GetNumSpawnedParticles)]) {
    return HandOverBoundCall<VmExternalFunctionBinding<AttributeReaderProvider, &GetNumSpawnedParticlesBody>>(Out, this);
  }
  if (Request.Name == Names[int32_t(F::GetSpawnedIdAtIndex)]) {
    return HandOverBoundCall<VmExternalFunctionBinding<AttributeReaderProvider, &GetSpawnedIdAtIndexBody>>(Out, this);
  }
  if (Request.Name == Names[int32_t(F::GetNumParticles)]) {
    return HandOverBoundCall<VmExternalFunctionBinding<AttributeReaderProvider, &GetNumParticlesBody>>(Out, this);
  }
  if (Request.Name == Names[int32_t(F::GetParticleIndex)]) {
    return HandOverBoundCall<VmExternalFunctionBinding<AttributeReaderProvider, &GetParticleIndexBody>>(Out, this);
  }
  const VmFunctionSpecifier* Specifier = nullptr;
  for (const VmFunctionSpecifier& Each : Request.Specifiers) {
    if (Each.Key == AttributeSpecifierName()) {
      Specifier = &Each;
      break;
    }
  }
  // A typed reader can't be bound without knowing which attribute it reads.
  if (!Specifier) return;
  constexpr int32_t FirstById = int32_t(F::IntById);
  constexpr int32_t FirstByIndex = int32_t(F::IntByIndex);
  constexpr int32_t TypeCount = int32_t(ReaderValueType::Count);
  // The loop relies on the by-id names being followed directly by the by-index names, both in the
  // order of ReaderValueType. The distance from the start of its block is then the type:
  // FirstByIndex + 2 is the by-index reader of type 2.
  for (int32_t k = FirstById; k < FirstByIndex + TypeCount; ++k) {
    if (Request.Name != Names[k]) continue;
    const bool ById = k < FirstByIndex;
    const auto Type = ReaderValueType(ById ? k - FirstById : k - FirstByIndex);
    const SourceView View = ViewOf(static_cast<const AttributeReaderInstanceData*>(InstanceData));
    if (!View.Set) return;
    // Name and type must both match, so an attribute of the right name but another type leaves the
    // function unbound.
    if (FindVariableIndex(View.Set->Variables, VmVariable(Specifier->Value, ReaderTypePair(Type))) < 0) return;
    const uint64_t Word = Specifier->Value.ToWord();
    return ById ? HandOverReaderOf<true>(Type, Out, this, Word) : HandOverReaderOf<false>(Type, Out, this, Word);
  }
}

void AttributeReaderProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const InternedName* Names = AttributeReaderFunctionNames;
  const ReflectedStruct* I = Int32TypePair.TypeObject;
  const ReflectedStruct* B = BoolTypePair.TypeObject;
  // The four plain functions are given in the order of the name table. Their pins must follow the
  // order in which the bodies decode operands, inputs before outputs.
  AppendProviderSignatures(Out, GetClass(), u"Reader",
                           {{Names[0], {}, {{u"Count", I}}},
                            {Names[1], {{u"SpawnIndex", I}}, {{u"Valid", B}, {u"Index", I}, {u"AcquireTag", I}}},
                            {Names[2], {}, {{u"Count", I}}},
                            {Names[3], {{u"Index", I}, {u"AcquireTag", I}}, {{u"ParticleIndex", I}}}});
  constexpr int32_t TypeCount = int32_t(ReaderValueType::Count);
  // Family 0 is by id and family 1 by index. The name's position is 4 + Family * TypeCount + t, so
  // family 1 with t 2 uses entry 4 + TypeCount + 2, which has to be the entry the binder finds for
  // the same reader.
  for (int32_t Family = 0; Family < 2; ++Family) {
    for (int32_t t = 0; t < TypeCount; ++t) {
      const ProviderPinSpec ByIdInputs[] = {{u"Index", I}, {u"AcquireTag", I}};
      const ProviderPinSpec ByIndexInputs[] = {{u"ParticleIndex", I}};
      // Value is one pin whatever the type, whereas ReadAttributeBody decodes one output per
      // component, for example three for Vector3.
      const ProviderPinSpec Outputs[] = {{u"Valid", B}, {u"Value", ReaderTypePair(ReaderValueType(t)).TypeObject}};
      // The two arrays differ in length and so in type; converting both to a span gives the
      // conditional a common type. The spans only point at the arrays, which live until the end of
      // this pass.
      std::span<const ProviderPinSpec> Inputs = Family == 0 ? std::span<const ProviderPinSpec>(ByIdInputs)
                                                            : std::span<const ProviderPinSpec>(ByIndexInputs);
      AppendProviderSignature(Out, GetClass(), u"Reader", Names[4 + Family * TypeCount + t], Inputs, Outputs,
                              ProviderFunctionFlags);
    }
  }
}
