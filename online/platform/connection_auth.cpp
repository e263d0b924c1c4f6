/*
 * Runs one connection's ticket exchange as a small state machine. Start either sends a ticket or
 * begins waiting, ReceiveAuthMessage accepts just the message that fits the current role and step,
 * and the answer moves the step to over, after which further messages are turned away. The sending
 * side keeps its text and handle for a resend, while the checking side hands the received ticket
 * to the manager and reports the manager's verdict. Each send or wait stamps StepTime, from which
 * CheckTimeout measures.
 */
#include "online/platform/connection_auth.h"

#include <string.h>

#include "core/diagnostics.h"
#include "host/io/bit_stream.h"
#include "host/text/text.h"
#include "online/actions/transport/platform_transport.h"
#include "online/actions/transport/receive_ring.h"
#include "online/platform/auth_messages.h"
#include "online/platform/identity_service.h"
#include "online/platform/platform_connections.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/ticket_service.h"
#include "online/sdk/online_sdk.h"
#include "platform/performance_counter.h"

float AuthClockSeconds() { return float(double(ReadPerformanceCounter()) * SecondsPerCount); }

ConnectionAuthState::ConnectionAuthState(PlatformConnection* InConnection, PlatformTicketService* InManager,
                                         uint8_t InRole)
    : Connection(InConnection), Manager(InManager), Role(InRole) {
  if (Manager && Manager->LocalUserInterface) Manager->LocalUserInterface->GetOwnId(LocalId);
}

ConnectionAuthState::~ConnectionAuthState() { Ticket = String(); }

PlatformUniqueId ConnectionAuthState::GetBoundPeer() const {
  // A missing connection, a missing player id and an id of another type all give null here, and so
  // an invalid peer.
  const auto* Player = dynamic_cast<const PlatformUniqueIdObject*>(Connection ? Connection->GetPlayerId().Get() : nullptr);
  return Player ? Player->GetId() : PlatformUniqueId();
}

void ConnectionAuthState::Start() {
  if (!Active) return;
  if (Role == AuthRoleSendsTicket) {
    SendTicket(true);
    return;
  }
  AuthStep = AuthStepWaitingForTicket;
  StepTime = AuthClockSeconds();
}

void ConnectionAuthState::FinishWithoutAuth() {
  if (Manager && Manager->Enabled) return;
  Active = false;
  if (!Connection) {
    if (Finished) Finished(0);
    return;
  }
  // Keeps a second call from running Finished(1) again; the branch without a connection returns
  // earlier and has no such guard.
  if (AuthStep == AuthStepOver) return;
  AuthStep = AuthStepOver;
  if (Finished) Finished(1);
}

void ConnectionAuthState::Send(const BitWriter& Writer) {
  if (Connection) Connection->GetControlChannel().Send(Writer, false);
}

void ConnectionAuthState::SendTicket(bool RequestNewTicket) {
  if (RequestNewTicket || TicketHandle == 0) {
    String NewText;
    SdkUserInterface* Sdk = Manager ? Manager->LocalUserInterface : nullptr;
    if (Sdk && Sdk->IsLoggedOn()) {
      uint8_t Bytes[AuthTicketRoom];
      uint32_t Size = 0;
      const uint32_t Handle = Sdk->GetAuthTicket(Bytes, AuthTicketRoom, Size);
      // Unless the SDK gave a handle and a size within the buffer, the text stays empty and the
      // message still goes out with it.
      if (Handle != 0 && Size != 0 && Size <= uint32_t(AuthTicketRoom)) {
        BytesToHexText(NewText, Bytes, int32_t(Size));
        Manager->AddIssuedTicket(Handle);
        TicketHandle = Handle;
      }
      // The raw ticket is wiped from the stack; a plain memset before the buffer's end of life
      // could be optimized away.
      explicit_bzero(Bytes, sizeof(Bytes));
    }
    Ticket = NewText;
  }
  BitWriter Writer(AuthTicketMessageBits);
  // The datagram check below counts whole bytes: a writer filled to 8705 bits rounds up to 1089,
  // plus one is 1090.
  bool Written = WriteAuthTicketMessage(Writer, AuthTicketMessage{Ticket, LocalId});
  // The transport drops a payload larger than its datagram without a word:
  // such a ticket fails here, with a line that names no part of it.
  if (Written && (Writer.GetNumBits() + 7) / 8 + 1 > MaxTransportDatagramBytes) {
    LogMessage(u"Authentication: the ticket message does not fit a datagram; authentication fails",
               LogVerbosity::Warning);
    Written = false;
  }
  if (!Written) {
    Failed = true;
    AuthStep = AuthStepOver;
    return;
  }
  Send(Writer);
  AuthStep = AuthStepTicketSent;
  StepTime = AuthClockSeconds();
}

bool ConnectionAuthState::SendResult() {
  const PlatformUniqueId Peer = GetBoundPeer();
  const bool Accepted = Manager && Manager->CheckUserTicket(Peer);
  BitWriter Writer(AuthResultMessageBits, true);
  if (WriteAuthResultMessage(Writer, AuthResultMessage{Accepted ? 1 : 0})) Send(Writer);
  SentResult = Accepted ? 1 : 0;
  StepTime = AuthClockSeconds();
  return Accepted;
}

void ConnectionAuthState::CheckTimeout() {
  if (!Active || AuthStep == AuthStepOver || !Connection) return;
  // SendFailure stamps StepTime anew and leaves the step alone, so the failure repeats once per
  // time-out and a late answer still counts. Stamped at 10 s with 30 s allowed, a check at 41 s
  // sends, and the next can send only after 71 s.
  if (StepTime != 0.0f && AuthClockSeconds() - StepTime > TimeoutSeconds) SendFailure();
}

void ConnectionAuthState::SendFailure() {
  BitWriter Writer(AuthFailureMessageBits);
  WriteControlMessage(Writer, Role == AuthRoleChecksTicket ? PlatformControlType::Refusal : PlatformControlType::Retry);
  Send(Writer);
  StepTime = AuthClockSeconds();
}

bool ConnectionAuthState::ReceiveTicket(BitReader& Reader) {
  AuthTicketMessage Message;
  if (!ReadAuthTicketMessage(Reader, Message)) return false;
  const PlatformUniqueId Peer = GetBoundPeer();
  // Set only once the message has read whole: a broken one leaves the checker waiting, while a
  // whole one ends the exchange whether accepted or refused.
  AuthStep = AuthStepOver;
  if (!Peer.IsValid() || Message.Id != Peer.GetValue()) {
    // A claim for someone else: refused without asking the SDK. The line
    // names both ids as logs show ids (the ticket itself never appears).
    String Line;
    FormatString(Line, u"Authentication: a ticket claimed for %s by the connection's peer %s was refused",
                 PlatformUniqueIdObject(PlatformUniqueId(Message.Id)).ToDebugText(),
                 PlatformUniqueIdObject(Peer).ToDebugText());
    LogMessage(Line.GetText(), LogVerbosity::Warning);
    BitWriter Writer(AuthResultMessageBits, true);
    if (WriteAuthResultMessage(Writer, AuthResultMessage{0})) Send(Writer);
    SentResult = 0;
    StepTime = AuthClockSeconds();
    if (Manager) Manager->MarkUserForRemoval(Peer);
    return true;
  }
  // Stored under the bound id, because SendResult looks the ticket up by that same id; the order
  // of the two matters.
  if (Manager) Manager->SetUserTicket(Peer, Message.Ticket);
  Message.Ticket = String();
  SendResult();
  return true;
}

bool ConnectionAuthState::ReceiveAuthMessage(const uint8_t* Data, int64_t Bits) {
  if (!Data || Bits <= 0) return false;
  BitReader Reader(Data, Bits);
  return ReceiveAuthMessage(Reader);
}

bool ConnectionAuthState::ReceiveAuthMessage(BitReader& Reader) {
  if (!Active || AuthStep == AuthStepOver || Reader.HasError()) return false;
  // This moves Reader past the header even when the message is then turned down, so a caller can't
  // count on its old position after false.
  const uint8_t Type = ReadAuthMessageType(Reader);
  if (Role == AuthRoleChecksTicket) {
    return Type == AuthTicketMessageType && AuthStep == AuthStepWaitingForTicket && ReceiveTicket(Reader);
  }
  if (Type != AuthResultMessageType || AuthStep != AuthStepTicketSent) return false;
  if (!Connection || Connection != Connection->GetTransport().GetServerConnection()) return false;
  AuthResultMessage Result;
  if (!ReadAuthResultMessage(Reader, Result)) return false;
  ReceivedResult = Result.IsAccepted() ? 1 : 0;
  // A refusal ends the exchange just as an acceptance does; ReceivedResult tells them apart.
  AuthStep = AuthStepOver;
  return true;
}
