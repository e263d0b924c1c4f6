#pragma once
// The engine with link transports, one world and the manual clock, for the
// link tests.
#include <gtest/gtest.h>

#include <memory>

#include "host/world/engine_object.h"
#include "host/world/world.h"
#include "online/actions/link_placeables.h"
#include "online/actions/tests/online_action_test_support.h"
#include "platform/performance_counter.h"

class LinkWorldFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPerformanceCounterOverride(100 * PerformanceCounterFrequency);
    Engine = ConstructObject<EngineObject>(GetDefaultObjectOwner());
    Published = std::make_unique<PublishedEngine>(Engine);
    InstallLinkTransportFactory(*Engine);
    TheWorld = World::Create(GetDefaultObjectOwner(), WorldTypeGame, false);
  }
  void TearDown() override {
    HostLinkTokenHandler().reset();
    ClientLinkTokenHandler().reset();
    TheWorld->Destroy();
    Engine->FinishExit();
    Published.reset();
    ClearPerformanceCounterOverride();
  }
  template <typename T>
  T* Spawn(World* In = nullptr) {
    return CastObject<T>((In ? In : TheWorld)->SpawnEntity(T::StaticClass()));
  }
  // Ticks the world by Seconds in steps of 10 ms, moving the clock along.
  void Advance(World& In, double Seconds) {
    for (double Done = 0.0; Done < Seconds; Done += 0.01) {
      AdvancePerformanceCounterOverride(PerformanceCounterFrequency / 100);
      In.Tick(0.01f);
    }
  }

  EngineObject* Engine = nullptr;
  std::unique_ptr<PublishedEngine> Published;
  World* TheWorld = nullptr;
};
