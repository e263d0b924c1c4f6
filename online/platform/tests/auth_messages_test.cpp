/*
 * Checks the ticket and result messages by writing them to a bit stream and reading them back. A
 * message starts with a 1 bit and a type byte, which ReadAuthMessageType takes first, so that the
 * matching body reader starts at the right bit. The tests cover tickets at and past the writer's
 * capacity, result values, and streams that are cut short or lack the leading bit. A failed read
 * leaves the reader in error, and later reads from it fail too.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/testing/text_testing.h"
#include "host/text/text.h"
#include "online/platform/auth_messages.h"

namespace {

// Writes a ticket message and reads it back; false when it did not fit.
bool TicketRoundTrip(const std::u16string& Ticket, uint64_t Id, AuthTicketMessage& Read, int64_t& Bits) {
  BitWriter Writer(AuthTicketMessageBits);
  AuthTicketMessage Message;
  Message.Ticket = String(Ticket.c_str());
  Message.Id = Id;
  if (!WriteAuthTicketMessage(Writer, Message)) return false;
  Bits = Writer.GetNumBits();
  BitReader Reader(Writer.GetData(), Writer.GetNumBits());
  EXPECT_EQ(ReadAuthMessageType(Reader), AuthTicketMessageType);
  EXPECT_TRUE(ReadAuthTicketMessage(Reader, Read));
  EXPECT_EQ(Reader.GetBitsLeft(), 0);
  return true;
}

TEST(AuthMessages, TicketTextsOfEverySizeFitOrAreRefused) {
  struct Case {
    const char* Label;
    int32_t Characters;
    bool Fits;
  };
  // 1 + 8 + 32 + 8 x (characters + 1) + 64 bits: 1074 characters fill the
  // writer exactly.
  const Case Cases[] = {
      {"empty (no ticket from the SDK)", 0, true}, {"the stand-in's 16 bytes", 32, true},
      {"the check's limit, 512 bytes", 1024, true}, {"the writer's limit", 1074, true},
      {"one byte more than the writer holds", 1076, false},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Label);
    const std::u16string Ticket(size_t(Each.Characters), u'C');
    AuthTicketMessage Read;
    int64_t Bits = 0;
    ASSERT_EQ(TicketRoundTrip(Ticket, 0x0110000100000042ull, Read, Bits), Each.Fits);
    if (!Each.Fits) continue;
    EXPECT_EQ(Text(Read.Ticket), Ticket);
    EXPECT_EQ(Read.Id, 0x0110000100000042ull);
    // An empty text costs only its 32-bit count, so the message is 1 + 8 + 32 + 64 = 105 bits.
    // Otherwise a terminator adds 8: 32 characters give 8 x 32 + 113 = 369.
    EXPECT_EQ(Bits, Each.Characters ? 8 * Each.Characters + 113 : 105);
  }
}

TEST(AuthMessages, AKnownTicketsTextAndTheResultValues) {
  const uint8_t Bytes[] = {0x0A, 0xFF};
  String Hex;
  BytesToHexText(Hex, Bytes, 2);
  EXPECT_EQ(Text(Hex), u"0AFF");
  AuthTicketMessage Read;
  int64_t Bits = 0;
  ASSERT_TRUE(TicketRoundTrip(Text(Hex), 7, Read, Bits));
  EXPECT_EQ(Text(Read.Ticket), u"0AFF");

  for (const int32_t Result : {0, 1, 7, -1}) {
    SCOPED_TRACE(Result);
    BitWriter Writer(AuthResultMessageBits, true);
    ASSERT_TRUE(WriteAuthResultMessage(Writer, AuthResultMessage{Result}));
    BitReader Reader(Writer.GetData(), Writer.GetNumBits());
    ASSERT_EQ(ReadAuthMessageType(Reader), AuthResultMessageType);
    AuthResultMessage Out;
    ASSERT_TRUE(ReadAuthResultMessage(Reader, Out));
    // Any value but 0 counts as accepted, -1 included.
    EXPECT_EQ(Out.IsAccepted(), Result != 0);
  }
}

TEST(AuthMessages, ShortOrForeignStreamsReadNothing) {
  BitWriter Writer(AuthTicketMessageBits);
  ASSERT_TRUE(WriteAuthTicketMessage(Writer, AuthTicketMessage{String(u"0AFF"), 9}));
  // Every cut short of the whole message fails, and the reader stays in
  // error.
  for (int64_t Bits = 0; Bits < Writer.GetNumBits(); Bits += 7) {
    SCOPED_TRACE(Bits);
    BitReader Reader(Writer.GetData(), Bits);
    AuthTicketMessage Out;
    // The message has 8 x 4 + 113 = 145 bits. Cuts at 0 and 7 bits end before the type is
    // complete; from 14 on the type reads and the ticket body fails.
    const bool Typed = ReadAuthMessageType(Reader) == AuthTicketMessageType;
    EXPECT_FALSE(Typed && ReadAuthTicketMessage(Reader, Out));
    EXPECT_TRUE(Reader.HasError());
    EXPECT_EQ(Out.Ticket.GetLength(), 0);
    AuthResultMessage After;
    EXPECT_FALSE(ReadAuthResultMessage(Reader, After));
  }
  // Without the leading 1 bit there is no message.
  const uint8_t Zero[4] = {0x02, 0x04, 0, 0};
  // 32 bits are enough for a type, so the error comes from the clear first bit, not from running
  // out.
  BitReader Reader(Zero, 32);
  EXPECT_EQ(ReadAuthMessageType(Reader), 0);
  EXPECT_TRUE(Reader.HasError());
}

}  // namespace
