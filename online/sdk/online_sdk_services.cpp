// The stand-in's services on the client side: social data and presence
// (interface 2), lobbies (5), server lists (6), remote files (7), and
// statistics, achievements and leaderboards (8). Texts they hand out stay
// valid until the state they come from changes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/sorting.h"
#include "online/sdk/online_sdk_controller.h"
#include "online/sdk/sdk_internal.h"

namespace {

using namespace OnlineSdkInternal;
using TextPairs = std::vector<std::pair<std::string, std::string>>;
using ULL = unsigned long long;

// Scripting game information for an id that was never added creates an entry with relationship 0.
// Such an entry answers the lookups by id, but Matches rejects it, so it stays out of the friend
// count and the index walk.
struct FriendState {
  int32_t Relationship = 0;
  int32_t Status = 0;
  std::string Name;
  bool HasGame = false;
  SdkGameInfoRecord Game{};
};

// A lobby's state is what the controller scripts one with.
using LobbyState = OnlineSdkController::LobbyScript;

// Text, Number and OpenSlots reject lobbies one at a time in PassesFilters. Near and ResultCount
// work on the finished list in ListLobbies, and there the last one of each kind wins.
enum class FilterKind { Text, Number, Near, OpenSlots, ResultCount };
struct LobbyFilter {
  FilterKind Kind;
  std::string Key;
  std::string Text;
  // What this holds depends on Kind: the value to compare with, the value to be near to, the
  // fewest free places, or the most results.
  int32_t Number = 0;
  SdkComparison Comparison = SdkComparison::Equal;
};

struct ServerState {
  SdkServerRecord Record{};
  bool Lan = false;
  bool Responds = true;
  TextPairs KeyValues;
  bool QueryFails = false;
};

// A snapshot of the servers that matched when the request started; servers added later do not join
// it. Listener callbacks and GetServerRecord count positions in this request's own Servers, not in
// the global list.
struct ServerRequest {
  SdkServerListListener* Listener = nullptr;
  std::vector<size_t> Servers;  // indices into ServicesState::Servers
  // Set when the answers are collected, so one request is answered once. The entry itself stays
  // until ReleaseRequest, which keeps its records readable after the list is complete.
  bool Answered = false;
  // Silences the answers still to come but leaves the records readable, unlike a release.
  bool Stopped = false;
};

// Holds a copy of the server's scripted answer, taken when the query is made. Listener doubles as
// the "not yet answered" mark: collecting the answers sets it to null.
struct ServerQuery {
  SdkServerQueryListener* Listener = nullptr;
  TextPairs KeyValues;
  bool Fails = false;
  // False when no server matched the address and port. The query still gets a handle and is then
  // answered with a failure.
  bool Known = false;
};

// Scores are keyed by user, so a user holds one score per board. The map's order by id also
// decides ties, because the ranking sort is stable.
struct BoardState {
  uint64_t Handle = 0;
  std::string Name;
  int32_t Sort = 2;
  int32_t Display = 1;
  std::map<uint64_t, int32_t> Scores;
};

struct AchievementState {
  bool Achieved = false;
  uint32_t UnlockTime = 0;
  std::map<std::string, std::string> Attributes;
};

// Integers and floats are kept apart: a statistic stored as one type is not found when read as the
// other, and one name can hold a value of each.
struct StatsState {
  std::map<std::string, int32_t> Ints;
  std::map<std::string, float> Floats;
};

// Lobbies made by CreateLobby count up from here. Creation replaces whatever holds the id, so
// lobbies scripted beside created ones need ids outside this run.
constexpr uint64_t FirstLobbyId = 0x0186000000000001ull;
// A board's handle is this plus its position: 0x4000 for the first, 0x4001 for the second. None is
// 0, which leaves 0 free to mean "not found".
constexpr uint64_t FirstBoardHandle = 0x4000;
// 100 shifted left by 20 bits is 104,857,600 bytes, counted per user.
constexpr uint64_t DefaultFileQuota = 100ull << 20;
// Relationship 3 is a friend; friend masks test bit (relationship - 1).
constexpr int32_t FriendRelationship = 3;

// Everything the services remember lives here, and ResetServices restores it by assigning a fresh
// object. A new field is therefore reset along with the rest, provided its default value is the
// wanted starting state.
struct ServicesState {
  std::string OwnName;
  std::map<uint64_t, uint64_t> LinkedIds;
  std::map<uint64_t, FriendState> Friends;
  // Pairs are kept in a vector rather than a map so that the calls by index see keys in the order
  // they were first set.
  std::map<uint64_t, TextPairs> Presence;

  std::map<uint64_t, LobbyState> Lobbies;
  uint64_t NextLobby = FirstLobbyId;
  // Filters gathered for the next lobby list request, which takes them and leaves this empty.
  std::vector<LobbyFilter> Filters;
  // The result of the last answered list request, which GetLobbyByIndex reads. The next answer
  // replaces it whole.
  std::vector<uint64_t> LobbyList;

  // Servers are only appended until a reset, so the indices held by requests stay right. Growth
  // can move the records, so a pointer from GetServerRecord does not outlive the next AddServer.
  std::vector<ServerState> Servers;
  // Starts at 1 because Start answers 0 for a refused request.
  uint64_t NextRequest = 1;
  std::map<uint64_t, ServerRequest> Requests;
  int32_t NextQuery = 1;
  std::map<int32_t, ServerQuery> Queries;

  std::map<uint64_t, std::map<std::string, std::vector<uint8_t>>> Files;
  std::map<uint64_t, std::vector<uint8_t>> Shared;  // by shared-file handle
  // Handles that ReadSharedFile may read. Sharing a file does not put it here; downloading or
  // scripting it does.
  std::set<uint64_t> Downloaded;
  uint64_t Quota = DefaultFileQuota;

  std::map<uint64_t, StatsState> Stats;
  std::map<std::string, AchievementState> Achievements;
  std::vector<BoardState> Boards;
  int64_t NextEntries = 1;
  // Finished leaderboard downloads by handle, kept until the reset. Each is a snapshot that later
  // score uploads do not touch.
  std::map<int64_t, std::vector<SdkLeaderboardEntry>> Downloads;
};

// Takes no lock itself. The entry points lock Mutex() before they reach for it, and new callers
// must do the same.
ServicesState& Services() {
  static ServicesState Instance;
  return Instance;
}

// Used before text reaches a %s format or a std::string, since a null pointer is not allowed in
// either.
const char* OrEmpty(const char* Value) { return Value ? Value : ""; }

// Returns a pointer into the vector, good only until the pairs change. SetPair keeps keys unique,
// but a scripted lobby can bring duplicates, and then the first one answers.
const std::string* FindPair(const TextPairs& Pairs, const std::string& Key) {
  for (const auto& [Name, Value] : Pairs)
    if (Name == Key) return &Value;
  return nullptr;
}

// An existing key keeps its position, so indices stay put when a value is updated. Setting a=1,
// b=2, a=3 leaves a=3 at index 0 and b=2 at index 1.
void SetPair(TextPairs& Pairs, const std::string& Key, const std::string& Value) {
  for (auto& [Name, Old] : Pairs)
    if (Name == Key) {
      Old = Value;
      return;
    }
  Pairs.emplace_back(Key, Value);
}

// A field of an object that may be missing, or the field type's zero.
template <typename T, typename Field>
Field ValueOr(const T* Object, Field T::*Member) {
  // Lets a lookup that may return null be read in one expression. A caller cannot tell a missing
  // object from one whose field is really zero.
  return Object ? Object->*Member : Field();
}

// Copies Source into a buffer of Capacity bytes, cut to fit, always
// terminated when there is room at all.
void CopyCapped(char* Out, int32_t Capacity, const std::string& Source) {
  if (!Out || Capacity <= 0) return;
  // One byte is held back for the terminator: "lobby" into 4 bytes gives "lob" and a zero, and a
  // capacity of 1 gives just the zero. The check above keeps this subtraction from going negative.
  const size_t Count = std::min(Source.size(), size_t(Capacity - 1));
  std::memcpy(Out, Source.data(), Count);
  Out[Count] = 0;
}

// The own user's files; none unless the client is logged on.
std::map<std::string, std::vector<uint8_t>>* OwnFiles() {
  if (!IsUp(SdkSide::Client) || !IsLoggedOn(SdkSide::Client)) return nullptr;
  // Indexing creates an empty store on first use, so a logged-on user without files gets an empty
  // map. Null is thus left to mean "not available", and callers must test for it.
  return &Services().Files[OwnId()];
}

// ---- Interface 2

class SocialImpl final : public SdkSocialInterface {
 public:
  const char* GetOwnName() override {
    Guard Lock(Mutex());
    LogCall(2, 0);
    // The pointer goes straight into the stored text, so SetOwnName or a reset can invalidate it.
    // An unset name answers null, not an empty text.
    return Services().OwnName.empty() ? nullptr : Services().OwnName.c_str();
  }
  int32_t GetFriendCount(int32_t Flags) override {
    Guard Lock(Mutex());
    LogCall(2, 3, "flags %d", Flags);
    int32_t Count = 0;
    // Matches adds 0 or 1 per entry. Flags 4 counts relationship 3, since its bit is 1 << 2.
    for (const auto& Entry : Services().Friends) Count += Matches(Entry.second, Flags);
    return Count;
  }
  uint64_t GetFriendByIndex(int32_t Index, int32_t Flags) override {
    Guard Lock(Mutex());
    LogCall(2, 4, "%d flags %d", Index, Flags);
    // The short-circuit means Index goes down only on a matching friend. With Index 1, the first
    // match lowers it to 0 and the second is returned. Order is by ascending id, and the same
    // Flags must be used for the count and the walk or the indices will not line up.
    for (const auto& [Id, Friend] : Services().Friends)
      if (Matches(Friend, Flags) && Index-- == 0) return Id;
    return 0;
  }
  int32_t GetRelationship(uint64_t Id) override {
    Guard Lock(Mutex());
    LogCall(2, 5, "%llu", ULL(Id));
    return ValueOr(Find(Id), &FriendState::Relationship);
  }
  int32_t GetStatus(uint64_t Id) override {
    Guard Lock(Mutex());
    LogCall(2, 6, "%llu", ULL(Id));
    return ValueOr(Find(Id), &FriendState::Status);
  }
  const char* GetNameOf(uint64_t Id) override {
    Guard Lock(Mutex());
    LogCall(2, 7, "%llu", ULL(Id));
    // The own name wins over a friend entry under the same id. While it is empty, the lookup falls
    // through to the friend list.
    if (Id == OwnId() && !Services().OwnName.empty()) return Services().OwnName.c_str();
    const FriendState* Friend = Find(Id);
    // A friend added without a name answers null, the same as an unknown user.
    return Friend && !Friend->Name.empty() ? Friend->Name.c_str() : nullptr;
  }
  bool GetGameInfo(uint64_t Id, SdkGameInfoRecord& Out) override {
    Guard Lock(Mutex());
    LogCall(2, 8, "%llu", ULL(Id));
    const FriendState* Friend = Find(Id);
    // A refusal leaves Out as the caller passed it.
    if (!Friend || !Friend->HasGame) return false;
    Out = Friend->Game;
    return true;
  }
  void ShowOverlayPage(const char* Page) override {
    Guard Lock(Mutex());
    LogCall(2, 28, "%s", OrEmpty(Page));
  }
  void ShowUserOverlayPage(const char* Page, uint64_t Id) override {
    Guard Lock(Mutex());
    LogCall(2, 29, "%s %llu", OrEmpty(Page), ULL(Id));
  }
  void ShowWebPage(const char* Address, int32_t Mode) override {
    Guard Lock(Mutex());
    LogCall(2, 30, "%s %d", OrEmpty(Address), Mode);
  }
  void ShowStorePage(uint32_t Item, int32_t Mode) override {
    Guard Lock(Mutex());
    LogCall(2, 31, "%u %d", Item, Mode);
  }
  void NotePlayedWith(uint64_t Id) override {
    Guard Lock(Mutex());
    LogCall(2, 32, "%llu", ULL(Id));
  }
  void ShowInviteOverlay(uint64_t LobbyId) override {
    Guard Lock(Mutex());
    LogCall(2, 33, "%llu", ULL(LobbyId));
  }
  void NoteRemoteUser(uint64_t Id, bool NameOnly) override {
    Guard Lock(Mutex());
    LogCall(2, 37, "%llu %d", ULL(Id), int(NameOnly));
  }
  bool SetPresence(const char* Key, const char* Value) override {
    Guard Lock(Mutex());
    LogCall(2, 43, "%s=%s", OrEmpty(Key), OrEmpty(Value));
    if (!IsUp(SdkSide::Client) || !Key || !*Key) return false;
    TextPairs& Own = Services().Presence[OwnId()];
    // Tested before the key limit, so a key can be removed when the set is full. Removing a key
    // that was never set also answers true.
    if (!Value || !*Value) {  // an empty value removes the key
      std::erase_if(Own, [&](const auto& Pair) { return Pair.first == Key; });
      return true;
    }
    // The limit counts new keys only: with the set full, an existing key can still take a new
    // value.
    if (!FindPair(Own, Key) && int32_t(Own.size()) >= SdkMaxPresenceKeys) return false;
    SetPair(Own, Key, Value);
    return true;
  }
  void ClearPresence() override {
    Guard Lock(Mutex());
    LogCall(2, 44);
    // Drops the whole entry for the own user, so the key count reads 0 afterwards.
    Services().Presence.erase(OwnId());
  }
  const char* GetPresenceValue(uint64_t Id, const char* Key) override {
    Guard Lock(Mutex());
    LogCall(2, 45, "%llu %s", ULL(Id), OrEmpty(Key));
    auto Found = Services().Presence.find(Id);
    // The conditions are ordered so that Found is dereferenced only when it points at an entry and
    // Key is not null.
    const std::string* Value = Found != Services().Presence.end() && Key ? FindPair(Found->second, Key) : nullptr;
    // Missing users and keys answer an empty text here, whereas GetPresenceKeyByIndex answers null
    // for a bad index.
    return Value ? Value->c_str() : "";
  }
  int32_t GetPresenceKeyCount(uint64_t Id) override {
    Guard Lock(Mutex());
    LogCall(2, 46, "%llu", ULL(Id));
    auto Found = Services().Presence.find(Id);
    return Found == Services().Presence.end() ? 0 : int32_t(Found->second.size());
  }
  const char* GetPresenceKeyByIndex(uint64_t Id, int32_t Index) override {
    Guard Lock(Mutex());
    LogCall(2, 47, "%llu %d", ULL(Id), Index);
    auto Found = Services().Presence.find(Id);
    if (Found == Services().Presence.end() || Index < 0 || Index >= int32_t(Found->second.size())) return nullptr;
    return Found->second[size_t(Index)].first.c_str();
  }
  // Works for users in the friend map only, so the own id is refused unless it was added there
  // too. The result arrives as callback 304; nothing is fetched, because the name and presence are
  // already in the state.
  bool RequestUserInformation(uint64_t Id) override {
    Guard Lock(Mutex());
    LogCall(2, 48, "%llu", ULL(Id));
    if (!IsUp(SdkSide::Client) || !Find(Id)) return false;
    const SdkRecord304 Changed{Id, UserInformationFlags};
    QueueOwn(SdkSide::Client, 304, Changed);
    return true;
  }
  // Nothing is delivered to the other user: the call is logged and answered by whether the id is
  // known.
  bool InviteUser(uint64_t Id, const char* Text) override {
    Guard Lock(Mutex());
    LogCall(2, 49, "%llu %s", ULL(Id), OrEmpty(Text));
    return IsUp(SdkSide::Client) && Find(Id) != nullptr;
  }
  bool SendUserMessage(uint64_t Id, const char* Text) override {
    Guard Lock(Mutex());
    LogCall(2, 65, "%llu %s", ULL(Id), OrEmpty(Text));
    return IsUp(SdkSide::Client) && Find(Id) != nullptr && Text && *Text;
  }

 private:
  // The flags of the user-information callback: name and presence known.
  static constexpr uint32_t UserInformationFlags = 0x3;

  // Takes no lock, so the caller must hold it while it uses the pointer.
  static const FriendState* Find(uint64_t Id) {
    auto Found = Services().Friends.find(Id);
    return Found == Services().Friends.end() ? nullptr : &Found->second;
  }
  // The range check keeps the shift between 0 and 30 bits. Relationship 0 would shift by -1, which
  // is undefined, and anything above 31 would reach the sign bit or beyond.
  static bool Matches(const FriendState& Friend, int32_t Flags) {
    return Friend.Relationship > 0 && Friend.Relationship <= 31 && (Flags & (1 << (Friend.Relationship - 1)));
  }
};

// ---- Interface 5

bool Compare(int64_t Lobby, int64_t Filter, SdkComparison How) {
  switch (How) {
    case SdkComparison::Equal: return Lobby == Filter;
    case SdkComparison::NotEqual: return Lobby != Filter;
    case SdkComparison::Less: return Lobby < Filter;
    case SdkComparison::LessOrEqual: return Lobby <= Filter;
    case SdkComparison::Greater: return Lobby > Filter;
    case SdkComparison::GreaterOrEqual: return Lobby >= Filter;
  }
  // Reached when the caller passes a number outside the enumeration; the filter then rejects the
  // lobby.
  return false;
}

bool PassesFilters(const LobbyState& Lobby, const std::vector<LobbyFilter>& Filters) {
  // Closed and full lobbies are left out even when there are no filters. The lobby's type plays no
  // part.
  if (!Lobby.Joinable || int32_t(Lobby.Members.size()) >= Lobby.MemberLimit) return false;
  for (const LobbyFilter& Filter : Filters) {
    const std::string* Value = FindPair(Lobby.Data, Filter.Key);
    switch (Filter.Kind) {
      case FilterKind::Text:
        // The comparison is made on sorting order: value "b" against filter "a" is positive, so
        // Greater passes. A missing key counts as -1, so it passes NotEqual, Less and LessOrEqual
        // and fails the other three.
        if (!Compare(Value ? Value->compare(Filter.Text) : -1, 0, Filter.Comparison)) return false;
        break;
      case FilterKind::Number:
        // Unlike a text filter, a missing key fails here whatever the comparison. A value that
        // does not start with a number is read as 0.
        if (!Value || !Compare(std::atoll(Value->c_str()), Filter.Number, Filter.Comparison)) return false;
        break;
      case FilterKind::OpenSlots:
        // A lobby with limit 4 and 3 members has 1 place left, so a filter asking for 2 drops it.
        if (Lobby.MemberLimit - int32_t(Lobby.Members.size()) < Filter.Number) return false;
        break;
      case FilterKind::Near:         // order only
      case FilterKind::ResultCount:  // applied to the whole list
        break;
    }
  }
  return true;
}

// The lobbies a list request finds: those passing the filters, nearest
// first to the last near filter, at most as many as the last result-count
// filter asks for (a count below 1 asks for none).
std::vector<uint64_t> ListLobbies(const std::vector<LobbyFilter>& Filters) {
  std::vector<uint64_t> Found;
  const LobbyFilter* Near = nullptr;
  const LobbyFilter* Count = nullptr;
  // A later filter of the same kind overwrites the earlier pointer. The pointers go into Filters,
  // which must not change while they are used.
  for (const LobbyFilter& Filter : Filters) {
    if (Filter.Kind == FilterKind::Near) Near = &Filter;
    if (Filter.Kind == FilterKind::ResultCount) Count = &Filter;
  }
  // The map is walked by ascending id, which becomes the order without a near filter and the order
  // among equals with one.
  for (const auto& [Id, Lobby] : Services().Lobbies)
    if (PassesFilters(Lobby, Filters)) Found.push_back(Id);
  if (Near) {
    auto Distance = [&](uint64_t Id) {
      const std::string* Value = FindPair(Services().Lobbies[Id].Data, Near->Key);
      // Lobbies without the key get the largest distance and sort last instead of being dropped.
      // For a target of 10, values 12 and 7 lie at distances 2 and 3, so 12 comes first.
      return Value ? std::llabs(std::atoll(Value->c_str()) - Near->Number) : INT64_MAX;
    };
    StableSort(Found.data(), int32_t(Found.size()), [&](uint64_t A, uint64_t B) { return Distance(A) < Distance(B); });
  }
  // Only ever shortens the list. The signed comparison matters: with 5 lobbies and a count of -1
  // the test holds, and the size is then clamped to 0 instead of wrapping to a huge number.
  if (Count && int64_t(Found.size()) > Count->Number) Found.resize(size_t(Count->Number > 0 ? Count->Number : 0));
  return Found;
}

class LobbyImpl final : public SdkLobbyInterface {
 public:
  uint64_t RequestLobbyList() override {
    Guard Lock(Mutex());
    LogCall(5, 4);
    std::vector<LobbyFilter> Filters;
    // The swap ties the filters to this one request and clears them for the next, even if the call
    // below returns handle 0.
    Filters.swap(Services().Filters);
    // Filters are captured by value because the answer runs after this function has returned. The
    // lobbies are examined at that later moment, so changes made in between count, and
    // GetLobbyByIndex reads the older list until then.
    return NewCall(5, 4, 510, [Filters] {
      Services().LobbyList = ListLobbies(Filters);
      return RecordBytes(SdkResult510{int32_t(Services().LobbyList.size())});
    });
  }
  void AddTextFilter(const char* Key, const char* Value, SdkComparison Comparison) override {
    Guard Lock(Mutex());
    LogCall(5, 5, "%s %s %d", OrEmpty(Key), OrEmpty(Value), int(Comparison));
    Services().Filters.push_back({FilterKind::Text, OrEmpty(Key), OrEmpty(Value), 0, Comparison});
  }
  void AddNumberFilter(const char* Key, int32_t Value, SdkComparison Comparison) override {
    Guard Lock(Mutex());
    LogCall(5, 6, "%s %d %d", OrEmpty(Key), Value, int(Comparison));
    Services().Filters.push_back({FilterKind::Number, OrEmpty(Key), {}, Value, Comparison});
  }
  void AddNearFilter(const char* Key, int32_t Value) override {
    Guard Lock(Mutex());
    LogCall(5, 7, "%s %d", OrEmpty(Key), Value);
    // The comparison is a filler here; nothing reads it for a near filter, nor for the open-slots
    // and result-count filters below.
    Services().Filters.push_back({FilterKind::Near, OrEmpty(Key), {}, Value, SdkComparison::Equal});
  }
  void AddOpenSlotsFilter(int32_t Slots) override {
    Guard Lock(Mutex());
    LogCall(5, 9, "%d", Slots);
    Services().Filters.push_back({FilterKind::OpenSlots, {}, {}, Slots, SdkComparison::Equal});
  }
  void AddResultCountFilter(int32_t Count) override {
    Guard Lock(Mutex());
    LogCall(5, 10, "%d", Count);
    Services().Filters.push_back({FilterKind::ResultCount, {}, {}, Count, SdkComparison::Equal});
  }
  void GetLobbyByIndex(uint64_t& Out, int32_t Index) override {
    Guard Lock(Mutex());
    LogCall(5, 12, "%d", Index);
    const std::vector<uint64_t>& List = Services().LobbyList;
    // An index outside the list gives id 0, so a caller that walks past the end gets no stale id.
    Out = Index >= 0 && Index < int32_t(List.size()) ? List[size_t(Index)] : 0;
  }
  uint64_t CreateLobby(int32_t Type, int32_t MemberLimit) override {
    Guard Lock(Mutex());
    LogCall(5, 13, "%d %d", Type, MemberLimit);
    return NewCall(5, 13, 513, [Type, MemberLimit] {
      // A bad limit or a missing logon is reported in the result, not by the handle, so callers
      // must check the result code. No lobby id is used up.
      if (MemberLimit <= 0 || !IsLoggedOn(SdkSide::Client)) return RecordBytes(SdkResult513{SdkResultRefused, {}, 0});
      const uint64_t Id = Services().NextLobby++;
      // The creator is both owner and first member, and the lobby starts joinable with no data.
      Services().Lobbies[Id] = {OwnId(), {OwnId()}, MemberLimit, Type, true, {}};
      return RecordBytes(SdkResult513{SdkResultOk, {}, Id});
    });
  }
  uint64_t JoinLobby(uint64_t LobbyId) override {
    Guard Lock(Mutex());
    LogCall(5, 14, "%llu", ULL(LobbyId));
    return NewCall(5, 14, 504, [LobbyId] {
      LobbyState* Lobby = Find(LobbyId);
      // Membership is worked out apart from openness so that joining again succeeds even when the
      // lobby is full or closed. With limit 2 and the own user among 2 members, Open is false but
      // the answer is still Ok, and no second entry is added.
      const bool Member = Lobby && std::count(Lobby->Members.begin(), Lobby->Members.end(), OwnId());
      const bool Open = Lobby && Lobby->Joinable && int32_t(Lobby->Members.size()) < Lobby->MemberLimit;
      if (Lobby && !Member && Open) Lobby->Members.push_back(OwnId());
      return RecordBytes(SdkResult504{LobbyId, {}, Member || Open ? SdkResultOk : SdkResultRefused, {}});
    });
  }
  void LeaveLobby(uint64_t LobbyId) override {
    Guard Lock(Mutex());
    LogCall(5, 15, "%llu", ULL(LobbyId));
    LobbyState* Lobby = Find(LobbyId);
    if (!Lobby) return;
    // Does nothing when the own user is not a member; the checks below still run.
    std::erase(Lobby->Members, OwnId());
    if (Lobby->Members.empty()) {
      // The last member leaving removes the lobby. Lobby points into the erased entry from here
      // on, so it must not be used after this.
      Services().Lobbies.erase(LobbyId);
    } else if (Lobby->Owner == OwnId()) {
      // Joins append to Members, so the first entry is the one who has been in longest. A scripted
      // lobby follows the order of its script.
      Lobby->Owner = Lobby->Members.front();
    }
  }
  bool InviteToLobby(uint64_t LobbyId, uint64_t Player) override {
    Guard Lock(Mutex());
    LogCall(5, 16, "%llu %llu", ULL(LobbyId), ULL(Player));
    LobbyState* Lobby = Find(LobbyId);
    // Any member may invite, not just the owner. The invitation goes nowhere; the call only
    // answers whether it would be allowed.
    return Lobby && std::count(Lobby->Members.begin(), Lobby->Members.end(), OwnId()) && Player != 0;
  }
  int32_t GetMemberCount(uint64_t LobbyId) override {
    Guard Lock(Mutex());
    LogCall(5, 17, "%llu", ULL(LobbyId));
    LobbyState* Lobby = Find(LobbyId);
    return Lobby ? int32_t(Lobby->Members.size()) : 0;
  }
  void GetMemberByIndex(uint64_t& Out, uint64_t LobbyId, int32_t Index) override {
    Guard Lock(Mutex());
    LogCall(5, 18, "%llu %d", ULL(LobbyId), Index);
    LobbyState* Lobby = Find(LobbyId);
    Out = Lobby && Index >= 0 && Index < int32_t(Lobby->Members.size()) ? Lobby->Members[size_t(Index)] : 0;
  }
  bool SetLobbyData(uint64_t LobbyId, const char* Key, const char* Value) override {
    Guard Lock(Mutex());
    LogCall(5, 20, "%llu %s=%s", ULL(LobbyId), OrEmpty(Key), OrEmpty(Value));
    LobbyState* Lobby = OwnedBySelf(LobbyId);
    if (!Lobby || !Key || !*Key) return false;
    // An empty value is stored as such and still counts as a pair, unlike presence, where it
    // removes the key.
    SetPair(Lobby->Data, Key, OrEmpty(Value));
    return true;
  }
  int32_t GetLobbyDataCount(uint64_t LobbyId) override {
    Guard Lock(Mutex());
    LogCall(5, 21, "%llu", ULL(LobbyId));
    LobbyState* Lobby = Find(LobbyId);
    return Lobby ? int32_t(Lobby->Data.size()) : 0;
  }
  bool GetLobbyDataByIndex(uint64_t LobbyId, int32_t Index, char* Key, int32_t KeyCapacity, char* Value,
                           int32_t ValueCapacity) override {
    Guard Lock(Mutex());
    LogCall(5, 22, "%llu %d %d %d", ULL(LobbyId), Index, KeyCapacity, ValueCapacity);
    LobbyState* Lobby = Find(LobbyId);
    if (!Lobby || Index < 0 || Index >= int32_t(Lobby->Data.size())) return false;
    // A text that does not fit is cut without notice: the result is still true. A null buffer is
    // skipped, so a caller may ask for the key or the value alone.
    CopyCapped(Key, KeyCapacity, Lobby->Data[size_t(Index)].first);
    CopyCapped(Value, ValueCapacity, Lobby->Data[size_t(Index)].second);
    return true;
  }
  bool RequestLobbyData(uint64_t LobbyId) override {
    Guard Lock(Mutex());
    LogCall(5, 28, "%llu", ULL(LobbyId));
    if (!IsUp(SdkSide::Client) || !Find(LobbyId)) return false;
    const SdkRecordIdPair Updated{LobbyId, LobbyId};
    QueueOwn(SdkSide::Client, 505, Updated);
    return true;
  }
  bool SetMemberLimit(uint64_t LobbyId, int32_t Limit) override {
    Guard Lock(Mutex());
    LogCall(5, 31, "%llu %d", ULL(LobbyId), Limit);
    LobbyState* Lobby = OwnedBySelf(LobbyId);
    if (!Lobby || Limit <= 0) return false;
    // A limit below the present number of members is accepted and removes nobody. The lobby simply
    // counts as full until enough members leave.
    Lobby->MemberLimit = Limit;
    return true;
  }
  int32_t GetMemberLimit(uint64_t LobbyId) override {
    Guard Lock(Mutex());
    LogCall(5, 32, "%llu", ULL(LobbyId));
    return ValueOr<LobbyState, int32_t>(Find(LobbyId), &LobbyState::MemberLimit);
  }
  bool SetLobbyType(uint64_t LobbyId, int32_t Type) override {
    Guard Lock(Mutex());
    LogCall(5, 33, "%llu %d", ULL(LobbyId), Type);
    LobbyState* Lobby = OwnedBySelf(LobbyId);
    if (!Lobby) return false;
    Lobby->Type = Type;
    return true;
  }
  bool SetJoinable(uint64_t LobbyId, bool Joinable) override {
    Guard Lock(Mutex());
    LogCall(5, 34, "%llu %d", ULL(LobbyId), int(Joinable));
    LobbyState* Lobby = OwnedBySelf(LobbyId);
    if (!Lobby) return false;
    // Clearing this hides the lobby from list requests and stops new joins, but present members
    // stay.
    Lobby->Joinable = Joinable;
    return true;
  }
  void GetLinkedId(uint64_t& Out, uint64_t Id) override {
    Guard Lock(Mutex());
    LogCall(5, 35, "%llu", ULL(Id));
    // A lobby answers its owner before the scripted links are looked at, so a link set under a
    // lobby's id has no effect while that lobby exists.
    if (const LobbyState* Lobby = Find(Id)) {
      Out = Lobby->Owner;
      return;
    }
    auto Found = Services().LinkedIds.find(Id);
    Out = Found == Services().LinkedIds.end() ? 0 : Found->second;
  }

 private:
  static LobbyState* Find(uint64_t Id) {
    auto Found = Services().Lobbies.find(Id);
    return Found == Services().Lobbies.end() ? nullptr : &Found->second;
  }
  // Only the owner changes a lobby's data and settings.
  static LobbyState* OwnedBySelf(uint64_t Id) {
    // Folds three refusals into one null: unknown lobby, someone else's lobby, and a client side
    // that is not up. The setters then need a single test.
    LobbyState* Lobby = Find(Id);
    return Lobby && Lobby->Owner == OwnId() && IsUp(SdkSide::Client) ? Lobby : nullptr;
  }
};

// ---- Interface 6

class ServerListImpl final : public SdkServerListInterface {
 public:
  uint64_t RequestInternetList(uint32_t Application, const SdkKeyValue* Filters, int32_t Count,
                               SdkServerListListener* Listener) override {
    Guard Lock(Mutex());
    LogCall(6, 0, "application %u, %d filters", Application, Count);
    // The filters are logged but do not narrow the result; a test checks them through the call
    // log. The precision in %.*s stops at the field's size, so a text filling its field without a
    // zero is not read past its end.
    for (int32_t Index = 0; Filters && Index < Count; ++Index)
      LogCall(6, 0, "filter %.*s=%.*s", int(sizeof(Filters[Index].Key)), Filters[Index].Key,
              int(sizeof(Filters[Index].Value)), Filters[Index].Value);
    return Start(Application, false, Listener);
  }
  uint64_t RequestLanList(uint32_t Application, SdkServerListListener* Listener) override {
    Guard Lock(Mutex());
    LogCall(6, 1, "application %u", Application);
    return Start(Application, true, Listener);
  }
  void ReleaseRequest(uint64_t Request) override {
    Guard Lock(Mutex());
    LogCall(6, 6, "%llu", ULL(Request));
    // Answers already collected for this request look it up before they run, so releasing it
    // silences them. Releasing an unknown handle does nothing.
    Services().Requests.erase(Request);
  }
  const SdkServerRecord* GetServerRecord(uint64_t Request, int32_t Index) override {
    Guard Lock(Mutex());
    LogCall(6, 7, "%llu %d", ULL(Request), Index);
    auto Found = Services().Requests.find(Request);
    if (Found == Services().Requests.end() || Index < 0 || Index >= int32_t(Found->second.Servers.size()))
      return nullptr;
    // Two steps of indexing: for a request whose Servers are {2, 5}, index 1 gives global server
    // 5. The record lies in the global list, so the pointer does not depend on the request being
    // kept.
    return &Services().Servers[Found->second.Servers[size_t(Index)]].Record;
  }
  void StopRequest(uint64_t Request, int32_t Count) override {
    Guard Lock(Mutex());
    LogCall(6, 8, "%llu %d", ULL(Request), Count);
    auto Found = Services().Requests.find(Request);
    // A request stopped before its answers are collected gets none at all, not even the completion
    // call. Count is only logged.
    if (Found != Services().Requests.end()) Found->second.Stopped = true;
  }
  int32_t QueryServer(uint32_t Ip, uint16_t QueryPort, SdkServerQueryListener* Listener) override {
    Guard Lock(Mutex());
    LogCall(6, 15, "%u:%u", Ip, QueryPort);
    // Refusal is -1 here, not 0 as for list requests. A server nobody scripted is no refusal: it
    // gets a handle and a later failure callback.
    if (!IsUp(SdkSide::Client) || !Listener) return -1;
    ServerQuery Query;
    Query.Listener = Listener;
    // The loop does not stop at a match, so the last server added under an address and port
    // decides the answer.
    for (const ServerState& Server : Services().Servers) {
      if (Server.Record.Ip != Ip || Server.Record.QueryPort != QueryPort) continue;
      Query.KeyValues = Server.KeyValues;
      Query.Fails = Server.QueryFails;
      Query.Known = true;
    }
    const int32_t Handle = Services().NextQuery++;
    Services().Queries[Handle] = std::move(Query);
    return Handle;
  }
  void CancelServerQuery(int32_t Query) override {
    Guard Lock(Mutex());
    LogCall(6, 16, "%d", Query);
    // This is also how an answered query is let go, since answering it leaves the entry in place.
    Services().Queries.erase(Query);
  }

 private:
  static uint64_t Start(uint32_t Application, bool Lan, SdkServerListListener* Listener) {
    if (!IsUp(SdkSide::Client) || !Listener) return 0;
    ServerRequest Request;
    Request.Listener = Listener;
    for (size_t Index = 0; Index < Services().Servers.size(); ++Index) {
      const ServerState& Server = Services().Servers[Index];
      // LAN requests take LAN servers of any application, while internet requests need the
      // application to match. When none match, the request still gets a handle and is answered by
      // the completion call alone.
      if (Server.Lan == Lan && (Lan || Server.Record.Application == Application)) Request.Servers.push_back(Index);
    }
    const uint64_t Handle = Services().NextRequest++;
    Services().Requests[Handle] = std::move(Request);
    return Handle;
  }
};

// ---- Interface 7

class RemoteFileImpl final : public SdkRemoteFileInterface {
 public:
  bool WriteFile(const char* Name, const void* Data, int32_t Size) override {
    Guard Lock(Mutex());
    LogCall(7, 0, "%s %d bytes", OrEmpty(Name), Size);
    auto* Files = OwnFiles();
    // Null Data is allowed for a size of 0, which writes an empty file.
    if (!Files || !Name || !*Name || Size < 0 || (Size > 0 && !Data)) return false;
    uint64_t Used = 0;
    // The file being replaced is left out, since its old bytes go away. With a quota of 100 and
    // files A of 60 and B of 30, rewriting A with 70 bytes gives 30 + 70 = 100 and fits.
    for (const auto& [Other, Bytes] : *Files)
      if (Other != Name) Used += Bytes.size();
    // The sum is made in 64 bits, so it cannot wrap for a file size that fits an int32_t. A
    // refused write leaves the old contents untouched.
    if (Used + uint64_t(Size) > Services().Quota) return false;
    const uint8_t* Bytes = static_cast<const uint8_t*>(Data);
    (*Files)[Name].assign(Bytes, Bytes + Size);
    return true;
  }
  int32_t ReadFile(const char* Name, void* Buffer, int32_t Size) override {
    Guard Lock(Mutex());
    LogCall(7, 1, "%s %d bytes", OrEmpty(Name), Size);
    const std::vector<uint8_t>* File = Find(Name);
    // A missing file and an empty one both read as 0 bytes; GetFileCount and the index walk can
    // tell them apart.
    if (!File || Size < 0 || (!Buffer && Size > 0)) return 0;
    const int32_t Count = std::min(Size, int32_t(File->size()));
    // The guard skips the copy when there is nothing to read, where both pointers may be null. A
    // 10-byte file read with Size 4 copies its first 4 bytes.
    if (Count > 0) std::memcpy(Buffer, File->data(), size_t(Count));
    return Count;
  }
  bool ForgetFile(const char* Name) override {
    Guard Lock(Mutex());
    LogCall(7, 5, "%s", OrEmpty(Name));
    return Find(Name) != nullptr;  // the stand-in keeps no local copies apart from the stored one
  }
  bool DeleteFile(const char* Name) override {
    Guard Lock(Mutex());
    LogCall(7, 6, "%s", OrEmpty(Name));
    auto* Files = OwnFiles();
    return Files && Name && Files->erase(Name) > 0;
  }
  uint64_t ShareFile(const char* Name) override {
    Guard Lock(Mutex());
    LogCall(7, 7, "%s", OrEmpty(Name));
    // The name is copied because the caller's pointer may be gone by the time the answer runs.
    const std::string Wanted = OrEmpty(Name);
    return NewCall(7, 7, 1307, [Wanted] {
      // The file is looked up when the call is answered, so one deleted after the request is
      // refused, and one rewritten is shared with its new bytes.
      const std::vector<uint8_t>* File = Find(Wanted.c_str());
      if (!File) return RecordBytes(SdkResult1307{SdkResultRefused, {}, 0, {}});
      const uint64_t Handle = 0x5000 + Services().Shared.size();
      // Stores a copy, so later writes or deletes of the user's file do not change what was
      // shared.
      Services().Shared[Handle] = *File;
      return RecordBytes(SdkResult1307{SdkResultOk, {}, Handle, {}});
    });
  }
  int32_t GetFileSize(const char* Name) override {
    Guard Lock(Mutex());
    LogCall(7, 15, "%s", OrEmpty(Name));
    int64_t Scripted = 0;
    // A scripted size wins before any logon or existence check, so it can differ from what
    // ReadFile delivers.
    if (OnlineSdkInternal::ScriptedAnswer(7, 15, Scripted)) return int32_t(Scripted);
    const std::vector<uint8_t>* File = Find(Name);
    return File ? int32_t(File->size()) : 0;
  }
  int32_t GetFileCount() override {
    Guard Lock(Mutex());
    LogCall(7, 18);
    auto* Files = OwnFiles();
    return Files ? int32_t(Files->size()) : 0;
  }
  const char* GetFileNameAndSize(int32_t Index, int32_t& Size) override {
    Guard Lock(Mutex());
    LogCall(7, 19, "%d", Index);
    // Cleared first, so a refusal leaves a defined size beside the empty name.
    Size = 0;
    auto* Files = OwnFiles();
    if (!Files || Index < 0 || Index >= int32_t(Files->size())) return "";
    // Files are ordered by name, so writing or deleting one can shift the indices of those after
    // it. A caller must not change files in the middle of a walk.
    auto Entry = std::next(Files->begin(), Index);
    Size = int32_t(Entry->second.size());
    return Entry->first.c_str();
  }
  bool GetQuota(uint64_t& Total, uint64_t& Available) override {
    Guard Lock(Mutex());
    LogCall(7, 20);
    Total = Available = 0;
    auto* Files = OwnFiles();
    if (!Files) return false;
    uint64_t Used = 0;
    for (const auto& Entry : *Files) Used += Entry.second.size();
    Total = Services().Quota;
    // Use can exceed the quota when SetFileQuota lowers it or SetUserFile goes around it. The test
    // then gives 0 instead of letting the unsigned subtraction wrap.
    Available = Used < Total ? Total - Used : 0;
    return true;
  }
  uint64_t DownloadSharedFile(uint64_t SharedFile, uint32_t Priority) override {
    Guard Lock(Mutex());
    LogCall(7, 24, "%llu %u", ULL(SharedFile), Priority);
    return NewCall(7, 24, 1317, [SharedFile] {
      auto Found = Services().Shared.find(SharedFile);
      if (Found == Services().Shared.end()) return RecordBytes(SdkResult1317{SdkResultRefused, {}, SharedFile, 0, {}});
      // Only this mark is added, as the bytes are already in Shared. A second download of the same
      // handle changes nothing.
      Services().Downloaded.insert(SharedFile);
      return RecordBytes(SdkResult1317{SdkResultOk, {}, SharedFile, int32_t(Found->second.size()), {}});
    });
  }
  int32_t ReadSharedFile(uint64_t SharedFile, void* Buffer, int32_t Size, int32_t Offset, int32_t Action) override {
    Guard Lock(Mutex());
    LogCall(7, 27, "%llu %d bytes at %d, %d", ULL(SharedFile), Size, Offset, Action);
    auto Found = Services().Shared.find(SharedFile);
    // An offset equal to the file's size passes and reads 0 bytes. A larger one must be stopped
    // here, because the subtraction below is unsigned and would wrap.
    if (Found == Services().Shared.end() || !Services().Downloaded.count(SharedFile) || Size < 0 || Offset < 0 ||
        (!Buffer && Size > 0) || size_t(Offset) > Found->second.size())
      return 0;
    // For a 10-byte file, offset 8 and size 4 give min(4, 2) = 2 bytes.
    const int32_t Count = std::min(Size, int32_t(Found->second.size() - size_t(Offset)));
    if (Count > 0) std::memcpy(Buffer, Found->second.data() + Offset, size_t(Count));
    return Count;
  }

 private:
  static const std::vector<uint8_t>* Find(const char* Name) {
    auto* Files = OwnFiles();
    if (!Files || !Name) return nullptr;
    auto Found = Files->find(Name);
    return Found == Files->end() ? nullptr : &Found->second;
  }
};

// ---- Interface 8

BoardState* FindBoard(uint64_t Handle) {
  for (BoardState& Board : Services().Boards)
    if (Board.Handle == Handle) return &Board;
  return nullptr;
}

BoardState* FindBoardByName(const std::string& Name) {
  for (BoardState& Board : Services().Boards)
    if (Board.Name == Name) return &Board;
  return nullptr;
}

// The board's entries ranked, best first (sort 1: lowest score best).
std::vector<SdkLeaderboardEntry> RankedEntries(const BoardState& Board) {
  std::vector<SdkLeaderboardEntry> Entries;
  for (const auto& [User, Score] : Board.Scores) Entries.push_back({User, 0, Score, 0});
  // Any sort other than 1 ranks the highest score first.
  const bool Ascending = Board.Sort == 1;
  StableSort(Entries.data(), int32_t(Entries.size()), [Ascending](const SdkLeaderboardEntry& A, const SdkLeaderboardEntry& B) {
    return Ascending ? A.Score < B.Score : A.Score > B.Score;
  });
  // Ranks start at 1 and do not share places: scores 50, 40, 40 get ranks 1, 2, 3, with the lower
  // user id first among the equal ones.
  for (size_t Index = 0; Index < Entries.size(); ++Index) Entries[Index].Rank = int32_t(Index + 1);
  return Entries;
}

std::vector<uint8_t> DownloadAnswer(uint64_t Board, std::vector<SdkLeaderboardEntry> Entries) {
  const int64_t Handle = Services().NextEntries++;
  // Read before the move below, which leaves Entries without a dependable size.
  const int32_t Count = int32_t(Entries.size());
  Services().Downloads[Handle] = std::move(Entries);
  return RecordBytes(SdkResult1105{Handle, Board, Count, {}});
}

class StatsImpl final : public SdkStatsInterface {
 public:
  bool RequestCurrentStats() override {
    Guard Lock(Mutex());
    LogCall(8, 0);
    // Nothing is loaded and no callback is queued: statistics are readable straight from the
    // state, and the answer just tells whether the client is logged on.
    return IsLoggedOn(SdkSide::Client);
  }
  bool GetStatFloat(const char* Name, float& Out) override {
    Guard Lock(Mutex());
    LogCall(8, 1, "%s", OrEmpty(Name));
    return ReadFloat(OwnId(), Name, Out);
  }
  bool GetStatInt(const char* Name, int32_t& Out) override {
    Guard Lock(Mutex());
    LogCall(8, 2, "%s", OrEmpty(Name));
    return ReadInt(OwnId(), Name, Out);
  }
  bool SetStatFloat(const char* Name, float Value) override {
    Guard Lock(Mutex());
    LogCall(8, 3, "%s %g", OrEmpty(Name), double(Value));
    if (!Writable(Name)) return false;
    // The new value is visible to reads at once; it does not wait for StoreStats.
    Services().Stats[OwnId()].Floats[Name] = Value;
    return true;
  }
  bool SetStatInt(const char* Name, int32_t Value) override {
    Guard Lock(Mutex());
    LogCall(8, 4, "%s %d", OrEmpty(Name), Value);
    if (!Writable(Name)) return false;
    Services().Stats[OwnId()].Ints[Name] = Value;
    return true;
  }
  bool GetAchievement(const char* Name, bool& Achieved, uint32_t& UnlockTime) override {
    Guard Lock(Mutex());
    LogCall(8, 6, "%s", OrEmpty(Name));
    // Both outputs are cleared before the lookup, so an unknown achievement leaves no old values
    // with the caller.
    Achieved = false;
    UnlockTime = 0;
    auto Found = Services().Achievements.find(OrEmpty(Name));
    if (Found == Services().Achievements.end()) return false;
    Achieved = Found->second.Achieved;
    UnlockTime = Found->second.UnlockTime;
    return true;
  }
  bool SetAchievement(const char* Name) override {
    Guard Lock(Mutex());
    LogCall(8, 7, "%s", OrEmpty(Name));
    auto Found = Services().Achievements.find(OrEmpty(Name));
    // Achievements must have been scripted first: an unknown name is refused, not created. Setting
    // one that is already achieved answers true again.
    if (Found == Services().Achievements.end() || !IsLoggedOn(SdkSide::Client)) return false;
    Found->second.Achieved = true;
    return true;
  }
  const char* GetAchievementAttribute(const char* Name, const char* Key) override {
    Guard Lock(Mutex());
    LogCall(8, 8, "%s %s", OrEmpty(Name), OrEmpty(Key));
    auto Found = Services().Achievements.find(OrEmpty(Name));
    if (Found == Services().Achievements.end()) return "";
    auto Attribute = Found->second.Attributes.find(OrEmpty(Key));
    // An unknown achievement and an unknown attribute both answer an empty text, so the caller
    // cannot tell which was missing.
    return Attribute == Found->second.Attributes.end() ? "" : Attribute->second.c_str();
  }
  bool StoreStats() override {
    Guard Lock(Mutex());
    LogCall(8, 10);
    if (!IsLoggedOn(SdkSide::Client)) return false;
    // Statistics are already in place when they are set, so storing only queues callback 1102 with
    // an Ok result.
    const SdkRecord1102 Stored{ApplicationId(), SdkResultOk};
    QueueOwn(SdkSide::Client, 1102, Stored);
    return true;
  }
  uint64_t RequestUserStats(uint64_t Id) override {
    Guard Lock(Mutex());
    LogCall(8, 16, "%llu", ULL(Id));
    return NewCall(8, 16, 1101, [Id] {
      // The own user is known even without statistics; others are once they have an entry, which
      // is why the read helpers must not create one.
      const bool Known = Id == OwnId() || Services().Stats.count(Id);
      return RecordBytes(SdkResult1101{ApplicationId(), Known ? SdkResultOk : SdkResultRefused, Id, {}});
    });
  }
  bool GetUserStatFloat(uint64_t Id, const char* Name, float& Out) override {
    Guard Lock(Mutex());
    LogCall(8, 17, "%llu %s", ULL(Id), OrEmpty(Name));
    return ReadFloat(Id, Name, Out);
  }
  bool GetUserStatInt(uint64_t Id, const char* Name, int32_t& Out) override {
    Guard Lock(Mutex());
    LogCall(8, 18, "%llu %s", ULL(Id), OrEmpty(Name));
    return ReadInt(Id, Name, Out);
  }
  uint64_t FindOrCreateLeaderboard(const char* Name, int32_t Sort, int32_t Display) override {
    Guard Lock(Mutex());
    LogCall(8, 22, "%s %d %d", OrEmpty(Name), Sort, Display);
    const std::string Wanted = OrEmpty(Name);
    return NewCall(8, 22, 1104, [Wanted, Sort, Display] {
      if (Wanted.empty()) return RecordBytes(SdkResult1104{0, 0, {}});
      // An existing board keeps its own sort and display, whatever was asked for. For a new one,
      // any sort other than 1 becomes 2.
      if (!FindBoardByName(Wanted)) AddBoard(Wanted, Sort == 1 ? 1 : 2, Display, {});
      // Looked up afresh because AddBoard may have moved the boards. It cannot be null here: the
      // board was either found or just added.
      return RecordBytes(SdkResult1104{FindBoardByName(Wanted)->Handle, 1, {}});
    });
  }
  uint64_t FindLeaderboard(const char* Name) override {
    Guard Lock(Mutex());
    LogCall(8, 23, "%s", OrEmpty(Name));
    const std::string Wanted = OrEmpty(Name);
    return NewCall(8, 23, 1104, [Wanted] {
      const BoardState* Board = FindBoardByName(Wanted);
      // An unknown name gives handle 0 and found flag 0 and creates nothing.
      return RecordBytes(SdkResult1104{Board ? Board->Handle : 0, uint8_t(Board ? 1 : 0), {}});
    });
  }
  int32_t GetLeaderboardEntryCount(uint64_t Board) override {
    Guard Lock(Mutex());
    LogCall(8, 25, "%llu", ULL(Board));
    const BoardState* Found = FindBoard(Board);
    return Found ? int32_t(Found->Scores.size()) : 0;
  }
  int32_t GetLeaderboardSortMethod(uint64_t Board) override {
    Guard Lock(Mutex());
    LogCall(8, 26, "%llu", ULL(Board));
    return ValueOr<BoardState, int32_t>(FindBoard(Board), &BoardState::Sort);
  }
  int32_t GetLeaderboardDisplayType(uint64_t Board) override {
    Guard Lock(Mutex());
    LogCall(8, 27, "%llu", ULL(Board));
    return ValueOr<BoardState, int32_t>(FindBoard(Board), &BoardState::Display);
  }
  uint64_t DownloadEntries(uint64_t Board, int32_t Kind, int32_t Start, int32_t End) override {
    Guard Lock(Mutex());
    LogCall(8, 28, "%llu %d %d %d", ULL(Board), Kind, Start, End);
    return NewCall(8, 28, 1105, [Board, Kind, Start, End] {
      const BoardState* Found = FindBoard(Board);
      // Handle -1 marks an unknown board. A known board with no matching entries gets a real
      // handle and a count of 0.
      if (!Found) return RecordBytes(SdkResult1105{-1, Board, 0, {}});
      std::vector<SdkLeaderboardEntry> Ranked = RankedEntries(*Found), Chosen;
      // Stays 0 when the own user has no score. Ranks start at 1, so kind 1 reads that as "no
      // place to centre on" and takes nothing.
      int32_t OwnRank = 0;
      for (const SdkLeaderboardEntry& Entry : Ranked)
        if (Entry.UserId == OwnId()) OwnRank = Entry.Rank;
      for (const SdkLeaderboardEntry& Entry : Ranked) {
        // Kind 0 takes ranks Start to End, both included. Kind 1 counts from the own rank: with
        // own rank 5, Start -2 and End 2 take ranks 3 to 7. Other kinds take the own user and
        // friends and ignore the range.
        const bool Take = Kind == 0   ? Entry.Rank >= Start && Entry.Rank <= End
                          : Kind == 1 ? OwnRank > 0 && Entry.Rank >= OwnRank + Start && Entry.Rank <= OwnRank + End
                                      : Entry.UserId == OwnId() || IsFriend(Entry.UserId);
        if (Take) Chosen.push_back(Entry);
      }
      return DownloadAnswer(Board, std::move(Chosen));
    });
  }
  uint64_t DownloadEntriesForUsers(uint64_t Board, const uint64_t* Users, int32_t Count) override {
    Guard Lock(Mutex());
    LogCall(8, 29, "%llu %d users", ULL(Board), Count);
    // A bad list is refused with handle 0 and makes no call, so no result follows.
    if (Count < 0 || (Count > 0 && !Users)) return 0;
    // Copied because the caller's array may be gone when the answer runs. The set drops
    // duplicates, and the entries come back in rank order, not in the order asked.
    std::set<uint64_t> Wanted(Users, Users + Count);
    return NewCall(8, 29, 1105, [Board, Wanted] {
      const BoardState* Found = FindBoard(Board);
      if (!Found) return RecordBytes(SdkResult1105{-1, Board, 0, {}});
      std::vector<SdkLeaderboardEntry> Chosen;
      for (const SdkLeaderboardEntry& Entry : RankedEntries(*Found))
        if (Wanted.count(uint64_t(Entry.UserId))) Chosen.push_back(Entry);
      return DownloadAnswer(Board, std::move(Chosen));
    });
  }
  bool GetDownloadedEntry(int64_t Entries, int32_t Index, SdkLeaderboardEntry& Out, int32_t* Details,
                          int32_t DetailCapacity) override {
    Guard Lock(Mutex());
    LogCall(8, 30, "%lld %d", static_cast<long long>(Entries), Index);
    (void)Details;
    (void)DetailCapacity;  // the stand-in keeps no entry details
    auto Found = Services().Downloads.find(Entries);
    // Index is a position in the download, starting at 0, while Rank starts at 1. A download of
    // ranks 3 to 7 has rank 3 at index 0.
    if (Found == Services().Downloads.end() || Index < 0 || Index >= int32_t(Found->second.size())) return false;
    Out = Found->second[size_t(Index)];
    return true;
  }
  uint64_t UploadScore(uint64_t Board, int32_t Method, int32_t Score, const int32_t* Details,
                       int32_t DetailCount) override {
    Guard Lock(Mutex());
    LogCall(8, 31, "%llu %d %d %d details", ULL(Board), Method, Score, DetailCount);
    (void)Details;
    return NewCall(8, 31, 1106, [Board, Method, Score] {
      BoardState* Found = FindBoard(Board);
      if (!Found || !IsLoggedOn(SdkSide::Client)) return RecordBytes(SdkResult1106{0, {}, Board, Score, 0, {}, 0, 0});
      // Must be taken before the score is written, or the old and new ranks would be the same. It
      // is 0 for a user without a score.
      const int32_t OldRank = RankOf(*Found, OwnId());
      auto Old = Found->Scores.find(OwnId());
      // A first score counts as better, while an equal one does not. On a descending board holding
      // 50, uploading 40 or 50 is not better and 60 is.
      const bool Better = Old == Found->Scores.end() || (Found->Sort == 1 ? Score < Old->second : Score > Old->second);
      // Method 2 stores the score even when it is worse; other methods keep the best one.
      const bool Changed = Method == 2 || Better;
      if (Changed) Found->Scores[OwnId()] = Score;
      // The record returns the uploaded score, which is not the stored one when Changed is 0. The
      // new rank is worked out again here, after the write.
      return RecordBytes(SdkResult1106{1, {}, Board, Score, uint8_t(Changed), {}, RankOf(*Found, OwnId()), OldRank});
    });
  }

  // Public because the controller's AddLeaderboard calls it too. It does not look for an existing
  // name, and lookups by name return the first board that has it.
  static void AddBoard(const std::string& Name, int32_t Sort, int32_t Display, std::map<uint64_t, int32_t> Scores) {
    BoardState Board;
    // The size is read before the board is appended, so it equals the new board's position. Boards
    // are not removed one by one, so no handle repeats before a reset.
    Board.Handle = FirstBoardHandle + Services().Boards.size();
    Board.Name = Name;
    Board.Sort = Sort;
    Board.Display = Display;
    Board.Scores = std::move(Scores);
    Services().Boards.push_back(std::move(Board));
  }

 private:
  static bool Writable(const char* Name) { return Name && *Name && IsLoggedOn(SdkSide::Client); }
  // Uses find instead of indexing, so that a read never creates an entry and makes an unknown user
  // look known to RequestUserStats. Out is left alone on failure.
  static bool ReadInt(uint64_t Id, const char* Name, int32_t& Out) {
    auto Found = Services().Stats.find(Id);
    if (Found == Services().Stats.end() || !Name) return false;
    auto Value = Found->second.Ints.find(Name);
    if (Value == Found->second.Ints.end()) return false;
    Out = Value->second;
    return true;
  }
  static bool ReadFloat(uint64_t Id, const char* Name, float& Out) {
    auto Found = Services().Stats.find(Id);
    if (Found == Services().Stats.end() || !Name) return false;
    auto Value = Found->second.Floats.find(Name);
    if (Value == Found->second.Floats.end()) return false;
    Out = Value->second;
    return true;
  }
  // Needs relationship 3 exactly; users in the friend map with another relationship do not count
  // for friend downloads.
  static bool IsFriend(uint64_t Id) {
    auto Found = Services().Friends.find(Id);
    return Found != Services().Friends.end() && Found->second.Relationship == FriendRelationship;
  }
  // Ranks the whole board again for each call, so the answer follows the scores as they stand at
  // that moment.
  static int32_t RankOf(const BoardState& Board, uint64_t User) {
    for (const SdkLeaderboardEntry& Entry : RankedEntries(Board))
      if (Entry.UserId == User) return Entry.Rank;
    return 0;
  }
};

// The service objects hold no data of their own; everything is in Services(). Interface pointers
// handed out therefore stay usable across a reset.
struct ServiceObjects {
  SocialImpl Social;
  LobbyImpl Lobbies;
  ServerListImpl ServerLists;
  RemoteFileImpl Files;
  StatsImpl Stats;
};

ServiceObjects& ServiceObjectsInstance() {
  static ServiceObjects Instance;
  return Instance;
}

// Holds the lock only for the check and lets go of it before the caller invokes the listener, so
// this guard is not held while listener code runs.
bool StillListening(uint64_t Request) {
  Guard Lock(Mutex());
  auto Found = Services().Requests.find(Request);
  return Found != Services().Requests.end() && !Found->second.Stopped;
}

bool StillQueried(int32_t Query) {
  Guard Lock(Mutex());
  return Services().Queries.count(Query) > 0;
}

}  // namespace

namespace OnlineSdkInternal {

// The cast to the interface type comes before the conversion to void*, because the receiver will
// cast back to that interface and must get the same address. Other interface numbers answer null.
void* ServiceInterface(int32_t Interface) {
  switch (Interface) {
    case 2: return static_cast<SdkSocialInterface*>(&ServiceObjectsInstance().Social);
    case 5: return static_cast<SdkLobbyInterface*>(&ServiceObjectsInstance().Lobbies);
    case 6: return static_cast<SdkServerListInterface*>(&ServiceObjectsInstance().ServerLists);
    case 7: return static_cast<SdkRemoteFileInterface*>(&ServiceObjectsInstance().Files);
    case 8: return static_cast<SdkStatsInterface*>(&ServiceObjectsInstance().Stats);
    default: return nullptr;
  }
}

// Takes no lock, so its caller has to hold it. The handle counters restart too, so handles kept
// from before a reset can match new ones.
void ResetServices() { Services() = ServicesState(); }

// Turns open requests and queries into functions for the caller to run, instead of calling
// listeners from inside the loops. A listener that releases a request would otherwise erase the
// map entry being walked. It takes no lock of its own.
void CollectServiceAnswers(SdkSide Side, std::vector<std::function<void()>>& Deliveries) {
  if (Side != SdkSide::Client) return;
  ServicesState& S = Services();
  // Each answer looks its request up again when it runs: a listener may
  // release or cancel requests while it is answered.
  for (auto& [Handle, Request] : S.Requests) {
    if (Request.Answered || Request.Stopped) continue;
    // Marked when the answers are collected, not when they run, so a second collection in between
    // does not queue them twice.
    Request.Answered = true;
    SdkServerListListener* Listener = Request.Listener;
    for (size_t Index = 0; Index < Request.Servers.size(); ++Index) {
      const bool Responds = S.Servers[Request.Servers[Index]].Responds;
      // Everything is captured by value, since the request may be gone when this runs. Index is
      // the position within the request, which is what GetServerRecord expects from the listener.
      Deliveries.push_back([Handle = Handle, Listener, Index, Responds] {
        if (!StillListening(Handle)) return;
        if (Responds)
          Listener->OnServerResponded(Handle, int32_t(Index));
        else
          Listener->OnServerFailed(Handle, int32_t(Index));
      });
    }
    // Added after the server answers so that completion comes last. If a listener stops or
    // releases the request midway, this is dropped with the rest.
    Deliveries.push_back([Handle = Handle, Listener] {
      if (StillListening(Handle)) Listener->OnListComplete(Handle, 0);
    });
  }
  for (auto& [Handle, Query] : S.Queries) {
    if (Query.Listener == nullptr) continue;
    SdkServerQueryListener* Listener = Query.Listener;
    // The local copy above keeps the listener for the answers, while the null stops later
    // collections. The query stays in the map because StillQueried must find it when the answers
    // run.
    Query.Listener = nullptr;  // answered once
    // A failed query gets this one call and no completion or key/value calls.
    if (Query.Fails || !Query.Known) {
      Deliveries.push_back([Handle = Handle, Listener] {
        if (StillQueried(Handle)) Listener->OnKeyValuesFailed();
      });
      continue;
    }
    // Each pair is copied into its own function, so the texts passed to the listener stay valid
    // even if it cancels the query during the call.
    for (const auto& [Key, Value] : Query.KeyValues)
      Deliveries.push_back([Handle = Handle, Listener, Key = Key, Value = Value] {
        if (StillQueried(Handle)) Listener->OnKeyValue(Key.c_str(), Value.c_str());
      });
    Deliveries.push_back([Handle = Handle, Listener] {
      if (StillQueried(Handle)) Listener->OnKeyValuesComplete();
    });
  }
}

}  // namespace OnlineSdkInternal

// ---- Controller

namespace OnlineSdkController {

void SetOwnName(const char* Name) {
  Guard Lock(Mutex());
  Services().OwnName = OrEmpty(Name);
}
void SetLinkedId(uint64_t Id, uint64_t Linked) {
  Guard Lock(Mutex());
  Services().LinkedIds[Id] = Linked;
}

void AddFriend(uint64_t Id, int32_t Relationship, int32_t Status, const char* Name) {
  Guard Lock(Mutex());
  // Adding a known id again updates these three fields and keeps its game information.
  FriendState& Friend = Services().Friends[Id];
  Friend.Relationship = Relationship;
  Friend.Status = Status;
  Friend.Name = OrEmpty(Name);
}
void SetFriendGame(uint64_t Id, uint32_t Application, uint64_t GameId) {
  Guard Lock(Mutex());
  FriendState& Friend = Services().Friends[Id];
  Friend.HasGame = true;
  // Replaces the whole record, so a server address set earlier by SetFriendGameServer is cleared.
  Friend.Game = SdkGameInfoRecord{Application, {}, GameId};
}
void SetFriendGameServer(uint64_t Id, uint32_t Application, uint32_t Ip, uint16_t Port) {
  Guard Lock(Mutex());
  FriendState& Friend = Services().Friends[Id];
  Friend.HasGame = true;
  Friend.Game = SdkGameInfoRecord{Application, {}, 0};
  // The address takes bytes 0 to 3 of Reserved and the port bytes 4 and 5, in the machine's byte
  // order. Copying bytes avoids any demand on alignment.
  std::memcpy(Friend.Game.Reserved, &Ip, sizeof(Ip));
  std::memcpy(Friend.Game.Reserved + sizeof(Ip), &Port, sizeof(Port));
}
void SetPresence(uint64_t Id, const char* Key, const char* Value) {
  Guard Lock(Mutex());
  // Skips the rules of the interface call: there is no key limit, and an empty value is stored and
  // counted instead of removing the key.
  SetPair(Services().Presence[Id], OrEmpty(Key), OrEmpty(Value));
}
std::string GetPresence(uint64_t Id, const char* Key) {
  Guard Lock(Mutex());
  auto Found = Services().Presence.find(Id);
  const std::string* Value = Found == Services().Presence.end() ? nullptr : FindPair(Found->second, OrEmpty(Key));
  return Value ? *Value : std::string();
}

void AddLobby(uint64_t Id, const LobbyScript& Lobby) {
  Guard Lock(Mutex());
  // Replaces a lobby already under this id, members and data included.
  Services().Lobbies[Id] = Lobby;
}
bool GetLobby(uint64_t Id, LobbyScript& Out) {
  Guard Lock(Mutex());
  auto Found = Services().Lobbies.find(Id);
  if (Found == Services().Lobbies.end()) return false;
  Out = Found->second;
  return true;
}

void AddServer(const SdkServerRecord& Record, bool Lan, bool Responds,
               const std::vector<std::pair<std::string, std::string>>& KeyValues, bool QueryFails) {
  Guard Lock(Mutex());
  // Requests and queries already started keep their snapshots and do not see this server.
  Services().Servers.push_back({Record, Lan, Responds, KeyValues, QueryFails});
}
int32_t GetOpenServerQueryCount() {
  Guard Lock(Mutex());
  // Counts queries until they are cancelled, answered or not, so a test can find handles that were
  // never let go.
  return int32_t(Services().Queries.size());
}

void SetUserFile(uint64_t User, const char* Name, const std::vector<uint8_t>& Bytes) {
  Guard Lock(Mutex());
  // Goes around the quota and the logon check, so a test can set up files for any user, even
  // beyond the quota.
  Services().Files[User][OrEmpty(Name)] = Bytes;
}
void SetSharedFile(uint64_t Handle, const std::vector<uint8_t>& Bytes) {
  Guard Lock(Mutex());
  Services().Shared[Handle] = Bytes;
  Services().Downloaded.insert(Handle);
}
bool GetUserFile(uint64_t User, const char* Name, std::vector<uint8_t>& Out) {
  Guard Lock(Mutex());
  auto Files = Services().Files.find(User);
  if (Files == Services().Files.end()) return false;
  auto Found = Files->second.find(OrEmpty(Name));
  if (Found == Files->second.end()) return false;
  Out = Found->second;
  return true;
}
void SetFileQuota(uint64_t Total) {
  Guard Lock(Mutex());
  // Lowering the quota deletes nothing; it makes later writes fail while the total would exceed
  // it.
  Services().Quota = Total;
}

void SetUserStat(uint64_t User, const char* Name, int32_t Value) {
  Guard Lock(Mutex());
  // Needs no logon, and creating the entry makes the user known to RequestUserStats.
  Services().Stats[User].Ints[OrEmpty(Name)] = Value;
}
void SetUserStatFloat(uint64_t User, const char* Name, float Value) {
  Guard Lock(Mutex());
  Services().Stats[User].Floats[OrEmpty(Name)] = Value;
}
bool GetUserStat(uint64_t User, const char* Name, int32_t& Out) {
  Guard Lock(Mutex());
  auto Found = Services().Stats.find(User);
  if (Found == Services().Stats.end()) return false;
  auto Value = Found->second.Ints.find(OrEmpty(Name));
  if (Value == Found->second.Ints.end()) return false;
  Out = Value->second;
  return true;
}
void AddLeaderboard(const char* Name, int32_t Sort, int32_t Display,
                    const std::vector<std::pair<uint64_t, int32_t>>& Scores) {
  Guard Lock(Mutex());
  // Building the map keeps the first score when a user appears twice: {7, 10} followed by {7, 20}
  // leaves 10.
  StatsImpl::AddBoard(OrEmpty(Name), Sort, Display, std::map<uint64_t, int32_t>(Scores.begin(), Scores.end()));
}
void SetAchievement(const char* Name, bool Achieved, uint32_t UnlockTime,
                    const std::vector<std::pair<std::string, std::string>>& Attributes) {
  Guard Lock(Mutex());
  AchievementState& Entry = Services().Achievements[OrEmpty(Name)];
  Entry.Achieved = Achieved;
  Entry.UnlockTime = UnlockTime;
  // The attributes are replaced, not merged, so calling this again without any clears the earlier
  // ones.
  Entry.Attributes = std::map<std::string, std::string>(Attributes.begin(), Attributes.end());
}
bool IsAchieved(const char* Name) {
  Guard Lock(Mutex());
  auto Found = Services().Achievements.find(OrEmpty(Name));
  return Found != Services().Achievements.end() && Found->second.Achieved;
}

}  // namespace OnlineSdkController
