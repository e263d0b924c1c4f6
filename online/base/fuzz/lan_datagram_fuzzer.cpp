// libFuzzer target of the LAN beacon's datagram handling: every datagram,
// as a host and as a client, is either dropped or reported with the bounds
// the checks promise (a query exactly 32 bytes, a response longer, each
// responder, a source address and a beacon id, once per search, no address
// as more responders than its bound, no search beyond its bound). The
// datagrams come from three source addresses in turn.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "host/fuzz/fuzz_input.h"
#include "online/base/lan_beacon.h"

struct OnlineLinkObjectTestAccess {
  static void SetState(OnlineLinkObject& Beacon, BeaconState State) { Beacon.State = State; }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The first 9 bytes choose the client's nonce and the platform mask; the
  // rest is a sequence of datagrams, each led by a one-byte length.
  if (Size < 9) return 0;
  uint64_t Nonce = 0;
  std::memcpy(&Nonce, Data, 8);
  const int32_t Mask = int8_t(Data[8]);
  Data += 9;
  Size -= 9;

  OnlineLinkObject Host;
  OnlineLinkObject Client;
  Host.PlatformMask = Mask;
  Client.PlatformMask = Mask;
  Client.Nonce = Nonce;
  OnlineLinkObjectTestAccess::SetState(Host, BeaconState::Host);
  OnlineLinkObjectTestAccess::SetState(Client, BeaconState::Client);

  const uint8_t* Current = nullptr;
  int32_t CurrentLength = 0;
  int32_t Queries = 0;
  int32_t Responses = 0;
  std::set<std::vector<uint8_t>> Responders;
  std::map<int32_t, int32_t> PerSource;
  const InternetAddress Sources[3] = {{0x7F000001u, 14001}, {0x7F000001u, 40000}, {0x0A000002u, 14001}};
  const InternetAddress* Source = &Sources[0];
  Host.AddQueryHandler(OnlineLinkObject::QueryHandler::CreateLambda(
      [&](const uint8_t* After, int32_t Count, uint64_t, const InternetAddress& From) {
        FuzzCheck(CurrentLength == BeaconHeaderBytes);
        FuzzCheck(After == Current + BeaconHeaderBytes && Count == 0);
        FuzzCheck(From == *Source);
        ++Queries;
      }));
  Client.AddResponseHandler(OnlineLinkObject::ResponseHandler::CreateLambda(
      [&](const uint8_t* After, int32_t Count, const InternetAddress& From) {
        FuzzCheck(CurrentLength > BeaconHeaderBytes);
        FuzzCheck(After == Current + BeaconHeaderBytes && Count == CurrentLength - BeaconHeaderBytes);
        FuzzCheck(From == *Source);
        // Each responder (address and id) is reported once.
        std::vector<uint8_t> Key(Current + 16, Current + 32);
        Key.push_back(uint8_t(Source - Sources));
        FuzzCheck(Responders.insert(Key).second);
        FuzzCheck(++PerSource[int32_t(Source - Sources)] <= DefaultLanBeaconRespondersPerAddress);
        ++Responses;
      }));

  std::vector<uint8_t> Datagram;
  while (Size > 0) {
    const size_t Length = Data[0] < Size - 1 ? Data[0] : Size - 1;
    Datagram.assign(Data + 1, Data + 1 + Length);
    Data += 1 + Length;
    Size -= 1 + Length;
    Source = &Sources[(Queries + Responses + CurrentLength) % 3];
    Current = Datagram.data();
    CurrentLength = int32_t(Datagram.size());
    const int32_t QueriesBefore = Queries;
    const int32_t ResponsesBefore = Responses;
    uint64_t QueryNonce = 0;
    Guid Id;
    const bool IsQuery = Host.ParseQuery(Current, CurrentLength, QueryNonce, Id);
    Host.HandleDatagram(Current, CurrentLength, *Source);
    FuzzCheck(Queries - QueriesBefore == (IsQuery ? 1 : 0));
    const bool IsResponse = Client.ParseResponse(Current, CurrentLength, Id);
    Client.HandleDatagram(Current, CurrentLength, *Source);
    FuzzCheck(Responses - ResponsesBefore <= (IsResponse ? 1 : 0));
  }
  FuzzCheck(Client.GetSeenResponderCount() <= DefaultLanBeaconRespondersPerSearch);
  OnlineLinkObjectTestAccess::SetState(Host, BeaconState::Closed);
  OnlineLinkObjectTestAccess::SetState(Client, BeaconState::Closed);
  return 0;
}
