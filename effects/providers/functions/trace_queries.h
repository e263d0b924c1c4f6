#pragma once
// Line traces that effect scripts cast: queued per effect instance during a
// frame, submitted to the world at the frame's end, and read by the index
// the queue returned during the next frame; or cast at once.
//
// A request lives two frames. The half named by CurrentHalf collects this
// frame's requests; SubmitPending flips the halves and submits the one just
// filled; CollectResults, at the start of the next frame, answers that half
// into Results. An index is readable during exactly the frame after the one
// that returned it; indices restart at 0 every frame.
//
// Threads: the queue operations may run on several threads at once for one
// instance (they append under RequestLock); ReadResult reads only the other
// half and takes no lock; submit, collect and the reset of a half run from
// the instance's ticks before and after its scripts, never beside them.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "host/world/scene_queries.h"
#include "platform/srw_lock.h"

class EffectInstance;
class World;

// A direction not longer than this (or two points whose squared distance
// is not above it) queues nothing.
inline constexpr float TraceSmallThreshold = 1.0e-4f;
// The factor of the extension added at both ends of a traced direction.
inline constexpr float TraceExtensionFactor = 1.0f;
// The direction's normalisation length (1: the unit direction), also the
// Time of the immediate trace's fresh hit record.
inline constexpr float TraceUnitLength = 1.0f;

struct TraceRequest {
  uint64_t TraceHandle = 0;
  int32_t ResultIndex = -1;
  QueryParams Params;
  Vector3 TraceStart;
  Vector3 TraceEnd;
  int32_t TraceChannel = 0;

  static void Construct(TraceRequest& Request, const Vector3& Start, const Vector3& End, int32_t Channel,
                        const QueryParams& Params);
};

struct TraceResult {
  Vector3 HitPoint;
  Vector3 HitNormal;
  Vector3 ThirdVector;  // kept zero
  int32_t HitObjectIndex = -1;
  float HitObjectValueA = 0.0f;
  float HitObjectValueB = 0.0f;
  uint8_t HitFlag = 0;
};

using TraceRequestList = DynArray<TraceRequest>;

// Frees each request's parameter lists and empties List; its capacity
// becomes Capacity.
void ResetTraceRequestList(TraceRequestList& List, int32_t Capacity);

class TraceQueryState {
 public:
  TraceQueryState() = default;
  TraceQueryState(const TraceQueryState&) = delete;
  TraceQueryState& operator=(const TraceQueryState&) = delete;

  // The index of the new request in the current half, or -1 when Direction
  // is too short. The segment runs from Start to Start + Direction x Length,
  // extended at both ends by Extension x TraceExtensionFactor along the unit
  // direction.
  int32_t QueueAlongDirection(const Vector3& Start, const Vector3& Direction, float Extension, float Length);
  // The index of the new request, or -1 when the points coincide.
  int32_t QueueBetweenPoints(const Vector3& Start, const Vector3& End, int32_t Channel);
  // Flips the halves and submits the one just filled (nothing without a
  // world, though the halves still flip).
  void SubmitPending();
  // Rebuilds Results from the world's answers to the half submitted last.
  void CollectResults();
  // The result of request Index of the half submitted last: false when the
  // index is outside it or the request has no result.
  bool ReadResult(int32_t Index, TraceResult& Out) const;
  // Traces at once: true, with Out filled, on a blocking hit.
  bool TraceNow(const Vector3& Start, const Vector3& End, TraceResult& Out, int32_t Channel) const;

  SrwLock RequestLock;
  TraceRequestList RequestHalves[2];
  DynArray<TraceResult> Results;
  int32_t CurrentHalf = 0;
  World* TracedWorld = nullptr;

 private:
  int32_t Append(const Vector3& Start, const Vector3& End, int32_t Channel);
};

// The per-instance data of the trace provider: the instance, then its state.
struct TraceQueryInstanceData {
  EffectInstance* Instance = nullptr;
  TraceQueryState State;
};

// The provider's per-instance operations. Init stores the instance, takes
// its owner's world and starts both halves empty (true). The collect hook
// runs before the instance's scripts, the submit hook after them (each
// answers false: no reset is asked for).
bool TraceQueryInitInstanceData(TraceQueryInstanceData& Data, EffectInstance* Instance);
bool TraceQueryCollectHook(TraceQueryInstanceData& Data);
bool TraceQuerySubmitHook(TraceQueryInstanceData& Data);

// Fills Out from a hit record: its flag, point, normal and the object it
// names (index and two values; -1, 0, 0 when it does not resolve).
void FillTraceResult(TraceResult& Out, const HitRecord& Hit);
