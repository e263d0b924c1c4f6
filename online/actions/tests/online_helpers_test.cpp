/*
 * Checks the small helpers behind the online actions: name tables, scrambled saved texts, query
 * state, object defaults, id display, capture state names and next-tick callbacks. The stored-text
 * tests share Scramble, which builds the input that the restore code has to undo, either called
 * directly or run while an object is constructed from a saved one. The plain tests build what they
 * use on the spot. The last test runs on the OnlineActionTest fixture instead, because its
 * callbacks fire only when TheWorld is ticked.
 */
#include "online/actions/online_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "online/actions/online_action_support.h"
#include "online/actions/online_actions_module.h"
#include "online/actions/tests/online_action_test_support.h"
#include "online/actions/testing/scripted_online_service.h"

namespace {

std::u16string HelperText(const String& Value) { return std::u16string(Value.GetText(), size_t(Value.GetLength())); }

TEST(OnlineHelpersTest, NameNumbersOneToTwentyArePresentBothWays) {
  OnlineNameTables Tables;
  for (int32_t Number = 1; Number <= 20; ++Number) {
    const InternedName* Name = Tables.FindName(uint8_t(Number));
    ASSERT_NE(Name, nullptr) << Number;
    // Numbers start at 1 and Texts at 0, so number 1 pairs with Texts[0] and number 20 with
    // Texts[19]. That leaves 0 free as FindNumber's answer for a name outside the table.
    EXPECT_TRUE(Name->EqualsText(OnlineNameTables::Texts[Number - 1]));
    EXPECT_EQ(Tables.FindNumber(*Name), Number);
  }
  EXPECT_EQ(Tables.FindName(0), nullptr);
  EXPECT_EQ(Tables.FindName(21), nullptr);
  EXPECT_EQ(Tables.FindNumber(InternedName(u"NotOneOfThem")), 0);
}

// Scrambles a stored entry as a saving tool would: length byte, UTF-16 text
// with its terminator, zero padding to a multiple of 16, each word masked.
DynArray<uint8_t> Scramble(const std::u16string& Value, int32_t LengthByte = -1, bool BreakTerminator = false) {
  // The length byte counts itself, the text and the terminator: "abc" gives 1 + 2 * 4 = 9 and is
  // padded to 16 bytes, "player one" gives 23 and is padded to 32. Count depends on the real text
  // even when LengthByte overrides the stored length, so a false length never changes the array
  // size. Texts over 126 characters would not fit the one-byte length.
  const int32_t Length = LengthByte >= 0 ? LengthByte : int32_t(1 + 2 * (Value.size() + 1));
  int32_t Count = ((1 + 2 * int32_t(Value.size() + 1)) + 15) / 16 * 16;
  DynArray<uint8_t> Bytes;
  Bytes.AddZeroed(Count);
  Bytes[0] = uint8_t(Length);
  for (size_t Index = 0; Index < Value.size(); ++Index) {
    Bytes[int32_t(1 + 2 * Index)] = uint8_t(Value[Index]);
    Bytes[int32_t(2 + 2 * Index)] = uint8_t(Value[Index] >> 8);
  }
  // Hits the low byte of the terminator. For "abc" the length 9 gives index 7, just after the text
  // in bytes 1 to 6. A LengthByte below 2 must not be combined with this, as the index would be
  // negative.
  if (BreakTerminator) Bytes[(Length / 2) * 2 - 1] = 'x';
  // The mask is applied last, over the length byte and padding too. XOR undoes itself, so the same
  // mask restores the bytes, and memcpy avoids reading the byte array through a differently typed
  // pointer.
  for (int32_t Offset = 0; Offset < Count; Offset += 4) {
    uint32_t Word;
    std::memcpy(&Word, Bytes.GetData() + Offset, 4);
    Word ^= ScrambledTextMask;
    std::memcpy(Bytes.GetData() + Offset, &Word, 4);
  }
  return Bytes;
}

TEST(OnlineHelpersTest, ScrambledTextsRestoreOrEmptyAsTheirBytesSay) {
  struct Case {
    const char* Name;
    DynArray<uint8_t> Bytes;
    std::u16string Expected;
    bool BytesKept;
  };
  // 20 is not a multiple of 16, so these bytes cannot be a stored entry. Unlike malformed bytes,
  // they leave both the text and the array alone.
  DynArray<uint8_t> Twenty;
  Twenty.AddZeroed(20);
  const Case Cases[] = {
      {"a stored text", Scramble(u"player one"), u"player one", true},
      {"an empty text", Scramble(u""), u"", true},
      {"0 bytes empty the text", DynArray<uint8_t>{}, u"", true},
      {"20 bytes are left untouched", Twenty, u"before", true},
      {"length 0 is malformed", Scramble(u"abc", 0), u"", false},
      {"length 2 is malformed", Scramble(u"abc", 2), u"", false},
      {"a length past the bytes is malformed", Scramble(u"abc", 200), u"", false},
      {"a bad terminator is malformed", Scramble(u"abc", -1, true), u"", false},
  };
  for (const Case& Test : Cases) {
    String Value(u"before");
    // Works on a copy because the restore may empty the array, while the case's own array is still
    // needed for the size comparison below.
    DynArray<uint8_t> Bytes = Test.Bytes;
    RestoreScrambledText(Value, Bytes);
    EXPECT_EQ(HelperText(Value), Test.Expected) << Test.Name;
    EXPECT_EQ(Bytes.GetCount(), Test.BytesKept ? Test.Bytes.GetCount() : 0) << Test.Name;
  }
}

TEST(OnlineHelpersTest, ScrambledTextsAreRestoredWhenTheObjectIsMade) {
  // The saved state the new object is made from: its texts as stored, stale.
  auto* Saved = ConstructObject<ScrambledTexts>(GetDefaultObjectOwner());
  // The entries mix good, malformed, wrongly sized and empty bytes, so that one construction shows
  // each is handled separately from its neighbours.
  ASSERT_NE(Saved, nullptr);
  DynArray<uint8_t> Twenty;
  Twenty.AddZeroed(20);
  Saved->Entries.Add(ScrambledTextEntry{String(u"stale"), Scramble(u"first")});
  Saved->Entries.Add(ScrambledTextEntry{String(u"stale"), Scramble(u"abc", -1, true)});
  Saved->Entries.Add(ScrambledTextEntry{String(u"kept"), Twenty});
  Saved->Entries.Add(ScrambledTextEntry{String(u"stale"), DynArray<uint8_t>{}});
  Saved->Entries.Add(ScrambledTextEntry{String(u"stale"), Scramble(u"last one")});

  // Passing Saved as the last argument makes it the object that the new one takes its state from.
  // The entries arrive with their stale texts, and the restore has already run on them when the
  // call returns.
  auto* Made = static_cast<ScrambledTexts*>(
      ConstructObject(ScrambledTexts::StaticClass(), GetDefaultObjectOwner(), nullptr, 0, Saved));
  ASSERT_NE(Made, nullptr);
  ASSERT_EQ(Made->Entries.GetCount(), 5);
  EXPECT_EQ(HelperText(Made->Entries[0].Text), u"first");
  EXPECT_EQ(HelperText(Made->Entries[1].Text), u"") << "malformed: text and bytes emptied";
  EXPECT_EQ(Made->Entries[1].Bytes.GetCount(), 0);
  EXPECT_EQ(HelperText(Made->Entries[2].Text), u"kept") << "not a multiple of 16: left as it is";
  EXPECT_EQ(Made->Entries[2].Bytes.GetCount(), 20);
  EXPECT_EQ(HelperText(Made->Entries[3].Text), u"");
  EXPECT_EQ(HelperText(Made->Entries[4].Text), u"last one") << "a bad entry stops nothing after it";
  // "last one" needs 1 + 2 * 9 = 19 bytes, padded to 32.
  EXPECT_EQ(Made->Entries[4].Bytes.GetCount(), 32) << "good bytes are kept";
  // The saved state itself is not touched.
  EXPECT_EQ(HelperText(Saved->Entries[0].Text), u"stale");
  EXPECT_GT(Saved->Entries[1].Bytes.GetCount(), 0);
  Saved->MarkForDisposal();
  Made->MarkForDisposal();
  // Both objects are marked before the collection, so neither is left over for later tests.
  CollectGarbage();
}

TEST(OnlineHelpersTest, ResetQueryStateEmptiesEverythingAndLetsGoOfTheRequest) {
  OnlineQueryState State;
  State.Results.Add(OnlineUserEntry{String(u"a"), String(u"b"), String(u"c")});
  State.Text = String(u"query");
  State.Records.AddDefaulted(2);
  State.PendingRequest = SharedRef<OnlineTextListResult>(new OnlineTextListResult());
  // A second reference, held outside the state. The count goes from 2 to 1 on reset, which tells
  // releasing the request apart from destroying it.
  const SharedRef<OnlineTextListResult> Caller = State.PendingRequest;
  State.ResultCount = 4;
  State.RequestCount = 7;
  ResetQueryState(State);
  EXPECT_TRUE(State.Results.IsEmpty());
  EXPECT_TRUE(State.Text.IsEmpty());
  EXPECT_TRUE(State.Records.IsEmpty());
  EXPECT_FALSE(State.PendingRequest.IsValid());
  EXPECT_EQ(State.ResultCount, 0);
  EXPECT_EQ(State.RequestCount, 0);
  EXPECT_TRUE(Caller.IsValid()) << "only the state's reference goes";
  EXPECT_EQ(Caller.GetSharedReferenceCount(), 1);
  ResetQueryState(State);  // again, on an empty state
  EXPECT_FALSE(State.PendingRequest.IsValid());
  AddToCounters(State, 3, 5);
  // 2^40 does not fit in 32 bits, so a narrower counter would lose it and leave just the 3 from
  // the call before.
  AddToCounters(State, int64_t(1) << 40, 1);
  EXPECT_EQ(State.ResultCount, (int64_t(1) << 40) + 3) << "64-bit counts";
  EXPECT_EQ(State.RequestCount, 6);
}

TEST(OnlineHelpersTest, ReflectedOnlyObjectsAndTheSharedNamedValueStartAsTheySay) {
  auto* Sets = ConstructObject<OnlineHostedSetsObject>(GetDefaultObjectOwner());
  // The OR is 0 only if both words are 0.
  EXPECT_EQ(Sets->Words[0] | Sets->Words[1], 0u);
  for (const HashSet<uint64_t>& Set : Sets->Sets) EXPECT_EQ(Set.GetCount(), 0);
  EXPECT_EQ(OnlineHostedSetsObject::StaticClass()->GetClassFlags(), OnlineReflectedOnlyClassFlags);
  auto* Settings = ConstructObject<OnlineSettingsObject>(GetDefaultObjectOwner());
  EXPECT_EQ(Settings->SettingsName, InternedName(OnlineSettingsObject::DefaultName));
  EXPECT_EQ(Settings->Flag, 0);
  EXPECT_TRUE(Settings->Records.IsEmpty());
  EXPECT_EQ(OnlineSettingsObject::StaticClass()->GetClassFlags(), OnlineReflectedOnlyClassFlags);
  Sets->MarkForDisposal();
  Settings->MarkForDisposal();

  OnlineActionsService Service;
  OnlineSharedNamedValueRef Value;
  // The call returns the very reference it was given to fill, hence the comparison of addresses.
  EXPECT_EQ(&Service.MakeNamedValue(nullptr, Value, String(u"score"), 41), &Value);
  ASSERT_TRUE(Value.IsValid());
  EXPECT_EQ(Value->Text, String(u"score"));
  EXPECT_EQ(Value->Value, 41u);
  // Pin makes a temporary strong reference that is gone at the end of this statement, so it does
  // not disturb the count checked next.
  EXPECT_EQ(Value->Self.Pin().Get(), Value.Get()) << "its weak self reference names it";
  EXPECT_EQ(Value.GetSharedReferenceCount(), 1) << "the self reference is weak";
  Value->SetValue(uint64_t(1) << 50);
  EXPECT_EQ(Value->Value, uint64_t(1) << 50);
}

class TextId final : public OnlineUniqueIdBase {
 public:
  // In each initializer the outer name is the member and the one in parentheses is the parameter
  // that hides it.
  TextId(const char16_t* Value, InternedName Service) : Value(Value), Service(Service) {}
  InternedName GetServiceName() const override { return Service; }
  bool IsValid() const override { return !Value.IsEmpty(); }
  String ToString() const override { return Value; }
  String Value;
  InternedName Service;
};

TEST(OnlineHelpersTest, IdsDisplayWholeOnlyForTheirOwnService) {
  ScriptedOnlineService Service(InternedName(u"DisplayTest"));
  // The matching service name is read from an id made by the scripted helpers, so it need not
  // equal the "DisplayTest" name given above.
  const InternedName Own = MakeScriptedId(7)->GetServiceName();
  const InternedName Other(u"ElseWhere");
  const struct {
    const char16_t* Id;
    bool OwnService;
    const char16_t* Expected;
  } Cases[] = {
      {u"", true, u"invalid"},
      {u"0123456789AB", true, u"0123456789AB"},
      {u"0123456789", false, u"(short id)"},
      {u"0123456789A", false, u"01234...6789A"},
      {u"0123456789AB", false, u"01234...789AB"},
  };
  // For a foreign id the limit lies between 10 and 11 characters: at 10 the first five and last
  // five would show the whole id, so a fixed text stands in for it. From 11 on, at least one
  // character is hidden.
  for (const auto& Case : Cases) {
    TextId Id(Case.Id, Case.OwnService ? Own : Other);
    EXPECT_EQ(HelperText(FormatIdForDisplay(&Id, &Service)), std::u16string(Case.Expected)) << int(Case.OwnService);
  }
  EXPECT_EQ(HelperText(FormatIdForDisplay(nullptr, &Service)), u"invalid");
}

TEST(OnlineHelpersTest, CaptureStatesHaveNamesAndOthersNone) {
  for (int32_t State = 0; State < 7; ++State) EXPECT_NE(CaptureStateName(State)[0], u'\0') << State;
  // States 0 to 6 have names. Outside that range the result is an empty text and not null, so
  // reading its first character is valid.
  EXPECT_EQ(CaptureStateName(7)[0], u'\0');
  EXPECT_EQ(CaptureStateName(-1)[0], u'\0');
}

}  // namespace

TEST_F(OnlineActionTest, RunOnNextWorldTickRunsOnceOnTheNextTick) {
  int32_t Runs = 0;
  // The lambda holds Runs by reference, so Runs has to outlive the ticks that may call it.
  const auto Count = BoundFunction<void()>::CreateLambda([&] { ++Runs; });
  ASSERT_TRUE(RunOnNextWorldTick(Player, Count));
  EXPECT_EQ(Runs, 0);
  TheWorld->Tick(0.0f);  // due whatever the world time
  EXPECT_EQ(Runs, 1);
  TheWorld->Tick(0.1f);
  TheWorld->Tick(0.1f);
  EXPECT_EQ(Runs, 1);

  // One armed from inside a tick waits for the next.
  int32_t Inner = 0;
  // The outer callback runs in the first tick below and arms the inner one, which the second tick
  // runs. Running it within the same tick would let a callback that rearms itself loop without
  // end.
  ASSERT_TRUE(RunOnNextWorldTick(Player, BoundFunction<void()>::CreateLambda([&] {
    RunOnNextWorldTick(Player, BoundFunction<void()>::CreateLambda([&] { ++Inner; }));
  })));
  TheWorld->Tick(0.1f);
  EXPECT_EQ(Inner, 0);
  TheWorld->Tick(0.1f);
  EXPECT_EQ(Inner, 1);

  EXPECT_FALSE(RunOnNextWorldTick(nullptr, Count));
  EXPECT_FALSE(RunOnNextWorldTick(Listener, Count));  // no world
  EXPECT_FALSE(RunOnNextWorldTick(Player, BoundFunction<void()>()));
  // Timers that have run are gone, and the three refused calls left none behind.
  EXPECT_EQ(TheWorld->GetTimerService().GetActiveTimerCount(), 0);
}
