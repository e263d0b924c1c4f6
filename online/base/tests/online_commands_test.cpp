/*
 * Runs online console commands against fake interfaces and checks both the handled flag and the
 * calls made. RunCommand passes the text to HandleOnlineCommand, which gets its interfaces from
 * the service by slot, and the fakes append one line to a shared Calls log for each call they
 * record. The whole log is then compared, so order and extra calls count as well as presence.
 * FakeService covers the simple commands, while FullService is also an OnlineServiceBase held by a
 * shared reference, which the group read needs because it completes later.
 */
#include <gtest/gtest.h>

#include "host/testing/text_testing.h"

#include <string>
#include <vector>

#include "host/testing/log_capture.h"
#include "online/base/online_commands.h"

namespace {

// An id that is nothing but its text, with validity chosen by the test, so an id that exists but
// is invalid can be told apart from an empty reference.
class FakeId : public OnlineUniqueIdBase {
 public:
  FakeId(std::string Text, bool Valid = true) : Text(std::move(Text)), Valid(Valid) {}
  InternedName GetServiceName() const override { return InternedName(u"Fake"); }
  bool IsValid() const override { return Valid; }
  std::string Text;
  bool Valid;
};

OnlineUserIdRef Id(std::string Text, bool Valid = true) {
  return OnlineUserIdRef(new FakeId(std::move(Text), Valid));
}
std::string TextOf(const OnlineUserIdRef& User) { return User ? static_cast<const FakeId&>(*User).Text : "<none>"; }

// Shared by reference between the fakes of one service, so calls to different interfaces end up in
// one ordered list. It must outlive the fakes that write to it.
struct Calls {
  std::vector<std::string> Log;
};

class FakeIdentity : public OnlineIdentityCommands {
 public:
  explicit FakeIdentity(Calls& Record) : Record(Record) {}
  OnlineUserIdRef GetLocalUserId(int32_t Index) override {
    // Logged before the range check, so asking for a user that does not exist still leaves a line.
    Record.Log.push_back("local " + std::to_string(Index));
    return Index < int32_t(Locals.size()) ? Locals[size_t(Index)] : OnlineUserIdRef();
  }
  OnlineUserIdRef MakeUserId(const DynArray<String>& Tokens) override {
    // The tokens are joined without a separator, so "abc def" becomes the id "abcdef". The text
    // "bad" yields an id that exists but is not valid. Nothing is logged here.
    std::string Joined;
    for (const String& Token : Tokens) Joined += Narrow(Token);
    return Id(Joined, Joined != "bad");
  }
  // Answers 0 for users past the end of Status and logs nothing, so status checks do not show up
  // in the expected call lists.
  int32_t GetLoginStatus(int32_t Index) override { return Index < int32_t(Status.size()) ? Status[size_t(Index)] : 0; }
  std::vector<OnlineUserIdRef> Locals;
  std::vector<int32_t> Status;
  Calls& Record;
};

class FakeUsers : public OnlineUserCommands {
 public:
  explicit FakeUsers(Calls& Record) : Record(Record) {}
  void FindUser(int32_t Flags, const OnlineUserIdRef& User) override {
    Record.Log.push_back("find " + std::to_string(Flags) + " " + TextOf(User));
  }
  void LogIn(const OnlineUserIdRef& User, const DynArray<String>& Arguments) override {
    // Only the number of arguments is logged; their texts are not checked by these tests.
    Record.Log.push_back("login " + TextOf(User) + " args " + std::to_string(Arguments.GetCount()));
  }
  void ListUsers() override { Record.Log.push_back("list"); }
  void ClearUsers() override { Record.Log.push_back("clear"); }
  DynArray<SharedRef<OnlineListedItem>> GetItems(int32_t, const String&) override { return {}; }
  Calls& Record;
};

class FakeCache : public OnlineCacheCommands {
 public:
  explicit FakeCache(Calls& Record) : Record(Record) {}
  void Refresh() override { Record.Log.push_back("refresh"); }
  Calls& Record;
};

class FakeService : public OnlineCommandTarget {
 public:
  FakeService()
      : Identity(new FakeIdentity(Record)), Users(new FakeUsers(Record)), Cache(new FakeCache(Record)) {}
  // There is no groups or presence interface here; those slots give an empty reference, which the
  // test for missing interfaces relies on.
  OnlineInterfaceRef GetCommandInterface(OnlineCommandInterfaceSlot Slot) override {
    switch (Slot) {
      case OnlineCommandInterfaceSlot::Identity: return Identity;
      case OnlineCommandInterfaceSlot::Users: return Users;
      case OnlineCommandInterfaceSlot::Cache: return Cache;
      default: return OnlineInterfaceRef();
    }
  }
  FakeIdentity& IdentityOf() { return static_cast<FakeIdentity&>(*Identity); }
  // Declared before the interfaces because members are initialised in declaration order and the
  // fakes take a reference to it. It is also destroyed after them.
  Calls Record;
  OnlineInterfaceRef Identity;
  OnlineInterfaceRef Users;
  OnlineInterfaceRef Cache;
};

bool RunCommand(OnlineCommandTarget& Service, const char16_t* Text, LogSink* Output = nullptr) {
  // The handler works on this local cursor, so the caller's pointer to the text is left as it was.
  // The result is the handler's own answer, whether the command counts as handled.
  const char16_t* Cursor = Text;
  return HandleOnlineCommand(Service, nullptr, Cursor, Output);
}

class ListedItem : public OnlineListedItem {
 public:
  explicit ListedItem(std::string Text) : Text(std::move(Text)) {}
  OnlineUserIdRef GetId() const override { return Id(Text); }
  std::string Text;
};

// Replaces the empty item list of FakeUsers with two friends and logs the request, so the presence
// refresh has users to query.
class ItemUsers : public FakeUsers {
 public:
  using FakeUsers::FakeUsers;
  DynArray<SharedRef<OnlineListedItem>> GetItems(int32_t Flags, const String& ListName) override {
    Record.Log.push_back("items " + std::to_string(Flags) + " " + Narrow(ListName));
    DynArray<SharedRef<OnlineListedItem>> Items;
    for (const char* Text : {"friend1", "friend2"}) Items.Add(SharedRef<OnlineListedItem>(new ListedItem(Text)));
    return Items;
  }
};

class FakePresence : public OnlinePresenceCommands {
 public:
  explicit FakePresence(Calls& Record) : Record(Record) {}
  // The callback is dropped, so a presence query is recorded but does not complete in these tests.
  void QueryPresence(const OnlineUserIdRef& User, const OnlineCommandCallback&) override {
    Record.Log.push_back("presence " + TextOf(User));
  }
  Calls& Record;
};

// A groups interface that keeps the completion of the last read.
class FakeGroups : public OnlineGroupCommands {
 public:
  explicit FakeGroups(Calls& Record) : Record(Record) {}
  void ReadUserList(const OnlineUserIdRef& User, int32_t Flags, const OnlineCommandCallback& Done) override {
    Record.Log.push_back("read " + TextOf(User) + " " + std::to_string(Flags));
    // Storing the callback also keeps alive whatever it holds, which is how the lifetime test
    // keeps a read pending after the caller has let go of the service.
    Pending = Done;
  }
  // Two lists with entry counts 1, 3 and 2. The expected calls of the MEMBERS command name only
  // "many" and "pair", so the data covers both an entry that is passed over and a match in each
  // list.
  DynArray<DynArray<OnlineGroupEntry>> GetGroups(const OnlineUserIdRef&) override {
    DynArray<DynArray<OnlineGroupEntry>> Groups;
    DynArray<OnlineGroupEntry> First;
    First.Add(OnlineGroupEntry{Id("one"), 1});
    First.Add(OnlineGroupEntry{Id("many"), 3});
    DynArray<OnlineGroupEntry> Second;
    Second.Add(OnlineGroupEntry{Id("pair"), 2});
    Groups.Add(std::move(First));
    Groups.Add(std::move(Second));
    return Groups;
  }
  void QueryEntry(const OnlineUserIdRef& User, const OnlineUserIdRef& Entry) override {
    Record.Log.push_back("entry " + TextOf(User) + " " + TextOf(Entry));
  }
  Calls& Record;
  OnlineCommandCallback Pending;
};

// A service with every interface the command tree uses, held by a shared
// reference as the services module holds the services it makes.
class FullService : public OnlineServiceBase, public OnlineCommandTarget {
 public:
  // The log and the flag belong to the test and are taken by reference, so both can still be read
  // after the service is gone.
  FullService(Calls& Record, bool& Destroyed)
      : OnlineServiceBase(InternedName(u"Full"), InternedName(u"Instance")),
        Record(Record),
        Destroyed(Destroyed),
        Identity(new FakeIdentity(Record)),
        Users(new ItemUsers(Record)),
        Groups(new FakeGroups(Record)),
        Presence(new FakePresence(Record)) {}
  ~FullService() override { Destroyed = true; }
  OnlineInterfaceRef GetCommandInterface(OnlineCommandInterfaceSlot Slot) override {
    switch (Slot) {
      case OnlineCommandInterfaceSlot::Identity: return Identity;
      case OnlineCommandInterfaceSlot::Users: return Users;
      case OnlineCommandInterfaceSlot::Groups: return Groups;
      case OnlineCommandInterfaceSlot::Presence: return Presence;
      default: return OnlineInterfaceRef();
    }
  }
  // Reached through the completion of a group read, so its line in the log proves that the
  // callback found its way back to the service.
  void OnUserListRead(const OnlineUserIdRef& User, bool Succeeded) override {
    Record.Log.push_back("list read " + TextOf(User) + (Succeeded ? " ok" : " failed"));
  }
  Calls& Record;
  bool& Destroyed;
  OnlineInterfaceRef Identity;
  OnlineInterfaceRef Users;
  OnlineInterfaceRef Groups;
  OnlineInterfaceRef Presence;
};

SharedRef<FullService> MakeFullService(Calls& Record, bool& Destroyed) {
  SharedRef<FullService> Service(new FullService(Record, Destroyed));
  // Tells the service which shared reference holds it. Without this step the read command hands
  // over an unbound completion, as the Alone case below shows. It does not keep the service alive
  // by itself, since the service is destroyed once the outside references are gone.
  Service->SetSharedReference(Service);
  return Service;
}

// Covers an unknown first word, a known first word with an unknown second one, and a keyword with
// an extra letter, which must not match as a prefix.
TEST(OnlineCommands, UnknownKeywordsAreNotHandledAndTouchNothing) {
  FakeService Service;
  EXPECT_FALSE(RunCommand(Service, u"NOSUCH thing"));
  EXPECT_FALSE(RunCommand(Service, u"CACHE other"));
  EXPECT_FALSE(RunCommand(Service, u"USERSX LIST"));
  EXPECT_TRUE(Service.Record.Log.empty());
}

// The lower-case command shows that keywords ignore case. For FIND, the index 4 is accepted but
// not passed on: the look-up is logged with flags 0 and the joined id text.
TEST(OnlineCommands, CommandsReachTheirInterfaces) {
  FakeService Service;
  EXPECT_TRUE(RunCommand(Service, u"cache refresh"));
  EXPECT_FALSE(RunCommand(Service, u"USERS FIND 4 abc def")) << "the look-up is made, the command left to others";
  EXPECT_TRUE(RunCommand(Service, u"USERS LIST"));
  EXPECT_TRUE(RunCommand(Service, u"USERS CLEAR"));
  EXPECT_EQ(Service.Record.Log, (std::vector<std::string>{"refresh", "find 0 abcdef", "list", "clear"}));
}

// FIND accepts 4 in the test above and refuses 5 here, while LOGIN accepts 3 and refuses 4. A
// refused FIND is reported as not handled, a refused LOGIN as handled.
TEST(OnlineCommands, IndicesOutOfRangeAreRefusedWithAMessage) {
  LogCapture Capture;
  FakeService Service;
  LogSink* Output = &GetGlobalLogSink();
  EXPECT_FALSE(RunCommand(Service, u"USERS FIND 5 abc", Output));
  EXPECT_FALSE(RunCommand(Service, u"USERS FIND -1 abc", Output));
  EXPECT_FALSE(RunCommand(Service, u"USERS FIND 2", Output)) << "no id text";
  EXPECT_TRUE(RunCommand(Service, u"USERS LOGIN 4", Output));
  EXPECT_TRUE(RunCommand(Service, u"USERS LOGIN -2", Output));
  EXPECT_TRUE(Service.Record.Log.empty()) << "nothing was called";
  // One message for each of the five refused commands.
  EXPECT_EQ(Capture.Lines().size(), 5u);
  // Index 3 is in range although no local user is set up, so the login still goes out, with an
  // empty user and the two remaining words as arguments.
  EXPECT_TRUE(RunCommand(Service, u"USERS LOGIN 3 a b", Output));
  EXPECT_EQ(Service.Record.Log, (std::vector<std::string>{"local 3", "login <none> args 2"}));
}

TEST(OnlineCommands, FirstSignedInUserIsPreferred) {
  FakeService Service;
  FakeIdentity& Identity = Service.IdentityOf();
  Identity.Locals = {Id("zero"), Id("one", false), Id("two"), Id("three")};
  // Status 2 counts as signed in. User 0 has status 1, user 1 is signed in but invalid, so the
  // search goes on to user 2 and stops before user 3.
  Identity.Status = {1, 2, 2, 2};
  EXPECT_EQ(TextOf(FindFirstSignedInUser(Identity)), "two") << "user 1 is signed in but not valid";
  // With nobody signed in the search falls back to a valid local user, here the first one.
  Identity.Status = {1, 1, 1, 1};
  EXPECT_EQ(TextOf(FindFirstSignedInUser(Identity)), "zero");
  Identity.Locals = {};
  EXPECT_FALSE(FindFirstSignedInUser(Identity));
}

TEST(OnlineCommands, MissingInterfacesMakeCommandsDoNothing) {
  FakeService Service;
  // Empties the users slot, so the command is recognised but has no interface to call. It still
  // counts as handled, unlike the groups command below.
  Service.Users.Reset();
  EXPECT_TRUE(RunCommand(Service, u"USERS LIST"));
  EXPECT_TRUE(RunCommand(Service, u"PRESENCE REFRESH"));
  EXPECT_FALSE(RunCommand(Service, u"GROUPS QUERY READ someone")) << "no groups interface";
  EXPECT_TRUE(Service.Record.Log.empty());
}

TEST(OnlineCommands, PresenceAndGroupCommandsReachTheirInterfaces) {
  Calls Record;
  bool Destroyed = false;
  SharedRef<FullService> Service = MakeFullService(Record, Destroyed);
  // User 0 has status 2 but an invalid id, so the refresh must go on to user 1. That is why both
  // "local 0" and "local 1" are expected before "presence me".
  static_cast<FakeIdentity&>(*Service->Identity).Locals = {Id("zero", false), Id("me")};
  static_cast<FakeIdentity&>(*Service->Identity).Status = {2, 2};
  // A refresh queries the listed users first and the signed-in user last. An invalid id, as in
  // "READ bad", is handled without a call, whereas a missing id or an unknown word is not handled.
  const struct {
    const char16_t* Command;
    bool Handled;
    std::vector<std::string> Calls;
  } Cases[] = {
      {u"PRESENCE REFRESH", true,
       {"items 0 ALLUSERS", "presence friend1", "presence friend2", "local 0", "local 1", "presence me"}},
      {u"GROUPS QUERY MEMBERS who", true, {"entry who many", "entry who pair"}},
      {u"GROUPS QUERY READ who", true, {"read who 1"}},
      {u"GROUPS QUERY READ bad", true, {}},
      {u"GROUPS QUERY OTHER who", false, {}},
      {u"GROUPS QUERY READ", false, {}},
  };
  for (const auto& Case : Cases) {
    // The cases share one service and one log, so each must start from an empty log.
    Record.Log.clear();
    EXPECT_EQ(RunCommand(*Service, Case.Command), Case.Handled) << Narrow(String(Case.Command));
    EXPECT_EQ(Record.Log, Case.Calls) << Narrow(String(Case.Command));
  }
}

TEST(OnlineCommands, AUserListReadKeepsTheServiceUntilItCompletes) {
  Calls Record;
  bool Destroyed = false;
  SharedRef<FullService> Service = MakeFullService(Record, Destroyed);
  // A reference of its own keeps the groups fake, and the completion stored in it, usable after
  // the service that owned it has been destroyed.
  const OnlineInterfaceRef Groups = Service->Groups;
  FakeGroups& Reads = static_cast<FakeGroups&>(*Groups);
  ASSERT_TRUE(RunCommand(*Service, u"GROUPS QUERY READ who"));
  ASSERT_TRUE(Reads.Pending.IsBound());
  // Drops the test's reference, which leaves the pending completion as the only holder of the
  // service.
  Service.Reset();
  EXPECT_FALSE(Destroyed) << "the pending completion holds the service";
  Reads.Pending.ExecuteIfBound(Id("who"), true);
  EXPECT_EQ(Record.Log.back(), "list read who ok");
  // Executing the completion does not release the service; unbinding it drops the last reference,
  // and the destructor sets the flag.
  Reads.Pending.Unbind();
  EXPECT_TRUE(Destroyed);

  // A service that no shared reference holds is not told.
  Record.Log.clear();
  bool Unheld = false;
  {
    // Lives on the stack and has had no SetSharedReference call, so there is nothing a completion
    // could hold. The read is still issued, only without a bound callback.
    FullService Alone(Record, Unheld);
    ASSERT_TRUE(RunCommand(Alone, u"GROUPS QUERY READ who"));
    EXPECT_FALSE(static_cast<FakeGroups&>(*Alone.Groups).Pending.IsBound());
  }
  EXPECT_EQ(Record.Log, (std::vector<std::string>{"read who 1"}));
}

}  // namespace
