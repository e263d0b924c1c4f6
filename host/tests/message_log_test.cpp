/*
 * Checks that a text token keeps its text and runs the callable last set on it, and that a log
 * joins the tokens of one message into a single text, which it stores and also sends to the
 * program log.
 */
#include "host/text/message_log.h"

#include <gtest/gtest.h>

#include "host/testing/log_capture.h"

namespace {

TEST(MessageTextToken, HoldsItsTextAndActivationAndAnswersWithItself) {
  int Activated = 0;
  MessageTokenRef Token = MessageTextToken::Create(String(u"Crate"));
  EXPECT_TRUE(Token->GetText() == String(u"Crate"));
  EXPECT_FALSE(Token->HasActivation());
  Token->Activate();  // nothing to run
  MessageTokenRef Same = Token->OnActivated(BoundFunction<void()>::CreateLambda([&Activated] { ++Activated; }));
  EXPECT_EQ(Same.Get(), Token.Get());
  Token->Activate();
  EXPECT_EQ(Activated, 1);
  Token->OnActivated(BoundFunction<void()>());  // cleared
  Token->Activate();
  EXPECT_EQ(Activated, 1);
  // The token's reference to itself is weak: the last strong one ends it.
  WeakRef<MessageTextToken, RefMode::Plain> Watch(Token);
  // Both references have to go, because OnActivated handed back a second strong one to the same
  // token.
  Same = MessageTokenRef();
  Token = MessageTokenRef();
  EXPECT_FALSE(Watch.Pin());
}

TEST(MessageLog, KeepsMessagesByLogAndSendsTheirTextToTheProgramLog) {
  LogCapture Capture;
  MessageLog& Log = GetMessageLog(u"TokenTestLog");
  EXPECT_EQ(&Log, &GetMessageLog(u"TokenTestLog"));
  EXPECT_NE(&Log, &GetMessageLog(u"OtherTokenTestLog"));
  // The log lives on under its name after the test, so it is emptied first to make the count of
  // one exact.
  Log.Clear();
  Log.Warning({MessageTextToken::Create(String(u"mesh '")), MessageTextToken::Create(String(u"Crate")),
               MessageTextToken::Create(String(u"' has no data"))});
  ASSERT_EQ(Log.GetMessageCount(), 1);
  EXPECT_TRUE(Log.GetMessages()[0].GetText() == String(u"mesh 'Crate' has no data"));
  bool Seen = false;
  for (const std::u16string& Text : Capture.Texts()) Seen |= Text.find(u"mesh 'Crate' has no data") != std::u16string::npos;
  EXPECT_TRUE(Seen);
  Log.Clear();
  EXPECT_EQ(Log.GetMessageCount(), 0);
}

}  // namespace
