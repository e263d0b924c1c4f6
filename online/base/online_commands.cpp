/*
 * Parses console text into calls on a service's interfaces. HandleOnlineCommand consumes the first
 * keyword and passes the same cursor on to a group handler, which consumes the next keyword and
 * reads what is left as tokens. Handlers fetch their interfaces anew for each command and keep
 * nothing between calls. The boolean result travels back unchanged, so each early return also
 * decides whether the command counts as handled.
 */
#include "online/base/online_commands.h"

#include "host/startup/config.h"
#include "host/text/text_parsing.h"

// A namespace-scope const is local to its file by default; the extern declaration in the included
// header gives this one external linkage.
const char16_t* const KnownUsersListName = u"ALLUSERS";

namespace {

// Keywords of the command tree.
constexpr const char16_t* UsersKeyword = u"USERS";
constexpr const char16_t* CacheKeyword = u"CACHE";
constexpr const char16_t* RefreshKeyword = u"REFRESH";
constexpr const char16_t* PresenceKeyword = u"PRESENCE";
constexpr const char16_t* GroupsKeyword = u"GROUPS";
constexpr const char16_t* FindKeyword = u"FIND";
constexpr const char16_t* LoginKeyword = u"LOGIN";
constexpr const char16_t* ListKeyword = u"LIST";
constexpr const char16_t* ClearKeyword = u"CLEAR";
constexpr const char16_t* QueryKeyword = u"QUERY";
// These three are compared with a token already read, while the words above are consumed from the
// cursor.
constexpr const char16_t* ReadLiteral = u"READ";
constexpr const char16_t* ItemsLiteral = u"ITEMS";
constexpr const char16_t* MembersLiteral = u"MEMBERS";

// This bound is inclusive and LocalUserCount is exclusive, so index 4 passes in USERS FIND but is
// refused in USERS LOGIN.
constexpr int32_t MaxFindIndex = 4;
constexpr int32_t LocalUserCount = 4;

// An interface of the service, kept alive while a command uses it.
template <typename T>
struct HeldInterface {
  // Interface points into the object held here, so a copy of that pointer must not outlive this
  // struct.
  OnlineInterfaceRef Kept;
  T* Interface = nullptr;
  T* operator->() const { return Interface; }
  explicit operator bool() const { return Interface != nullptr; }
};

template <typename T>
HeldInterface<T> GetInterface(OnlineCommandTarget& Service, OnlineCommandInterfaceSlot Slot) {
  HeldInterface<T> Held;
  Held.Kept = Service.GetCommandInterface(Slot);
  // The cast gives null both for a null pointer and for an interface of another type, so callers
  // need only the one boolean test.
  Held.Interface = dynamic_cast<T*>(Held.Kept.Get());
  return Held;
}

// Reads until the parser finds no more tokens. Cursor is the caller's own, so keywords have to be
// consumed before this call.
DynArray<String> ReadTokens(const char16_t*& Cursor) {
  DynArray<String> Tokens;
  String Token;
  while (ParseCommandLineTokens(Token, Cursor)) Tokens.Add(Token);
  return Tokens;
}

void Say(LogSink* Output, const char16_t* Text) {
  if (Output) Output->Log(LogVerbosity::Display, Text);
}

// Tests the reference before calling through it, so an empty one counts as not valid.
bool IsValidId(const OnlineUserIdRef& Id) { return Id && Id->IsValid(); }

}  // namespace

OnlineUserIdRef FindFirstSignedInUser(OnlineIdentityCommands& Identity) {
  OnlineUserIdRef FirstValid;
  for (int32_t Index = 0; Index < LocalUserCount; ++Index) {
    OnlineUserIdRef Id = Identity.GetLocalUserId(Index);
    if (!IsValidId(Id)) continue;
    if (Identity.GetLoginStatus(Index) == OnlineIdentityCommands::SignedIn) return Id;
    // Only the first valid user is remembered, and the loop goes on looking for a signed-in one.
    // With user 0 valid but signed out and user 1 signed in, user 1 is returned; with nobody
    // signed in, user 0 is.
    if (!FirstValid) FirstValid = Id;
  }
  return FirstValid;
}

// The keywords are tried in turn on one cursor, which relies on a failed match leaving the cursor
// where it was.
bool HandleOnlineCommandGroupA(OnlineCommandTarget& Service, World*, const char16_t*& Cursor, LogSink* Output) {
  const auto Users = GetInterface<OnlineUserCommands>(Service, OnlineCommandInterfaceSlot::Users);
  const auto Identity = GetInterface<OnlineIdentityCommands>(Service, OnlineCommandInterfaceSlot::Identity);
  if (ConsumeCommandKeyword(Cursor, FindKeyword)) {
    // The look-up only starts a request: the command is left to the handlers
    // after this one as well, so it answers not handled on every path.
    const DynArray<String> Tokens = ReadTokens(Cursor);
    if (Tokens.GetCount() < 2) {
      Say(Output, u"Usage: USERS FIND <index 0-4> <user id>");
      return false;
    }
    const int32_t Index = WideToInt32(Tokens[0].GetText());
    if (Index < 0 || Index > MaxFindIndex) {
      Say(Output, u"USERS FIND: the index must be from 0 to 4");
      return false;
    }
    if (!Users || !Identity) return false;
    // The tokens after the index together form the id: "2 a b" gives the id tokens "a" and "b".
    const DynArray<String> IdTokens(Tokens.GetData() + 1, Tokens.GetCount() - 1);
    Users->FindUser(0, Identity->MakeUserId(IdTokens));
    return false;
  }
  if (ConsumeCommandKeyword(Cursor, LoginKeyword)) {
    DynArray<String> Tokens = ReadTokens(Cursor);
    // The first token is always taken as the index. "2 a b" logs in user 2 with arguments "a" and
    // "b"; "a b" reads "a" as 0 and passes on only "b". Without tokens the index is 0.
    const int32_t Index = Tokens.IsEmpty() ? 0 : WideToInt32(Tokens[0].GetText());
    if (Index < 0 || Index >= LocalUserCount) {
      Say(Output, u"USERS LOGIN: the local user index must be from 0 to 3");
      return true;
    }
    if (!Users || !Identity) return true;
    // Drops the index so that only the arguments reach LogIn; the guard covers the command given
    // without tokens.
    if (!Tokens.IsEmpty()) Tokens.RemoveAt(0);
    Users->LogIn(Identity->GetLocalUserId(Index), Tokens);
    return true;
  }
  if (ConsumeCommandKeyword(Cursor, ListKeyword)) {
    if (Users) Users->ListUsers();
    return true;
  }
  if (ConsumeCommandKeyword(Cursor, ClearKeyword)) {
    if (Users) Users->ClearUsers();
    return true;
  }
  return false;
}

bool HandleOnlineCommandGroupB(OnlineCommandTarget& Service, World*, const char16_t*& Cursor, LogSink*) {
  if (!ConsumeCommandKeyword(Cursor, RefreshKeyword)) return false;
  const auto Presence = GetInterface<OnlinePresenceCommands>(Service, OnlineCommandInterfaceSlot::Presence);
  if (!Presence) return true;
  // The queries need a completion to pass, but this command has no use for the results, so it does
  // nothing.
  const OnlineCommandCallback Done = OnlineCommandCallback::CreateLambda([](const OnlineUserIdRef&, bool) {});
  if (const auto Users = GetInterface<OnlineUserCommands>(Service, OnlineCommandInterfaceSlot::Users)) {
    for (const SharedRef<OnlineListedItem>& Item : Users->GetItems(0, String(KnownUsersListName))) {
      if (Item) Presence->QueryPresence(Item->GetId(), Done);
    }
  }
  if (const auto Identity = GetInterface<OnlineIdentityCommands>(Service, OnlineCommandInterfaceSlot::Identity)) {
    // An empty reference, meaning no local user has a valid id, skips the query.
    if (OnlineUserIdRef First = FindFirstSignedInUser(*Identity.Interface)) Presence->QueryPresence(First, Done);
  }
  return true;
}

void ListUserItems(OnlineCommandTarget& Service, const OnlineUserIdRef& User, LogSink* Output) {
  const auto Groups = GetInterface<OnlineGroupCommands>(Service, OnlineCommandInterfaceSlot::Groups);
  if (!Groups) return;
  int32_t Index = 0;
  for (const DynArray<OnlineGroupEntry>& Group : Groups->GetGroups(User)) {
    // Groups are numbered from 0 in the order the interface returns them; without an output the
    // loop prints nothing.
    if (Output) Output->Printf(u"group %d: %d entries", Index, Group.GetCount());
    ++Index;
  }
}

bool HandleOnlineCommandGroupC(OnlineCommandTarget& Service, World*, const char16_t*& Cursor, LogSink* Output) {
  if (!ConsumeCommandKeyword(Cursor, QueryKeyword)) return false;
  const auto Groups = GetInterface<OnlineGroupCommands>(Service, OnlineCommandInterfaceSlot::Groups);
  const auto Identity = GetInterface<OnlineIdentityCommands>(Service, OnlineCommandInterfaceSlot::Identity);
  const DynArray<String> Tokens = ReadTokens(Cursor);
  // The tokens are already read here, so the cursor has moved even when the command is answered as
  // not handled.
  if (!Groups || !Identity || Tokens.GetCount() < 2) return false;
  // Only one token forms the id, unlike USERS FIND: in "READ a b" the id comes from "a" and "b" is
  // ignored.
  const DynArray<String> IdTokens(Tokens.GetData() + 1, 1);
  const OnlineUserIdRef User = Identity->MakeUserId(IdTokens);
  // This comes before the action is looked at, so an invalid id with an unknown action is reported
  // and counts as handled.
  if (!IsValidId(User)) {
    Say(Output, u"GROUPS QUERY: not a valid user id");
    return true;
  }
  const String& Action = Tokens[0];
  if (Action.Equals(String(ReadLiteral), SearchCase::IgnoreCase)) {
    // The read completes later: its completion holds the service's own
    // shared reference, so the service it reports to is still there. A
    // service that no shared reference holds is not told.
    OnlineCommandCallback Done;
    // The two classes are cast across, not down: a service that is not also an OnlineServiceBase
    // gives null and leaves Done unbound, yet the read is still started.
    const auto* AsService = dynamic_cast<const OnlineServiceBase*>(&Service);
    if (OnlineServiceRef Kept = AsService ? AsService->GetSharedReference() : OnlineServiceRef()) {
      OnlineCommandTarget* Target = &Service;
      // Target is a plain pointer and stays usable only because Kept is captured beside it;
      // dropping Kept from the capture would let the service go before the read completes.
      Done = OnlineCommandCallback::CreateLambda(
          [Kept = std::move(Kept), Target](const OnlineUserIdRef& Id, bool Ok) { Target->OnUserListRead(Id, Ok); });
    }
    Groups->ReadUserList(User, 1, Done);
    return true;
  }
  if (Action.Equals(String(ItemsLiteral), SearchCase::IgnoreCase)) {
    ListUserItems(Service, User, Output);
    return true;
  }
  if (Action.Equals(String(MembersLiteral), SearchCase::IgnoreCase)) {
    for (const DynArray<OnlineGroupEntry>& Group : Groups->GetGroups(User)) {
      for (const OnlineGroupEntry& Entry : Group) {
        // Entries with a count of 1 or less are skipped, so counts of 1, 3 and 0 lead to one
        // query.
        if (Entry.Count > 1) Groups->QueryEntry(User, Entry.Id);
      }
    }
    return true;
  }
  return false;
}

// Once a first keyword matches, its branch returns and no later one is tried; CACHE followed by
// anything but REFRESH is therefore not handled.
bool HandleOnlineCommand(OnlineCommandTarget& Service, World* InWorld, const char16_t*& Cursor, LogSink* Output) {
  if (ConsumeCommandKeyword(Cursor, UsersKeyword)) return HandleOnlineCommandGroupA(Service, InWorld, Cursor, Output);
  if (ConsumeCommandKeyword(Cursor, CacheKeyword)) {
    if (!ConsumeCommandKeyword(Cursor, RefreshKeyword)) return false;
    if (const auto Cache = GetInterface<OnlineCacheCommands>(Service, OnlineCommandInterfaceSlot::Cache)) Cache->Refresh();
    return true;
  }
  if (ConsumeCommandKeyword(Cursor, PresenceKeyword)) return HandleOnlineCommandGroupB(Service, InWorld, Cursor, Output);
  if (ConsumeCommandKeyword(Cursor, GroupsKeyword)) return HandleOnlineCommandGroupC(Service, InWorld, Cursor, Output);
  return false;
}
