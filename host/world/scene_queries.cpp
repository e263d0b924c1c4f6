/*
 * Turns trace requests from World into calls on one responder callback and hands back the hits it
 * appends. An immediate trace picks its answer from those hits and returns at once. An
 * asynchronous one runs the responder while it is being queued, stores the hits under a handle and
 * gives them out later, provided its record is marked ready. The handle map holds a bounded number
 * of records, so old handles stop resolving. The rest builds the shared all-blocking responses and
 * the reflected channel enumeration.
 */
#include "host/world/scene_queries.h"

#include "host/world/world.h"

#include <string>

#include "host/objects/fields.h"

DEFINE_REFLECTED_CLASS(SceneQueryTarget, u"/Script/Engine", 0)

void QueryParams::Construct(QueryParams& Params, const InternedName& Tag, int32_t StatId, bool TraceComplex,
                            const ReflectedObject* Ignored) {
  // Resetting first drops ignored ids left from an earlier use of the same block.
  Params = QueryParams();
  Params.Tag = Tag;
  Params.StatId = StatId;
  Params.Options[0] = TraceComplex ? 1 : 0;
  // A negative index is skipped, since the cast would turn -1 into the id 4294967295.
  if (Ignored && Ignored->GetObjectIndex() >= 0) Params.IgnoredObjectIds.Add(uint32_t(Ignored->GetObjectIndex()));
}

void SceneQueries::Respond(const Vector3& Start, const Vector3& End, int32_t Channel,
                           DynArray<HitRecord>& Hits) const {
  if (Responder.IsBound()) Responder.GetInstance()->Execute(Start, End, Channel, Hits);
}

uint64_t SceneQueries::AsyncLineTrace(int32_t Kind, const Vector3& Start, const Vector3& End, int32_t Channel,
                                      const QueryParams& Params, const ResponseParams& Responses,
                                      const BoundFunction<void(uint64_t)>* Completion, int32_t UserIndex) {
  const uint64_t Handle = NextHandle++;
  // Handles start at 1 and rise by one, so this keeps the newest 65536 records: queuing handle
  // 65537 drops handle 1.
  if (Handle > uint64_t(RetainedTraces)) Traces.Remove(Handle - uint64_t(RetainedTraces));
  Queued& Trace = Traces.FindOrAdd(Handle);
  Trace.Start = Start;
  Trace.End = End;
  Trace.Channel = Channel;
  Trace.Kind = Kind;
  Trace.UserIndex = UserIndex;
  Trace.Ready = NewTracesReady;
  Trace.Params = Params;
  Trace.Responses = Responses;
  Respond(Start, End, Channel, Trace.Hits);
  // Runs once the record is complete, so the callback can already look the handle up. It fires
  // even when the trace is queued as not ready, and before the caller receives the handle.
  if (Completion && Completion->IsBound()) Completion->GetInstance()->Execute(Handle);
  return Handle;
}

bool SceneQueries::SetTraceReady(uint64_t Handle, bool Ready) {
  Queued* Trace = Traces.Find(Handle);
  if (!Trace) return false;
  Trace->Ready = Ready;
  return true;
}

const SceneQueries::Queued* SceneQueries::FindQueued(uint64_t Handle) const { return Traces.Find(Handle); }

bool SceneQueries::QueryTraceData(uint64_t Handle, TraceData& Out) const {
  const Queued* Trace = Traces.Find(Handle);
  if (!Trace || !Trace->Ready) return false;
  Out.Params = Trace->Params;
  Out.Responses = Trace->Responses;
  Out.Hits = Trace->Hits;
  return true;
}

bool SceneQueries::LineTrace(HitRecord& Out, const Vector3& Start, const Vector3& End, int32_t Channel,
                             const QueryParams& Params, const ResponseParams& Responses) const {
  // Recorded before the channel check, so rejected traces are counted too.
  ++LineTraces;
  LastTrace.Start = Start;
  LastTrace.End = End;
  LastTrace.Channel = Channel;
  LastTrace.Params = Params;
  // The range test must come first, as Channel indexes the response array.
  if (Channel < 0 || Channel >= TraceChannelCount || Responses.Responses[Channel] != TraceResponseBlock) return false;
  DynArray<HitRecord> Hits;
  Respond(Start, End, Channel, Hits);
  for (const HitRecord& Hit : Hits) {
    if (Hit.Flags & HitFlagBlocking) {
      Out = Hit;
      return true;
    }
  }
  return false;
}

uint64_t World::AsyncLineTraceByChannel(int32_t Kind, const Vector3& Start, const Vector3& End, int32_t Channel,
                                        const QueryParams& Params, const ResponseParams& Responses,
                                        const BoundFunction<void(uint64_t)>* Completion, int32_t UserIndex) {
  return Queries.AsyncLineTrace(Kind, Start, End, Channel, Params, Responses, Completion, UserIndex);
}

bool World::QueryTraceData(uint64_t Handle, TraceData& Out) const { return Queries.QueryTraceData(Handle, Out); }

bool World::LineTraceByChannel(HitRecord& Out, const Vector3& Start, const Vector3& End, int32_t Channel,
                               const QueryParams& Params, const ResponseParams& Responses) const {
  return Queries.LineTrace(Out, Start, End, Channel, Params, Responses);
}

namespace {
constexpr ResponseParams MakeTraceResponseDefaults() {
  ResponseParams Params;
  ResponseParams::Construct(Params);
  ResponseParams::SetAllResponses(Params, TraceResponseBlock);
  return Params;
}
}  // namespace

// Constant-initialised, so other static initialisers can read it whatever order they run in.
constinit ResponseParams TraceResponseDefaults = MakeTraceResponseDefaults();

const ReflectedEnum* GetTraceChannelEnum() {
  static const ReflectedEnum* const Enum = [] {
    std::u16string Names[TraceChannelCount];
    const char16_t* Texts[TraceChannelCount];
    int64_t Values[TraceChannelCount];
    for (int32_t k = 0; k < TraceChannelCount; ++k) {
      for (char C : std::to_string(k)) Names[k] += char16_t(C);
      // The digits were widened one by one above; for k = 12 the name goes from "12" to
      // "Channel12". The pointer is taken only after this last change, which may move the text.
      Names[k] = u"Channel" + Names[k];
      Texts[k] = Names[k].c_str();
      Values[k] = k;
    }
    return RegisterReflectedEnum(u"TraceChannel", Texts, Values, TraceChannelCount);
  }();
  return Enum;
}
