// libFuzzer target of the ticket check: arbitrary UTF-16 as a peer's ticket
// text through CheckUserTicket, over a user interface that records what it
// is handed. Never a crash; the SDK is asked only for 1 to 1024 hexadecimal
// digits of whole bytes, with exactly their bytes, and a refused text leaves
// the refused bit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/fuzz/fuzz_input.h"
#include "host/text/text.h"
#include "online/platform/ticket_service.h"
#include "online/sdk/online_sdk.h"

namespace {

class RecordingUsers final : public SdkUserInterface {
 public:
  bool IsLoggedOn() override { return true; }
  void GetOwnId(uint64_t& Out) override { Out = 0; }
  uint32_t GetAuthTicket(uint8_t*, int32_t, uint32_t& Size) override {
    Size = 0;
    return 0;
  }
  int32_t BeginAuthSession(const uint8_t* Ticket, int32_t Size, uint64_t) override {
    ++Calls;
    Bytes.assign(Ticket, Ticket + Size);
    return Answer;
  }
  void EndAuthSession(uint64_t) override {}
  void CancelAuthTicket(uint32_t) override {}
  void AdvertiseGame(uint64_t, uint32_t, uint16_t) override {}

  int32_t Calls = 0;
  int32_t Answer = 0;
  std::basic_string<uint8_t> Bytes;
};

bool IsHexDigit(char16_t C) { return (C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F') || (C >= u'a' && C <= u'f'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  std::u16string Units((Size - 1) / 2, u'\0');
  std::memcpy(Units.data(), Data + 1, Units.size() * 2);
  for (char16_t& Unit : Units)
    if (Unit == 0) Unit = u'_';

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
