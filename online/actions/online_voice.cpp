/*
 * Moves voice between the local capture engine, the network and the registered remote talkers.
 * Each Tick lets the engine work, gathers captured bytes into the one OutgoingPacket, hands the
 * queued ReceivedPackets to the engine and then tells TalkingListeners who started or stopped.
 * ReadVoiceDatagram fills that queue through ReadRemotePacket, and SendLocalVoice writes
 * OutgoingPacket to a connection and empties it. Init must come first: it sizes the talker tables
 * and makes Engine, without which no talker can be registered. The mute lists belong to the whole
 * object, not to one local user.
 */
#include "online/actions/online_voice.h"

#include <algorithm>
#include <vector>

#include "core/diagnostics.h"
#include "host/io/archive.h"
#include "host/startup/config.h"
#include "host/startup/startup_variables.h"
#include "host/text/text.h"
#include "host/text/text_parsing.h"
#include "online/actions/online_actions_declarations.h"
#include "online/base/online_config.h"
#include "online/base/online_interfaces.h"
#include "online/actions/transport/platform_transport.h"
#include "online/actions/voice_engine.h"
#include "online/base/online_commands.h"
#include "online/base/online_service_base.h"

namespace {

bool IsValidVoiceId(const OnlineUniqueIdRef& Id) { return Id.IsValid() && Id->IsValid(); }

bool ListHoldsId(const DynArray<UniqueIdKey>& List, const OnlineUniqueIdRef& Id) {
  for (const UniqueIdKey& Key : List)
    if (UniqueIdRefEquals(Key.Id, Id)) return true;
  return false;
}

}  // namespace

// A null result makes ReadVoiceDatagram stop. A valid packet is returned even when it is not
// queued, because its sender is muted, unregistered or over the bound, so the packets behind it in
// the same datagram are still read.
VoicePacketRef OnlineVoice::ReadRemotePacket(Archive& Ar, const OnlineUniqueIdRef* BoundPlayer) {
  VoicePacketRef Packet(new VoicePacket());
  Packet->Serialize(Ar);
  if (Ar.HasError() || Packet->GetSize() == 0) return VoicePacketRef();
  // Two invalid ids compare equal: a packet without a valid sender (or on a
  // connection without a valid player) would pass as anybody's and could
  // be neither told apart nor muted.
  if (!IsValidVoiceId(Packet->SenderId)) return VoicePacketRef();
  if (BoundPlayer && (!IsValidVoiceId(*BoundPlayer) || !UniqueIdRefEquals(Packet->SenderId, *BoundPlayer)))
    return VoicePacketRef();
  if ((Owner && Owner->IsVoiceOff()) || ListHoldsId(LocallyMutedTalkers, Packet->SenderId)) return Packet;
  // Only registered remote talkers are played, each at most its bound of
  // packets between two deliveries.
  RemoteTalkerRecordOfVoice* Talker = FindRemoteTalker(Packet->SenderId);
  if (!Talker) {
    ++UnregisteredSenderPackets;
    return Packet;
  }
  // The bound counts per talker, so one busy sender cannot use up the share of the others. With a
  // setting of 2, a talker's third packet before the next delivery only raises DroppedPackets.
  if (Talker->QueuedPackets >= VoicePacketsPerTalkerSetting.GetAtLeast(1)) {
    ++DroppedPackets;
    return Packet;
  }
  ++Talker->QueuedPackets;
  ReceivedPackets.Add(Packet);
  return Packet;
}

void OnlineVoice::DeliverRemoteVoice() {
  // Cleared for everyone first, so that after this method IsTalking says whether a packet came in
  // since the last delivery, not whether one ever did.
  for (RemoteTalkerRecordOfVoice& Talker : RemoteTalkers) Talker.IsTalking = 0;
  for (const VoicePacketRef& Packet : ReceivedPackets) {
    // A talker unregistered since its packet was queued is not played.
    if (!FindRemoteTalker(Packet->SenderId)) continue;
    if (Engine) {
      int32_t Size = Packet->GetSize();
      Engine->SubmitRemoteVoice(Packet->SenderId, Packet->Data.GetData(), Size, Packet->GetSamplePosition());
      Engine->SetRemoteAmplitude(Packet->SenderId, float(Packet->Amplitude) * AmplitudeScale);
    }
    const bool Muted = IsLocallyMuted(Packet->SenderId) || IsSystemMuted(Packet->SenderId);
    for (RemoteTalkerRecordOfVoice& Talker : RemoteTalkers) {
      if (Muted || !UniqueIdRefEquals(Talker.TalkerId, Packet->SenderId)) continue;
      Talker.IsTalking = 1;
      // The timer starts full again with each delivered packet; UpdateTalkingStates runs it down
      // only once the packets stop.
      Talker.HoldTimer = HoldTime;
    }
  }
  ReceivedPackets.Empty();
  // The counts must go back to zero together with the queue. Left standing, they would reach the
  // bound and shut each talker out for good.
  for (RemoteTalkerRecordOfVoice& Talker : RemoteTalkers) Talker.QueuedPackets = 0;
}

void OnlineVoice::UpdateTalkingStates(float DeltaSeconds) {
  for (int32_t User = 0; User < LocalTalkers.GetCount(); ++User) {
    LocalTalkerRecord& Talker = LocalTalkers[User];
    if (!Talker.Registered) continue;
    // No step of the tick clears a local talker's IsTalking when voice stops, so the timer alone
    // ends it. CollectLocalVoice refills the timer when it gets new voice, which is why it has to
    // run before this.
    if (Talker.WasTalking) {
      Talker.HoldTimer -= DeltaSeconds;
      if (Talker.HoldTimer > 0.0f) continue;
      Talker.IsTalking = 0;
      Talker.HoldTimer = HoldTime;
    } else if (!Talker.IsTalking) {
      continue;
    }
    const OnlineUniqueIdRef Id = Account ? Account->GetUserIdOfLocalUser(User) : OnlineUniqueIdRef();
    TalkingListeners.Broadcast(Id, Talker.IsTalking != 0);
    // WasTalking keeps the state last broadcast; comparing against it on the next tick is what
    // prevents repeats.
    Talker.WasTalking = Talker.IsTalking;
  }
  for (RemoteTalkerRecordOfVoice& Talker : RemoteTalkers) {
    // Fell silent since the last broadcast: wait for the hold to run out. A packet that arrives
    // meanwhile sets IsTalking and refills the timer, so listeners never hear of the gap.
    if (Talker.WasTalking && !Talker.IsTalking) {
      Talker.HoldTimer -= DeltaSeconds;
      if (Talker.HoldTimer > 0.0f) continue;
    } else if (Talker.WasTalking || !Talker.IsTalking) {
      // Still talking or still silent, so there is nothing to tell. What passes both tests is a
      // talker who has just started, and that is broadcast without delay.
      continue;
    }
    TalkingListeners.Broadcast(Talker.TalkerId, Talker.IsTalking != 0);
    Talker.WasTalking = Talker.IsTalking;
    Talker.HoldTimer = HoldTime;
  }
}

// The pointer leads into RemoteTalkers itself, so do not keep it across a call that adds or
// removes talkers. Null means the talker is not registered.
RemoteTalkerRecordOfVoice* OnlineVoice::FindRemoteTalker(const OnlineUniqueIdRef& Talker) {
  for (RemoteTalkerRecordOfVoice& Record : RemoteTalkers)
    if (UniqueIdRefEquals(Record.TalkerId, Talker)) return &Record;
  return nullptr;
}

// Shutdown may already have been called; it then finds Engine null and has nothing left to
// release.
OnlineVoice::~OnlineVoice() { Shutdown(); }

namespace {

constexpr const char16_t* VoiceLogCategory = u"OnlineVoice";

bool HasBoundListener(const TalkingStateDelegate& Listeners) { return Listeners.IsBound(); }

}  // namespace

bool OnlineVoice::IsVoiceModeOff() const { return ProcessModeFlag != 0; }

void OnlineVoice::CreateEngine() { MakeSharedVoiceEngine(this, Engine); }

// Without a configuration object the result keeps the initial values of VoiceConfiguration. The
// values are returned as read; clamping is left to Init, so DumpVoiceStateCommand prints the
// numbers before any clamp.
VoiceConfiguration ReadVoiceConfiguration() {
  VoiceConfiguration Read;
  if (ConfigurationObject) {
    ConfigurationObject->GetInt(OnlineBaseModuleName, OnlineVoice::MaxLocalTalkersKey, Read.MaxLocalTalkers, nullptr);
    ConfigurationObject->GetInt(OnlineBaseModuleName, OnlineVoice::MaxRemoteTalkersKey, Read.MaxRemoteTalkers, nullptr);
    ConfigurationObject->GetFloat(OnlineBaseModuleName, OnlineVoice::HoldTimeKey, Read.HoldTime, nullptr);
    ConfigurationObject->GetBool(OnlineBaseModuleName, OnlineVoice::EnabledKey, Read.Enabled, nullptr);
  }
  return Read;
}

// Returns true when voice is set up or deliberately switched off, and false when it is disabled in
// the configuration, an interface is missing or the engine fails.
bool OnlineVoice::Init() {
  const VoiceConfiguration Read = ReadVoiceConfiguration();
  MaxLocalTalkers = Read.MaxLocalTalkers;
  MaxRemoteTalkers = Read.MaxRemoteTalkers;
  HoldTime = Read.HoldTime;
  if (!Read.Enabled) return false;
  // The file's counts size the tables: negative ones would size them below
  // zero and huge ones exhaust memory. Local users beyond the available
  // mask's 32 bits could never be told apart.
  if (MaxLocalTalkers < 0 || MaxLocalTalkers > LargestMaxLocalTalkers || MaxRemoteTalkers < 0 ||
      MaxRemoteTalkers > LargestMaxRemoteTalkers)
    LogMessage(u"Voice: a talker count of the configuration is out of range and was clamped", LogVerbosity::Warning, VoiceLogCategory);
  // A configured count of -3 becomes 0, which gives an empty table, and a count above the limit
  // becomes the limit itself.
  MaxLocalTalkers = std::clamp(MaxLocalTalkers, 0, LargestMaxLocalTalkers);
  MaxRemoteTalkers = std::clamp(MaxRemoteTalkers, 0, LargestMaxRemoteTalkers);
  bool Result = false;
  if (Owner) {
    NamedEntry = GetNamedEntryInterface(*Owner).Get();
    Account = GetAccountInterface(*Owner).Get();
    if (NamedEntry && Account) {
      Result = true;
      if (Owner->IsVoiceOff() || ProcessModeFlag) {
        // Switched off counts as success, but with empty tables and no engine: the index checks
        // then turn away every local user, and remote registration fails on the missing engine.
        MaxLocalTalkers = 0;
        MaxRemoteTalkers = 0;
      } else {
        CreateEngine();
        // CreateEngine can leave Engine null, so it is tested before its own Init is called.
        Result = Engine && Engine->Init(MaxLocalTalkers);
      }
    }
  }
  // Emptying first makes each record start from its defaults, even when Init runs a second time.
  LocalTalkers.Empty(MaxLocalTalkers);
  LocalTalkers.SetCountDefaulted(MaxLocalTalkers, false);
  // Only room is reserved here. Talkers already listed keep their records, so the capacity is
  // never asked to go below the present count.
  RemoteTalkers.SetCapacityElem(std::max(MaxRemoteTalkers, RemoteTalkers.GetCount()));
  // A failed set-up leaves no half-made state: with the tables empty and Engine null, later calls
  // take their early returns.
  if (!Result) {
    LocalTalkers.Empty();
    RemoteTalkers.Empty();
    Engine.Reset();
  }
  return Result;
}

// Talkers still registered are released while the engine exists; only then is the reference to it
// dropped. The talker tables are left as they are.
void OnlineVoice::Shutdown() {
  if (Engine) {
    for (int32_t User = 0; User < LocalTalkers.GetCount(); ++User)
      if (LocalTalkers[User].Registered) Engine->UnregisterLocalTalker(User);
  }
  Engine.Reset();
}

// Registering twice is harmless: a registered talker gives true without another engine call. The
// unsigned comparison also turns away a negative index converted by a caller, since it becomes a
// huge number.
bool OnlineVoice::RegisterLocalTalker(uint32_t User) {
  if (User >= uint32_t(LocalTalkers.GetCount())) return false;
  LocalTalkerRecord& Record = LocalTalkers[int32_t(User)];
  if (!Engine) {
    // Without an engine nothing can be registered, so flags left from an earlier engine are wiped
    // as well.
    Record = LocalTalkerRecord();
    return false;
  }
  if (!Record.Registered) {
    // Registered is set only after the engine has returned 0, so a refused talker can be tried
    // again later.
    if (Engine->RegisterLocalTalker(int32_t(User)) != 0) return false;
    Record.Registered = 1;
    Engine->StartLocalVoice(int32_t(User));
  }
  return true;
}

void OnlineVoice::RegisterLocalTalkers() {
  if (!Engine || !NamedEntry || NamedEntry->GetEntryCount() <= 0 || !Account) return;
  for (int32_t User = 0; User < LocalTalkers.GetCount(); ++User) {
    const OnlineUniqueIdRef Id = Account->GetUserIdOfLocalUser(User);
    // Slots without a signed-in user have no valid id and are passed over, unlike in
    // ForEachLocalUser, which tries each index.
    if (Id && Id->IsValid()) RegisterLocalTalker(uint32_t(User));
  }
}

bool OnlineVoice::RegisterRemoteTalker(const OnlineUniqueIdRef& Talker) {
  if (!NamedEntry || NamedEntry->GetEntryCount() <= 0 || !Engine) return false;
  // A talker already listed keeps its record with its timer and packet count; a second record
  // would make the same packet count for two talkers.
  if (!FindRemoteTalker(Talker)) {
    RemoteTalkerRecordOfVoice Record;
    Record.TalkerId = Talker;
    RemoteTalkers.Add(Record);
  }
  // Muting is applied on delivery (the mute lists), so nothing can fail
  // here once the talker is listed.
  return true;
}

// True means that nothing is left to release, which includes an index outside the table, a missing
// engine and a talker who was not registered.
bool OnlineVoice::UnregisterLocalTalker(uint32_t User) {
  if (User >= uint32_t(LocalTalkers.GetCount()) || !Engine) return true;
  LocalTalkerRecord& Record = LocalTalkers[int32_t(User)];
  if (!Record.Registered) return true;
  // Once the record is cleared no later tick would report the stop, so listeners are told here.
  // WasTalking counts too, because a talker within the hold was last broadcast as talking.
  if (HasBoundListener(TalkingListeners) && (Record.IsTalking || Record.WasTalking)) {
    const OnlineUniqueIdRef Id = Account ? Account->GetUserIdOfLocalUser(int32_t(User)) : OnlineUniqueIdRef();
    TalkingListeners.Broadcast(Id, false);
  }
  Engine->StopLocalVoice(int32_t(User));
  const int32_t Released = Engine->UnregisterLocalTalker(int32_t(User));
  // The record is cleared even when the engine's release fails; the return value is then the only
  // sign of it.
  Record.IsTalking = 0;
  Record.WasTalking = 0;
  Record.Registered = 0;
  return Released == 0;
}

void OnlineVoice::UnregisterAllLocalTalkers() {
  // After a failed Init the table is empty while MaxLocalTalkers may still be above zero.
  // UnregisterLocalTalker checks the index against the table itself, so the extra calls return at
  // once.
  for (int32_t User = 0; User < MaxLocalTalkers; ++User) UnregisterLocalTalker(uint32_t(User));
}

void OnlineVoice::ForEachLocalUser() {
  for (int32_t User = 0; User < MaxLocalTalkers; ++User) RegisterLocalTalker(uint32_t(User));
}

void OnlineVoice::UnregisterAllRemoteTalkers() {
  if (!Engine) return;
  for (int32_t Index = RemoteTalkers.GetCount() - 1; Index >= 0; --Index) {
    const RemoteTalkerRecordOfVoice& Record = RemoteTalkers[Index];
    if (HasBoundListener(TalkingListeners) && (Record.IsTalking || Record.WasTalking))
      TalkingListeners.Broadcast(Record.TalkerId, false);
    Engine->UnregisterRemoteTalker(Record.TalkerId);
  }
  // The records go only after the loop, because the broadcast and the engine call both read the id
  // out of them.
  RemoteTalkers.Reset();
}

void OnlineVoice::StartNetworkedVoice(uint8_t User) {
  if (int32_t(User) >= LocalTalkers.GetCount()) return;
  // CollectLocalVoice keeps a user's captured voice only while this flag is set. It is set even
  // without an engine, and then no capture starts.
  LocalTalkers[User].Networked = 1;
  if (Engine) Engine->StartLocalVoice(User);
}

void OnlineVoice::StopNetworkedVoice(uint8_t User) {
  if (int32_t(User) >= LocalTalkers.GetCount()) return;
  if (Engine) Engine->StopLocalVoice(User);
  LocalTalkers[User].Networked = 0;
}

// Appends the new voice of each user in the engine's mask to OutgoingPacket, which keeps growing
// over several ticks until SendLocalVoice empties it.
void OnlineVoice::CollectLocalVoice() {
  if (!Engine) return;
  const uint32_t Mask = Engine->GetVoiceAvailableMask();
  // DataSize is stored in 16 bits, so a buffer of 70000 bytes is used only up to 65535; a larger
  // size would wrap round when stored.
  const int32_t MaxPacket = std::min(OutgoingPacket.Data.GetCount(), int32_t(UINT16_MAX));
  // The mask has 32 bits, and shifting a 32-bit value by 32 or more is undefined, hence the second
  // bound.
  for (int32_t User = 0; User < LocalTalkers.GetCount() && User < 32; ++User) {
    if (!(Mask & (1u << uint32_t(User)))) continue;
    VoicePacket& Packet = OutgoingPacket;
    // A full packet that nobody sent is thrown away to make room. This user's voice is not read in
    // this pass.
    if (Packet.DataSize >= MaxPacket) {
      Packet.ResetData();
      continue;
    }
    Packet.SenderId = Account ? Account->GetUserIdOfLocalUser(User) : OnlineUniqueIdRef();
    // Size goes in as the room left and is used afterwards as the number of bytes read. With a
    // limit of 1000 and 300 bytes held, at most 700 may be added behind them.
    uint32_t Size = uint32_t(MaxPacket - Packet.DataSize);
    uint64_t Position = 0;
    const int32_t Result = Engine->ReadLocalVoice(User, Packet.Data.GetData() + Packet.DataSize, Size, &Position);
    Packet.Amplitude = int16_t(Engine->GetLocalAmplitude(User) * OutgoingAmplitudeScale);
    if (Result != 0) continue;
    LocalTalkerRecord& Talker = LocalTalkers[User];
    if (!Talker.Networked) {
      Packet.ResetData();
      continue;
    }
    if (Size == 0) continue;
    Talker.IsTalking = 1;
    Talker.HoldTimer = HoldTime;
    // A packet that already holds voice keeps the position of its first
    // sample; the new bytes follow on.
    if (Packet.DataSize == 0) Packet.SamplePosition = Position;
    Packet.DataSize = uint16_t(Packet.DataSize + Size);
  }
}

void OnlineVoice::Tick(float DeltaSeconds) {
  if (OwnerTakesTick(DeltaSeconds)) return;
  if (!NamedEntry || NamedEntry->GetEntryCount() <= 0 || !Engine) return;
  Engine->Tick(DeltaSeconds);
  // The order matters: both steps set the IsTalking flags and timers that UpdateTalkingStates
  // compares, so running it earlier would report each change a tick late.
  CollectLocalVoice();
  DeliverRemoteVoice();
  UpdateTalkingStates(DeltaSeconds);
}

// Hands out a copy of its own, holding just the bytes in use, so that resetting OutgoingPacket
// later does not change it. The result is null for an index other than 0 or when no voice is
// waiting.
SharedRef<OnlineInterfaceBase> OnlineVoice::GetLocalUserVoiceObject(uint8_t LocalUserIndex) {
  if (LocalUserIndex != 0 || OutgoingPacket.GetSize() == 0) return SharedRef<OnlineInterfaceBase>();
  auto* Copy = new VoicePacket();
  Copy->SenderId = OutgoingPacket.SenderId;
  Copy->DataSize = OutgoingPacket.DataSize;
  Copy->SamplePosition = OutgoingPacket.SamplePosition;
  Copy->Amplitude = OutgoingPacket.Amplitude;
  Copy->Data.Empty(Copy->DataSize);
  Copy->Data.Append(OutgoingPacket.Data.GetData(), Copy->DataSize);
  return SharedRef<OnlineInterfaceBase>(Copy);
}

int32_t OnlineVoice::GetVoiceCount() { return Engine ? Engine->GetRemoteTalkerCount() : 0; }

void OnlineVoice::EnableLocalUser(int32_t LocalUserIndex) {
  // The range is checked before narrowing: 256 cast to uint8_t would be 0 and would switch on the
  // wrong user.
  if (LocalUserIndex >= 0 && LocalUserIndex <= 0xFF) StartNetworkedVoice(uint8_t(LocalUserIndex));
}

void OnlineVoice::DisableLocalUser(int32_t LocalUserIndex) {
  if (LocalUserIndex >= 0 && LocalUserIndex <= 0xFF) StopNetworkedVoice(uint8_t(LocalUserIndex));
}

void OnlineVoice::RunVoiceCommandFlagged(const String& Words, bool Flag) {
  (void)Flag;
  HandleCommand(Words.GetText());
}

void OnlineVoice::RunVoiceCommand(const String& Words) { HandleCommand(Words.GetText()); }

namespace {

// Logs each line as a message of its own and skips empty ones: "a\n\nb" gives two messages. The
// terminating zero closes the last line, so the text need not end in a line break.
void LogLines(const String& Text) {
  const char16_t* Start = Text.GetText();
  for (const char16_t* Cursor = Start;; ++Cursor) {
    if (*Cursor != u'\n' && *Cursor != u'\0') continue;
    if (Cursor > Start) LogMessage(String(Start, int32_t(Cursor - Start)).GetText(), LogVerbosity::Display, VoiceLogCategory);
    if (*Cursor == u'\0') break;
    Start = Cursor + 1;
  }
}

// The number after a keyword (Missing when there is none).
int32_t ReadCommandNumber(const char16_t* Cursor, int32_t Missing) {
  while (*Cursor && IsWideBlank(*Cursor)) ++Cursor;
  if (!*Cursor) return Missing;
  return WideToInt32(Cursor);
}

}  // namespace

void OnlineVoice::RunVoiceCommandWithoutWords() {
  String State;
  LogLines(DescribeVoiceState(State));
}

// True means that the keyword was known, not that a setting changed: a number out of range is
// ignored and still gives true. False leaves the command to the caller.
bool OnlineVoice::HandleCommand(const char16_t* Command) {
  if (!Command) return false;
  const char16_t* Cursor = Command;
  if (ConsumeCommandKeyword(Cursor, FlagKeyword)) {
    // A keyword without a number reads as 0 and so switches the flag off.
    VoiceFlagVariable = ReadCommandNumber(Cursor, 0) != 0 ? 1 : 0;
    return true;
  }
  if (ConsumeCommandKeyword(Cursor, CountKeyword)) {
    const int32_t Number = ReadCommandNumber(Cursor, 0);
    // Zero, a negative number and a missing number all leave the count as it was.
    if (Number > 0) VoiceCountVariable = Number;
    return true;
  }
  if (ConsumeCommandKeyword(Cursor, ValueKeyword)) {
    // Here 0 is a legal value, so a missing number is read as -1 to tell the two apart.
    const int32_t Number = ReadCommandNumber(Cursor, -1);
    if (Number >= 0) VoiceFloatVariable = float(Number);
    return true;
  }
  if (ConsumeCommandKeyword(Cursor, ResetKeyword)) {
    if (Engine) {
      Engine->ResetCapture();
      Engine->StopAllRemotePlayback();
    }
    return true;
  }
  return false;
}

// Appends to Out without clearing it and returns the same string, so the call can be passed
// straight to LogLines.
String& OnlineVoice::DescribeVoiceState(String& Out) const {
  String Line;
  Out += u"Voice state\n";
  if (Engine) Engine->DescribeStatus(Out);
  else Out += u"No voice engine\n";
  Out += u"Local talkers:\n";
  for (int32_t User = 0; User < LocalTalkers.GetCount(); ++User) {
    const LocalTalkerRecord& Talker = LocalTalkers[User];
    const OnlineUniqueIdRef Id = Account ? Account->GetUserIdOfLocalUser(User) : OnlineUniqueIdRef();
    const String IdText = Id && Id->IsValid() ? Id->ToString() : String(u"no id");
    FormatString(Line, u"  %d: %s registered %d networked %d was talking %d talking %d timer %f\n", User, IdText,
                 int32_t(Talker.Registered), int32_t(Talker.Networked), int32_t(Talker.WasTalking),
                 int32_t(Talker.IsTalking), double(Talker.HoldTimer));
    Out += Line;
  }
  Out += u"Remote talkers:\n";
  for (int32_t Index = 0; Index < RemoteTalkers.GetCount(); ++Index) {
    const RemoteTalkerRecordOfVoice& Talker = RemoteTalkers[Index];
    const String IdText = Talker.TalkerId && Talker.TalkerId->IsValid() ? Talker.TalkerId->ToString() : String(u"no id");
    FormatString(Line, u"  %d: %s was talking %d talking %d %s timer %f\n", Index, IdText, int32_t(Talker.WasTalking),
                 int32_t(Talker.IsTalking), IsLocallyMuted(Talker.TalkerId) ? u"muted" : u"not muted",
                 double(Talker.HoldTimer));
    Out += Line;
  }
  // Line is shared scratch space: each FormatString call fills it anew, and the text is added to
  // Out before the next one.
  const auto DescribeMutes = [&Out, &Line](const char16_t* Title, const DynArray<UniqueIdKey>& List) {
    Out += Title;
    for (int32_t Index = 0; Index < List.GetCount(); ++Index) {
      const OnlineUniqueIdRef& Id = List[Index].Id;
      FormatString(Line, u"  %d: %s\n", Index, Id && Id->IsValid() ? Id->ToString() : String(u"invalid"));
      Out += Line;
    }
  };
  DescribeMutes(u"System-wide mutes:\n", SystemMutedTalkers);
  DescribeMutes(u"Local mutes:\n", LocallyMutedTalkers);
  return Out;
}

bool OnlineVoice::MuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdRef& Talker, bool SystemWide) {
  if (int32_t(LocalUser) >= MaxLocalTalkers) return false;
  if (SystemWide) {
    // A system-wide mute needs neither an engine nor a registered talker, so it can be set before
    // the talker joins. The check keeps the list free of duplicates.
    if (!IsSystemMuted(Talker)) SystemMutedTalkers.Add(UniqueIdKey(Talker));
    return false;
  }
  // A local mute is taken only for a talker who is registered at this moment.
  if (!NamedEntry || NamedEntry->GetEntryCount() <= 0 || !Engine || !FindRemoteTalker(Talker)) return false;
  if (!IsLocallyMuted(Talker)) LocallyMutedTalkers.Add(UniqueIdKey(Talker));
  return true;
}

bool OnlineVoice::UnmuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdRef& Talker, bool SystemWide) {
  if (int32_t(LocalUser) >= MaxLocalTalkers) return false;
  if (SystemWide) {
    SystemMutedTalkers.RemoveAll(UniqueIdKey(Talker));
    return false;
  }
  // A local mute stays in place while the talker is also muted system-wide; the system-wide one
  // has to be lifted first.
  if (NamedEntry && NamedEntry->GetEntryCount() > 0 && Engine && FindRemoteTalker(Talker) && !IsSystemMuted(Talker))
    LocallyMutedTalkers.RemoveAll(UniqueIdKey(Talker));
  return false;
}

namespace {

// The mute lists hold shared ids, while some callers have only a plain one. This finds the
// registered talker's shared id that matches, by address first and then by value.
OnlineUniqueIdRef FindTalkerRef(const DynArray<RemoteTalkerRecordOfVoice>& Talkers, const OnlineUniqueIdBase& Id) {
  for (const RemoteTalkerRecordOfVoice& Record : Talkers)
    if (Record.TalkerId && Record.TalkerId->IsValid() && (Record.TalkerId.Get() == &Id || Record.TalkerId->IsSameId(Id)))
      return Record.TalkerId;
  return OnlineUniqueIdRef();
}

}  // namespace

bool OnlineVoice::MuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdBase& Talker, bool SystemWide) {
  const OnlineUniqueIdRef Id = FindTalkerRef(RemoteTalkers, Talker);
  // A talker who is not in the table yields a null id, so through this overload even a system-wide
  // mute needs a registered talker.
  return Id && MuteRemoteTalker(LocalUser, Id, SystemWide);
}

bool OnlineVoice::UnmuteRemoteTalker(uint8_t LocalUser, const OnlineUniqueIdBase& Talker, bool SystemWide) {
  const OnlineUniqueIdRef Id = FindTalkerRef(RemoteTalkers, Talker);
  return Id && UnmuteRemoteTalker(LocalUser, Id, SystemWide);
}

bool OnlineVoice::IsMutedForLocalUser(uint8_t LocalUser, const OnlineUniqueIdRef& Talker) const {
  // The lists are common to all local users, so LocalUser is only checked for range: with two
  // local talkers, 0 and 1 get the same answer and 2 gets false.
  return int32_t(LocalUser) < MaxLocalTalkers && (IsLocallyMuted(Talker) || IsSystemMuted(Talker));
}

bool OnlineVoice::UnregisterRemoteTalker(const OnlineUniqueIdRef& Talker) {
  if (!Owner || !NamedEntry || NamedEntry->GetEntryCount() <= 0 || !Engine) return false;
  for (int32_t Index = 0; Index < RemoteTalkers.GetCount(); ++Index) {
    RemoteTalkerRecordOfVoice& Record = RemoteTalkers[Index];
    if (!UniqueIdRefEquals(Record.TalkerId, Talker)) continue;
    // The stop is broadcast while the record still exists, since RemoveAt takes the id and the
    // flags with it.
    if (Record.IsTalking || Record.WasTalking) TalkingListeners.Broadcast(Record.TalkerId, false);
    RemoteTalkers.RemoveAt(Index);
    // The search ends at the first match, which is enough because RegisterRemoteTalker lists an id
    // only once. Returning here also means that the loop never goes on over the shortened table.
    return Engine->UnregisterRemoteTalker(Talker) == 0;
  }
  return false;
}

void OnlineVoice::ReportMuteStates(VoiceMuteStateListener& Listener) const {
  for (const RemoteTalkerRecordOfVoice& Talker : RemoteTalkers) {
    // Only system-wide mutes count here; a talker muted just locally is reported as not muted.
    if (IsSystemMuted(Talker.TalkerId)) Listener.OnTalkerMuted(Talker.TalkerId);
    else Listener.OnTalkerNotMuted(Talker.TalkerId);
  }
}

// This query and the ones below answer false, or 0, when there is no engine, so they can be asked
// before Init and after Shutdown.
bool OnlineVoice::EngineQueryA(uint8_t LocalUser) const { return Engine && Engine->HasCaptureDevice(LocalUser); }

bool OnlineVoice::EngineQueryB(uint8_t LocalUser) const { return Engine && Engine->IsLocalTalking(LocalUser); }

bool OnlineVoice::EngineQueryC(const OnlineUniqueIdRef& Talker) const {
  return Engine && Engine->IsRemoteTalking(Talker);
}

float OnlineVoice::EngineIdQuery(const OnlineUniqueIdRef& Talker) const {
  return Engine ? Engine->GetRemoteValue(Talker) : 0.0f;
}

bool OnlineVoice::IsLocallyMuted(const OnlineUniqueIdRef& Talker) const {
  return ListHoldsId(LocallyMutedTalkers, Talker);
}

bool OnlineVoice::IsSystemMuted(const OnlineUniqueIdRef& Talker) const {
  return ListHoldsId(SystemMutedTalkers, Talker);
}

// Returns how many packets were read, including those not queued for playing. Reading stops at the
// first bad packet, as nothing then marks where the next one would begin: two good packets
// followed by a broken one give 2.
int32_t ReadVoiceDatagram(OnlineVoice& Voice, const PlatformConnection& Connection, const uint8_t* Data,
                          int32_t Count) {
  if (!Data || Count <= 0) return 0;
  MemoryReader Reader(Data, Count);
  int32_t Read = 0;
  while (!Reader.AtEnd()) {
    if (!Voice.ReadRemotePacket(Reader, &Connection.GetPlayerId())) break;
    ++Read;
  }
  return Read;
}

// False means that nothing was sent: either no voice was waiting or the packet could not be
// written.
bool SendLocalVoice(OnlineVoice& Voice, PlatformConnection& Connection) {
  if (Voice.OutgoingPacket.GetSize() == 0) return false;
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  Voice.OutgoingPacket.Serialize(Writer);
  // Emptied before the error check, so a packet that cannot be written is dropped instead of
  // blocking the voice that follows.
  Voice.OutgoingPacket.ResetData();
  if (Writer.HasError() || Bytes.empty()) return false;
  // The length is passed in bits: 100 bytes go out as 800. It is widened to 64 bits before the
  // multiplication.
  Connection.LowLevelSend(Bytes.data(), int64_t(Bytes.size()) * 8);
  return true;
}

bool DumpVoiceStateCommand(OnlineServiceBase& Service, const char16_t* Command) {
  const char16_t* Cursor = Command ? Command : u"";
  const SharedRef<OnlineVoiceInterface> Interface = GetVoiceInterface(Service);
  if (!ConsumeCommandKeyword(Cursor, VoiceStateKeyword)) return true;
  // The configuration as the next set-up would read it, and the switches
  // of the sample path.
  const VoiceConfiguration Read = ReadVoiceConfiguration();
  String Configuration;
  FormatString(Configuration, u"Voice configuration: enabled %d, local talkers %d, remote talkers %d, hold %.2f s, mute %d, latency trim %d",
               Read.Enabled ? 1 : 0, Read.MaxLocalTalkers, Read.MaxRemoteTalkers, double(Read.HoldTime),
               VoiceMuteVariable != 0 ? 1 : 0, LatencyTrimSwitch != 0 ? 1 : 0);
  LogLines(Configuration);
  // The cast gives null both when the service has no voice interface and when the interface is of
  // another class; the text below then stands in for the state.
  const auto* Voice = dynamic_cast<const OnlineVoice*>(Interface.Get());
  String State;
  if (Voice) Voice->DescribeVoiceState(State);
  else State = u"No voice interface";
  LogLines(State);
  return true;
}
