#pragma once
// InstanceRecordMap: the per-effect-instance records a provider or its
// render proxy keeps, keyed by the 64-bit effect-instance id.
//
// It is the shared HashMap with a 64-bit key, whose rules are the ones the
// providers rely on:
// - hash = low 32 bits + 23 x high 32 bits (32-bit wrap-around), bucket =
//   hash & (bucket count - 1);
// - Add of an id already present destroys the present record, moves the new
//   one over it and frees the new slot (the count stays, one slot is free);
// - the bucket count is 1 below 4 elements, else the smallest power of two
//   above n/2 + 7 (the fourth element raises it from 1 to 16);
// - Remove unlinks the slot, destroys its record and frees the slot
//   (0 when the id has no record); FindOrAdd makes a value-initialised
//   record; destroying the map destroys every live record.
// Records are reached through Find (null: no record, and the caller does
// nothing).
#include <cstdint>

#include "core/containers/hash_map.h"

template <typename Record>
using InstanceRecordMap = HashMap<uint64_t, Record>;
