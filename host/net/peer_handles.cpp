/*
 * Issues and counts 64-bit handles under one lock, with a single registry for the process that is
 * built on first use.
 */
#include "host/net/peer_handles.h"

uint64_t PeerHandleRegistry::Update(uint64_t& Cell) {
  std::lock_guard<std::mutex> Guard(Lock);
  // The first handle issued is 0x8000000000000001, since the counter starts at 1; a cell that
  // already has a value uses up no number.
  if (Cell == 0) Cell = IssuedPeerHandleBit | NextIssued++;
  ++Uses.FindOrAdd(Cell);
  return Cell;
}

int32_t PeerHandleRegistry::GetUseCount(uint64_t Handle) const {
  std::lock_guard<std::mutex> Guard(Lock);
  const int32_t* Found = Uses.Find(Handle);
  return Found ? *Found : 0;
}

int32_t PeerHandleRegistry::GetHandleCount() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Uses.GetCount();
}

void PeerHandleRegistry::Reset() {
  std::lock_guard<std::mutex> Guard(Lock);
  Uses.Empty();
  NextIssued = 1;
}

PeerHandleRegistry& GetPeerHandleRegistry() {
  static PeerHandleRegistry Registry;
  return Registry;
}
