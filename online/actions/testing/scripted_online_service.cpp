/*
 * Plays an online service from state the test controls. Calls that would start online work count
 * themselves, store arguments and report whether they were accepted, while lookups answer from
 * fields the test fills. Completions are kept apart in Done members, and CompleteRead and
 * CompleteFind fill the caller's result object before they fire theirs. ScriptedOnlineService owns
 * one object per interface and hands them out by number. A module registered during static
 * initialization offers the service's factory to the online services module, and
 * ScriptedOnlineEnvironment loads that module, makes the service the default and unloads both at
 * its end.
 */
#include "online/actions/testing/scripted_online_service.h"

#include <string>

#include "host/startup/modules.h"
#include "host/text/text.h"
#include "online/base/online_config.h"
#include "online/base/online_services_module.h"

// GetDisplayName compares this name before it casts an id to ScriptedUniqueId, so another id class
// must not return it.
InternedName ScriptedUniqueId::GetServiceName() const { return InternedName(ScriptedOnlineService::Name); }

// Value 42 becomes "id42", the form MakeUserIdFromText reads back. Decimal digits are plain ASCII,
// so widening them unit by unit is exact.
String ScriptedUniqueId::ToString() const {
  const std::string Digits = std::to_string(Value);
  const std::u16string Text = std::u16string(u"id") + std::u16string(Digits.begin(), Digits.end());
  return String(Text);
}

OnlineUniqueIdRef MakeScriptedId(uint32_t Value) { return OnlineUniqueIdRef(new ScriptedUniqueId(Value)); }

// ---------------------------------------------------------------------------
// Value

bool ScriptedValueInterface::ReadValues(const DynArray<OnlineUniqueIdRef>& Users,
                                        const SharedRef<OnlineNamedValueResult>& Result) {
  ++Reads;
  LastReadUsers = Users;
  // Holding the caller's result object is what lets CompleteRead fill it later.
  LastReadResult = Result;
  return true;
}

// Appends one user record per map to the result of the latest read, then fires the completion, so
// handlers find the values in place. The maps are added whatever Success says, and a second call
// without a new read appends to the same result. The pointers in UserValues must not be null.
int32_t ScriptedValueInterface::CompleteRead(bool Success, const DynArray<NameVariantMap*>& UserValues) {
  if (LastReadResult) {
    for (const NameVariantMap* Values : UserValues) {
      OnlineNamedValueUser& User = LastReadResult->Users[LastReadResult->Users.AddDefaulted()];
      for (const auto& Entry : *Values) User.Values.Add(Entry.Key, Entry.Value);
    }
  }
  return ReadDone.Complete(Success);
}

bool ScriptedValueInterface::RequestValue(const uint64_t* Value) {
  ++Requests;
  // A null pointer is recorded as 0, the same as a pointer to 0; Requests still counts the call.
  LastRequestedValue = Value ? *Value : 0;
  return true;
}

bool ScriptedValueInterface::WriteValues(const InternedName& StateName, const OnlineUniqueIdBase& User,
                                         const NameVariantMap& Values) {
  (void)User;
  ++Writes;
  LastStateName = StateName;
  // Emptied first, so that LastWritten shows the latest write and not a merge of several.
  LastWritten.EmptyVariantElem40();
  for (const auto& Entry : Values) LastWritten.Add(Entry.Key, Entry.Value);
  // A write answered with false has still been counted and recorded, so a test can inspect a
  // refused one.
  return WriteAnswer;
}

bool ScriptedValueInterface::CommitValues(const InternedName& StateName) {
  ++Commits;
  LastStateName = StateName;
  return CommitAnswer;
}

// ---------------------------------------------------------------------------
// Query

bool ScriptedQueryInterface::QueryTextList(const DynArray<String>& Texts,
                                           const SharedRef<OnlineTextListResult>& Result) {
  ++Queries;
  LastTexts = Texts;
  LastTextListResult = Result;
  return true;
}

bool ScriptedQueryInterface::QueryText(const String& Text, const SharedRef<OnlineTextQueryResult>& Result) {
  ++Queries;
  // The single text replaces the list, because the three queries share LastTexts and Queries.
  // Their result objects are kept in separate members.
  LastTexts.Empty();
  LastTexts.Add(Text);
  LastTextResult = Result;
  return true;
}

bool ScriptedQueryInterface::QueryEntryList(const DynArray<String>& Texts,
                                            const SharedRef<OnlineEntryListResult>& Result) {
  ++Queries;
  LastTexts = Texts;
  LastEntryListResult = Result;
  return true;
}

// ---------------------------------------------------------------------------
// Id list

bool ScriptedIdListInterface::ReadIdList(const OnlineUniqueIdRef& User, const DynArray<String>& Texts,
                                         OnlineIdListCompletion Completion) {
  (void)Texts;
  ++Reads;
  LastUser = User;
  ReadDone.Pass(std::move(Completion));
  return true;
}

// ---------------------------------------------------------------------------
// User list

void ScriptedUserListInterface::ReadUserList(const OnlineUserIdRef& User, int32_t Flags,
                                             const OnlineCommandCallback& Done) {
  (void)User;
  ++Reads;
  LastReadFlags = Flags;
  ReadDone.Pass(Done);
}

DynArray<DynArray<OnlineGroupEntry>> ScriptedUserListInterface::GetGroups(const OnlineUserIdRef& User) {
  (void)User;
  return DynArray<DynArray<OnlineGroupEntry>>();
}

void ScriptedUserListInterface::QueryEntry(const OnlineUserIdRef& User, const OnlineUserIdRef& Entry) {
  (void)User;
  (void)Entry;
}

bool ScriptedUserListInterface::SendToUserList(const OnlineUserIdRef& User,
                                               const DynArray<OnlineUserListSendRecord>& Records,
                                               const OnlineResultCompletion& Done) {
  (void)User;
  ++Sends;
  LastSent = Records;
  SendDone.Pass(Done);
  return true;
}

void ScriptedUserListInterface::ActOnListEntry(const OnlineUserIdRef& User, const OnlineUserListEntry& Entry) {
  (void)User;
  (void)Entry;
  ++ActedOn;
}

void ScriptedUserListInterface::CopyUserList(const OnlineUserIdRef& User, DynArray<OnlineUserListEntry>& Out) {
  (void)User;
  ++Copies;
  // Replaces what Out held. The entries' User references are shared with List, so a change made to
  // a user through the copy shows in the list too.
  Out = List;
}

void ScriptedUserListInterface::AddListed(uint8_t Status, const char16_t* Text0, const char16_t* Text1,
                                          const char16_t* Text2) {
  OnlineUserListEntry Entry;
  Entry.Status = Status;
  Entry.User = SharedRef<OnlineListedUser>(new OnlineListedUser());
  Entry.User->Texts[0] = String(Text0);
  Entry.User->Texts[1] = String(Text1);
  Entry.User->Texts[2] = String(Text2);
  List.Add(std::move(Entry));
}

// ---------------------------------------------------------------------------
// Account

namespace {

// Four local users, 0 to 3. The per-user arrays below are indexed after this check, so their size
// and this bound have to change together.
bool IsLocalUserIndex(int32_t Index) { return Index >= 0 && Index < 4; }

}  // namespace

OnlineUserIdRef ScriptedAccountInterface::GetLocalUserId(int32_t LocalUserIndex) {
  return IsLocalUserIndex(LocalUserIndex) ? LocalIds[LocalUserIndex] : OnlineUserIdRef();
}

// Reads the first token and ignores the rest; an empty list gives no id.
OnlineUserIdRef ScriptedAccountInterface::MakeUserId(const DynArray<String>& Tokens) {
  return Tokens.IsEmpty() ? OnlineUserIdRef() : MakeUserIdFromText(Tokens[0]);
}

int32_t ScriptedAccountInterface::GetLoginStatus(int32_t LocalUserIndex) {
  return IsLocalUserIndex(LocalUserIndex) ? LoginStates[LocalUserIndex] : 0;
}

// Out is written on a match and otherwise left as it was. The first entry with the id's number
// wins.
bool ScriptedAccountInterface::GetDisplayName(String& Out, const OnlineUniqueIdBase& User) {
  if (!User.IsValid() || User.GetServiceName() != InternedName(ScriptedOnlineService::Name)) return false;
  // The cast relies on the service name check above; an id of another service has no Value to read
  // here.
  const uint32_t Value = static_cast<const ScriptedUniqueId&>(User).Value;
  for (const auto& Entry : DisplayNames) {
    if (Entry.first == Value) {
      Out = Entry.second;
      return true;
    }
  }
  return false;
}

// "id42" goes through 4 to 42. The shortest accepted text has one digit, leading zeros are
// harmless ("id007" is 7), and "id0" gives no id because 0 stands for none.
OnlineUserIdRef ScriptedAccountInterface::MakeUserIdFromText(const String& Text) {
  // "id<number>"
  if (Text.GetLength() < 3 || Text.GetText()[0] != u'i' || Text.GetText()[1] != u'd') return OnlineUserIdRef();
  uint32_t Value = 0;
  for (int32_t I = 2; I < Text.GetLength(); ++I) {
    const char16_t Unit = Text.GetText()[I];
    // The limit is tested before the next digit is added: from 100000000 the largest result is
    // 1000000009, which still fits 32 bits.
    if (Unit < u'0' || Unit > u'9' || Value > 100000000u) return OnlineUserIdRef();
    Value = Value * 10 + uint32_t(Unit - u'0');
  }
  return Value ? MakeScriptedId(Value) : OnlineUserIdRef();
}

// An index out of range registers nothing and gets handle 0. The matching remove call ignores such
// an index as well, so callers may pass both on unchecked.
uint64_t ScriptedAccountInterface::AddLocalUserRequestCompletion(int32_t LocalUserIndex,
                                                                 const OnlineIndexCompletion& Completion) {
  return IsLocalUserIndex(LocalUserIndex) ? RequestDone[LocalUserIndex].Add(Completion) : 0;
}

// Counts the request for its user and runs nothing: the handlers in RequestDone wait for the test.
// A refused index is not counted.
bool ScriptedAccountInterface::RequestLocalUser(int32_t LocalUserIndex, const OnlineLocalUserRequest& Request) {
  (void)Request;
  if (!IsLocalUserIndex(LocalUserIndex)) return false;
  ++Requests[LocalUserIndex];
  return true;
}

void ScriptedAccountInterface::RemoveLocalUserRequestCompletion(int32_t LocalUserIndex, uint64_t Handle) {
  if (IsLocalUserIndex(LocalUserIndex)) RequestDone[LocalUserIndex].Remove(Handle);
}

// Tells whether a handler bound to Object is still registered, which shows if the object took its
// registration back.
bool ScriptedAccountInterface::HasLocalUserRequestFor(int32_t LocalUserIndex, const void* Object) const {
  return IsLocalUserIndex(LocalUserIndex) && RequestDone[LocalUserIndex].HasBoundTo(Object);
}

uint64_t ScriptedAccountInterface::AddLocalUserCheckCompletion(int32_t LocalUserIndex,
                                                               const OnlineIndexCompletion& Completion) {
  return IsLocalUserIndex(LocalUserIndex) ? CheckDone[LocalUserIndex].Add(Completion) : 0;
}

// Checks have their own counters and completions, apart from the requests above, so one can finish
// while the other is pending.
bool ScriptedAccountInterface::CheckLocalUser(int32_t LocalUserIndex) {
  if (!IsLocalUserIndex(LocalUserIndex)) return false;
  ++Checks[LocalUserIndex];
  return true;
}

void ScriptedAccountInterface::RemoveLocalUserCheckCompletion(int32_t LocalUserIndex, uint64_t Handle) {
  if (IsLocalUserIndex(LocalUserIndex)) CheckDone[LocalUserIndex].Remove(Handle);
}

bool ScriptedAccountInterface::HasLocalUserCheckFor(int32_t LocalUserIndex, const void* Object) const {
  return IsLocalUserIndex(LocalUserIndex) && CheckDone[LocalUserIndex].HasBoundTo(Object);
}

// ---------------------------------------------------------------------------
// Named entries

ScriptedNamedEntryInterface::~ScriptedNamedEntryInterface() {
  // Entries owns its records through raw pointers. A record placed there must come from new,
  // appear once and not be deleted elsewhere.
  for (auto& Entry : Entries) delete Entry.second;
}

// Records the call without adding to Entries, so FindEntry does not see the created entry until
// the test places one.
bool ScriptedNamedEntryInterface::CreateEntry(const OnlineUserIdRef& User, const InternedName& EntryName,
                                              const OnlineSettingsRecord& Settings) {
  (void)User;
  ++Creates;
  LastEntryName = EntryName;
  LastCreateSettings = Settings;
  return true;
}

bool ScriptedNamedEntryInterface::StartEntry(const InternedName& EntryName) {
  ++Starts;
  LastEntryName = EntryName;
  return true;
}

// Done is neither kept nor run; a caller that waits for it hears nothing, although the command is
// reported as accepted.
bool ScriptedNamedEntryInterface::RunEntryCommand(const InternedName& EntryName, const OnlineNameCompletion& Done) {
  (void)Done;
  ++Commands;
  LastEntryName = EntryName;
  return true;
}

// The first record of that name, still owned by Entries, or null. The caller may change it in
// place but must not delete it.
OnlineSettingsRecord* ScriptedNamedEntryInterface::FindEntry(const InternedName& EntryName) {
  for (auto& Entry : Entries) {
    if (Entry.first == EntryName) return Entry.second;
  }
  return nullptr;
}

bool ScriptedNamedEntryInterface::UpdateEntry(const InternedName& EntryName, OnlineSettingsRecord& Settings,
                                              bool Refresh) {
  (void)Settings;
  // The new settings are not applied to any record; the name and the Refresh flag are what a test
  // can look at.
  ++Updates;
  LastEntryName = EntryName;
  LastRefresh = Refresh;
  return true;
}

bool ScriptedNamedEntryInterface::StartEntryFor(uint64_t First, uint64_t Second, const InternedName& Name) {
  OperationCalls.Add(First);
  OperationCalls.Add(Second);
  LastEntryName = Name;
  return true;
}

void ScriptedNamedEntryInterface::EntryOperationA(uint64_t First, uint64_t Second) {
  OperationCalls.Add(First);
  OperationCalls.Add(Second);
}

void ScriptedNamedEntryInterface::EntryOperationB(uint64_t First, uint64_t Second) {
  // Logged in reverse order, which tells the two operations apart in OperationCalls: for (1, 2)
  // operation A leaves 1, 2 and this one leaves 2, 1.
  OperationCalls.Add(Second);
  OperationCalls.Add(First);
}

bool ScriptedNamedEntryInterface::FindEntries(const OnlineUserIdRef& User, const SessionSearchRef& Search) {
  (void)User;
  ++Finds;
  LastSearch = Search;
  return true;
}

// Adds Count made-up results to the search object given to FindEntries, then fires the completion.
// A count of 2 gives Host0 with metric 10 and Host1 with metric 11. The results are added even
// when Success is false, and without an earlier search the completion fires alone.
int32_t ScriptedNamedEntryInterface::CompleteFind(bool Success, int32_t Count) {
  if (LastSearch) {
    for (int32_t I = 0; I < Count; ++I) {
      SessionSearchResult Result;
      String Name;
      FormatString(Name, u"Host%d", I);
      Result.Session.OwnerName = Name;
      Result.Session.ResultMetric = 10 + I;
      LastSearch->Results.Add(Result);
    }
  }
  return FindDone.Complete(Success);
}

bool ScriptedNamedEntryInterface::JoinEntry(const OnlineUserIdRef& User, const InternedName& EntryName,
                                            const OnlineSettingsEntry& Entry) {
  (void)User;
  // Accepting the join does not complete it; the entry is copied into LastJoined for the test to
  // compare.
  ++Joins;
  LastEntryName = EntryName;
  LastJoined = Entry;
  return true;
}

bool ScriptedNamedEntryInterface::GetConnectText(const InternedName& EntryName, String& Out,
                                                 const InternedName& PortKind) {
  LastEntryName = EntryName;
  LastPortKind = PortKind;
  // An empty ConnectText plays a session without an address: the answer is false and Out stays
  // unchanged. The arguments have been recorded by then.
  if (ConnectText.GetLength() == 0) return false;
  Out = ConnectText;
  return true;
}

// ---------------------------------------------------------------------------
// Progress

void ScriptedProgressInterface::QuerySettings(const OnlineUniqueIdRef& User,
                                              const SharedRef<OnlineQuerySettings>& Settings,
                                              OnlineValueCompletion Completion) {
  (void)User;
  ++SettingsQueries;
  LastSettings = Settings;
  SettingsDone.Pass(std::move(Completion));
}

void ScriptedProgressInterface::DisableForUser(const OnlineUniqueIdRef& User, OnlineValueCompletion Completion) {
  (void)User;
  ++Disables;
  // Disabling and enabling share ToggleDone, so the two counters are what tells which one was
  // asked for.
  ToggleDone.Pass(std::move(Completion));
}

void ScriptedProgressInterface::EnableForUser(const OnlineUniqueIdRef& User, OnlineValueCompletion Completion) {
  (void)User;
  ++Enables;
  ToggleDone.Pass(std::move(Completion));
}

// Out is filled whatever ProgressStatus says, so a caller that skips the status check still sees
// the scripted progress.
int32_t ScriptedProgressInterface::ReadUserProgress(const OnlineUniqueIdBase& User, const String& EntryName,
                                                    OnlineEntryProgress& Out) {
  (void)User;
  LastEntryName = EntryName;
  Out.Identifier = EntryName;
  Out.Progress = Progress;
  return ProgressStatus;
}

int32_t ScriptedProgressInterface::DescribeEntry(const String& EntryName, OnlineEntryDescription& Out) {
  LastEntryName = EntryName;
  Out = Description;
  return DescribeStatus;
}

// ---------------------------------------------------------------------------
// Named lists

bool ScriptedNamedList::GetItem(int32_t Index, String& Out) const {
  if (Index < 0 || Index >= Items.GetCount()) return false;
  Out = Items[Index];
  return true;
}

void ScriptedNamedList::Read(OnlineTextCompletion Completion, int32_t First, int32_t Second) {
  ++Reads;
  LastFirst = First;
  LastSecond = Second;
  Done.Pass(std::move(Completion));
}

void ScriptedNamedList::Write(const DynArray<uint8_t>& Bytes, int32_t Flags, OnlineTextCompletion Completion) {
  ++Writes;
  // The flags share LastFirst with the start values of Read and ReadRange, and LastSecond keeps
  // what an earlier read left there. The three calls also share Done.
  LastFirst = Flags;
  LastWritten = Bytes;
  Done.Pass(std::move(Completion));
}

void ScriptedNamedList::ReadRange(int32_t First, int32_t Second, OnlineTextCompletion Completion) {
  ++Ranges;
  LastFirst = First;
  LastSecond = Second;
  Done.Pass(std::move(Completion));
}

SharedRef<OnlineNamedList> ScriptedNamedListInterface::FindList(const String& Name) {
  // Lookups that find nothing are counted too.
  ++Lookups;
  for (const SharedRef<ScriptedNamedList>& List : Lists) {
    if (List->Name.Equals(Name)) return List;
  }
  return SharedRef<OnlineNamedList>();
}

// The reference stays good while Lists holds the list: the object lives on the heap, so a growing
// array does not move it.
ScriptedNamedList& ScriptedNamedListInterface::AddList(const char16_t* Name, int32_t TotalCount) {
  SharedRef<ScriptedNamedList> List(new ScriptedNamedList());
  List->Name = String(Name);
  List->TotalCount = TotalCount;
  Lists.Add(List);
  return *List;
}

// ---------------------------------------------------------------------------
// Auxiliary and voice

bool ScriptedAuxiliaryInterface::RequestLocalUserId(int32_t LocalUserIndex, int32_t First, int32_t Second,
                                                    OnlineIdCompletion Completion) {
  (void)First;
  (void)Second;
  ++Requests;
  LastIndex = LocalUserIndex;
  // A refused request is counted and its completion dropped without being run, so the false return
  // is the caller's sole answer.
  if (!AcceptRequests) return false;
  IdDone.Pass(std::move(Completion));
  return true;
}

// No mute state is kept; the answer depends on the arguments alone. A valid talker is accepted for
// user 3 and refused for user 4. The index is unsigned and needs no lower bound.
bool ScriptedVoiceInterface::MuteRemoteTalker(uint8_t LocalUserIndex, const OnlineUniqueIdBase& Talker,
                                              bool SystemWide) {
  (void)SystemWide;
  ++Mutes;
  return LocalUserIndex < 4 && Talker.IsValid();
}

bool ScriptedVoiceInterface::UnmuteRemoteTalker(uint8_t LocalUserIndex, const OnlineUniqueIdBase& Talker,
                                                bool SystemWide) {
  (void)SystemWide;
  ++Unmutes;
  return LocalUserIndex < 4 && Talker.IsValid();
}

// ---------------------------------------------------------------------------
// Service

ScriptedOnlineService::ScriptedOnlineService(const InternedName& InstanceName)
    : OnlineServiceBase(InternedName(Name), InstanceName),
      Value(new ScriptedValueInterface()),
      Query(new ScriptedQueryInterface()),
      IdList(new ScriptedIdListInterface()),
      UserList(new ScriptedUserListInterface()),
      Account(new ScriptedAccountInterface()),
      NamedEntry(new ScriptedNamedEntryInterface()),
      Progress(new ScriptedProgressInterface()),
      NamedList(new ScriptedNamedListInterface()),
      Auxiliary(new ScriptedAuxiliaryInterface()),
      Voice(new ScriptedVoiceInterface()),
      Users(new ScriptedUsersInterface()),
      Players(new ScriptedPlayerInterface()) {}

OnlineInterfaceRef ScriptedOnlineService::GetInterfaceByNumber(int32_t Number) {
  // Recorded before the Missing check, so a test also sees the lookups that were answered with
  // nothing.
  Lookups.Add(Number);
  // A number listed as missing gets the same empty answer as an unknown one. The interface object
  // itself stays alive, so its scripted state is still there once the number is present again.
  if (Missing.Contains(Number)) return OnlineInterfaceRef();
  switch (Number) {
    case OnlineInterfaceNumbers::NamedEntry: return NamedEntry;
    case OnlineInterfaceNumbers::Value: return Value;
    case OnlineInterfaceNumbers::Voice: return Voice;
    case OnlineInterfaceNumbers::Auxiliary: return Auxiliary;
    case OnlineInterfaceNumbers::Account: return Account;
    case OnlineInterfaceNumbers::Query: return Query;
    case OnlineInterfaceNumbers::IdList: return IdList;
    case OnlineInterfaceNumbers::UserList: return UserList;
    case OnlineInterfaceNumbers::Progress: return Progress;
    case OnlineInterfaceNumbers::NamedList: return NamedList;
    case OnlineInterfaceNumbers::Users: return Users;
    case OnlineInterfaceNumbers::Player: return Players;
    default: return OnlineInterfaceRef();
  }
}

void ScriptedOnlineService::SetInterfacePresent(int32_t Number, bool Present) {
  if (Present) {
    const int32_t Index = Missing.Find(Number);
    if (Index >= 0) Missing.RemoveAt(Index);
  } else if (!Missing.Contains(Number)) {
    Missing.Add(Number);
  }
}

// ---------------------------------------------------------------------------
// Environment

namespace {

class ScriptedServiceFactory final : public OnlineServiceFactory {
 public:
  OnlineServiceRef CreateService(const InternedName& InstanceName) override {
    return OnlineServiceRef(new ScriptedOnlineService(InstanceName));
  }
};

ScriptedServiceFactory& GetScriptedServiceFactory() {
  // One factory for the whole process: it is registered by address, so it has to outlive the
  // registration, which a local static does.
  static ScriptedServiceFactory Factory;
  return Factory;
}

// Ties the factory's registration to the module's lifetime. Both steps look the online services
// module up anew and do nothing when it is not there.
class ScriptedServiceModule final : public ModuleInterface {
 public:
  void Startup() override {
    if (OnlineServicesModule* Base = FindOnlineServicesModule()) {
      Base->RegisterServiceFactory(InternedName(ScriptedOnlineService::Name), &GetScriptedServiceFactory());
    }
  }
  void Shutdown() override {
    if (OnlineServicesModule* Base = FindOnlineServicesModule()) {
      Base->UnregisterServiceFactory(InternedName(ScriptedOnlineService::Name));
    }
  }
};

ModuleInterface* MakeScriptedServiceModule(void*) { return new ScriptedServiceModule(); }

uint8_t ScriptedModuleRegistrant;
// Runs during static initialization, so the module is registered before a test creates its
// environment.
const int32_t ScriptedModuleRegistration =
    RegisterModule(&ScriptedModuleRegistrant, ScriptedOnlineService::ModuleName, &MakeScriptedServiceModule);

}  // namespace

// The base module is loaded in either case. Without WithService no default is set, which gives
// tests a loaded module without the scripted service as its default.
ScriptedOnlineEnvironment::ScriptedOnlineEnvironment(bool WithService) {
  (void)ScriptedModuleRegistration;
  GetModuleRegistry().Load(OnlineBaseModuleName);
  if (OnlineServicesModule* Base = WithService ? FindOnlineServicesModule() : nullptr) {
    Base->TrySetDefaultService(InternedName(ScriptedOnlineService::Name));
  }
}

ScriptedOnlineEnvironment::~ScriptedOnlineEnvironment() { UnloadModule(); }

ScriptedOnlineService* ScriptedOnlineEnvironment::GetService() const {
  OnlineServicesModule* Base = FindOnlineServicesModule();
  if (!Base) return nullptr;
  // An empty name resolves to the default service. The cast below holds while that default is the
  // scripted one, so a test must not set another type as default and then call this. The pointer
  // is not owned by the caller.
  const OnlineServiceRef* Entry = Base->FindServiceEntry(Base->ResolveServiceIdentifier(InternedName()).Key);
  return Entry && *Entry ? static_cast<ScriptedOnlineService*>(Entry->Get()) : nullptr;
}

// Also run by the destructor, so after a test's own call both unloads are asked for again. The
// base module goes first; the scripted module's Shutdown checks for its absence before
// unregistering.
void ScriptedOnlineEnvironment::UnloadModule() {
  GetModuleRegistry().Unload(OnlineBaseModuleName, true);
  GetModuleRegistry().Unload(ScriptedOnlineService::ModuleName, true);
}

void ScriptedOnlineEnvironment::SetModuleAvailable(bool Available) {
  if (OnlineServicesModule* Base = FindOnlineServicesModule()) Base->SetOnlineAvailable(Available);
}
