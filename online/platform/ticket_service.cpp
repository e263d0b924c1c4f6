/*
 * Keeps a ticket text and answer flags per user, and asks the SDK's user interface whether a
 * ticket is accepted. A ticket comes in through SetUserTicket, CheckUserTicket turns it into bytes
 * and records the answer, and a later OnPeerStatus can replace that answer. The refusal flags
 * double as removal marks: FrameStep collects the marked users and passes them to RemovePeer,
 * which drops the record through RemovePeerEntry and EndUserSession. Link checks run beside this
 * with their own session list and leave the records alone.
 */
#include "online/platform/ticket_service.h"

#include <string.h>

#include "host/startup/config.h"
#include "host/startup/modules.h"
#include "host/text/display_text.h"
#include "host/text/text.h"
#include "host/world/players.h"
#include "online/actions/online_actions_module.h"
#include "online/platform/platform_callables.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/sdk_interfaces.h"
#include "online/sdk/online_sdk.h"

const char16_t* const TicketChecksFeatureName = u"OnlinePlatformTicketAuthentication";
const char16_t* const TicketFeatureListKey = u"EnabledFeatures";

PlatformTicketService::PlatformTicketService(OnlinePlatformService* InOwner)
    : Owner(InOwner), LocalUserInterface(GetSdkInterface<SdkUserInterface>(SdkContext1)),
      Enabled(ReadTicketChecksEnabled()) {
  // Without an owner Lists stays empty. The dynamic_cast tests the real type first, so SharedLists
  // stays empty when the twelfth object is of another kind.
  const OnlineInterfaceRef Lists = Owner ? Owner->GetService12() : OnlineInterfaceRef();
  if (dynamic_cast<PlatformSharedLists*>(Lists.Get())) SharedLists = Lists.StaticCast<PlatformSharedLists>();
}

PlatformTicketService::~PlatformTicketService() { ReleaseAll(); }

bool PlatformTicketService::ReadTicketChecksEnabled() {
  // The host feature decides at once; the configured list is read when the feature is absent, and
  // without a configuration object the checks are off.
  if (TestNamedHostFeature(TicketChecksFeatureName)) return true;
  if (!ConfigurationObject) return false;
  DynArray<String> Listed;
  ConfigurationObject->GetStringArray(PlatformModuleName, TicketFeatureListKey, Listed, nullptr);
  for (const String& Each : Listed) {
    // A substring match without regard to case, so an entry that merely contains the feature name
    // counts too.
    if (Each.Find(TicketChecksFeatureName, SearchCase::IgnoreCase) >= 0) return true;
  }
  return false;
}

namespace {

bool IsHexTicketText(const String& Text) {
  const int32_t Length = Text.GetLength();
  // Two digits make one byte, so the longest text of 1024 characters decodes to 512 bytes.
  if (Length < 1 || Length > MaxTicketTextLength) return false;
  for (int32_t Index = 0; Index < Length; ++Index) {
    const char16_t C = Text.GetText()[Index];
    if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F') || (C >= u'a' && C <= u'f'))) return false;
  }
  return true;
}

}  // namespace

bool PlatformTicketService::CheckUserTicket(const PlatformUniqueId& User) {
  if (!User.IsValid() || !Enabled) return false;
  SharedRef<UserTicketRecord>& Slot = TicketRecords.FindOrAdd(User);
  if (!Slot.IsValid()) Slot = MakeShared<UserTicketRecord>();
  // This reference of its own keeps the record alive through the SDK call, whatever becomes of the
  // map slot.
  const SharedRef<UserTicketRecord> Record = Slot;
  // A recorded answer ends the check here, so the SDK is not asked twice about one ticket while
  // its flags stand.
  if (Record->TicketFlags & UserTicketRecord::AcceptedBits) return true;
  if (Record->TicketFlags & UserTicketRecord::RefusedBits) return false;
  if (!IsHexTicketText(Record->Ticket) || !LocalUserInterface) {
    // CheckRefused is also a removal bit, so a user with an unusable ticket, or one checked
    // without the SDK interface, is picked up by FrameStep.
    Record->TicketFlags |= UserTicketRecord::CheckRefused;
    return false;
  }
  uint8_t Bytes[HexTextByteRoom];
  const int32_t Count = HexTextToBytes(Record->Ticket, Bytes);
  // An odd count of digits makes no whole bytes: refused without asking.
  const bool Accepted = Count > 0 && LocalUserInterface->BeginAuthSession(Bytes, Count, User.GetValue()) == 0;
  // explicit_bzero rather than memset, since a compiler may drop a memset of a buffer that is not
  // read again.
  explicit_bzero(Bytes, sizeof(Bytes));
  Record->TicketFlags |= Accepted ? UserTicketRecord::CheckAccepted : UserTicketRecord::CheckRefused;
  return Accepted;
}

bool PlatformTicketService::CheckLinkTicket(const PlatformUniqueId& User, const String& Ticket) {
  if (!User.IsValid() || !LocalUserInterface || !IsHexTicketText(Ticket)) return false;
  uint8_t Bytes[HexTextByteRoom];
  const int32_t Count = HexTextToBytes(Ticket, Bytes);
  const bool Accepted = Count > 0 && LocalUserInterface->BeginAuthSession(Bytes, Count, User.GetValue()) == 0;
  explicit_bzero(Bytes, sizeof(Bytes));
  // The user is listed once however often a link is checked, because EndLinkSession takes out a
  // single entry.
  if (Accepted && LinkSessions.Find(User) < 0) LinkSessions.Add(User);
  return Accepted;
}

void PlatformTicketService::EndLinkSession(const PlatformUniqueId& User) {
  const int32_t Index = LinkSessions.Find(User);
  if (Index < 0) return;
  LinkSessions.RemoveAt(Index);
  if (LocalUserInterface) LocalUserInterface->EndAuthSession(User.GetValue());
}

void PlatformTicketService::SetUserTicket(const PlatformUniqueId& User, const String& Ticket) {
  if (!User.IsValid()) return;
  SharedRef<UserTicketRecord>& Slot = TicketRecords.FindOrAdd(User);
  if (!Slot.IsValid()) Slot = MakeShared<UserTicketRecord>();
  // The same text again keeps the recorded answer; clearing the flags on a repeat would send the
  // same ticket to the SDK anew.
  if (Slot->Ticket.Equals(Ticket)) return;
  Slot->Ticket = Ticket;
  Slot->TicketFlags = 0;
}

void PlatformTicketService::EndUserSession(const PlatformUniqueId& User) {
  if (!Owner || !Owner->IsSdkUp() || !Enabled || !TicketRecords.Contains(User)) return;
  if (User.IsValid() && LocalUserInterface) LocalUserInterface->EndAuthSession(User.GetValue());
  TicketRecords.Remove(User);
}

void PlatformTicketService::OnPeerStatus(const PlatformUniqueId& User, int32_t Status) {
  if (!Enabled || !User.IsValid()) return;
  SharedRef<UserTicketRecord>* Held = TicketRecords.Find(User);
  if (!Held || !Held->IsValid()) return;
  UserTicketRecord& Record = **Held;
  // The check's accepted bit goes before the report's bit is set: 0x04 with a non-zero status
  // becomes 0x00 and then 0x02, a refusal.
  Record.TicketFlags &= uint8_t(~UserTicketRecord::CheckAccepted);
  Record.Ticket = String();
  Record.TicketFlags |= Status == 0 ? uint8_t(0x01) : uint8_t(0x02);
  const PlatformUniqueIdObject Id(User);
  NotifyUserStatus(StatusCallables, &Id, Status == 0, Status != 0);
}

void PlatformTicketService::AddIssuedTicket(uint32_t Handle) {
  if (Handle == 0) return;
  for (uint32_t Each : IssuedTickets) {
    if (Each == Handle) return;
  }
  IssuedTickets.Add(Handle);
}

void PlatformTicketService::ReleaseAll() {
  // Without the interface nothing can be handed back and the lists are just emptied. The lists
  // must still be full here, as they name what to end.
  if (LocalUserInterface) {
    for (const auto& Pair : TicketRecords) {
      if (Pair.Key.IsValid()) LocalUserInterface->EndAuthSession(Pair.Key.GetValue());
    }
    for (const PlatformUniqueId& User : LinkSessions) LocalUserInterface->EndAuthSession(User.GetValue());
    for (uint32_t Handle : IssuedTickets) LocalUserInterface->CancelAuthTicket(Handle);
  }
  IssuedTickets.Empty();
  LinkSessions.Empty();
  TicketRecords.Empty();
}

void PlatformTicketService::MarkUserForRemoval(const PlatformUniqueId& User) {
  if (!User.IsValid()) return;
  SharedRef<UserTicketRecord>& Slot = TicketRecords.FindOrAdd(User);
  if (!Slot.IsValid()) Slot = MakeShared<UserTicketRecord>();
  Slot->TicketFlags |= UserTicketRecord::CheckRefused;
}

bool PlatformTicketService::FrameStep(float DeltaSeconds) {
  if (!Enabled || !Worlds || !Worlds->IsReadyForFrame(DeltaSeconds)) return true;
  // The marked peers first: a removal changes the records.
  DynArray<PlatformUniqueId> Marked;
  for (const auto& Pair : TicketRecords) {
    if (Pair.Value.IsValid() && (Pair.Value->TicketFlags & UserTicketRecord::RemovalBits)) Marked.Add(Pair.Key);
  }
  for (const PlatformUniqueId& User : Marked) {
    const SharedRef<UserTicketRecord>* Found = TicketRecords.Find(User);
    if (!Found) continue;
    const SharedRef<UserTicketRecord> Record = *Found;  // held for the step
    if (RemovePeer(User, (Record->TicketFlags & UserTicketRecord::RemovalTried) != 0)) break;
    // The flags go from 0x02 to 0x0A, which still meets RemovalBits, so the peer is tried again
    // next frame while this loop goes on to the next one.
    Record->TicketFlags |= UserTicketRecord::RemovalTried;
  }
  return true;
}

namespace {

const char16_t* const RemovalReasonNamespace = u"OnlinePlatform";
const char16_t* const RemovalReasonKey = u"AuthenticationFailed";
const char16_t* const RemovalReasonText = u"Your platform authentication failed.";

}  // namespace

bool PlatformTicketService::RemovePeer(const PlatformUniqueId& User, bool AlreadyTried) {
  (void)AlreadyTried;
  if (LocalUserInterface) {
    uint64_t Own = 0;
    LocalUserInterface->GetOwnId(Own);
    if (User.GetValue() == Own) return false;
  }
  // A bound delegate replaces the search below. It reports nothing back, so the peer counts as
  // removed once it has run.
  if (RemovalDelegate.IsBound() && !RemovalDelegate.IsStale()) {
    RemovalDelegate.Execute(User);
    RemovePeerEntry(User);
    return true;
  }
  World* Current = Worlds ? Worlds->GetCurrentWorld() : nullptr;
  PlayerRemovalHandler* Handler = Current ? FindPlayerRemovalHandler(GetEngineSubsystemIfOfClass()) : nullptr;
  if (!Handler) return false;
  const OnlineUniqueIdRef Peer(new PlatformUniqueIdObject(User));
  PlayerObject* Player = nullptr;
  ForEachPlayerController(*Current, [&](PlayerObject& Each) {
    // The lambda answers true while no match is held and false once Player is set.
    if (PlayerPeerMatches(Each, Peer)) Player = &Each;
    return Player == nullptr;
  });
  if (!Player) return false;
  DisplayText Reason;
  DisplayText::InitFromLiterals(Reason, RemovalReasonNamespace, RemovalReasonKey, RemovalReasonText);
  // A refusal by the handler leaves the record in place, so FrameStep can mark it as tried.
  if (!Handler->RemovePlayer(*Current, *Player, Reason)) return false;
  RemovePeerEntry(User);
  return true;
}

void PlatformTicketService::RemovePeerEntry(const PlatformUniqueId& User) {
  if (!Worlds) return;
  const OnlineUniqueIdRef Peer(new PlatformUniqueIdObject(User));
  if (!Worlds->AcceptsPeer(Peer)) return;
  EndUserSession(User);
}
