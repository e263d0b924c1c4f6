#pragma once
// The voice interface's base part: the talkers it knows, the mutes, and the
// queue of voice packets received from remote talkers.
//
// Received packets: ReadRemotePacket reads one packet from an archive and
// queues it unless the owning service has voice off or its sender is
// muted locally. When the packet came on a connection, the caller passes
// the id of the player bound to that connection (the sender the transport
// reported, never a message field): a packet whose own sender id names
// another player is dropped before the queue and the mute check, so a peer
// cannot speak under another player's id. ReadVoiceDatagram is that path
// for a connection's datagram, which carries packets one after another.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "online/actions/online_records.h"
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
};

// Told of a talker's id and whether it now talks.
using TalkingStateDelegate = MulticastDelegate<const OnlineUniqueIdRef&, bool>;

class OnlineVoice : public OnlineVoiceInterface {
 public:
  explicit OnlineVoice(OnlineServiceBase* Owner) : Owner(Owner) {}
  ~OnlineVoice() override;
  OnlineVoice(const OnlineVoice&) = delete;
  OnlineVoice& operator=(const OnlineVoice&) = delete;

  // The packet read from Ar (empty when the archive failed, the packet is
  // empty, or its sender is not BoundPlayer). BoundPlayer is null when the
  // archive did not come from a connection.
  VoicePacketRef ReadRemotePacket(Archive& Ar, const OnlineUniqueIdRef* BoundPlayer = nullptr);

  // Hands every queued packet to the engine (its data and its amplitude
  // times AmplitudeScale) and marks its sender talking unless muted; the
  // queue is then emptied. Every remote talker is first marked not talking.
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
  bool UnregisterRemoteTalker(const OnlineUniqueIdRef& Talker);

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
  DynArray<VoicePacketRef> ReceivedPackets;
};

// Reads the voice packets of a datagram that came on Connection, each with
// the connection's bound player as the only sender it may name. Reading
// stops at the end of the data or at the first packet that reads as none.
// Returns the number of packets read (queued or not).
int32_t ReadVoiceDatagram(OnlineVoice& Voice, const PlatformConnection& Connection, const uint8_t* Data,
                          int32_t Count);
