#include "online/platform/platform_commands.h"

#include "core/containers/shared_ref.h"
#include "host/text/text_parsing.h"
#include "online/platform/platform_service.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/sdk_interfaces.h"

const char16_t* const UserQueryKeyword = u"USERQUERY";
const char16_t* const LeaveLobbiesKeyword = u"LEAVELOBBIES";
const char16_t* const ThirdKeyword = u"SESSIONDUMP";

HashMap<const void*, uint64_t>& GetPendingUserQueries() {
  static HashMap<const void*, uint64_t> Pending;
  return Pending;
}

namespace {

// The answer of a USERQUERY: the listener leaves the interface that runs it
// (found through the weak reference, so an interface that is gone is left
// alone), then a successful answer applies the user's records.
void FinishUserQueryCommand(const WeakRef<OnlineInterfaceBase>& Target, bool Succeeded, const OnlineUniqueIdRef& User) {
  const OnlineInterfaceRef Pinned = Target.Pin();
  auto* Queries = dynamic_cast<PlatformUserQueryCommands*>(Pinned.Get());
  if (!Queries) return;
  HashMap<const void*, uint64_t>& Pending = GetPendingUserQueries();
  if (const uint64_t* Handle = Pending.Find(Pinned.Get())) {
    Queries->RemoveUserQueryDone(*Handle);
    Pending.Remove(Pinned.Get());
  }
  if (!Succeeded) return;
  const DynArray<UserQueryRecord> Records = Queries->ReadUserRecords(User);
  for (const UserQueryRecord& Record : Records) Queries->ApplyUserRecord(User, Record.Texts[1], 1, true);
}

bool StartUserQueryCommand(OnlinePlatformService& Service) {
  const OnlineInterfaceRef Target = Service.GetCommandInterface(OnlineCommandInterfaceSlot(UserQueryGetterNumber));
  auto* Queries = dynamic_cast<PlatformUserQueryCommands*>(Target.Get());
  if (!Queries) return true;
  uint64_t Own = 0;
  if (auto* User = GetSdkInterface<SdkUserInterface>(SdkContext1)) User->GetOwnId(Own);
  const OnlineUniqueIdRef Id = MakeShared<const PlatformUniqueIdObject>(PlatformUniqueId(Own));
  const WeakRef<OnlineInterfaceBase> Weak(Target);
  const uint64_t Handle = Queries->AddUserQueryDone(PlatformUserQueryCommands::DoneFunction::CreateLambda(
      [Weak](bool Succeeded, const OnlineUniqueIdRef& User) { FinishUserQueryCommand(Weak, Succeeded, User); }));
  // A query still waiting on this interface gives up its listener: one
  // listener per interface, the one the map names.
  HashMap<const void*, uint64_t>& Pending = GetPendingUserQueries();
  if (const uint64_t* Earlier = Pending.Find(Target.Get())) Queries->RemoveUserQueryDone(*Earlier);
  Pending.Add(static_cast<const void*>(Target.Get()), Handle);
  Queries->StartUserQuery(Id);
  return true;
}

}  // namespace

bool HandlePlatformCommand(OnlinePlatformService& Service, World*, const char16_t* Cursor, LogSink*) {
  if (ConsumeCommandKeyword(Cursor, UserQueryKeyword)) return StartUserQueryCommand(Service);
  if (ConsumeCommandKeyword(Cursor, LeaveLobbiesKeyword)) {
    const OnlineInterfaceRef Sessions = Service.GetSessionService();
    auto* Lobbies = dynamic_cast<PlatformLobbyCommands*>(Sessions.Get());
    if (!Lobbies) return false;
    Lobbies->LeaveUnusedLobbies();
    return true;
  }
  return false;
}
