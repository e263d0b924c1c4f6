/*
 * Implements the SDK's client and server sides inside this process, behind a table of named
 * entries registered as a dynamic library. A side that is up gives out interface objects, whose
 * calls work on one shared SdkState under a recursive lock and leave entries in bounded logs. Peer
 * packets travel as real loopback datagrams between the sockets of a directory; they are read in
 * when a side touches its endpoint and may raise callbacks. Queued callbacks wait until
 * RunCallbacks delivers them outside the lock, while call results are fetched by handle. The
 * controller functions at the end script answers, peers and failures and read the recorded state
 * back.
 */
#include "online/sdk/online_sdk.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <string.h>  // explicit_bzero

#include "core/constant_time.h"
#include "host/net/sockets.h"
#include "platform/dynamic_libraries.h"
#include "platform/system_random.h"
#include "online/sdk/online_sdk_controller.h"
#include "online/sdk/sdk_internal.h"
#include "online/sdk/sdk_settings.h"

// These limits are read again at each use through GetAtLeast(1), so a changed setting acts on the
// next packet, log line or call, and a zero or negative one counts as 1.
SettingHolder<int32_t> SdkPeerInboxPerPeerSetting(DeclareInt32Setting(
    u"online.SdkPeerInboxPerPeer", DefaultSdkPeerInboxPerPeer,
    u"Packets the SDK stand-in keeps from one peer whose session is not accepted"));
SettingHolder<int32_t> SdkPeerInboxTotalSetting(DeclareInt32Setting(
    u"online.SdkPeerInboxTotal", DefaultSdkPeerInboxTotal,
    u"Packets the SDK stand-in keeps for one user from all peers together"));
SettingHolder<int32_t> SdkLogLimitSetting(DeclareInt32Setting(
    u"online.SdkLogLimit", DefaultSdkLogLimit, u"Entries each log of the SDK stand-in keeps (the oldest go first)"));
SettingHolder<int32_t> SdkCallLimitSetting(DeclareInt32Setting(
    u"online.SdkCallLimit", DefaultSdkCallLimit,
    u"Asynchronous calls the SDK stand-in keeps until their result is fetched (the oldest go first)"));

namespace {

// The datagram every peer packet travels in: a 20-byte header, then the
// payload. Little-endian.
//   0..1  format mark 0x5D 0xB7     2  format version 1
//   3     send mode (0..3)          4  channel (0..SdkChannelCount-1)
//   5..7  zero                      8..15 sender id
//   16..19 payload length
constexpr uint8_t PeerMark0 = 0x5D, PeerMark1 = 0xB7, PeerVersion = 1;
constexpr int32_t PeerHeaderSize = 20;
// The largest datagram SendPeerPacket builds; DrainEndpoint reads with one byte more to notice
// anything longer.
constexpr int32_t PeerDatagramRoom = PeerHeaderSize + SdkMaxPacketSize;

// The refusal code of a ticket check, by cause (a given-back ticket is
// forgotten, so it is unknown).
constexpr int32_t TicketUnknown = 1, TicketOtherUser = 2;
// A ticket is nothing but bytes of the system's random source: nothing in
// it follows from the user's id or the handle, so it cannot be made by
// anyone but the stand-in.
constexpr int32_t TicketSize = 16;
// The most a ticket of a chosen size may hold (the SDK's ticket buffer).
constexpr int32_t MaxTicketSize = 1024;
// The value of a send-failure callback (1203).
constexpr uint8_t SendFailedUnknownPeer = 1;
// 1202 tells a side that a peer wants a session, 1203 that a send to a peer failed.
constexpr int32_t SessionRequestCallback = 1202, SessionFailedCallback = 1203;

// Pairs an id with the exact size of its record. Ids such as 504 and 1101 stand in more than one
// table, so the side, or the fact that a call result is meant, has to pick the table.
struct CallbackIdSize {
  int32_t Id;
  int32_t Size;
};
// QueueCallback refuses an id that its side's table lacks, so a new callback needs a row here
// before a test can raise it.
constexpr CallbackIdSize ClientCallbacks[] = {
    {1202, sizeof(SdkRecordId)},     {1203, sizeof(SdkRecord1203)},   {101, sizeof(SdkRecordNone)},
    {103, sizeof(SdkRecord103)},     {143, sizeof(SdkRecord143)},     {337, sizeof(SdkRecord337)},
    {333, sizeof(SdkRecordIdPair)},  {504, sizeof(SdkRecord504)},     {506, sizeof(SdkRecord506)},
    {505, sizeof(SdkRecordIdPair)},  {1101, sizeof(SdkRecord1101)},   {1102, sizeof(SdkRecord1102)},
    {1108, sizeof(SdkRecordId)},     {331, sizeof(SdkRecordByte)},    {704, sizeof(SdkRecordNone)},
    {336, sizeof(SdkRecordId)},      {304, sizeof(SdkRecord304)},
};
// 102 and 115 are listed for the server alone.
constexpr CallbackIdSize ServerCallbacks[] = {
    {1202, sizeof(SdkRecordId)},   {1203, sizeof(SdkRecord1203)}, {101, sizeof(SdkRecordNone)},
    {103, sizeof(SdkRecord103)},   {102, sizeof(SdkRecord102)},   {115, sizeof(SdkRecordByte)},
    {143, sizeof(SdkRecord143)},
};
// Results of asynchronous calls, fetched by handle through GetCallResult rather than delivered to
// registered members.
constexpr CallbackIdSize CallResults[] = {
    {513, sizeof(SdkResult513)},   {504, sizeof(SdkResult504)},   {510, sizeof(SdkResult510)},
    {1101, sizeof(SdkResult1101)}, {1104, sizeof(SdkResult1104)}, {1105, sizeof(SdkResult1105)},
    {1106, sizeof(SdkResult1106)}, {1307, sizeof(SdkResult1307)}, {1317, sizeof(SdkResult1317)},
};

template <size_t N>
int32_t FindRecordSize(const CallbackIdSize (&Table)[N], int32_t Id) {
  // A linear scan is enough for tables this short. The 0 below can mean unknown because sizeof is
  // at least 1 for every type.
  for (const CallbackIdSize& Entry : Table)
    if (Entry.Id == Id) return Entry.Size;
  return 0;
}

// The largest callback record (337's): nothing the stand-in queues is
// larger.
constexpr int32_t MaxCallbackRecordSize = int32_t(sizeof(SdkRecord337));
template <size_t N>
constexpr bool AllFitInline(const CallbackIdSize (&Table)[N]) {
  // Evaluated at compile time for the assertion below, so a callback row whose record outgrows
  // 337's stops the build instead of being refused by QueueOwn at run time.
  for (const CallbackIdSize& Entry : Table)
    if (Entry.Size > MaxCallbackRecordSize) return false;
  return true;
}
static_assert(AllFitInline(ClientCallbacks) && AllFitInline(ServerCallbacks));

// A side's queued callbacks as one byte stream: each record is a header
// {id, size} followed by its bytes, padded to 8. A small record costs its
// own size rather than a slot of the largest record, and a busy queue is
// one contiguous block that delivery walks once.
class CallbackQueue {
 public:
  void Add(int32_t Id, const void* Bytes, int32_t Size) {
    // An offset rather than a pointer, because the resize may move the storage. resize also zeroes
    // the padding. A 12-byte record takes 8 bytes for the header and 16 for its padded bytes, 24
    // in all.
    const size_t At = Stream.size();
    Stream.resize(At + sizeof(Header) + Padded(Size));
    const Header Head{Id, Size};
    std::memcpy(Stream.data() + At, &Head, sizeof(Head));
    // A record without bytes may come with a null pointer, which memcpy must not be given.
    if (Size > 0) std::memcpy(Stream.data() + At + sizeof(Head), Bytes, size_t(Size));
    ++Count;
  }
  int32_t GetCount() const { return Count; }
  bool IsEmpty() const { return Count == 0; }
  // Keeps the storage, so that a busy side's queue does not grow anew.
  void Clear() {
    Stream.clear();
    Count = 0;
  }
  // Exchanges storage and count together without copying records, so RunCallbacks can take a long
  // queue while holding the lock only briefly.
  void Swap(CallbackQueue& Other) {
    Stream.swap(Other.Stream);
    std::swap(Count, Other.Count);
  }
  // Visit(id, bytes, size) for each record, oldest first.
  template <typename Visit>
  void ForEach(Visit&& Each) const {
    // The step has to mirror Add: header plus padded size. The bytes handed to the visitor point
    // into the stream, so they last until the queue is changed.
    for (size_t At = 0; At < Stream.size();) {
      Header Head;
      std::memcpy(&Head, Stream.data() + At, sizeof(Head));
      Each(Head.Id, Stream.data() + At + sizeof(Head), Head.Size);
      At += sizeof(Head) + Padded(Head.Size);
    }
  }

 private:
  struct Header {
    int32_t Id;
    int32_t Size;
  };
  // Rounds up to a multiple of 8: 1 becomes 8, 8 stays 8, 9 becomes 16 and 0 stays 0.
  static size_t Padded(int32_t Size) { return (size_t(Size) + 7) & ~size_t(7); }

  std::vector<uint8_t> Stream;
  int32_t Count = 0;
};

// One asynchronous call, from NewCall until its result is fetched or the call limit pushes it out.
// It is completed either by CompleteStateCalls through Answer or by the controller's CompleteCall.
struct PendingCall {
  bool Complete = false;
  bool Failed = false;
  int32_t CallbackId = 0;
  std::vector<uint8_t> Bytes;
  SdkSide Side = SdkSide::Client;
  OnlineSdkInternal::CallAnswer Answer;  // the state's answer, until completed
};

// A live ticket. Bytes past Size stay zero, and the whole array is wiped before the record goes.
struct Ticket {
  uint8_t Bytes[MaxTicketSize] = {};
  int32_t Size = 0;
  uint64_t User = 0;
};

// A log that keeps its newest Limit entries and counts the ones it let go.
template <typename Entry>
struct BoundedLog {
  std::deque<Entry> Entries;
  uint64_t Dropped = 0;
  void Add(Entry&& Made) {
    const size_t Limit = size_t(SdkLogLimitSetting.GetAtLeast(1));
    // Room is made before adding, so the log holds at most Limit entries. A loop rather than a
    // single pop also catches up when the setting has been lowered.
    while (Entries.size() >= Limit) {
      Entries.pop_front();
      ++Dropped;
    }
    Entries.push_back(std::move(Made));
  }
  void Clear() {
    Entries.clear();
    Dropped = 0;
  }
};

struct InboundPacket {
  uint64_t From;
  std::vector<uint8_t> Payload;
};

// One socket of the directory: a stand-in user's or a scripted peer's.
struct Endpoint {
  Endpoint() = default;
  // Not copyable, because the destructor destroys the socket and two owners would destroy it
  // twice.
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;
  ~Endpoint() {
    if (Sock) GetSocketService().DestroySocket(Sock);
  }
  uint64_t Id = 0;
  // Fixed when the endpoint is made. A scripted peer's packets go to ScriptedInbox, raise no
  // session request and have no per-peer bound.
  bool Scripted = false;
  Socket* Sock = nullptr;
  uint16_t Port = 0;
  std::deque<InboundPacket> Inbox[SdkChannelCount];
  std::set<uint64_t> Accepted;  // peers with an open session
  // Keeps a waiting peer from raising 1202 with every datagram. CloseSession takes the peer out,
  // so its next datagram asks again.
  std::set<uint64_t> Requested; // session requests raised
  std::vector<OnlineSdkController::PeerPacket> ScriptedInbox;
  // Packets waiting in Inbox (or ScriptedInbox): in all and per sender.
  int32_t Queued = 0;
  std::map<uint64_t, int32_t> QueuedFrom;
  uint64_t Dropped = 0;  // packets refused for a full inbox
  uint64_t Refused = 0;  // datagrams refused as malformed or of a stranger

  // Whether one more packet from Sender fits: the total bound always, the
  // per-peer bound until the session with Sender is accepted.
  bool HasRoomFor(uint64_t Sender) const {
    if (Queued >= SdkPeerInboxTotalSetting.GetAtLeast(1)) return false;
    // With a per-peer setting of 2, a third waiting packet from a sender without an accepted
    // session is refused, while another sender's first still fits if the total allows it.
    if (Scripted || Accepted.count(Sender)) return true;
    auto Found = QueuedFrom.find(Sender);
    return Found == QueuedFrom.end() || Found->second < SdkPeerInboxPerPeerSetting.GetAtLeast(1);
  }
  void Counted(uint64_t Sender) {
    ++Queued;
    ++QueuedFrom[Sender];
  }
  void Uncounted(uint64_t Sender) {
    --Queued;
    auto Found = QueuedFrom.find(Sender);
    // An entry goes when it reaches zero, so the map names no sender without waiting packets.
    if (Found != QueuedFrom.end() && --Found->second <= 0) QueuedFrom.erase(Found);
  }
  // Removes Sender's packets from one channel's queue.
  void RemoveFrom(std::deque<InboundPacket>& Queue, uint64_t Sender) {
    // The predicate adjusts the counts as it picks packets, which keeps Queued and QueuedFrom in
    // step with the queue.
    std::erase_if(Queue, [&](const InboundPacket& P) {
      if (P.From != Sender) return false;
      Uncounted(Sender);
      return true;
    });
  }
};

// One side of the SDK: index 0 of Sides is the client, index 1 the server.
struct SideState {
  bool Up = false;
  bool InitialiseResult = true;
  int32_t Initialises = 0;
  int32_t Shutdowns = 0;
  // Changes when the side goes from down to up, which tells InterfaceAccessor that a cached
  // interface is out of date.
  uint32_t Generation = 0;
  uint32_t UserHandle = 1;
  int32_t GetUserCalls = 0;
  bool LoggedOn = false;
  std::set<std::string> Present;
  CallbackQueue Queue;
  // A hash of the id of the thread that last ran this side's callbacks, 0 before the first run.
  size_t PumpThread = 0;
};


// What the entries, interfaces and controller share, guarded by Lock. Functions here that take no
// Guard, such as SideEndpoint, NewCall or LogCall, expect their caller to hold it. The lock is
// recursive because call answers and interface lookups run with it held and may come back into the
// SDK.
struct SdkState {
  std::recursive_mutex& Lock = OnlineSdkInternal::Mutex();
  SideState Sides[2];
  uint64_t OwnId = 0;
  uint64_t ServerId = 0;
  uint32_t ApplicationId = 0;
  // The machine's network location (SetNetworkLocation), unknown after
  // Reset.
  bool LocationKnown = false;
  int32_t LocationX = 0, LocationY = 0;
  std::map<std::pair<int32_t, int32_t>, int64_t> Answers;
  bool FailNextCall = false;
  bool CallsHeld = false;
  uint64_t NextHandle = 0x1000;
  // The calls whose result was not fetched yet, by handle (so oldest first).
  std::map<uint64_t, PendingCall> Calls;
  BoundedLog<uint64_t> CallOrder;
  std::deque<uint64_t> Unanswered;  // calls whose answer comes from the state, oldest first
  uint32_t NextTicket = 1;
  std::map<uint32_t, Ticket> Tickets;
  int32_t IssuedTicketSize = TicketSize;
  std::map<std::vector<uint8_t>, int32_t> TicketAnswers;
  // Open authentication sessions: the id and the handle of the ticket that
  // opened it (0 for a scripted answer).
  std::map<uint64_t, uint32_t> AuthSessions;
  uint32_t AdvertisedIp = 0;
  std::map<int32_t, std::string> ServerTexts;
  std::map<int32_t, int64_t> ServerValues;
  std::vector<std::pair<std::string, std::string>> ServerKeyValues;
  std::vector<OnlineSdkController::ServerParticipant> Participants;
  uint32_t PublicAddress = 0;
  std::map<uint64_t, std::unique_ptr<Endpoint>> Directory;
  std::vector<PlatformCallbackBase*> Members;
  std::vector<OnlineSdkController::Registration> Registrations;
  std::vector<PlatformCallbackBase*> Unregistrations;
  BoundedLog<OnlineSdkController::CallEntry> CallLog;
  BoundedLog<std::string> ErrorLog;
  // Index 0 is set through interface 3, index 1 through interface 4.
  void (*WarningHooks[2])() = {nullptr, nullptr};
  OnlineSdkController::ServerInitialiseCall LastServer;
  uint32_t Generations = 0;
};

SdkState& State() {
  static SdkState Instance;
  return Instance;
}

using OnlineSdkInternal::Guard;

using OnlineSdkInternal::LogCall;
using OnlineSdkInternal::LogError;
using OnlineSdkInternal::QueueOwn;

bool Answer(int32_t Interface, int32_t Slot, int64_t& Out) { return OnlineSdkInternal::ScriptedAnswer(Interface, Slot, Out); }

// Completes the side's calls that the stand-in answers from its state.
void CompleteStateCalls(SdkSide Side) {
  SdkState& S = State();
  // Held calls keep their place in the list and are completed by a pump after the hold is lifted.
  if (S.CallsHeld) return;
  // A handle leaves the list when its call is gone, was completed by the controller, or is
  // answered here; calls of the other side wait for that side's pump. The answer is worked out
  // now, so it shows the state at the pump and not at the time of the call.
  std::erase_if(S.Unanswered, [&](uint64_t Handle) {
    const auto Found = S.Calls.find(Handle);
    if (Found == S.Calls.end()) return true;
    PendingCall& Call = Found->second;
    if (Call.Side != Side) return false;
    if (!Call.Complete && Call.Answer) {
      Call.Bytes = Call.Answer();
      Call.Complete = true;
      Call.Failed = false;
    }
    // Releases the function and whatever it captured, although the record itself stays until its
    // result is fetched.
    Call.Answer = nullptr;
    return true;
  });
}

// ---- Peer traffic

Endpoint* EnsureEndpoint(uint64_t Id, bool Scripted) {
  SdkState& S = State();
  auto Found = S.Directory.find(Id);
  // An existing endpoint is handed back whatever Scripted says, so the first caller decides its
  // kind.
  if (Found != S.Directory.end()) return Found->second.get();
  // 0 means nobody: IdOfPort answers it for an unknown port, so no endpoint may carry it.
  if (Id == 0) return nullptr;
  SocketService& Sockets = GetSocketService();
  Socket* Sock = Sockets.CreateSocket(InternedName(PredefinedName::DatagramSocket), String(u"online sdk peer"));
  if (!Sock) return nullptr;
  InternetAddress Local;
  Local.SetLoopbackAddress();
  // Port 0 lets the system choose a free port; GetAddress then tells which one, and the directory
  // keeps it for senders.
  Local.SetPort(0);
  InternetAddress Bound;
  // Non-blocking matters: DrainEndpoint reads until nothing is waiting, and a blocking socket
  // would stall there with the lock held. No Endpoint owns the socket yet, so a failure has to
  // destroy it here.
  if (!Sock->SetNonBlocking(true) || !Sock->Bind(Local) || !Sock->GetAddress(Bound)) {
    Sockets.DestroySocket(Sock);
    return nullptr;
  }
  auto Made = std::make_unique<Endpoint>();
  Made->Id = Id;
  Made->Scripted = Scripted;
  Made->Sock = Sock;
  Made->Port = uint16_t(Bound.GetPort());
  Endpoint* Result = Made.get();
  S.Directory[Id] = std::move(Made);
  return Result;
}

// Tells who sent a datagram by its source port, since every endpoint is bound to a loopback port
// of its own.
uint64_t IdOfPort(uint16_t Port) {
  for (const auto& [Id, Point] : State().Directory)
    if (Point->Port == Port) return Id;
  return 0;
}

void PutLittle(uint8_t* Out, uint64_t Value, int32_t Bytes) {
  // Lowest byte first whatever the machine's own order: 0x0102 in 2 bytes becomes 02 01.
  for (int32_t Index = 0; Index < Bytes; ++Index) Out[Index] = uint8_t(Value >> (8 * Index));
}

uint64_t GetLittle(const uint8_t* In, int32_t Bytes) {
  uint64_t Value = 0;
  // The cast to 64 bits comes before the shift, because a byte promoted to a 32-bit int could not
  // be shifted by 32 or more.
  for (int32_t Index = 0; Index < Bytes; ++Index) Value |= uint64_t(In[Index]) << (8 * Index);
  return Value;
}

bool SendDatagram(Endpoint& From, uint16_t ToPort, const uint8_t* Bytes, int32_t Count) {
  InternetAddress Destination;
  Destination.SetLoopbackAddress();
  Destination.SetPort(ToPort);
  int32_t Sent = 0;
  // A partly sent datagram counts as a failure.
  return From.Sock->SendTo(Bytes, Count, Sent, Destination) && Sent == Count;
}

// Size must be 0 to SdkMaxPacketSize and Channel within range, which both callers check first,
// because the buffer below has a fixed size. A 5-byte payload makes a 25-byte datagram with 05 00
// 00 00 at offset 16. An id without a directory entry is a failed send.
bool SendPeerPacket(Endpoint& From, uint64_t To, const void* Data, int32_t Size, SdkSendMode Mode, int32_t Channel) {
  auto Target = State().Directory.find(To);
  if (Target == State().Directory.end()) return false;
  uint8_t Datagram[PeerDatagramRoom];
  Datagram[0] = PeerMark0;
  Datagram[1] = PeerMark1;
  Datagram[2] = PeerVersion;
  Datagram[3] = uint8_t(Mode);
  Datagram[4] = uint8_t(Channel);
  Datagram[5] = Datagram[6] = Datagram[7] = 0;
  PutLittle(Datagram + 8, From.Id, 8);
  PutLittle(Datagram + 16, uint32_t(Size), 4);
  if (Size > 0) std::memcpy(Datagram + PeerHeaderSize, Data, size_t(Size));
  return SendDatagram(From, Target->second->Port, Datagram, PeerHeaderSize + Size);
}

// The refusals of one drain: each is counted on the endpoint, and only the
// first is described, in one error-log line when the drain ends (with the
// number of the others), so a flood of bad datagrams costs one formatted
// line a drain rather than one each.
class DrainRefusals {
 public:
  explicit DrainRefusals(Endpoint& Point) : Point(Point) {}
  ~DrainRefusals() {
    // Runs however DrainEndpoint returns. First goes through %s so that its text is not read as a
    // format. Three refusals give one line that ends with 2 more refused in the same read.
    if (Count == 1) LogError("%s", First);
    if (Count > 1) LogError("%s; %llu more refused in the same read", First, static_cast<unsigned long long>(Count - 1));
  }
  DrainRefusals(const DrainRefusals&) = delete;
  DrainRefusals& operator=(const DrainRefusals&) = delete;
  void Add(const char* Format, ...) __attribute__((format(printf, 2, 3))) {
    ++Point.Refused;
    // Later refusals stop here, after being counted on the endpoint and before any formatting.
    if (Count++ != 0) return;
    va_list Arguments;
    va_start(Arguments, Format);
    std::vsnprintf(First, sizeof(First), Format, Arguments);
    va_end(Arguments);
  }

 private:
  Endpoint& Point;
  uint64_t Count = 0;
  char First[200] = {};
};

// Reads every datagram waiting on the endpoint's socket (at most 4096 a
// call); refused ones are counted (DrainRefusals).
void DrainEndpoint(Endpoint& Point, SdkSide Side) {
  // One byte more than the largest valid datagram, so that a longer one shows as Read above
  // PeerDatagramRoom instead of looking complete.
  uint8_t Datagram[PeerDatagramRoom + 1];
  DrainRefusals Refused(Point);
  // The cap bounds the time one call can take under a steady flood; what remains waits in the
  // socket for the next call.
  for (int32_t Guard = 0; Guard < 4096; ++Guard) {
    int32_t Read = 0;
    InternetAddress Source;
    const bool Whole = Point.Sock->RecvFrom(Datagram, sizeof(Datagram), Read, Source);
    // A failed read without bytes means that nothing is waiting and ends the drain; a failed read
    // with bytes is treated as an oversized datagram.
    if (!Whole && Read == 0) return;
    if (!Whole || Read > PeerDatagramRoom) {
      Refused.Add("peer datagram oversized (%d bytes) dropped", Read);
      continue;
    }
    // Tested before any header byte is looked at, since the buffer may still hold bytes of an
    // earlier datagram.
    if (Read < PeerHeaderSize) {
      Refused.Add("peer datagram truncated (%d bytes) dropped", Read);
      continue;
    }
    if (Datagram[0] != PeerMark0 || Datagram[1] != PeerMark1 || Datagram[2] != PeerVersion) {
      Refused.Add("peer datagram of unknown format dropped");
      continue;
    }
    if (Datagram[3] > uint8_t(SdkSendMode::ReliableWithBuffering)) {
      Refused.Add("peer datagram with unknown send mode %d dropped", Datagram[3]);
      continue;
    }
    const int32_t Channel = Datagram[4];
    if (Channel >= SdkChannelCount) {
      Refused.Add("peer datagram on unknown channel %d dropped", Channel);
      continue;
    }
    const uint64_t Length = GetLittle(Datagram + 16, 4);
    if (Length > uint64_t(SdkMaxPacketSize)) {
      Refused.Add("peer datagram oversized (stated %llu bytes) dropped", static_cast<unsigned long long>(Length));
      continue;
    }
    // The stated length must equal what arrived: 30 bytes read must state 10. Surplus bytes are
    // refused just as missing ones are.
    if (Length != uint64_t(Read - PeerHeaderSize)) {
      Refused.Add("peer datagram truncated (stated %llu, carries %d bytes) dropped",
                  static_cast<unsigned long long>(Length), Read - PeerHeaderSize);
      continue;
    }
    const uint64_t Sender = Source.GetIp() == 0x7F000001u ? IdOfPort(uint16_t(Source.GetPort())) : 0;
    if (Sender == 0) {
      Refused.Add("peer datagram from an unknown address dropped");
      continue;
    }
    if (GetLittle(Datagram + 8, 8) != Sender) {
      Refused.Add("peer datagram claiming sender %llu from %llu dropped",
                  static_cast<unsigned long long>(GetLittle(Datagram + 8, 8)),
                  static_cast<unsigned long long>(Sender));
      continue;
    }
    // insert reports success for a new entry alone, so one request is raised per peer until
    // CloseSession. This stands before the room check, so a peer whose packet finds the inbox full
    // still gets its request raised.
    if (!Point.Scripted && !Point.Accepted.count(Sender) && Point.Requested.insert(Sender).second) {
      const SdkRecordId Request{Sender};
      QueueOwn(Side, SessionRequestCallback, &Request, sizeof(Request));
    }
    if (!Point.HasRoomFor(Sender)) {
      ++Point.Dropped;  // counted, not logged: a flood must not fill the log either
      continue;
    }
    // Every packet kept is counted here; ReadPacket, RemoveFrom and PeerReceive take the counts
    // back when packets leave.
    Point.Counted(Sender);
    std::vector<uint8_t> Payload(Datagram + PeerHeaderSize, Datagram + Read);
    if (Point.Scripted) {
      Point.ScriptedInbox.push_back({Sender, Channel, std::move(Payload)});
      continue;
    }
    Point.Inbox[Channel].push_back({Sender, std::move(Payload)});
  }
}

uint64_t SideUserId(SdkSide Side) { return Side == SdkSide::Client ? State().OwnId : State().ServerId; }

Endpoint* SideEndpoint(SdkSide Side) {
  // A side that is down has no endpoint, so peer calls on it fail. Otherwise the endpoint is made
  // if need be, for instance when the user id was set after initialising, and waiting datagrams
  // are read in, which may queue callbacks.
  if (!State().Sides[int(Side)].Up) return nullptr;
  Endpoint* Point = EnsureEndpoint(SideUserId(Side), false);
  if (Point) DrainEndpoint(*Point, Side);
  return Point;
}

// ---- Interfaces

// Erases a ticket's bytes and its record.
void ForgetTicket(uint32_t Handle) {
  auto Found = State().Tickets.find(Handle);
  // An unknown handle is ignored. That covers the 0 kept for a scripted session, because
  // GetAuthTicket does not hand out 0.
  if (Found == State().Tickets.end()) return;
  explicit_bzero(Found->second.Bytes, sizeof(Found->second.Bytes));
  State().Tickets.erase(Found);
}

// The client's user interface, number 1. Tickets run through it from issue to check to the end of
// a session, and an accepted check ties the user's id to the handle of the ticket in AuthSessions.
class UserInterfaceImpl final : public SdkUserInterface {
 public:
  bool IsLoggedOn() override {
    Guard Lock(State().Lock);
    LogCall(1, 1);
    return State().Sides[0].LoggedOn;
  }
  void GetOwnId(uint64_t& Out) override {
    Guard Lock(State().Lock);
    LogCall(1, 2);
    Out = State().OwnId;
  }
  uint32_t GetAuthTicket(uint8_t* Buffer, int32_t Capacity, uint32_t& Size) override {
    Guard Lock(State().Lock);
    SdkState& S = State();
    LogCall(1, 13, "capacity %d", Capacity);
    Size = 0;
    const int32_t Issued = S.IssuedTicketSize;
    // The capacity is compared with the size the ticket will have, so a short buffer gets no
    // partial ticket. The failure answer is 0, with Size left at 0.
    if (!S.Sides[0].LoggedOn || !Buffer || Capacity < Issued) return 0;
    Ticket Made;
    Made.User = S.OwnId;
    Made.Size = Issued;
    if (!FillSystemRandom(Made.Bytes, size_t(Issued))) {
      LogError("no ticket: the system's random source did not answer");
      return 0;
    }
    if (S.NextTicket == 0) S.NextTicket = 1;  // 0 is the failure answer
    const uint32_t Handle = S.NextTicket++;
    std::memcpy(Buffer, Made.Bytes, size_t(Issued));
    Size = uint32_t(Issued);
    S.Tickets[Handle] = Made;
    // The map holds its own copy by now; the local one is wiped so the bytes do not linger on the
    // stack.
    explicit_bzero(Made.Bytes, sizeof(Made.Bytes));
    return Handle;
  }
  int32_t BeginAuthSession(const uint8_t* Ticket, int32_t Size, uint64_t Id) override {
    Guard Lock(State().Lock);
    SdkState& S = State();
    LogCall(1, 14, "%d bytes for %llu", Size, static_cast<unsigned long long>(Id));
    if (!Ticket || Size <= 0) return TicketUnknown;
    // Scripted answers come first and match on the bytes alone, whatever id is asked about. A
    // scripted 0 opens a session under ticket handle 0, as no issued ticket stands behind it.
    if (!S.TicketAnswers.empty()) {
      auto Scripted = S.TicketAnswers.find(std::vector<uint8_t>(Ticket, Ticket + Size));
      if (Scripted != S.TicketAnswers.end()) {
        if (Scripted->second == 0) S.AuthSessions[Id] = 0;
        return Scripted->second;
      }
    }
    if (Size > MaxTicketSize) return TicketUnknown;
    // Every live ticket is compared, each in constant time, and the scan
    // never stops early: the answer's time tells nothing of which bytes
    // matched.
    uint32_t Matched = 0;
    uint64_t MatchedUser = 0;
    for (const auto& [Handle, Issued] : S.Tickets) {
      // The sizes must agree before bytes are compared, so the beginning of a ticket does not
      // match the whole one.
      const bool Same = Issued.Size == Size && ConstantTimeEquals(Issued.Bytes, Ticket, size_t(Size));
      Matched = Same ? Handle : Matched;
      MatchedUser = Same ? Issued.User : MatchedUser;
    }
    if (Matched == 0) return TicketUnknown;
    // An unknown ticket answers 1 and one issued to another user answers 2; neither opens a
    // session.
    if (MatchedUser != Id) return TicketOtherUser;
    // A second accepted check for the same id replaces the handle, so ending the session then
    // forgets the later ticket.
    S.AuthSessions[Id] = Matched;
    return 0;
  }
  // Ending a session forgets the ticket that opened it, so it cannot open
  // another one.
  void EndAuthSession(uint64_t Id) override {
    Guard Lock(State().Lock);
    LogCall(1, 15, "%llu", static_cast<unsigned long long>(Id));
    auto Found = State().AuthSessions.find(Id);
    if (Found == State().AuthSessions.end()) return;
    ForgetTicket(Found->second);
    State().AuthSessions.erase(Found);
  }
  void CancelAuthTicket(uint32_t Handle) override {
    Guard Lock(State().Lock);
    LogCall(1, 16, "%u", Handle);
    // A session the ticket opened stays in AuthSessions; ending it later finds no ticket and just
    // removes the session.
    ForgetTicket(Handle);
  }
  void AdvertiseGame(uint64_t ServerId, uint32_t Ip, uint16_t Port) override {
    Guard Lock(State().Lock);
    LogCall(1, 19, "%llu %u:%u", static_cast<unsigned long long>(ServerId), Ip, Port);
    State().AdvertisedIp = Ip;
  }
};

// A network location's text, "loc:<x>,<y>" (OnlineSdkController::
// SetNetworkLocation): two decimal numbers of at most NetworkLocationLimit
// and nothing else. The text comes from other machines (a session's data).
bool ParseNetworkLocation(const char* Text, int32_t& X, int32_t& Y) {
  // strncmp stops at the end of a shorter text, so At moves past the prefix only when all four
  // characters are there.
  if (!Text || std::strncmp(Text, "loc:", 4) != 0) return false;
  const char* At = Text + 4;
  const auto Number = [&At](int32_t& Out) {
    int32_t Digits = 0;
    int32_t Value = 0;
    // At most six digits are taken, which keeps Value below 1000000 and clear of overflow. A
    // seventh digit stays at At, where the test for the comma or the end refuses the text.
    for (; *At >= '0' && *At <= '9' && Digits < 6; ++At, ++Digits) Value = Value * 10 + (*At - '0');
    if (Digits == 0 || Value > OnlineSdkController::NetworkLocationLimit) return false;
    Out = Value;
    return true;
  };
  // The text loc:120,4000 gives 120 and 4000; with a space after it the end test fails. X may
  // already be written when the second number is refused, so the outputs count only together with
  // true.
  if (!Number(X) || *At != ',') return false;
  ++At;
  return Number(Y) && *At == 0;
}

// One class serves the client's interface 3 and the server's interface 4. The number goes into the
// call log and picks the warning hook, while both look handles up in the same map of calls.
class UtilitiesImpl final : public SdkUtilitiesInterface {
 public:
  explicit UtilitiesImpl(int32_t Interface) : Interface(Interface) {}
  uint32_t GetApplicationId() override {
    Guard Lock(State().Lock);
    LogCall(Interface, 9);
    return State().ApplicationId;
  }
  // An unknown handle is never complete and counts as failed.
  bool IsCallComplete(uint64_t Handle, bool& Failed) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 11, "%llu", static_cast<unsigned long long>(Handle));
    auto Found = State().Calls.find(Handle);
    // For a known call that is still open Failed becomes false, so a poller can tell waiting from
    // failure.
    Failed = Found == State().Calls.end() || (Found->second.Complete && Found->second.Failed);
    return Found != State().Calls.end() && Found->second.Complete;
  }
  bool GetCallResult(uint64_t Handle, void* Destination, int32_t Size, int32_t CallbackId, bool& Failed) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 13, "%llu %d bytes id %d", static_cast<unsigned long long>(Handle), Size, CallbackId);
    // Failed starts as true, so each early return below reads as a failure. A wrong id, size or
    // destination leaves the record in place, and a corrected fetch can still succeed.
    Failed = true;
    auto Found = State().Calls.find(Handle);
    if (Found == State().Calls.end() || !Found->second.Complete) return false;
    const PendingCall& Call = Found->second;
    if (Call.CallbackId != CallbackId || int32_t(Call.Bytes.size()) != Size || !Destination) return false;
    std::memcpy(Destination, Call.Bytes.data(), Call.Bytes.size());
    // Read before the erase, which leaves Call referring to nothing.
    Failed = Call.Failed;
    // A result is fetched once: the record goes with it.
    State().Calls.erase(Found);
    return true;
  }
  void SetWarningHook(void (*Hook)()) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 16);
    // The comparison is the index: false is 0 for interface 3, true is 1 for interface 4.
    State().WarningHooks[Interface == 4] = Hook;
  }
  bool GetNetworkLocation(char* Buffer, int32_t Capacity) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 20);
    if (!State().LocationKnown || !Buffer || Capacity <= 0) return false;
    // snprintf answers the length the whole text needs, so a result of Capacity or more means it
    // was cut: loc:120,4000 has 12 characters and needs 13 bytes. A cut text is emptied, because a
    // shortened number could still read as a different place.
    const int Written = std::snprintf(Buffer, size_t(Capacity), "loc:%d,%d", State().LocationX, State().LocationY);
    if (Written > 0 && Written < Capacity) return true;
    Buffer[0] = 0;
    return false;
  }
  // Twice the straight distance between the two places, in milliseconds.
  int32_t EstimatePingToLocation(const char* Location) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 21);
    int32_t X = 0;
    int32_t Y = 0;
    // The answer -1 covers both an own location that is not known and a text that does not parse.
    if (!State().LocationKnown || !ParseNetworkLocation(Location, X, Y)) return -1;
    const double Dx = double(X) - State().LocationX;
    const double Dy = double(Y) - State().LocationY;
    // From 0,0 to 30,40 the distance is 50 and the answer 100; a fraction is cut off. The
    // subtraction above is done in double, so it cannot overflow.
    return int32_t(2.0 * std::sqrt(Dx * Dx + Dy * Dy));
  }

 private:
  int32_t Interface;
};

// The peer calls of one side. The packet and session calls go through SideEndpoint, so datagrams
// that have arrived are read in before a call decides anything.
class PeerImpl final : public SdkPeerInterface {
 public:
  PeerImpl(int32_t Interface, SdkSide Side) : Interface(Interface), Side(Side) {}
  bool SendPacket(uint64_t Peer, const void* Data, int32_t Size, SdkSendMode Mode, int32_t Channel) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 0, "to %llu %d bytes mode %d channel %d", static_cast<unsigned long long>(Peer), Size,
            int(Mode), Channel);
    Endpoint* Own = SideEndpoint(Side);
    // Bad arguments return without a callback; 1203 is queued only after a send was tried. These
    // ranges also keep the payload within SendPeerPacket's fixed buffer.
    if (!Own || Size < 0 || Size > SdkMaxPacketSize || (Size > 0 && !Data) || Channel < 0 ||
        Channel >= SdkChannelCount || int32_t(Mode) < 0 || Mode > SdkSendMode::ReliableWithBuffering)
      return false;
    if (!SendPeerPacket(*Own, Peer, Data, Size, Mode, Channel)) {
      const SdkRecord1203 Failure{Peer, SendFailedUnknownPeer, {}};
      QueueOwn(Side, SessionFailedCallback, &Failure, sizeof(Failure));
      return false;
    }
    Own->Accepted.insert(Peer);  // sending to a peer opens the session from this side
    return true;
  }
  bool IsPacketAvailable(uint32_t& Size, int32_t Channel) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 1, "channel %d", Channel);
    Size = 0;
    Endpoint* Own = SideEndpoint(Side);
    if (!Own || Channel < 0 || Channel >= SdkChannelCount || Own->Inbox[Channel].empty()) return false;
    // The size of the oldest packet on the channel, which is the one the next ReadPacket there
    // will take.
    Size = uint32_t(Own->Inbox[Channel].front().Payload.size());
    return true;
  }
  // A packet longer than the buffer stays queued and the read fails.
  bool ReadPacket(void* Buffer, int32_t Size, uint32_t& Read, uint64_t& Sender, int32_t Channel) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 2, "%d bytes channel %d", Size, Channel);
    Read = 0;
    Sender = 0;
    Endpoint* Own = SideEndpoint(Side);
    if (!Own || Channel < 0 || Channel >= SdkChannelCount || Own->Inbox[Channel].empty()) return false;
    InboundPacket& Next = Own->Inbox[Channel].front();
    // A null buffer will do for an empty payload. The tests come before any change, so a failed
    // read loses nothing and can be repeated with a larger buffer.
    if (Size < 0 || Next.Payload.size() > size_t(Size) || (!Buffer && !Next.Payload.empty())) return false;
    if (!Next.Payload.empty()) std::memcpy(Buffer, Next.Payload.data(), Next.Payload.size());
    Read = uint32_t(Next.Payload.size());
    Sender = Next.From;
    // Next refers into the queue, so its sender has to be used before pop_front destroys the
    // packet.
    Own->Uncounted(Next.From);
    Own->Inbox[Channel].pop_front();
    return true;
  }
  bool AcceptSession(uint64_t Peer) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 3, "%llu", static_cast<unsigned long long>(Peer));
    Endpoint* Own = SideEndpoint(Side);
    // The peer needs an endpoint in the directory. Accepting it lifts the per-peer bound in
    // HasRoomFor; packets that came earlier are already in the inbox and can be read.
    if (!Own || !State().Directory.count(Peer)) return false;
    Own->Accepted.insert(Peer);
    return true;
  }
  bool CloseSession(uint64_t Peer) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 4, "%llu", static_cast<unsigned long long>(Peer));
    Endpoint* Own = SideEndpoint(Side);
    if (!Own) return false;
    // Forgetting the request lets the peer's next datagram raise 1202 again. Its waiting packets
    // go from all channels. Closing a peer that had merely asked for a session answers false,
    // since none was open.
    Own->Requested.erase(Peer);
    for (auto& Queue : Own->Inbox) Own->RemoveFrom(Queue, Peer);
    return Own->Accepted.erase(Peer) > 0;
  }
  bool CloseChannel(uint64_t Peer, int32_t Channel) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 5, "%llu channel %d", static_cast<unsigned long long>(Peer), Channel);
    Endpoint* Own = SideEndpoint(Side);
    if (!Own || Channel < 0 || Channel >= SdkChannelCount || !Own->Accepted.count(Peer)) return false;
    // The session stays accepted, so later packets from this peer on the same channel are queued
    // as before.
    Own->RemoveFrom(Own->Inbox[Channel], Peer);
    return true;
  }
  bool GetSessionAddress(uint64_t Peer, uint32_t& Ip, uint16_t& Port) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 6, "%llu", static_cast<unsigned long long>(Peer));
    Ip = 0;
    Port = 0;
    Endpoint* Own = SideEndpoint(Side);
    auto Found = State().Directory.find(Peer);
    // The address is given out for an accepted peer that still has an endpoint; otherwise both
    // outputs stay 0.
    if (!Own || !Own->Accepted.count(Peer) || Found == State().Directory.end()) return false;
    Ip = 0x7F000001u;
    Port = Found->second->Port;
    return true;
  }
  bool AllowRelay(bool Allow) override {
    Guard Lock(State().Lock);
    LogCall(Interface, 7, "%d", int(Allow));
    // The choice is logged and has no further effect; the answer is whether the side is up.
    return State().Sides[int(Side)].Up;
  }

 private:
  int32_t Interface;
  SdkSide Side;
};

// Every text, flag, number, pair and participant the server sets is kept
// for tests: texts and numbers by their slot.
class GameServerImpl final : public SdkGameServerInterface {
 public:
  void SetProduct(const char* Text) override { SetText(1, Text); }
  void SetGameDescription(const char* Text) override { SetText(2, Text); }
  void SetModDirectory(const char* Text) override { SetText(3, Text); }
  void SetDedicated(bool Dedicated) override { SetValue(4, Dedicated); }
  // A log-on of a server that was not logged on reports it connected
  // (101), then ready (115, value 1), in that side's next run-callbacks.
  void LogOnAnonymous() override {
    Guard Lock(State().Lock);
    LogCall(12, 6);
    if (!State().Sides[1].Up || State().Sides[1].LoggedOn) return;
    State().Sides[1].LoggedOn = true;
    QueueOwn(SdkSide::Server, 101, SdkRecordNone{});
    QueueOwn(SdkSide::Server, 115, SdkRecordByte{1});
  }
  void LogOff() override {
    Guard Lock(State().Lock);
    LogCall(12, 7);
    State().Sides[1].LoggedOn = false;
  }
  bool IsLoggedOn() override {
    Guard Lock(State().Lock);
    LogCall(12, 8);
    return State().Sides[1].LoggedOn;
  }
  // Secure when the server side was initialised in the secure mode (3).
  bool IsSecure() override {
    Guard Lock(State().Lock);
    LogCall(12, 9);
    return State().Sides[1].Up && State().LastServer.Mode == 3;
  }
  void GetServerId(uint64_t& Out) override {
    Guard Lock(State().Lock);
    LogCall(12, 10);
    Out = State().ServerId;
  }
  void SetMaxPlayers(int32_t Count) override { SetValue(12, Count); }
  void SetBotCount(int32_t Count) override { SetValue(13, Count); }
  void SetServerName(const char* Text) override { SetText(14, Text); }
  void SetMapName(const char* Text) override { SetText(15, Text); }
  void SetPasswordProtected(bool Protected) override { SetValue(16, Protected); }
  void ClearKeyValues() override {
    Guard Lock(State().Lock);
    LogCall(12, 19);
    State().ServerKeyValues.clear();
  }
  void SetKeyValue(const char* Key, const char* Value) override {
    Guard Lock(State().Lock);
    LogCall(12, 20, "%s=%s", Key ? Key : "(null)", Value ? Value : "(null)");
    // Pairs are appended in order, so a key set twice appears twice. A null or empty key is logged
    // and not kept.
    if (Key && *Key) State().ServerKeyValues.emplace_back(Key, Value ? Value : "");
  }
  void SetGameTags(const char* Text) override { SetText(21, Text); }
  void SetGameData(const char* Text) override { SetText(22, Text); }
  void SetRegion(const char* Text) override { SetText(23, Text); }
  bool UpdateParticipant(uint64_t Id, const char* Name, uint32_t Score) override {
    Guard Lock(State().Lock);
    LogCall(12, 27, "%llu %s %u", static_cast<unsigned long long>(Id), Name ? Name : "(null)", Score);
    if (Id == 0) return false;
    // Updates are listed rather than merged by id, so two updates for one participant can both be
    // read back.
    State().Participants.push_back({Id, Name ? Name : "", Score});
    return true;
  }
  uint32_t* GetPublicAddress(uint32_t& Word) override {
    Guard Lock(State().Lock);
    LogCall(12, 36);
    int64_t Scripted = 0;
    // The word lives in the static state, so the returned pointer stays usable after the call, but
    // the next call or Reset changes what it shows. Without a scripted answer the address is 0.
    State().PublicAddress = Answer(12, 36, Scripted) ? uint32_t(Scripted) : 0;
    Word = State().PublicAddress;
    return &State().PublicAddress;
  }
  void SetAdvertised(bool Advertise) override { SetValue(39, Advertise); }
  void SetHeartbeatInterval(int32_t Seconds) override { SetValue(40, Seconds); }
  void ForceHeartbeat() override {
    Guard Lock(State().Lock);
    LogCall(12, 41);
  }

 private:
  static void SetText(int32_t Slot, const char* Text) {
    Guard Lock(State().Lock);
    LogCall(12, Slot, "%s", Text ? Text : "(null)");
    // A null text is logged as (null) but kept as an empty one, and a later text for the same slot
    // replaces the earlier.
    State().ServerTexts[Slot] = Text ? Text : "";
  }
  static void SetValue(int32_t Slot, int64_t Value) {
    Guard Lock(State().Lock);
    LogCall(12, Slot, "%lld", static_cast<long long>(Value));
    State().ServerValues[Slot] = Value;
  }
};

// The interface objects, one per number (2 and 5 to 8 live with the
// services).
struct InterfaceObjects {
  UserInterfaceImpl User;
  UtilitiesImpl ClientUtilities{3};
  UtilitiesImpl ServerUtilities{4};
  SdkPresenceOnlyInterface Nine, Thirteen;
  PeerImpl ClientPeer{10, SdkSide::Client};
  PeerImpl ServerPeer{11, SdkSide::Server};
  GameServerImpl GameServer;

  // The cast to the interface type comes before the conversion to void*, because callers cast the
  // pointer straight back to that type and need the address of that part of the object. Numbers
  // without a case go to the services.
  void* Get(int32_t Interface) {
    switch (Interface) {
      case 1: return static_cast<SdkUserInterface*>(&User);
      case 3: return static_cast<SdkUtilitiesInterface*>(&ClientUtilities);
      case 4: return static_cast<SdkUtilitiesInterface*>(&ServerUtilities);
      case 9: return &Nine;
      case 10: return static_cast<SdkPeerInterface*>(&ClientPeer);
      case 11: return static_cast<SdkPeerInterface*>(&ServerPeer);
      case 12: return static_cast<SdkGameServerInterface*>(&GameServer);
      case 13: return &Thirteen;
      default: return OnlineSdkInternal::ServiceInterface(Interface);
    }
  }
};

InterfaceObjects& Objects() {
  static InterfaceObjects Instance;
  return Instance;
}

// ---- Entries

bool InitialiseSide(SdkSide Side) {
  SideState& S = State().Sides[int(Side)];
  // Attempts are counted even when the scripted result refuses them.
  ++S.Initialises;
  if (!S.InitialiseResult) return false;
  // Initialising a side that is already up keeps its generation, so cached interfaces remain
  // current; going down and up again takes the next number.
  if (!S.Up) S.Generation = ++State().Generations;  // never reused, not even across resets
  S.Up = true;
  EnsureEndpoint(SideUserId(Side), false);  // known to the directory from now on
  return true;
}

void ShutdownSide(SdkSide Side) {
  SdkState& S = State();
  ++S.Sides[int(Side)].Shutdowns;
  // One shutdown takes the side down however many initialises came before. Callbacks not yet
  // delivered are dropped below, while the logged-on flag and the kept calls are not touched.
  S.Sides[int(Side)].Up = false;
  S.Sides[int(Side)].Queue.Clear();
  auto Own = S.Directory.find(SideUserId(Side));
  // Erasing the side's own endpoint destroys its socket and inbox; a scripted peer under the same
  // id stays.
  if (Own != S.Directory.end() && !Own->second->Scripted) {
    S.Directory.erase(Own);
  }
}

bool ClientInitialise() {
  Guard Lock(State().Lock);
  return InitialiseSide(SdkSide::Client);
}

bool ServerInitialise(uint32_t BindIp, uint16_t SdkPort, uint16_t GamePort, uint16_t QueryPort, int32_t Mode,
                      const char* Version) {
  Guard Lock(State().Lock);
  LogCall(0, 1, "%u %u %u %u %d %s", BindIp, SdkPort, GamePort, QueryPort, Mode, Version ? Version : "(null)");
  // Recorded before the attempt, so the arguments can be read back even when initialising is
  // refused. IsSecure takes the mode from here.
  State().LastServer = {BindIp, SdkPort, GamePort, QueryPort, Mode, Version ? Version : ""};
  return InitialiseSide(SdkSide::Server);
}

void ClientShutdown() {
  Guard Lock(State().Lock);
  ShutdownSide(SdkSide::Client);
}

void ServerShutdown() {
  Guard Lock(State().Lock);
  ShutdownSide(SdkSide::Server);
}

void RegisterCallback(PlatformCallbackBase* Member, int32_t CallbackId) {
  if (!Member) return;
  Guard Lock(State().Lock);
  // The flag and the id are written into the member itself: UnregisterCallback tests the flag and
  // RunCallbacks groups by the id. The list holds plain pointers, so a member has to be
  // unregistered before it is destroyed.
  Member->Flags |= PlatformCallbackBase::RegisteredFlag;
  Member->CallbackId = CallbackId;
  State().Members.push_back(Member);
  State().Registrations.push_back({Member, CallbackId, Member->Flags});
}

void UnregisterCallback(PlatformCallbackBase* Member) {
  Guard Lock(State().Lock);
  SdkState& S = State();
  auto Found = std::find(S.Members.begin(), S.Members.end(), Member);
  // The address is looked up before the member is read, so a null or unknown pointer is logged and
  // not dereferenced.
  if (!Member || Found == S.Members.end() || !(Member->Flags & PlatformCallbackBase::RegisteredFlag)) {
    LogError("unregistering a callback member that is not registered");
    return;
  }
  S.Members.erase(Found);
  Member->Flags &= uint8_t(~PlatformCallbackBase::RegisteredFlag);
  S.Unregistrations.push_back(Member);
}

// Works in two halves: the queue, the members and the service answers are taken under the lock,
// then delivered without it. What a handler queues meanwhile goes to the side's own queue and
// waits for the next pump, so a handler that raises a callback cannot keep this run going.
void RunCallbacks(SdkSide Side) {
  CallbackQueue Pending;
  // The side's members by callback id (registration order within an id).
  std::vector<std::pair<int32_t, PlatformCallbackBase*>> Members;
  std::vector<std::function<void()>> Answers;
  {
    Guard Lock(State().Lock);
    SideState& S = State().Sides[int(Side)];
    S.PumpThread = std::hash<std::thread::id>()(std::this_thread::get_id());
    SideEndpoint(Side);  // peer datagrams raise their callbacks first
    CompleteStateCalls(Side);
    OnlineSdkInternal::CollectServiceAnswers(Side, Answers);
    // Taken after the datagrams were read, so session requests they raised are delivered in this
    // same pump.
    Pending.Swap(S.Queue);
    const bool Server = Side == SdkSide::Server;
    for (PlatformCallbackBase* Member : State().Members)
      if (bool(Member->Flags & PlatformCallbackBase::ServerSideFlag) == Server)
        Members.emplace_back(Member->CallbackId, Member);
  }
  // A stable sort keeps members of one id in the order they registered, and the sorted list allows
  // the binary search below.
  std::stable_sort(Members.begin(), Members.end(),
                   [](const auto& A, const auto& B) { return A.first < B.first; });
  // Delivered without the lock: handlers and listeners call the SDK again.
  // Runs of one id are common, so the members of the last id are kept.
  int32_t LastId = -1;
  auto First = Members.cend(), End = Members.cend();
  Pending.ForEach([&](int32_t Id, const uint8_t* Bytes, int32_t Size) {
    if (Id != LastId) {
      LastId = Id;
      First = std::lower_bound(Members.cbegin(), Members.cend(), Id,
                               [](const auto& Entry, int32_t Wanted) { return Entry.first < Wanted; });
      // First to End is the run of members for this id. An id nobody listens to gives an empty
      // run, and its record is passed over.
      for (End = First; End != Members.cend() && End->first == Id;) ++End;
    }
    for (auto Member = First; Member != End; ++Member) Member->second->Run(Bytes, Size);
  });
  // Service answers run after the queued callbacks, also without the lock.
  for (const std::function<void()>& Answer : Answers) Answer();
  // The queue takes its storage back, so that a busy side's queue does not
  // grow anew on every pump.
  Pending.Clear();
  Guard Lock(State().Lock);
  // If handlers have queued more by now, that queue stays as it is and the old storage is let go.
  if (State().Sides[int(Side)].Queue.IsEmpty()) State().Sides[int(Side)].Queue.Swap(Pending);
}

void RunClientCallbacks() { RunCallbacks(SdkSide::Client); }
void RunServerCallbacks() { RunCallbacks(SdkSide::Server); }

uint32_t GetUser(SdkSide Side) {
  Guard Lock(State().Lock);
  SideState& S = State().Sides[int(Side)];
  // Requests are counted on a side that is down as well, where the answer is 0.
  ++S.GetUserCalls;
  return S.Up ? S.UserHandle : 0;
}
uint32_t ClientGetUser() { return GetUser(SdkSide::Client); }
uint32_t ServerGetUser() { return GetUser(SdkSide::Server); }

void* FindInterface(SdkSide Side, uint32_t User, const char* Version) {
  Guard Lock(State().Lock);
  SideState& S = State().Sides[int(Side)];
  // A version must have been marked present for this side, so after a Reset no interface is found
  // until the controller sets it.
  if (!S.Up || !Version || !S.Present.count(Version)) return nullptr;
  // 0 stands for the side's own user; any other handle has to match it.
  if (User != 0 && User != S.UserHandle) return nullptr;
  // Side and version text must both match, so a client lookup does not reach an interface of the
  // server.
  for (int32_t Interface = 1; Interface <= 13; ++Interface)
    if (SdkInterfaceSide(Interface) == Side && std::strcmp(SdkInterfaceVersions[Interface], Version) == 0)
      return Objects().Get(Interface);
  return nullptr;
}
void* ClientFindInterface(uint32_t User, const char* Version) { return FindInterface(SdkSide::Client, User, Version); }
void* ServerFindInterface(uint32_t User, const char* Version) { return FindInterface(SdkSide::Server, User, Version); }

void** InterfaceAccessor(SdkContextRecord* Record) {
  if (!Record) return nullptr;
  Guard Lock(State().Lock);
  const uint32_t Generation = State().Sides[int(Record->Side)].Generation;
  // The lookup runs for an empty cell or after the side came up anew. The cell is cleared first,
  // so a pointer from an earlier generation does not survive a lookup that writes nothing; a null
  // cell is then looked up again on the next call.
  if ((!Record->Cell || Record->SeenGeneration != Generation) && Record->Lookup) {
    Record->Cell = nullptr;
    Record->Lookup(&Record->Cell);
    Record->SeenGeneration = Generation;
  }
  // The caller gets the address of the cell inside its own record, not the interface itself.
  return &Record->Cell;
}

// The names under which loaders find these functions. The pointers lose their types here, so each
// signature must agree with the entry type its callers cast back to, such as
// SdkClientInitialiseEntry.
const DynamicLibraryEntry Entries[] = {
    {OnlineSdkEntryNames::ClientInitialise, reinterpret_cast<void*>(&ClientInitialise)},
    {OnlineSdkEntryNames::ServerInitialise, reinterpret_cast<void*>(&ServerInitialise)},
    {OnlineSdkEntryNames::ClientShutdown, reinterpret_cast<void*>(&ClientShutdown)},
    {OnlineSdkEntryNames::ServerShutdown, reinterpret_cast<void*>(&ServerShutdown)},
    {OnlineSdkEntryNames::RegisterCallback, reinterpret_cast<void*>(&RegisterCallback)},
    {OnlineSdkEntryNames::UnregisterCallback, reinterpret_cast<void*>(&UnregisterCallback)},
    {OnlineSdkEntryNames::RunClientCallbacks, reinterpret_cast<void*>(&RunClientCallbacks)},
    {OnlineSdkEntryNames::RunServerCallbacks, reinterpret_cast<void*>(&RunServerCallbacks)},
    {OnlineSdkEntryNames::ClientGetUser, reinterpret_cast<void*>(&ClientGetUser)},
    {OnlineSdkEntryNames::ServerGetUser, reinterpret_cast<void*>(&ServerGetUser)},
    {OnlineSdkEntryNames::ClientFindInterface, reinterpret_cast<void*>(&ClientFindInterface)},
    {OnlineSdkEntryNames::ServerFindInterface, reinterpret_cast<void*>(&ServerFindInterface)},
    {OnlineSdkEntryNames::InterfaceAccessor, reinterpret_cast<void*>(&InterfaceAccessor)},
};

// The comma expression runs the registration while static objects are set up. It stands below
// Entries because the objects of one file are initialised in the order of their definitions.
[[maybe_unused]] const bool RegisteredAtStart = (RegisterOnlineSdkLibrary(), true);

}  // namespace

int32_t SdkCallbackRecordSize(SdkSide Side, int32_t CallbackId) {
  // Answers 0 for an id that is not raised on the given side, which QueueCallback turns into a
  // refusal.
  return Side == SdkSide::Client ? FindRecordSize(ClientCallbacks, CallbackId)
                                 : FindRecordSize(ServerCallbacks, CallbackId);
}

int32_t SdkCallResultSize(int32_t CallbackId) { return FindRecordSize(CallResults, CallbackId); }

void RegisterOnlineSdkLibrary() {
  RegisterDynamicLibrary(OnlineSdkLibraryFileName, Entries, int32_t(std::size(Entries)));
}

// ---- What the services' file shares

namespace OnlineSdkInternal {

std::recursive_mutex& Mutex() {
  static std::recursive_mutex Instance;
  return Instance;
}

// Takes no lock itself; callers hold it. vsnprintf cuts a text longer than 255 characters and
// still ends it with a zero.
void LogCall(int32_t Interface, int32_t Slot, const char* Format, ...) {
  char Text[256];
  va_list Arguments;
  va_start(Arguments, Format);
  std::vsnprintf(Text, sizeof(Text), Format, Arguments);
  va_end(Arguments);
  State().CallLog.Add({Interface, Slot, Text});
}

void LogError(const char* Format, ...) {
  char Text[256];
  va_list Arguments;
  va_start(Arguments, Format);
  std::vsnprintf(Text, sizeof(Text), Format, Arguments);
  va_end(Arguments);
  State().ErrorLog.Add(std::string(Text));
}

bool ScriptedAnswer(int32_t Interface, int32_t Slot, int64_t& Out) {
  auto Found = State().Answers.find({Interface, Slot});
  // Out is left alone when nothing is scripted, so a caller's own default stands.
  if (Found == State().Answers.end()) return false;
  Out = Found->second;
  return true;
}

void QueueOwn(SdkSide Side, int32_t Id, const void* Record, int32_t Size) {
  // A record of a wrong size is logged and dropped whole; a size of 0 is allowed.
  if (Size < 0 || Size > MaxCallbackRecordSize) {
    LogError("callback %d record of %d bytes is larger than any callback record", Id, Size);
    return;
  }
  State().Sides[int(Side)].Queue.Add(Id, Record, Size);
}

uint64_t NewCall(int32_t Interface, int32_t Slot, int32_t CallbackId, CallAnswer Answer) {
  SdkState& S = State();
  const SdkSide Side = SdkInterfaceSide(Interface);
  // The answer 0 says that no call was made. A scripted failure is used up here, even if the side
  // was down anyway.
  if (S.FailNextCall || !S.Sides[int(Side)].Up) {
    S.FailNextCall = false;
    return 0;
  }
  // Records of calls whose result nobody fetches must not pile up: past the
  // limit the oldest goes, answered or not (its handle is unknown from then
  // on, which a poller takes for a failed call).
  const size_t Limit = size_t(SdkCallLimitSetting.GetAtLeast(1));
  // With a limit of 2 and the handles 0x1000 and 0x1001 kept, a third call drops 0x1000. Handles
  // grow, so the first entry of the map is the oldest.
  while (S.Calls.size() >= Limit) {
    const uint64_t Oldest = S.Calls.begin()->first;
    S.Calls.erase(S.Calls.begin());
    // If a handle that was already fetched stands at the front, the dropped one stays in the list
    // until CompleteStateCalls finds no call for it.
    if (!S.Unanswered.empty() && S.Unanswered.front() == Oldest) S.Unanswered.pop_front();
  }
  const uint64_t Handle = S.NextHandle++;
  PendingCall& Call = S.Calls[Handle];
  Call.CallbackId = CallbackId;
  Call.Side = Side;
  Call.Answer = std::move(Answer);
  S.CallOrder.Add(uint64_t(Handle));
  // Looks at the stored answer, because the parameter has been moved from. A call without one
  // waits for CompleteCall.
  if (Call.Answer) S.Unanswered.push_back(Handle);
  LogCall(Interface, Slot, "handle %llu", static_cast<unsigned long long>(Handle));
  return Handle;
}

// These four take no lock; their callers hold it.
bool IsUp(SdkSide Side) { return State().Sides[int(Side)].Up; }
bool IsLoggedOn(SdkSide Side) { return State().Sides[int(Side)].LoggedOn; }
uint64_t OwnId() { return State().OwnId; }
uint32_t ApplicationId() { return State().ApplicationId; }

}  // namespace OnlineSdkInternal

// ---- Controller

namespace OnlineSdkController {

void Reset() {
  RegisterOnlineSdkLibrary();
  Guard Lock(State().Lock);
  // The counters for handles, tickets and generations are not set back, so numbers kept from
  // before a reset are not handed out again straight away.
  SdkState& S = State();
  // Destroys every endpoint and with it its socket, for users and scripted peers alike.
  S.Directory.clear();
  for (SideState& Side : S.Sides) Side = SideState();
  S.OwnId = S.ServerId = 0;
  S.ApplicationId = 0;
  S.LocationKnown = false;
  S.LocationX = S.LocationY = 0;
  S.Answers.clear();
  S.FailNextCall = false;
  S.CallsHeld = false;
  S.Calls.clear();
  S.CallOrder.Clear();
  S.Unanswered.clear();
  // The bytes are wiped before the map is cleared, since freeing memory does not erase it.
  for (auto& [Handle, Issued] : S.Tickets) explicit_bzero(Issued.Bytes, sizeof(Issued.Bytes));
  S.IssuedTicketSize = TicketSize;
  S.Tickets.clear();
  S.TicketAnswers.clear();
  S.AuthSessions.clear();
  S.AdvertisedIp = 0;
  S.ServerTexts.clear();
  S.ServerValues.clear();
  S.ServerKeyValues.clear();
  S.Participants.clear();
  S.PublicAddress = 0;
  S.Members.clear();
  S.Registrations.clear();
  S.Unregistrations.clear();
  S.CallLog.Clear();
  S.ErrorLog.Clear();
  S.WarningHooks[0] = S.WarningHooks[1] = nullptr;
  S.LastServer = ServerInitialiseCall();
  OnlineSdkInternal::ResetServices();
}

void SetInitialiseResult(SdkSide Side, bool Result) {
  Guard Lock(State().Lock);
  State().Sides[int(Side)].InitialiseResult = Result;
}
int32_t GetInitialiseCount(SdkSide Side) {
  Guard Lock(State().Lock);
  return State().Sides[int(Side)].Initialises;
}
int32_t GetShutdownCount(SdkSide Side) {
  Guard Lock(State().Lock);
  return State().Sides[int(Side)].Shutdowns;
}
bool IsSideUp(SdkSide Side) {
  Guard Lock(State().Lock);
  return State().Sides[int(Side)].Up;
}
ServerInitialiseCall GetLastServerInitialise() {
  Guard Lock(State().Lock);
  return State().LastServer;
}

void SetInterfacePresent(SdkSide Side, const char* Version, bool Present) {
  if (!Version) return;
  Guard Lock(State().Lock);
  if (Present)
    State().Sides[int(Side)].Present.insert(Version);
  else
    State().Sides[int(Side)].Present.erase(Version);
}
void SetAllInterfacesPresent() {
  // The same range of numbers that FindInterface searches, each marked on the side it belongs to.
  for (int32_t Interface = 1; Interface <= 13; ++Interface)
    SetInterfacePresent(SdkInterfaceSide(Interface), SdkInterfaceVersions[Interface], true);
}
void SetUserHandle(SdkSide Side, uint32_t Handle) {
  Guard Lock(State().Lock);
  State().Sides[int(Side)].UserHandle = Handle;
}
int32_t GetGetUserCount(SdkSide Side) {
  Guard Lock(State().Lock);
  return State().Sides[int(Side)].GetUserCalls;
}

void SetLoggedOn(SdkSide Side, bool LoggedOn) {
  Guard Lock(State().Lock);
  State().Sides[int(Side)].LoggedOn = LoggedOn;
}
void SetOwnId(uint64_t Id) {
  Guard Lock(State().Lock);
  State().OwnId = Id;
}
void SetServerId(uint64_t Id) {
  Guard Lock(State().Lock);
  State().ServerId = Id;
}
void SetApplicationId(uint32_t Id) {
  Guard Lock(State().Lock);
  State().ApplicationId = Id;
}
bool SetNetworkLocation(int32_t X, int32_t Y) {
  // The bounds are those ParseNetworkLocation applies, so a location set here is not refused by
  // its limit when read back. A refused pair leaves the earlier location standing.
  if (X < 0 || Y < 0 || X > NetworkLocationLimit || Y > NetworkLocationLimit) return false;
  Guard Lock(State().Lock);
  State().LocationKnown = true;
  State().LocationX = X;
  State().LocationY = Y;
  return true;
}
void ScriptAnswer(int32_t Interface, int32_t Slot, int64_t Value) {
  Guard Lock(State().Lock);
  // A later value for the same interface and slot replaces the earlier one; it is not used up by
  // being read and lasts until Reset.
  State().Answers[{Interface, Slot}] = Value;
}
void FailNextCall() {
  Guard Lock(State().Lock);
  State().FailNextCall = true;
}
void SetCallsHeld(bool Held) {
  Guard Lock(State().Lock);
  State().CallsHeld = Held;
}

bool QueueCallback(SdkSide Side, int32_t CallbackId, const void* Bytes, int32_t Size) {
  Guard Lock(State().Lock);
  const int32_t RecordSize = SdkCallbackRecordSize(Side, CallbackId);
  if (RecordSize == 0) {
    LogError("callback %d is not raised on the %s side", CallbackId, Side == SdkSide::Client ? "client" : "server");
    return false;
  }
  // A longer buffer is accepted and cut to the record's size, while a shorter one would be read
  // past its end and is refused.
  if (!Bytes || Size < RecordSize) {
    LogError("callback %d record of %d bytes is shorter than its %d", CallbackId, Size, RecordSize);
    return false;
  }
  QueueOwn(Side, CallbackId, Bytes, RecordSize);
  return true;
}
int32_t GetQueuedCallbackCount(SdkSide Side) {
  Guard Lock(State().Lock);
  return State().Sides[int(Side)].Queue.GetCount();
}

bool CompleteCall(uint64_t Handle, int32_t CallbackId, const void* Bytes, int32_t Size, bool Failed) {
  Guard Lock(State().Lock);
  auto Found = State().Calls.find(Handle);
  if (Found == State().Calls.end()) {
    LogError("completing unknown call %llu", static_cast<unsigned long long>(Handle));
    return false;
  }
  const int32_t RecordSize = SdkCallResultSize(CallbackId);
  // Unlike QueueCallback this wants the exact size, because GetCallResult compares the stored size
  // with the one its caller expects.
  if (RecordSize == 0 || !Bytes || Size != RecordSize) {
    LogError("call result %d of %d bytes does not match its record of %d", CallbackId, Size, RecordSize);
    return false;
  }
  const uint8_t* Data = static_cast<const uint8_t*>(Bytes);
  // The record is replaced whole, keeping its side. Complete with a null answer, it is left alone
  // by CompleteStateCalls, which merely drops the handle from its list. With Failed set,
  // GetCallResult still hands out the bytes and reports the failure.
  Found->second = {true, Failed, CallbackId, std::vector<uint8_t>(Data, Data + Size), Found->second.Side, nullptr};
  return true;
}
size_t GetKeptCallCount() {
  Guard Lock(State().Lock);
  return State().Calls.size();
}
std::vector<uint64_t> GetCallHandles() {
  Guard Lock(State().Lock);
  // These come from a bounded log and not from the kept calls, so handles whose results were
  // already fetched are included.
  return std::vector<uint64_t>(State().CallOrder.Entries.begin(), State().CallOrder.Entries.end());
}

void ScriptTicketCheck(const std::vector<uint8_t>& Ticket, int32_t Value) {
  Guard Lock(State().Lock);
  // BeginAuthSession looks here before it compares issued tickets, so a scripted value can
  // override the answer for one of those too.
  State().TicketAnswers[Ticket] = Value;
}
int32_t GetOpenAuthSessionCount() {
  Guard Lock(State().Lock);
  return int32_t(State().AuthSessions.size());
}
bool SetIssuedTicketSize(int32_t Size) {
  // Holds for tickets issued from now on; those already out keep their size, and Reset goes back
  // to 16.
  if (Size < 1 || Size > MaxTicketSize) return false;
  Guard Lock(State().Lock);
  State().IssuedTicketSize = Size;
  return true;
}
int32_t GetKeptTicketCount() {
  Guard Lock(State().Lock);
  return int32_t(State().Tickets.size());
}

bool AddScriptedPeer(uint64_t Id) {
  Guard Lock(State().Lock);
  // An id already in the directory is refused, even a side's own, because EnsureEndpoint would
  // hand that endpoint back with its kind unchanged.
  if (Id == 0 || State().Directory.count(Id)) return false;
  return EnsureEndpoint(Id, true) != nullptr;
}

namespace {
// Null for a side's own user, so the controller's peer functions cannot send or receive in that
// user's place.
Endpoint* ScriptedEndpoint(uint64_t Id) {
  auto Found = State().Directory.find(Id);
  return Found != State().Directory.end() && Found->second->Scripted ? Found->second.get() : nullptr;
}
}  // namespace

bool PeerSend(uint64_t Peer, uint64_t To, int32_t Channel, const std::vector<uint8_t>& Payload, SdkSendMode Mode) {
  Guard Lock(State().Lock);
  Endpoint* From = ScriptedEndpoint(Peer);
  // SendPeerPacket relies on these ranges. The packet goes through a real socket, so the receiver
  // sees it when its endpoint is next drained.
  if (!From || Payload.size() > size_t(SdkMaxPacketSize) || Channel < 0 || Channel >= SdkChannelCount) return false;
  return SendPeerPacket(*From, To, Payload.data(), int32_t(Payload.size()), Mode, Channel);
}

bool PeerSendRaw(uint64_t Peer, uint64_t To, const std::vector<uint8_t>& Bytes) {
  Guard Lock(State().Lock);
  Endpoint* From = ScriptedEndpoint(Peer);
  auto Target = State().Directory.find(To);
  if (!From || Target == State().Directory.end()) return false;
  // The bytes go out without a header being added, so DrainEndpoint judges them as they are; true
  // means sent, not accepted.
  return SendDatagram(*From, Target->second->Port, Bytes.data(), int32_t(Bytes.size()));
}

std::vector<PeerPacket> PeerReceive(uint64_t Peer) {
  Guard Lock(State().Lock);
  Endpoint* Own = ScriptedEndpoint(Peer);
  if (!Own) return {};
  // The side matters for session requests alone, and a scripted endpoint raises none.
  DrainEndpoint(*Own, SdkSide::Client);
  std::vector<PeerPacket> Result;
  Result.swap(Own->ScriptedInbox);
  // The inbox was taken whole, so its counts go with it; left standing, they would use up the
  // total bound without any packet waiting.
  Own->Queued = 0;
  Own->QueuedFrom.clear();
  return Result;
}

uint16_t GetPeerPort(uint64_t Id) {
  Guard Lock(State().Lock);
  auto Found = State().Directory.find(Id);
  return Found == State().Directory.end() ? 0 : Found->second->Port;
}

InboxCounts GetInboxCounts(uint64_t Id) {
  Guard Lock(State().Lock);
  auto Found = State().Directory.find(Id);
  if (Found == State().Directory.end()) return {};
  // In order: packets waiting, packets turned away by a full inbox, and datagrams refused by the
  // checks. The socket is not drained here, so datagrams still in it are not counted.
  return {Found->second->Queued, Found->second->Dropped, Found->second->Refused};
}

std::vector<CallEntry> GetCallLog() {
  Guard Lock(State().Lock);
  return std::vector<CallEntry>(State().CallLog.Entries.begin(), State().CallLog.Entries.end());
}
uint64_t GetDroppedCallLogCount() {
  Guard Lock(State().Lock);
  return State().CallLog.Dropped;
}
int32_t CountCalls(int32_t Interface, int32_t Slot) {
  Guard Lock(State().Lock);
  const auto& Entries = State().CallLog.Entries;
  // Counts what the log still holds, so calls pushed out by the log limit are missing from the
  // number.
  return int32_t(std::count_if(Entries.begin(), Entries.end(), [&](const CallEntry& Entry) {
    return Entry.Interface == Interface && Entry.Slot == Slot;
  }));
}
std::vector<std::string> GetErrorLog() {
  Guard Lock(State().Lock);
  return std::vector<std::string>(State().ErrorLog.Entries.begin(), State().ErrorLog.Entries.end());
}
uint64_t GetDroppedErrorLogCount() {
  Guard Lock(State().Lock);
  return State().ErrorLog.Dropped;
}
uint64_t GetErrorLogWrittenCount() {
  Guard Lock(State().Lock);
  // Kept and dropped lines together, so the number goes on growing once the log is full; the
  // difference of two readings gives the errors written in between.
  return State().ErrorLog.Entries.size() + State().ErrorLog.Dropped;
}
int32_t CountErrors(const char* Part) {
  Guard Lock(State().Lock);
  const auto& Entries = State().ErrorLog.Entries;
  return int32_t(std::count_if(Entries.begin(), Entries.end(),
                               [&](const std::string& Line) { return Line.find(Part) != std::string::npos; }));
}

std::vector<Registration> GetRegistrations() {
  Guard Lock(State().Lock);
  // A history since the last Reset: an entry stays after its member is unregistered and shows the
  // flags as they were at registration.
  return State().Registrations;
}
std::vector<PlatformCallbackBase*> GetUnregistrations() {
  Guard Lock(State().Lock);
  return State().Unregistrations;
}
size_t GetLastPumpThread(SdkSide Side) {
  Guard Lock(State().Lock);
  return State().Sides[int(Side)].PumpThread;
}

uint32_t GetAdvertisedGameIp() {
  Guard Lock(State().Lock);
  return State().AdvertisedIp;
}
bool GetServerValue(int32_t Slot, int64_t& Out) {
  Guard Lock(State().Lock);
  auto Found = State().ServerValues.find(Slot);
  // Out is untouched for a slot that was not set, while a slot set to 0 or false answers true.
  if (Found == State().ServerValues.end()) return false;
  Out = Found->second;
  return true;
}
std::vector<std::pair<std::string, std::string>> GetServerKeyValues() {
  Guard Lock(State().Lock);
  return State().ServerKeyValues;
}
std::vector<ServerParticipant> GetServerParticipants() {
  Guard Lock(State().Lock);
  return State().Participants;
}
std::string GetServerText(int32_t Slot) {
  Guard Lock(State().Lock);
  auto Found = State().ServerTexts.find(Slot);
  // A slot that was not set and one set to a null or empty text both answer an empty string.
  return Found == State().ServerTexts.end() ? std::string() : Found->second;
}

}  // namespace OnlineSdkController
