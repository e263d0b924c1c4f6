#pragma once
// The world's scene queries: line traces by channel, cast at once or queued
// and answered later through a handle. There is no physics scene behind
// them here: a responder that the world's owner (a test) installs says what
// each segment hits, and the owner decides whether an asynchronous trace's
// data is ready when it is asked for.
//
// Threads: the world's game thread.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/math/math_types.h"
#include "host/objects/objects.h"
#include "host/text/names.h"

class World;

inline constexpr int32_t TraceChannelCount = 32;
struct ReflectedEnum;
// The trace-channel enumeration: one entry per channel ("Channel0" ...
// "Channel31", values 0 to 31), made on first use and never freed. Script
// pins that take a channel are of this type.
const ReflectedEnum* GetTraceChannelEnum();
// The response that blocks a trace.
inline constexpr uint8_t TraceResponseBlock = 2;
// Asynchronous trace kinds: 1 = a line trace that keeps every hit.
inline constexpr int32_t AsyncTraceKindLine = 1;

// The options of one query: two tag names, option bytes, and the ids of
// objects it ignores.
struct QueryParams {
  InternedName Tag;
  InternedName SecondTag;
  uint8_t Options[6] = {};
  int32_t StatId = 0;
  uint8_t MoreOptions[2] = {};
  InlineDynArray<uint32_t, 8> IgnoredObjectIds;
  InlineDynArray<uint32_t, 4> IgnoredOwnerIds;

  // Tag, statistics id, the complex-trace option (option byte 0), and one
  // object to ignore (null: none).
  static void Construct(QueryParams& Params, const InternedName& Tag, int32_t StatId, bool TraceComplex,
                        const ReflectedObject* Ignored);
};

// One response per channel.
struct ResponseParams {
  uint8_t Responses[TraceChannelCount] = {};

  // Every channel blocks.
  static constexpr void Construct(ResponseParams& Params) {
    for (uint8_t& Response : Params.Responses) Response = TraceResponseBlock;
  }
  static constexpr void SetAllResponses(ResponseParams& Params, uint8_t Response) {
    for (uint8_t& Value : Params.Responses) Value = Response;
  }
};

inline constexpr uint8_t HitFlagBlocking = 1u << 0;
inline constexpr uint8_t HitFlagInitialOverlap = 1u << 1;

// One hit: bit 0 of Flags = a blocking hit; Time is the fraction of the
// segment (1 = its end).
struct HitRecord {
  uint8_t Flags = 0;
  float Distance = 0.0f;
  float Time = 1.0f;
  Vector3 Point;
  Vector3 Normal;
  WeakObjectReference Object;
};

// What QueryTraceData fills: the trace's parameters, its responses and its
// hits in the order the scene reported them.
struct TraceData {
  QueryParams Params;
  ResponseParams Responses;
  DynArray<HitRecord> Hits;
  BoundFunction<void(uint64_t)> Completion;
};

// An object a trace can hit that carries two values the effects read back.
class SceneQueryTarget : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(SceneQueryTarget, ReflectedObject)

 public:
  SceneQueryTarget() = default;
  SceneQueryTarget& operator=(const SceneQueryTarget&) = delete;
  float ValueA = 0.0f;
  float Reserved = 0.0f;
  float ValueB = 0.0f;
};

// The responder: appends the hits of the segment Start..End on Channel, in
// the order the scene reports them.
using TraceResponder = BoundFunction<void(const Vector3& Start, const Vector3& End, int32_t Channel,
                                          DynArray<HitRecord>& Hits)>;

// The query half of a world. Records of asynchronous traces are kept for
// the last RetainedTraces handles.
class SceneQueries {
 public:
  static constexpr int32_t RetainedTraces = 65536;

  void SetResponder(TraceResponder Responder) { this->Responder = std::move(Responder); }
  // Whether the data of traces queued from now on is ready when asked for
  // (true at start), and the readiness of one queued trace.
  void SetNewTracesReady(bool Ready) { NewTracesReady = Ready; }
  bool SetTraceReady(uint64_t Handle, bool Ready);

  // Queues a trace and returns its handle (never 0). The hits are taken
  // from the responder now and handed out by QueryTraceData.
  uint64_t AsyncLineTrace(int32_t Kind, const Vector3& Start, const Vector3& End, int32_t Channel,
                          const QueryParams& Params, const ResponseParams& Responses,
                          const BoundFunction<void(uint64_t)>* Completion, int32_t UserIndex);
  // False when the handle is unknown or its data is not ready; otherwise
  // Out's hits, parameters and responses are the trace's.
  bool QueryTraceData(uint64_t Handle, TraceData& Out) const;
  // The first blocking hit of the segment into Out; false (Out untouched)
  // when nothing blocks it. Every call is recorded (see LastLineTrace).
  bool LineTrace(HitRecord& Out, const Vector3& Start, const Vector3& End, int32_t Channel,
                 const QueryParams& Params, const ResponseParams& Responses) const;

  // The immediate traces cast so far and the last one's segment, channel
  // and query parameters (its tag names and option bytes), for the owner to
  // check what a caller asked for.
  struct LineTraceRecord {
    Vector3 Start, End;
    int32_t Channel = 0;
    QueryParams Params;
  };
  int32_t LineTraceCount() const { return LineTraces; }
  const LineTraceRecord& LastLineTrace() const { return LastTrace; }

  // Traces queued so far, and the user index and segment of one.
  int32_t QueuedCount() const { return int32_t(NextHandle - 1); }
  struct Queued {
    Vector3 Start, End;
    int32_t Channel = 0;
    int32_t Kind = 0;
    int32_t UserIndex = 0;
    bool Ready = true;
    QueryParams Params;
    ResponseParams Responses;
    DynArray<HitRecord> Hits;
  };
  const Queued* FindQueued(uint64_t Handle) const;

 private:
  void Respond(const Vector3& Start, const Vector3& End, int32_t Channel, DynArray<HitRecord>& Hits) const;

  TraceResponder Responder;
  // Written by the const LineTrace: the record is bookkeeping, not state a
  // trace's answer depends on.
  mutable int32_t LineTraces = 0;
  mutable LineTraceRecord LastTrace;
  bool NewTracesReady = true;
  uint64_t NextHandle = 1;
  HashMap<uint64_t, Queued> Traces;
};

// The responses every effect trace passes: the host's defaults with every
// channel set to block.
extern ResponseParams TraceResponseDefaults;
