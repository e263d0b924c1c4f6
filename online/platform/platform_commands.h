#pragma once
// The platform's own console keywords, after the base layer's commands:
//   USERQUERY      ask the user-query interface (getter 10) about the own
//                  user; when the answer comes, every record of the user's
//                  list is applied back to the interface (its second text,
//                  count 1, flag set)
//   LEAVELOBBIES   leave the lobbies no session uses (the session service)
//   SESSIONDUMP    known, never handled here
// A keyword is matched on a copy of the cursor: the caller's cursor does
// not move. USERQUERY without its interface is handled and does nothing;
// LEAVELOBBIES without a session service is not handled.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "core/containers/string.h"
#include "online/base/online_service_base.h"

class LogSink;
class OnlinePlatformService;
class World;

extern const char16_t* const UserQueryKeyword;
extern const char16_t* const LeaveLobbiesKeyword;
extern const char16_t* const ThirdKeyword;

// A record of the user-query interface's list.
struct UserQueryRecord {
  String Texts[4];
};

// The interface the USERQUERY keyword uses.
class PlatformUserQueryCommands : public OnlineInterfaceBase {
 public:
  using DoneFunction = BoundFunction<void(bool, const OnlineUniqueIdRef&)>;
  virtual void StartUserQuery(const OnlineUniqueIdRef& User) = 0;
  // The handle of the stored listener (0 for none).
  virtual uint64_t AddUserQueryDone(const DoneFunction& Done) = 0;
  virtual void RemoveUserQueryDone(uint64_t Handle) = 0;
  virtual DynArray<UserQueryRecord> ReadUserRecords(const OnlineUniqueIdRef& User) = 0;
  virtual void ApplyUserRecord(const OnlineUniqueIdRef& User, const String& Text, int32_t Count, bool Flag) = 0;
};

// What the LEAVELOBBIES keyword asks of the session service.
class PlatformLobbyCommands {
 public:
  virtual ~PlatformLobbyCommands() = default;
  virtual void LeaveUnusedLobbies() = 0;
};

// The getter number of the user-query interface.
inline constexpr int32_t UserQueryGetterNumber = 10;

// The handles the USERQUERY keyword registered, by interface (main thread;
// the service's shutdown drops the entries of its interfaces).
HashMap<const void*, uint64_t>& GetPendingUserQueries();

// The platform's keywords (the base layer's commands are tried first by the
// service's handler).
bool HandlePlatformCommand(OnlinePlatformService& Service, World* InWorld, const char16_t* Cursor, LogSink* Output);
