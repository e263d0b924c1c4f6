/*
 * Runs the common part of an online service: its per-frame tick, the queue that brings calls from
 * other threads to the main thread, and the hold on its object table. Producers append nodes at
 * QueueHead, and the tick takes them from QueueTail, moves the calls into a batch and runs them.
 * Shutdown and the destructor both release the object table, which does nothing the second time.
 */
#include "online/base/online_service_base.h"

#include <cstring>

#include "host/objects/objects.h"
#include "online/base/configured_object_table.h"
#include "online/base/online_config.h"

OnlineServiceBase::OnlineServiceBase(const InternedName& ServiceName, const InternedName& InstanceName)
    : Ticker(*this), ServiceName(ServiceName), InstanceName(InstanceName) {
  TickerClientBase::Construct(Ticker, 0.0f, GetCoreTicker());
  QueueTail = new MainThreadCallNode();  // the consumed end starts at a dummy node
  // Relaxed order is enough, as no other thread can know the object while it is being constructed.
  QueueHead.store(QueueTail, std::memory_order_relaxed);
}

OnlineServiceBase::~OnlineServiceBase() {
  // A table that outlived the service must not call into it.
  ReleaseObjectTable();
  Ticker.Unsubscribe();
  // The walk starts at the consumed node, so it frees that one along with the nodes still waiting.
  // No producer may be queueing by now.
  MainThreadCallNode* Node = QueueTail;
  while (Node) {
    MainThreadCallNode* Next = Node->Next.load(std::memory_order_acquire);
    delete Node;
    Node = Next;
  }
}

bool OnlineServiceBase::Tick(float DeltaSeconds) {
  (void)DeltaSeconds;
  return RunQueuedMainThreadCalls();
}

bool OnlineServiceBase::IsUniqueIdOfThisService(const OnlineUniqueIdBase& Id) const {
  // The instance name plays no part: ids of every instance of the same service match.
  return Id.GetServiceName() == ServiceName;
}

OnlineInterfaceRef OnlineServiceBase::GetNamedInterface(uint64_t, uint64_t) { return OnlineInterfaceRef(); }

void OnlineServiceBase::QueueMainThreadCall(const MainThreadCall& Call) {
  auto* Node = new MainThreadCallNode();
  if (Call.IsBound()) Node->Call = Call;
  // The exchange fixes the node's place among all producers. Until the link below is written, the
  // consumer sees the list end at Previous, even if later nodes are already linked behind this
  // one.
  MainThreadCallNode* Previous = QueueHead.exchange(Node, std::memory_order_acq_rel);
  // Publishes the node to the consumer; until then it waits for a later tick.
  Previous->Next.exchange(Node, std::memory_order_acq_rel);
}

bool OnlineServiceBase::RunQueuedMainThreadCalls() {
  if (!MainThreadCallsEnabled || !QueueTail->Next.load(std::memory_order_acquire)) return true;
  while (MainThreadCallNode* Next = QueueTail->Next.load(std::memory_order_acquire)) {
    MainThreadCall Taken = std::move(Next->Call);
    // The old tail can go because its Next is set, so its producer has finished with it. Next
    // stays as the new consumed node, its call already moved out.
    delete QueueTail;
    QueueTail = Next;
    RunBatch.Add(std::move(Taken));
  }
  // A call that ticks the queue again must not see this batch.
  DynArray<MainThreadCall> Batch = std::move(RunBatch);
  for (const MainThreadCall& Call : Batch) {
    if (Call.IsBound() && !Call.IsStale()) Call.ExecuteIfBound();
  }
  Batch.Reset();  // the storage stays for the next tick
  // A nested run may have put its own storage back already, and calls left in RunBatch must not be
  // overwritten.
  if (RunBatch.IsEmpty()) RunBatch = std::move(Batch);
  return true;
}

ConfiguredObjectTable* OnlineServiceBase::GetOrCreateObjectTable() {
  if (!ObjectTable) ConfiguredObjectTable::CreateFor(*this);
  return ObjectTable;
}

void OnlineServiceBase::ReleaseObjectTable() {
  ConfiguredObjectTable* Table = ObjectTable;
  if (!Table) return;
  // The hold is dropped only for an index inside the host's object table.
  if (Table->GetObjectIndex() >= 0 && Table->GetObjectIndex() < GetObjectTableEntryCount()) {
    SetObjectHeld(Table, false);
  }
  Table->OnDestroyed.RemoveObject(this);
  ObjectTable = nullptr;
}

bool OnlineServiceBase::Shutdown() {
  ReleaseObjectTable();
  MainThreadCallsEnabled = false;
  return true;
}

bool OnlineServiceBase::IsEnabledInConfiguration() const { return IsOnlineServiceEnabled(ServiceName, InstanceName); }

bool OnlineServiceBase::IsPlayerInSession(const OnlineSessionLookup& Sessions, const InternedName& SessionName,
                                          const OnlineUniqueIdBase& Id) {
  const OnlineSessionPlayers* Session = Sessions.FindSessionPlayers(SessionName);
  if (!Session) return false;
  // The owner counts as in the session even when missing from RegisteredPlayers.
  if (Session->OwnerId && Session->OwnerId->IsSameId(Id)) return true;
  for (const OnlineUniqueIdRef& Player : Session->RegisteredPlayers) {
    if (Player && Player->IsSameId(Id)) return true;
  }
  return false;
}

