/*
 * Turns the SDK's callbacks into online events. The constructor binds each row of the member table
 * to a callback object and registers it; from then on the worker step pumps the SDK, which calls
 * back into the handlers on the same thread. A handler checks and copies its record, drops what
 * does not concern the service and gives its event to Post, which batches during a pump and queues
 * directly outside one. The service is a borrowed pointer and may be null, so the pump and the
 * handlers that read from it test it first.
 */
#include "online/platform/platform_runner.h"

#include <cstring>
#include <mutex>
#include <new>

#include "host/text/text.h"
#include "online/platform/platform_events.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_codes.h"
#include "online/platform/sdk_interfaces.h"

namespace {

// Copies the SDK's record when it is at least the struct's size.
template <typename Record>
bool ReadRecord(const void* Bytes, int32_t Size, Record& Out) {
  // A longer record is accepted and its tail ignored. On false, Out has not been written, so a
  // caller must return before it reads a field.
  if (!Bytes || Size < int32_t(sizeof(Record))) return false;
  std::memcpy(&Out, Bytes, sizeof(Record));
  return true;
}

// Gives 0 when the user interface is missing. In IsForeignLink a linked id of 0 then compares
// equal and counts as not foreign.
uint64_t OwnUserId() {
  uint64_t Own = 0;
  if (auto* User = GetSdkInterface<SdkUserInterface>(SdkContext1)) User->GetOwnId(Own);
  return Own;
}

// A lobby id: kind 8 and bit 50 set.
bool IsLobbyId(uint64_t Id) { return ((Id >> 52) & 0xF) == 8 && (Id >> 50 & 1) != 0; }

}  // namespace

using PlatformRunnerClass = OnlinePlatformSubsystem;
// Row order is the order of registration, and a row's index is also the index of its object in
// Callbacks. An id may stand twice, as 101 does, once for each side; only the server flag tells
// the SDK which side's callback is meant.
const OnlinePlatformSubsystem::MemberSpec OnlinePlatformSubsystem::Members[MemberCount] = {
    {1202, false, &PlatformRunnerClass::HandleSdkCallback1202Client}, {1203, false, &PlatformRunnerClass::HandleSdkCallback1203},
    {1202, true, &PlatformRunnerClass::HandleSdkCallback1202Server},  {1203, true, &PlatformRunnerClass::HandleSdkCallback1203},
    {101, false, &PlatformRunnerClass::HandleSdkCallback101Client},   {103, false, &PlatformRunnerClass::HandleSdkCallback103Client},
    {101, true, &PlatformRunnerClass::HandleSdkCallback101Server},    {103, true, &PlatformRunnerClass::HandleSdkCallback103Server},
    {102, true, &PlatformRunnerClass::HandleSdkCallback102Server},    {115, true, &PlatformRunnerClass::HandleSdkCallback115Server},
    {143, true, &PlatformRunnerClass::HandleSdkCallback143Server},    {143, false, &PlatformRunnerClass::HandleSdkCallback143Client},
    {337, false, &PlatformRunnerClass::HandleSdkCallback337},         {333, false, &PlatformRunnerClass::HandleSdkCallback333},
    {504, false, &PlatformRunnerClass::HandleSdkCallback504},         {506, false, &PlatformRunnerClass::HandleSdkCallback506},
    {505, false, &PlatformRunnerClass::HandleSdkCallback505},         {1101, false, &PlatformRunnerClass::HandleSdkCallback1101},
    {1102, false, &PlatformRunnerClass::HandleSdkCallback1102},       {1108, false, &PlatformRunnerClass::HandleSdkCallback1108},
    {331, false, &PlatformRunnerClass::HandleSdkCallback331},         {704, false, &PlatformRunnerClass::HandleSdkCallback704},
    {336, false, &PlatformRunnerClass::HandleSdkCallback336},         {304, false, &PlatformRunnerClass::HandleSdkCallback304},
};

PlatformCallbackMember::~PlatformCallbackMember() {
  // Bind leaves this flag clear, so a member that was bound but never registered makes no SDK call
  // here.
  if (!(Flags & RegisteredFlag)) return;
  if (const SdkUnregisterCallbackEntry Unregister = GetSdkEntries().UnregisterCallback) Unregister(this);
}

OnlinePlatformSubsystem::OnlinePlatformSubsystem(OnlinePlatformService* Service) : Service(Service) {
  const SdkRegisterCallbackEntry Register = GetSdkEntries().RegisterCallback;
  for (int32_t Index = 0; Index < MemberCount; ++Index) {
    // Bind must come before Register: it overwrites the flags and the callback id, so a later Bind
    // would wipe the registered mark and the destructor would skip the member.
    Callbacks[Index].Bind(this, Members[Index].Handler, Members[Index].Server);
    if (Register) Register(&Callbacks[Index], Members[Index].CallbackId);
  }
}

OnlinePlatformSubsystem::~OnlinePlatformSubsystem() {
  const SdkUnregisterCallbackEntry Unregister = GetSdkEntries().UnregisterCallback;
  // Done in the destructor's body, while the batch still exists: PumpEvents is declared after
  // Callbacks and is therefore destroyed before them.
  for (int32_t Index = MemberCount - 1; Index >= 0; --Index)
    if (Unregister && (Callbacks[Index].Flags & PlatformCallbackBase::RegisteredFlag)) Unregister(&Callbacks[Index]);
}

void OnlinePlatformSubsystem::RunSdkCallbacks() {
  // Named so that it lives until the function returns; an unnamed temporary would end before the
  // first callback ran.
  const SdkEventBase::PumpTimeScope Stamp;
  Pumping = true;
  // Each flag is read at its own test: the client pump may change them.
  if (Service && Service->ClientSdkUp && GetSdkEntries().RunClientCallbacks) GetSdkEntries().RunClientCallbacks();
  if (Service && Service->ServerSdkUp && GetSdkEntries().RunServerCallbacks) GetSdkEntries().RunServerCallbacks();
  Pumping = false;
  // Hands on what the tries in Post left behind. After 70 events whose first block went through, 6
  // remain; if the lock was busy at that try, all 70 do.
  AddToThirdQueue(PumpEvents);
}

// Takes a new event, or null. Add gives the new element's index, so the 64th event has index 63,
// and 63 % 64 == 63 starts a try. If the lock is busy then, the next try comes at index 127 with
// 128 events in the batch.
void OnlinePlatformSubsystem::Post(OnlineAsyncTask* Event) {
  if (!Event) return;  // a failed allocation posts nothing
  // Outside a pump no later step would empty the batch, so the event goes straight to the queue.
  if (!Pumping) {
    AddToThirdQueue(Event);
    return;
  }
  // A block is handed on when it is full; a busy lock leaves it to grow to
  // the next block's end.
  if (PumpEvents.Add(Event) % PostBlockSize == PostBlockSize - 1) TryAddToThirdQueue(PumpEvents);
}

// Filter of 504 and 505: true when the id linked to the given one is not the own user's. Without
// the lobby interface the answer is false, and the callback is dropped.
bool OnlinePlatformSubsystem::IsForeignLink(uint64_t Id) {
  auto* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
  if (!Lobbies) return false;
  uint64_t Linked = 0;
  Lobbies->GetLinkedId(Linked, Id);
  return Linked != OwnUserId();
}

// A peer's request on the client side counts only while at least one session exists; the server's
// handler has no such condition.
void OnlinePlatformSubsystem::HandleSdkCallback1202Client(const void* Record, int32_t Size) {
  SdkRecordId Read;
  if (!ReadRecord(Record, Size, Read) || !Service) return;
  const PlatformSessionStateRef Sessions = Service->GetSessionState();
  if (!Sessions.IsValid() || Sessions->GetSessionCount() <= 0) return;
  // The event carries the interface of the side that was asked, so the request is later accepted
  // on that same side. A missing cell gives a null interface, not a dropped event.
  void** Cell = AccessSdkInterface(SdkContext10);
  Post(new (std::nothrow) SdkEvent1202(Service, Cell ? *Cell : nullptr, PlatformUniqueId(Read.Id)));
}

void OnlinePlatformSubsystem::HandleSdkCallback1202Server(const void* Record, int32_t Size) {
  SdkRecordId Read;
  if (!ReadRecord(Record, Size, Read)) return;
  void** Cell = AccessSdkInterface(SdkContext11);
  Post(new (std::nothrow) SdkEvent1202(Service, Cell ? *Cell : nullptr, PlatformUniqueId(Read.Id)));
}

// Registered for both sides, and the event does not say which one it came from. Its id and value
// end up in the ticket service's OnPeerStatus.
void OnlinePlatformSubsystem::HandleSdkCallback1203(const void* Record, int32_t Size) {
  SdkRecord1203 Read;
  if (!ReadRecord(Record, Size, Read)) return;
  Post(new (std::nothrow) SdkEvent1203(Service, 1203, PlatformUniqueId(Read.Id), int32_t(Read.Value)));
}

// Reads no record: the status is the constant 2, in the same field that 103 fills with a mapped
// result code. The service reports either one as the connection status of local user 0.
void OnlinePlatformSubsystem::HandleSdkCallback101Client(const void*, int32_t) {
  Post(new (std::nothrow) SdkStatusEvent(Service, 101, 2));
}

void OnlinePlatformSubsystem::HandleSdkCallback103Client(const void* Record, int32_t Size) {
  SdkRecord103 Read;
  if (!ReadRecord(Record, Size, Read)) return;
  Post(new (std::nothrow) SdkStatusEvent(Service, 103, SdkResultToFailureKind(Read.ResultCode)));
}

void OnlinePlatformSubsystem::HandleSdkCallback101Server(const void*, int32_t) {
  // The record is not read; the id is asked from the game server interface and stays 0 when that
  // is missing.
  uint64_t ServerId = 0;
  if (auto* Server = GetSdkInterface<SdkGameServerInterface>(SdkContext12)) Server->GetServerId(ServerId);
  Post(new (std::nothrow) SdkEvent101Server(Service, 101, PlatformUniqueId(ServerId)));
}

void OnlinePlatformSubsystem::HandleSdkCallback103Server(const void* Record, int32_t Size) {
  SdkRecord103 Read;
  if (!ReadRecord(Record, Size, Read)) return;
  // Passes the raw result code, where the client's handler passes the mapped kind.
  Post(new (std::nothrow) SdkEvent103Server(Service, 103, Read.ResultCode));
}

void OnlinePlatformSubsystem::HandleSdkCallback102Server(const void* Record, int32_t Size) {
  SdkRecord102 Read;
  // A record with a nonzero flag is dropped, so it ends no pending store of statistics.
  if (!ReadRecord(Record, Size, Read) || Read.Flag != 0) return;
  Post(new (std::nothrow) SdkEvent102Server(Service, 102, &Read));
}

void OnlinePlatformSubsystem::HandleSdkCallback115Server(const void* Record, int32_t Size) {
  SdkRecordByte Read;
  if (!ReadRecord(Record, Size, Read)) return;
  Post(new (std::nothrow) SdkEvent115Server(Service, 115, Read.Value));
}

void OnlinePlatformSubsystem::HandleSdkCallback143Server(const void* Record, int32_t Size) {
  SdkRecord143 Read;
  if (!ReadRecord(Record, Size, Read)) return;
  Post(new (std::nothrow) SdkEvent143(Service, &Read, true));
}

void OnlinePlatformSubsystem::HandleSdkCallback143Client(const void* Record, int32_t Size) {
  SdkRecord143 Read;
  if (!ReadRecord(Record, Size, Read)) return;
  Post(new (std::nothrow) SdkEvent143(Service, &Read, false));
}

void OnlinePlatformSubsystem::HandleSdkCallback337(const void* Record, int32_t Size) {
  SdkRecord337 Read;
  if (!ReadRecord(Record, Size, Read)) return;
  // The text may fill its field without a terminator: copy within it.
  char Text[sizeof(Read.Text) + 1];
  // At most the field's size, so with no terminator in the field the closing zero lands in Text's
  // one extra byte.
  const size_t Length = strnlen(Read.Text, sizeof(Read.Text));
  std::memcpy(Text, Read.Text, Length);
  Text[Length] = 0;
  Post(new (std::nothrow) SdkTextEvent(Service, SdkTextToString(Text)));
}

void OnlinePlatformSubsystem::HandleSdkCallback333(const void* Record, int32_t Size) {
  SdkRecordIdPair Read;
  if (!ReadRecord(Record, Size, Read) || !IsLobbyId(Read.Id) || !Service) return;
  const PlatformSessionStateRef Sessions = Service->GetSessionState();
  if (!Sessions.IsValid()) return;
  const PlatformUniqueId Lobby(Read.Id);
  bool Joined = false;
  {
    // Held for the scan alone, so the list is not locked while Post may need the queue's lock.
    std::lock_guard<CriticalSection> Lock(Sessions->LobbyListLock);
    for (const PlatformUniqueId& Each : Sessions->JoinedLobbies) Joined = Joined || Each == Lobby;
  }
  if (Joined) return;
  Post(new (std::nothrow) SdkEvent333(Service, PlatformUniqueId(Read.SecondId), Lobby));
}

void OnlinePlatformSubsystem::HandleSdkCallback504(const void* Record, int32_t Size) {
  SdkRecord504 Read;
  if (!ReadRecord(Record, Size, Read) || !IsForeignLink(Read.Id)) return;
  Post(new (std::nothrow) SdkEvent504(Service, 504, &Read));
}

void OnlinePlatformSubsystem::HandleSdkCallback506(const void* Record, int32_t Size) {
  SdkRecord506 Read;
  if (!ReadRecord(Record, Size, Read)) return;
  Post(new (std::nothrow) SdkEvent506(Service, 506, &Read));
}

void OnlinePlatformSubsystem::HandleSdkCallback505(const void* Record, int32_t Size) {
  SdkRecordIdPair Read;
  // Two different ids mean the record is not about the lobby itself, and it is neither counted nor
  // posted.
  if (!ReadRecord(Record, Size, Read) || Read.Id != Read.SecondId || !IsForeignLink(Read.Id)) return;
  // The lobby search waits on the worker until every listed lobby's data came.
  if (Service) {
    const PlatformSessionStateRef Sessions = Service->GetSessionState();
    // Counted here on the worker, before the event is made, so a failed allocation cannot hold the
    // count back.
    if (Sessions.IsValid()) Sessions->LobbyDataCount.fetch_add(1);
  }
  Post(new (std::nothrow) SdkEvent505(Service, 505, PlatformUniqueId(Read.Id)));
}

void OnlinePlatformSubsystem::HandleSdkCallback1101(const void* Record, int32_t Size) {
  SdkRecord1101 Read;
  // Only the low 24 bits of the application id are compared: 0x01000005 matches a record that says
  // 5.
  if (!ReadRecord(Record, Size, Read) || !Service || Read.Application != (Service->ApplicationId.load() & 0xFFFFFFu)) return;
  Post(new (std::nothrow) SdkEvent1101(Service, 1101, PlatformUniqueId(Read.Id), Read.Value));
}

void OnlinePlatformSubsystem::HandleSdkCallback1102(const void* Record, int32_t Size) {
  SdkRecord1102 Read;
  if (!ReadRecord(Record, Size, Read) || !Service || Read.Application != (Service->ApplicationId.load() & 0xFFFFFFu)) return;
  // The user is the own one, asked from the SDK; the record supplies only the value.
  Post(new (std::nothrow) SdkEvent1102(Service, 1102, PlatformUniqueId(OwnUserId()), Read.Value));
}

void OnlinePlatformSubsystem::HandleSdkCallback1108(const void* Record, int32_t Size) {
  SdkRecordId Read;
  if (!ReadRecord(Record, Size, Read)) return;
  Post(new (std::nothrow) SdkEvent1108(Service, 1108, PlatformUniqueId(Read.Id)));
}

void OnlinePlatformSubsystem::HandleSdkCallback331(const void* Record, int32_t Size) {
  SdkRecordByte Read;
  if (!ReadRecord(Record, Size, Read)) return;
  // Any nonzero byte becomes 1.
  Post(new (std::nothrow) SdkEvent331(Service, 331, Read.Value != 0 ? 1 : 0));
}

void OnlinePlatformSubsystem::HandleSdkCallback704(const void*, int32_t) {
  Post(new (std::nothrow) SdkEvent704(Service, 704, 0));
}

void OnlinePlatformSubsystem::HandleSdkCallback336(const void* Record, int32_t Size) {
  SdkRecordId Read;
  if (!ReadRecord(Record, Size, Read)) return;
  Post(new (std::nothrow) SdkIdEvent(Service, 336, PlatformUniqueId(Read.Id)));
}

void OnlinePlatformSubsystem::HandleSdkCallback304(const void* Record, int32_t Size) {
  SdkRecord304 Read;
  // Keeps records with at least one of bits 1 to 5 set: 0x02 passes, while 0x01 and 0x41 are
  // dropped.
  if (!ReadRecord(Record, Size, Read) || (Read.Flags & 0x3E) == 0) return;
  Post(new (std::nothrow) SdkIdEvent(Service, 304, PlatformUniqueId(Read.Id)));
}
