/*
 * Covers several small services: number and keyword parsing, a ticker with subscribing clients,
 * shared display text, identifier creation and a registry of named objects. The parsing tests fix
 * what happens on bad, partial and overflowing text. The ticker test drives four clients through
 * the same steps to show delay, self-stopping and removal during a tick. The registry and the
 * online number are state outside the test, so that test removes or restores what it sets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "host/io/create_guid.h"
#include "host/text/display_text.h"
#include "host/net/named_services.h"
#include "host/text/text_parsing.h"
#include "host/tasks/ticker.h"

namespace {

// Leading spaces and a sign are accepted, reading stops at the first foreign character, and text
// without digits or a null pointer gives 0. Values out of range clamp to the nearest limit.
TEST(TextParsing, IntegerConversionsReadLikeTheRunTime) {
  EXPECT_EQ(WideToInt32(u"  -42abc"), -42);
  EXPECT_EQ(WideToInt32(u"+7"), 7);
  EXPECT_EQ(WideToInt32(u"abc"), 0);
  EXPECT_EQ(WideToInt32(nullptr), 0);
  EXPECT_EQ(WideToInt32(u"99999999999"), 2147483647);
  EXPECT_EQ(WideToInt32(u"-99999999999"), -2147483647 - 1);
  EXPECT_EQ(WideToInt64(u"-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(WideToInt64(u"9223372036854775808"), INT64_MAX);
  // Base 0 takes the base from the prefix: 010 is octal 8 and 0x1f is 31, while the same 010 in
  // base 10 is ten.
  EXPECT_EQ(WideToUInt64(u"010", 0), 8u);
  EXPECT_EQ(WideToUInt64(u"0x1f", 0), 31u);
  EXPECT_EQ(WideToUInt64(u"0x", 0), 0u);
  EXPECT_EQ(WideToUInt64(u"010", 10), 10u);
  EXPECT_EQ(WideToUInt64(u"ff", 16), 255u);
  // A minus sign negates within 64 unsigned bits, so -1 becomes the largest value, the same result
  // as overflow. An impossible base such as 1 gives 0.
  EXPECT_EQ(WideToUInt64(u"-1", 10), ~0ull);
  EXPECT_EQ(WideToUInt64(u"99999999999999999999", 10), ~0ull);
  EXPECT_EQ(WideToUInt64(u"5", 1), 0u);
}

TEST(TextParsing, RealsNumericTextAndBooleans) {
  EXPECT_EQ(WideToDouble(u" 1.5e3x"), 1500.0);
  EXPECT_TRUE(std::isinf(WideToDouble(u"-inf")));
  EXPECT_TRUE(std::isnan(WideToDouble(u"nan")));
  EXPECT_EQ(WideToDouble(u"."), 0.0);
  // Unlike the conversions, this test demands that the whole text is a decimal number: no spaces,
  // no hex, at least one digit, and digits after an exponent mark.
  for (const char16_t* Numeric : {u"1", u"-1.5", u"+.5", u"2.", u"1e10", u"-3.25E-2"}) {
    EXPECT_TRUE(IsNumericText(Numeric)) << std::u16string(Numeric).size();
  }
  for (const char16_t* Other : {u"", u".", u"1e", u"1.2.3", u" 1", u"0x10", u"e5"}) {
    EXPECT_FALSE(IsNumericText(Other)) << std::u16string(Other).size();
  }
  EXPECT_TRUE(TextToBool(u"True"));
  EXPECT_TRUE(TextToBool(u"yes"));
  EXPECT_TRUE(TextToBool(u"ON"));
  EXPECT_TRUE(TextToBool(u"2"));
  EXPECT_FALSE(TextToBool(u"0"));
  EXPECT_FALSE(TextToBool(u"off"));
  EXPECT_FALSE(TextToBool(u""));
}

TEST(TextParsing, CommandKeywords) {
  const char16_t* Cursor = u"  login   now";
  // LOG is only the start of the word login, so the call fails, and the cursor must still allow
  // LOGIN to match next.
  EXPECT_FALSE(ConsumeCommandKeyword(Cursor, u"LOG"));
  EXPECT_TRUE(ConsumeCommandKeyword(Cursor, u"LOGIN"));
  EXPECT_TRUE(ConsumeCommandKeyword(Cursor, u"now"));
  EXPECT_EQ(*Cursor, 0);
  const char16_t* Prefix = u"login";
  // With the last argument false a keyword may match the start of a longer word, and the cursor
  // stops right behind it, at "in".
  EXPECT_TRUE(ConsumeCommandKeyword(Prefix, u"LOG", false));
  EXPECT_EQ(std::u16string(Prefix), u"in");
}

// Counts its ticks and keeps its subscription as long as Tick returns true; with StopAfter at 2
// the second tick answers 2 < 2 and ends it. A client with Unsubscribe_ set needs Other set too,
// and it unsubscribes that client on every tick, so repeated calls must be harmless.
class CountingClient : public TickerClientBase {
 public:
  bool Tick(float) override {
    ++Ticks;
    if (Unsubscribe_) Other->Unsubscribe();
    return Ticks < StopAfter;
  }
  int Ticks = 0;
  int StopAfter = 1000;
  bool Unsubscribe_ = false;
  TickerClientBase* Other = nullptr;
};

TEST(CoreTicker, DelayStopAndRemovalDuringATick) {
  // Declared before the clients, so it is destroyed after them.
  CoreTicker Ticker;
  CountingClient Delayed, Stopping, Remover, Removed;
  TickerClientBase::Construct(Delayed, 0.05f, Ticker);
  TickerClientBase::Construct(Stopping, 0.0f, Ticker);
  Stopping.StopAfter = 2;
  TickerClientBase::Construct(Remover, 0.0f, Ticker);
  Remover.Unsubscribe_ = true;
  Remover.Other = &Removed;
  // Subscribed after Remover, which therefore gets its turn first and takes this client out before
  // it ever ticks.
  TickerClientBase::Construct(Removed, 0.0f, Ticker);
  // The elapsed time reaches 0.06 s at the third step, past the delay of 0.05 s. The fourth step
  // does not tick Delayed again, so the delay also applies between ticks. Only Delayed and Remover
  // remain subscribed at the end.
  for (int i = 0; i < 4; ++i) Ticker.Tick(0.02f);
  EXPECT_EQ(Delayed.Ticks, 1) << "ticks after its delay of 0.05 s passed";
  EXPECT_EQ(Stopping.Ticks, 2) << "stopped by its own answer";
  EXPECT_EQ(Removed.Ticks, 0) << "removed in the same tick before its turn";
  EXPECT_FALSE(Removed.IsSubscribed());
  EXPECT_EQ(Ticker.GetClientCount(), 2);
}

TEST(DisplayText, SharedDataAndEmptiness) {
  DisplayText Empty;
  EXPECT_TRUE(Empty.IsEmpty());
  EXPECT_TRUE(DisplayText::FromString(String()).IsEmpty());
  DisplayText Text;
  DisplayText::InitFromLiterals(Text, u"Space", u"Key", u"Shown text");
  EXPECT_FALSE(Text.IsEmpty());
  const DisplayText Copy = Text;
  // A copy refers to the same data as its source instead of duplicating the text.
  EXPECT_TRUE(Copy.SharesDataWith(Text));
  EXPECT_TRUE(Copy.ToString() == String(u"Shown text"));
  EXPECT_EQ(std::u16string(Copy.GetKey()), u"Key");
}

TEST(CreateGuid, DistinctAndNeverZero) {
  std::set<std::vector<uint32_t>> Seen;
  for (int i = 0; i < 1000; ++i) {
    const Guid Id = CreateGuid();
    EXPECT_TRUE(Id.IsValid());
    // The set refuses an identifier it already holds, so a repeat among the thousand makes the
    // second member false.
    EXPECT_TRUE(Seen.insert({Id.A, Id.B, Id.C, Id.D}).second);
  }
}

TEST(NamedServices, RegisterReplaceAndRemove) {
  int A = 0, B = 0;
  // The registry is handed addresses of local variables, so the name must be unregistered before
  // the test returns.
  RegisterNamedService(u"TestNamedThing", &A);
  EXPECT_EQ(FindServiceByName(u"testnamedthing"), &A) << "names match ignoring case";
  RegisterNamedService(u"TestNamedThing", &B);
  EXPECT_EQ(FindServiceByName<int>(InternedName(u"TestNamedThing")), &B);
  UnregisterNamedService(u"TestNamedThing");
  EXPECT_EQ(FindServiceByName(u"TestNamedThing"), nullptr);
  const uint32_t Previous = GetDefaultOnlineNumber();
  SetDefaultOnlineNumber(77);
  EXPECT_EQ(GetDefaultOnlineNumber(), 77u);
  SetDefaultOnlineNumber(Previous);
}

}  // namespace
