/*
 * Lets effect scripts trace lines against the scene and query its depth and distance field. The
 * asynchronous functions queue a query in the instance's TraceQueryState and return an id, and a
 * later call passes that id back to read the result; the synchronous one traces on the spot. The
 * collect hook runs in PreSimulateInstance and the submit hook in PostSimulateInstance. Every
 * processor body holds CollisionQueryLock while it goes through its instances. The GPU-only
 * functions write fixed values on the processor and get their real work from the text that
 * WriteFunctionText appends.
 */
#include "effects/providers/general/collision_query.h"

#include <mutex>
#include <new>

#include "effects/providers/functions/trace_queries.h"
#include "effects/providers/general/general_declarations.h"
#include "effects/providers/general/general_providers.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/compute_program_text.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/vm_type_registry.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/fields.h"

// Indexed by CollisionFunction, so the order has to follow that enumeration. The Bodies array of
// the binder uses the same order, and GetFunctionSignatures picks names from here by plain number.
const char16_t* const CollisionFunctionTexts[int32_t(CollisionFunction::Count)] = {
    u"SubmitCollisionQuery", u"ReadCollisionQueryResult", u"QueryCollisionAsync", u"TraceLineSync",
    u"TraceLineAsync",       u"GpuCollisionQuery",        u"GpuPointQueryWithSurface", u"GpuPointQuery"};

namespace {

using CollisionBody = void (*)(CollisionQueryProvider&, VmContext&);

// The batch of the calling instance, or null when the handle selects no
// data (every function then answers as for a failed query).
TraceQueryState* BatchOf(VmContext& Context) {
  // Reading the handle takes the first operand from the stream, so each body calls this before it
  // decodes its inputs and outputs.
  auto* Data = static_cast<TraceQueryInstanceData*>(VmContext::ReadUserData(Context));
  return Data ? &Data->State : nullptr;
}

// The operands of one call, decoded in stream order into plain arrays.
template <int32_t N>
void DecodeInputs(VmInputOperand (&In)[N], VmContext& Context) {
  // Inputs have to be decoded before outputs, and N must equal the number of lanes in the
  // signature, since a wrong count would shift every operand after it.
  for (VmInputOperand& Each : In) VmContext::DecodeInputOperand(Each, Context);
}
template <int32_t N>
void DecodeOutputs(VmOutputOperand (&Out)[N], VmContext& Context) {
  for (VmOutputOperand& Each : Out) VmContext::DecodeOutputOperand(Each, Context);
}
// In points at the first of three consecutive operands, one for each component: passing &In[4]
// reads operands 4, 5 and 6.
Vector3 ReadVector(VmInputOperand* In) {
  const float X = ReadFloatLane(In[0]), Y = ReadFloatLane(In[1]), Z = ReadFloatLane(In[2]);
  return {X, Y, Z};
}
void WriteVector(VmOutputOperand* Out, const Vector3& V) {
  WriteLane(Out[0], V.x);
  WriteLane(Out[1], V.y);
  WriteLane(Out[2], V.z);
}
// Steps past the instance without writing (the register keeps its value).
void SkipLane(VmOutputOperand& Out) { Out.Address += 4 * Out.Wanted; }

// The read of a previous id through the other half.
bool ReadPrevious(const TraceQueryState* Batch, int32_t Id, TraceResult& Result) {
  // A missing batch counts as a failed read. Callers use Result only after a true answer.
  return Batch && Batch->ReadResult(Id, Result);
}

}  // namespace

// Does two things for each instance: it queues a new query along the velocity, then reads the
// result of the id handed in. The script keeps the returned id and passes it back later, so a
// result belongs to an earlier position than the one given in the same call. When the earlier id
// has no result, the new id is still returned and the other outputs become zero.
void QueryCollisionAsyncBody(CollisionQueryProvider&, VmContext& Context) {
  TraceQueryState* Batch = BatchOf(Context);
  // Lanes: 1 + 3 + 3 + 1 + 1 + 1 = 10, as a vector takes three operands.
  VmInputOperand In[10];  // previous id, position, velocity, step, size, a GPU-only value
  VmOutputOperand Out[10];  // id, valid, position, normal, surface A, surface B
  DecodeInputs(In, Context);
  DecodeOutputs(Out, Context);
  // Taken once for the whole loop, so the queries of one call are queued without another holder of
  // the lock coming between them.
  std::lock_guard<CriticalSection> Guard(CollisionQueryLock);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    // All inputs of an instance are read before its first output is written, so a register used
    // for both the previous and the new id still gives the old value here.
    const int32_t Previous = ReadIntLane(In[0]);
    const Vector3 Position = ReadVector(&In[1]);
    const Vector3 Velocity = ReadVector(&In[4]);
    const float Step = ReadFloatLane(In[7]);
    const float Size = ReadFloatLane(In[8]);
    // This value matters only to the shader text. It is read and dropped so that its operand moves
    // on with the others.
    ReadFloatLane(In[9]);
    // The call takes the size before the step, while the operands have the step first. Without a
    // batch the id is -1.
    WriteLane(Out[0], Batch ? Batch->QueueAlongDirection(Position, Velocity, Size, Step) : -1);
    TraceResult Result;
    if (ReadPrevious(Batch, Previous, Result)) {
      WriteLane(Out[1], VmTrue);
      WriteVector(&Out[2], Result.HitPoint);
      WriteVector(&Out[5], Result.HitNormal);
      WriteLane(Out[8], Result.HitObjectValueA);
      WriteLane(Out[9], Result.HitObjectValueB);
    } else {
      // Starts at 1 because Out[0] already holds the new id. An integer zero has the same bits as
      // 0.0f, so one value serves the flag, the vectors and the surface lanes.
      for (int32_t k = 1; k < 10; ++k) WriteLane(Out[k], 0);
    }
  }
}

// Only queues: it is QueryCollisionAsync without a size (0 is passed) and without reading an
// earlier result. The id it returns is meant for ReadCollisionQueryResult.
void SubmitCollisionQueryBody(CollisionQueryProvider&, VmContext& Context) {
  TraceQueryState* Batch = BatchOf(Context);
  VmInputOperand In[7];  // position, velocity, step
  VmOutputOperand Out[1];
  DecodeInputs(In, Context);
  DecodeOutputs(Out, Context);
  std::lock_guard<CriticalSection> Guard(CollisionQueryLock);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const Vector3 Position = ReadVector(&In[0]);
    const Vector3 Velocity = ReadVector(&In[3]);
    const float Step = ReadFloatLane(In[6]);
    WriteLane(Out[0], Batch ? Batch->QueueAlongDirection(Position, Velocity, 0.0f, Step) : -1);
  }
}

// Reads the result of an id without queuing anything. Unlike the other queries, a failed read does
// not clear the vectors, so a script has to look at the valid flag before it uses them.
void ReadCollisionQueryResultBody(CollisionQueryProvider&, VmContext& Context) {
  TraceQueryState* Batch = BatchOf(Context);
  VmInputOperand In[1];
  VmOutputOperand Out[10];  // valid, position, the third vector, normal
  DecodeInputs(In, Context);
  DecodeOutputs(Out, Context);
  std::lock_guard<CriticalSection> Guard(CollisionQueryLock);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    TraceResult Result;
    if (ReadPrevious(Batch, ReadIntLane(In[0]), Result)) {
      WriteLane(Out[0], VmTrue);
      WriteVector(&Out[1], Result.HitPoint);
      // Nothing fills the third vector: results carry it as zero.
      WriteVector(&Out[4], Result.ThirdVector);
      WriteVector(&Out[7], Result.HitNormal);
    } else {
      // Only the flag: the other outputs keep what they hold.
      WriteLane(Out[0], VmFalse);
      // The nine other operands still have to step on. If instance 0 failed without this and
      // instance 1 succeeded, the position of instance 1 would land in the place of instance 0.
      for (int32_t k = 1; k < 10; ++k) SkipLane(Out[k]);
    }
  }
}

// Traces each line at once and returns its result in the same call, so there is no id. The lock
// stays held through all the traces of the call.
void TraceLineSyncBody(CollisionQueryProvider&, VmContext& Context) {
  TraceQueryState* Batch = BatchOf(Context);
  VmInputOperand In[7];  // start, end, channel
  VmOutputOperand Out[10];  // hit, overlap, position, normal, surface A, surface B
  DecodeInputs(In, Context);
  DecodeOutputs(Out, Context);
  std::lock_guard<CriticalSection> Guard(CollisionQueryLock);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const Vector3 Start = ReadVector(&In[0]);
    const Vector3 End = ReadVector(&In[3]);
    const int32_t Channel = ReadIntLane(In[6]);
    TraceResult Result;
    // Result stands before Channel here, whereas QueueBetweenPoints takes the channel right after
    // the end point.
    if (Batch && Batch->TraceNow(Start, End, Result, Channel)) {
      WriteLane(Out[0], VmTrue);
      // The first flag says that the trace gave a result; this second one passes on the result's
      // own hit flag.
      WriteLane(Out[1], Result.HitFlag ? VmTrue : VmFalse);
      WriteVector(&Out[2], Result.HitPoint);
      WriteVector(&Out[5], Result.HitNormal);
      WriteLane(Out[8], Result.HitObjectValueA);
      WriteLane(Out[9], Result.HitObjectValueB);
    } else {
      // Starts at 0, as there is no id to keep: the hit flag is cleared together with the rest.
      for (int32_t k = 0; k < 10; ++k) WriteLane(Out[k], 0);
    }
  }
}

// Follows the pattern of QueryCollisionAsync, queuing first and then reading the previous id, but
// takes both end points and a channel instead of a position, velocity and step. It also returns
// the overlap flag, which makes 11 output lanes.
void TraceLineAsyncBody(CollisionQueryProvider&, VmContext& Context) {
  TraceQueryState* Batch = BatchOf(Context);
  VmInputOperand In[8];  // previous id, start, end, channel
  VmOutputOperand Out[11];  // id, valid, overlap, position, normal, surface A, surface B
  DecodeInputs(In, Context);
  DecodeOutputs(Out, Context);
  std::lock_guard<CriticalSection> Guard(CollisionQueryLock);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const int32_t Previous = ReadIntLane(In[0]);
    const Vector3 Start = ReadVector(&In[1]);
    const Vector3 End = ReadVector(&In[4]);
    const int32_t Channel = ReadIntLane(In[7]);
    // Queued whether or not the previous id has a result, so a chain of ids goes on after a failed
    // read.
    WriteLane(Out[0], Batch ? Batch->QueueBetweenPoints(Start, End, Channel) : -1);
    TraceResult Result;
    if (ReadPrevious(Batch, Previous, Result)) {
      WriteLane(Out[1], VmTrue);
      WriteLane(Out[2], Result.HitFlag ? VmTrue : VmFalse);
      WriteVector(&Out[3], Result.HitPoint);
      WriteVector(&Out[6], Result.HitNormal);
      WriteLane(Out[9], Result.HitObjectValueA);
      WriteLane(Out[10], Result.HitObjectValueB);
    } else {
      for (int32_t k = 1; k < 11; ++k) WriteLane(Out[k], 0);
    }
  }
}

namespace {

// The processor answer of a GPU-only function: fixed values to every
// instance.
template <int32_t InputCount, int32_t OutputCount>
void WriteCollisionDefaults(VmContext& Context, const float (&Values)[OutputCount]) {
  // The handle and the inputs are decoded only to bring the stream to the outputs; their values
  // are not used. OutputCount follows from the length of Values, but InputCount has to be given
  // and must match the signature.
  VmContext::ReadUserData(Context);
  VmInputOperand In[InputCount];
  VmOutputOperand Out[OutputCount];
  DecodeInputs(In, Context);
  DecodeOutputs(Out, Context);
  std::lock_guard<CriticalSection> Guard(CollisionQueryLock);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    for (int32_t k = 0; k < OutputCount; ++k) WriteLane(Out[k], Values[k]);
  }
}

}  // namespace

// Nine input lanes: two vectors, the step, the size and the distance field flag.
void GpuCollisionQueryBody(CollisionQueryProvider&, VmContext& Context) {
  static constexpr float Values[7] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};  // false, (0,0,0), (0,0,1)
  WriteCollisionDefaults<9>(Context, Values);
}

// Three input lanes for the position. The eleven outputs are the distance, the surface position,
// the inside flag, the normal and the velocity.
void GpuPointQueryWithSurfaceBody(CollisionQueryProvider&, VmContext& Context) {
  // -1, (0,0,0), false, (0,0,1), (0,0,0)
  static constexpr float Values[11] = {-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  WriteCollisionDefaults<3>(Context, Values);
}

void GpuPointQueryBody(CollisionQueryProvider&, VmContext& Context) {
  static constexpr float Values[4] = {-1.0f, 0.0f, 0.0f, 1.0f};  // -1, (0,0,1)
  WriteCollisionDefaults<3>(Context, Values);
}

// ---------------------------------------------------------------------------
// Per-instance data and the hooks around the scripts.

int32_t CollisionQueryProvider::PerInstanceDataSize() const { return int32_t(sizeof(TraceQueryInstanceData)); }

// Constructs the data in the caller's memory first and only then initializes it for the instance.
// The object therefore exists even when the initialization answers false. A null block answers
// false.
bool CollisionQueryProvider::InitPerInstanceData(void* Data, EffectInstance* Instance) {
  if (!Data) return false;
  auto* Made = ::new (Data) TraceQueryInstanceData();
  return TraceQueryInitInstanceData(*Made, Instance);
}

// Runs the destructor by hand because the object was made by placement new; the memory itself
// stays with the caller.
void CollisionQueryProvider::DestroyPerInstanceData(void* Data, EffectInstance*) {
  if (Data) static_cast<TraceQueryInstanceData*>(Data)->~TraceQueryInstanceData();
}

// Calls the collect hook ahead of the scripts, the counterpart of the submit hook in
// PostSimulateInstance. Without data there is nothing to do and the answer is false.
bool CollisionQueryProvider::PreSimulateInstance(void* Data, EffectInstance*, float) {
  return Data ? TraceQueryCollectHook(*static_cast<TraceQueryInstanceData*>(Data)) : false;
}

bool CollisionQueryProvider::PostSimulateInstance(void* Data, EffectInstance*, float) {
  return Data ? TraceQuerySubmitHook(*static_cast<TraceQueryInstanceData*>(Data)) : false;
}

// ---------------------------------------------------------------------------
// Type registration, table, binder.

namespace {

// The trace channel's pins: the enumeration's type object (kind 3), the
// int32 type while the host registers no channel enumeration.
VmTypePair ChannelPair(const ReflectedEnum* Channel) {
  // The kind is filled in even when there is no enumeration, so callers have to test TypeObject
  // before they use the pair.
  VmTypePair Pair;
  Pair.TypeObject = Channel ? ReflectedEnumType::Get(Channel) : nullptr;
  Pair.TypeKind = VmTypeKindEnum;
  return Pair;
}

void RegisterQueryPair(const VmTypePair& Pair) {
  AddUniqueTypePair(RegisteredTypes, Pair);
  AddUniqueTypePair(RegisteredTypesGroupA, Pair);
  // The last list takes only pairs that IsKnownVmType accepts; the first two take each pair.
  if (IsKnownVmType(Pair)) AddUniqueTypePair(RegisteredTypesGroupB, Pair);
}

}  // namespace

void CollisionQueryProvider::RegisterTypes() const {
  VmTypePair Provider;
  Provider.TypeObject = GetClass();
  Provider.TypeKind = VmTypeKindObject;
  RegisterQueryPair(Provider);
  // A channel pair without a type object would stand for no type at all.
  const VmTypePair Channel = ChannelPair(ChannelType);
  if (Channel.TypeObject) RegisterQueryPair(Channel);
}

// Only the template object registers the types, so further objects of the class do not repeat it.
// The base class is initialized first.
void CollisionQueryProvider::PostInitialize() {
  FunctionProvider::PostInitialize();
  if (IsTemplateObject(this)) RegisterTypes();
}

void CollisionQueryProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  const ReflectedStruct* F = GetVmFloatType();
  const ReflectedStruct* I = GetVmInt32Type();
  const ReflectedStruct* B = GetVmBoolType();
  const ReflectedStruct* V = GetVmVector3Type();
  const VmTypePair ChannelTypePair = ChannelPair(ChannelType);
  // The channel pin falls back to int32 when there is no enumeration. The trace bodies read the
  // channel as an integer lane in both cases.
  const ReflectedStruct* C = ChannelTypePair.TypeObject ? ChannelTypePair.TypeObject : I;
  // The four functions with these flags are the ones WriteFunctionText has no text for, so a
  // change to one of the two places concerns the other.
  constexpr uint8_t CpuOnly = 0x0a;
  // The names are put into the order of the signatures below, which is not that of
  // CollisionFunctionTexts: Names[0] is text 2 (QueryCollisionAsync) and Names[6] is text 3
  // (TraceLineSync).
  const InternedName Names[8] = {InternedName(CollisionFunctionTexts[2]), InternedName(CollisionFunctionTexts[0]),
                                 InternedName(CollisionFunctionTexts[1]), InternedName(CollisionFunctionTexts[5]),
                                 InternedName(CollisionFunctionTexts[6]), InternedName(CollisionFunctionTexts[7]),
                                 InternedName(CollisionFunctionTexts[3]), InternedName(CollisionFunctionTexts[4])};
  // Each vector pin stands for three operands and each other pin for one, and the sums have to
  // equal the array sizes in the bodies. TraceLineAsync has 1 + 3 + 3 + 1 = 8 inputs and 1 + 1 + 1
  // + 3 + 3 + 1 + 1 = 11 outputs.
  AppendProviderSignatures(
      Out, GetClass(), u"CollisionQuery",
      {{Names[0],
        {{u"PreviousQueryId", I}, {u"Position", V}, {u"Velocity", V}, {u"DeltaTime", F}, {u"CollisionSize", F},
         {u"DepthBounds", F}},
        {{u"QueryId", I}, {u"Valid", B}, {u"Position", V}, {u"Normal", V}, {u"SurfaceA", F}, {u"SurfaceB", F}},
        ProviderFunctionFlags},
       {Names[1], {{u"Position", V}, {u"Velocity", V}, {u"DeltaTime", F}}, {{u"QueryId", I}}, CpuOnly},
       {Names[2], {{u"QueryId", I}}, {{u"Valid", B}, {u"Position", V}, {u"Unused", V}, {u"Normal", V}}, CpuOnly},
       {Names[3],
        {{u"Position", V}, {u"Velocity", V}, {u"DeltaTime", F}, {u"CollisionSize", F}, {u"UseDistanceField", B}},
        {{u"Valid", B}, {u"Position", V}, {u"Normal", V}},
        ProviderFunctionFlagsGpuOnly},
       {Names[4],
        {{u"Position", V}},
        {{u"Distance", F}, {u"Position", V}, {u"IsInside", B}, {u"Normal", V}, {u"Velocity", V}},
        ProviderFunctionFlagsGpuOnly},
       {Names[5], {{u"Position", V}}, {{u"Distance", F}, {u"Normal", V}}, ProviderFunctionFlagsGpuOnly},
       {Names[6], {{u"Start", V}, {u"End", V}, {u"Channel", C}},
        {{u"Hit", B}, {u"Overlap", B}, {u"Position", V}, {u"Normal", V}, {u"SurfaceA", F}, {u"SurfaceB", F}}, CpuOnly},
       {Names[7], {{u"PreviousQueryId", I}, {u"Start", V}, {u"End", V}, {u"Channel", C}},
        {{u"QueryId", I}, {u"Valid", B}, {u"Overlap", B}, {u"Position", V}, {u"Normal", V}, {u"SurfaceA", F},
         {u"SurfaceB", F}},
        CpuOnly}});
}

void CollisionQueryProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*,
                                                  VmBoundFunction& Out) {
  // Has to be constexpr because its entries serve as template arguments below.
  static constexpr CollisionBody Bodies[int32_t(CollisionFunction::Count)] = {
      &SubmitCollisionQueryBody, &ReadCollisionQueryResultBody, &QueryCollisionAsyncBody,
      &TraceLineSyncBody,        &TraceLineAsyncBody,           &GpuCollisionQueryBody,
      &GpuPointQueryWithSurfaceBody, &GpuPointQueryBody};
  for (int32_t k = 0; k < int32_t(CollisionFunction::Count); ++k) {
    if (!Request.Name.EqualsText(CollisionFunctionTexts[k])) continue;
    // A template argument cannot depend on the running k, so each function needs a case of its own
    // with a constant index. A name that matches no text leaves Out untouched.
    switch (CollisionFunction(k)) {
      case CollisionFunction::SubmitCollisionQuery:
        return HandOverBoundCall<VmExternalFunctionBinding<CollisionQueryProvider, Bodies[0]>>(Out, this);
      case CollisionFunction::ReadCollisionQueryResult:
        return HandOverBoundCall<VmExternalFunctionBinding<CollisionQueryProvider, Bodies[1]>>(Out, this);
      case CollisionFunction::QueryCollisionAsync:
        return HandOverBoundCall<VmExternalFunctionBinding<CollisionQueryProvider, Bodies[2]>>(Out, this);
      case CollisionFunction::TraceLineSync:
        return HandOverBoundCall<VmExternalFunctionBinding<CollisionQueryProvider, Bodies[3]>>(Out, this);
      case CollisionFunction::TraceLineAsync:
        return HandOverBoundCall<VmExternalFunctionBinding<CollisionQueryProvider, Bodies[4]>>(Out, this);
      case CollisionFunction::GpuCollisionQuery:
        return HandOverBoundCall<VmExternalFunctionBinding<CollisionQueryProvider, Bodies[5]>>(Out, this);
      case CollisionFunction::GpuPointQueryWithSurface:
        return HandOverBoundCall<VmExternalFunctionBinding<CollisionQueryProvider, Bodies[6]>>(Out, this);
      // GpuPointQuery, the one value without a case above.
      default:
        return HandOverBoundCall<VmExternalFunctionBinding<CollisionQueryProvider, Bodies[7]>>(Out, this);
    }
  }
}

// ---------------------------------------------------------------------------
// Compute-program text: fixed pieces around the function symbol.

namespace {

// Each piece has its fixed length: the code is padded with spaces to it, so
// the texts keep their sizes whatever the code within them (a piece longer
// than its length does not compile).
template <size_t Count>
struct FixedText {
  // One element more than Count, zeroed at the start, so that a terminator follows the padding.
  char16_t Text[Count + 1] = {};
  constexpr FixedText(const char16_t* Source) {  // NOLINT: written like the literal
    size_t N = 0;
    for (; Source[N]; ++N) Text[N] = Source[N];
    // The spaces go after the last character of the source. MainOpen has 30 characters and a
    // length of 38, so 8 spaces stand between its final tab and the helper name that follows.
    for (; N < Count; ++N) Text[N] = u' ';
  }
  // The pointer stays valid only as long as the object; the pieces below are namespace constants
  // and last for the whole program.
  operator const char16_t*() const { return Text; }  // NOLINT
};

// The parameters follow the pins of QueryCollisionAsync in order, under partly different names.
constexpr FixedText<318> AsyncHead =
    u"(in int PreviousId, in float3 Position, in float3 Velocity, in float DeltaTime, in float CollisionSize,\n"
    u"\tin float DepthBounds, out int QueryId, out bool Valid, out float3 HitPosition, out float3 HitNormal,\n"
    u"\tout float SurfaceA, out float SurfaceB)\n";
// Answers at once from the scene depth, so it ignores the previous id and returns -1 as the new
// one. The end point is projected and its clip coordinates are mapped to texture coordinates: (-1,
// 1) becomes (0, 0). A hit lies behind the depth surface by less than DepthBounds + CollisionSize:
// with a depth of 500 and a sum of 60, 530 hits and 570 does not. The max keeps the division away
// from zero and negative w.
constexpr FixedText<2266> AsyncBody =
    u"{\n\tQueryId = -1;\n\tSurfaceA = 0.0;\n\tSurfaceB = 0.0;\n"
    u"\tfloat3 End = Position + Velocity * DeltaTime;\n"
    u"\tfloat4 Clip = mul(float4(End, 1.0), View.WorldToClip);\n"
    u"\tfloat2 Uv = Clip.xy / max(Clip.w, 1e-6) * float2(0.5, -0.5) + 0.5;\n"
    u"\tfloat Depth = ConvertFromDeviceZ(SceneDepthTexture.SampleLevel(SceneDepthSampler, Uv, 0).r);\n"
    u"\tValid = all(Uv >= 0.0) && all(Uv <= 1.0) && Clip.w > Depth && Clip.w - Depth < DepthBounds + CollisionSize;\n"
    u"\tHitPosition = End;\n\tHitNormal = float3(0.0, 0.0, 1.0);\n}\n";
// The depth variant of GpuCollisionQuery. It has no limit behind the surface, and the size moves
// the test forward: with a depth of 500 and a size of 10, 495 hits and 485 does not.
constexpr FixedText<2019> HelperAHead =
    u"(in float3 Position, in float3 Velocity, in float DeltaTime, in float CollisionSize, out bool Hit,\n"
    u"\tout float3 HitPosition, out float3 HitNormal)\n{\n"
    u"\tfloat3 End = Position + Velocity * DeltaTime;\n"
    u"\tfloat4 Clip = mul(float4(End, 1.0), View.WorldToClip);\n"
    u"\tfloat2 Uv = Clip.xy / max(Clip.w, 1e-6) * float2(0.5, -0.5) + 0.5;\n"
    u"\tfloat Depth = ConvertFromDeviceZ(SceneDepthTexture.SampleLevel(SceneDepthSampler, Uv, 0).r);\n"
    u"\tHit = all(Uv >= 0.0) && all(Uv <= 1.0) && Clip.w + CollisionSize > Depth;\n"
    u"\tHitPosition = End;\n\tHitNormal = float3(0.0, 0.0, 1.0);\n}\n";
// The distance field variant. It measures from the start point and hits when the surface is nearer
// than the size plus the distance covered in the step: a size of 5, a speed of 300 and a step of
// 0.02 give a reach of 11. The hit position goes back along the normal by the distance, and the
// 1e-6 keeps normalize from getting a zero vector.
constexpr FixedText<671> HelperBHead =
    u"(in float3 Position, in float3 Velocity, in float DeltaTime, in float CollisionSize, out bool Hit,\n"
    u"\tout float3 HitPosition, out float3 HitNormal)\n{\n"
    u"\tfloat Distance = GetDistanceToNearestSurfaceGlobal(Position);\n"
    u"\tHit = Distance < CollisionSize + length(Velocity) * DeltaTime;\n"
    u"\tHitNormal = normalize(GetDistanceFieldGradientGlobal(Position) + 1e-6);\n"
    u"\tHitPosition = Position - HitNormal * Distance;\n}\n";
constexpr FixedText<82> MainHead = u"(in float3 Position, in float3 Velocity, in float DeltaTime,\n";
constexpr FixedText<147> MainOutputs =
    u"\tin float CollisionSize, in bool UseDistanceField,\n"
    u"\tout bool Valid, out float3 HitPosition, out float3 HitNormal)\n";
// Open, Between and Close surround two helper names. Both helpers take the same parameters, so the
// same argument list follows each name, and the helper's hit flag goes into Valid.
constexpr FixedText<38> MainOpen = u"{\n\tif (UseDistanceField)\n\t{\n\t\t";
constexpr FixedText<112> MainBetween =
    u"(Position, Velocity, DeltaTime, CollisionSize, Valid, HitPosition, HitNormal);\n\t}\n\telse\n\t{\n\t\t";
constexpr FixedText<136> MainClose = u"(Position, Velocity, DeltaTime, CollisionSize, Valid, HitPosition, HitNormal);\n\t}\n}\n";
constexpr FixedText<165> PointSurfaceHead =
    u"(in float3 Position, out float Distance, out float3 SurfacePosition, out bool IsInside, out float3 Normal,\n"
    u"\tout float3 Velocity)\n";
// The surface point is the position moved by the distance against the gradient. A distance of zero
// already counts as inside, and the velocity is a constant zero.
constexpr FixedText<1134> PointSurfaceBody =
    u"{\n\tDistance = GetDistanceToNearestSurfaceGlobal(Position);\n\tIsInside = Distance <= 0.0;\n"
    u"\tNormal = normalize(GetDistanceFieldGradientGlobal(Position) + 1e-6);\n"
    u"\tSurfacePosition = Position - Normal * Distance;\n\tVelocity = float3(0.0, 0.0, 0.0);\n}\n";
constexpr FixedText<98> PointHead = u"(in float3 Position, out float Distance, out float3 Normal)\n";
constexpr FixedText<289> PointBody =
    u"{\n\tDistance = GetDistanceToNearestSurfaceGlobal(Position);\n"
    u"\tNormal = normalize(GetDistanceFieldGradientGlobal(Position) + 1e-6);\n}\n";

// Appends the concatenation of Parts (a null part stands for nothing).
void AppendPieces(String& Out, std::initializer_list<const String*> Parts) {
  // The parts are joined here first, so Out receives them in a single append.
  String Piece;
  for (const String* Part : Parts) {
    if (Part && !Part->IsEmpty()) Piece.Append(*Part);
  }
  Out.Append(Piece);
}

}  // namespace

bool CollisionQueryProvider::WriteFunctionText(const ProviderParameterInfo&, const GeneratedFunction& Function, int32_t,
                                               String& Out) const {
  // Only the functions in this list have shader text. For the others the answer is false, before
  // anything is appended to Out.
  int32_t Which = -1;
  for (CollisionFunction F : {CollisionFunction::QueryCollisionAsync, CollisionFunction::GpuCollisionQuery,
                              CollisionFunction::GpuPointQueryWithSurface, CollisionFunction::GpuPointQuery}) {
    if (Function.DefinitionName.EqualsText(CollisionFunctionTexts[int32_t(F)])) {
      Which = int32_t(F);
      break;
    }
  }
  if (Which < 0) return false;
  // This header goes in front of each function written below, the helpers included.
  const String Header(CollisionFunctionHeaderText);
  const String& Symbol = Function.InstanceName;
  auto Fixed = [](const char16_t* Text) { return String(Text); };
  switch (CollisionFunction(Which)) {
    case CollisionFunction::QueryCollisionAsync: {
      const String Head = Fixed(AsyncHead), Body = Fixed(AsyncBody);
      AppendPieces(Out, {&Header, &Symbol, &Head});
      AppendPieces(Out, {&Body});
      break;
    }
    case CollisionFunction::GpuCollisionQuery: {
      // The helper names are built from the function's own symbol, so functions with different
      // symbols get separate helpers.
      String HelperA = Symbol, HelperB = Symbol;
      HelperA.Append(CollisionHelperSuffixA);
      HelperB.Append(CollisionHelperSuffixB);
      const String A = Fixed(HelperAHead), B = Fixed(HelperBHead), Head = Fixed(MainHead), Outputs = Fixed(MainOutputs);
      const String Open = Fixed(MainOpen), Between = Fixed(MainBetween), Close = Fixed(MainClose);
      // Both helpers are written before the main function, because shader code must declare a
      // function before it is called.
      AppendPieces(Out, {&Header, &HelperA, &A});
      AppendPieces(Out, {&Header, &HelperB, &B});
      AppendPieces(Out, {&Header, &Symbol, &Head, &Outputs});
      // Helper B, the distance field test, goes into the UseDistanceField branch and helper A, the
      // depth test, into the else branch.
      AppendPieces(Out, {&Open, &HelperB, &Between, &HelperA, &Close});
      break;
    }
    case CollisionFunction::GpuPointQueryWithSurface: {
      const String Head = Fixed(PointSurfaceHead), Body = Fixed(PointSurfaceBody);
      AppendPieces(Out, {&Header, &Symbol, &Head});
      AppendPieces(Out, {&Body});
      break;
    }
    // GpuPointQuery, the last of the four that can get here.
    default: {
      const String Head = Fixed(PointHead), Body = Fixed(PointBody);
      AppendPieces(Out, {&Header, &Symbol, &Head});
      AppendPieces(Out, {&Body});
      break;
    }
  }
  return true;
}
