// libFuzzer target of what the platform's requests read back from the SDK:
// the result records of asynchronous calls (lobbies made, joined and
// listed, leaderboards found, downloaded and uploaded to, user statistics,
// shared-file downloads) and the data the stand-in hands out (lobby data,
// leaderboard rows, a user's file, friends with their names and games,
// presence pairs, achievements, the own name), and the session service's
// join and nickname from the command line. Each input is a run of
// steps over a started service (started afresh every 256 inputs): a step byte, then what the step
// scripts (texts are a length byte and that many bytes, records as many
// bytes as the record, zeros past the end). The requests' steps run by
// hand on this thread with the calls held, each call answered with the
// record read here, then the main-thread finish. Nothing may crash, leak
// or hit undefined behaviour, and every request ends.
#include <cstdint>
#include <string>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "online/platform/achievements_service.h"
#include "online/platform/friends_service.h"
#include "online/platform/identity_service.h"
#include "online/platform/leaderboard_service.h"
#include "online/platform/leaderboard_tasks.h"
#include "online/platform/platform_files.h"
#include "online/platform/platform_service.h"
#include "online/platform/presence_service.h"
#include "online/platform/sdk_wrapper_module.h"
#include "online/platform/session_service.h"
#include "online/platform/session_tasks.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Sdk = OnlineSdkController;

constexpr uint64_t OwnId = 0x0110000100000005ull;
constexpr uint64_t ServerId = 0x0190000000000009ull;
constexpr uint64_t PeerIds[] = {0x0110000100000011ull, 0x0110000100000012ull, 0x0186000000000070ull, 0};

struct StepBytes {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  bool More() const { return At < Size; }
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  uint64_t Id() { return PeerIds[Byte() % 4]; }
  int32_t Small() { return int32_t(int8_t(Byte())); }
  std::string Text() {
    std::string Out;
    for (size_t Length = Byte(); Length > 0 && At < Size; --Length) Out.push_back(char(Data[At++]));
    return Out;
  }
  std::vector<uint8_t> Record(int32_t Bytes) {
    std::vector<uint8_t> Out(size_t(Bytes > 0 ? Bytes : 0), 0);
    for (uint8_t& Each : Out) Each = Byte();
    return Out;
  }
};

// Steps a request by hand: its first step makes the call (held), which is
// answered with a record of the input; then steps until it ends, then its
// finish.
void Drive(OnlineAsyncTask& Task, uint64_t& CallHandle, int32_t CallbackId, StepBytes& In) {
  Task.TickOnWorker();
  const std::vector<uint8_t> Record = In.Record(SdkCallResultSize(CallbackId));
  const bool Failed = In.Byte() & 1;
  if (CallHandle != 0) Sdk::CompleteCall(CallHandle, CallbackId, Record.data(), int32_t(Record.size()), Failed);
  for (int32_t Step = 0; Step < 8 && !Task.IsDone(); ++Step) {
    Task.TickOnWorker();
    GetSdkEntries().RunClientCallbacks();
  }
  Task.FinishOnMainThread();
  Task.NotifyListeners();
}

// Gives the service's board table a record of Name (a find's finish
// records its answer there) and, with Known, the board's handle, found by
// a find the stand-in answers from its own state (creating the board when
// missing): reads and uploads of the board then reach their own calls.
void PrepareBoard(OnlinePlatformService& Service, const InternedName& Name, bool Known) {
  const OnlineInterfaceRef Held = Service.GetLeaderboardService();
  auto* Boards = dynamic_cast<PlatformLeaderboardService*>(Held.Get());
  if (!Boards) return;
  Boards->EntriesLock.Lock();
  if (!Boards->FindEntry(Name)) {
    LeaderboardEntry Entry;
    Entry.Name = Name;
    Boards->Entries.Add(Entry);
  }
  Boards->EntriesLock.Unlock();
  if (!Known) return;
  Sdk::SetCallsHeld(false);
  FindLeaderboardTask Find(&Service, Name, 1, 0, false);
  for (int32_t Step = 0; Step < 8 && !Find.IsDone(); ++Step) {
    Find.TickOnWorker();
    GetSdkEntries().RunClientCallbacks();
  }
  Find.FinishOnMainThread();
  Sdk::SetCallsHeld(true);
}

struct Fixture {
  OnlinePlatformService Service{InternedName(u"Platform"), InternedName(u"Fuzz")};
  bool Up = false;

  bool Start() {
    Sdk::Reset();
    Sdk::SetAllInterfacesPresent();
    Sdk::SetOwnId(OwnId);
    Sdk::SetServerId(ServerId);
    Sdk::SetApplicationId(0x00ABCDEFu);
    Sdk::SetLoggedOn(SdkSide::Client, true);
    if (!GetModuleRegistry().Load(PlatformSdkModuleName) || !Service.Initialize()) return false;
    // The requests run here, step by step: no worker thread runs beside
    // them (what the queue gets waits for the next start).
    if (Service.Worker) {
      Service.Worker->Kill(true);
      delete Service.Worker;
      Service.Worker = nullptr;
    }
    Service.StartServerSdk();
    if (!dynamic_cast<PlatformSessionService*>(Service.GetSessionState().Get()))
      Service.SessionState = MakeShared<PlatformSessionService>(Service);
    Sdk::SetCallsHeld(true);
    return Up = true;
  }
  void Stop() {
    if (Up) Service.Shutdown();
    Up = false;
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    Sdk::Reset();
  }
};

void RunStep(OnlinePlatformService& Service, StepBytes& In) {
  const InternedName Game(u"Game");
  switch (In.Byte() % 13) {
    case 0: {
      CreateLobbyTask Task(&Service, Game, In.Byte() % 3, In.Small());
      Drive(Task, Task.CallHandle, 513, In);
      break;
    }
    case 1: {
      Sdk::LobbyScript Lobby;
      Lobby.Owner = In.Id();
      Lobby.Members = {Lobby.Owner};
      Lobby.Data = {{In.Text(), In.Text()}, {In.Text(), In.Text()}};
      const uint64_t Id = PeerIds[2];
      Sdk::AddLobby(Id, Lobby);
      JoinLobbyTask Task(&Service, Game, PlatformUniqueId(In.Byte() & 1 ? Id : In.Id()));
      Drive(Task, Task.CallHandle, 504, In);
      break;
    }
    case 2: {
      auto Search = MakeShared<SessionSearch, RefMode::Plain>();
      Search->SearchState = 1;
      Search->SearchOption = In.Byte() % 8;
      LobbySearchTask Task(&Service, Search);
      Drive(Task, Task.CallHandle, 510, In);
      break;
    }
    case 3: {
      const InternedName Board(FuzzText(In.Text()).c_str());
      PrepareBoard(Service, Board, false);
      FindLeaderboardTask Task(&Service, Board, In.Small(), In.Small(), In.Byte() & 1);
      Drive(Task, Task.CallHandle, 1104, In);
      break;
    }
    case 4: {
      const std::string Name = In.Text();
      Sdk::AddLeaderboard(Name.c_str(), In.Small(), In.Small(), {{OwnId, In.Small()}, {In.Id(), In.Small()}});
      LeaderboardReadRef Read = MakeShared<LeaderboardRead>();
      Read->Name = InternedName(FuzzText(Name).c_str());
      PrepareBoard(Service, Read->Name, true);
      DynArray<SharedUniqueId> Users;
      Users.Add(MakeShared<PlatformUniqueId, RefMode::Plain>(PlatformUniqueId(In.Id())));
      ReadLeaderboardEntriesTask Task(&Service, Users, Read, In.Byte() % 6, In.Small(), In.Small());
      Drive(Task, Task.CallHandle, 1105, In);
      break;
    }
    case 5: {
      Sdk::SetUserStat(OwnId, In.Text().c_str(), In.Small());
      LeaderboardReadRef Read = MakeShared<LeaderboardRead>();
      Read->Name = InternedName(FuzzText(In.Text()).c_str());
      RequestUserStatsTask Task(&Service, PlatformUniqueId(In.Byte() & 1 ? OwnId : In.Id()), Read, In.Byte() % 3,
                                In.Byte() & 1);
      Drive(Task, Task.CallHandle, 1101, In);
      break;
    }
    case 6: {
      const InternedName Board(FuzzText(In.Text()).c_str());
      PrepareBoard(Service, Board, true);
      UploadScoreTask Task(&Service, Board, InternedName(u"Rating"), In.Byte() % 4, In.Byte() & 1);
      Drive(Task, Task.CallHandle, 1106, In);
      break;
    }
    case 7: {
      Sdk::SetSharedFile(In.Byte(), In.Record(In.Byte()));
      SharedFileReadTask Task(&Service, ContentHandle(In.Byte()));
      Drive(Task, Task.CallHandle, 1317, In);
      break;
    }
    case 8: {
      // A user file as the SDK hands it back, whole or not at all.
      const std::string Name = In.Text();
      Sdk::SetUserFile(OwnId, Name.c_str(), In.Record(In.Byte() * 4));
      ReadUserFileTask Task(&Service, PlatformUniqueId(In.Byte() & 1 ? OwnId : In.Id()), String(FuzzText(Name)));
      for (int32_t Step = 0; Step < 4 && !Task.IsDone(); ++Step) Task.TickOnWorker();
      Task.NotifyListeners();
      break;
    }
    case 9: {
      const uint64_t Friend = In.Id();
      Sdk::AddFriend(Friend, In.Byte() % 8, In.Byte() % 8, In.Text().c_str());
      if (In.Byte() & 1) {
        Sdk::SetFriendGame(Friend, In.Byte() & 1 ? 0x00ABCDEFu : In.Byte(), PeerIds[In.Byte() % 4]);
      } else {
        Sdk::SetFriendGameServer(Friend, 0x00ABCDEFu, In.Byte(), In.Byte());
      }
      FriendsListReadTask Task(Service.GetFriendsService().Get(), In.Byte() % 2, String(FuzzText(In.Text())));
      Task.TickOnWorker();
      Task.FinishOnMainThread();
      break;
    }
    case 10: {
      const uint64_t User = In.Id();
      Sdk::SetPresence(User, In.Text().c_str(), In.Text().c_str());
      auto* Presence = static_cast<PlatformPresenceInterface*>(Service.GetService10().Get());
      if (!Presence) break;
      Presence->QueryPresence(PlatformUniqueId(User), PresenceCompletion());
      Presence->OnPresenceChanged(PlatformUniqueId(User));
      break;
    }
    case 11: {
      Sdk::SetAchievement(In.Text().c_str(), In.Byte() & 1, In.Byte(), {{In.Text(), In.Text()}});
      Sdk::SetOwnName(In.Text().c_str());
      if (auto* Identity = static_cast<PlatformIdentityService*>(Service.GetIdentityService().Get())) {
        Identity->GetPlayerNickname(0);
        Identity->GetLoginStatusText(0);
      }
      auto* Achievements = static_cast<PlatformAchievementsInterface*>(Service.GetService9().Get());
      if (!Achievements) break;
      QueryAchievementsTask Task(Achievements, PlatformUniqueId(OwnId), AchievementCompletion());
      uint64_t Handle = 0;
      Task.TickOnWorker();
      const std::vector<uint64_t> Handles = Sdk::GetCallHandles();
      if (!Handles.empty()) Handle = Handles.back();
      const std::vector<uint8_t> Record = In.Record(SdkCallResultSize(1101));
      if (Handle != 0) Sdk::CompleteCall(Handle, 1101, Record.data(), int32_t(Record.size()), In.Byte() & 1);
      for (int32_t Step = 0; Step < 4 && !Task.IsDone(); ++Step) Task.TickOnWorker();
      Task.FinishOnMainThread();
      break;
    }
    case 12: {
      // The join a command line asks for, and the nickname it gives.
      const ScopedCommandLine Line(FuzzText(In.Text()).c_str());
      if (auto* Sessions = dynamic_cast<PlatformSessionService*>(Service.GetSessionState().Get()))
        Sessions->ApplyCommandLineJoin();
      GetCommandLineNickname();
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  QuietFuzzLog();
  static Fixture* World = [] {
    auto* Made = new Fixture();
    if (!Made->Start()) std::abort();
    // Stopped before the statics the start made go (they were made first).
    std::atexit([] { World->Stop(); });
    return Made;
  }();
  // The service starts afresh every so many inputs: what the steps script
  // stays small, and the start's own work is not most of every run.
  static int32_t Inputs = 0;
  if (++Inputs % 256 == 0) {
    World->Stop();
    if (!World->Start()) std::abort();
  }
  StepBytes In{Data, Size};
  for (int32_t Steps = 0; In.More() && Steps < 16; ++Steps) RunStep(World->Service, In);
  return 0;
}
