// libFuzzer target of a link token from a peer: arbitrary UTF-16 through
// the token's reading and the ticket check a link host makes of it, over a
// user interface that records what it is handed. Never a crash; the SDK is
// asked only for a token of the form "<valid id>:<1 to 1024 hexadecimal
// digits of whole bytes>", for that id and with exactly those bytes, and a
// link session is kept only for an accepted ticket and ends with its
// release.
#include <cstdint>

#include "host/fuzz/fuzz_input.h"
#include "host/text/text.h"
#include "online/platform/link_tokens.h"
#include "online/platform/fuzz/recording_users.h"
#include "online/platform/ticket_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const std::u16string Units = UnitsAfterFirstByte(Data, Size);
  const String Token(Units.c_str());

  RecordingUsers Users;
  Users.Answer = Data[0] & 1;
  PlatformTicketService Tickets(nullptr);
  Tickets.LocalUserInterface = &Users;
  PlatformUniqueId User;
  String Ticket;
  const bool Read = PlatformLinkTokens::ReadToken(Token, User, Ticket);
  FuzzCheck(!Read || User.IsValid());
  const bool Accepted = Read && Tickets.CheckLinkTicket(User, Ticket);

  bool Hex = Read && !Ticket.IsEmpty() && Ticket.GetLength() <= MaxTicketTextLength && Ticket.GetLength() % 2 == 0;
  for (int32_t Index = 0; Hex && Index < Ticket.GetLength(); ++Index) Hex = IsHexDigit(Ticket.GetText()[Index]);
  FuzzCheck(Users.Calls == (Hex ? 1 : 0));
  FuzzCheck(Accepted == (Hex && Users.Answer == 0));
  if (Hex) {
    FuzzCheck(Users.Asked == User.GetValue());
    FuzzCheck(Users.Bytes.size() == size_t(Ticket.GetLength() / 2));
  }
  FuzzCheck(Tickets.LinkSessions.GetCount() == (Accepted ? 1 : 0));
  if (Read) Tickets.EndLinkSession(User);
  FuzzCheck(Users.Ends == (Accepted ? 1 : 0) && Tickets.LinkSessions.IsEmpty());
  Tickets.LocalUserInterface = nullptr;
  return 0;
}
