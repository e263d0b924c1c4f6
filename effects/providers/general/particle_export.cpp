/*
 * Collects records that simulation threads export from particles and passes them to a game object.
 * Set-up creates the queue's stub node, which appending and draining both need, so it must come
 * first. Before each step the handler is resolved again; during the step the VM body appends a
 * node for each wanted instance while a handler exists. After the step the linked nodes are
 * drained into a payload, and a command carries that to the handler. Threads share the atomic
 * tail, while the head moves only when the queue is drained.
 */
#include "effects/providers/general/particle_export.h"

#include <new>
#include <utility>

#include "effects/providers/general/general_declarations.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/provider_bound_calls.h"
#include "effects/runtime/provider_function_tables.h"
#include "effects/runtime/variable_store.h"
#include "host/objects/functions.h"
#include "host/vm/vm_context.h"

const InternedName ExportHandlerFunctionName(u"ReceiveParticleData");

// ---------------------------------------------------------------------------
// Hand-over.

bool CanReceiveExportRecords(ReflectedObject* Handler) {
  if (!Handler) return false;
  return Handler->FindFunctionIfPresent(ExportHandlerFunctionName) != nullptr ||
         dynamic_cast<ParticleExportHandler*>(Handler) != nullptr;
}

// The script function takes precedence and returns early, so a handler that offers both forms
// receives the records once.
void HandOverExportRecordsToHandler(ReflectedObject* Handler, const DynArray<ExportRecord>& Records,
                                    ReflectedObject* Owner) {
  if (!Handler) return;
  if (ReflectedFunction* Function = Handler->FindFunctionIfPresent(ExportHandlerFunctionName)) {
    ScriptParameterBlock Block(Function);
    // Each parameter is filled only if the block yields a pointer for it, so a function without
    // Records or Owner is still called.
    if (auto* Copy = Block.GetParameter<DynArray<ExportRecord>>(u"Records")) *Copy = Records;
    if (auto* OwnerParameter = Block.GetParameter<ReflectedObject*>(u"Owner")) *OwnerParameter = Owner;
    CallScriptFunction(Handler, Function, Block.GetData());
    return;
  }
  if (auto* Interface = dynamic_cast<ParticleExportHandler*>(Handler)) Interface->ReceiveExportRecords(Records, Owner);
}

// ---------------------------------------------------------------------------
// The queue.

namespace {

ParticleExportInstanceData* ExportDataOf(void* Data) { return static_cast<ParticleExportInstanceData*>(Data); }

// Pops every linked node after the head (each popped node becomes the new
// stub), appending its record to Out when given.
void DrainExportQueue(ParticleExportInstanceData& Data, DynArray<ExportRecord>* Out) {
  // With stub S linked to A and B, A's record is taken and S deleted, then B's record is taken and
  // A deleted. B stays allocated as the new stub, because the tail can still point at it and the
  // next append writes its link through that pointer.
  ExportNode* Head = Data.QueueHead;
  while (ExportNode* Next = Head->Next.load(std::memory_order_acquire)) {
    if (Out) Out->Add(Next->Record);
    delete Head;
    Head = Next;
  }
  Data.QueueHead = Head;
}

}  // namespace

void ExportParticleBody(ParticleExportProvider& Provider, VmContext& Context) {
  // Operands are decoded in the order the call lays them out, even when nothing can be queued.
  auto* Data = ExportDataOf(VmContext::ReadUserData(Context));
  VmInputOperand Condition;
  VmContext::DecodeInputOperand(Condition, Context);
  VmInputOperand Values[7];
  for (VmInputOperand& Value : Values) VmContext::DecodeInputOperand(Value, Context);
  VmOutputOperand Queued;
  VmContext::DecodeOutputOperand(Queued, Context);
  // Whether the handler can take records is not tested here; an unsuitable one is found at
  // delivery, which drops them.
  const bool CanExport = Data && Data->QueueHead && UserParameterBinding::IsValid(Data->HandlerLookup.Binding) &&
                         Data->Handler.Get() != nullptr;
  (void)Provider;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const bool Wanted = ReadIntLane(Condition) != 0;
    ExportRecord Record;
    // The reads take no index and step through the lanes, so they also run for unwanted instances
    // to keep later ones aligned.
    for (int32_t k = 0; k < 7; ++k) Record.Values[k] = ReadFloatLane(Values[k]);
    // A failed allocation gives null here and is reported as not queued, like a false condition.
    ExportNode* Node = CanExport && Wanted ? new (std::nothrow) ExportNode : nullptr;
    if (!Node) {
      WriteLane(Queued, int32_t(0));
      continue;
    }
    // The record must be complete before the release store below links the node, since a drain may
    // copy it right after.
    Node->Record = Record;
    ExportNode* Previous = Data->QueueTail.exchange(Node, std::memory_order_acq_rel);
    Previous->Next.store(Node, std::memory_order_release);
    WriteLane(Queued, int32_t(-1));
  }
}

// ---------------------------------------------------------------------------
// The provider.

int32_t ParticleExportProvider::PerInstanceDataSize() const { return int32_t(sizeof(ParticleExportInstanceData)); }

bool ParticleExportProvider::InitPerInstanceData(void* Memory, EffectInstance* Instance) {
  auto* Data = ::new (Memory) ParticleExportInstanceData();
  // Head and tail start on the same stub, so an append finds a predecessor even in an empty queue.
  Data->QueueHead = new ExportNode;
  Data->QueueTail.store(Data->QueueHead, std::memory_order_relaxed);
  ResolveHandler(Data, Instance);
  return true;
}

void ParticleExportProvider::DestroyPerInstanceData(void* Memory, EffectInstance*) {
  ParticleExportInstanceData* Data = ExportDataOf(Memory);
  if (!Data) return;
  // Starting at the stub frees it along with any undelivered records, which are discarded.
  ExportNode* Node = Data->QueueHead;
  while (Node) {
    ExportNode* Next = Node->Next.load(std::memory_order_acquire);
    delete Node;
    Node = Next;
  }
  Data->~ParticleExportInstanceData();
}

bool ParticleExportProvider::ResolveHandler(void* Memory, EffectInstance* Instance) {
  ParticleExportInstanceData* Data = ExportDataOf(Memory);
  if (!Data) return true;
  ReflectedObject* Resolved = nullptr;
  if (UserParameterBinding::IsValid(HandlerParameter) && Instance)
    Resolved = UserParameterBinding::Resolve(Data->HandlerLookup, &Instance->Parameters, HandlerParameter);
  // Null is stored too, so a handler that stops resolving is forgotten.
  Data->Handler.Set(Resolved);
  return false;
}

bool ParticleExportProvider::PreSimulateInstance(void* Data, EffectInstance* Instance, float) {
  return ResolveHandler(Data, Instance);
}

bool ParticleExportProvider::PostSimulateInstance(void* Data, EffectInstance* Instance, float) {
  return DeliverRecords(Data, Instance);
}

bool ParticleExportProvider::DeliverRecords(void* Memory, EffectInstance* Instance) {
  ParticleExportInstanceData* Data = ExportDataOf(Memory);
  if (!Data || !Data->QueueHead || !Data->QueueHead->Next.load(std::memory_order_acquire)) return false;
  ReflectedObject* Handler = Data->Handler.Get();
  if (!CanReceiveExportRecords(Handler)) {
    // Nobody will ever take these: drop them rather than let the queue grow.
    DrainExportQueue(*Data, nullptr);
    return false;
  }
  DeliverExportRecordsPayload Payload;
  Payload.Handler.Set(Handler);
  // Draining before the command is issued means the command works on the payload's records and not
  // on the queue.
  DrainExportQueue(*Data, &Payload.Records);
  Payload.Owner.Set(Instance ? Instance->OwnerComponent : nullptr);
  DeliverExportRecordsCommand::RunOrEnqueue(std::move(Payload));
  return false;
}

void ParticleExportProvider::ExportParticle(VmContext& Context) { ExportParticleBody(*this, Context); }

namespace {

void ExportParticleThroughProvider(ParticleExportProvider& Provider, VmContext& Context) {
  Provider.ExportParticle(Context);
}

}  // namespace

void ParticleExportProvider::GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const {
  // The inputs flatten to one condition and 3 + 1 + 3 floats, the eight operands that the body
  // decodes.
  AppendProviderSignatures(Out, GetClass(), u"ParticleExport",
                           {{ExportParticleName,
                             {{u"Condition", GetVmBoolType()},
                              {u"Position", GetVmVector3Type()},
                              {u"Size", GetVmFloatType()},
                              {u"Velocity", GetVmVector3Type()}},
                             {{u"Queued", GetVmBoolType()}}}});
}

void ParticleExportProvider::BindExternalFunction(const VmFunctionBindingRequest& Request, void*,
                                                  VmBoundFunction& Out) {
  if (Request.Name == ExportParticleName)
    HandOverBoundCall<VmExternalFunctionBinding<ParticleExportProvider, &ExportParticleThroughProvider>>(Out, this);
}
