/*
 * Checks that UpdatePeerHandle writes a fresh handle, marked with IssuedPeerHandleBit, into a cell
 * holding 0, keeps the value of a filled cell, and that the registry counts uses per handle until
 * Reset.
 */
#include "host/net/peer_handles.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerHandleRegistryTest, EmptyCellsGetFreshHandlesAndValuesAreKept) {
  PeerHandleRegistry Registry;
  uint64_t First = 0, Second = 0;
  const uint64_t A = UpdatePeerHandle(Registry, First);
  const uint64_t B = UpdatePeerHandle(Registry, Second);
  EXPECT_EQ(A, First);
  EXPECT_NE(A, 0u);
  EXPECT_NE(A, B) << "each empty cell gets its own handle";
  EXPECT_NE(A & IssuedPeerHandleBit, 0u) << "issued handles never look like a peer id";

  uint64_t Peer = 0x0110000100000005ull;
  EXPECT_EQ(UpdatePeerHandle(Registry, Peer), 0x0110000100000005ull);
  EXPECT_EQ(UpdatePeerHandle(Registry, Peer), 0x0110000100000005ull);
  // Peer was passed twice, so one handle has two uses, while an unknown value counts 0.
  EXPECT_EQ(Registry.GetUseCount(Peer), 2);
  EXPECT_EQ(Registry.GetUseCount(A), 1);
  EXPECT_EQ(Registry.GetUseCount(12345), 0);
  EXPECT_EQ(Registry.GetHandleCount(), 3);
  Registry.Reset();
  EXPECT_EQ(Registry.GetHandleCount(), 0);
}

}  // namespace
