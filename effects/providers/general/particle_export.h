#pragma once
// The particle export provider's per-instance side: which game object
// receives an instance's exported particles, the wait-free queue simulation
// threads append to, and the once-a-frame delivery to the handler on the
// main thread.
//
// Appending is wait-free: a node becomes the tail by an atomic exchange,
// then the previous tail is linked to it. Only the instance's ticking
// thread pops, from the stub at the head; a node is seen once its
// predecessor's link is written (a half-linked node waits for the next
// delivery).
//
// A handler receives records through a script function of the fixed name
// ExportHandlerFunctionName (parameters Records and Owner) or, without one,
// through ParticleExportHandler. Records queued for a handler that has
// neither, or that no longer resolves, are dropped at delivery so the queue
// never grows without bound.
#include <atomic>
#include <cstdint>

#include "effects/providers/general/general_render_commands.h"
#include "effects/runtime/user_parameter_binding.h"
#include "host/objects/objects.h"

struct ExportNode {
  std::atomic<ExportNode*> Next{nullptr};
  ExportRecord Record;
};

struct ParticleExportInstanceData {
  WeakObjectReference Handler;
  std::atomic<ExportNode*> QueueTail{nullptr};
  ExportNode* QueueHead = nullptr;  // the stub before the first record
  UserParameterBinding HandlerLookup;
};

// The interface a game object implements to receive exported records
// (owner: the effect's owning component's object).
class ParticleExportHandler {
 public:
  virtual ~ParticleExportHandler() = default;
  virtual void ReceiveExportRecords(const DynArray<ExportRecord>& Records, ReflectedObject* Owner) = 0;
};

// The script function a handler may declare instead.
extern const InternedName ExportHandlerFunctionName;

// Whether Handler can receive records (either form).
bool CanReceiveExportRecords(ReflectedObject* Handler);
// The hand-over the delivery command runs on the main thread: the script
// function when the handler has one, else the interface; nothing for a
// handler with neither.
void HandOverExportRecordsToHandler(ReflectedObject* Handler, const DynArray<ExportRecord>& Records,
                                    ReflectedObject* Owner);

// The VM operation: operands the instance-data operand, the condition, the
// seven values, one output (-1 queued, 0 not).
void ExportParticleBody(ParticleExportProvider& Provider, VmContext& Context);
