#pragma once
// One connection's authentication with the platform's tickets.
//
// The side that sends the ticket (role 0, the client on its connection to
// the host) sends its ticket as hexadecimal text with its own id; the
// other side (role 1, the host) checks the ticket with the SDK for the id
// the connection is bound to, its player id, which only the transport sets
// from the sender the SDK reported. The id inside the message is the
// peer's claim: one that differs from the bound id is answered with a
// refusal without asking the SDK, and the peer is marked for removal as a
// refused ticket is. The client reads the result only on its connection to
// the host. A side that waits longer than its time-out sends the
// authentication failure (a control refusal on the host, a retry on the
// client); the connection stays open. Main thread only.
#include <cstdint>
#include <functional>

#include "core/containers/string.h"
#include "host/io/bit_stream.h"
#include "online/base/platform_id.h"

class PlatformConnection;
class PlatformTicketService;

inline constexpr uint8_t AuthRoleSendsTicket = 0;
inline constexpr uint8_t AuthRoleChecksTicket = 1;
inline constexpr uint8_t AuthStepWaitingForTicket = 1;
inline constexpr uint8_t AuthStepTicketSent = 2;
inline constexpr uint8_t AuthStepOver = 3;
inline constexpr int64_t AuthFailureMessageBits = 129;
// The time-out of a side waiting for its peer's message.
inline constexpr float DefaultAuthTimeoutSeconds = 30.0f;

// The authentication clock: the performance counter in seconds, as float.
float AuthClockSeconds();

class ConnectionAuthState {
 public:
  ConnectionAuthState(PlatformConnection* Connection, PlatformTicketService* Manager, uint8_t Role);
  ~ConnectionAuthState();
  ConnectionAuthState(const ConnectionAuthState&) = delete;
  ConnectionAuthState& operator=(const ConnectionAuthState&) = delete;

  // While active: the sender sends a new ticket at once, the checker
  // starts waiting for one.
  void Start();
  // Ends the authentication unchecked, only when the manager is missing or
  // its checks are off: with no connection the finish runs with 0, else the
  // step becomes over and the finish runs with 1 (once).
  void FinishWithoutAuth();
  bool IsActive() const { return Active; }

  // Sends the ticket message. A new ticket is asked of the SDK when
  // RequestNewTicket is set or none is held (its handle kept by the manager
  // to be given back); otherwise the held text is sent again. Without a
  // ticket the text is empty. A message too large for its writer, or for
  // the transport's datagram, is not sent: the authentication fails
  // (Failed, step over).
  void SendTicket(bool RequestNewTicket);
  // The checker: the manager's check of the peer's ticket for the bound
  // id, sent as the result. Answers the result.
  bool SendResult();
  // Sends the failure message when the side waited longer than
  // TimeoutSeconds since its last message (active, not over, with a
  // connection and a time stamp).
  void CheckTimeout();
  // The failure message: type 3 on the checker, 4 on the sender.
  void SendFailure();

  // A packet's payload from this connection: the message this side waits
  // for, read whole (anything else is left alone, a message that does not
  // read whole is dropped). The checker handles a ticket message, the
  // sender (on its host connection only) a result. True when handled.
  bool ReceiveAuthMessage(const uint8_t* Data, int64_t Bits);
  // The same from Reader's position (its control bit first); a message
  // that was handled leaves Reader after it.
  bool ReceiveAuthMessage(BitReader& Reader);

  // The id the connection is bound to (invalid when it has none).
  PlatformUniqueId GetBoundPeer() const;

  PlatformConnection* Connection;
  PlatformTicketService* Manager;
  uint8_t Role;
  uint8_t AuthStep = 0;
  bool Active = true;
  bool Failed = false;
  float StepTime = 0.0f;  // 0: none
  float TimeoutSeconds = DefaultAuthTimeoutSeconds;
  String Ticket;
  uint32_t TicketHandle = 0;
  uint64_t LocalId = 0;
  // The sender: the host's answer once read (-1 before).
  int32_t ReceivedResult = -1;
  // The checker: the answer it sent (-1 before).
  int32_t SentResult = -1;
  // The component's finish (see FinishWithoutAuth); may be empty.
  std::function<void(int32_t)> Finished;

 private:
  void Send(const BitWriter& Writer);
  bool ReceiveTicket(BitReader& Reader);
};
