#pragma once
// Small parts of the network base that the datagram transport and the link
// objects share: the object-id table, the control channel and the
// link-version service.
//
// Object-id table: network object ids (never 0) for objects that both ends
// of a connection name; each entry carries two flag bytes, one read on a
// transport with a server connection (a client), one on a host.
//
// Control channel: control messages of one connection, each written into a
// growable bit writer (MakeControlWriter) and handed to Send. A message
// without the merge flag goes out at once, after any merged ones still
// pending, so the order is kept; merged messages wait for the next Flush and
// leave as one payload. A channel that is closing drops every message (and
// says so by the answer); a writer in error is never sent.
//
// Link-version service: the version a link speaks and the test a host makes
// of a peer's.
//
// Packet-handler components: the process's list of handler components that
// keep state over time (resend timers, rate windows) and want a periodic
// tick while transports receive. A receive step arms a PacketHandlerTicker
// at its start; after every item it hands the ticker the time, and the
// ticker runs the list (every bound entry) once the interval has passed.
//
// Main thread (the tables take no lock).
#include <cstdint>
#include <functional>
#include <memory>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "host/io/bit_stream.h"

struct NetworkObjectIdEntry {
  void* Object = nullptr;
  uint8_t ClientFlag = 0;  // read by a transport with a server connection
  uint8_t HostFlag = 0;    // read by a host
};

class NetworkObjectIdTable {
 public:
  // A new id for Object.
  uint64_t Assign(void* Object, uint8_t ClientFlag = 1, uint8_t HostFlag = 1);
  // Records an id the other end assigned; false (nothing changed) for id 0
  // or an id another object holds.
  bool Register(uint64_t Id, void* Object, uint8_t ClientFlag = 1, uint8_t HostFlag = 1);
  const NetworkObjectIdEntry* Find(uint64_t Id) const { return Entries.Find(Id); }
  // The entry's flag for the side that asks; 0 for an id the table lacks.
  uint8_t FindFlag(uint64_t Id, bool HasServerConnection) const;
  bool Remove(uint64_t Id) { return Entries.Remove(Id) != 0; }
  int32_t GetCount() const { return Entries.GetCount(); }

 private:
  HashMap<uint64_t, NetworkObjectIdEntry> Entries;
  uint64_t NextId = 1;
};

// The largest control message a channel writes.
inline constexpr int64_t ControlMessageMaxBits = int64_t(64) * 1024 * 8;

std::unique_ptr<BitWriter> MakeControlWriter();

class ControlChannel {
 public:
  // Where a payload goes (the connection's send).
  using Sink = std::function<void(const uint8_t* Data, int64_t Bits)>;
  explicit ControlChannel(Sink Send) : Output(std::move(Send)) {}

  // False when the message was dropped (closing, or a writer in error).
  bool Send(const BitWriter& Message, bool Merge);
  // Sends the merged messages waiting (nothing when none wait).
  void Flush();
  void BeginClose() { Closing = true; }
  bool IsClosing() const { return Closing; }
  int64_t GetSentMessageCount() const { return SentMessages; }
  int64_t GetDroppedMessageCount() const { return DroppedMessages; }
  int64_t GetPendingBits() const { return Pending ? Pending->GetNumBits() : 0; }

 private:
  Sink Output;
  std::unique_ptr<BitWriter> Pending;
  bool Closing = false;
  int64_t SentMessages = 0;
  int64_t DroppedMessages = 0;
};

class LinkVersionService {
 public:
  int32_t GetLinkVersion() const { return Version; }
  void SetLinkVersion(int32_t NewVersion) { Version = NewVersion; }
  // Peers speaking an older version down to the lowest compatible one are
  // accepted, newer ones never (a host cannot read what it does not know).
  void SetLowestCompatibleVersion(int32_t Lowest) { LowestCompatible = Lowest; }
  bool IsCompatible(int32_t Remote) const { return Remote <= Version && Remote >= LowestCompatible; }

 private:
  int32_t Version = 1;
  int32_t LowestCompatible = 1;
};

// The process's link-version service.
LinkVersionService& GetLinkVersionService();

// The process's packet-handler components, each a bound callable run by the
// periodic tick (add with AddLambda or AddObject, remove by handle).
using PacketHandlerComponentList = MulticastDelegate<>;
PacketHandlerComponentList& GetPacketHandlerComponents();

// One receive step's schedule of the periodic tick. Whether any component is
// registered is decided once, when the step starts: a component added during
// the step waits for the next one.
class PacketHandlerTicker {
 public:
  // The first tick is due Interval seconds after Start.
  PacketHandlerTicker(double Start, double Interval,
                      PacketHandlerComponentList& Components = GetPacketHandlerComponents());
  // Runs the components when Now has passed the due time, and makes the
  // next tick due Interval seconds after Now; true when they ran. A
  // non-finite interval never ticks.
  bool Advance(double Now);
  bool HasComponents() const { return AnyComponent; }
  double GetNextTime() const { return NextTime; }

 private:
  PacketHandlerComponentList& Components;
  double Interval = 0.0;
  double NextTime = 0.0;
  bool AnyComponent = false;
};
