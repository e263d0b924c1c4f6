/*
 * Sets up a game world with one player and a scripted online service for each test, and turns what
 * an action broadcasts into lines of text that a test can compare. Listen binds the listener to an
 * action's success and failure lists by function name, and each bound function adds one line to
 * Heard. Broadcasts wait in the main thread's queue, so a test calls RunQueued before it looks at
 * Heard. Two further helpers supply an engine with a settable running instance and swap the
 * process-wide engine pointer for one scope.
 */
#pragma once
// The world, players and listener the online action tests share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/objects/field_declarations.h"
#include "host/world/engine_object.h"
#include "host/world/players.h"
#include "host/objects/script_delegate.h"
#include "host/tasks/task_scheduler.h"
#include "host/testing/log_capture.h"
#include "host/world/world.h"
#include "online/actions/online_action_support.h"
#include "online/actions/service_forwarders.h"
#include "online/actions/testing/scripted_online_service.h"

// An engine whose running instance a test sets.
class RunningEngine final : public EngineObject {
  DECLARE_REFLECTED_CLASS(RunningEngine, EngineObject)

 public:
  // Null until a test sets Instance, which is how an engine without a running instance is played.
  ReflectedObject* GetRunningInstance() const override { return Instance; }
  ReflectedObject* Instance = nullptr;
};

// Publishes Engine (null: none) as the running engine for one scope.
class PublishedEngine {
 public:
  // Previous is initialised before the body replaces the pointer, so it holds the old engine.
  // Scopes can nest as long as they end in reverse order, each putting back what it found.
  explicit PublishedEngine(EngineObject* Engine) : Previous(GetEngineObject()) { SetEngineObject(Engine); }
  ~PublishedEngine() { SetEngineObject(Previous); }
  // A copy would restore the previous engine a second time, at the end of its own life.
  PublishedEngine(const PublishedEngine&) = delete;
  PublishedEngine& operator=(const PublishedEngine&) = delete;

 private:
  // Not owned; it has to outlive this scope, since the destructor publishes it again.
  EngineObject* Previous;
};

// Records what it heard, with the payload of the kinds the actions send.
class OnlineTestListener : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(OnlineTestListener, ReflectedObject)

 public:
  OnlineTestListener() = default;
  void Success() { Heard.push_back("success"); }
  void Failure() { Heard.push_back("failure"); }
  void SuccessValue(OnlineValuePayload& P) { Heard.push_back("success " + std::to_string(P.Value)); }
  void FailureValue(OnlineValuePayload& P) { Heard.push_back("failure " + std::to_string(P.Value)); }
  void SuccessInt(OnlineInt32Payload& P) { Heard.push_back("success " + std::to_string(P.Value)); }
  void FailureInt(OnlineInt32Payload& P) { Heard.push_back("failure " + std::to_string(P.Value)); }
  void SuccessEntries(OnlineUserEntriesPayload& P) { Heard.push_back("success " + Describe(P)); }
  void FailureEntries(OnlineUserEntriesPayload& P) { Heard.push_back("failure " + Describe(P)); }
  void SuccessTextQuery(OnlineTextQueryPayload& P) { Heard.push_back("success " + Describe(P)); }
  void FailureTextQuery(OnlineTextQueryPayload& P) { Heard.push_back("failure " + Describe(P)); }
  void SuccessRecords(OnlineTextRecordsPayload& P) { Heard.push_back("success " + std::to_string(P.Records.GetCount())); }
  void FailureRecords(OnlineTextRecordsPayload& P) { Heard.push_back("failure " + std::to_string(P.Records.GetCount())); }
  void SuccessIds(OnlineIdListPayload& P) { Heard.push_back("success " + std::to_string(P.Records.GetCount())); }
  void FailureIds(OnlineIdListPayload& P) { Heard.push_back("failure " + std::to_string(P.Records.GetCount())); }
  // Records only whether a player came with the payload, not which one.
  void SuccessPlayer(OnlinePlayerPayload& P) { Heard.push_back(P.Player ? "success player" : "success null"); }
  void FailurePlayer(OnlinePlayerPayload& P) { Heard.push_back(P.Player ? "failure player" : "failure null"); }
  void SuccessSettings(OnlineSettingsQueryPayload& P) { Heard.push_back("success " + std::to_string(P.Count)); }
  void FailureSettings(OnlineSettingsQueryPayload& P) { Heard.push_back("failure " + std::to_string(P.Count)); }
  void SuccessSettingsEntries(OnlineSettingsEntriesPayload& P) { Heard.push_back("success " + Describe(P)); }
  void FailureSettingsEntries(OnlineSettingsEntriesPayload& P) { Heard.push_back("failure " + Describe(P)); }
  void SuccessText(OnlineTextPayload& P) { Heard.push_back("success " + Narrow(P.Text)); }
  // Has neither prefix that Listen uses, so it has to be bound by its own name. Succeeded as 1
  // with an empty Error gives "data 1 ", with the space at the end.
  void Data(OnlineDataPayload& P) { Heard.push_back("data " + std::to_string(P.Succeeded) + " " + Narrow(P.Error)); }
  void FailureText(OnlineTextPayload& P) { Heard.push_back("failure " + Narrow(P.Text)); }

  static std::string Narrow(const String& Text) {
    std::string Out;
    // Each UTF-16 unit is cut down to one char, so only ASCII text survives: U+0141 would come out
    // as "A".
    for (int32_t I = 0; I < Text.GetLength(); ++I) Out += char(Text.GetText()[I]);
    return Out;
  }
  static std::string Describe(const OnlineUserEntriesPayload& P) {
    std::string Out = std::to_string(P.Code);
    // An entry's three texts are joined without a gap. Code 4 with one entry of Ann, Bo and Cy
    // reads "4 AnnBoCy"; without entries it is just "4".
    for (const OnlineUserEntry& Entry : P.Entries) Out += " " + Narrow(Entry.Text0) + Narrow(Entry.Text1) + Narrow(Entry.Text2);
    return Out;
  }
  // The count, then each entry's owner name and ping.
  static std::string Describe(const OnlineSettingsEntriesPayload& P) {
    std::string Out = std::to_string(P.Entries.GetCount());
    for (const OnlineSettingsEntry& Entry : P.Entries) {
      Out += " " + Narrow(Entry.OwnerName) + ":" + std::to_string(Entry.GetPing());
    }
    return Out;
  }
  static std::string Describe(const OnlineTextQueryPayload& P) {
    // Only the first of the record's texts is shown, so differences in the others do not appear in
    // Heard.
    return std::to_string(P.Code) + " " + Narrow(P.Record.Texts[0]);
  }

  // Listens to both lists through the functions named Success<Kind> and
  // Failure<Kind> (Kind empty: no payload read).
  void Listen(ScriptDelegateList& OnSuccess, ScriptDelegateList& OnFailure, const std::u16string& Kind = u"") {
    // The names are put together at run time: Kind "Entries" binds SuccessEntries and
    // FailureEntries. Renaming a function above breaks this without a compile error, and Kind has
    // to fit the payload that the lists broadcast.
    ScriptMulticastDelegate::AddUnique(OnSuccess, this, InternedName((u"Success" + Kind).c_str()));
    ScriptMulticastDelegate::AddUnique(OnFailure, this, InternedName((u"Failure" + Kind).c_str()));
  }

  std::vector<std::string> Heard;
};

// A world with a player whose state and local user carry ids, and the
// scripted online service as the default service.
class OnlineActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
    Player = ConstructObject<PlayerObject>(TheWorld);
    State = ConstructObject<PlayerStateObject>(TheWorld);
    User = ConstructObject<LocalUser>(TheWorld);
    // The state and the local user carry the same id, so an action finds user 42 whichever of the
    // two it asks.
    State->SetUniqueId(MakeScriptedId(42));
    State->SetStateName(InternedName(u"GameState"));
    User->SetUniqueId(MakeScriptedId(42));
    User->SetLocalUserIndex(1);
    Player->SetPlayerState(State);
    Player->SetLocalUser(User);
    // Kept outside the world, so it can still be checked after DestroyWorld.
    Listener = ConstructObject<OnlineTestListener>(GetDefaultObjectOwner());
    Environment = std::make_unique<ScriptedOnlineEnvironment>();
    // Belongs to Environment and is valid only as long as that lives.
    Service = Environment->GetService();
    ASSERT_NE(Service, nullptr);
  }
  void TearDown() override {
    // Queued broadcasts run while the service, world and listener still exist; after the next
    // steps they would reach objects that are gone.
    RunQueued();
    Environment.reset();
    // Null when the test has already called DestroyWorld.
    if (TheWorld) TheWorld->MarkForDisposal();
    Listener->MarkForDisposal();
    CollectGarbage();
  }

  // Runs the main thread's queued tasks and ticks the world's timers.
  void RunQueued() {
    // Repeats until a pass handles no task, because a task may queue another one.
    while (GetTaskScheduler().ProcessThreadQueue(TaskThreadMain) > 0) {
    }
    // One call moves the world by a full second. The tick is skipped for a world that is gone or
    // marked for disposal.
    if (TheWorld && !TheWorld->IsPendingDisposal()) TheWorld->Tick(1.0f);
  }
  void DestroyWorld() {
    // Everything built inside the world may be collected with it, so the pointers to those objects
    // are cleared as well. The listener and the service stay usable, which lets a test complete a
    // request after its world went.
    TheWorld->MarkForDisposal();
    CollectGarbage();
    TheWorld = nullptr;
    Player = nullptr;
    State = nullptr;
    User = nullptr;
  }
  // The lines at verbosity 3 that contain Fragment.
  static int CountWarnings(const LogCapture& Log, const std::u16string& Fragment) {
    int Count = 0;
    for (const LogCapture::Line& Line : Log.Lines()) {
      // Counts lines, not matches: a line that holds Fragment twice adds 1.
      if (Line.Verbosity == 3 && Line.Text.find(Fragment) != std::u16string::npos) ++Count;
    }
    return Count;
  }

  World* TheWorld = nullptr;
  PlayerObject* Player = nullptr;
  PlayerStateObject* State = nullptr;
  LocalUser* User = nullptr;
  OnlineTestListener* Listener = nullptr;
  std::unique_ptr<ScriptedOnlineEnvironment> Environment;
  ScriptedOnlineService* Service = nullptr;
};
