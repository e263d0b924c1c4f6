#pragma once
// Developer console commands of an online service. The service's command
// handler passes the command text here; keywords are consumed from the
// cursor one after another (letter case ignored), and the commands call the
// service's interfaces, which it hands out by the operation number of their
// getter (OnlineCommandInterfaceSlot). An interface the service does not
// have makes its commands do nothing.
//
// Command tree (the first match wins):
//   USERS FIND <index> <id text...>   look a user up (index 0 to 4)
//   USERS LOGIN [<index>] [args...]   log the local user in (index 0 to 3)
//   USERS LIST | USERS CLEAR          list or clear the users
//   CACHE REFRESH                     refresh the service's cache
//   PRESENCE REFRESH                  ask for the presence of every known user
//   GROUPS QUERY READ|ITEMS|MEMBERS <id text>
// An index is read as the run-time reads an integer ("x" is 0); one that is
// negative or out of range is refused with a message on the output (a
// refused command counts as handled). USERS FIND answers not handled on
// every path: the request it starts does not keep the command from the
// handlers after this one. GROUPS QUERY without its two interfaces, its two
// tokens or a known action is not handled either. GROUPS QUERY READ reports
// the read's completion to the service (OnUserListRead) through a callable
// that holds the service's own shared reference
// (OnlineServiceBase::GetSharedReference), so a read that completes after
// everyone else let the service go still finds it; a service that no shared
// reference holds is not told.
#include <cstdint>

#include "core/diagnostics.h"
#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/online_service_base.h"

class World;

using OnlineUserIdRef = OnlineUniqueIdRef;
using OnlineCommandCallback = BoundFunction<void(const OnlineUserIdRef&, bool)>;

// The getter operations through which a service hands out the interfaces.
enum class OnlineCommandInterfaceSlot : int32_t {
  Cache = 4,
  Users = 5,
  Identity = 16,
  Groups = 20,
  Presence = 26,
};

// A local user request's three texts.
struct OnlineLocalUserRequest {
  String Texts[3];
};
using OnlineIndexCompletion = BoundFunction<void(int32_t, bool)>;

// Interface 16: user identifiers and the local users (the account interface
// of the online actions). The operations after the first three answer as a
// service without them would until a service overrides them.
class OnlineIdentityCommands : public OnlineInterfaceBase {
 public:
  virtual OnlineUserIdRef GetLocalUserId(int32_t LocalUserIndex) = 0;           // operation 30
  virtual OnlineUserIdRef MakeUserId(const DynArray<String>& Tokens) = 0;        // operation 32
  virtual int32_t GetLoginStatus(int32_t LocalUserIndex) = 0;                    // operation 34
  static constexpr int32_t SignedIn = 2;

  // The names the online actions know these by.
  OnlineUserIdRef GetUserIdOfLocalUser(int32_t LocalUserIndex) { return GetLocalUserId(LocalUserIndex); }
  int32_t GetLoginState(int32_t LocalUserIndex) { return GetLoginStatus(LocalUserIndex); }

  // The user's display name; false when the service does not know it.
  virtual bool GetDisplayName(String& Out, const OnlineUniqueIdBase& User) {
    (void)Out;
    (void)User;
    return false;
  }
  // An id made from its text form (empty when the text names none).
  virtual OnlineUserIdRef MakeUserIdFromText(const String& Text) {
    (void)Text;
    return OnlineUserIdRef();
  }
  // The local-user request (operations 13 to 15) and check (18 to 20):
  // completions are kept per local user index (0 to 3) and run with
  // (index, success).
  virtual uint64_t AddLocalUserRequestCompletion(int32_t LocalUserIndex, const OnlineIndexCompletion& Completion) {
    (void)LocalUserIndex;
    (void)Completion;
    return 0;
  }
  virtual bool RequestLocalUser(int32_t LocalUserIndex, const OnlineLocalUserRequest& Request) {
    (void)LocalUserIndex;
    (void)Request;
    return false;
  }
  virtual void RemoveLocalUserRequestCompletion(int32_t LocalUserIndex, uint64_t Handle) {
    (void)LocalUserIndex;
    (void)Handle;
  }
  // Whether a kept request completion of the user is bound to Object.
  virtual bool HasLocalUserRequestFor(int32_t LocalUserIndex, const void* Object) const {
    (void)LocalUserIndex;
    (void)Object;
    return false;
  }
  virtual uint64_t AddLocalUserCheckCompletion(int32_t LocalUserIndex, const OnlineIndexCompletion& Completion) {
    (void)LocalUserIndex;
    (void)Completion;
    return 0;
  }
  virtual bool CheckLocalUser(int32_t LocalUserIndex) {
    (void)LocalUserIndex;
    return false;
  }
  virtual void RemoveLocalUserCheckCompletion(int32_t LocalUserIndex, uint64_t Handle) {
    (void)LocalUserIndex;
    (void)Handle;
  }
  virtual bool HasLocalUserCheckFor(int32_t LocalUserIndex, const void* Object) const {
    (void)LocalUserIndex;
    (void)Object;
    return false;
  }
};

// An item of the users interface's lists.
class OnlineListedItem {
 public:
  virtual ~OnlineListedItem() = default;
  virtual OnlineUserIdRef GetId() const = 0;  // operation 1
};

// Interface 5: users.
class OnlineUserCommands : public OnlineInterfaceBase {
 public:
  virtual void FindUser(int32_t Flags, const OnlineUserIdRef& Id) = 0;                        // operation 76
  virtual void LogIn(const OnlineUserIdRef& User, const DynArray<String>& Arguments) = 0;     // operation 61
  virtual void ListUsers() = 0;                                                               // operation 71
  virtual void ClearUsers() = 0;                                                              // operation 80
  virtual DynArray<SharedRef<OnlineListedItem>> GetItems(int32_t Flags, const String& ListName) = 0;  // operation 57
};

class OnlineSettingsRecord;
class OnlineSettingsEntry;
class SessionSearch;
struct SessionSearchResult;
using OnlineNameCompletion = BoundFunction<void(const InternedName&, bool)>;

// Interface 4: the service's cache and named entries (the named-entry
// interface of the online actions; on the platform service, its sessions).
// The operations after Refresh answer as a service without them would until
// a service overrides them.
class OnlineCacheCommands : public OnlineInterfaceBase {
 public:
  virtual void Refresh() = 0;  // operation 111
  // How many entries (sessions) the interface holds.
  virtual int32_t GetEntryCount() { return 0; }

  // Creating an entry (operations 8, 10, 11) and starting it (14 to 16):
  // completions run with (entry name, success).
  virtual uint64_t AddCreateEntryCompletion(const OnlineNameCompletion& Completion) {
    (void)Completion;
    return 0;
  }
  virtual bool CreateEntry(const OnlineUserIdRef& User, const InternedName& EntryName,
                           const OnlineSettingsRecord& Settings) {
    (void)User;
    (void)EntryName;
    (void)Settings;
    return false;
  }
  virtual void RemoveCreateEntryCompletion(uint64_t Handle) { (void)Handle; }
  virtual uint64_t AddStartEntryCompletion(const OnlineNameCompletion& Completion) {
    (void)Completion;
    return 0;
  }
  virtual bool StartEntry(const InternedName& EntryName) {
    (void)EntryName;
    return false;
  }
  virtual void RemoveStartEntryCompletion(uint64_t Handle) { (void)Handle; }
  // A command on an entry (operations 29 to 31).
  virtual uint64_t AddEntryCommandCompletion(const OnlineNameCompletion& Completion) {
    (void)Completion;
    return 0;
  }
  virtual bool RunEntryCommand(const InternedName& EntryName, const OnlineNameCompletion& Done) {
    (void)EntryName;
    (void)Done;
    return false;
  }
  virtual void RemoveEntryCommandCompletion(uint64_t Handle) { (void)Handle; }
  // The entry's state (0 for an entry the interface does not know; an entry
  // in state 2 or 6 may be ended or destroyed).
  virtual int32_t GetEntryState(const InternedName& EntryName) {
    (void)EntryName;
    return 0;
  }
  // Ending and destroying an entry: completions run with (entry name,
  // success).
  virtual uint64_t AddEndEntryCompletion(const OnlineNameCompletion& Completion) {
    (void)Completion;
    return 0;
  }
  virtual bool EndEntry(const InternedName& EntryName) {
    (void)EntryName;
    return false;
  }
  virtual void RemoveEndEntryCompletion(uint64_t Handle) { (void)Handle; }
  virtual uint64_t AddDestroyEntryCompletion(const OnlineNameCompletion& Completion) {
    (void)Completion;
    return 0;
  }
  virtual bool DestroyEntry(const InternedName& EntryName) {
    (void)EntryName;
    return false;
  }
  virtual void RemoveDestroyEntryCompletion(uint64_t Handle) { (void)Handle; }
  // The entry's settings (owned by the interface), or null.
  virtual OnlineSettingsRecord* FindEntry(const InternedName& EntryName) {
    (void)EntryName;
    return nullptr;
  }
  // The text form of the id that the entry's session information reports;
  // false when the entry or its information is missing.
  virtual bool GetEntryIdText(const InternedName& EntryName, String& Out) {
    (void)EntryName;
    (void)Out;
    return false;
  }
  // Whether Player is in the entry: its owner (the hosting user) or a
  // player registered with it; false for an entry the interface does not
  // know.
  virtual bool IsPlayerInEntry(const InternedName& EntryName, const OnlineUniqueIdBase& Player) {
    (void)EntryName;
    (void)Player;
    return false;
  }
  // The text form of the id that a found entry's session information
  // reports; false when it has no information.
  virtual bool GetFoundEntryIdText(const OnlineSettingsEntry& Entry, String& Out) {
    (void)Entry;
    (void)Out;
    return false;
  }
  // Registers a player with the entry (Flag: the player was invited).
  virtual bool RegisterPlayer(const InternedName& EntryName, const OnlineUniqueIdBase& Player, bool Flag) {
    (void)EntryName;
    (void)Player;
    (void)Flag;
    return false;
  }
  virtual bool UpdateEntry(const InternedName& EntryName, OnlineSettingsRecord& Settings, bool Refresh) {
    (void)EntryName;
    (void)Settings;
    (void)Refresh;
    return false;
  }
  // Starts an entry for two arguments of the caller under a predefined name.
  virtual bool StartEntryFor(uint64_t First, uint64_t Second, const InternedName& Name) {
    (void)First;
    (void)Second;
    (void)Name;
    return false;
  }
  virtual void EntryOperationA(uint64_t First, uint64_t Second) {
    (void)First;
    (void)Second;
  }
  virtual void EntryOperationB(uint64_t First, uint64_t Second) {
    (void)First;
    (void)Second;
  }
  // A search for entries (operations 46, 48, 49): the search collects its
  // results; completions run with success.
  virtual uint64_t AddFindEntriesCompletion(const BoundFunction<void(bool)>& Completion) {
    (void)Completion;
    return 0;
  }
  virtual bool FindEntries(const OnlineUserIdRef& User, const SharedRef<SessionSearch, RefMode::Plain>& Search) {
    (void)User;
    (void)Search;
    return false;
  }
  virtual void RemoveFindEntriesCompletion(uint64_t Handle) { (void)Handle; }
  // Joining a found entry under a name (operations 64, 66, 67):
  // completions run with (entry name, result code; 0 is success).
  virtual uint64_t AddJoinEntryCompletion(const BoundFunction<void(const InternedName&, int32_t)>& Completion) {
    (void)Completion;
    return 0;
  }
  virtual bool JoinEntry(const OnlineUserIdRef& User, const InternedName& EntryName, const OnlineSettingsEntry& Entry) {
    (void)User;
    (void)EntryName;
    (void)Entry;
    return false;
  }
  virtual void RemoveJoinEntryCompletion(uint64_t Handle) { (void)Handle; }
  // Entries found for a local user outside a search:
  // completions run with (success, local user index, the user's id, the
  // entry found). AcceptFoundEntry says whether such an entry is to be
  // joined.
  virtual uint64_t AddFoundEntryCompletion(
      const BoundFunction<void(bool, int32_t, const OnlineUserIdRef&, const SessionSearchResult&)>& Completion) {
    (void)Completion;
    return 0;
  }
  virtual void RemoveFoundEntryCompletion(uint64_t Handle) { (void)Handle; }
  virtual bool AcceptFoundEntry(bool Success, int32_t LocalUserIndex, const OnlineUserIdRef& User) {
    (void)Success;
    (void)LocalUserIndex;
    (void)User;
    return false;
  }
  // The text to travel to for a joined entry on the port of PortKind
  // (operation 90); false when there is none.
  virtual bool GetConnectText(const InternedName& EntryName, String& Out, const InternedName& PortKind) {
    (void)EntryName;
    (void)Out;
    (void)PortKind;
    return false;
  }
  // The same for a found entry (a search result), which need not be joined.
  virtual bool GetConnectTextOfEntry(const OnlineSettingsEntry& Entry, String& Out, const InternedName& PortKind) {
    (void)Entry;
    (void)Out;
    (void)PortKind;
    return false;
  }
};

// Interface 20: groups of a user.
struct OnlineGroupEntry {
  OnlineUserIdRef Id;
  int32_t Count = 0;
};
// A user of the user list: its status and its three texts.
class OnlineListedUser {
 public:
  virtual ~OnlineListedUser() = default;
  String Texts[3];
};
struct OnlineUserListEntry {
  uint8_t Status = 0;
  SharedRef<OnlineListedUser> User;
};
inline constexpr uint8_t OnlineUserListStatusPending = 2;
inline constexpr uint8_t OnlineUserListStatusAccepted = 6;
struct OnlineUserListSendRecord {
  String Target;
  String Text;
  int32_t Count = 1;
};
struct OnlineResult;
using OnlineResultCompletion = BoundFunction<void(const OnlineResult&)>;

// Interface 20: groups of a user (the user-list interface of the online
// actions). The operations after the first three answer as a service
// without them would until a service overrides them.
class OnlineGroupCommands : public OnlineInterfaceBase {
 public:
  virtual void ReadUserList(const OnlineUserIdRef& User, int32_t Flags, const OnlineCommandCallback& Done) = 0;  // 5
  virtual DynArray<DynArray<OnlineGroupEntry>> GetGroups(const OnlineUserIdRef& User) = 0;                    // 6
  virtual void QueryEntry(const OnlineUserIdRef& User, const OnlineUserIdRef& Entry) = 0;                     // 3

  // Sends the records to the user's list (operation 2); Done runs once.
  virtual bool SendToUserList(const OnlineUserIdRef& User, const DynArray<OnlineUserListSendRecord>& Records,
                              const OnlineResultCompletion& Done) {
    (void)User;
    (void)Records;
    (void)Done;
    return false;
  }
  // Acts on one entry of the user's list (accepts it).
  virtual void ActOnListEntry(const OnlineUserIdRef& User, const OnlineUserListEntry& Entry) {
    (void)User;
    (void)Entry;
  }
  // Copies the user's list as read last.
  virtual void CopyUserList(const OnlineUserIdRef& User, DynArray<OnlineUserListEntry>& Out) {
    (void)User;
    Out.Empty();
  }
};

// Interface 26: presence.
class OnlinePresenceCommands : public OnlineInterfaceBase {
 public:
  virtual void QueryPresence(const OnlineUserIdRef& User, const OnlineCommandCallback& Done) = 0;  // operation 2
};

// A service that answers the console commands.
class OnlineCommandTarget {
 public:
  virtual ~OnlineCommandTarget() = default;
  // The interface of a getter operation, or an empty reference.
  virtual OnlineInterfaceRef GetCommandInterface(OnlineCommandInterfaceSlot Slot) = 0;
  // Completion of a user list read (see HandleOnlineCommandGroupC).
  virtual void OnUserListRead(const OnlineUserIdRef& User, bool Succeeded) {
    (void)User;
    (void)Succeeded;
  }
};

// Each returns whether the command was one of the tree's.
bool HandleOnlineCommand(OnlineCommandTarget& Service, World* InWorld, const char16_t*& Cursor, LogSink* Output);
bool HandleOnlineCommandGroupA(OnlineCommandTarget& Service, World* InWorld, const char16_t*& Cursor, LogSink* Output);
bool HandleOnlineCommandGroupB(OnlineCommandTarget& Service, World* InWorld, const char16_t*& Cursor, LogSink* Output);
bool HandleOnlineCommandGroupC(OnlineCommandTarget& Service, World* InWorld, const char16_t*& Cursor, LogSink* Output);

// The first local user (0 to 3) that is valid and signed in, else the first
// valid one, else an empty reference.
OnlineUserIdRef FindFirstSignedInUser(OnlineIdentityCommands& Identity);

// Asks for every group entry of a user (GROUPS QUERY ITEMS).
void ListUserItems(OnlineCommandTarget& Service, const OnlineUserIdRef& User, LogSink* Output);

// The list name the presence command asks the users interface for.
extern const char16_t* const KnownUsersListName;
