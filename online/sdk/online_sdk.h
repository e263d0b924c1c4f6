#pragma once
// The online-platform SDK stand-in: the entries, records and interfaces a
// program sees of the SDK. It is an in-process library registered in the
// dynamic-library table (platform/dynamic_libraries.h) under
// OnlineSdkLibraryFileName; programs resolve the entries by the names below
// (OnlineSdkEntryNames) and reach everything else through the interfaces.
//
// Two sides: the client (the player's own user) and the game server. Each
// side is initialised and shut down by its own entries, has its own user
// handle, interfaces and callback queue. The controller
// (online_sdk_controller.h) scripts what the SDK answers.
//
// Validated: every record handed to the stand-in (queued callbacks, call
// results, peer datagrams) against its size and format; unregistering a
// member that is not registered. Trusted: out pointers are valid, buffers
// are at least the sizes given, and a registered member outlives its
// registration.
#include <cstddef>
#include <cstdint>

enum class SdkSide : uint8_t { Client = 0, Server = 1 };

// The member an SDK callback id is delivered to. Registering sets bit 0 of
// Flags; bit 1 (set by the owner before registering) names the server side.
class PlatformCallbackBase {
 public:
  static constexpr uint8_t RegisteredFlag = 1;
  static constexpr uint8_t ServerSideFlag = 2;

  virtual ~PlatformCallbackBase() = default;
  // Record is valid only during the call and holds exactly the id's record
  // size (SdkCallbackRecordSize).
  virtual void Run(const void* Record, int32_t Size) = 0;

  uint8_t Flags = 0;
  int32_t CallbackId = 0;
};

// One static record per SDK interface, 1 to 13. The program fills Lookup
// and Side; Cell and SeenGeneration belong to the SDK's accessor, which
// runs Lookup(&Cell) while Cell is null and again after the side was
// initialised anew.
struct SdkContextRecord {
  void* (*Lookup)(void** Cell);
  void* Cell;
  SdkSide Side;
  uint8_t Reserved[3];
  uint32_t SeenGeneration;
};
static_assert(sizeof(SdkContextRecord) == 24);
using SdkInterfaceRecord = SdkContextRecord;

// ---- Callback records, by callback id (packed; the offsets are the wire)

#pragma pack(push, 1)
struct SdkRecordId { uint64_t Id; };                           // 1202, 1108, 336
struct SdkRecord1203 { uint64_t Id; uint8_t Value; uint8_t Reserved[7]; };
struct SdkRecordNone { uint8_t Reserved; };                     // 101, 704
struct SdkRecord103 { int32_t ResultCode; };
struct SdkRecord102 { int32_t Value; uint8_t Flag; uint8_t Reserved[3]; };
struct SdkRecordByte { uint8_t Value; };                        // 115, 331
struct SdkRecord143 { uint64_t First; uint64_t Second; int32_t Value; };
struct SdkRecord337 { uint64_t Reserved; char Text[256]; };
struct SdkRecordIdPair { uint64_t Id; uint64_t SecondId; };     // 333 (lobby, user), 505
struct SdkRecord504 { uint64_t Id; uint8_t Rest[16]; };
struct SdkRecord506 { uint8_t Bytes[32]; };
struct SdkRecord1101 { uint64_t Application; int32_t Value; uint64_t Id; };
struct SdkRecord1102 { uint64_t Application; int32_t Value; };
struct SdkRecord304 { uint64_t Id; uint32_t Flags; };
#pragma pack(pop)
static_assert(sizeof(SdkRecord1203) == 16 && offsetof(SdkRecord1203, Value) == 8);
static_assert(sizeof(SdkRecord102) == 8 && offsetof(SdkRecord102, Flag) == 4);
static_assert(sizeof(SdkRecord143) == 20 && offsetof(SdkRecord143, Value) == 16);
static_assert(sizeof(SdkRecord337) == 264 && offsetof(SdkRecord337, Text) == 8);
static_assert(sizeof(SdkRecordIdPair) == 16 && offsetof(SdkRecordIdPair, SecondId) == 8);
static_assert(sizeof(SdkRecord504) == 24);
static_assert(sizeof(SdkRecord506) == 32);
static_assert(sizeof(SdkRecord1101) == 20 && offsetof(SdkRecord1101, Value) == 8 && offsetof(SdkRecord1101, Id) == 12);
static_assert(sizeof(SdkRecord1102) == 12 && offsetof(SdkRecord1102, Value) == 8);
static_assert(sizeof(SdkRecord304) == 12 && offsetof(SdkRecord304, Flags) == 8);

// The record size of a callback id on a side, or 0 when the side raises no
// such callback.
int32_t SdkCallbackRecordSize(SdkSide Side, int32_t CallbackId);

// ---- Call-result records (answers of asynchronous calls, by callback id)

#pragma pack(push, 1)
struct SdkResult513 { int32_t Code; uint8_t Reserved[4]; uint64_t Value; };   // lobby created (Value: the lobby)
struct SdkResult504 { uint64_t LobbyId; uint8_t Reserved[8]; int32_t Code; uint8_t Tail[4]; };  // lobby joined
struct SdkResult510 { int32_t LobbyCount; };                                    // lobby list
struct SdkResult1101 { uint64_t Application; int32_t Code; uint64_t UserId; uint8_t Tail[4]; };  // user statistics
struct SdkResult1104 { uint64_t Board; uint8_t Found; uint8_t Tail[7]; };      // leaderboard found
struct SdkResult1105 { int64_t Entries; uint64_t Board; int32_t Count; uint8_t Tail[4]; };  // entries downloaded
struct SdkResult1106 {                                                           // score uploaded
  uint8_t Succeeded; uint8_t Reserved[7]; uint64_t Board; int32_t Score; uint8_t Changed; uint8_t Pad[3];
  int32_t NewRank; int32_t OldRank;
};
struct SdkResult1307 { int32_t Code; uint8_t Reserved[4]; uint64_t SharedFile; uint8_t Tail[264]; };  // file shared
struct SdkResult1317 {                                                           // shared file downloaded
  int32_t Code; uint8_t Reserved[4]; uint64_t SharedFile; int32_t Size; uint8_t Tail[276];
};
#pragma pack(pop)
static_assert(sizeof(SdkResult513) == 16 && offsetof(SdkResult513, Value) == 8);
static_assert(sizeof(SdkResult504) == 24 && offsetof(SdkResult504, Code) == 16);
static_assert(sizeof(SdkResult510) == 4);
static_assert(sizeof(SdkResult1101) == 24 && offsetof(SdkResult1101, Code) == 8);
static_assert(sizeof(SdkResult1104) == 16 && offsetof(SdkResult1104, Found) == 8);
static_assert(sizeof(SdkResult1105) == 24 && offsetof(SdkResult1105, Count) == 16);
static_assert(sizeof(SdkResult1106) == 32 && offsetof(SdkResult1106, NewRank) == 24);
static_assert(sizeof(SdkResult1307) == 280 && offsetof(SdkResult1307, SharedFile) == 8);
static_assert(sizeof(SdkResult1317) == 296 && offsetof(SdkResult1317, Size) == 16);

// The code of a call-result record: 1 for success, 2 for a refusal.
constexpr int32_t SdkResultOk = 1, SdkResultRefused = 2;

// ---- Records the interfaces fill

#pragma pack(push, 1)
// A friend's game: the application (low 24 bits of the first word) and the
// game's id (a lobby or a server).
struct SdkGameInfoRecord { uint32_t Application; uint8_t Reserved[12]; uint64_t GameId; };
// A game server answering a server-list request (a text that fills its
// field has no terminator).
struct SdkServerRecord {
  uint16_t ConnectionPort;
  uint16_t QueryPort;
  uint32_t Ip;             // most significant byte first dotted part
  int32_t Ping;            // milliseconds
  uint8_t Responded;
  uint8_t Unusable;        // the caller skips records where this is set
  uint8_t Reserved14[32];
  char Description[98];
  uint32_t Application;
  int32_t Players;
  int32_t MaxPlayers;
  uint8_t Reserved156[5];
  uint8_t Secure;
  uint8_t Reserved162[10];
  char Name[64];
  char Tags[128];
  uint64_t ServerId;
};
// One downloaded leaderboard entry.
struct SdkLeaderboardEntry { uint64_t UserId; int32_t Rank; int32_t Score; int32_t DetailCount; };
#pragma pack(pop)
static_assert(sizeof(SdkGameInfoRecord) == 24 && offsetof(SdkGameInfoRecord, GameId) == 16);
static_assert(offsetof(SdkServerRecord, Ping) == 8 && offsetof(SdkServerRecord, Responded) == 12 &&
              offsetof(SdkServerRecord, Unusable) == 13 && offsetof(SdkServerRecord, Description) == 46 &&
              offsetof(SdkServerRecord, Application) == 144 && offsetof(SdkServerRecord, Players) == 148 &&
              offsetof(SdkServerRecord, MaxPlayers) == 152 && offsetof(SdkServerRecord, Secure) == 161 &&
              offsetof(SdkServerRecord, Name) == 172 && offsetof(SdkServerRecord, Tags) == 236 &&
              offsetof(SdkServerRecord, ServerId) == 364 && sizeof(SdkServerRecord) == 372);
static_assert(sizeof(SdkLeaderboardEntry) == 20 && offsetof(SdkLeaderboardEntry, Rank) == 8);

// Comparisons of the lobby-list filters: the lobby's value against the
// filter's.
enum class SdkComparison : int32_t { Equal = 0, NotEqual = 1, Less = 2, LessOrEqual = 3, Greater = 4, GreaterOrEqual = 5 };
// A key/value pair (server-list filters).
struct SdkKeyValue {
  char Key[256];
  char Value[256];
};

// The listener of a server-list request: answered inside the client's
// run-callbacks, once per listed server, then once for the whole list.
class SdkServerListListener {
 public:
  virtual ~SdkServerListListener() = default;
  virtual void OnServerResponded(uint64_t Request, int32_t Index) = 0;
  virtual void OnServerFailed(uint64_t Request, int32_t Index) = 0;
  virtual void OnListComplete(uint64_t Request, int32_t Code) = 0;
};
// The listener of a per-server key/value query: each pair, then the end or
// the failure, inside the client's run-callbacks.
class SdkServerQueryListener {
 public:
  virtual ~SdkServerQueryListener() = default;
  virtual void OnKeyValue(const char* Key, const char* Value) = 0;
  virtual void OnKeyValuesFailed() = 0;
  virtual void OnKeyValuesComplete() = 0;
};

// The record size of a call result's callback id, or 0 when unknown.
int32_t SdkCallResultSize(int32_t CallbackId);

// ---- Peer traffic

enum class SdkSendMode : int32_t { Unreliable = 0, UnreliableNoDelay = 1, Reliable = 2, ReliableWithBuffering = 3 };
constexpr int32_t SdkMaxPacketSize = 1200;
constexpr int32_t SdkChannelCount = 8;

// ---- The thirteen interfaces. Unscripted operations answer false, 0 or
// null; the numbers of the operations are in SdkSlotTable.

class SdkUserInterface {  // 1, client
 public:
  virtual ~SdkUserInterface() = default;
  virtual bool IsLoggedOn() = 0;                                                              // 1
  virtual void GetOwnId(uint64_t& Out) = 0;                                                   // 2
  virtual uint32_t GetAuthTicket(uint8_t* Buffer, int32_t Capacity, uint32_t& Size) = 0;     // 13
  virtual int32_t BeginAuthSession(const uint8_t* Ticket, int32_t Size, uint64_t Id) = 0;   // 14
  virtual void EndAuthSession(uint64_t Id) = 0;                                              // 15
  virtual void CancelAuthTicket(uint32_t Handle) = 0;                                        // 16
  virtual void AdvertiseGame(uint64_t ServerId, uint32_t Ip, uint16_t Port) = 0;             // 19
};

class SdkSocialInterface {  // 2, client
 public:
  virtual ~SdkSocialInterface() = default;
  virtual const char* GetOwnName() = 0;                                                      // 0
  // Friends: Flags is a mask of relationships, bit (relationship - 1).
  virtual int32_t GetFriendCount(int32_t Flags) = 0;                                         // 3
  virtual uint64_t GetFriendByIndex(int32_t Index, int32_t Flags) = 0;                       // 4
  virtual int32_t GetRelationship(uint64_t Id) = 0;                                          // 5
  virtual int32_t GetStatus(uint64_t Id) = 0;                                                // 6
  virtual const char* GetNameOf(uint64_t Id) = 0;                                            // 7
  virtual bool GetGameInfo(uint64_t Id, SdkGameInfoRecord& Out) = 0;                         // 8
  virtual void ShowOverlayPage(const char* Page) = 0;                                        // 28
  virtual void ShowUserOverlayPage(const char* Page, uint64_t Id) = 0;                       // 29
  virtual void ShowWebPage(const char* Address, int32_t Mode) = 0;                           // 30
  virtual void ShowStorePage(uint32_t Item, int32_t Mode) = 0;                               // 31
  virtual void NotePlayedWith(uint64_t Id) = 0;                                              // 32
  virtual void ShowInviteOverlay(uint64_t LobbyId) = 0;                                      // 33
  virtual void NoteRemoteUser(uint64_t Id, bool NameOnly) = 0;                               // 37
  // The own user's presence pairs (at most SdkMaxPresenceKeys).
  virtual bool SetPresence(const char* Key, const char* Value) = 0;                          // 43
  virtual void ClearPresence() = 0;                                                          // 44
  virtual const char* GetPresenceValue(uint64_t Id, const char* Key) = 0;                    // 45
  virtual int32_t GetPresenceKeyCount(uint64_t Id) = 0;                                      // 46
  virtual const char* GetPresenceKeyByIndex(uint64_t Id, int32_t Index) = 0;                 // 47
  // Asks for a user's name and presence; true when the answer will come as
  // callback 304.
  virtual bool RequestUserInformation(uint64_t Id) = 0;                                      // 48
  virtual bool InviteUser(uint64_t Id, const char* Text) = 0;                                // 49
  virtual bool SendUserMessage(uint64_t Id, const char* Text) = 0;                           // 65
};
constexpr int32_t SdkMaxPresenceKeys = 30;

class SdkUtilitiesInterface {  // 3 client, 4 server
 public:
  virtual ~SdkUtilitiesInterface() = default;
  virtual uint32_t GetApplicationId() = 0;                                                   // 9
  virtual bool IsCallComplete(uint64_t Handle, bool& Failed) = 0;                            // 11
  virtual bool GetCallResult(uint64_t Handle, void* Destination, int32_t Size, int32_t CallbackId,
                             bool& Failed) = 0;                                              // 13
  virtual void SetWarningHook(void (*Hook)()) = 0;                                           // 16
  // This machine's place in the network as a short text: false, nothing
  // written, while it is not known or does not fit Capacity (terminator
  // included).
  virtual bool GetNetworkLocation(char* Buffer, int32_t Capacity) = 0;                       // 20
  // The round trip in milliseconds from this machine to the one whose
  // network location Location is; -1 while the own location is not known,
  // and for a text that is no location.
  virtual int32_t EstimatePingToLocation(const char* Location) = 0;                          // 21
};

class SdkLobbyInterface {  // 5, client
 public:
  virtual ~SdkLobbyInterface() = default;
  // The list request (call result 510) and the filters it takes; filters
  // apply to the next request only.
  virtual uint64_t RequestLobbyList() = 0;                                                   // 4
  virtual void AddTextFilter(const char* Key, const char* Value, SdkComparison Comparison) = 0;  // 5
  virtual void AddNumberFilter(const char* Key, int32_t Value, SdkComparison Comparison) = 0;    // 6
  virtual void AddNearFilter(const char* Key, int32_t Value) = 0;                            // 7
  virtual void AddOpenSlotsFilter(int32_t Slots) = 0;                                        // 9
  // The list answers at most Count lobbies (the first ones it finds).
  virtual void AddResultCountFilter(int32_t Count) = 0;                                      // 10
  virtual void GetLobbyByIndex(uint64_t& Out, int32_t Index) = 0;                            // 12
  virtual uint64_t CreateLobby(int32_t Type, int32_t MemberLimit) = 0;                       // 13
  virtual uint64_t JoinLobby(uint64_t LobbyId) = 0;                                          // 14
  virtual void LeaveLobby(uint64_t LobbyId) = 0;                                             // 15
  virtual bool InviteToLobby(uint64_t LobbyId, uint64_t Player) = 0;                         // 16
  virtual int32_t GetMemberCount(uint64_t LobbyId) = 0;                                      // 17
  virtual void GetMemberByIndex(uint64_t& Out, uint64_t LobbyId, int32_t Index) = 0;         // 18
  virtual bool SetLobbyData(uint64_t LobbyId, const char* Key, const char* Value) = 0;       // 20
  virtual int32_t GetLobbyDataCount(uint64_t LobbyId) = 0;                                   // 21
  // Copies pair Index into the buffers, each text cut to its capacity
  // (terminator included).
  virtual bool GetLobbyDataByIndex(uint64_t LobbyId, int32_t Index, char* Key, int32_t KeyCapacity, char* Value,
                                   int32_t ValueCapacity) = 0;                               // 22
  // Asks for a lobby's data; true when it will come as callback 505.
  virtual bool RequestLobbyData(uint64_t LobbyId) = 0;                                       // 28
  virtual bool SetMemberLimit(uint64_t LobbyId, int32_t Limit) = 0;                          // 31
  virtual int32_t GetMemberLimit(uint64_t LobbyId) = 0;                                      // 32
  virtual bool SetLobbyType(uint64_t LobbyId, int32_t Type) = 0;                             // 33
  virtual bool SetJoinable(uint64_t LobbyId, bool Joinable) = 0;                             // 34
  // A lobby's owner, or the id linked to Id by the controller.
  virtual void GetLinkedId(uint64_t& Out, uint64_t Id) = 0;                                  // 35
};

class SdkServerListInterface {  // 6, client
 public:
  virtual ~SdkServerListInterface() = default;
  virtual uint64_t RequestInternetList(uint32_t Application, const SdkKeyValue* Filters, int32_t Count,
                                       SdkServerListListener* Listener) = 0;                 // 0
  virtual uint64_t RequestLanList(uint32_t Application, SdkServerListListener* Listener) = 0;  // 1
  virtual void ReleaseRequest(uint64_t Request) = 0;                                         // 6
  // The record of a listed server, null outside the list.
  virtual const SdkServerRecord* GetServerRecord(uint64_t Request, int32_t Index) = 0;      // 7
  // Stops a request's answers; Count is how many the caller kept.
  virtual void StopRequest(uint64_t Request, int32_t Count) = 0;                             // 8
  // A per-server key/value query: a handle, or -1 when refused.
  virtual int32_t QueryServer(uint32_t Ip, uint16_t QueryPort, SdkServerQueryListener* Listener) = 0;  // 15
  virtual void CancelServerQuery(int32_t Query) = 0;                                         // 16
};

class SdkRemoteFileInterface {  // 7, client: the logged-on user's files
 public:
  virtual ~SdkRemoteFileInterface() = default;
  virtual bool WriteFile(const char* Name, const void* Data, int32_t Size) = 0;              // 0
  virtual int32_t ReadFile(const char* Name, void* Buffer, int32_t Size) = 0;                // 1
  virtual bool ForgetFile(const char* Name) = 0;                                             // 5
  virtual bool DeleteFile(const char* Name) = 0;                                             // 6
  virtual uint64_t ShareFile(const char* Name) = 0;                                          // 7 (1307)
  virtual int32_t GetFileSize(const char* Name) = 0;                                         // 15
  virtual int32_t GetFileCount() = 0;                                                        // 18
  virtual const char* GetFileNameAndSize(int32_t Index, int32_t& Size) = 0;                  // 19
  virtual bool GetQuota(uint64_t& Total, uint64_t& Available) = 0;                           // 20
  virtual uint64_t DownloadSharedFile(uint64_t SharedFile, uint32_t Priority) = 0;           // 24 (1317)
  virtual int32_t ReadSharedFile(uint64_t SharedFile, void* Buffer, int32_t Size, int32_t Offset,
                                 int32_t Action) = 0;                                        // 27
};

class SdkStatsInterface {  // 8, client: statistics, achievements, leaderboards
 public:
  virtual ~SdkStatsInterface() = default;
  // Loads the own user's statistics; true while logged on.
  virtual bool RequestCurrentStats() = 0;                                                    // 0
  virtual bool GetStatFloat(const char* Name, float& Out) = 0;                               // 1
  virtual bool GetStatInt(const char* Name, int32_t& Out) = 0;                               // 2
  virtual bool SetStatFloat(const char* Name, float Value) = 0;                              // 3
  virtual bool SetStatInt(const char* Name, int32_t Value) = 0;                              // 4
  virtual bool GetAchievement(const char* Name, bool& Achieved, uint32_t& UnlockTime) = 0;   // 6
  virtual bool SetAchievement(const char* Name) = 0;                                         // 7
  virtual const char* GetAchievementAttribute(const char* Name, const char* Key) = 0;        // 8
  // Stores the own statistics; callback 1102 follows.
  virtual bool StoreStats() = 0;                                                             // 10
  virtual uint64_t RequestUserStats(uint64_t Id) = 0;                                        // 16 (1101)
  virtual bool GetUserStatFloat(uint64_t Id, const char* Name, float& Out) = 0;              // 17
  virtual bool GetUserStatInt(uint64_t Id, const char* Name, int32_t& Out) = 0;              // 18
  virtual uint64_t FindOrCreateLeaderboard(const char* Name, int32_t Sort, int32_t Display) = 0;  // 22 (1104)
  virtual uint64_t FindLeaderboard(const char* Name) = 0;                                    // 23 (1104)
  virtual int32_t GetLeaderboardEntryCount(uint64_t Board) = 0;                              // 25
  virtual int32_t GetLeaderboardSortMethod(uint64_t Board) = 0;                              // 26
  virtual int32_t GetLeaderboardDisplayType(uint64_t Board) = 0;                             // 27
  // Kind 0: ranks Start to End; 1: around the own user (Start, End
  // relative); 2: the own user's friends.
  virtual uint64_t DownloadEntries(uint64_t Board, int32_t Kind, int32_t Start, int32_t End) = 0;  // 28 (1105)
  virtual uint64_t DownloadEntriesForUsers(uint64_t Board, const uint64_t* Users, int32_t Count) = 0;  // 29 (1105)
  virtual bool GetDownloadedEntry(int64_t Entries, int32_t Index, SdkLeaderboardEntry& Out, int32_t* Details,
                                  int32_t DetailCapacity) = 0;                               // 30
  // Method 1 keeps the better score, 2 always replaces it.
  virtual uint64_t UploadScore(uint64_t Board, int32_t Method, int32_t Score, const int32_t* Details,
                               int32_t DetailCount) = 0;                                     // 31 (1106)
};

class SdkPresenceOnlyInterface {  // 9, 13: only their presence is asked
 public:
  virtual ~SdkPresenceOnlyInterface() = default;
};

class SdkPeerInterface {  // 10 client, 11 server
 public:
  virtual ~SdkPeerInterface() = default;
  virtual bool SendPacket(uint64_t Peer, const void* Data, int32_t Size, SdkSendMode Mode, int32_t Channel) = 0;  // 0
  virtual bool IsPacketAvailable(uint32_t& Size, int32_t Channel) = 0;                        // 1
  virtual bool ReadPacket(void* Buffer, int32_t Size, uint32_t& Read, uint64_t& Sender, int32_t Channel) = 0;  // 2
  virtual bool AcceptSession(uint64_t Peer) = 0;                                              // 3
  virtual bool CloseSession(uint64_t Peer) = 0;                                               // 4
  virtual bool CloseChannel(uint64_t Peer, int32_t Channel) = 0;                              // 5
  virtual bool GetSessionAddress(uint64_t Peer, uint32_t& Ip, uint16_t& Port) = 0;            // 6
  virtual bool AllowRelay(bool Allow) = 0;                                                    // 7
};

class SdkGameServerInterface {  // 12, server: texts are UTF-8
 public:
  virtual ~SdkGameServerInterface() = default;
  virtual void SetProduct(const char* Text) = 0;                                              // 1
  virtual void SetGameDescription(const char* Text) = 0;                                      // 2
  virtual void SetModDirectory(const char* Text) = 0;                                         // 3
  virtual void SetDedicated(bool Dedicated) = 0;                                              // 4
  virtual void LogOnAnonymous() = 0;                                                          // 6
  virtual void LogOff() = 0;                                                                  // 7
  virtual bool IsLoggedOn() = 0;                                                              // 8
  virtual bool IsSecure() = 0;                                                                // 9
  virtual void GetServerId(uint64_t& Out) = 0;                                                // 10
  virtual void SetMaxPlayers(int32_t Count) = 0;                                              // 12
  virtual void SetBotCount(int32_t Count) = 0;                                                // 13
  virtual void SetServerName(const char* Text) = 0;                                           // 14
  virtual void SetMapName(const char* Text) = 0;                                              // 15
  virtual void SetPasswordProtected(bool Protected) = 0;                                      // 16
  virtual void ClearKeyValues() = 0;                                                          // 19
  virtual void SetKeyValue(const char* Key, const char* Value) = 0;                           // 20
  virtual void SetGameTags(const char* Text) = 0;                                             // 21
  virtual void SetGameData(const char* Text) = 0;                                             // 22
  virtual void SetRegion(const char* Text) = 0;                                               // 23
  // A participant shown in the server's details: false for id 0.
  virtual bool UpdateParticipant(uint64_t Id, const char* Name, uint32_t Score) = 0;          // 27
  virtual uint32_t* GetPublicAddress(uint32_t& Word) = 0;                                     // 36
  virtual void SetAdvertised(bool Advertise) = 0;                                             // 39
  virtual void SetHeartbeatInterval(int32_t Seconds) = 0;                                     // 40 (-1: the default)
  virtual void ForceHeartbeat() = 0;                                                          // 41
};


// {interface, slot, operation, the subsystem the caller belongs to}: the
// numbers callers and recording tests use.
struct SdkSlot {
  int32_t Interface;
  int32_t Slot;
  const char* Name;
  int32_t CallerSubsystem;
};
inline constexpr SdkSlot SdkSlotTable[] = {
    {1, 1, "IsLoggedOn", 13},            {1, 2, "GetOwnId", 13},
    {1, 13, "GetAuthTicket", 13},        {1, 14, "BeginAuthSession", 13},
    {1, 15, "EndAuthSession", 13},       {1, 16, "CancelAuthTicket", 13},
    {1, 19, "AdvertiseGame", 13},        {2, 0, "GetOwnName", 13},
    {2, 3, "GetFriendCount", 13},        {2, 4, "GetFriendByIndex", 13},
    {2, 5, "GetRelationship", 13},       {2, 6, "GetStatus", 13},
    {2, 7, "GetNameOf", 13},             {2, 8, "GetGameInfo", 13},
    {2, 28, "ShowOverlayPage", 13},      {2, 29, "ShowUserOverlayPage", 13},
    {2, 30, "ShowWebPage", 13},          {2, 31, "ShowStorePage", 13},
    {2, 32, "NotePlayedWith", 13},       {2, 33, "ShowInviteOverlay", 13},
    {2, 37, "NoteRemoteUser", 13},       {2, 43, "SetPresence", 13},
    {2, 44, "ClearPresence", 13},        {2, 45, "GetPresenceValue", 13},
    {2, 46, "GetPresenceKeyCount", 13},  {2, 47, "GetPresenceKeyByIndex", 13},
    {2, 48, "RequestUserInformation", 13}, {2, 49, "InviteUser", 13},
    {2, 65, "SendUserMessage", 13},      {3, 9, "GetApplicationId", 13},
    {3, 11, "IsCallComplete", 13},       {3, 13, "GetCallResult", 13},
    {3, 20, "GetNetworkLocation", 13},   {3, 21, "EstimatePingToLocation", 13},
    {4, 9, "GetApplicationId", 13},      {4, 16, "SetWarningHook", 13},
    {5, 4, "RequestLobbyList", 13},      {5, 5, "AddTextFilter", 13},
    {5, 6, "AddNumberFilter", 13},       {5, 7, "AddNearFilter", 13},
    {5, 9, "AddOpenSlotsFilter", 13},    {5, 10, "AddResultCountFilter", 13},
    {5, 12, "GetLobbyByIndex", 13},      {5, 13, "CreateLobby", 13},
    {5, 14, "JoinLobby", 13},            {5, 15, "LeaveLobby", 13},
    {5, 16, "InviteToLobby", 13},        {5, 17, "GetMemberCount", 13},
    {5, 18, "GetMemberByIndex", 13},     {5, 20, "SetLobbyData", 13},
    {5, 21, "GetLobbyDataCount", 13},    {5, 22, "GetLobbyDataByIndex", 13},
    {5, 28, "RequestLobbyData", 13},     {5, 31, "SetMemberLimit", 13},
    {5, 32, "GetMemberLimit", 13},       {5, 33, "SetLobbyType", 13},
    {5, 34, "SetJoinable", 13},          {5, 35, "GetLinkedId", 13},
    {6, 0, "RequestInternetList", 13},   {6, 1, "RequestLanList", 13},
    {6, 6, "ReleaseRequest", 13},        {6, 7, "GetServerRecord", 13},
    {6, 8, "StopRequest", 13},           {6, 15, "QueryServer", 13},
    {6, 16, "CancelServerQuery", 13},    {7, 0, "WriteFile", 13},
    {7, 1, "ReadFile", 13},              {7, 5, "ForgetFile", 13},
    {7, 6, "DeleteFile", 13},            {7, 7, "ShareFile", 13},
    {7, 15, "GetFileSize", 13},          {7, 18, "GetFileCount", 13},
    {7, 19, "GetFileNameAndSize", 13},   {7, 20, "GetQuota", 13},
    {7, 24, "DownloadSharedFile", 13},   {7, 27, "ReadSharedFile", 13},
    {8, 0, "RequestCurrentStats", 13},   {8, 1, "GetStatFloat", 13},
    {8, 2, "GetStatInt", 13},            {8, 3, "SetStatFloat", 13},
    {8, 4, "SetStatInt", 13},            {8, 6, "GetAchievement", 13},
    {8, 7, "SetAchievement", 13},        {8, 8, "GetAchievementAttribute", 13},
    {8, 10, "StoreStats", 13},           {8, 16, "RequestUserStats", 13},
    {8, 17, "GetUserStatFloat", 13},     {8, 18, "GetUserStatInt", 13},
    {8, 22, "FindOrCreateLeaderboard", 13}, {8, 23, "FindLeaderboard", 13},
    {8, 25, "GetLeaderboardEntryCount", 13}, {8, 26, "GetLeaderboardSortMethod", 13},
    {8, 27, "GetLeaderboardDisplayType", 13}, {8, 28, "DownloadEntries", 13},
    {8, 29, "DownloadEntriesForUsers", 13}, {8, 30, "GetDownloadedEntry", 13},
    {8, 31, "UploadScore", 13},          {10, 0, "SendPacket", 13},
    {10, 1, "IsPacketAvailable", 13},    {10, 2, "ReadPacket", 13},
    {10, 3, "AcceptSession", 13},        {10, 4, "CloseSession", 13},
    {10, 5, "CloseChannel", 13},         {10, 6, "GetSessionAddress", 13},
    {10, 7, "AllowRelay", 13},           {11, 0, "SendPacket", 13},
    {11, 1, "IsPacketAvailable", 13},    {11, 2, "ReadPacket", 13},
    {11, 3, "AcceptSession", 13},        {11, 4, "CloseSession", 13},
    {11, 5, "CloseChannel", 13},         {11, 6, "GetSessionAddress", 13},
    {11, 7, "AllowRelay", 13},           {12, 1, "SetProduct", 13},
    {12, 2, "SetGameDescription", 13},   {12, 3, "SetModDirectory", 13},
    {12, 4, "SetDedicated", 13},         {12, 6, "LogOnAnonymous", 13},
    {12, 7, "LogOff", 13},               {12, 8, "IsLoggedOn", 13},
    {12, 9, "IsSecure", 13},             {12, 10, "GetServerId", 13},
    {12, 12, "SetMaxPlayers", 13},       {12, 13, "SetBotCount", 13},
    {12, 14, "SetServerName", 13},       {12, 15, "SetMapName", 13},
    {12, 16, "SetPasswordProtected", 13}, {12, 19, "ClearKeyValues", 13},
    {12, 20, "SetKeyValue", 13},         {12, 21, "SetGameTags", 13},
    {12, 22, "SetGameData", 13},         {12, 23, "SetRegion", 13},
    {12, 27, "UpdateParticipant", 13},   {12, 36, "GetPublicAddress", 13},
    {12, 39, "SetAdvertised", 13},       {12, 40, "SetHeartbeatInterval", 13},
    {12, 41, "ForceHeartbeat", 13},
};

// The version text of each interface (index 1 to 13) for the
// find-interface entries. The utilities (3 client, 4 server) and the peer
// traffic (10 client, 11 server) exist on both sides under one text each.
inline constexpr const char* SdkInterfaceVersions[14] = {
    nullptr,          "UserLink019",   "SocialLink017", "UtilityLink009", "UtilityLink009", "LobbyLink008",
    "ServerList002",  "RemoteFile014", "StatsLink011",  "AppsLink008",    "PeerLink003",    "PeerLink003",
    "GameServer013",  "ServerStats001"};

// The side an interface belongs to: 4, 11, 12 and 13 are the server's.
constexpr SdkSide SdkInterfaceSide(int32_t Interface) {
  return Interface == 4 || Interface == 11 || Interface == 12 || Interface == 13 ? SdkSide::Server : SdkSide::Client;
}

// ---- Entries (resolved by name from the loaded library)

using SdkClientInitialiseEntry = bool (*)();
using SdkServerInitialiseEntry = bool (*)(uint32_t BindIp, uint16_t SdkPort, uint16_t GamePort, uint16_t QueryPort,
                                          int32_t Mode, const char* Version);
using SdkShutdownEntry = void (*)();
using SdkRegisterCallbackEntry = void (*)(PlatformCallbackBase* Member, int32_t CallbackId);
using SdkUnregisterCallbackEntry = void (*)(PlatformCallbackBase* Member);
using SdkRunCallbacksEntry = void (*)();
using SdkGetUserEntry = uint32_t (*)();
using SdkFindInterfaceEntry = void* (*)(uint32_t User, const char* Version);
using SdkInterfaceAccessorEntry = void** (*)(SdkContextRecord* Record);

namespace OnlineSdkEntryNames {
inline constexpr const char* ClientInitialise = "SdkClientInitialise";
inline constexpr const char* ServerInitialise = "SdkServerInitialise";
inline constexpr const char* ClientShutdown = "SdkClientShutdown";
inline constexpr const char* ServerShutdown = "SdkServerShutdown";
inline constexpr const char* RegisterCallback = "RegisterSdkCallback";
inline constexpr const char* UnregisterCallback = "UnregisterSdkCallback";
inline constexpr const char* RunClientCallbacks = "RunClientSdkCallbacks";
inline constexpr const char* RunServerCallbacks = "RunServerSdkCallbacks";
inline constexpr const char* ClientGetUser = "SdkClientGetUser";
inline constexpr const char* ServerGetUser = "SdkServerGetUser";
inline constexpr const char* ClientFindInterface = "FindSdkInterfaceByVersion";
inline constexpr const char* ServerFindInterface = "FindServerSdkInterfaceByVersion";
inline constexpr const char* InterfaceAccessor = "PlatformSdkInterfaceAccessor";
}  // namespace OnlineSdkEntryNames

// The file name the stand-in is registered under.
inline constexpr const char16_t* OnlineSdkLibraryFileName = u"libplatsdk64.so";

// Registers the stand-in in the dynamic-library table (done before main;
// tests that unregister it call this again).
void RegisterOnlineSdkLibrary();
