#pragma once
// Pose local-to-model module.
#include <cstdint>

#include "core/math/math_types.h"

// Model[Order[k]] = Local[Order[k]] composed under Model[parent], for
// k = 1..Count-1 in order; Model[Order[0]] is the caller's and is not written.
// The parent of joint j is the int32 at byte j * RowStride + ParentOffset of
// ParentTable (32-bit arithmetic). Joints whose own or parent scale has a
// negative lane are composed through matrices (mirroring); the others
// directly. Trusted: every parent stands earlier in Order (or is Order[0]),
// and ParentTable does not lie inside Model, whose rows are written whole
// (pad lanes too) while the table is still read. Count < 2 does nothing.
//
// Speed: at the 8-lane levels consecutive entries none of whose parents is
// among the entries just before them are composed eight at a time, and a
// joint that directly follows its parent waits only for a short chain of
// arithmetic. The fastest order is breadth-first with joints numbered in it
// (all joints of one depth together, so Order is 0, 1, 2, ... and each
// depth's joints stand after their parents): eight entries that name
// neighbouring joints are then taken as one block, their parents read at
// once (in one load when RowStride is 4, a bare array of parent indices).
// A depth-first order gains less, an order that puts a parent's index
// between those of a run of entries (joints numbered unlike the order)
// least.
void ConvertPoseLocalToModel(Transform* Model, const Transform* Local, const uint16_t* Order,
                             const uint8_t* ParentTable, int32_t RowStride, int32_t ParentOffset, int32_t Count);
