// libFuzzer target of the authentication messages read from arbitrary
// bytes: a reader in error stays in error and yields an empty message; a
// message that reads whole writes back to the same fields.
#include <cstdint>
#include <cstdlib>

#include "host/fuzz/fuzz_input.h"
#include "online/platform/auth_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 4096) return 0;
  BitReader Reader(Data, int64_t(Size) * 8);
  const uint8_t Type = ReadAuthMessageType(Reader);
  if (Type == AuthTicketMessageType) {
    AuthTicketMessage Read;
    const bool Whole = ReadAuthTicketMessage(Reader, Read);
    FuzzCheck(Whole != Reader.HasError());
    if (!Whole) {
      FuzzCheck(Read.Ticket.GetLength() == 0 && Read.Id == 0);
    } else {
      BitWriter Writer(AuthTicketMessageBits);
      if (WriteAuthTicketMessage(Writer, Read)) {
        BitReader Again(Writer.GetData(), Writer.GetNumBits());
        AuthTicketMessage Back;
        FuzzCheck(ReadAuthMessageType(Again) == AuthTicketMessageType && ReadAuthTicketMessage(Again, Back));
        FuzzCheck(Back.Ticket.Equals(Read.Ticket) && Back.Id == Read.Id);
      }
    }
  } else if (Type == AuthResultMessageType) {
    AuthResultMessage Read;
    const bool Whole = ReadAuthResultMessage(Reader, Read);
    FuzzCheck(Whole != Reader.HasError());
    if (!Whole) FuzzCheck(Read.Result == 0);
  }
  if (Reader.HasError()) {
    // In error, nothing more is read.
    FuzzCheck(!Reader.ReadBit());
    AuthResultMessage After;
    FuzzCheck(!ReadAuthResultMessage(Reader, After) && After.Result == 0);
  }
  return 0;
}
