#pragma once
// The peer-handle registry: the process-wide record of the 64-bit handles
// that name remote peers (a platform peer's user id, or a handle issued for
// a socket that has no peer yet). UpdatePeerHandle takes a cell: a cell
// holding 0 receives a new handle, one that no peer id takes (issued
// handles have the top bit set; peer ids of the platform never do); a cell
// holding a value is recorded as known and left as it is. Either way the
// cell ends holding the handle that the registry knows.
//
// Safe from any thread (one lock).
#include <cstdint>
#include <mutex>

#include "core/containers/hash_map.h"

class PeerHandleRegistry {
 public:
  // Returns the cell's value after the update.
  uint64_t Update(uint64_t& Cell);
  // How often Handle was updated or issued (0: unknown).
  int32_t GetUseCount(uint64_t Handle) const;
  int32_t GetHandleCount() const;
  void Reset();

 private:
  mutable std::mutex Lock;
  HashMap<uint64_t, int32_t> Uses;
  uint64_t NextIssued = 1;
};

inline constexpr uint64_t IssuedPeerHandleBit = uint64_t(1) << 63;

PeerHandleRegistry& GetPeerHandleRegistry();
inline uint64_t UpdatePeerHandle(PeerHandleRegistry& Registry, uint64_t& Cell) { return Registry.Update(Cell); }
