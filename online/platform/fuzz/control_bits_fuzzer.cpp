// libFuzzer target of the platform's control messages: arbitrary packets
// through ReceiveControlBits of one connection whose SDK-reported sender is
// fixed. Byte 0 picks the connection's control state (1 to 3), whether a
// ticket authentication runs on it (none, the checking or the sending
// side, started as a component starts it) and the SDK's answer to a ticket
// check (0 accepts); the checks go to a ticket service over a user
// interface that records what it is asked. The rest is packets, each a
// length byte and that many bytes. Never a crash; the reader never passes
// its end; a reader in error reads nothing more; a hello opens the
// connection only when its id is the sender's, and only the sender gets a
// peer record. Under authentication nothing opens the connection but a
// ticket the SDK accepted for the sender, with exactly the bytes the
// ticket text spells, on the checking side, or a result of 1 on the
// sending side, and no peer gets a name.
#include <cstdint>
#include <cstdlib>

#include "host/fuzz/fuzz_input.h"
#include "host/io/bit_stream.h"
#include "host/text/text.h"
#include "online/platform/connection_auth.h"
#include "online/platform/fuzz/recording_users.h"
#include "online/platform/platform_connections.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/ticket_service.h"

namespace {

constexpr uint64_t FuzzSenderId = 0x0110000100000005ull;

struct FuzzConnection {
  FuzzConnection() : Transport(TransportSettings{}), Connection(Transport) {
    Connection.InitFromAddressObject(PlatformUserKey(PlatformUniqueId(FuzzSenderId), 0), 0, 0);
    Connection.SetPlayerId(OnlineUniqueIdRef(new PlatformUniqueIdObject(PlatformUniqueId(FuzzSenderId))));
    Tracked = ConstructObject<PlatformTrackedConnection>(GetDefaultObjectOwner());
    Tracked->Connection = &Connection;
  }
  PlatformTransport Transport;
  PlatformConnection Connection;
  PlatformTrackedConnection* Tracked = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static FuzzConnection* Fixture = new FuzzConnection();
  if (Size < 1) return 0;
  PlatformConnectionOwner Owner;
  Owner.MaxPeerRecords = 4;
  Owner.PeerResultWithReason = [&](const PlatformUniqueId& Id, bool Accepted, int32_t) {
    FuzzCheck(!Accepted);
    FuzzCheck(Id.GetValue() == FuzzSenderId);
  };
  PlatformTrackedConnection& Tracked = *Fixture->Tracked;
  Tracked.Owner = &Owner;
  Tracked.ControlState = 1 + Data[0] % 3;
  const int32_t AuthMode = (Data[0] / 3) % 3;
  RecordingUsers Users;
  Users.Answer = (Data[0] / 9) % 4;
  PlatformTicketService Tickets(nullptr);
  Tickets.LocalUserInterface = &Users;
  Tickets.Enabled = true;
  ConnectionAuthState Auth(&Fixture->Connection, &Tickets,
                           AuthMode == 2 ? AuthRoleSendsTicket : AuthRoleChecksTicket);
  Tracked.Authentication = AuthMode != 0 ? &Auth : nullptr;
  // The handshake starts as a component's does: the checker waits for a
  // ticket, the sender sends its own (empty: the user interface issues
  // none) and waits for the result.
  if (AuthMode != 0) {
    Auth.Start();
    FuzzCheck(Auth.AuthStep == (AuthMode == 2 ? AuthStepTicketSent : AuthStepWaitingForTicket));
  }
  for (size_t At = 1; At < Size;) {
    const size_t Length = std::min<size_t>(Data[At], Size - At - 1);
    const uint8_t* Packet = Data + At + 1;
    At += 1 + Length;
    const int32_t Before = Tracked.GetControlState();
    BitReader Reader(Packet, int64_t(Length) * 8);
    Tracked.ReceiveControlBits(Reader);
    FuzzCheck(Reader.GetPosBits() <= Reader.GetNumBits());
    if (Before == ControlStateAwaitingHello && Tracked.GetControlState() == ControlStateOpen)
      FuzzCheck(Tracked.GetHelloId() == FuzzSenderId);
    if (AuthMode != 0 && Before != ControlStateOpen && Tracked.GetControlState() == ControlStateOpen) {
      if (AuthMode == 1) {
        FuzzCheck(Auth.SentResult == 1 && Users.Answer == 0 && Users.Calls == 1 && Users.Asked == FuzzSenderId);
        String Spelled;
        BytesToHexText(Spelled, Users.Bytes.data(), int32_t(Users.Bytes.size()));
        const SharedRef<UserTicketRecord>* Record = Tickets.TicketRecords.Find(PlatformUniqueId(FuzzSenderId));
        FuzzCheck(Record && Spelled.Equals((*Record)->Ticket, SearchCase::IgnoreCase));
      } else {
        FuzzCheck(Auth.ReceivedResult == 1);
      }
    }
    // In error, a reader yields nothing more.
    if (Reader.HasError()) {
      const int64_t Position = Reader.GetPosBits();
      FuzzCheck(Reader.ReadBits(8) == 0);
      FuzzCheck(Reader.GetPosBits() == Position);
    }
  }
  // Records are made only for the sender, and only by an accepted hello.
  FuzzCheck(Owner.GetPeerRecordCount() <= 1);
  if (const PlatformPeerRecord* Record = Owner.FindPeerRecord(PlatformUniqueId(FuzzSenderId))) {
    FuzzCheck((Record->Flags & PeerRecordAccepted) != 0);
    if (AuthMode != 0) FuzzCheck(Record->Name.IsEmpty());
  }
  Tracked.Authentication = nullptr;
  Tracked.Owner = nullptr;
  return 0;
}
