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
// tokens or a known action is not handled either.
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

// Interface 16: user identifiers and the local users.
class OnlineIdentityCommands : public OnlineInterfaceBase {
 public:
  virtual OnlineUserIdRef GetLocalUserId(int32_t LocalUserIndex) = 0;           // operation 30
  virtual OnlineUserIdRef MakeUserId(const DynArray<String>& Tokens) = 0;        // operation 32
  virtual int32_t GetLoginStatus(int32_t LocalUserIndex) = 0;                    // operation 34
  static constexpr int32_t SignedIn = 2;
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

// Interface 4: the service's cache.
class OnlineCacheCommands : public OnlineInterfaceBase {
 public:
  virtual void Refresh() = 0;  // operation 111
};

// Interface 20: groups of a user.
struct OnlineGroupEntry {
  OnlineUserIdRef Id;
  int32_t Count = 0;
};
class OnlineGroupCommands : public OnlineInterfaceBase {
 public:
  virtual void ReadUserList(const OnlineUserIdRef& User, int32_t Flags, const OnlineCommandCallback& Done) = 0;  // 5
  virtual DynArray<DynArray<OnlineGroupEntry>> GetGroups(const OnlineUserIdRef& User) = 0;                    // 6
  virtual void QueryEntry(const OnlineUserIdRef& User, const OnlineUserIdRef& Entry) = 0;                     // 3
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
