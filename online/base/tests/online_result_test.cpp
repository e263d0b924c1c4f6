/*
 * Checks how an OnlineResult is filled from a code, a message or a plain flag. Code 0 is success,
 * 1 to 17 are failures with texts of their own, 18 marks a result that carries only a flag, and
 * unknown codes share a default text. Several tests reuse one Result on purpose, so texts left
 * over from an earlier call would show up.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "online/base/online_result.h"
#include "online/base/tests/json_test_support.h"

namespace {

TEST(OnlineResult, FromCodeZeroIsSuccessWithoutTexts) {
  const OnlineResult Result = OnlineResult::FromCode(0);
  EXPECT_TRUE(Result.Succeeded);
  EXPECT_TRUE(Result.Message.IsEmpty());
  EXPECT_TRUE(Result.CodeText.IsEmpty());
  EXPECT_TRUE(Result.Description.IsEmpty());
  // The empty description shares the static empty text instead of holding data of its own.
  EXPECT_TRUE(Result.Description.SharesDataWith(GetStaticEmptyText()));
}

TEST(OnlineResult, FromCodeFillsTheStandardTexts) {
  const OnlineResult Result = OnlineResult::FromCode(OnlineResultCode::NotImplemented);
  String Standard;
  OnlineResultCodeText(Standard, 14);
  EXPECT_FALSE(Result.Succeeded);
  EXPECT_EQ(Result.Code, 14);
  EXPECT_TRUE(Result.Message == Standard);
  EXPECT_TRUE(Result.CodeText == Standard);
  DisplayText Description;
  OnlineResultCodeDescription(Description, 14);
  EXPECT_TRUE(Result.Description.ToString() == Description.ToString());
  EXPECT_FALSE(Result.Description.IsEmpty());
}

TEST(OnlineResult, EveryFailureCodeHasItsOwnTextAndTheRestShareTheDefault) {
  // Indexed by code; entry 0 is only a filler because the loop starts at 1. The lengths pin the
  // texts without spelling them out.
  const int32_t Lengths[] = {0, 13, 15, 13, 12, 12, 13, 17, 15, 14, 10, 15, 20, 14, 15, 17, 8, 13};
  std::set<std::u16string> Seen;
  for (int32_t Code = 1; Code <= 17; ++Code) {
    String Text;
    OnlineResultCodeText(Text, uint8_t(Code));
    EXPECT_EQ(Text.GetLength(), Lengths[Code]) << "code " << Code;
    // The insertion fails if an earlier code already had the same text.
    EXPECT_TRUE(Seen.insert(Text.GetText()).second) << "code " << Code << " repeats a text";
  }
  String Default, Unused, FlagOnly;
  OnlineResultCodeText(Default, 0);
  EXPECT_TRUE(Default.IsEmpty());
  OnlineResultCodeText(Unused, 200);
  OnlineResultCodeText(FlagOnly, 18);
  EXPECT_EQ(Unused.GetLength(), 20);
  EXPECT_TRUE(Unused == FlagOnly);
  // Code 12 also has a text of 20 characters, so the length alone would not show that the default
  // differs from every standard text.
  EXPECT_EQ(Seen.count(Unused.GetText()), 0u);
}

TEST(OnlineResult, SetKeepsAMessageAndFallsBackToTheStandardText) {
  OnlineResult Result;
  // A given message goes into both Message and CodeText, while the missing description is filled
  // from the code.
  Result.Set(5, String(u"x"), DisplayText());
  EXPECT_FALSE(Result.Succeeded);
  EXPECT_EQ(Utf8(Result.Message), "x");
  EXPECT_EQ(Utf8(Result.CodeText), "x");
  EXPECT_FALSE(Result.Description.IsEmpty()) << "the standard description";

  // Without a message only CodeText gets the standard text and Message stays empty, so a caller
  // can tell that no specific message was given.
  Result.Set(5, String(), DisplayText::FromString(String(u"shown")));
  String Standard;
  OnlineResultCodeText(Standard, 5);
  EXPECT_TRUE(Result.Message.IsEmpty());
  EXPECT_TRUE(Result.CodeText == Standard);
  EXPECT_EQ(Utf8(Result.Description.ToString()), "shown");

  // Code 18 ignores both texts and also clears those left by the previous call.
  Result.Set(18, String(u"ignored"), DisplayText::FromString(String(u"ignored")));
  EXPECT_FALSE(Result.Succeeded);
  EXPECT_TRUE(Result.Message.IsEmpty());
  EXPECT_TRUE(Result.CodeText.IsEmpty());
  EXPECT_TRUE(Result.Description.IsEmpty());

  Result.Set(200, String(), DisplayText());
  String Default;
  OnlineResultCodeText(Default, 200);
  EXPECT_TRUE(Result.CodeText == Default);
  EXPECT_EQ(Result.Code, 200);
}

TEST(OnlineResult, FromTextAndFlag) {
  String Text(u"the server said no");
  OnlineResult Result;
  // Text alone gives code 17. Unlike Set, this leaves the description empty instead of using the
  // standard one.
  OnlineResult::ConstructFromText(Result, Text);
  EXPECT_TRUE(Text.IsEmpty()) << "the text is taken over";
  EXPECT_EQ(Result.Code, 17);
  EXPECT_EQ(Utf8(Result.Message), "the server said no");
  EXPECT_EQ(Utf8(Result.CodeText), "the server said no");
  EXPECT_TRUE(Result.Description.IsEmpty());

  // A null pointer counts as an empty message, not as a success, and the old message is replaced.
  OnlineResult::ConstructFromWideText(Result, nullptr);
  EXPECT_TRUE(Result.Message.IsEmpty());
  EXPECT_EQ(Result.Code, 17);

  // The code is 18 for both outcomes, so only Succeeded tells them apart; comparing the code with
  // 0 would misread a success.
  OnlineResult::ConstructWithFlag(Result, true);
  EXPECT_TRUE(Result.Succeeded);
  EXPECT_EQ(Result.Code, 18);
  OnlineResult::ConstructWithFlag(Result, false);
  EXPECT_FALSE(Result.Succeeded);
  EXPECT_EQ(Result.Code, 18);
}

}  // namespace
