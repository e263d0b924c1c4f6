#pragma once
// Test help for the link objects: a socket provider without a network (its
// one socket records every datagram sent and never receives), senders
// accepted through a host transport's handshake by made-up addresses, and a
// reader of the control messages a host sent to one of them.
#include <cstdint>
#include <functional>
#include <vector>

#include "online/actions/link_messages.h"
#include "online/actions/transport/platform_transport.h"

class RecordingDatagramSocket final : public DatagramSocketInterface {
 public:
  struct Datagram {
    InternetAddress To;
    std::vector<uint8_t> Bytes;
  };
  bool ReceiveFromAddress(uint8_t*, int32_t, int32_t& BytesRead, NetworkAddress&) override {
    BytesRead = 0;
    return false;
  }
  bool SendToAddress(const uint8_t* Data, int32_t Count, int32_t& BytesSent, const NetworkAddress& Destination) override;
  bool WaitFor(SocketWaitCondition, double) override { return false; }
  int32_t GetSocketState() const override { return 1; }
  SocketError GetLastError() const override { return SocketError::NoError; }

  std::vector<Datagram> Sent;
};

// The provider: the sender id of a connection it makes is IdForSender's
// answer for the peer's port (none when IdForSender is empty).
class RecordingSocketProvider final : public TransportSocketProvider {
 public:
  DatagramSocketInterface* GetSocket() override { return &Sock; }
  SharedRef<NetworkAddress> CreateAddress() override { return SharedRef<NetworkAddress>(new InternetAddress()); }
  SharedRef<NetworkAddress> ResolveAddress(const String& Text, int32_t Port) override;
  void OnConnectionMade(PlatformConnection& Connection) override;
  void OnConnectionClosing(PlatformConnection&) override {}
  void OnTransportGone(PlatformTransport&) override {}

  RecordingDatagramSocket Sock;
  std::function<OnlineUniqueIdRef(int32_t Port)> IdForSender;
};

// Takes a made-up sender at 10.0.0.1:Port through Host's handshake (Host
// reads and sends through Provider); the accepted connection, or null.
PlatformConnection* AcceptMadeUpSender(PlatformTransport& Host, RecordingSocketProvider& Provider, int32_t Port);

// One control message as a peer reads it: the type and its fields (Text:
// the reason, class name or token; Value: a version or rate; Id: the
// assigned object id; JoinedId: a join's id).
struct ReadLinkMessage {
  uint8_t Type = 0;
  String Text;
  int32_t Value = 0;
  uint64_t Id = 0;
  SharedRefAndByteArray JoinedId;
};
// The control messages of the data datagrams sent to Port from index From on.
// (A message cut short ends its datagram's list.)
std::vector<ReadLinkMessage> ReadSentLinkMessages(const RecordingDatagramSocket& Sock, int32_t Port, size_t From = 0);

// A message's bytes as a peer would send them.
std::vector<uint8_t> WriteLinkMessage(LinkMessage Type, const std::function<void(Archive&)>& Fields = nullptr);
// A Greeting of this process's link version with Token, and a JoinRequest
// of ClassName for Id.
std::vector<uint8_t> WriteLinkGreeting(const String& Token);
std::vector<uint8_t> WriteLinkJoin(const char16_t* ClassName, const OnlineUniqueIdRef& Id);

class OnlineLinkHostPlaceable;
class OnlineLinkPlaceableDerived;
// Sets up Host's transport, reading and sending through Provider, and
// starts it listening on any port; false when either step fails.
bool ListenThroughProvider(OnlineLinkHostPlaceable& Host, RecordingSocketProvider& Provider);
// Takes a made-up sender at Port through Host's transport handshake (Host
// reads and sends through Provider) and its link handshake up to the join
// of ClassName for Id; the host's object for it, or null.
OnlineLinkPlaceableDerived* JoinMadeUpSender(OnlineLinkHostPlaceable& Host, RecordingSocketProvider& Provider,
                                             int32_t Port, const char16_t* ClassName, const OnlineUniqueIdRef& Id);

// A token handler whose checks wait until the test completes them; the
// proofs given back are recorded.
class ScriptedLinkTokenHandler final : public LinkTokenHandler {
 public:
  bool IsReady() const override { return Ready; }
  void Start(const String& Token, LinkTokenCompletion Done) override;
  void Release(const OnlineUniqueIdRef& Proved) override { Released.push_back(Proved); }
  // Completes the oldest pending check.
  void Complete(uint8_t Status, OnlineUniqueIdRef Proved = OnlineUniqueIdRef(),
                DynArray<uint8_t> Payload = DynArray<uint8_t>());

  bool Ready = true;
  std::vector<String> Tokens;
  std::vector<LinkTokenCompletion> Pending;
  std::vector<OnlineUniqueIdRef> Released;
};

// Tokens that name a scripted id ("scripted:<n>"), answered at once: as a
// client's handler it fetches the token of Own; as a host's it proves the
// id a token names (status 5 for any other text). The token path of the
// loopback tests, as the program's platform handlers are in the program.
class ScriptedIdTokens final : public LinkTokenHandler {
 public:
  explicit ScriptedIdTokens(uint32_t Own = 0) : Own(Own) {}
  bool IsReady() const override { return true; }
  void Start(const String& Token, LinkTokenCompletion Done) override;
  void Release(const OnlineUniqueIdRef& Proved) override { Released.push_back(Proved); }

  uint32_t Own;
  std::vector<OnlineUniqueIdRef> Released;
};

// A reservation member of the scripted id Id (no id for 0) on Platform.
OnlineIdTextRecord MakeScriptedMember(uint32_t Id, const char16_t* Platform = u"PCA", uint8_t Flag = 1,
                                      const char16_t* Text1 = u"");
