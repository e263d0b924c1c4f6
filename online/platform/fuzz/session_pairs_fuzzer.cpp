// libFuzzer target of the two session readers. The bytes become a list of
// key/value pairs (each a length byte and that many bytes, for key and
// value, texts that may fill their buffers without a terminator among
// them), served as a lobby's data by the SDK stand-in and read by the lobby
// reader, and read as a server's rules by the rules reader. Never a crash,
// an overrun of the 2000-byte pair buffers or a read beyond the input; an
// accepted description has its information. The values are also read as
// connect texts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "host/net/sockets.h"
#include "host/startup/modules.h"
#include "host/text/text.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/session_service.h"
#include "online/platform/session_texts.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

// A length byte, then that many bytes; a length of 255 stands for a text of
// 2500 copies of the next byte (longer than the reader's buffers).
std::string TakeText(const uint8_t*& Data, size_t& Size) {
  if (Size == 0) return std::string();
  const size_t Length = *Data++;
  --Size;
  if (Length == 255 && Size > 0) {
    const char Fill = char(*Data++);
    --Size;
    return std::string(2500, Fill ? Fill : 'x');
  }
  const size_t Taken = Length < Size ? Length : Size;
  std::string Out(reinterpret_cast<const char*>(Data), Taken);
  Data += Taken;
  Size -= Taken;
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  namespace Control = OnlineSdkController;
  static OnlinePlatformService* Service = [] {
    Control::Reset();
    Control::SetAllInterfacesPresent();
    Control::SetOwnId(0x0110000100000001ull);
    GetModuleRegistry().Load(PlatformSdkModuleName);
    auto* Made = new OnlinePlatformService(InternedName(u"PlatformFuzz"), InternedName(u"Pairs"));
    Made->StartClientSdk();
    return Made;
  }();
  (void)Service;
  static SdkLobbyInterface* Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
  FuzzCheck(Lobbies != nullptr);

  std::vector<std::pair<std::string, std::string>> Pairs;
  const uint8_t* Cursor = Data;
  size_t Left = Size;
  while (Left > 0 && Pairs.size() < 64) {
    std::string Key = TakeText(Cursor, Left);
    std::string Value = TakeText(Cursor, Left);
    Pairs.emplace_back(std::move(Key), std::move(Value));
  }

  Control::LobbyScript Lobby;
  Lobby.Owner = 0x0110000100000077ull;
  Lobby.Members = {Lobby.Owner};
  Lobby.Data = Pairs;
  const uint64_t Id = 0x0186000000000001ull;
  Control::AddLobby(Id, Lobby);
  OnlineSettingsEntry FromLobby;
  if (ReadSessionFromLobbyData(Lobbies, Id, FromLobby, nullptr)) FuzzCheck(FromLobby.Info.IsValid());

  ServerRulesAnswer Answer;
  OnlineSettingsEntry FromRules;
  Answer.Entry = &FromRules;
  Answer.AccountId = 0x0190000000000009ull;
  if (Size & 1) Answer.HostAddress = MakeShared<InternetAddress, RefMode::Plain>(0x7F000001u, 27015);
  for (const auto& Pair : Pairs) {
    WideConversionBuffer Key;
    Key.ConstructFromUtf8(Pair.first.c_str());
    WideConversionBuffer Value;
    Value.ConstructFromUtf8(Pair.second.c_str());
    Answer.Rules.Add(String(Key.GetData() ? Key.GetData() : u""), String(Value.GetData() ? Value.GetData() : u""));
  }
  if (ReadSessionFromServerRules(Answer)) FuzzCheck(FromRules.Info.IsValid());

  // Each value, after the join prefix, as a connect text of event 337: an
  // address it names is a dotted IPv4 text.
  for (const auto& Pair : Pairs) {
    WideConversionBuffer Wide;
    Wide.ConstructFromUtf8(Pair.second.c_str());
    String Text(Pair.first.size() & 1 ? u"connect " : u"");
    Text.Append(String(Wide.GetData() ? Wide.GetData() : u""));
    String Address;
    if (PlatformSessionService::ReadConnectTextAddress(Text, Address)) {
      uint32_t Ip = 0;
      int32_t Port = -1;
      FuzzCheck(ParseAddressText(Address, Ip, Port) && Ip != 0 && Port == -1);
    }
  }
  return 0;
}
