/*
 * Calls the forwarding functions directly and checks what arrives at the other end. Player values
 * and records are read back from lists kept by the scripted player interface. Completions are
 * checked through a bound function that notes its arguments and through a listener on the target's
 * script events. Several tests then take away the player's state, the interface or the whole
 * module, and expect the lists to stay as they were.
 */
#include "online/actions/service_forwarders.h"

#include "host/io/archive.h"
#include "online/actions/tests/online_action_test_support.h"

namespace {

// An object a data completion reads into: one int32.
class ReadTarget : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ReadTarget, ReflectedObject)

 public:
  // The same method serves writing and reading, depending on the archive, so the bytes a test
  // saves match what the completion loads.
  void Serialize(Archive& Ar) override { Ar.SerializeInt32(Value); }
  int32_t Value = 0;
};
DEFINE_REFLECTED_CLASS(ReadTarget, u"/Script/OnlineActionsTests", 0)

TEST_F(OnlineActionTest, SendPlayerValueTellsThePlayerInterfaceThePlayersIdAndValue) {
  SendPlayerValue(TheWorld, Player, 7);
  ASSERT_EQ(Service->Players->Values.GetCount(), 1);
  EXPECT_EQ(Service->Players->Values[0].first, State->GetUniqueId()->ToString());
  EXPECT_EQ(Service->Players->Values[0].second, 7);

  // A player without a state is warned about and sends nothing; nor does a
  // service without the interface.
  LogCapture Log;
  auto* Stateless = ConstructObject<PlayerObject>(TheWorld);
  SendPlayerValue(TheWorld, Stateless, 8);
  ASSERT_EQ(Log.Texts().size(), 1u);
  EXPECT_NE(Log.Texts()[0].find(u"SendPlayerValue"), std::u16string::npos);
  // This time the player is valid, so the missing interface alone explains why nothing is sent.
  Service->SetInterfacePresent(OnlineInterfaceNumbers::Player, false);
  SendPlayerValue(TheWorld, Player, 9);
  EXPECT_EQ(Service->Players->Values.GetCount(), 1);
}

TEST_F(OnlineActionTest, SendRecordPassesACopyWithItsClearedByteAndEmptyLists) {
  OnlinePlayerRecord Record;
  // Every slot gets its own value, so a shifted or partial copy would show: Bytes[3] is 13 and
  // Values[2] is 102.
  for (int32_t Index = 0; Index < 4; ++Index) {
    Record.Bytes[Index] = uint8_t(10 + Index);
    Record.Values[Index] = 100 + Index;
  }
  // The byte and both lists start out filled, because clearing could not be seen on a default
  // record.
  Record.Cleared = 5;
  Record.FirstList.Add(1);
  Record.SecondList.Add(2);
  SendRecord(42, Record, true);
  ASSERT_EQ(Service->Players->Records.GetCount(), 1);
  const OnlinePlayerRecord& Sent = Service->Players->Records[0];
  EXPECT_EQ(Service->Players->RecordValues[0], 42u);
  EXPECT_TRUE(Service->Players->RecordFlags[0]);
  EXPECT_EQ(Sent.Bytes[3], 13);
  EXPECT_EQ(Sent.Values[2], 102);
  EXPECT_EQ(Sent.Cleared, 0);
  EXPECT_TRUE(Sent.FirstList.IsEmpty());
  EXPECT_TRUE(Sent.SecondList.IsEmpty());
  EXPECT_EQ(Record.FirstList.GetCount(), 1) << "the caller's record is left alone";

  // This reference keeps the interface alive after the module is unloaded, so its record count can
  // still be read.
  const SharedRef<ScriptedPlayerInterface> Players = Service->Players;
  Environment->UnloadModule();
  SendRecord(43, Record, false);
  EXPECT_EQ(Players->Records.GetCount(), 1);
}

TEST_F(OnlineActionTest, ForwardResultCompletionTellsTheStoredPlayerThenRunsTheCallersFunctionOnce) {
  UniqueIdHolder Stored;
  ResolvePlayerUniqueId(Stored, Player);
  std::vector<std::string> Ran;
  BoundFunction<void(int32_t, bool, uint64_t)> Done =
      BoundFunction<void(int32_t, bool, uint64_t)>::CreateLambda([&Ran](int32_t A, bool B, uint64_t C) {
        Ran.push_back(std::to_string(A) + (B ? " true " : " false ") + std::to_string(C));
      });
  // The player interface is told the 3, while the function receives 3, true and 5. The 99 goes to
  // neither of them.
  ForwardResultCompletion(Stored, 3, true, 99, 5, Done);
  EXPECT_EQ(Ran, std::vector<std::string>{"3 true 5"});
  EXPECT_FALSE(Done.IsBound()) << "the function is let go";
  ASSERT_EQ(Service->Players->Values.GetCount(), 1);
  EXPECT_EQ(Service->Players->Values[0].second, 3);

  // Without a stored player the function still runs.
  UniqueIdHolder Empty;
  // Done was unbound by the call above, so this one shows that an unbound function is accepted.
  // The next call binds a new one to prove that it runs without a player.
  ForwardResultCompletion(Empty, 4, false, 0, 6, Done);
  Done = BoundFunction<void(int32_t, bool, uint64_t)>::CreateLambda(
      [&Ran](int32_t A, bool, uint64_t) { Ran.push_back(std::to_string(A)); });
  ForwardResultCompletion(Empty, 4, false, 0, 6, Done);
  EXPECT_EQ(Ran.back(), "4");
  EXPECT_EQ(Service->Players->Values.GetCount(), 1);
}

TEST_F(OnlineActionTest, DataAndEmptyCompletionsBroadcastTheTargetsEvents) {
  OnlineCompletionTarget Target;
  auto* Data = ConstructObject<ReadTarget>(TheWorld);
  Target.DataObject = Data;
  ScriptMulticastDelegate::AddUnique(Target.CompletionEvent, Listener, InternedName(u"Data"));
  ScriptMulticastDelegate::AddUnique(Target.SecondCompletionEvent, Listener, InternedName(u"Failure"));

  // Succeeded is left unset although the bytes would load as a nonzero number, so a Value of 0
  // proves that they were not read.
  OnlineDataResult Failed;
  Failed.Error = String(u"gone");
  Failed.Bytes.Append(reinterpret_cast<const uint8_t*>("\x07\0\0\0"), 4);
  DataCompletion(Target, Failed);
  EXPECT_EQ(Data->Value, 0) << "a failed read is not loaded";

  OnlineDataResult Read;
  Read.Succeeded = true;
  std::vector<uint8_t> Saved;
  {
    // The good bytes come from the class's own Serialize, which ties the test to the real layout
    // instead of a handwritten one.
    ReadTarget Source;
    Source.Value = 1234;
    MemoryWriter Writer(Saved);
    Source.Serialize(Writer);
  }
  Read.Bytes.Append(Saved.data(), int32_t(Saved.size()));
  DataCompletion(Target, Read);
  EXPECT_EQ(Data->Value, 1234);

  EmptyCompletion(Target);
  // The listener hears both reads, the failed one with its error text and the good one with an
  // empty text. The empty completion fires the second event alone.
  EXPECT_EQ(Listener->Heard, (std::vector<std::string>{"data 0 gone", "data 1 ", "failure"}));
}

}  // namespace
