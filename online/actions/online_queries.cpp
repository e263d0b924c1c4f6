/*
 * Answers synchronous questions about players, lists, named entries and voice by asking an online
 * service's interfaces, and passes small commands on to them. The script queries share one path:
 * BeginQuery builds an OnlinePlayerContext on the stack, then QueriedProgress or FindQueriedList
 * turns it into an interface or a list, with an empty reference meaning that a warning was already
 * logged. WritePlayerValues does its own checks and stops at the first one that fails. The
 * remaining functions go through the typed accessors, which end in GetServiceInterface. No
 * interface is cached between calls, so each call looks its service up again.
 */
#include "online/actions/online_queries.h"

#include "core/diagnostics.h"
#include "host/text/text.h"
#include "host/world/world.h"
#include "online/actions/online_action_support.h"
#include "online/base/online_services_module.h"

// The extern declaration in the header gives this external linkage; a const pointer at namespace
// scope would otherwise be private to this source file.
const char16_t* const UnknownDisplayName = u"Unknown player";

namespace {

// This and the next two messages are passed to LogOnlineWarning with the operation name as the
// only argument, so each needs exactly one %s.
constexpr const char16_t* NoServiceWarning = u"%s: there is no online service";
constexpr const char16_t* NoPlayerStateWarning = u"%s: the player has no player state";
constexpr const char16_t* NoPlayerIdWarning = u"%s: the player state holds no online id";
// Has no placeholder because it goes to LogMessage directly, without a formatting step.
constexpr const char16_t* QueryNoInterfaceWarning = u"An online query found no interface for it";
constexpr const char16_t* NoListWarning = u"There is no online list named %s";
// Formatted by FormatString with the int32_t index, hence %d and not %s.
constexpr const char16_t* NoItemWarning = u"The online list has no item %d";

// Steps 2 and 3 of the query road: the default service and the player's id.
OnlinePlayerContext BeginQuery(const PlayerObject* Player, const char16_t* OperationName) {
  OnlinePlayerContext Context;
  // Must be set before SetPlayer runs, because SetPlayer reads it for its own warnings.
  Context.OperationName = OperationName;
  Context.Service = GetOnlineService(InternedName());
  // A missing service does not end the setup. The player is still checked, so a call with neither
  // service nor player logs two warnings, and callers must test both Service and PlayerId.
  if (!Context.Service) LogOnlineWarning(NoServiceWarning, OperationName);
  Context.SetPlayer(Player);
  return Context;
}

// The named list of a query, with the warnings; empty on any failure.
SharedRef<OnlineNamedList> FindQueriedList(const PlayerObject* Player, const String& ListName,
                                           const char16_t* OperationName) {
  const OnlinePlayerContext Context = BeginQuery(Player, OperationName);
  // The id is required even though the list lookup below never uses it: a query without an
  // identified player fails here. BeginQuery has already logged the reason.
  if (!Context.PlayerId || !Context.Service) return SharedRef<OnlineNamedList>();
  const SharedRef<OnlineNamedListInterface> Lists = GetNamedListInterface(*Context.Service);
  if (!Lists) {
    LogMessage(QueryNoInterfaceWarning, 3);
    return SharedRef<OnlineNamedList>();
  }
  // The list is returned through its own shared reference, so it stays alive after Lists is
  // released at the end of this function.
  SharedRef<OnlineNamedList> List = Lists->FindList(ListName);
  if (!List) LogOnlineWarning(NoListWarning, ListName.GetText());
  return List;
}

SharedRef<OnlineProgressInterface> QueriedProgress(const OnlinePlayerContext& Context) {
  // Returns without logging because BeginQuery has already warned about whichever part is missing.
  // A non-empty result therefore also tells the caller that Context.PlayerId is set.
  if (!Context.PlayerId || !Context.Service) return SharedRef<OnlineProgressInterface>();
  SharedRef<OnlineProgressInterface> Progress = GetProgressInterface(*Context.Service);
  if (!Progress) LogMessage(QueryNoInterfaceWarning, 3);
  return Progress;
}

}  // namespace

void OnlinePlayerContext::SetPlayer(const PlayerObject* Player) {
  // Cleared first so that a context used for a second player cannot keep the first player's id
  // when one of the checks below fails.
  PlayerId.Reset();
  if (!Player || !Player->GetPlayerState()) {
    LogOnlineWarning(NoPlayerStateWarning, OperationName);
    return;
  }
  PlayerId = Player->GetPlayerState()->GetUniqueId();
  // Only an empty reference is caught here. An id that exists but reports itself as not valid
  // stays in PlayerId; ResolvePlayerUniqueId adds that check.
  if (!PlayerId) LogOnlineWarning(NoPlayerIdWarning, OperationName);
}

void ResolvePlayerUniqueId(OnlinePlayerContext& Holder, const PlayerObject* Player) {
  Holder.SetPlayer(Player);
  // An empty id was already reported by SetPlayer, so testing PlayerId first avoids a second
  // warning as well as a null dereference.
  if (Holder.PlayerId && !Holder.PlayerId->IsValid()) {
    LogOnlineWarning(NoPlayerIdWarning, Holder.OperationName);
    // After this, a caller needs only the one test of PlayerId to cover a missing player, a
    // missing id and an invalid id.
    Holder.PlayerId.Reset();
  }
}

// ---------------------------------------------------------------------------
// Accessors

SharedRef<OnlineCacheCommands> GetOnlineNamedEntryInterface(const World* InWorld, const InternedName& ServiceName) {
  (void)InWorld;
  return GetOnlineNamedEntryInterfaceByName(ServiceName);
}

SharedRef<OnlineCacheCommands> GetOnlineNamedEntryInterfaceByName(const InternedName& ServiceName) {
  // The template argument sets the type of the result and the number selects the interface, so the
  // two must name the same interface. The same holds for the other accessors below.
  return GetServiceInterface<OnlineCacheCommands>(ServiceName, OnlineInterfaceNumbers::NamedEntry);
}

SharedRef<OnlineVoiceInterface> GetOnlineVoiceInterface(const World* InWorld, const InternedName& ServiceName) {
  (void)InWorld;
  return GetServiceInterface<OnlineVoiceInterface>(ServiceName, OnlineInterfaceNumbers::Voice);
}

SharedRef<OnlineAuxiliaryInterface> GetOnlineAuxiliaryInterface(const World* InWorld,
                                                                const InternedName& ServiceName) {
  (void)InWorld;
  return GetServiceInterface<OnlineAuxiliaryInterface>(ServiceName, OnlineInterfaceNumbers::Auxiliary);
}

SharedRef<OnlineIdentityCommands> GetOnlineAccountInterface(const World* InWorld, const InternedName& ServiceName) {
  (void)InWorld;
  return GetServiceInterface<OnlineIdentityCommands>(ServiceName, OnlineInterfaceNumbers::Account);
}

// ---------------------------------------------------------------------------
// Script queries

void QueryEntryDescription(const ReflectedObject* WorldContext, const PlayerObject* Player, const InternedName& Entry,
                           bool& Found, DisplayText (&Texts)[3], uint8_t& Flag) {
  (void)WorldContext;
  // The outputs are reset before the first lookup because the early returns below leave them as
  // they are.
  Found = false;
  for (DisplayText& Text : Texts) Text = GetStaticEmptyText();
  Flag = 0;
  const OnlinePlayerContext Context = BeginQuery(Player, u"QueryEntryDescription");
  const SharedRef<OnlineProgressInterface> Progress = QueriedProgress(Context);
  if (!Progress) return;
  // Filled as a local first, so a failing DescribeEntry cannot leave half a description in the
  // caller's texts.
  OnlineEntryDescription Description;
  if (Progress->DescribeEntry(Entry.ToString(), Description) != OnlineStatusOk) return;
  Found = true;
  // The bound matches the array reference in the signature, which accepts arrays of exactly three
  // texts.
  for (int32_t I = 0; I < 3; ++I) Texts[I] = Description.Texts[I];
  Flag = Description.Flag;
}

void QueryEntryProgress(const ReflectedObject* WorldContext, const PlayerObject* Player, const InternedName& Entry,
                        bool& Found, float& Progress) {
  (void)WorldContext;
  // Found is what separates a failed query from a real progress of 0, since both leave Progress at
  // 0.0f.
  Found = false;
  Progress = 0.0f;
  const OnlinePlayerContext Context = BeginQuery(Player, u"QueryEntryProgress");
  const SharedRef<OnlineProgressInterface> Interface = QueriedProgress(Context);
  if (!Interface) return;
  OnlineEntryProgress Record;
  // PlayerId can be dereferenced here because QueriedProgress returns an empty interface when the
  // id is missing, and that case has already returned.
  if (Interface->ReadUserProgress(*Context.PlayerId, Entry.ToString(), Record) != OnlineStatusOk) return;
  Found = true;
  Progress = float(Record.Progress);
}

bool QueryNamedListComplete(const ReflectedObject* WorldContext, const PlayerObject* Player, const String& ListName) {
  (void)WorldContext;
  const SharedRef<OnlineNamedList> List = FindQueriedList(Player, ListName, u"QueryNamedListComplete");
  // With 3 of 5 filled this is false, with 5 of 5 true. A list whose total is 0 counts as
  // complete, while a list that was not found gives false.
  return List && List->GetFilledCount() == List->GetTotalCount();
}

int32_t QueryNamedListCount(const ReflectedObject* WorldContext, const PlayerObject* Player, const String& ListName) {
  (void)WorldContext;
  const SharedRef<OnlineNamedList> List = FindQueriedList(Player, ListName, u"QueryNamedListCount");
  // -1 means the list could not be reached, which keeps that case apart from an existing list with
  // a total of 0.
  return List ? List->GetTotalCount() : -1;
}

void QueryNamedListItem(const ReflectedObject* WorldContext, const PlayerObject* Player, const String& ListName,
                        int32_t Index, String& Out) {
  (void)WorldContext;
  const SharedRef<OnlineNamedList> List = FindQueriedList(Player, ListName, u"QueryNamedListItem");
  if (!List) return;
  String Item;
  // Index is not range-checked here; GetItem decides, and its false result leads to the warning.
  if (!List->GetItem(Index, Item)) {
    String Line;
    // LogMessage receives a finished line, so the index is put in first: index 7 gives "The online
    // list has no item 7".
    FormatString(Line, NoItemWarning, Index);
    LogMessage(Line.GetText(), 3);
    return;
  }
  Out = Item;
}

bool WritePlayerValues(const PlayerObject* Player, const NameVariantMap& Values) {
  static constexpr const char16_t* OperationName = u"WritePlayerValues";
  // These checks repeat those of SetPlayer but return at once, so a failed write logs one warning
  // from here, where a query may log two.
  if (!Player || !Player->GetPlayerState()) {
    LogOnlineWarning(NoPlayerStateWarning, OperationName);
    return false;
  }
  const OnlineUniqueIdRef Id = Player->GetPlayerState()->GetUniqueId();
  if (!Id) {
    LogOnlineWarning(NoPlayerIdWarning, OperationName);
    return false;
  }
  // Takes whichever service FindAvailableOnlineService gives, whereas the queries ask
  // GetOnlineService for the none name. Reads and writes therefore choose their service by
  // different calls.
  OnlineServiceBase* Service = FindAvailableOnlineService();
  if (!Service) {
    LogOnlineWarning(OnlineServiceUnavailableWarning, OperationName);
    return false;
  }
  const SharedRef<OnlineValueInterface> Interface = GetValueInterface(*Service);
  if (!Interface) {
    LogOnlineWarning(OnlineNoInterfaceWarning, OperationName);
    return false;
  }
  // The same state name goes to the write and to the commit, which ties the commit to the values
  // just written.
  const InternedName& StateName = Player->GetPlayerState()->GetStateName();
  // Both are always called.
  const bool Written = Interface->WriteValues(StateName, *Id, Values);
  // Kept in a variable of its own: written directly into the && below, the commit would be skipped
  // whenever the write failed.
  const bool Committed = Interface->CommitValues(StateName);
  return Written && Committed;
}

bool WritePlayerValue(const PlayerObject* Player, const InternedName& ValueName, int32_t Value) {
  NameVariantMap Values;
  // A map with one entry, so a single value takes the same checks, write and commit as a whole
  // set.
  Values.SetInt32(ValueName, Value);
  return WritePlayerValues(Player, Values);
}

// ---------------------------------------------------------------------------
// Forwarders

SharedRef<OnlineInterfaceBase> GetLocalUserVoiceObjectOf(const OnlineServiceNamed& Owner, uint8_t LocalUserIndex) {
  // The null world is fine because the accessor ignores it; only the owner's service name selects
  // the interface.
  const SharedRef<OnlineVoiceInterface> Voice = GetOnlineVoiceInterface(nullptr, Owner.ServiceName);
  return Voice ? Voice->GetLocalUserVoiceObject(LocalUserIndex) : SharedRef<OnlineInterfaceBase>();
}

int32_t GetVoiceCountOf(const OnlineServiceNamed& Owner) {
  const SharedRef<OnlineVoiceInterface> Voice = GetOnlineVoiceInterface(nullptr, Owner.ServiceName);
  // 0 stands both for no voices and for no voice interface; callers cannot tell the two apart.
  return Voice ? Voice->GetVoiceCount() : 0;
}

bool MuteTalkerThroughService(const OnlineServiceNamed& Owner, uint8_t LocalUserIndex,
                              const OnlineUniqueIdBase& Talker, bool SystemWide) {
  const SharedRef<OnlineVoiceInterface> Voice = GetOnlineVoiceInterface(nullptr, Owner.ServiceName);
  // False can mean that the interface refused or that there was none to ask.
  // UnmuteTalkerThroughService answers the same way.
  return Voice && Voice->MuteRemoteTalker(LocalUserIndex, Talker, SystemWide);
}

bool UnmuteTalkerThroughService(const OnlineServiceNamed& Owner, uint8_t LocalUserIndex,
                                const OnlineUniqueIdBase& Talker, bool SystemWide) {
  const SharedRef<OnlineVoiceInterface> Voice = GetOnlineVoiceInterface(nullptr, Owner.ServiceName);
  return Voice && Voice->UnmuteRemoteTalker(LocalUserIndex, Talker, SystemWide);
}

void SetLocalUserFlag(const OnlineServiceNamed& Owner, const World* InWorld, int32_t LocalUserIndex) {
  // The reference lives only as long as the if statement, and without an interface the call does
  // nothing.
  if (const SharedRef<OnlineVoiceInterface> Voice = GetOnlineVoiceInterface(InWorld, Owner.ServiceName)) {
    Voice->EnableLocalUser(LocalUserIndex);
  }
}

void ClearLocalUserFlag(const OnlineServiceNamed& Owner, const World* InWorld, int32_t LocalUserIndex) {
  if (const SharedRef<OnlineVoiceInterface> Voice = GetOnlineVoiceInterface(InWorld, Owner.ServiceName)) {
    Voice->DisableLocalUser(LocalUserIndex);
  }
}

void SetAuxiliaryValue(uint64_t Value) {
  // An empty InternedName is the none name, which selects the default service.
  if (const SharedRef<OnlineAuxiliaryInterface> Auxiliary = GetOnlineAuxiliaryInterface(nullptr, InternedName())) {
    Auxiliary->EnableValue(Value);
  }
}

void ClearAuxiliaryValue(uint64_t Value) {
  if (const SharedRef<OnlineAuxiliaryInterface> Auxiliary = GetOnlineAuxiliaryInterface(nullptr, InternedName())) {
    Auxiliary->DisableValue(Value);
  }
}

String GetUserDisplayName(const OnlineUniqueIdBase& User) {
  // The id names its service by its type name.
  const SharedRef<OnlineIdentityCommands> Account = GetOnlineAccountInterface(nullptr, User.GetTypeName());
  String Name;
  // Name is used only when the interface reports success; whatever a failed call left in it is
  // dropped in favour of the fallback.
  if (Account && Account->GetDisplayName(Name, User)) return Name;
  // Built once, on the first miss, and then copied out to each caller.
  static const String Fallback(UnknownDisplayName);
  return Fallback;
}

OnlineUniqueIdRef GetLocalUserId(const InternedName& ServiceName, int32_t LocalUserIndex) {
  const SharedRef<OnlineIdentityCommands> Account = GetOnlineAccountInterface(nullptr, ServiceName);
  return Account ? Account->GetUserIdOfLocalUser(LocalUserIndex) : OnlineUniqueIdRef();
}

bool IsLocalUserLoggedIn(int32_t LocalUserIndex) {
  const SharedRef<OnlineIdentityCommands> Account = GetOnlineAccountInterface(nullptr, InternedName());
  // Only the SignedIn state counts; every other state, like a missing interface, reads as not
  // logged in.
  return Account && Account->GetLoginState(LocalUserIndex) == OnlineIdentityCommands::SignedIn;
}

SharedRef<OnlineCacheCommands> GetNamedEntryInterfaceOfWorld(const ReflectedObject* Object) {
  const World* InWorld = Object ? Object->GetWorld() : nullptr;
  // The accessor ignores the world it is given, so this test alone makes an object without a world
  // get an empty result instead of the default service's interface.
  if (!InWorld) return SharedRef<OnlineCacheCommands>();
  return GetOnlineNamedEntryInterface(InWorld, InternedName());
}

bool StartNamedEntry(uint64_t First, uint64_t Second) {
  const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterfaceByName(InternedName());
  // The entry is started under the predefined HostPort name; callers supply only the two words.
  return Entries && Entries->StartEntryFor(First, Second, InternedName(PredefinedName::HostPort));
}

bool GetEntrySettings(const World* InWorld, const InternedName& EntryName, OnlineEntrySettings& Out) {
  const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(InWorld, InternedName());
  const OnlineSettingsRecord* Settings = Entries ? Entries->FindEntry(EntryName) : nullptr;
  // Out is untouched when the entry is unknown, so callers must check the result before reading
  // it.
  if (!Settings) return false;
  Out.EntryName = EntryName;
  // Entries still holds the interface while the record behind this raw pointer is copied field by
  // field.
  Out.Flag0 = Settings->Flags[0];
  Out.Flag5 = Settings->Flags[5];
  Out.Flag7 = Settings->Flags[7];
  Out.Flag8 = Settings->Flags[8];
  return true;
}

namespace {

// Writes the four flags (and, with PublicSlots, the first count) of the
// entry and updates it.
void WriteEntrySettings(const World* InWorld, const InternedName& EntryName, uint8_t A, uint8_t B, bool F, uint8_t C,
                        const int32_t* PublicSlots, bool Refresh) {
  const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(InWorld, InternedName());
  // The record is edited in place through this pointer, so the changes are made before UpdateEntry
  // is told about them.
  OnlineSettingsRecord* Settings = Entries ? Entries->FindEntry(EntryName) : nullptr;
  if (!Settings) return;
  Settings->Flags[0] = A;
  Settings->Flags[5] = B;
  // Flag 7 depends on two inputs: F true with C 0 stores 1, F true with C 2 stores 0. Reading the
  // flags back with GetEntrySettings therefore does not recover F when C is not 0.
  Settings->Flags[7] = (F && C == 0) ? 1 : 0;
  Settings->Flags[8] = C;
  // A null pointer means the count is to stay as it is, which a plain number could not express
  // since 0 is a value too.
  if (PublicSlots) Settings->CountFirst = *PublicSlots;
  // Comes last because it passes on the record with the new flags and count already in it.
  Entries->UpdateEntry(EntryName, *Settings, Refresh);
}

}  // namespace

void SetEntrySettings(const World* InWorld, const InternedName& EntryName, uint8_t A, uint8_t B, bool F, uint8_t C) {
  // The null pointer leaves the entry's first count alone.
  WriteEntrySettings(InWorld, EntryName, A, B, F, C, nullptr, true);
}

void SetEntrySettingsFromRecord(const World* InWorld, const OnlineEntrySettingsRecord& Record) {
  // The record keeps F as a byte, so any non-zero value, 2 for instance, becomes true here.
  WriteEntrySettings(InWorld, Record.EntryName, Record.A, Record.B, Record.F != 0, Record.C, &Record.PublicSlots,
                     false);
}

void CallEntryOperationA(const World* InWorld, uint64_t First, uint64_t Second) {
  if (const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(InWorld, InternedName())) {
    Entries->EntryOperationA(First, Second);
  }
}

void CallEntryOperationB(const World* InWorld, uint64_t First, uint64_t Second) {
  if (const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(InWorld, InternedName())) {
    Entries->EntryOperationB(First, Second);
  }
}

bool QueryAuxiliaryFlag() {
  const SharedRef<OnlineAuxiliaryInterface> Auxiliary = GetOnlineAuxiliaryInterface(nullptr, InternedName());
  return Auxiliary && Auxiliary->QueryFlag();
}

bool HasNamedEntry(const World* InWorld, const InternedName& EntryName) {
  const SharedRef<OnlineCacheCommands> Entries = GetOnlineNamedEntryInterface(InWorld, InternedName());
  // A missing interface and an unknown entry both give false.
  return Entries && Entries->FindEntry(EntryName) != nullptr;
}
