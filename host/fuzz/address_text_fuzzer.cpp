// Feeds arbitrary text through the address readers ("a.b.c.d[:port]"):
// InternetAddress::SetFromText, ParseAddressText and the address service's
// CreateAddressFromText. Properties: the readers agree; an address read
// from text prints to a text that reads back to the same address; a text
// that is refused changes nothing. Nothing may crash, leak or hit undefined
// behaviour.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/fuzz/fuzz_input.h"
#include "host/net/sockets.h"
#include "platform/utf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::u16string Text = FuzzText(Data, Size);

  InternetAddress Address;
  Address.SetIp(0x01020304u);
  Address.SetPort(99);
  const InternetAddress Before = Address;
  const bool Read = Address.SetFromText(Text.c_str());
  if (!Read) FuzzCheck(Address == Before);

  uint32_t Ip = 7;
  int32_t Port = 99;
  FuzzCheck(ParseAddressText(String(Text), Ip, Port) == Read);
  if (Read) {
    FuzzCheck(Ip == Address.GetIp() && Port == Address.GetPort());
    InternetAddress Again;
    FuzzCheck(Again.SetFromText(Address.ToString(true).GetText()));
    FuzzCheck(Again == Address);
    InternetAddress WithoutPort;
    WithoutPort.SetPort(Address.GetPort());
    FuzzCheck(WithoutPort.SetFromText(Address.ToString(false).GetText()) && WithoutPort == Address);
  }
  SharedRef<InternetAddress> Created;
  FuzzCheck(GetSocketService().CreateAddressFromText(Created, String(Text)) == Read);
  if (Read) FuzzCheck(Created && Created->GetIp() == Address.GetIp());
  return 0;
}
