#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dynamic_libraries.h"
#include "online/sdk/online_sdk.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Script = OnlineSdkController;

// A packed record's field as a value: the records keep the SDK's offsets,
// so their fields may sit misaligned and must not be bound by reference.
template <typename T>
T ByValue(T Value) {
  // EXPECT_EQ takes its operands by const reference; the copy made here gives it an aligned
  // temporary to bind to.
  return Value;
}

constexpr uint64_t Own = 0x1100001000000001ull;
constexpr uint64_t Ann = 0x1100001000000010ull;
constexpr uint64_t Bob = 0x1100001000000011ull;
constexpr uint32_t Application = 480;

// The client side up and logged on, every interface present; calls are
// answered from the stand-in's state in the next client pump.
class OnlineSdkServicesTest : public ::testing::Test {
 protected:
  // The controller is scripted before the client is initialised. Reset comes first, because it
  // would wipe anything set ahead of it.
  void SetUp() override {
    Script::Reset();
    Script::SetAllInterfacesPresent();
    Script::SetOwnId(Own);
    Script::SetApplicationId(Application);
    Script::SetLoggedOn(SdkSide::Client, true);
    Library = LoadDynamicLibrary(OnlineSdkLibraryFileName);
    // A fatal failure returns from SetUp here, before an entry is looked up in a null library, and
    // googletest then skips the test body.
    ASSERT_NE(Library, nullptr);
    ASSERT_TRUE(Entry<SdkClientInitialiseEntry>(OnlineSdkEntryNames::ClientInitialise)());
  }
  void TearDown() override {
    Script::Reset();
    FreeDynamicLibrary(Library);
  }
  template <typename T>
  T Entry(const char* Name) {
    // T must be the function pointer type that belongs to Name. The cast checks nothing, so a
    // wrong pairing still compiles.
    return reinterpret_cast<T>(GetDynamicLibraryEntry(Library, Name));
  }
  template <typename Interface>
  Interface* Find(int32_t Number) {
    // Number picks the version string, and Interface must be the type that goes with it, because
    // the cast cannot tell. The pairs used below are 2 social, 3 utilities, 5 lobbies, 6 server
    // lists, 7 remote files and 8 statistics.
    return static_cast<Interface*>(
        Entry<SdkFindInterfaceEntry>(OnlineSdkEntryNames::ClientFindInterface)(1, SdkInterfaceVersions[Number]));
  }
  void Pump() { Entry<SdkRunCallbacksEntry>(OnlineSdkEntryNames::RunClientCallbacks)(); }
  // Pumps once and fetches the call's record by the protocol of interface 3.
  template <typename Record>
  Record Result(uint64_t Handle, int32_t CallbackId) {
    // The caller's argument expression has already started the call, so this one pump is enough to
    // complete it unless calls are held. The pump also delivers whatever else is waiting on the
    // client side, which matters to tests that count queued callbacks.
    Pump();
    Record Out{};
    // Starts as true so that the last check passes only if the interface has really written false.
    bool Failed = true;
    auto* Utilities = Find<SdkUtilitiesInterface>(3);
    EXPECT_TRUE(Utilities->IsCallComplete(Handle, Failed));
    // Record and CallbackId must describe the same call. A fetch frees the record, so Result can
    // be used once per handle.
    EXPECT_TRUE(Utilities->GetCallResult(Handle, &Out, int32_t(sizeof(Out)), CallbackId, Failed));
    // Failed concerns the call itself. A refusal by the service arrives as a successful call whose
    // record carries a refusing code, which is why tests of refusals can use Result too.
    EXPECT_FALSE(Failed);
    return Out;
  }

  DynamicLibrary* Library = nullptr;
};

TEST_F(OnlineSdkServicesTest, FriendsAreListedByRelationshipMaskWithTheirNamesAndGames) {
  Script::AddFriend(Ann, 3, 1, "Ann");
  Script::AddFriend(Bob, 2, 0, "Bob");
  Script::SetFriendGame(Ann, Application, 0x0186000000000042ull);
  auto* Social = Find<SdkSocialInterface>(2);
  // Relationship 3 answers to mask bit 4 and relationship 2 to bit 2: mask 4 finds Ann alone, and
  // 4 | 2 finds Bob as well.
  EXPECT_EQ(Social->GetFriendCount(4), 1);
  EXPECT_EQ(Social->GetFriendByIndex(0, 4), Ann);
  // The index counts within the masked list, not among all friends. Mask 4 leaves one entry, so
  // index 1 is past the end and gives 0 although Bob exists.
  EXPECT_EQ(Social->GetFriendByIndex(1, 4), 0u);
  EXPECT_EQ(Social->GetFriendCount(4 | 2), 2);
  EXPECT_EQ(Social->GetFriendByIndex(-1, 6), 0u);
  EXPECT_STREQ(Social->GetNameOf(Bob), "Bob");
  EXPECT_EQ(Social->GetNameOf(0x77), nullptr);
  EXPECT_EQ(Social->GetRelationship(Ann), 3);
  EXPECT_EQ(Social->GetStatus(Ann), 1);
  SdkGameInfoRecord Game{};
  ASSERT_TRUE(Social->GetGameInfo(Ann, Game));
  EXPECT_EQ(ByValue(Game.Application), Application);
  EXPECT_EQ(ByValue(Game.GameId), 0x0186000000000042ull);
  EXPECT_FALSE(Social->GetGameInfo(Bob, Game));
  // User information is asked only of users the stand-in knows, and arrives
  // as callback 304.
  EXPECT_TRUE(Social->RequestUserInformation(Ann));
  EXPECT_FALSE(Social->RequestUserInformation(0x77));
  // Nothing has been pumped yet, so the accepted request still waits, and the refused one added
  // nothing.
  EXPECT_EQ(Script::GetQueuedCallbackCount(SdkSide::Client), 1);
  // Overlays, invitations and messages are recorded with their arguments.
  Social->ShowWebPage("https://example.invalid/a", 0);
  EXPECT_FALSE(Social->SendUserMessage(Ann, ""));
  EXPECT_TRUE(Social->InviteUser(Ann, "join me"));
  const auto Log = Script::GetCallLog();
  ASSERT_GE(Log.size(), 3u);
  // The last three entries are the web page, the refused empty message and the invitation. The
  // refused call is logged too; otherwise the page would not sit third from the end.
  EXPECT_EQ(Log[Log.size() - 3].Slot, 30);
  EXPECT_EQ(Log[Log.size() - 3].Arguments, "https://example.invalid/a 0");
  EXPECT_EQ(Log.back().Arguments, std::to_string(Ann) + " join me");
}

TEST_F(OnlineSdkServicesTest, PresencePairsArePerUserCappedAndCleared) {
  auto* Social = Find<SdkSocialInterface>(2);
  Script::SetPresence(Ann, "status", "In a match");
  ASSERT_TRUE(Social->SetPresence("status", "Menu"));
  ASSERT_TRUE(Social->SetPresence("map", "harbour"));
  ASSERT_TRUE(Social->SetPresence("status", "Lobby"));  // replaced in place
  // Three successful sets leave two keys, because the second "status" overwrites the first and
  // keeps index 0.
  EXPECT_EQ(Social->GetPresenceKeyCount(Own), 2);
  EXPECT_STREQ(Social->GetPresenceKeyByIndex(Own, 0), "status");
  EXPECT_STREQ(Social->GetPresenceValue(Own, "status"), "Lobby");
  EXPECT_EQ(Social->GetPresenceKeyByIndex(Own, 2), nullptr);
  // A missing key reads as an empty string, whereas an index past the end, as above, reads as
  // null.
  EXPECT_STREQ(Social->GetPresenceValue(Own, "missing"), "");
  EXPECT_STREQ(Social->GetPresenceValue(Ann, "status"), "In a match");
  EXPECT_TRUE(Social->SetPresence("map", ""));  // an empty value removes the key
  EXPECT_EQ(Social->GetPresenceKeyCount(Own), 1);
  EXPECT_FALSE(Social->SetPresence("", "x"));
  // Starts at 1 because "status" is still set: one key plus SdkMaxPresenceKeys - 1 new ones fills
  // the table exactly.
  for (int32_t Index = 1; Index < SdkMaxPresenceKeys; ++Index)
    ASSERT_TRUE(Social->SetPresence(("k" + std::to_string(Index)).c_str(), "v"));
  EXPECT_FALSE(Social->SetPresence("one-too-many", "v"));
  // The cap applies to new keys only; replacing a value needs no free place.
  EXPECT_TRUE(Social->SetPresence("status", "still replaceable"));
  Social->ClearPresence();
  EXPECT_EQ(Social->GetPresenceKeyCount(Own), 0);
  EXPECT_EQ(Social->GetPresenceKeyCount(Ann), 1);  // another user's pairs stay
}

TEST_F(OnlineSdkServicesTest, LobbiesAreCreatedJoinedChangedAndLeftThroughTheirState) {
  auto* Lobbies = Find<SdkLobbyInterface>(5);
  const SdkResult513 Created = Result<SdkResult513>(Lobbies->CreateLobby(2, 4), 513);
  ASSERT_EQ(ByValue(Created.Code), SdkResultOk);
  // Copied into a local because the record is packed; the calls and checks below then use an
  // aligned value.
  const uint64_t Lobby = Created.Value;
  ASSERT_NE(Lobby, 0u);
  uint64_t Owner = 0;
  Lobbies->GetLinkedId(Owner, Lobby);
  EXPECT_EQ(Owner, Own);
  EXPECT_EQ(Lobbies->GetMemberCount(Lobby), 1);
  EXPECT_EQ(Lobbies->GetMemberLimit(Lobby), 4);
  // Data pairs come back into the caller's capped buffers, cut and
  // terminated, never written past their capacity.
  ASSERT_TRUE(Lobbies->SetLobbyData(Lobby, "mapname", "harbour at dusk"));
  EXPECT_EQ(Lobbies->GetLobbyDataCount(Lobby), 1);
  // Both buffers are one byte longer than the capacity passed below, and the filler in that last
  // byte exposes an overrun. Capacity 4 turns "mapname" into "map" plus terminator, and capacity 5
  // turns the value into "harb" plus terminator.
  char Key[5], Value[6];
  std::memset(Key, 'K', sizeof(Key));
  std::memset(Value, 'V', sizeof(Value));
  ASSERT_TRUE(Lobbies->GetLobbyDataByIndex(Lobby, 0, Key, 4, Value, 5));
  EXPECT_STREQ(Key, "map");
  EXPECT_STREQ(Value, "harb");
  EXPECT_EQ(Key[4], 'K');
  EXPECT_EQ(Value[5], 'V');
  EXPECT_FALSE(Lobbies->GetLobbyDataByIndex(Lobby, 1, Key, 4, Value, 5));
  EXPECT_TRUE(Lobbies->RequestLobbyData(Lobby));  // answered as callback 505
  EXPECT_FALSE(Lobbies->RequestLobbyData(Lobby + 1000));
  EXPECT_EQ(Script::GetQueuedCallbackCount(SdkSide::Client), 1);

  // Someone else's lobby: joined while open, never changed by a member.
  Script::AddLobby(0x0186000000000900ull, {Ann, {Ann}, 2, 2, true, {{"mode", "ctf"}}});
  Script::AddLobby(0x0186000000000901ull, {Bob, {Bob, Ann}, 2, 2, true, {}});
  Script::AddLobby(0x0186000000000902ull, {Bob, {Bob}, 4, 2, false, {}});
  struct JoinCase {
    uint64_t Lobby;
    int32_t Code;
    int32_t Members;
  };
  // The first join takes its lobby from one member to its limit of two. The refused joins leave
  // the counts as scripted, and an unknown lobby counts 0 members.
  for (const JoinCase& Case : {JoinCase{0x0186000000000900ull, SdkResultOk, 2},
                               JoinCase{0x0186000000000901ull, SdkResultRefused, 2},   // full
                               JoinCase{0x0186000000000902ull, SdkResultRefused, 1},   // not joinable
                               JoinCase{0x0186000000000999ull, SdkResultRefused, 0}}) {  // unknown
    const SdkResult504 Joined = Result<SdkResult504>(Lobbies->JoinLobby(Case.Lobby), 504);
    EXPECT_EQ(ByValue(Joined.LobbyId), Case.Lobby);
    EXPECT_EQ(ByValue(Joined.Code), Case.Code) << Case.Lobby;
    EXPECT_EQ(Lobbies->GetMemberCount(Case.Lobby), Case.Members) << Case.Lobby;
  }
  // The join above made Own a member of this lobby, but Ann still owns it, so changes to its data
  // and its joinable state are refused.
  EXPECT_FALSE(Lobbies->SetLobbyData(0x0186000000000900ull, "mode", "tdm"));
  EXPECT_FALSE(Lobbies->SetJoinable(0x0186000000000900ull, false));
  uint64_t Member = 0;
  // Members are listed in order of joining: Ann is at 0 and Own, who came later, at 1.
  Lobbies->GetMemberByIndex(Member, 0x0186000000000900ull, 1);
  EXPECT_EQ(Member, Own);
  // The owner leaving hands the lobby to the next member; the last one
  // leaving removes it.
  Lobbies->LeaveLobby(0x0186000000000900ull);
  // Own was the sole member here, so this lobby disappears, while the one left just before keeps
  // Ann. Both departures show at once, without a pump.
  Lobbies->LeaveLobby(Lobby);
  Script::LobbyScript Left;
  ASSERT_TRUE(Script::GetLobby(0x0186000000000900ull, Left));
  EXPECT_EQ(Left.Members, std::vector<uint64_t>{Ann});
  EXPECT_FALSE(Script::GetLobby(Lobby, Left));
}

TEST_F(OnlineSdkServicesTest, ALobbyListKeepsToItsFiltersOnlyForOneRequest) {
  Script::AddLobby(1, {Ann, {Ann}, 4, 2, true, {{"mode", "ctf"}, {"level", "7"}}});
  Script::AddLobby(2, {Ann, {Ann}, 4, 2, true, {{"mode", "ctf"}, {"level", "3"}}});
  Script::AddLobby(3, {Ann, {Ann}, 4, 2, true, {{"mode", "tdm"}, {"level", "9"}}});
  Script::AddLobby(4, {Ann, {Ann, Bob}, 2, 2, true, {{"mode", "ctf"}, {"level", "8"}}});  // full
  Script::AddLobby(5, {Ann, {Ann}, 2, 2, false, {{"mode", "ctf"}, {"level", "8"}}});      // closed
  auto* Lobbies = Find<SdkLobbyInterface>(5);
  // Sends one list request with the filters added so far, then reads the ids back by index.
  // LobbyCount bounds the loop, and the order of the ids is part of what is checked.
  auto Listed = [&] {
    const int32_t Count = Result<SdkResult510>(Lobbies->RequestLobbyList(), 510).LobbyCount;
    std::vector<uint64_t> Ids;
    for (int32_t Index = 0; Index < Count; ++Index) {
      uint64_t Id = 0;
      Lobbies->GetLobbyByIndex(Id, Index);
      Ids.push_back(Id);
    }
    return Ids;
  };
  Lobbies->AddTextFilter("mode", "ctf", SdkComparison::Equal);
  Lobbies->AddNumberFilter("level", 5, SdkComparison::GreaterOrEqual);
  // The text filter drops lobby 3, and the number filter drops lobby 2 with level 3. Lobbies 4 and
  // 5 pass both filters but are full and closed, which leaves 1.
  EXPECT_EQ(Listed(), std::vector<uint64_t>{1});
  // The previous request used up the filters, so 2 and 3 return. The full and closed lobbies stay
  // out even without filters.
  EXPECT_EQ(Listed(), (std::vector<uint64_t>{1, 2, 3}));
  Lobbies->AddNearFilter("level", 8);
  // The near filter sorts and removes nothing. Levels 7, 3 and 9 lie 1, 5 and 1 away from 8, so 1
  // and 3 tie and keep their order, and 2 comes last.
  EXPECT_EQ(Listed(), (std::vector<uint64_t>{1, 3, 2}));
  Lobbies->AddTextFilter("mode", "ctf", SdkComparison::NotEqual);
  EXPECT_EQ(Listed(), std::vector<uint64_t>{3});
  // Starts at a value no lobby here has, which shows that an index past the one-entry list writes
  // 0 and does not leave the variable untouched.
  uint64_t Outside = 99;
  Lobbies->GetLobbyByIndex(Outside, 1);
  EXPECT_EQ(Outside, 0u);
}

TEST_F(OnlineSdkServicesTest, HeldCallsWaitForTheControllerAndScriptedRecordsWin) {
  auto* Lobbies = Find<SdkLobbyInterface>(5);
  auto* Utilities = Find<SdkUtilitiesInterface>(3);
  Script::SetCallsHeld(true);
  const uint64_t Handle = Lobbies->CreateLobby(2, 4);
  // While calls are held, a pump does not complete them, so the handle must still read as pending.
  Pump();
  bool Failed = false;
  EXPECT_FALSE(Utilities->IsCallComplete(Handle, Failed));
  const SdkResult513 Scripted{SdkResultRefused, {}, 0};
  ASSERT_TRUE(Script::CompleteCall(Handle, 513, &Scripted, sizeof(Scripted), true));
  Script::SetCallsHeld(false);
  Pump();
  SdkResult513 Out{};
  // The fetch succeeds although the call failed: the return value says that a record was
  // delivered, and Failed reports the call's outcome. Result expects Failed to be false, so the
  // fetch is written out here.
  ASSERT_TRUE(Utilities->GetCallResult(Handle, &Out, sizeof(Out), 513, Failed));
  EXPECT_TRUE(Failed);
  EXPECT_EQ(ByValue(Out.Code), SdkResultRefused);
  Script::LobbyScript Any;
  EXPECT_FALSE(Script::GetLobby(0x0186000000000001ull, Any));  // the scripted answer made no lobby
}

SdkServerRecord ServerRecord(uint64_t Id, uint32_t Ip, uint16_t QueryPort, uint32_t Of) {
  SdkServerRecord Record{};
  Record.ServerId = Id;
  Record.Ip = Ip;
  Record.QueryPort = QueryPort;
  Record.Application = Of;
  Record.Responded = 1;
  // Copies seven bytes, the six letters and the terminator. The other fields not set here stay
  // zero from the value initialisation.
  std::memcpy(Record.Name, "server", 7);
  return Record;
}

// Keeps the events as text in order of arrival, so a test can compare the whole sequence. It can
// also release its own request from inside a callback, which exercises a call back into the SDK
// during delivery.
struct ListListener : SdkServerListListener {
  void OnServerResponded(uint64_t Request, int32_t Index) override {
    Seen.push_back("responded " + std::to_string(Index));
    if (ReleaseOnFirst) Interface->ReleaseRequest(Request);
  }
  void OnServerFailed(uint64_t, int32_t Index) override { Seen.push_back("failed " + std::to_string(Index)); }
  void OnListComplete(uint64_t, int32_t) override { Seen.push_back("complete"); }
  std::vector<std::string> Seen;
  // Interface must be set before this is turned on, since it is null by default and the callback
  // uses it unchecked.
  bool ReleaseOnFirst = false;
  SdkServerListInterface* Interface = nullptr;
};

// Records each pair as "key=value", followed by how the query ended.
struct QueryListener : SdkServerQueryListener {
  void OnKeyValue(const char* Key, const char* Value) override { Seen.push_back(std::string(Key) + "=" + Value); }
  void OnKeyValuesFailed() override { Seen.push_back("failed"); }
  void OnKeyValuesComplete() override { Seen.push_back("complete"); }
  std::vector<std::string> Seen;
};

TEST_F(OnlineSdkServicesTest, ServerListsAreAnsweredThroughTheListenerInsideTheClientPump) {
  // The first flag puts a server on the LAN list instead of the internet list, and the second says
  // whether it responds.
  Script::AddServer(ServerRecord(0x9001, 0x0A000001, 27015, Application), false, true, {{"map", "harbour"}});
  Script::AddServer(ServerRecord(0x9002, 0x0A000002, 27015, Application), false, false, {}, true);
  Script::AddServer(ServerRecord(0x9003, 0x0A000003, 27015, 999), false, true);  // another application
  Script::AddServer(ServerRecord(0x9004, 0x7F000001, 27016, Application), true, true);
  auto* Lists = Find<SdkServerListInterface>(6);
  ListListener Internet, Lan, Releasing;
  const SdkKeyValue Filter{"gamedir", "arena"};
  const uint64_t Request = Lists->RequestInternetList(Application, &Filter, 1, &Internet);
  const uint64_t LanRequest = Lists->RequestLanList(Application, &Lan);
  ASSERT_TRUE(Request && LanRequest);
  EXPECT_TRUE(Internet.Seen.empty());  // nothing before the pump
  Pump();
  // Indices count within the request. The server of the other application and the LAN server take
  // no place, so the silent second server is index 1, and completion is still reported after its
  // failure.
  EXPECT_EQ(Internet.Seen, (std::vector<std::string>{"responded 0", "failed 1", "complete"}));
  EXPECT_EQ(Lan.Seen, (std::vector<std::string>{"responded 0", "complete"}));
  ASSERT_NE(Lists->GetServerRecord(Request, 0), nullptr);
  // Packed fields are read by value: the record keeps the SDK's offsets.
  const uint64_t First = Lists->GetServerRecord(Request, 0)->ServerId;
  const uint64_t Local = Lists->GetServerRecord(LanRequest, 0)->ServerId;
  EXPECT_EQ(First, 0x9001u);
  EXPECT_EQ(Local, 0x9004u);
  EXPECT_EQ(Lists->GetServerRecord(Request, 2), nullptr);
  Pump();
  EXPECT_EQ(Internet.Seen.size(), 3u);  // answered once
  Lists->ReleaseRequest(Request);
  // Releasing drops the request's records along with it, so an index that was valid before now
  // gives null.
  EXPECT_EQ(Lists->GetServerRecord(Request, 0), nullptr);
  EXPECT_EQ(Lists->RequestLanList(Application, nullptr), 0u);
  // A listener that releases its request hears nothing more of it.
  Releasing.Interface = Lists;
  Releasing.ReleaseOnFirst = true;
  Lists->RequestInternetList(Application, nullptr, 0, &Releasing);
  Pump();
  // Without the release this listener would also hear "failed 1" and "complete", as the first one
  // did.
  EXPECT_EQ(Releasing.Seen, std::vector<std::string>{"responded 0"});

  QueryListener Known, Failing, Unknown, Cancelled;
  // Query handles start at 0 and -1 marks a refusal, unlike list requests, where 0 is the refusal.
  EXPECT_GE(Lists->QueryServer(0x0A000001, 27015, &Known), 0);
  EXPECT_GE(Lists->QueryServer(0x0A000002, 27015, &Failing), 0);
  EXPECT_GE(Lists->QueryServer(0x0B000001, 27015, &Unknown), 0);
  Lists->CancelServerQuery(Lists->QueryServer(0x0A000001, 27015, &Cancelled));
  EXPECT_EQ(Lists->QueryServer(0x0A000001, 27015, nullptr), -1);
  Pump();
  EXPECT_EQ(Known.Seen, (std::vector<std::string>{"map=harbour", "complete"}));
  EXPECT_EQ(Failing.Seen, std::vector<std::string>{"failed"});
  EXPECT_EQ(Unknown.Seen, std::vector<std::string>{"failed"});
  EXPECT_TRUE(Cancelled.Seen.empty());
  // An answered query stays open until it is cancelled: the known, failing and unknown ones still
  // count, while the cancelled one and the one refused for its null listener do not.
  EXPECT_EQ(Script::GetOpenServerQueryCount(), 3);
}

TEST_F(OnlineSdkServicesTest, RemoteFilesBelongToTheLoggedOnUser) {
  auto* Files = Find<SdkRemoteFileInterface>(7);
  const uint8_t Save[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(Files->WriteFile("save.dat", Save, sizeof(Save)));
  Script::SetUserFile(Ann, "ann.dat", {9});
  EXPECT_EQ(Files->GetFileCount(), 1);
  int32_t Size = 0;
  EXPECT_STREQ(Files->GetFileNameAndSize(0, Size), "save.dat");
  EXPECT_EQ(Size, 5);
  EXPECT_STREQ(Files->GetFileNameAndSize(1, Size), "");
  EXPECT_EQ(Files->GetFileSize("ann.dat"), 0);  // another user's file
  uint8_t Small[3] = {};
  // The read is cut to the buffer: 3 of the 5 bytes are copied, and the return value is the number
  // copied.
  EXPECT_EQ(Files->ReadFile("save.dat", Small, sizeof(Small)), 3);
  EXPECT_EQ(Small[2], 3);
  uint64_t Total = 0, Available = 0;
  ASSERT_TRUE(Files->GetQuota(Total, Available));
  EXPECT_EQ(Total - Available, 5u);
  // With a quota of 8, a second file of 4 bytes would make 9 and is refused. Overwriting
  // "save.dat" counts only the new size, 4, because its old 5 bytes are given back.
  Script::SetFileQuota(8);
  const std::vector<uint8_t> Big(4, 7);
  EXPECT_FALSE(Files->WriteFile("big.dat", Big.data(), int32_t(Big.size())));  // 5 + 4 over the quota
  EXPECT_TRUE(Files->WriteFile("save.dat", Big.data(), int32_t(Big.size())));  // replacing fits
  EXPECT_FALSE(Files->WriteFile("", Save, 1));
  // Forgetting does not delete: "save.dat" can still be shared below.
  EXPECT_TRUE(Files->ForgetFile("save.dat"));
  EXPECT_FALSE(Files->ForgetFile("none.dat"));

  // Sharing copies the file; the copy is read after its download.
  const SdkResult1307 Shared = Result<SdkResult1307>(Files->ShareFile("save.dat"), 1307);
  ASSERT_EQ(ByValue(Shared.Code), SdkResultOk);
  uint8_t Copy[8] = {};
  // The handle from sharing is not enough for reading; until the download has completed, a read
  // gives 0 bytes.
  EXPECT_EQ(Files->ReadSharedFile(Shared.SharedFile, Copy, sizeof(Copy), 0, 0), 0);
  const SdkResult1317 Downloaded = Result<SdkResult1317>(Files->DownloadSharedFile(Shared.SharedFile, 0), 1317);
  EXPECT_EQ(ByValue(Downloaded.Code), SdkResultOk);
  EXPECT_EQ(ByValue(Downloaded.Size), 4);
  // Offset 1 into the 4-byte copy leaves 3 bytes to read, and offset 5, past the end, gives 0.
  EXPECT_EQ(Files->ReadSharedFile(Shared.SharedFile, Copy, sizeof(Copy), 1, 0), 3);
  EXPECT_EQ(Files->ReadSharedFile(Shared.SharedFile, Copy, sizeof(Copy), 5, 0), 0);
  EXPECT_EQ(ByValue(Result<SdkResult1307>(Files->ShareFile("none.dat"), 1307).Code), SdkResultRefused);

  EXPECT_TRUE(Files->DeleteFile("save.dat"));
  EXPECT_FALSE(Files->DeleteFile("save.dat"));
  // The file list follows the current user id, so Ann's one-byte file is now visible. After
  // logging off, the count is 0 and writes are refused.
  Script::SetOwnId(Ann);
  EXPECT_EQ(Files->GetFileSize("ann.dat"), 1);
  Script::SetLoggedOn(SdkSide::Client, false);
  EXPECT_EQ(Files->GetFileCount(), 0);
  EXPECT_FALSE(Files->WriteFile("x", Save, 1));
}

TEST_F(OnlineSdkServicesTest, StatisticsAreStoredAndRequestedPerUser) {
  auto* Stats = Find<SdkStatsInterface>(8);
  EXPECT_TRUE(Stats->RequestCurrentStats());
  int32_t Kills = 0;
  // A statistic that was never set is reported as missing, not as 0.
  EXPECT_FALSE(Stats->GetStatInt("kills", Kills));
  ASSERT_TRUE(Stats->SetStatInt("kills", 3));
  ASSERT_TRUE(Stats->SetStatFloat("accuracy", 0.5f));
  ASSERT_TRUE(Stats->GetStatInt("kills", Kills));
  EXPECT_EQ(Kills, 3);
  Script::SetUserStat(Ann, "kills", 11);
  EXPECT_TRUE(Stats->GetUserStatInt(Ann, "kills", Kills));
  EXPECT_EQ(Kills, 11);
  float Accuracy = 0;
  EXPECT_FALSE(Stats->GetUserStatFloat(Ann, "accuracy", Accuracy));
  EXPECT_TRUE(Stats->StoreStats());  // raises 1102
  // Only the store has queued a callback; the earlier RequestCurrentStats left none behind.
  EXPECT_EQ(Script::GetQueuedCallbackCount(SdkSide::Client), 1);
  struct UserCase {
    uint64_t User;
    int32_t Code;
  };
  // Ann is accepted because a statistic was scripted for her above. Bob has none and is refused,
  // yet his record still carries the user and application asked for.
  for (const UserCase& Case : {UserCase{Own, SdkResultOk}, UserCase{Ann, SdkResultOk}, UserCase{Bob, SdkResultRefused}}) {
    const SdkResult1101 Answer = Result<SdkResult1101>(Stats->RequestUserStats(Case.User), 1101);
    EXPECT_EQ(ByValue(Answer.Code), Case.Code) << Case.User;
    EXPECT_EQ(ByValue(Answer.UserId), Case.User);
    EXPECT_EQ(ByValue(Answer.Application), Application);
  }
  Script::SetLoggedOn(SdkSide::Client, false);
  EXPECT_FALSE(Stats->SetStatInt("kills", 4));
  EXPECT_FALSE(Stats->StoreStats());
}

TEST_F(OnlineSdkServicesTest, LeaderboardsRankDownloadAndKeepTheBetterScore) {
  Script::AddFriend(Ann, 3, 1, "Ann");
  // Ascending order gives Bob rank 1 with 30, Own 2 with 40, Ann 3 with 50 and the fourth user 4
  // with 60. The expectations below rest on these ranks.
  Script::AddLeaderboard("laps", 1, 1, {{Ann, 50}, {Bob, 30}, {Own, 40}, {0x55, 60}});  // lowest time first
  auto* Stats = Find<SdkStatsInterface>(8);
  const SdkResult1104 Found = Result<SdkResult1104>(Stats->FindLeaderboard("laps"), 1104);
  ASSERT_EQ(ByValue(Found.Found), 1);
  const uint64_t Board = Found.Board;
  EXPECT_EQ(ByValue(Result<SdkResult1104>(Stats->FindLeaderboard("none"), 1104).Found), 0);
  const SdkResult1104 Made = Result<SdkResult1104>(Stats->FindOrCreateLeaderboard("score", 2, 1), 1104);
  EXPECT_EQ(ByValue(Made.Found), 1);
  EXPECT_NE(Made.Board, Board);
  EXPECT_EQ(Stats->GetLeaderboardEntryCount(Board), 4);
  EXPECT_EQ(Stats->GetLeaderboardSortMethod(Made.Board), 2);

  auto Users = [&](uint64_t Handle) {
    const SdkResult1105 Answer = Result<SdkResult1105>(Handle, 1105);
    std::vector<std::pair<uint64_t, int32_t>> Seen;
    SdkLeaderboardEntry Entry{};
    // Runs until the interface refuses an index, so the check after the loop proves that Count
    // agrees with the entries that can be read.
    for (int32_t Index = 0; Stats->GetDownloadedEntry(Answer.Entries, Index, Entry, nullptr, 0); ++Index)
      Seen.emplace_back(ByValue(Entry.UserId), ByValue(Entry.Rank));
    EXPECT_EQ(int32_t(Seen.size()), Answer.Count);
    return Seen;
  };
  using Ranks = std::vector<std::pair<uint64_t, int32_t>>;
  // Kind 0 takes absolute ranks, here 1 to 2.
  EXPECT_EQ(Users(Stats->DownloadEntries(Board, 0, 1, 2)), (Ranks{{Bob, 1}, {Own, 2}}));
  // Kind 1 takes offsets from the user's own rank: -1 to 1 around rank 2 gives ranks 1 to 3.
  EXPECT_EQ(Users(Stats->DownloadEntries(Board, 1, -1, 1)), (Ranks{{Bob, 1}, {Own, 2}, {Ann, 3}}));
  // Kind 2 takes friends and the user. The entries keep their ranks on the full board, so they
  // start at 2, and the range 0 to 0 does not narrow them.
  EXPECT_EQ(Users(Stats->DownloadEntries(Board, 2, 0, 0)), (Ranks{{Own, 2}, {Ann, 3}}));
  const uint64_t Wanted[] = {Ann, 0x99};
  // The user without an entry is left out and gets no blank line.
  EXPECT_EQ(Users(Stats->DownloadEntriesForUsers(Board, Wanted, 2)), (Ranks{{Ann, 3}}));
  EXPECT_EQ(ByValue(Result<SdkResult1105>(Stats->DownloadEntries(Board + 77, 0, 1, 2), 1105).Entries), -1);

  struct UploadCase {
    int32_t Method;
    int32_t Score;
    bool Changed;
    int32_t Rank;
  };
  // The cases build on each other. Method 1 keeps the better score: 45 is worse than 40, so rank 2
  // stays, and 10 moves up to rank 1. Method 2 replaces regardless: 55 falls behind Bob's 30 and
  // Ann's 50, giving rank 3.
  for (const UploadCase& Case : {UploadCase{1, 45, false, 2}, UploadCase{1, 10, true, 1},
                                 UploadCase{2, 55, true, 3}}) {
    const SdkResult1106 Uploaded = Result<SdkResult1106>(Stats->UploadScore(Board, Case.Method, Case.Score, nullptr, 0), 1106);
    EXPECT_EQ(ByValue(Uploaded.Succeeded), 1);
    EXPECT_EQ(bool(ByValue(Uploaded.Changed)), Case.Changed) << Case.Score;
    EXPECT_EQ(ByValue(Uploaded.NewRank), Case.Rank) << Case.Score;
  }
  EXPECT_EQ(ByValue(Result<SdkResult1106>(Stats->UploadScore(Board + 77, 1, 1, nullptr, 0), 1106).Succeeded), 0);
}

TEST_F(OnlineSdkServicesTest, AchievementsKeepTheirFlagTimeAndAttributes) {
  Script::SetAchievement("first_win", false, 0, {{"title", "First win"}});
  Script::SetAchievement("veteran", true, 1700000000u);
  auto* Stats = Find<SdkStatsInterface>(8);
  // Achieved and Time start with values opposite to those expected, so the checks fail if the call
  // leaves them unwritten.
  bool Achieved = true;
  uint32_t Time = 1;
  ASSERT_TRUE(Stats->GetAchievement("first_win", Achieved, Time));
  EXPECT_FALSE(Achieved);
  EXPECT_EQ(Time, 0u);
  ASSERT_TRUE(Stats->GetAchievement("veteran", Achieved, Time));
  EXPECT_TRUE(Achieved);
  EXPECT_EQ(Time, 1700000000u);
  EXPECT_FALSE(Stats->GetAchievement("unknown", Achieved, Time));
  EXPECT_STREQ(Stats->GetAchievementAttribute("first_win", "title"), "First win");
  EXPECT_STREQ(Stats->GetAchievementAttribute("first_win", "hidden"), "");
  EXPECT_TRUE(Stats->SetAchievement("first_win"));
  // Only achievements the controller has scripted exist; setting an unknown name is refused and
  // does not create it.
  EXPECT_FALSE(Stats->SetAchievement("unknown"));
  // The flag is visible to the controller at once, with no StoreStats call in between.
  EXPECT_TRUE(Script::IsAchieved("first_win"));
}

}  // namespace
