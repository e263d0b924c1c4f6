#pragma once
// Shared by the provider tests: objects under the default owner and the
// hand-built VmContexts the providers' bodies run in.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/objects/objects.h"
#include "host/testing/vm_call_harness.h"
#include "host/vm/vm_context.h"

inline constexpr uint32_t UnwrittenLane = VmCallHarness::DefaultSentinel;

// A new object of class T under the default owner.
template <typename T>
T* Make() {
  return ConstructObject<T>(GetDefaultObjectOwner());
}

// The providers' bodies run through the shared harness; its default
// sentinel marks unwritten lanes.
using CallHarness = VmCallHarness;
