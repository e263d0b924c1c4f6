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
struct SdkResult513 { int32_t Code; uint8_t Reserved[4]; uint64_t Value; };   // lobby created
struct SdkResult504 { uint64_t LobbyId; uint8_t Reserved[8]; int32_t Code; uint8_t Tail[4]; };  // lobby joined
struct SdkResult510 { int32_t LobbyCount; };                                    // lobby list
struct SdkResult1101 { uint8_t Reserved[8]; int32_t Code; uint8_t Tail[12]; };  // user statistics
struct SdkResult1104 { uint8_t Reserved[8]; uint8_t Found; uint8_t Tail[7]; };  // leaderboard found
struct SdkResult1105 { int64_t Handle; uint8_t Tail[16]; };                     // entries downloaded
struct SdkResult1106 { uint8_t Succeeded; uint8_t Tail[31]; };                  // score uploaded
struct SdkResult1307 { int32_t Code; uint8_t Tail[276]; };                      // file shared
struct SdkResult1317 { int32_t Code; uint8_t Tail[292]; };                      // shared file downloaded
#pragma pack(pop)
static_assert(sizeof(SdkResult513) == 16 && offsetof(SdkResult513, Value) == 8);
static_assert(sizeof(SdkResult504) == 24 && offsetof(SdkResult504, Code) == 16);
static_assert(sizeof(SdkResult510) == 4);
static_assert(sizeof(SdkResult1101) == 24 && offsetof(SdkResult1101, Code) == 8);
static_assert(sizeof(SdkResult1104) == 16 && offsetof(SdkResult1104, Found) == 8);
static_assert(sizeof(SdkResult1105) == 24);
static_assert(sizeof(SdkResult1106) == 32);
static_assert(sizeof(SdkResult1307) == 280);
static_assert(sizeof(SdkResult1317) == 296);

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
  virtual int32_t GetRelationship(uint64_t Id) = 0;                                          // 5
  virtual const char* GetNameOf(uint64_t Id) = 0;                                            // 7
};

class SdkUtilitiesInterface {  // 3 client, 4 server
 public:
  virtual ~SdkUtilitiesInterface() = default;
  virtual uint32_t GetApplicationId() = 0;                                                   // 9
  virtual bool IsCallComplete(uint64_t Handle, bool& Failed) = 0;                            // 11
  virtual bool GetCallResult(uint64_t Handle, void* Destination, int32_t Size, int32_t CallbackId,
                             bool& Failed) = 0;                                              // 13
  virtual void SetWarningHook(void (*Hook)()) = 0;                                           // 16
};

class SdkLobbyInterface {  // 5, client
 public:
  virtual ~SdkLobbyInterface() = default;
  virtual uint64_t CreateLobby(int32_t Visibility, int32_t MemberLimit) = 0;                 // 13
  virtual uint64_t JoinLobby(uint64_t LobbyId) = 0;                                          // 14
  virtual void LeaveLobby(uint64_t LobbyId) = 0;                                             // 15
  virtual void GetLinkedId(uint64_t& Out, uint64_t Id) = 0;                                  // 35
};

class SdkPresenceOnlyInterface {  // 6, 7, 8, 9, 13: their operations are not kept here yet
 public:
  virtual ~SdkPresenceOnlyInterface() = default;
  virtual bool Start() = 0;                                                                  // 0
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

class SdkGameServerInterface {  // 12, server
 public:
  virtual ~SdkGameServerInterface() = default;
  virtual void SetProduct(const char* Text) = 0;                                              // 1
  virtual void SetGameDescription(const char* Text) = 0;                                      // 2
  virtual void SetModDirectory(const char* Text) = 0;                                         // 3
  virtual bool IsLoggedOn() = 0;                                                              // 9
  virtual void GetServerId(uint64_t& Out) = 0;                                                // 10
  virtual void LogOff() = 0;                                                                  // 11
  virtual uint32_t* GetPublicAddress(uint32_t& Word) = 0;                                     // 36
  virtual void SetAdvertised(bool Advertise) = 0;                                             // 39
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
    {1, 1, "IsLoggedOn", 13},         {1, 2, "GetOwnId", 13},
    {1, 13, "GetAuthTicket", 13},     {1, 14, "BeginAuthSession", 13},
    {1, 15, "EndAuthSession", 13},    {1, 16, "CancelAuthTicket", 13},
    {1, 19, "AdvertiseGame", 13},     {2, 0, "GetOwnName", 13},
    {2, 5, "GetRelationship", 13},    {2, 7, "GetNameOf", 13},
    {3, 9, "GetApplicationId", 13},   {3, 11, "IsCallComplete", 13},
    {3, 13, "GetCallResult", 13},     {4, 9, "GetApplicationId", 13},
    {4, 16, "SetWarningHook", 13},    {5, 13, "CreateLobby", 13},
    {5, 14, "JoinLobby", 13},         {5, 15, "LeaveLobby", 13},
    {5, 35, "GetLinkedId", 13},       {8, 0, "Start", 13},
    {10, 0, "SendPacket", 13},        {10, 1, "IsPacketAvailable", 13},
    {10, 2, "ReadPacket", 13},        {10, 3, "AcceptSession", 13},
    {10, 4, "CloseSession", 13},      {10, 5, "CloseChannel", 13},
    {10, 6, "GetSessionAddress", 13}, {10, 7, "AllowRelay", 13},
    {11, 0, "SendPacket", 13},        {11, 1, "IsPacketAvailable", 13},
    {11, 2, "ReadPacket", 13},        {11, 3, "AcceptSession", 13},
    {11, 4, "CloseSession", 13},      {11, 5, "CloseChannel", 13},
    {11, 6, "GetSessionAddress", 13}, {11, 7, "AllowRelay", 13},
    {12, 1, "SetProduct", 13},        {12, 2, "SetGameDescription", 13},
    {12, 3, "SetModDirectory", 13},   {12, 9, "IsLoggedOn", 13},
    {12, 10, "GetServerId", 13},      {12, 11, "LogOff", 13},
    {12, 36, "GetPublicAddress", 13}, {12, 39, "SetAdvertised", 13},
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
