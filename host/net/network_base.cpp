/*
 * Implements object ids, the merging of control messages, and the periodic tick of packet-handler
 * components. ControlChannel gathers messages in one pending writer, which Flush hands to the
 * sink. The link-version service and component list are made on first use and shared by the
 * process.
 */
#include "host/net/network_base.h"

#include <cmath>

// Skips 0 and ids taken through Register: with 1 and 2 registered, the first Assign gives 3.
uint64_t NetworkObjectIdTable::Assign(void* Object, uint8_t ClientFlag, uint8_t HostFlag) {
  while (NextId == 0 || Entries.Contains(NextId)) ++NextId;
  const uint64_t Id = NextId++;
  Entries.Add(Id, NetworkObjectIdEntry{Object, ClientFlag, HostFlag});
  return Id;
}

bool NetworkObjectIdTable::Register(uint64_t Id, void* Object, uint8_t ClientFlag, uint8_t HostFlag) {
  if (Id == 0) return false;
  if (const NetworkObjectIdEntry* Held = Entries.Find(Id)) {
    // The same object may register its id again, which replaces the flags.
    if (Held->Object != Object) return false;
  }
  Entries.FindOrAdd(Id) = NetworkObjectIdEntry{Object, ClientFlag, HostFlag};
  return true;
}

uint8_t NetworkObjectIdTable::FindFlag(uint64_t Id, bool HasServerConnection) const {
  const NetworkObjectIdEntry* Found = Entries.Find(Id);
  if (!Found) return 0;
  return HasServerConnection ? Found->ClientFlag : Found->HostFlag;
}

std::unique_ptr<BitWriter> MakeControlWriter() { return std::make_unique<BitWriter>(1024, true); }

bool ControlChannel::Send(const BitWriter& Message, bool Merge) {
  if (Closing || Message.HasError() || Message.GetNumBits() > ControlMessageMaxBits) {
    ++DroppedMessages;
    return false;
  }
  if (!Pending) Pending = MakeControlWriter();
  Pending->WriteBitsFromBytes(Message.GetData(), Message.GetNumBits());
  ++SentMessages;
  if (!Merge) Flush();
  return true;
}

void ControlChannel::Flush() {
  if (!Pending || Pending->GetNumBits() == 0) return;
  // Pending is emptied before the sink runs, so a Send made from the sink starts a new payload.
  std::unique_ptr<BitWriter> Out = std::move(Pending);
  if (Output) Output(Out->GetData(), Out->GetNumBits());
}

LinkVersionService& GetLinkVersionService() {
  static LinkVersionService Service;
  return Service;
}

PacketHandlerComponentList& GetPacketHandlerComponents() {
  static PacketHandlerComponentList Components;
  return Components;
}

PacketHandlerTicker::PacketHandlerTicker(double Start, double IntervalIn, PacketHandlerComponentList& ComponentsIn)
    : Components(ComponentsIn),
      Interval(IntervalIn),
      NextTime(Start + IntervalIn),
      AnyComponent(ComponentsIn.IsBound() && std::isfinite(IntervalIn)) {}

bool PacketHandlerTicker::Advance(double Now) {
  if (!AnyComponent || !(Now > NextTime)) return false;
  Components.Broadcast();
  // Counted from Now, so missed ticks are not made up: with start 10 and interval 0.5, a call at
  // 10.5 does nothing, and one at 10.75 ticks and sets 11.25.
  NextTime = Now + Interval;
  return true;
}
