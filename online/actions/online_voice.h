#pragma once
// The voice interface's base part: the talkers it knows, the mutes, the
// local user's outgoing packet, and the queue of voice packets received
// from remote talkers.
//
// Set-up (Init) reads the configuration's section of the online base
// module (OnlineBaseModuleName): "MaxLocalTalkers" (1), "MaxRemoteTalkers"
// (16), "VoiceHoldTime" (0.2 seconds) and "VoiceEnabled" (off when
// missing). Voice runs while the owning service has a session (its
// named-entry interface counts at least one entry) and an engine: only
// then do the tick, the remote registrations and the local mutes act.
//
// Outgoing voice: each tick collects what the local talker's capture
// encoded into OutgoingPacket (kept only while the user is networked);
// SendLocalVoice puts it into a connection's datagram and empties it.
//
// Received packets: ReadRemotePacket reads one packet from an archive and
// queues it unless the owning service has voice off or its sender is
// muted locally. A packet without a valid sender id is refused (two invalid
// ids compare equal, so it would pass as anybody's and could not be muted).
// When the packet came on a connection, the caller passes the id of the
// player bound to that connection (the sender the transport reported, never
// a message field): on a connection without a valid player every packet is
// refused, and a packet whose own sender id names another player is dropped
// before the queue and the mute check, so a peer cannot speak under another
// player's id. Only registered remote talkers are queued (and played), and
// each at most "online.VoicePacketsPerTalkerPerTick" (8) packets between
// two deliveries; the others are dropped and counted (DroppedPackets,
// UnregisteredSenderPackets), so a flood costs a tick no more than that
// many decodes a talker. ReadVoiceDatagram is that path for a connection's
// datagram, which carries packets one after another.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "online/actions/online_records.h"
#include "online/actions/voice_engine.h"
#include "online/actions/voice_packet.h"
#include "online/base/online_interfaces.h"

class Archive;
class OnlineCacheCommands;
class OnlineIdentityCommands;
class VoiceEngine;
class OnlineServiceBase;
class PlatformConnection;

using VoicePacketRef = SharedRef<VoicePacket, RefMode::Plain>;

struct LocalTalkerRecord {
  uint8_t Registered = 0;
  uint8_t Networked = 0;
  float HoldTimer = 0.0f;
  uint8_t WasTalking = 0;
  uint8_t IsTalking = 0;
};

struct RemoteTalkerRecordOfVoice {
  OnlineUniqueIdRef TalkerId;
  float HoldTimer = 0.0f;
  uint8_t WasTalking = 0;
  uint8_t IsTalking = 0;
  // Packets of this talker queued since the last delivery.
  int32_t QueuedPackets = 0;
};

// Told of each remote talker's system-wide mute (ReportMuteStates).
class VoiceMuteStateListener {
 public:
  virtual ~VoiceMuteStateListener() = default;
  virtual void OnTalkerMuted(const OnlineUniqueIdRef& Talker) = 0;
  virtual void OnTalkerNotMuted(const OnlineUniqueIdRef& Talker) = 0;
};

// Told of a talker's id and whether it now talks.
using TalkingStateDelegate = MulticastDelegate<const OnlineUniqueIdRef&, bool>;

class OnlineVoice : public OnlineVoiceInterface, public VoiceEngineSource {
 public:
  explicit OnlineVoice(OnlineServiceBase* Owner) : Owner(Owner) {}
  ~OnlineVoice() override;
  OnlineVoice(const OnlineVoice&) = delete;
  OnlineVoice& operator=(const OnlineVoice&) = delete;

  // The configuration keys and their defaults.
  static constexpr const char16_t* MaxLocalTalkersKey = u"MaxLocalTalkers";
  static constexpr const char16_t* MaxRemoteTalkersKey = u"MaxRemoteTalkers";
  static constexpr const char16_t* HoldTimeKey = u"VoiceHoldTime";
  static constexpr const char16_t* EnabledKey = u"VoiceEnabled";
  static constexpr int32_t DefaultMaxLocalTalkers = 1;
  static constexpr int32_t DefaultMaxRemoteTalkers = 16;
  static constexpr float DefaultHoldTime = 0.2f;
  // The largest counts taken from the configuration (larger ones clamp).
  static constexpr int32_t LargestMaxLocalTalkers = 32;
  static constexpr int32_t LargestMaxRemoteTalkers = 1024;
  // What the engine's 0-to-1 level of local voice is scaled by for a packet.
  static constexpr float OutgoingAmplitudeScale = 32767.0f;

  // See the header comment. False, with no tables and no engine, without
  // the enable value, the owner's interfaces or a working engine; true with
  // both maxima 0 and no engine when voice is off.
  bool Init();
  // Makes Engine (the voice's own engine maker).
  virtual void CreateEngine();
  // Stops local voice and lets the engine go (the shutdown).
  void Shutdown();

  // False for a user out of range or without an engine (the record is then
  // cleared); true once the engine took the user.
  bool RegisterLocalTalker(uint32_t User) override;
  // With a session and an engine: every user with a local id.
  void RegisterLocalTalkers() override;
  // Lists the talker and registers its mute; false without a session or
  // an engine.
  bool RegisterRemoteTalker(const OnlineUniqueIdRef& Talker) override;
  // Tells the listeners a talking local user stopped, then the engine lets
  // the user go; true for a user out of range or not registered.
  bool UnregisterLocalTalker(uint32_t User) override;
  void UnregisterAllLocalTalkers() override;
  // Registers every local user index (RegisterLocalTalker).
  void ForEachLocalUser();
  // Forgets every remote talker (telling the listeners of those that were
  // talking); needs an engine.
  void UnregisterAllRemoteTalkers() override;
  void StartNetworkedVoice(uint8_t User);
  void StopNetworkedVoice(uint8_t User);
  // Reads each user's new voice into the outgoing packet.
  void CollectLocalVoice();
  // The engine's tick, collect, deliver and the talking states (see the
  // header comment); nothing when OwnerTakesTick answers true.
  void Tick(float DeltaSeconds);
  // The owner's say over a voice tick (none in the base).
  virtual bool OwnerTakesTick(float DeltaSeconds) {
    (void)DeltaSeconds;
    return false;
  }

  // VoiceEngineSource: the engine's id is the owning service's address.
  uint64_t GetVoiceSourceId() const override { return uint64_t(reinterpret_cast<uintptr_t>(Owner)); }
  bool IsVoiceModeOff() const override;

  // The interface's operations.
  // A copy of user 0's outgoing packet when it holds voice; empty else.
  SharedRef<OnlineInterfaceBase> GetLocalUserVoiceObject(uint8_t LocalUserIndex) override;
  // The engine's remote talker count (0 without an engine).
  int32_t GetVoiceCount() override;
  void EnableLocalUser(int32_t LocalUserIndex) override;
  void DisableLocalUser(int32_t LocalUserIndex) override;
  // The console command words: HandleCommand; without words the state
  // description goes to the log.
  void RunVoiceCommandFlagged(const String& Words, bool Flag) override;
  void RunVoiceCommand(const String& Words) override;
  void RunVoiceCommandWithoutWords() override;

  // "VoiceFlag <n>": the voice flag setting becomes n != 0; "VoiceCount
  // <n>": the count setting takes n when above 0; "VoiceValue <n>": the
  // value setting takes n when 0 or more; "VoiceReset": the capture and
  // every remote playback restart. False for any other text.
  bool HandleCommand(const char16_t* Command);
  static constexpr const char16_t* FlagKeyword = u"VoiceFlag";
  static constexpr const char16_t* CountKeyword = u"VoiceCount";
  static constexpr const char16_t* ValueKeyword = u"VoiceValue";
  static constexpr const char16_t* ResetKeyword = u"VoiceReset";

  // The debug text: a header, the engine's status, then the local talkers,
  // the remote talkers, the system-wide and the local mutes, each list under
  // its section line. Returns Out.
  String& DescribeVoiceState(String& Out) const;

  // The packet read from Ar (empty when the archive failed, the packet is
  // empty, its sender id is not valid, or BoundPlayer is given and is not a
  // valid id equal to the sender). BoundPlayer is null when the archive did
  // not come from a connection. A packet read but not queued (voice off, a
  // mute, an unregistered sender, the per-talker bound) is returned too.
  VoicePacketRef ReadRemotePacket(Archive& Ar, const OnlineUniqueIdRef* BoundPlayer = nullptr);

  // Hands every queued packet of a registered talker to the engine (its
  // data and its amplitude times AmplitudeScale) and marks its sender
  // talking unless muted; the queue is then emptied and the per-talker
  // counts start again. Every remote talker is first marked not talking.
  void DeliverRemoteVoice();
  static constexpr float AmplitudeScale = 1.0f / 32767.0f;

  // Reports talking-state changes: a talker counts as talking for the hold
  // time after its last voice; each change is told once (local talkers by
  // the account interface's id of the user).
  void UpdateTalkingStates(float DeltaSeconds);
  // The first remote talker whose id equals Talker, or null.
  RemoteTalkerRecordOfVoice* FindRemoteTalker(const OnlineUniqueIdRef& Talker);

  // Mutes: system-wide ones are listed and answer false; a local mute needs
  // a session (the named-entry interface's count above 0), an engine and a
  // known remote talker, and answers true. An unmute always answers false;
  // a local unmute leaves a system-wide muted talker muted.
  bool MuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdRef& Talker, bool SystemWide);
  bool UnmuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdRef& Talker, bool SystemWide);
  // The interface's forms, for a talker given by its id object: they reach
  // the forms above with the known remote talker of that id (false when
  // the id is no remote talker's).
  bool MuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdBase& Talker, bool SystemWide) override;
  bool UnmuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdBase& Talker, bool SystemWide) override;
  bool IsMutedForLocalUser(uint8_t LocalUser, const OnlineUniqueIdRef& Talker) const;
  // Forgets a remote talker (telling the listeners it stopped when it was
  // talking); true when the engine let it go. Needs what a local mute needs.
  bool UnregisterRemoteTalker(const OnlineUniqueIdRef& Talker) override;

  // Every remote talker, in order: muted when muted system-wide.
  void ReportMuteStates(VoiceMuteStateListener& Listener) const;
  // The engine's value recorded for the talker (0 without an engine).
  float EngineIdQuery(const OnlineUniqueIdRef& Talker) const;
  // The engine's three queries (false without an engine): the user's
  // capture device, whether the user talks, whether the talker plays.
  bool EngineQueryA(uint8_t LocalUser) const;
  bool EngineQueryB(uint8_t LocalUser) const;
  bool EngineQueryC(const OnlineUniqueIdRef& Talker) const;

  bool IsLocallyMuted(const OnlineUniqueIdRef& Talker) const;
  bool IsSystemMuted(const OnlineUniqueIdRef& Talker) const;

  OnlineServiceBase* GetOwner() const { return Owner; }
  const DynArray<VoicePacketRef>& GetReceivedPackets() const { return ReceivedPackets; }

  TalkingStateDelegate TalkingListeners;
  OnlineServiceBase* Owner = nullptr;
  // Not owned: the owner's account interface (the ids of local users).
  OnlineIdentityCommands* Account = nullptr;
  OnlineCacheCommands* NamedEntry = nullptr;
  SharedRef<VoiceEngine> Engine;
  int32_t MaxLocalTalkers = 0;
  int32_t MaxRemoteTalkers = 0;
  DynArray<LocalTalkerRecord> LocalTalkers;
  DynArray<RemoteTalkerRecordOfVoice> RemoteTalkers;
  float HoldTime = 0.0f;
  DynArray<UniqueIdKey> SystemMutedTalkers;
  DynArray<UniqueIdKey> LocallyMutedTalkers;
  // The local talker's voice collected since it was last sent.
  VoicePacket OutgoingPacket;
  DynArray<VoicePacketRef> ReceivedPackets;
  // Packets read but dropped: past a talker's bound, or from a sender that
  // is no registered remote talker.
  int64_t DroppedPackets = 0;
  int64_t UnregisteredSenderPackets = 0;
};

// Reads the voice packets of a datagram that came on Connection, each with
// the connection's bound player as the only sender it may name. Reading
// stops at the end of the data or at the first packet that reads as none.
// Returns the number of packets read (queued or not).
int32_t ReadVoiceDatagram(OnlineVoice& Voice, const PlatformConnection& Connection, const uint8_t* Data,
                          int32_t Count);
// Sends the local user's outgoing packet, when it holds voice, as one
// datagram on Connection and empties it. True when a packet was sent.
bool SendLocalVoice(OnlineVoice& Voice, PlatformConnection& Connection);

// The voice configuration Init reads (the defaults where it holds none).
struct VoiceConfiguration {
  int32_t MaxLocalTalkers = OnlineVoice::DefaultMaxLocalTalkers;
  int32_t MaxRemoteTalkers = OnlineVoice::DefaultMaxRemoteTalkers;
  float HoldTime = OnlineVoice::DefaultHoldTime;
  bool Enabled = false;
};
VoiceConfiguration ReadVoiceConfiguration();

// The voice debug command of an online service: "VoiceState" writes the
// voice configuration as read now (with the mute and latency-trim
// switches), then the service's voice state, to the log, line by line.
// Always true.
inline constexpr const char16_t* VoiceStateKeyword = u"VoiceState";
bool DumpVoiceStateCommand(OnlineServiceBase& Service, const char16_t* Command);
