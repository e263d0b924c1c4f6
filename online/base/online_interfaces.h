#pragma once
// The interfaces an online service hands out, numbered by the getter
// operation through which it hands them out (OnlineInterfaceNumbers, one
// table for every layer), and the records their operations exchange.
//
// A service answers OnlineServiceBase::GetInterfaceByNumber with a
// thread-safe SharedRef to the interface of a number, or an empty one when
// it lacks it; the named getters of OnlineServiceBase sit on top of it.
// Three numbers already had a class in the base layer's command tree, which
// stays the one class for its number, extended here: 4 OnlineCacheCommands
// (the named-entry interface), 16 OnlineIdentityCommands (the account
// interface) and 20 OnlineGroupCommands (the user-list interface).
//
// Operations added to an interface answer as a service without them would
// (empty, false, no handle, a failed status) until the service overrides
// them, so that a service implements only what it offers.
//
// Completions are BoundFunctions the interface keeps (add ... completion,
// answering a handle, removed again by that handle) or runs once (those
// passed with the request); the interface calls them on the main thread.
//
// Main thread only, except where a service says otherwise.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/text/names.h"
#include "online/base/online_commands.h"
#include "online/base/online_result.h"
#include "online/base/online_service_base.h"
#include "online/base/online_settings_record.h"
#include "online/base/variant_value.h"

// The getter numbers of the interfaces.
namespace OnlineInterfaceNumbers {
inline constexpr int32_t NamedEntry = 4;
inline constexpr int32_t Users = 5;
inline constexpr int32_t Value = 12;
inline constexpr int32_t Voice = 13;
inline constexpr int32_t Auxiliary = 14;
inline constexpr int32_t Account = 16;
inline constexpr int32_t Query = 18;
inline constexpr int32_t IdList = 19;
inline constexpr int32_t UserList = 20;
inline constexpr int32_t Progress = 22;
inline constexpr int32_t Player = 24;
inline constexpr int32_t Presence = 26;
inline constexpr int32_t NamedList = 31;
}  // namespace OnlineInterfaceNumbers

struct OnlineInterfaceSlot {
  int32_t Number;
  const char16_t* Name;
};
// Every numbered interface, by number.
inline constexpr OnlineInterfaceSlot OnlineInterfaceSlots[] = {
    {OnlineInterfaceNumbers::NamedEntry, u"NamedEntry"}, {OnlineInterfaceNumbers::Users, u"Users"},
    {OnlineInterfaceNumbers::Value, u"Value"},           {OnlineInterfaceNumbers::Voice, u"Voice"},
    {OnlineInterfaceNumbers::Auxiliary, u"Auxiliary"},   {OnlineInterfaceNumbers::Account, u"Account"},
    {OnlineInterfaceNumbers::Query, u"Query"},           {OnlineInterfaceNumbers::IdList, u"IdList"},
    {OnlineInterfaceNumbers::UserList, u"UserList"},     {OnlineInterfaceNumbers::Progress, u"Progress"},
    {OnlineInterfaceNumbers::Player, u"Player"},         {OnlineInterfaceNumbers::Presence, u"Presence"},
    {OnlineInterfaceNumbers::NamedList, u"NamedList"},
};
static_assert(int32_t(OnlineCommandInterfaceSlot::Cache) == OnlineInterfaceNumbers::NamedEntry);
static_assert(int32_t(OnlineCommandInterfaceSlot::Users) == OnlineInterfaceNumbers::Users);
static_assert(int32_t(OnlineCommandInterfaceSlot::Identity) == OnlineInterfaceNumbers::Account);
static_assert(int32_t(OnlineCommandInterfaceSlot::Groups) == OnlineInterfaceNumbers::UserList);
static_assert(int32_t(OnlineCommandInterfaceSlot::Presence) == OnlineInterfaceNumbers::Presence);

// The handle of a kept completion (0: none was kept).
using OnlineCompletionHandle = uint64_t;

// ---------------------------------------------------------------------------
// Records

// A user of a listed result: three texts.
struct OnlineUserEntry {
  String Text0;
  String Text1;
  String Text2;
};

// A record of a text query.
struct OnlineTextRecord {
  String Texts[5];
  int32_t Value = 0;
  String MoreTexts[5];
};

struct OnlineTextQueryResult {
  int32_t First = 0;
  int32_t Second = 0;
  OnlineTextRecord Record;
};

struct OnlineTextListResult {
  uint64_t Word = 0;
  DynArray<OnlineTextRecord> Records;
};

struct OnlineEntryListResult {
  uint64_t Word = 0;
  DynArray<OnlineUserEntry> Entries;
};

// What a named-value read asks for, and what it answers per user.
struct OnlineNamedValueRequest {
  InternedName Name;
  int32_t Flag = 0;
};
struct OnlineNamedValueUser {
  NameVariantMap Values;
};
struct OnlineNamedValueResult {
  InternedName First;
  InternedName Second;
  DynArray<OnlineNamedValueRequest> Requests;
  DynArray<OnlineNamedValueUser> Users;
};

// The fields of one entry of a listed-id result.
struct OnlineIdListFields {
  struct LinkedId {
    uint64_t Value = 0;
    OnlineUniqueIdRef Id;
  };
  String Name;
  OnlineUniqueIdRef Id;
  LinkedId Linked[3];
  uint64_t ExtraValues[2] = {0, 0};
  OnlineUniqueIdRef ExtraId;
  uint64_t Counts[2] = {0, 0};
  String Text;
  uint64_t TailValues[3] = {0, 0, 0};
  HashMap<String, String> Attributes;
};

// An entry of the id-list interface's list.
class OnlineIdListEntry : public OnlineIdListFields {
 public:
  virtual ~OnlineIdListEntry() = default;
};

// The settings object a settings query fills: named values.
class OnlineQuerySettings {
 public:
  virtual ~OnlineQuerySettings() = default;
  virtual void SetFloat(const InternedName& Name, float Value) {
    VariantValue Stored;
    Stored.SetFloat(Value);
    Values.Add(Name, std::move(Stored));
  }
  NameVariantMap Values;
};

// The progress interface's answers.
struct OnlineEntryDescription {
  DisplayText Texts[3];
  uint8_t Flag = 0;
};
struct OnlineEntryProgress {
  String Identifier;
  double Progress = 0.0;
};
// Status 0 is success.
inline constexpr int32_t OnlineStatusOk = 0;
inline constexpr int32_t OnlineStatusUnsupported = -1;

// ---------------------------------------------------------------------------
// Completion signatures

using OnlineSuccessCompletion = BoundFunction<void(bool)>;
using OnlineCodeCompletion = BoundFunction<void(int32_t)>;
using OnlineValueCompletion = BoundFunction<void(uint64_t, bool)>;
using OnlineIdListCompletion = BoundFunction<void(bool, uint64_t, uint64_t)>;
using OnlineNameCodeCompletion = BoundFunction<void(const InternedName&, int32_t)>;
using OnlineTextCompletion = BoundFunction<void(const String&, bool)>;
using OnlineIdCompletion = BoundFunction<void(const OnlineUniqueIdRef&)>;

// ---------------------------------------------------------------------------
// Interfaces

// 12: values of users.
class OnlineValueInterface : public OnlineInterfaceBase {
 public:
  // Reads the named values of Users into Result (operation 1).
  virtual bool ReadValues(const DynArray<OnlineUniqueIdRef>& Users, const SharedRef<OnlineNamedValueResult>& Result) {
    (void)Users;
    (void)Result;
    return false;
  }
  virtual OnlineCompletionHandle AddReadValuesCompletion(const OnlineSuccessCompletion& Completion) {  // 5
    (void)Completion;
    return 0;
  }
  virtual void RemoveReadValuesCompletion(OnlineCompletionHandle Handle) { (void)Handle; }  // 6
  // Asks for one value (operation 11).
  virtual bool RequestValue(const uint64_t* Value) {
    (void)Value;
    return false;
  }
  virtual OnlineCompletionHandle AddRequestValueCompletion(const OnlineValueCompletion& Completion) {  // 12
    (void)Completion;
    return 0;
  }
  virtual void RemoveRequestValueCompletion(OnlineCompletionHandle Handle) { (void)Handle; }  // 13
  // Writes the player's values under the state name, then commits them.
  virtual bool WriteValues(const InternedName& StateName, const OnlineUniqueIdBase& User,
                           const NameVariantMap& Values) {
    (void)StateName;
    (void)User;
    (void)Values;
    return false;
  }
  virtual bool CommitValues(const InternedName& StateName) {
    (void)StateName;
    return false;
  }
};

// 18: queries by text.
class OnlineQueryInterface : public OnlineInterfaceBase {
 public:
  virtual bool QueryTextList(const DynArray<String>& Texts, const SharedRef<OnlineTextListResult>& Result) {  // 1
    (void)Texts;
    (void)Result;
    return false;
  }
  virtual OnlineCompletionHandle AddTextListCompletion(const OnlineSuccessCompletion& Completion) {  // 2
    (void)Completion;
    return 0;
  }
  virtual void RemoveTextListCompletion(OnlineCompletionHandle Handle) { (void)Handle; }  // 3
  virtual bool QueryText(const String& Text, const SharedRef<OnlineTextQueryResult>& Result) {  // 7
    (void)Text;
    (void)Result;
    return false;
  }
  virtual OnlineCompletionHandle AddTextCompletion(const OnlineCodeCompletion& Completion) {  // 8
    (void)Completion;
    return 0;
  }
  virtual void RemoveTextCompletion(OnlineCompletionHandle Handle) { (void)Handle; }  // 9
  virtual bool QueryEntryList(const DynArray<String>& Texts, const SharedRef<OnlineEntryListResult>& Result) {  // 12
    (void)Texts;
    (void)Result;
    return false;
  }
  virtual OnlineCompletionHandle AddEntryListCompletion(const OnlineCodeCompletion& Completion) {  // 13
    (void)Completion;
    return 0;
  }
  virtual void RemoveEntryListCompletion(OnlineCompletionHandle Handle) { (void)Handle; }  // 14
};
// Codes of the text and entry-list queries.
inline constexpr int32_t OnlineQueryTextFound = 1;
inline constexpr int32_t OnlineQueryNoInterface = 5;
inline constexpr int32_t OnlineQueryNoService = 4;
inline constexpr int32_t OnlineQueryEntryListFailed = 2;
inline constexpr int32_t OnlineQueryEntryListFound = 6;

// 19: lists of ids.
class OnlineIdListInterface : public OnlineInterfaceBase {
 public:
  // Starts the read; Completion runs once (operation 8).
  virtual bool ReadIdList(const OnlineUniqueIdRef& User, const DynArray<String>& Texts,
                          OnlineIdListCompletion Completion) {
    (void)User;
    (void)Texts;
    (void)Completion;
    return false;
  }
  // Copies the list read (operation 9).
  virtual void CopyIdList(DynArray<SharedRef<OnlineIdListEntry>>& Out) { Out.Empty(); }
};

// 22: progress of users on named entries.
class OnlineProgressInterface : public OnlineInterfaceBase {
 public:
  virtual void QuerySettings(const OnlineUniqueIdRef& User, const SharedRef<OnlineQuerySettings>& Settings,
                             OnlineValueCompletion Completion) {  // 1
    (void)User;
    (void)Settings;
    (void)Completion;
  }
  virtual void DisableForUser(const OnlineUniqueIdRef& User, OnlineValueCompletion Completion) {  // 2
    (void)User;
    (void)Completion;
  }
  virtual void EnableForUser(const OnlineUniqueIdRef& User, OnlineValueCompletion Completion) {  // 3
    (void)User;
    (void)Completion;
  }
  virtual int32_t ReadUserProgress(const OnlineUniqueIdBase& User, const String& EntryName,
                                   OnlineEntryProgress& Out) {
    (void)User;
    (void)EntryName;
    (void)Out;
    return OnlineStatusUnsupported;
  }
  virtual int32_t DescribeEntry(const String& EntryName, OnlineEntryDescription& Out) {
    (void)EntryName;
    (void)Out;
    return OnlineStatusUnsupported;
  }
};

// A list of the named-list interface, found by its name.
class OnlineNamedList {
 public:
  virtual ~OnlineNamedList() = default;
  virtual bool GetItem(int32_t Index, String& Out) const = 0;
  virtual int32_t GetTotalCount() const = 0;
  virtual int32_t GetFilledCount() const = 0;
  // Reads, writes or reads a range of the list's stored bytes; Completion
  // (the list's name, success) runs once.
  virtual void Read(OnlineTextCompletion Completion, int32_t First, int32_t Second) {
    (void)First;
    (void)Second;
    Completion.ExecuteIfBound(String(), false);
  }
  virtual void Write(const DynArray<uint8_t>& Bytes, int32_t Flags, OnlineTextCompletion Completion) {
    (void)Bytes;
    (void)Flags;
    Completion.ExecuteIfBound(String(), false);
  }
  virtual void ReadRange(int32_t First, int32_t Second, OnlineTextCompletion Completion) {
    (void)First;
    (void)Second;
    Completion.ExecuteIfBound(String(), false);
  }
};

// Hears the outcome of a named-list load.
class OnlineLoadListener {
 public:
  virtual ~OnlineLoadListener() = default;
  // The read finished (Succeeded: Bytes hold what was read); Text names it.
  virtual void OnLoadComplete(bool Succeeded, const DynArray<uint8_t>& Bytes, const String& Text) = 0;
  virtual void OnLoadFailed() = 0;
};
struct OnlineLoadRequest {
  int32_t First = 0;
  int32_t Second = 0;
  int32_t Third = 0;
  uint8_t Flag = 0;
};

// 31: named lists.
class OnlineNamedListInterface : public OnlineInterfaceBase {
 public:
  // The listener of loads (operation 1), and a load (operation 2).
  virtual void SetLoadListener(const SharedRef<OnlineLoadListener>& Listener) { (void)Listener; }
  virtual bool Load(const OnlineLoadRequest& Request) {
    (void)Request;
    return false;
  }
  // The list of Name, or an empty reference (operation 7).
  virtual SharedRef<OnlineNamedList> FindList(const String& Name) {
    (void)Name;
    return SharedRef<OnlineNamedList>();
  }
  // The archive version that writes to a list use (operation 11).
  virtual int32_t GetWriteVersion() const { return 0; }
};

// 14: auxiliary requests.
class OnlineAuxiliaryInterface : public OnlineInterfaceBase {
 public:
  // Asks for the id of a local user; Completion runs once with it. False
  // when the request was refused (Completion is then not run).
  virtual bool RequestLocalUserId(int32_t LocalUserIndex, int32_t First, int32_t Second,
                                  OnlineIdCompletion Completion) {
    (void)LocalUserIndex;
    (void)First;
    (void)Second;
    (void)Completion;
    return false;
  }
  virtual bool QueryFlag() { return false; }
  // Turns the auxiliary feature a value names on or off.
  virtual void EnableValue(uint64_t Value) { (void)Value; }
  virtual void DisableValue(uint64_t Value) { (void)Value; }
  // The text the sessions this process advertises carry for those who
  // find them (the service's measure of where it is), asked only while
  // IsTextReady answers true.
  virtual bool IsTextReady() { return false; }
  virtual String GetText() { return String(); }
  // What a found session's text gives this process (operation 3): a
  // non-negative metric (the round trip in milliseconds), or -1 when the
  // text tells nothing.
  virtual int32_t TextToMetric(const String& Text) {
    (void)Text;
    return -1;
  }
};

// 13: the voice interface.
class OnlineVoiceInterface : public OnlineInterfaceBase {
 public:
  virtual bool MuteRemoteTalker(uint8_t LocalUserIndex, const OnlineUniqueIdBase& Talker, bool SystemWide) {
    (void)LocalUserIndex;
    (void)Talker;
    (void)SystemWide;
    return false;
  }
  virtual bool UnmuteRemoteTalker(uint8_t LocalUserIndex, const OnlineUniqueIdBase& Talker, bool SystemWide) {
    (void)LocalUserIndex;
    (void)Talker;
    (void)SystemWide;
    return false;
  }
  virtual SharedRef<OnlineInterfaceBase> GetLocalUserVoiceObject(uint8_t LocalUserIndex) {
    (void)LocalUserIndex;
    return SharedRef<OnlineInterfaceBase>();
  }
  virtual int32_t GetVoiceCount() { return 0; }
  // Turns a local user's voice on or off.
  virtual void EnableLocalUser(int32_t LocalUserIndex) { (void)LocalUserIndex; }
  virtual void DisableLocalUser(int32_t LocalUserIndex) { (void)LocalUserIndex; }
  // The voice console commands' operations: with the typed words as one
  // text (each word followed by a space), or without words.
  virtual void RunVoiceCommandFlagged(const String& Words, bool Flag) {
    (void)Words;
    (void)Flag;
  }
  virtual void RunVoiceCommand(const String& Words) { (void)Words; }
  virtual void RunVoiceCommandWithoutWords() {}

  // Talkers: the local users who speak and the remote players heard (the
  // session service registers a session's players and lets them go). The
  // base has no voice: registrations answer false.
  virtual bool RegisterLocalTalker(uint32_t LocalUserIndex) {
    (void)LocalUserIndex;
    return false;
  }
  // Every local user who plays in a world.
  virtual void RegisterLocalTalkers() {}
  virtual bool RegisterRemoteTalker(const OnlineUniqueIdRef& Talker) {
    (void)Talker;
    return false;
  }
  virtual bool UnregisterLocalTalker(uint32_t LocalUserIndex) {
    (void)LocalUserIndex;
    return false;
  }
  virtual void UnregisterAllLocalTalkers() {}
  virtual bool UnregisterRemoteTalker(const OnlineUniqueIdRef& Talker) {
    (void)Talker;
    return false;
  }
  virtual void UnregisterAllRemoteTalkers() {}
};

// The voice interface's operations by the numbers other services call them
// with.
struct OnlineVoiceSlots {
  static constexpr int32_t UnregisterAllLocalTalkers = 10;
  static constexpr int32_t UnregisterRemoteTalker = 12;
  static constexpr int32_t UnregisterAllRemoteTalkers = 13;
};

// A record about players a service is told: four bytes, a byte the sender
// clears, four values and two lists the sender leaves empty.
struct OnlinePlayerRecord {
  uint8_t Bytes[4] = {0, 0, 0, 0};
  uint8_t Cleared = 0;
  int32_t Values[4] = {0, 0, 0, 0};
  DynArray<uint8_t> FirstList;
  DynArray<uint8_t> SecondList;
};

// The player interface (24): values about players the service is told.
class OnlinePlayerInterface : public OnlineInterfaceBase {
 public:
  virtual void SendPlayerValue(const OnlineUniqueIdBase& Player, int32_t Value) {
    (void)Player;
    (void)Value;
  }
  virtual void SendPlayerRecord(uint64_t Value, const OnlinePlayerRecord& Record, bool Flag) {
    (void)Value;
    (void)Record;
    (void)Flag;
  }
};

// ---------------------------------------------------------------------------
// The getters of a service (empty references when it lacks the interface).

template <typename Interface>
SharedRef<Interface> GetOnlineInterface(OnlineServiceBase& Service, int32_t Number) {
  return Service.GetInterfaceByNumber(Number).template StaticCast<Interface>();
}
inline SharedRef<OnlineCacheCommands> GetNamedEntryInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlineCacheCommands>(Service, OnlineInterfaceNumbers::NamedEntry);
}
inline SharedRef<OnlineValueInterface> GetValueInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlineValueInterface>(Service, OnlineInterfaceNumbers::Value);
}
inline SharedRef<OnlineVoiceInterface> GetVoiceInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlineVoiceInterface>(Service, OnlineInterfaceNumbers::Voice);
}
inline SharedRef<OnlineAuxiliaryInterface> GetAuxiliaryInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlineAuxiliaryInterface>(Service, OnlineInterfaceNumbers::Auxiliary);
}
inline SharedRef<OnlineIdentityCommands> GetAccountInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlineIdentityCommands>(Service, OnlineInterfaceNumbers::Account);
}
inline SharedRef<OnlineQueryInterface> GetQueryInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlineQueryInterface>(Service, OnlineInterfaceNumbers::Query);
}
inline SharedRef<OnlineIdListInterface> GetIdListInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlineIdListInterface>(Service, OnlineInterfaceNumbers::IdList);
}
inline SharedRef<OnlineGroupCommands> GetUserListInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlineGroupCommands>(Service, OnlineInterfaceNumbers::UserList);
}
inline SharedRef<OnlinePlayerInterface> GetPlayerInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlinePlayerInterface>(Service, OnlineInterfaceNumbers::Player);
}
inline SharedRef<OnlineProgressInterface> GetProgressInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlineProgressInterface>(Service, OnlineInterfaceNumbers::Progress);
}
inline SharedRef<OnlineNamedListInterface> GetNamedListInterface(OnlineServiceBase& Service) {
  return GetOnlineInterface<OnlineNamedListInterface>(Service, OnlineInterfaceNumbers::NamedList);
}
