/*
 * Lets a test play the part of the online service: code under test reaches the interfaces through
 * ScriptedOnlineService::GetInterfaceByNumber, while the test holds the same objects by their
 * concrete types and reads or sets their public fields. Requests leave counters and last arguments
 * behind, and their return values give only the immediate answer. The outcome comes later, when
 * the test calls Complete on a ScriptedCompletions list or a helper such as CompleteRead,
 * CompleteFind or FinishLoad. A test therefore sets the answers first, lets the code make its
 * request, checks what was recorded and then completes it. ScriptedOnlineEnvironment brackets all
 * this, so it has to be alive while the service is in use.
 */
#pragma once
// A scripted online service for tests: it implements the online interfaces
// for real, records every request with its arguments, keeps the completions
// registered with it (removable by their handles) and the ones passed with
// a request, and runs them only when the test completes the request, with
// the values the test gives. An interface can be taken away to stand for a
// service that lacks it.
//
// ScriptedOnlineEnvironment loads the online services module with this
// service as its default ("Scripted", module "OnlineBaseLayerScripted") and
// unloads both again.
//
// Main thread only.
#include <cstdint>
#include <utility>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/names.h"
#include "host/net/unique_id.h"
#include "online/base/online_interfaces.h"
#include "online/base/online_service_base.h"
#include "online/base/session_records.h"

// The completions a scripted interface keeps for one operation.
template <typename Signature>
class ScriptedCompletions;

// Holds two lists with different lifetimes: Kept entries stay until Remove takes them out and run
// on each Complete, while Passed entries belong to one request and run once. With two kept and one
// passed, all bound, the first Complete returns 3 and the second returns 2.
template <typename... Args>
class ScriptedCompletions<void(Args...)> {
 public:
  using Completion = BoundFunction<void(Args...)>;

  // Keeps a copy; the handle is the completion's own (0 when unbound).
  uint64_t Add(const Completion& Function) {
    // An unbound completion never enters the list, so GetKeptCount does not count it and there is
    // nothing to remove for its 0 handle.
    if (!Function.IsBound()) return 0;
    Kept.Add(Function);
    return Function.GetHandle();
  }
  // Removes the first entry with this handle and stops, since RemoveAt changes the list being
  // walked. A completion added twice under one handle needs two calls. An unknown handle, or one
  // already removed, changes nothing.
  void Remove(uint64_t Handle) {
    for (int32_t I = 0; I < Kept.GetCount(); ++I) {
      if (Kept[I].GetHandle() == Handle) {
        Kept.RemoveAt(I);
        // Counted only when an entry was really taken out, so a test can compare GetRemovals with
        // the number of registrations to see that the code under test cleaned up after itself.
        ++Removals;
        return;
      }
    }
  }
  // Takes a completion passed with a request, run once by Complete.
  void Pass(Completion Function) {
    // An unbound completion is dropped without a trace, so a request made without one leaves
    // GetPassedCount as it was.
    if (Function.IsBound()) Passed.Add(std::move(Function));
  }
  // Runs every kept completion (a copy of the list: they may remove
  // themselves) and every passed one (which are then dropped); returns how
  // many ran.
  int32_t Complete(Args... Arguments) {
    int32_t Ran = 0;
    // The copy fixes who runs in this round. A completion added to Kept by a running one waits for
    // the next Complete, and one removed from Kept meanwhile is still tried from the copy.
    const DynArray<Completion> KeptNow = Kept;
    // The arguments are handed over as they are and not moved, because the same values have to
    // serve each later completion in both loops. A completion whose binding has gone is skipped
    // and not counted.
    for (const Completion& Function : KeptNow) Ran += Function.ExecuteIfBound(Arguments...) ? 1 : 0;
    // Taken only after the kept completions have run, so a request they make with a completion of
    // its own has that completion run in this same round.
    DynArray<Completion> PassedNow = std::move(Passed);
    // Starts a fresh list before the passed completions run: a new request made from inside one of
    // them lands here and waits for the next Complete, and the loop below does not walk a list
    // that is growing.
    Passed = DynArray<Completion>();
    for (const Completion& Function : PassedNow) Ran += Function.ExecuteIfBound(Arguments...) ? 1 : 0;
    return Ran;
  }
  // Looks at the registered completions only. One that was passed with a request and is bound to
  // Object is not reported, even while it waits.
  bool HasBoundTo(const void* Object) const {
    for (const Completion& Function : Kept) {
      if (Function.IsBoundToObject(Object)) return true;
    }
    return false;
  }
  int32_t GetKeptCount() const { return Kept.GetCount(); }
  int32_t GetPassedCount() const { return Passed.GetCount(); }
  int32_t GetRemovals() const { return Removals; }

 private:
  // Add appends and Remove takes out by position, so completions run in the order they were
  // registered, ahead of the passed ones.
  DynArray<Completion> Kept;
  DynArray<Completion> Passed;
  int32_t Removals = 0;
};

// The scripted ids: a number under the scripted service's name; 0 is invalid.
class ScriptedUniqueId final : public OnlineUniqueIdBase {
 public:
  explicit ScriptedUniqueId(uint32_t Value) : Value(Value) {}
  InternedName GetServiceName() const override;
  bool IsValid() const override { return Value != 0; }
  // Compares through the byte view, so GetBytes and GetSize decide equality and must stay in step
  // with each other.
  bool IsSameId(const OnlineUniqueIdBase& Other) const override { return EqualBytes(Other); }
  // Points into this object, so the bytes are valid only while the id lives. They are in the
  // machine's own byte order: 1 reads as 01 00 00 00 on a little-endian machine.
  const uint8_t* GetBytes() const override { return reinterpret_cast<const uint8_t*>(&Value); }
  int32_t GetSize() const override { return int32_t(sizeof(Value)); }
  String ToString() const override;
  // The whole state of the id: changing it changes the bytes, the validity and the result of
  // comparisons at once, also for anyone else holding the same object.
  uint32_t Value;
};
OnlineUniqueIdRef MakeScriptedId(uint32_t Value);

// Reads and value requests report through completions registered beforehand, as neither call takes
// one. Writes and commits have no completion at all, so their bool result is the only answer the
// caller gets.
class ScriptedValueInterface final : public OnlineValueInterface {
 public:
  bool ReadValues(const DynArray<OnlineUniqueIdRef>& Users, const SharedRef<OnlineNamedValueResult>& Result) override;
  OnlineCompletionHandle AddReadValuesCompletion(const OnlineSuccessCompletion& Completion) override {
    return ReadDone.Add(Completion);
  }
  void RemoveReadValuesCompletion(OnlineCompletionHandle Handle) override { ReadDone.Remove(Handle); }
  bool RequestValue(const uint64_t* Value) override;
  OnlineCompletionHandle AddRequestValueCompletion(const OnlineValueCompletion& Completion) override {
    return RequestDone.Add(Completion);
  }
  void RemoveRequestValueCompletion(OnlineCompletionHandle Handle) override { RequestDone.Remove(Handle); }
  bool WriteValues(const InternedName& StateName, const OnlineUniqueIdBase& User,
                   const NameVariantMap& Values) override;
  bool CommitValues(const InternedName& StateName) override;

  // Fills the last read's result with one user entry per map given.
  int32_t CompleteRead(bool Success, const DynArray<NameVariantMap*>& UserValues);

  ScriptedCompletions<void(bool)> ReadDone;
  ScriptedCompletions<void(uint64_t, bool)> RequestDone;
  int32_t Reads = 0;
  DynArray<OnlineUniqueIdRef> LastReadUsers;
  // The result object belongs to the caller as well, and is kept so that it can still be filled
  // after ReadValues has returned. There is room for one, so a test with two reads in flight can
  // fill only one of them through CompleteRead.
  SharedRef<OnlineNamedValueResult> LastReadResult;
  int32_t Requests = 0;
  // Holds the number and not the pointer RequestValue is given, so it can be read after the
  // caller's variable is gone.
  uint64_t LastRequestedValue = 0;
  int32_t Writes = 0;
  int32_t Commits = 0;
  InternedName LastStateName;
  NameVariantMap LastWritten;
  // Starts as true, as does CommitAnswer, so a test of the refusal path has to clear it before the
  // code under test makes its call.
  bool WriteAnswer = true;
  bool CommitAnswer = true;
};

// The three kinds of query have their own completion lists and result fields but a single counter.
// The text list reports plain success, while the other two report an integer code, so their
// Complete calls take different arguments.
class ScriptedQueryInterface final : public OnlineQueryInterface {
 public:
  bool QueryTextList(const DynArray<String>& Texts, const SharedRef<OnlineTextListResult>& Result) override;
  OnlineCompletionHandle AddTextListCompletion(const OnlineSuccessCompletion& Completion) override {
    return TextListDone.Add(Completion);
  }
  void RemoveTextListCompletion(OnlineCompletionHandle Handle) override { TextListDone.Remove(Handle); }
  bool QueryText(const String& Text, const SharedRef<OnlineTextQueryResult>& Result) override;
  OnlineCompletionHandle AddTextCompletion(const OnlineCodeCompletion& Completion) override {
    return TextDone.Add(Completion);
  }
  void RemoveTextCompletion(OnlineCompletionHandle Handle) override { TextDone.Remove(Handle); }
  bool QueryEntryList(const DynArray<String>& Texts, const SharedRef<OnlineEntryListResult>& Result) override;
  OnlineCompletionHandle AddEntryListCompletion(const OnlineCodeCompletion& Completion) override {
    return EntryListDone.Add(Completion);
  }
  void RemoveEntryListCompletion(OnlineCompletionHandle Handle) override { EntryListDone.Remove(Handle); }

  ScriptedCompletions<void(bool)> TextListDone;
  ScriptedCompletions<void(int32_t)> TextDone;
  ScriptedCompletions<void(int32_t)> EntryListDone;
  int32_t Queries = 0;
  DynArray<String> LastTexts;
  SharedRef<OnlineTextListResult> LastTextListResult;
  SharedRef<OnlineTextQueryResult> LastTextResult;
  SharedRef<OnlineEntryListResult> LastEntryListResult;
};

// Unlike the value interface, this one offers no way to register or remove a completion: the only
// one a read has is the one passed with it.
class ScriptedIdListInterface final : public OnlineIdListInterface {
 public:
  bool ReadIdList(const OnlineUniqueIdRef& User, const DynArray<String>& Texts,
                  OnlineIdListCompletion Completion) override;
  // Replaces what Out held instead of appending to it, and answers from List at once, whether or
  // not a read was ever made or completed.
  void CopyIdList(DynArray<SharedRef<OnlineIdListEntry>>& Out) override { Out = List; }

  ScriptedCompletions<void(bool, uint64_t, uint64_t)> ReadDone;
  int32_t Reads = 0;
  OnlineUniqueIdRef LastUser;
  DynArray<SharedRef<OnlineIdListEntry>> List;
};

class ScriptedUserListInterface final : public OnlineGroupCommands {
 public:
  void ReadUserList(const OnlineUserIdRef& User, int32_t Flags, const OnlineCommandCallback& Done) override;
  DynArray<DynArray<OnlineGroupEntry>> GetGroups(const OnlineUserIdRef& User) override;
  void QueryEntry(const OnlineUserIdRef& User, const OnlineUserIdRef& Entry) override;
  bool SendToUserList(const OnlineUserIdRef& User, const DynArray<OnlineUserListSendRecord>& Records,
                      const OnlineResultCompletion& Done) override;
  void ActOnListEntry(const OnlineUserIdRef& User, const OnlineUserListEntry& Entry) override;
  void CopyUserList(const OnlineUserIdRef& User, DynArray<OnlineUserListEntry>& Out) override;

  // Adds a listed user with its status and texts.
  void AddListed(uint8_t Status, const char16_t* Text0, const char16_t* Text1, const char16_t* Text2);

  ScriptedCompletions<void(const OnlineUserIdRef&, bool)> ReadDone;
  ScriptedCompletions<void(const OnlineResult&)> SendDone;
  int32_t Reads = 0;
  // Starts at -1 so that a read with flags 0 can be told from no read at all.
  int32_t LastReadFlags = -1;
  int32_t Sends = 0;
  DynArray<OnlineUserListSendRecord> LastSent;
  int32_t ActedOn = 0;
  int32_t Copies = 0;
  DynArray<OnlineUserListEntry> List;
};

class ScriptedAccountInterface final : public OnlineIdentityCommands {
 public:
  OnlineUserIdRef GetLocalUserId(int32_t LocalUserIndex) override;
  OnlineUserIdRef MakeUserId(const DynArray<String>& Tokens) override;
  int32_t GetLoginStatus(int32_t LocalUserIndex) override;
  bool GetDisplayName(String& Out, const OnlineUniqueIdBase& User) override;
  OnlineUserIdRef MakeUserIdFromText(const String& Text) override;
  uint64_t AddLocalUserRequestCompletion(int32_t LocalUserIndex, const OnlineIndexCompletion& Completion) override;
  bool RequestLocalUser(int32_t LocalUserIndex, const OnlineLocalUserRequest& Request) override;
  void RemoveLocalUserRequestCompletion(int32_t LocalUserIndex, uint64_t Handle) override;
  bool HasLocalUserRequestFor(int32_t LocalUserIndex, const void* Object) const override;
  uint64_t AddLocalUserCheckCompletion(int32_t LocalUserIndex, const OnlineIndexCompletion& Completion) override;
  bool CheckLocalUser(int32_t LocalUserIndex) override;
  void RemoveLocalUserCheckCompletion(int32_t LocalUserIndex, uint64_t Handle) override;
  bool HasLocalUserCheckFor(int32_t LocalUserIndex, const void* Object) const override;

  // One slot for each local user index, so valid indexes are 0 to 3 here and in the arrays below.
  // RequestDone[1].Complete runs only the completions in slot 1; those waiting in slot 0 stay
  // untouched.
  ScriptedCompletions<void(int32_t, bool)> RequestDone[4];
  ScriptedCompletions<void(int32_t, bool)> CheckDone[4];
  int32_t Requests[4] = {};
  int32_t Checks[4] = {};
  OnlineUserIdRef LocalIds[4];
  int32_t LoginStates[4] = {};
  // Display names by id value.
  DynArray<std::pair<uint32_t, String>> DisplayNames;
};

// Each operation has its own completion list and is driven in two steps: the code registers and
// makes the request, then the test completes that list. The queries answer from fields the test
// fills, and the different tables are not derived from one another, so a test has to keep them
// consistent itself.
class ScriptedNamedEntryInterface final : public OnlineCacheCommands {
 public:
  void Refresh() override { ++Refreshes; }
  int32_t GetEntryCount() override { return EntryCount; }
  // GetEntryCount answers this number alone. It is not computed from Entries, so filling that
  // table does not change the count.
  int32_t EntryCount = 0;
  uint64_t AddCreateEntryCompletion(const OnlineNameCompletion& Completion) override {
    return CreateDone.Add(Completion);
  }
  bool CreateEntry(const OnlineUserIdRef& User, const InternedName& EntryName,
                   const OnlineSettingsRecord& Settings) override;
  void RemoveCreateEntryCompletion(uint64_t Handle) override { CreateDone.Remove(Handle); }
  uint64_t AddStartEntryCompletion(const OnlineNameCompletion& Completion) override {
    return StartDone.Add(Completion);
  }
  bool StartEntry(const InternedName& EntryName) override;
  void RemoveStartEntryCompletion(uint64_t Handle) override { StartDone.Remove(Handle); }
  uint64_t AddEntryCommandCompletion(const OnlineNameCompletion& Completion) override {
    return CommandDone.Add(Completion);
  }
  bool RunEntryCommand(const InternedName& EntryName, const OnlineNameCompletion& Done) override;
  void RemoveEntryCommandCompletion(uint64_t Handle) override { CommandDone.Remove(Handle); }
  int32_t GetEntryState(const InternedName& EntryName) override {
    // The first pair with the name wins: with (A, 1) followed by (A, 3) the answer stays 1. To
    // move an entry to another state, a test has to change the existing pair and not add a second
    // one.
    for (const auto& [Name, State] : EntryStates) {
      if (Name == EntryName) return State;
    }
    // A name without a pair gives 0, which the caller cannot tell from an entry listed with state
    // 0.
    return 0;
  }
  uint64_t AddEndEntryCompletion(const OnlineNameCompletion& Completion) override { return EndDone.Add(Completion); }
  // Accepts any name, known or not, and neither runs EndDone nor touches EntryStates. The entry
  // keeps its old state until the test changes it, so the test decides whether the state or the
  // completion comes first.
  bool EndEntry(const InternedName& EntryName) override {
    ++Ends;
    LastEntryName = EntryName;
    return true;
  }
  void RemoveEndEntryCompletion(uint64_t Handle) override { EndDone.Remove(Handle); }
  uint64_t AddDestroyEntryCompletion(const OnlineNameCompletion& Completion) override {
    return DestroyDone.Add(Completion);
  }
  // Works like EndEntry: the entry stays in the tables after the call, and DestroyDone runs only
  // when the test completes it.
  bool DestroyEntry(const InternedName& EntryName) override {
    ++Destroys;
    LastEntryName = EntryName;
    return true;
  }
  void RemoveDestroyEntryCompletion(uint64_t Handle) override { DestroyDone.Remove(Handle); }
  OnlineSettingsRecord* FindEntry(const InternedName& EntryName) override;
  bool GetEntryIdText(const InternedName& EntryName, String& Out) override {
    // The first pair with the name answers. Without one, Out keeps its old content, so callers
    // have to look at the returned bool.
    for (const std::pair<InternedName, String>& Known : EntryIdTexts)
      if (Known.first == EntryName) {
        Out = Known.second;
        return true;
      }
    return false;
  }
  // The id texts GetEntryIdText answers, by entry name.
  DynArray<std::pair<InternedName, String>> EntryIdTexts;
  // Takes any entry name and does not filter repeats, so registering a player twice leaves two
  // records in both lists. The flag is only recorded and does not affect IsPlayerInEntry.
  bool RegisterPlayer(const InternedName& EntryName, const OnlineUniqueIdBase& Player, bool Flag) override {
    LastEntryName = EntryName;
    // Keeps the id's text because Player is only a reference, and the caller's object need not
    // outlive the call.
    RegisteredPlayers.Add(std::make_pair(Player.ToString(), Flag));
    // This second record ties the player to the entry, which the first lacks; IsPlayerInEntry
    // depends on it.
    RegisteredIn.Add(std::make_pair(EntryName, Player.ToString()));
    return true;
  }
  // The players registered (their texts) with their flags, in order.
  DynArray<std::pair<String, bool>> RegisteredPlayers;
  // Each registration's entry and player text, and the owner's id text of
  // each entry (IsPlayerInEntry).
  DynArray<std::pair<InternedName, String>> RegisteredIn;
  DynArray<std::pair<InternedName, String>> EntryOwners;
  // Entry and player must match in the same pair. With owner X of entry A and player Y registered
  // in B, (A, X) and (B, Y) are true but (A, Y) is false. An owner therefore counts as present
  // without being registered.
  bool IsPlayerInEntry(const InternedName& EntryName, const OnlineUniqueIdBase& Player) override {
    for (const auto* List : {&EntryOwners, &RegisteredIn})
      for (const std::pair<InternedName, String>& Known : *List)
        if (Known.first == EntryName && Known.second == Player.ToString()) return true;
    return false;
  }
  // Answers FoundEntryIdText for an entry with information (false while the
  // text is empty).
  bool GetFoundEntryIdText(const OnlineSettingsEntry& Entry, String& Out) override {
    // Both refusals leave Out untouched. Past this check the text is the same for every entry, so
    // it does not show which one was asked about.
    if (!Entry.Info.IsValid() || FoundEntryIdText.IsEmpty()) return false;
    Out = FoundEntryIdText;
    return true;
  }
  String FoundEntryIdText;
  bool UpdateEntry(const InternedName& EntryName, OnlineSettingsRecord& Settings, bool Refresh) override;
  bool StartEntryFor(uint64_t First, uint64_t Second, const InternedName& Name) override;
  void EntryOperationA(uint64_t First, uint64_t Second) override;
  void EntryOperationB(uint64_t First, uint64_t Second) override;
  uint64_t AddFindEntriesCompletion(const BoundFunction<void(bool)>& Completion) override {
    return FindDone.Add(Completion);
  }
  bool FindEntries(const OnlineUserIdRef& User, const SessionSearchRef& Search) override;
  void RemoveFindEntriesCompletion(uint64_t Handle) override { FindDone.Remove(Handle); }
  uint64_t AddJoinEntryCompletion(const BoundFunction<void(const InternedName&, int32_t)>& Completion) override {
    return JoinDone.Add(Completion);
  }
  bool JoinEntry(const OnlineUserIdRef& User, const InternedName& EntryName, const OnlineSettingsEntry& Entry) override;
  void RemoveJoinEntryCompletion(uint64_t Handle) override { JoinDone.Remove(Handle); }
  uint64_t AddFoundEntryCompletion(
      const BoundFunction<void(bool, int32_t, const OnlineUserIdRef&, const SessionSearchResult&)>& Completion)
      override {
    return FoundDone.Add(Completion);
  }
  void RemoveFoundEntryCompletion(uint64_t Handle) override { FoundDone.Remove(Handle); }
  bool AcceptFoundEntry(bool Success, int32_t LocalUserIndex, const OnlineUserIdRef& User) override {
    (void)Success;
    (void)LocalUserIndex;
    (void)User;
    // Counts the refused queries too. The answer comes from AcceptFound alone, so a call with
    // Success false is still accepted unless the test clears that field.
    ++AcceptQueries;
    return AcceptFound;
  }
  // Answers ConnectText (false while it is empty).
  bool GetConnectText(const InternedName& EntryName, String& Out, const InternedName& PortKind) override;
  // Answers ConnectText too, for an entry with information.
  bool GetConnectTextOfEntry(const OnlineSettingsEntry& Entry, String& Out, const InternedName& PortKind) override {
    // Recorded ahead of the check below, so a test can see the port kind asked for even when the
    // query is refused.
    LastPortKind = PortKind;
    if (!Entry.Info.IsValid() || ConnectText.IsEmpty()) return false;
    Out = ConnectText;
    return true;
  }

  // Adds Count results to the last search (owner names "Host0", "Host1", ...)
  // and completes it.
  int32_t CompleteFind(bool Success, int32_t Count);

  ScriptedCompletions<void(bool)> FindDone;
  ScriptedCompletions<void(const InternedName&, int32_t)> JoinDone;
  ScriptedCompletions<void(bool, int32_t, const OnlineUserIdRef&, const SessionSearchResult&)> FoundDone;
  bool AcceptFound = true;
  int32_t AcceptQueries = 0;
  int32_t Finds = 0;
  SessionSearchRef LastSearch;
  int32_t Joins = 0;
  // Held by value, so it can be examined after the search results the entry came from have been
  // dropped.
  OnlineSettingsEntry LastJoined;
  String ConnectText;
  InternedName LastPortKind;

  // This list and the four below share one signature but stay apart, so CreateDone.Complete(Name,
  // true) cannot run a completion registered for starting, ending or destroying. Nothing in the
  // types catches completing the wrong one.
  ScriptedCompletions<void(const InternedName&, bool)> CreateDone;
  ScriptedCompletions<void(const InternedName&, bool)> StartDone;
  ScriptedCompletions<void(const InternedName&, bool)> CommandDone;
  ScriptedCompletions<void(const InternedName&, bool)> EndDone;
  ScriptedCompletions<void(const InternedName&, bool)> DestroyDone;
  // The entry states GetEntryState answers, by name.
  DynArray<std::pair<InternedName, int32_t>> EntryStates;
  int32_t Ends = 0;
  int32_t Destroys = 0;
  int32_t Refreshes = 0;
  int32_t Creates = 0;
  int32_t Starts = 0;
  int32_t Commands = 0;
  int32_t Updates = 0;
  bool LastRefresh = false;
  InternedName LastEntryName;
  OnlineSettingsRecord LastCreateSettings;
  // The entries FindEntry knows, by name.
  DynArray<std::pair<InternedName, OnlineSettingsRecord*>> Entries;
  DynArray<uint64_t> OperationCalls;
  ~ScriptedNamedEntryInterface() override;
};

// Settings queries and the two toggles finish through a completion passed with the call.
// ReadUserProgress and DescribeEntry instead answer at once, with a status as the result and the
// data in Out, so their fields have to be set before the code under test runs.
class ScriptedProgressInterface final : public OnlineProgressInterface {
 public:
  void QuerySettings(const OnlineUniqueIdRef& User, const SharedRef<OnlineQuerySettings>& Settings,
                     OnlineValueCompletion Completion) override;
  void DisableForUser(const OnlineUniqueIdRef& User, OnlineValueCompletion Completion) override;
  void EnableForUser(const OnlineUniqueIdRef& User, OnlineValueCompletion Completion) override;
  int32_t ReadUserProgress(const OnlineUniqueIdBase& User, const String& EntryName,
                           OnlineEntryProgress& Out) override;
  int32_t DescribeEntry(const String& EntryName, OnlineEntryDescription& Out) override;

  ScriptedCompletions<void(uint64_t, bool)> SettingsDone;
  // There are two completion lists for three requests, so Enables and Disables are what tells a
  // test which toggle was asked for.
  ScriptedCompletions<void(uint64_t, bool)> ToggleDone;
  int32_t Enables = 0;
  int32_t Disables = 0;
  int32_t SettingsQueries = 0;
  SharedRef<OnlineQuerySettings> LastSettings;
  // What the reads answer.
  int32_t ProgressStatus = OnlineStatusOk;
  double Progress = 0.0;
  int32_t DescribeStatus = OnlineStatusOk;
  OnlineEntryDescription Description;
  String LastEntryName;
};

// Keeps the announced size apart from the items present, so it can stand for a list that is only
// partly read: with TotalCount 10 and three Items, GetTotalCount answers 10 and GetFilledCount 3.
class ScriptedNamedList final : public OnlineNamedList {
 public:
  bool GetItem(int32_t Index, String& Out) const override;
  int32_t GetTotalCount() const override { return TotalCount; }
  int32_t GetFilledCount() const override { return Items.GetCount(); }
  void Read(OnlineTextCompletion Completion, int32_t First, int32_t Second) override;
  void Write(const DynArray<uint8_t>& Bytes, int32_t Flags, OnlineTextCompletion Completion) override;
  void ReadRange(int32_t First, int32_t Second, OnlineTextCompletion Completion) override;

  String Name;
  DynArray<String> Items;
  int32_t TotalCount = 0;
  // The only completion list here, although reads, writes and range reads all take a completion.
  // The three counters below tell the operations apart.
  ScriptedCompletions<void(const String&, bool)> Done;
  int32_t Reads = 0;
  int32_t Writes = 0;
  int32_t Ranges = 0;
  int32_t LastFirst = 0;
  int32_t LastSecond = 0;
  DynArray<uint8_t> LastWritten;
};

class ScriptedNamedListInterface final : public OnlineNamedListInterface {
 public:
  SharedRef<OnlineNamedList> FindList(const String& Name) override;
  int32_t GetWriteVersion() const override { return 7; }
  // There is one listener at a time: a new one replaces the old, and a null one leaves FinishLoad
  // with nobody to tell.
  void SetLoadListener(const SharedRef<OnlineLoadListener>& NewListener) override { LoadListener = NewListener; }
  // Always accepts, with or without a listener, and does not call it. The load stays open until
  // the test calls FinishLoad, and a second Load overwrites LastLoad.
  bool Load(const OnlineLoadRequest& Request) override {
    ++Loads;
    LastLoad = Request;
    return true;
  }
  // Tells the listener the load finished (or failed, without Done).
  void FinishLoad(bool Done, bool Succeeded, const DynArray<uint8_t>& Bytes, const String& Text) {
    // Without a listener the call ends silently, so a test that expects a report should first
    // check that LoadListener was set. Whether a Load was made is not checked here.
    if (!LoadListener) return;
    // There are two ways to fail: Done with Succeeded false reaches OnLoadComplete, still with the
    // bytes and text, while Done false reaches OnLoadFailed and ignores the other three arguments.
    if (Done) {
      LoadListener->OnLoadComplete(Succeeded, Bytes, Text);
    } else {
      LoadListener->OnLoadFailed();
    }
  }
  SharedRef<OnlineLoadListener> LoadListener;
  OnlineLoadRequest LastLoad;
  int32_t Loads = 0;
  // Adds a list under Name and returns it.
  ScriptedNamedList& AddList(const char16_t* Name, int32_t TotalCount);

  // Holds shared references and not the lists themselves, so the reference AddList returns stays
  // good when this array grows.
  DynArray<SharedRef<ScriptedNamedList>> Lists;
  int32_t Lookups = 0;
};

class ScriptedAuxiliaryInterface final : public OnlineAuxiliaryInterface {
 public:
  bool RequestLocalUserId(int32_t LocalUserIndex, int32_t First, int32_t Second,
                          OnlineIdCompletion Completion) override;
  bool QueryFlag() override { return Flag; }
  // Enabling and disabling go into one list so that their relative order survives: turning 5 on
  // and then off leaves (5, true), (5, false). Repeats are kept as well.
  void EnableValue(uint64_t Value) override { ValueCalls.Add(std::make_pair(Value, true)); }
  void DisableValue(uint64_t Value) override { ValueCalls.Add(std::make_pair(Value, false)); }

  // The values turned on (true) or off (false), in order.
  DynArray<std::pair<uint64_t, bool>> ValueCalls;

  ScriptedCompletions<void(const OnlineUniqueIdRef&)> IdDone;
  bool AcceptRequests = true;
  bool Flag = false;
  int32_t Requests = 0;
  // Starts at -1 so that a request for local user 0 can be told from no request.
  int32_t LastIndex = -1;
};

class ScriptedVoiceInterface final : public OnlineVoiceInterface {
 public:
  bool MuteRemoteTalker(uint8_t LocalUserIndex, const OnlineUniqueIdBase& Talker, bool SystemWide) override;
  bool UnmuteRemoteTalker(uint8_t LocalUserIndex, const OnlineUniqueIdBase& Talker, bool SystemWide) override;
  int32_t GetVoiceCount() override {
    // Counts the question as well as answering it, so a test can tell whether the code polls the
    // count or remembers it.
    ++VoiceCountQueries;
    return VoiceCount;
  }
  void EnableLocalUser(int32_t LocalUserIndex) override { UserCalls.Add(std::make_pair(LocalUserIndex, true)); }
  void DisableLocalUser(int32_t LocalUserIndex) override { UserCalls.Add(std::make_pair(LocalUserIndex, false)); }
  void RunVoiceCommandFlagged(const String& Words, bool Flag) override {
    // The prefix lets one list keep the order across the different command calls: the words "open"
    // with the flag set become "flagged:open", and "unflagged:open" without it.
    String Heard(Flag ? u"flagged:" : u"unflagged:");
    Heard += Words;
    Commands.Add(Heard);
  }
  void RunVoiceCommand(const String& Words) override {
    String Heard(u"plain:");
    Heard += Words;
    Commands.Add(Heard);
  }
  // Stored without a colon, so it cannot be mistaken for a spoken "none", which RunVoiceCommand
  // keeps as "plain:none".
  void RunVoiceCommandWithoutWords() override { Commands.Add(String(u"none")); }
  // Answers VoiceObject and keeps the user asked for.
  SharedRef<OnlineInterfaceBase> GetLocalUserVoiceObject(uint8_t LocalUserIndex) override {
    VoiceObjectUsers.Add(LocalUserIndex);
    return VoiceObject;
  }
  SharedRef<OnlineInterfaceBase> VoiceObject;
  DynArray<uint8_t> VoiceObjectUsers;

  // The voice commands heard, as "plain:", "flagged:" or "unflagged:" and
  // their text, or "none".
  DynArray<String> Commands;

  // The local users turned on (true) or off (false), in order.
  DynArray<std::pair<int32_t, bool>> UserCalls;

  int32_t VoiceCount = 0;
  int32_t VoiceCountQueries = 0;
  int32_t Mutes = 0;
  int32_t Unmutes = 0;
};

// The users interface (5): counts what it is asked.
class ScriptedUsersInterface final : public OnlineUserCommands {
 public:
  void FindUser(int32_t Flags, const OnlineUserIdRef& Id) override {
    (void)Flags;
    (void)Id;
    ++Finds;
  }
  void LogIn(const OnlineUserIdRef& User, const DynArray<String>& Arguments) override {
    (void)User;
    (void)Arguments;
    ++LogIns;
  }
  void ListUsers() override { ++Lists; }
  void ClearUsers() override { ++Clears; }
  DynArray<SharedRef<OnlineListedItem>> GetItems(int32_t Flags, const String& ListName) override {
    (void)Flags;
    (void)ListName;
    // Empty for any flags and list name, even after ListUsers or LogIn, so callers always take
    // their path for no items.
    return DynArray<SharedRef<OnlineListedItem>>();
  }

  int32_t Finds = 0;
  int32_t LogIns = 0;
  int32_t Lists = 0;
  int32_t Clears = 0;
};

// The player interface (24): keeps what it is told.
class ScriptedPlayerInterface final : public OnlinePlayerInterface {
 public:
  void SendPlayerValue(const OnlineUniqueIdBase& Player, int32_t Value) override {
    Values.Add(std::make_pair(Player.ToString(), Value));
  }
  void SendPlayerRecord(uint64_t Value, const OnlinePlayerRecord& Record, bool Flag) override {
    // The three arrays run in parallel: index 1 in each describes the second call. They have to be
    // appended to together, or values and records no longer match.
    RecordValues.Add(Value);
    Records.Add(Record);
    RecordFlags.Add(Flag);
  }
  // Each value with its player's text, in order.
  DynArray<std::pair<String, int32_t>> Values;
  DynArray<uint64_t> RecordValues;
  DynArray<OnlinePlayerRecord> Records;
  DynArray<bool> RecordFlags;
};

// Keeps each interface under its concrete type so that tests can reach the recorded fields, while
// other code gets it by number as a general interface reference.
class ScriptedOnlineService final : public OnlineServiceBase {
 public:
  static constexpr const char16_t* Name = u"Scripted";
  static constexpr const char16_t* ModuleName = u"OnlineBaseLayerScripted";

  explicit ScriptedOnlineService(const InternedName& InstanceName);
  OnlineInterfaceRef GetInterfaceByNumber(int32_t Number) override;
  // Makes the service lack (or have again) the interface of Number.
  void SetInterfacePresent(int32_t Number, bool Present);
  // Record the command (the fallback's with "fallback:") and take it when
  // TakesCommands (TakesFallbackCommands) is set.
  bool HandleCommand(World* InWorld, const char16_t*& Command, LogSink* Output) override {
    (void)Output;
    CommandWorld = InWorld;
    // Copies the text, since the characters belong to the caller, and leaves Command where it
    // pointed. The command is recorded whether or not it is then taken.
    HeardCommands.Add(String(Command));
    return TakesCommands;
  }
  bool HandleFallbackCommand(World* InWorld, const char16_t*& Command, LogSink* Output) override {
    (void)InWorld;
    (void)Output;
    // Both handlers write to HeardCommands, and the prefix keeps them apart: "stat" heard by both
    // is kept as "stat" and "fallback:stat". CommandWorld is set by HandleCommand only.
    String Heard(u"fallback:");
    Heard += Command;
    HeardCommands.Add(Heard);
    return TakesFallbackCommands;
  }
  bool IsVoiceOff() const override { return VoiceOff; }
  bool VoiceOff = false;
  // Both flags start as false, so commands are recorded but reported as not handled until a test
  // says otherwise.
  bool TakesCommands = false;
  bool TakesFallbackCommands = false;
  World* CommandWorld = nullptr;
  DynArray<String> HeardCommands;

  SharedRef<ScriptedValueInterface> Value;
  SharedRef<ScriptedQueryInterface> Query;
  SharedRef<ScriptedIdListInterface> IdList;
  SharedRef<ScriptedUserListInterface> UserList;
  SharedRef<ScriptedAccountInterface> Account;
  SharedRef<ScriptedNamedEntryInterface> NamedEntry;
  SharedRef<ScriptedProgressInterface> Progress;
  SharedRef<ScriptedNamedListInterface> NamedList;
  SharedRef<ScriptedAuxiliaryInterface> Auxiliary;
  SharedRef<ScriptedVoiceInterface> Voice;
  SharedRef<ScriptedUsersInterface> Users;
  SharedRef<ScriptedPlayerInterface> Players;
  // Every GetInterfaceByNumber call, by number.
  DynArray<int32_t> Lookups;

 private:
  // Holds numbers only, which lets an interface be withheld while its object, with its counters
  // and completions, stays in the service.
  DynArray<int32_t> Missing;
};

// Has no data members: what it sets up lives in the loaded module, so two environments alive at
// once would work on the same one. GetService returns a plain pointer that keeps nothing alive, so
// it should be fetched again and not used after UnloadModule or the end of the scope.
class ScriptedOnlineEnvironment {
 public:
  // Without WithService the module runs with no default service.
  explicit ScriptedOnlineEnvironment(bool WithService = true);
  ~ScriptedOnlineEnvironment();
  // Copying is ruled out because each copy's destructor would unload the module again, under the
  // feet of the remaining environment.
  ScriptedOnlineEnvironment(const ScriptedOnlineEnvironment&) = delete;
  ScriptedOnlineEnvironment& operator=(const ScriptedOnlineEnvironment&) = delete;

  // The default service (null when the module could not make it).
  ScriptedOnlineService* GetService() const;
  // Unloads the services module early (standing for a module not loaded).
  void UnloadModule();
  // Makes the loaded module report itself unavailable (or available).
  void SetModuleAvailable(bool Available);
};
