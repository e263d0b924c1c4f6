// libFuzzer target of the authentication messages read from arbitrary
// bytes: a reader in error stays in error and yields an empty message; a
// message that reads whole writes back to the same fields.
#include <cstdint>
#include <cstdlib>

#include "online/platform/auth_messages.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 4096) return 0;
  BitReader Reader(Data, int64_t(Size) * 8);
  const uint8_t Type = ReadAuthMessageType(Reader);
  if (Type == AuthTicketMessageType) {
    AuthTicketMessage Read;
    const bool Whole = ReadAuthTicketMessage(Reader, Read);
    Check(Whole != Reader.HasError());
    if (!Whole) {
      Check(Read.Ticket.GetLength() == 0 && Read.Id == 0);
    } else {
      BitWriter Writer(AuthTicketMessageBits);
      if (WriteAuthTicketMessage(Writer, Read)) {
        BitReader Again(Writer.GetData(), Writer.GetNumBits());
        AuthTicketMessage Back;
        Check(ReadAuthMessageType(Again) == AuthTicketMessageType && ReadAuthTicketMessage(Again, Back));
        Check(Back.Ticket.Equals(Read.Ticket) && Back.Id == Read.Id);
      }
    }
  } else if (Type == AuthResultMessageType) {
    AuthResultMessage Read;
    const bool Whole = ReadAuthResultMessage(Reader, Read);
    Check(Whole != Reader.HasError());
    if (!Whole) Check(Read.Result == 0);
  }
  if (Reader.HasError()) {
    // In error, nothing more is read.
    Check(!Reader.ReadBit());
    AuthResultMessage After;
    Check(!ReadAuthResultMessage(Reader, After) && After.Result == 0);
  }
  return 0;
}
