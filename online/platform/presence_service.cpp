/*
 * Keeps one record per user of what the SDK reports about that user's presence. A query creates
 * the record and either fills it at once or parks its completion; the user's change event then
 * refills the same record and either runs the parked completion or triggers the two broadcasts.
 * Both routes rebuild the shared record in place, so holders of a reference see the new data,
 * while GetCachedPresence hands out a separate copy.
 */
#include "online/platform/presence_service.h"

#include <cstring>

#include "core/text_compare.h"
#include "host/text/text.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/session_service.h"
#include "online/sdk/online_sdk.h"

const char16_t* const PresenceMarkerKeys[2] = {u"connect", u"status"};

namespace {

// An SDK text widened byte by byte ('?' for what does not map); empty for
// null.
String WidenSdkText(const char* Text) {
  if (!Text || !*Text) return String();
  WideConversionBuffer Wide(Text);
  return String(Wide.GetData() ? Wide.GetData() : u"");
}

}  // namespace

void PresenceRecord::Reset() {
  ReferencedId.Reset();
  // ExtraFlags is not touched here, so the friend bit keeps its last value when a refresh stops
  // early for a missing SDK interface.
  Flags &= ~RefreshedBits;
  StatusText = String();
  State = 1;
  Properties.Empty();
  TimeTicks = DateTime::MaxTicks;
}

// The SDK's codes and the stored states are separate numberings: SDK code 1 is online and gives
// state 0, while state 1 means offline and comes from codes such as 0 or 7.
uint8_t PresenceStateFromSdk(int32_t Code, bool& IsOnline) {
  IsOnline = Code >= 1 && Code <= 6;
  switch (Code) {
    case 2: return 4;
    case 3: return 2;
    case 4: return 3;
    case 1:
    case 5:
    case 6: return 0;
    default: return 1;
  }
}

void RefreshPresenceRecord(PresenceRecord& Record, const PlatformUniqueId& User) {
  // The steps below only add to Flags and Properties, so without this reset a user who left a game
  // would keep InGame and old entries.
  Record.Reset();
  auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2);
  auto* Utilities = GetSdkInterface<SdkUtilitiesInterface>(SdkContext3);
  if (!Social || !Utilities) return;
  const uint64_t Id = User.GetValue();

  if (Social->GetRelationship(Id) == 3)
    Record.ExtraFlags |= PresenceRecord::IsFriend;
  else
    Record.ExtraFlags &= ~PresenceRecord::IsFriend;
  bool IsOnline = false;
  Record.State = PresenceStateFromSdk(Social->GetStatus(Id), IsOnline);
  if (IsOnline) Record.Flags |= PresenceRecord::Online;

  SdkGameInfoRecord Game{};
  if (Social->GetGameInfo(Id, Game)) {
    Record.Flags |= PresenceRecord::InGame;
    Record.ReferencedId = MakeShared<PlatformUniqueId, RefMode::Plain>(Game.GameId);
    // Only the low 24 bits take part, so 0x01000010 and 0x00000010 count as the same application.
    if ((Game.Application & 0xFFFFFFu) == (Utilities->GetApplicationId() & 0xFFFFFFu))
      Record.Flags |= PresenceRecord::InThisApplication;
  }

  for (int32_t Index = 0; Index < MaxPresenceEntries && Index < Social->GetPresenceKeyCount(Id); ++Index) {
    const char* KeyText = Social->GetPresenceKeyByIndex(Id, Index);
    String Key = WidenSdkText(KeyText);
    String Value = WidenSdkText(KeyText ? Social->GetPresenceValue(Id, KeyText) : nullptr);
    // This key sets the flag and is still stored as a property, because the else below belongs to
    // the second marker alone.
    if (CompareWideText(Key.GetText(), PresenceMarkerKeys[0]) == 0) Record.Flags |= PresenceRecord::HasFirstMarker;
    if (CompareWideText(Key.GetText(), PresenceMarkerKeys[1]) == 0) {
      Record.StatusText = std::move(Value);
    } else {
      VariantValue Text;
      Text.SetTextFromString(Value);
      Record.Properties.Add(std::move(Key), std::move(Text));
    }
  }
}

PlatformPresenceInterface::PlatformPresenceInterface(OnlinePlatformService* InOwner) : Owner(InOwner) {}

PlatformPresenceInterface::~PlatformPresenceInterface() {
  RecordsReceived.UnbindAll();
  RecordChanged.UnbindAll();
}

PresenceRecordRef PlatformPresenceInterface::FindRecord(const PlatformUniqueId& User) const {
  const PresenceRecordRef* Found = Records.Find(User);
  return Found ? *Found : PresenceRecordRef();
}

void PlatformPresenceInterface::PublishPresence(const PlatformUniqueId& User, const PlatformPresenceRecord& Record,
                                                const PresenceCompletion& Done) {
  // Sessions stays null without an owner or when the session state is of another type, and is
  // passed on as it is. The leading :: on the call picks the free function; without it the name
  // would find this method again.
  PlatformSessionService* Sessions =
      Owner ? dynamic_cast<PlatformSessionService*>(Owner->GetSessionState().Get()) : nullptr;
  ::PublishPresence(Sessions, User, Record, Done);
}

int32_t PlatformPresenceInterface::GetCachedPresence(const PlatformUniqueId& User, PresenceRecordRef& Out) const {
  const PresenceRecordRef* Found = Records.Find(User);
  if (!Found || !Found->IsValid()) return 1;
  Out = MakeShared<PresenceRecord>(**Found);
  return 0;
}

bool PlatformPresenceInterface::QueryPresence(const PlatformUniqueId& User, const PresenceCompletion& Completion) {
  auto* Social = GetSdkInterface<SdkSocialInterface>(SdkContext2);
  if (!Social || !Owner || !User.IsValid()) {
    Completion.ExecuteIfBound(User, false);
    return false;
  }
  PresenceRecordRef& Record = Records.FindOrAdd(User);
  if (!Record.IsValid()) Record = PresenceRecordRef(new PresenceRecord());
  if (Social->GetRelationship(User.GetValue()) == 3 || IsLocalUserId(nullptr, User)) {
    // A reference of its own keeps the record alive during the refresh without relying on the
    // map's slot.
    const PresenceRecordRef Held = Record;
    RefreshPresenceRecord(*Held, User);
    Completion.ExecuteIfBound(User, true);
    return true;
  }
  // Stored before the request goes out, so a change event raised during the call would already
  // find the completion.
  PendingQueries.Add(User, Completion);
  return Social->RequestUserInformation(User.GetValue());
}

void PlatformPresenceInterface::OnPresenceChanged(const PlatformUniqueId& User) {
  // The local users' own presence is published, never queried back.
  if (!Owner || IsLocalUserId(nullptr, User)) return;
  PresenceRecordRef& Slot = Records.FindOrAdd(User);
  if (!Slot.IsValid()) Slot = PresenceRecordRef(new PresenceRecord());
  const PresenceRecordRef Record = Slot;
  RefreshPresenceRecord(*Record, User);
  if (PresenceCompletion* Pending = PendingQueries.Find(User)) {
    // Copied and removed before it runs, so a completion that queries the same user again does not
    // have its new entry removed afterwards.
    const PresenceCompletion Completion = *Pending;
    PendingQueries.Remove(User);
    Completion.ExecuteIfBound(User, true);
    return;
  }
  // RecordsReceived takes a list, so the one record is wrapped; both events hand out the same
  // shared object, not copies.
  DynArray<PresenceRecordRef> List;
  List.Add(Record);
  RecordsReceived.TriggerEvent(User, List);
  RecordChanged.TriggerEvent(User, Record);
}
