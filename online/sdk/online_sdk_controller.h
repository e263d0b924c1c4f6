#pragma once
// The test controller of the online-platform SDK stand-in: reset, scripted
// results and answers, callbacks and call results raised on demand,
// scripted peers on loopback, and the logs of calls and refused input.
// Everything here and in the stand-in is guarded by one mutex, because the
// online worker thread calls the SDK while tests script it.
#include <cstdint>
#include <string>
#include <vector>

#include "online/sdk/online_sdk.h"

namespace OnlineSdkController {

// Forgets every side, script, queue, peer, log and registration; both sides
// start shut down, their initialise entries answering true.
void Reset();

void SetInitialiseResult(SdkSide Side, bool Result);
// How often a side's initialise and shutdown entries ran.
int32_t GetInitialiseCount(SdkSide Side);
int32_t GetShutdownCount(SdkSide Side);
bool IsSideUp(SdkSide Side);
struct ServerInitialiseCall {
  uint32_t BindIp = 0;
  uint16_t SdkPort = 0, GamePort = 0, QueryPort = 0;
  int32_t Mode = 0;
  std::string Version;
};
ServerInitialiseCall GetLastServerInitialise();

// The find-interface entries answer an interface only when its version
// text has been declared present on that side.
void SetInterfacePresent(SdkSide Side, const char* Version, bool Present);
// Declares every interface of both sides present.
void SetAllInterfacesPresent();
void SetUserHandle(SdkSide Side, uint32_t Handle);
int32_t GetGetUserCount(SdkSide Side);

void SetLoggedOn(SdkSide Side, bool LoggedOn);
void SetOwnId(uint64_t Id);      // the client's own user
void SetServerId(uint64_t Id);   // the game server's
void SetApplicationId(uint32_t Id);
void SetOwnName(const char* Name);
// The machine's network location (interface 3, slots 20 and 21): a place
// on a plane of one-way delays in milliseconds, each coordinate 0 to
// NetworkLocationLimit (false, nothing changed, outside). Unknown after
// Reset.
inline constexpr int32_t NetworkLocationLimit = 20000;
bool SetNetworkLocation(int32_t X, int32_t Y);
// The id interface 5's slot 35 answers for an id that is not a lobby.
void SetLinkedId(uint64_t Id, uint64_t Linked);

// A scripted integer answer for an operation (interface, slot), used by
// the operations that answer a number or a flag instead of their state.
void ScriptAnswer(int32_t Interface, int32_t Slot, int64_t Answer);
// The next asynchronous call fails (returns handle 0).
void FailNextCall();
// While held, calls wait for CompleteCall instead of being answered from
// the stand-in's state in their side's next run-callbacks.
void SetCallsHeld(bool Held);

// Queues a callback on a side. False, a line in the error log and nothing
// queued when the id is not raised on that side or Bytes is shorter than
// its record; a longer record is cut to the record's size. Bytes may fill a
// text field without its zero: handlers must keep to the field.
bool QueueCallback(SdkSide Side, int32_t CallbackId, const void* Bytes, int32_t Size);
template <typename Record>
bool QueueCallback(SdkSide Side, int32_t CallbackId, const Record& Bytes) {
  return QueueCallback(Side, CallbackId, &Bytes, int32_t(sizeof(Record)));
}
int32_t GetQueuedCallbackCount(SdkSide Side);

// Answers an asynchronous call: False and an error-log line when the
// handle is unknown or Bytes is not exactly the size of the id's record.
bool CompleteCall(uint64_t Handle, int32_t CallbackId, const void* Bytes, int32_t Size, bool Failed);
// The handles of the asynchronous calls made so far, oldest first (the
// last "online.SdkLogLimit" of them).
std::vector<uint64_t> GetCallHandles();
// The calls whose record the stand-in still keeps: pending, or answered and
// not fetched yet (a fetched result's record is freed; at most
// "online.SdkCallLimit").
size_t GetKeptCallCount();

// Ticket checks: an answer scripted for a ticket's bytes wins over the
// stand-in's own rule.
void ScriptTicketCheck(const std::vector<uint8_t>& Ticket, int32_t Answer);
int32_t GetOpenAuthSessionCount();
// The size of the tickets issued from now on: 1 to 1024 bytes (16 after
// Reset); false, nothing changed, for any other size.
bool SetIssuedTicketSize(int32_t Size);
// Tickets the stand-in keeps to check: issued, neither cancelled nor ended.
int32_t GetKeptTicketCount();

// Scripted peers: each owns a loopback datagram socket, known to the
// directory under its id.
bool AddScriptedPeer(uint64_t Id);
// Sends a well-formed packet from the peer to a stand-in user.
bool PeerSend(uint64_t Peer, uint64_t To, int32_t Channel, const std::vector<uint8_t>& Payload,
              SdkSendMode Mode = SdkSendMode::Reliable);
// Sends raw bytes from the peer's socket to the user's address.
bool PeerSendRaw(uint64_t Peer, uint64_t To, const std::vector<uint8_t>& Bytes);
struct PeerPacket {
  uint64_t From = 0;
  int32_t Channel = 0;
  std::vector<uint8_t> Payload;
};
// What stand-in users sent the peer (its socket drained now), oldest first.
std::vector<PeerPacket> PeerReceive(uint64_t Peer);
// The loopback port of the socket the directory holds for an id (a stand-in
// user or a scripted peer), 0 when it has none.
uint16_t GetPeerPort(uint64_t Id);
// The inbox of a stand-in user or a scripted peer: packets waiting now, and
// packets dropped because the inbox was full (sdk_settings.h), since Reset.
struct InboxCounts {
  int32_t Queued = 0;
  uint64_t Dropped = 0;
  // Datagrams refused as malformed or from an address the directory does
  // not know (described in the error log once a read, not once each).
  uint64_t Refused = 0;
};
InboxCounts GetInboxCounts(uint64_t Id);

// ---- Social (interface 2)
// A user the own user knows: relationship (3 = friend), status (0 offline,
// 1 to 6 online states) and display name.
void AddFriend(uint64_t Id, int32_t Relationship, int32_t Status, const char* Name);
void SetFriendGame(uint64_t Id, uint32_t Application, uint64_t GameId);
// A friend on a game server: its address and port follow the application
// id in the game information, the group id is 0.
void SetFriendGameServer(uint64_t Id, uint32_t Application, uint32_t Ip, uint16_t Port);
// A user's presence pair (the own user's are also set through slot 43).
void SetPresence(uint64_t Id, const char* Key, const char* Value);
std::string GetPresence(uint64_t Id, const char* Key);

// ---- Lobbies (interface 5)
struct LobbyScript {
  uint64_t Owner = 0;
  std::vector<uint64_t> Members;
  int32_t MemberLimit = 4;
  int32_t Type = 2;
  bool Joinable = true;
  std::vector<std::pair<std::string, std::string>> Data;
};
void AddLobby(uint64_t Id, const LobbyScript& Lobby);
bool GetLobby(uint64_t Id, LobbyScript& Out);

// ---- Server lists (interface 6)
// A server that list requests of its kind (LAN or internet) report; one
// that does not respond is reported as failed. Its per-server query
// answers KeyValues, or fails.
void AddServer(const SdkServerRecord& Record, bool Lan, bool Responds,
               const std::vector<std::pair<std::string, std::string>>& KeyValues = {}, bool QueryFails = false);
int32_t GetOpenServerQueryCount();

// ---- Remote files (interface 7), per user
void SetUserFile(uint64_t User, const char* Name, const std::vector<uint8_t>& Bytes);
bool GetUserFile(uint64_t User, const char* Name, std::vector<uint8_t>& Out);
void SetFileQuota(uint64_t Total);
// A shared file under Handle, already downloaded (readable through slot 27).
void SetSharedFile(uint64_t Handle, const std::vector<uint8_t>& Bytes);

// ---- Statistics, leaderboards, achievements (interface 8)
void SetUserStat(uint64_t User, const char* Name, int32_t Value);
void SetUserStatFloat(uint64_t User, const char* Name, float Value);
bool GetUserStat(uint64_t User, const char* Name, int32_t& Out);
// A leaderboard (sort 1 ascending, 2 descending) with its scores by user.
void AddLeaderboard(const char* Name, int32_t Sort, int32_t Display, const std::vector<std::pair<uint64_t, int32_t>>& Scores);
// The own user's achievement with its attributes.
void SetAchievement(const char* Name, bool Achieved, uint32_t UnlockTime,
                    const std::vector<std::pair<std::string, std::string>>& Attributes = {});
bool IsAchieved(const char* Name);

// Logs.
struct CallEntry {
  int32_t Interface;
  int32_t Slot;
  std::string Arguments;
};
// Each log keeps its newest entries ("online.SdkLogLimit", sdk_settings.h)
// and counts the older ones it let go.
std::vector<CallEntry> GetCallLog();
uint64_t GetDroppedCallLogCount();
int32_t CountCalls(int32_t Interface, int32_t Slot);
std::vector<std::string> GetErrorLog();
uint64_t GetDroppedErrorLogCount();
// Error lines written since Reset, kept or let go.
uint64_t GetErrorLogWrittenCount();
int32_t CountErrors(const char* Part);

// Registrations: {member, id, flags at registration} in registration order,
// and unregistrations in their order.
struct Registration {
  PlatformCallbackBase* Member;
  int32_t CallbackId;
  uint8_t Flags;
};
std::vector<Registration> GetRegistrations();
std::vector<PlatformCallbackBase*> GetUnregistrations();
// The thread id (std::hash of std::this_thread::get_id) the side's
// run-callbacks entry last ran on, 0 before any run.
size_t GetLastPumpThread(SdkSide Side);

// State the interfaces keep that tests read.
uint32_t GetAdvertisedGameIp();
// What the game server set (interface 12), by slot: texts, and flags and
// numbers (false when never set); its key/value pairs and participants.
std::string GetServerText(int32_t Slot);
bool GetServerValue(int32_t Slot, int64_t& Out);
std::vector<std::pair<std::string, std::string>> GetServerKeyValues();
struct ServerParticipant {
  uint64_t Id = 0;
  std::string Name;
  uint32_t Score = 0;
};
std::vector<ServerParticipant> GetServerParticipants();

}  // namespace OnlineSdkController
