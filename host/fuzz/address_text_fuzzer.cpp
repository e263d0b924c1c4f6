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

#include "host/sockets.h"
#include "platform/utf_text.h"

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::u16string Text = WidenUtf8(std::string_view(reinterpret_cast<const char*>(Data), Size));
  Text = Text.substr(0, Text.find(u'\0'));

  InternetAddress Address;
  Address.SetIp(0x01020304u);
  Address.SetPort(99);
  const InternetAddress Before = Address;
  const bool Read = Address.SetFromText(Text.c_str());
  if (!Read) Check(Address == Before);

  uint32_t Ip = 7;
  int32_t Port = 99;
  Check(ParseAddressText(String(Text), Ip, Port) == Read);
  if (Read) {
    Check(Ip == Address.GetIp() && Port == Address.GetPort());
    InternetAddress Again;
    Check(Again.SetFromText(Address.ToString(true).GetText()));
    Check(Again == Address);
    InternetAddress WithoutPort;
    WithoutPort.SetPort(Address.GetPort());
    Check(WithoutPort.SetFromText(Address.ToString(false).GetText()) && WithoutPort == Address);
  }
  SharedRef<InternetAddress> Created;
  Check(GetSocketService().CreateAddressFromText(Created, String(Text)) == Read);
  if (Read) Check(Created && Created->GetIp() == Address.GetIp());
  return 0;
}
