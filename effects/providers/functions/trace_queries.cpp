/*
 * Casts line traces for effect scripts, either queued and answered a frame later or cast at once
 * through TraceNow. Both queue calls check their segment and end in Append, which hands back the
 * request's slot number. TraceQuerySubmitHook flips the halves, sends the filled one to the world
 * and empties the other for the next scripts. TraceQueryCollectHook must run before ReadResult,
 * because it links each request to its entry in Results. Without a world nothing is traced.
 */
#include "effects/providers/functions/trace_queries.h"

#include <cmath>
#include <mutex>

#include "core/math/vector_math.h"
#include "effects/render/effects_runtime_declarations.h"
#include "effects/runtime/effect_instance.h"
#include "host/world/world.h"

namespace {

// The fixed options of a queued request.
void MakeQueuedParams(QueryParams& Params) {
  Params = QueryParams();
  Params.SecondTag = TraceSecondTag;
  // Options 3 and 5 are on for queued traces, whereas TraceNow turns on 4 and 5.
  const uint8_t Options[6] = {0, 0, 0, 1, 0, 1};
  for (int32_t i = 0; i < 6; ++i) Params.Options[i] = Options[i];
  Params.StatId = 0;
  Params.MoreOptions[0] = 0;
  Params.MoreOptions[1] = 1;
}

const InternedName& TraceTagName() {
  static const InternedName Name(u"EffectTrace");
  return Name;
}

}  // namespace

void TraceRequest::Construct(TraceRequest& Request, const Vector3& Start, const Vector3& End, int32_t Channel,
                             const QueryParams& Params) {
  Request.TraceHandle = 0;
  Request.ResultIndex = -1;
  Request.Params = Params;
  Request.TraceStart = Start;
  Request.TraceEnd = End;
  Request.TraceChannel = Channel;
}

void ResetTraceRequestList(TraceRequestList& List, int32_t Capacity) {
  for (TraceRequest& Request : List) {
    Request.Params.IgnoredObjectIds.Empty();
    Request.Params.IgnoredOwnerIds.Empty();
  }
  List.Reset();
  if (List.GetCapacity() != Capacity) List.SetCapacityElem(Capacity);
}

void FillTraceResult(TraceResult& Out, const HitRecord& Hit) {
  Out.HitFlag = (Hit.Flags & HitFlagInitialOverlap) ? 1 : 0;
  Out.HitPoint = Hit.Point;
  Out.HitNormal = Hit.Normal;
  Out.ThirdVector = Vector3();
  if (ReflectedObject* Object = Hit.Object.IsValid() ? Hit.Object.Get() : nullptr) {
    Out.HitObjectIndex = Object->GetObjectIndex();
    // An object that resolves but is not a SceneQueryTarget keeps its index, and both values
    // become 0.
    const SceneQueryTarget* Target = CastObject<SceneQueryTarget>(Object);
    Out.HitObjectValueA = Target ? Target->ValueA : 0.0f;
    Out.HitObjectValueB = Target ? Target->ValueB : 0.0f;
  } else {
    Out.HitObjectIndex = -1;
    Out.HitObjectValueA = 0.0f;
    Out.HitObjectValueB = 0.0f;
  }
}

int32_t TraceQueryState::Append(const Vector3& Start, const Vector3& End, int32_t Channel) {
  QueryParams Params;
  MakeQueuedParams(Params);
  int32_t Index;
  {
    std::lock_guard<SrwLock> Guard(RequestLock);
    TraceRequestList& Half = RequestHalves[CurrentHalf & 1];
    // The count is read and the slot added under one lock, so two threads can't get the same
    // index.
    Index = Half.GetCount();
    TraceRequest& Request = Half[Half.AddDefaulted()];
    TraceRequest::Construct(Request, Start, End, Channel, Params);
  }
  return Index;
}

int32_t TraceQueryState::QueueAlongDirection(const Vector3& Start, const Vector3& Direction, float Extension,
                                             float Length) {
  const float Norm = std::sqrt(Dot(Direction, Direction));
  // Written as a negated comparison so that a NaN length is refused too; it also keeps the
  // division below away from zero.
  if (!(Norm > TraceSmallThreshold)) return -1;
  const Vector3 Unit = Direction * (TraceUnitLength / Norm);
  const float Extend = Extension * TraceExtensionFactor;
  // Length scales Direction as given, not the unit vector. From the origin with Direction (2,0,0),
  // Length 5 and Extension 1, the segment runs from (-1,0,0) to (11,0,0).
  return Append(Start - Unit * Extend, Start + Direction * Length + Unit * Extend, 0);
}

int32_t TraceQueryState::QueueBetweenPoints(const Vector3& Start, const Vector3& End, int32_t Channel) {
  const Vector3 Delta = End - Start;
  // The squared distance is compared, so points must lie more than 0.01 apart.
  if (!(Dot(Delta, Delta) > TraceSmallThreshold)) return -1;
  return Append(Start, End, Channel);
}

void TraceQueryState::SubmitPending() {
  // The flip comes before the world check, so the halves alternate either way. If CurrentHalf was
  // 0 it becomes 1, and half 0 is submitted.
  CurrentHalf ^= 1;
  if (!TracedWorld) return;
  TraceRequestList& Half = RequestHalves[CurrentHalf ^ 1];
  for (int32_t i = 0; i < Half.GetCount(); ++i) {
    TraceRequest& Request = Half[i];
    // CollectResults needs this handle to ask for the answer.
    Request.TraceHandle =
        TracedWorld->AsyncLineTraceByChannel(AsyncTraceKindLine, Request.TraceStart, Request.TraceEnd,
                                             Request.TraceChannel, Request.Params, TraceResponseDefaults, nullptr, i);
  }
}

void TraceQueryState::CollectResults() {
  if (!TracedWorld) return;
  TraceRequestList& Half = RequestHalves[CurrentHalf ^ 1];
  Results.Reset();
  // A request adds at most one result, so this capacity is enough for the whole loop.
  if (Half.GetCount() > Results.GetCapacity()) Results.Reserve(Half.GetCount());
  for (TraceRequest& Request : Half) {
    Request.ResultIndex = -1;
    TraceData Data;
    QueryParams::Construct(Data.Params, InternedName(), 0, false, nullptr);
    ResponseParams::Construct(Data.Responses);
    ResponseParams::SetAllResponses(Data.Responses, TraceResponseBlock);
    if (!TracedWorld->QueryTraceData(Request.TraceHandle, Data)) continue;
    for (const HitRecord& Hit : Data.Hits) {
      if (!(Hit.Flags & HitFlagBlocking)) continue;
      // Results holds hits only, without gaps. If requests 0 and 2 hit and 1 misses, their
      // ResultIndex values are 0, 1 and -1 for the miss. Only the first blocking hit counts.
      Request.ResultIndex = Results.GetCount();
      FillTraceResult(Results[Results.AddDefaulted()], Hit);
      break;
    }
  }
}

bool TraceQueryState::ReadResult(int32_t Index, TraceResult& Out) const {
  const TraceRequestList& Half = RequestHalves[CurrentHalf ^ 1];
  if (Index < 0 || Index >= Half.GetCount()) return false;
  const int32_t Result = Half[Index].ResultIndex;
  // A miss, an unanswered request and one not yet collected all still hold -1 here.
  if (Result < 0 || Result >= Results.GetCount()) return false;
  Out = Results[Result];
  return true;
}

bool TraceQueryState::TraceNow(const Vector3& Start, const Vector3& End, TraceResult& Out, int32_t Channel) const {
  if (!TracedWorld) return false;
  QueryParams Params;
  QueryParams::Construct(Params, TraceTagName(), 0, false, nullptr);
  Params.SecondTag = TraceSecondTag;
  Params.Options[1] = 0;
  Params.Options[2] = 0;
  Params.Options[3] = 0;
  Params.Options[4] = 1;
  Params.Options[5] = 1;
  HitRecord Hit;
  Hit.Time = TraceUnitLength;
  const bool Blocked = TracedWorld->LineTraceByChannel(Hit, Start, End, Channel, Params, TraceResponseDefaults);
  // Out is left untouched on a miss.
  if (Blocked) FillTraceResult(Out, Hit);
  return Blocked;
}

bool TraceQueryInitInstanceData(TraceQueryInstanceData& Data, EffectInstance* Instance) {
  Data.Instance = Instance;
  TraceQueryState& State = Data.State;
  State.Results.Reset();
  State.TracedWorld = nullptr;
  State.CurrentHalf = 0;
  // A null instance leaves the halves as they are and the world null, yet still answers true.
  if (Instance) {
    State.TracedWorld = Instance->GetOwnerWorld();
    ResetTraceRequestList(State.RequestHalves[0], 0);
    ResetTraceRequestList(State.RequestHalves[1], 0);
  }
  return true;
}

bool TraceQueryCollectHook(TraceQueryInstanceData& Data) {
  Data.State.CollectResults();
  return false;
}

bool TraceQuerySubmitHook(TraceQueryInstanceData& Data) {
  TraceQueryState& State = Data.State;
  State.SubmitPending();
  // This must follow SubmitPending: after the flip, CurrentHalf names the half whose results were
  // read this frame. Its old count becomes the new capacity, so 12 requests leave room for 12.
  TraceRequestList& Current = State.RequestHalves[State.CurrentHalf];
  ResetTraceRequestList(Current, Current.GetCount());
  return false;
}
