/*
 * Tests finding and joining entries, the accessors of a found entry, and the free functions that
 * broadcast entries or forward flags to the voice and auxiliary interfaces. The action tests
 * activate first and fire the scripted completion afterwards, which lets them change the service,
 * the address or the player in between and see what the action looks up late. Broadcast entries
 * are heard as a count followed by owner:ping pairs, so one string checks number, order and
 * content.
 */
#include <functional>

#include "online/actions/async_actions.h"
#include "online/actions/online_queries.h"
#include "online/actions/tests/online_action_test_support.h"

namespace {

// Builds an entry with 6 slots of which 2 are open, so GetSlotsTaken gives 4. Each call allocates
// a new id, which is why an entry's id starts with a single reference.
OnlineSettingsEntry MakeEntry(const char16_t* Owner, int32_t Ping) {
  OnlineSettingsEntry Entry;
  Entry.OwnerName = String(Owner);
  Entry.OwnerId = SharedRef<PlatformUniqueId, RefMode::Plain>(new PlatformUniqueId(0x0110000100000007ull));
  Entry.Settings.CountFirst = 6;
  Entry.OpenSecond = 2;
  Entry.ResultMetric = Ping;
  return Entry;
}

TEST_F(OnlineActionTest, FindEntriesSearchesWithItsQueryAndBroadcastsTheEntriesFound) {
  OnlineFindEntriesAction* Action = CreateFindEntries(TheWorld, Player, 5, true);
  ASSERT_NE(Action, nullptr);
  EXPECT_EQ(Action->MaxResults, 5);
  EXPECT_EQ(Action->Flag, 1);
  EXPECT_FALSE(Action->Search.IsValid());  // made by the activation
  Listener->Listen(Action->OnSuccess, Action->OnFailure, u"SettingsEntries");
  Action->Activate();
  ScriptedNamedEntryInterface& Entries = *Service->NamedEntry;
  EXPECT_EQ(Entries.Finds, 1);
  ASSERT_TRUE(Entries.LastSearch.IsValid());
  // The action and the interface share one search object, so results the interface puts into it
  // are visible to the action at completion.
  EXPECT_EQ(Entries.LastSearch.Get(), Action->Search.Get());
  EXPECT_EQ(Entries.LastSearch->SearchOption, 5);
  EXPECT_EQ(Entries.LastSearch->IsLanQuery, 1);
  // The four entries every search has, then the fifth, true.
  const TaggedNameVariantMap& Query = Entries.LastSearch->QuerySettings;
  EXPECT_EQ(Query.GetCount(), 5);
  bool Flag = false;
  EXPECT_TRUE(Query.GetBool(InternedName(OnlineFindEntriesAction::PresenceQueryName), Flag));
  EXPECT_TRUE(Flag);
  // Flag is still true from the check above, so reading false here proves that the stored value
  // was written to it.
  EXPECT_TRUE(Query.GetBool(InternedName(SessionSearch::QueryNames[3]), Flag));
  EXPECT_FALSE(Flag);
  EXPECT_TRUE(Listener->Heard.empty());
  EXPECT_EQ(Entries.CompleteFind(true, 2), 1);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 2 Host0:10 Host1:11"});
  EXPECT_EQ(Entries.FindDone.GetKeptCount(), 0);
  // The kept count alone could be 0 by other means; one removal shows that the registration was
  // taken back exactly once.
  EXPECT_EQ(Entries.FindDone.GetRemovals(), 1);

  // A failed search broadcasts an empty list, whatever it collected.
  Listener->Heard.clear();
  OnlineFindEntriesAction* Failing = CreateFindEntries(TheWorld, Player, 1, false);
  Listener->Listen(Failing->OnSuccess, Failing->OnFailure, u"SettingsEntries");
  Failing->Activate();
  EXPECT_EQ(Entries.LastSearch->IsLanQuery, 0);
  Entries.CompleteFind(false, 3);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure 0"});

  // Without the interface: the warning and OnFailure with an empty list.
  Listener->Heard.clear();
  Service->SetInterfacePresent(OnlineInterfaceNumbers::NamedEntry, false);
  LogCapture Log;
  OnlineFindEntriesAction* Lacking = CreateFindEntries(TheWorld, Player, 1, false);
  Listener->Listen(Lacking->OnSuccess, Lacking->OnFailure, u"SettingsEntries");
  Lacking->Activate();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure 0"});
  EXPECT_EQ(CountWarnings(Log, u"lacks the interface"), 1);
}

TEST_F(OnlineActionTest, JoinEntryTravelsThePlayerOnlyWhenTheJoinAndItsAddressSucceed) {
  struct Case {
    const char* Name;
    int32_t Code;
    const char16_t* ConnectText;
    const char* Heard;
    bool InterfaceGone = false;
  };
  // The row that withdraws the interface must stay last: nothing in the loop restores it, and its
  // registration remains kept, so a row after it would start from a changed state.
  const Case Cases[] = {
      {"joined", 0, u"10.0.0.9:7777", "success"},
      {"join refused", 3, u"10.0.0.9:7777", "failure"},
      {"no address", 0, u"", "failure"},
      {"interface gone before the completion", 0, u"10.0.0.9:7777", "failure", true},
  };
  ScriptedNamedEntryInterface& Entries = *Service->NamedEntry;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new player for each row, since travel left pending by the joined row would otherwise make
    // the failing rows look as if they had travelled.
    auto* Traveller = ConstructObject<PlayerObject>(TheWorld);
    Traveller->SetPlayerState(State);
    Listener->Heard.clear();
    OnlineJoinEntryAction* Action = CreateJoinEntry(TheWorld, Traveller, MakeEntry(u"Host", 55));
    ASSERT_NE(Action, nullptr);
    EXPECT_EQ(Action->Entry.GetPing(), 55);  // the ping is copied too
    Listener->Listen(Action->OnSuccess, Action->OnFailure);
    Action->Activate();
    EXPECT_EQ(Entries.LastEntryName, InternedName(PredefinedName::MainSession));
    EXPECT_EQ(Entries.LastJoined.OwnerName, String(u"Host"));
    // Same pointer: copying the entry shares the id instead of duplicating it.
    EXPECT_EQ(Entries.LastJoined.OwnerId.Get(), Action->Entry.OwnerId.Get());
    // Set after Activate and before the completion, so the test passes only if the address is
    // asked for once the join has completed.
    Entries.ConnectText = String(C.ConnectText);
    if (C.InterfaceGone) Service->SetInterfacePresent(OnlineInterfaceNumbers::NamedEntry, false);
    EXPECT_EQ(Entries.JoinDone.Complete(InternedName(PredefinedName::MainSession), C.Code), 1);
    EXPECT_EQ(Listener->Heard, std::vector<std::string>{C.Heard});
    // Without the interface the registration cannot be removed.
    EXPECT_EQ(Entries.JoinDone.GetKeptCount(), C.InterfaceGone ? 1 : 0);
    // Travel and success go together: a refused join, an empty address or a missing interface must
    // leave the player without pending travel.
    const bool Travelled = std::string(C.Heard) == "success";
    EXPECT_EQ(Traveller->HasPendingTravel(), Travelled);
    if (Travelled) {
      EXPECT_EQ(Traveller->GetPendingTravelAddress(), String(C.ConnectText));
      EXPECT_EQ(Entries.LastPortKind, InternedName(PredefinedName::HostPort));
    }
  }
}

TEST_F(OnlineActionTest, JoinCompletingAfterThePlayerIsGoneFailsWithoutTravel) {
  auto* Traveller = ConstructObject<PlayerObject>(TheWorld);
  Traveller->SetPlayerState(State);
  OnlineJoinEntryAction* Action = CreateJoinEntry(TheWorld, Traveller, MakeEntry(u"Host", 20));
  Listener->Listen(Action->OnSuccess, Action->OnFailure);
  Action->Activate();
  ScriptedNamedEntryInterface& Entries = *Service->NamedEntry;
  EXPECT_EQ(Entries.Joins, 1);
  Traveller->MarkForDisposal();
  CollectGarbage();
  // The action does not keep its player alive; after the collection its reference reads as null
  // while the action itself is still usable.
  EXPECT_EQ(Action->Player.Get(), nullptr);
  Entries.ConnectText = String(u"10.0.0.9:7777");
  // Code 0 and a usable address are supplied, so the missing player is the one thing left that can
  // turn this into a failure.
  EXPECT_EQ(Entries.JoinDone.Complete(InternedName(PredefinedName::MainSession), 0), 1);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure"});
  EXPECT_EQ(Entries.JoinDone.GetKeptCount(), 0);

  // Gone before its activation: the prologue's warning and OnFailure.
  Listener->Heard.clear();
  LogCapture Log;
  Action->Activate();
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"failure"});
  // Still 1 from the first activation: the second one stops before it reaches the interface.
  EXPECT_EQ(Entries.Joins, 1);
  EXPECT_EQ(CountWarnings(Log, u"no player state"), 1);
}

TEST(OnlineSettingsEntryAccessors, ReadTheEntryAsScriptsSeeIt) {
  // The values an untouched entry reports: a ping of 9999, so it does not pass for a fast host,
  // with no slots and an empty owner name.
  const OnlineSettingsEntry Fresh{};
  EXPECT_EQ(Fresh.GetPing(), 9999);
  EXPECT_EQ(Fresh.GetPublicSlots(), 0);
  EXPECT_EQ(Fresh.GetOwnerName().GetLength(), 0);
  OnlineSettingsEntry Entry = MakeEntry(u"Host", 31);
  EXPECT_EQ(Entry.GetPublicSlots(), 6);
  EXPECT_EQ(Entry.GetSlotsTaken(), 4);
  EXPECT_EQ(Entry.GetOwnerName(), String(u"Host"));
  Entry.OpenSecond = 9;  // more free places than slots: no clamp
  // 6 slots minus 9 open ones gives -3, so callers have to cope with a negative result.
  EXPECT_EQ(Entry.GetSlotsTaken(), -3);
}

TEST_F(OnlineActionTest, BroadcastSettingsEntriesHandsOutCopiesSharingTheIds) {
  DynArray<OnlineSettingsEntry> Entries;
  Entries.Add(MakeEntry(u"A", 1));
  Entries.Add(MakeEntry(u"B", 2));
  ScriptDelegateList List;
  // The listener's handler is bound by name, and that name has to match the payload the list
  // broadcasts.
  ScriptMulticastDelegate::AddUnique(List, Listener, InternedName(u"SuccessSettingsEntries"));
  BroadcastSettingsEntries(List, Entries);
  EXPECT_EQ(Listener->Heard, std::vector<std::string>{"success 2 A:1 B:2"});
  // The copies went with the broadcast: only the caller's array holds the ids.
  EXPECT_EQ(Entries[0].OwnerId.GetSharedReferenceCount(), 1);
  EXPECT_EQ(Entries[0].OwnerName, String(u"A"));
}

TEST_F(OnlineActionTest, VoiceAndAuxiliaryFlagForwardersReachTheirInterfaceOrNothing) {
  const OnlineServiceNamed Owner{InternedName()};
  SetLocalUserFlag(Owner, TheWorld, 2);
  ClearLocalUserFlag(Owner, TheWorld, 1);
  SetAuxiliaryValue(40);
  ClearAuxiliaryValue(41);
  ASSERT_EQ(Service->Voice->UserCalls.GetCount(), 2);
  // Calls are recorded as index and flag: setting records true, clearing records false, in the
  // order they were made.
  EXPECT_EQ(Service->Voice->UserCalls[0], std::make_pair(2, true));
  EXPECT_EQ(Service->Voice->UserCalls[1], std::make_pair(1, false));
  ASSERT_EQ(Service->Auxiliary->ValueCalls.GetCount(), 2);
  EXPECT_EQ(Service->Auxiliary->ValueCalls[0], std::make_pair(uint64_t(40), true));
  EXPECT_EQ(Service->Auxiliary->ValueCalls[1], std::make_pair(uint64_t(41), false));

  // Another service's name, or the interfaces gone: nothing (and the
  // forwarders themselves never log).
  {
    // A capture of its own, closed before Log opens, so the unknown service's message cannot reach
    // the check for an empty log at the end.
    const LogCapture Unknown;  // the services module reports the unknown service
    SetLocalUserFlag(OnlineServiceNamed{InternedName(u"Elsewhere")}, TheWorld, 0);
  }
  LogCapture Log;
  Service->SetInterfacePresent(OnlineInterfaceNumbers::Voice, false);
  Service->SetInterfacePresent(OnlineInterfaceNumbers::Auxiliary, false);
  SetLocalUserFlag(Owner, TheWorld, 0);
  SetAuxiliaryValue(1);
  // The totals from the first half are unchanged, so neither the unknown name nor the withdrawn
  // interfaces let a call through.
  EXPECT_EQ(Service->Voice->UserCalls.GetCount(), 2);
  EXPECT_EQ(Service->Auxiliary->ValueCalls.GetCount(), 2);
  EXPECT_TRUE(Log.Lines().empty());
}

}  // namespace
