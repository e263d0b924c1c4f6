// libFuzzer target of the ticket check: arbitrary UTF-16 as a peer's ticket
// text through CheckUserTicket, over a user interface that records what it
// is handed. Never a crash; the SDK is asked only for 1 to 1024 hexadecimal
// digits of whole bytes, with exactly their bytes, and a refused text leaves
// the refused bit.
#include <cstdint>
#include <cstdlib>

#include "host/fuzz/fuzz_input.h"
#include "host/text/text.h"
#include "online/platform/fuzz/recording_users.h"
#include "online/platform/ticket_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  const std::u16string Units = UnitsAfterFirstByte(Data, Size);

  RecordingUsers Users;
  Users.Answer = Data[0] & 3;
  PlatformTicketService Tickets(nullptr);
  Tickets.LocalUserInterface = &Users;
  Tickets.Enabled = true;
  const PlatformUniqueId User(0x0110000100000001ull);
  const String Text(Units.c_str());
  Tickets.SetUserTicket(User, Text);
  const bool Accepted = Tickets.CheckUserTicket(User);

  bool Hex = !Units.empty() && Units.size() <= size_t(MaxTicketTextLength) && Units.size() % 2 == 0;
  for (char16_t Unit : Units) Hex = Hex && IsHexDigit(Unit);
  FuzzCheck(Users.Calls == (Hex ? 1 : 0));
  FuzzCheck(Accepted == (Hex && Users.Answer == 0));
  if (Hex) {
    FuzzCheck(Users.Bytes.size() == Units.size() / 2);
    String Back;
    BytesToHexText(Back, Users.Bytes.data(), int32_t(Users.Bytes.size()));
    FuzzCheck(Back.Equals(Text, SearchCase::IgnoreCase));
  }
  const SharedRef<UserTicketRecord>* Record = Tickets.TicketRecords.Find(User);
  FuzzCheck(Record && ((*Record)->TicketFlags & (Accepted ? UserTicketRecord::CheckAccepted : UserTicketRecord::CheckRefused)));
  // The kept answer: no second question.
  FuzzCheck(Tickets.CheckUserTicket(User) == Accepted && Users.Calls == (Hex ? 1 : 0));
  return 0;
}
