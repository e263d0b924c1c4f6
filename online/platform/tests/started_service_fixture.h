#pragma once
// A platform service started over the stand-in, with a logged-on client
// user: the fixture of the user-service tests. Prepare scripts the
// stand-in (and the configuration) before the service starts.
#include <gtest/gtest.h>

#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "online/platform/platform_helper.h"
#include "online/platform/platform_runner.h"
#include "online/platform/platform_service.h"
#include "online/platform/tests/service_ticks.h"
#include "online/platform/ticket_service.h"
#include "online/sdk/online_sdk_controller.h"

// What a test that loads the stand-in's module leaves behind once its
// service is gone: the helper instance, the module and the stand-in's state.
inline void UnloadPlatformStandIn() {
  delete PlatformHelperInstance;
  PlatformHelperInstance = nullptr;
  GetModuleRegistry().Unload(PlatformSdkModuleName);
  OnlineSdkController::Reset();
}

// The stand-in with every interface present and OwnId as its user, and the
// SDK wrapper module loaded: the start of a test that makes its service
// itself. False when the module does not load.
inline bool LoadPlatformStandIn(uint64_t OwnId) {
  OnlineSdkController::Reset();
  OnlineSdkController::SetAllInterfacesPresent();
  OnlineSdkController::SetOwnId(OwnId);
  return GetModuleRegistry().Load(PlatformSdkModuleName) != nullptr;
}

// A service a test made on demand, shut down and deleted, then the above.
inline void ReleasePlatformServiceAndStandIn(OnlinePlatformService*& Service) {
  if (Service) Service->Shutdown();
  delete Service;
  Service = nullptr;
  UnloadPlatformStandIn();
}

class StartedPlatformServiceTest : public ::testing::Test {
 protected:
  explicit StartedPlatformServiceTest(uint64_t OwnId, uint32_t ApplicationId = 0x00ABCDEFu)
      : OwnId(OwnId), ApplicationId(ApplicationId) {}
  virtual void Prepare() {}
  void SetUp() override {
    OnlineSdkController::Reset();
    OnlineSdkController::SetAllInterfacesPresent();
    OnlineSdkController::SetOwnId(OwnId);
    OnlineSdkController::SetApplicationId(ApplicationId);
    OnlineSdkController::SetLoggedOn(SdkSide::Client, true);
    Prepare();
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
    ASSERT_TRUE(Service.Initialize());
  }
  void TearDown() override {
    Service.Shutdown();
    UnloadPlatformStandIn();
  }
  // Ticks the service (its worker runs on its own) until Done or 5 s.
  template <typename Condition>
  bool TickUntil(Condition Done) {
    return TickServiceUntil(Service, Done);
  }

  // No task of the runner is waiting, running or waiting for its finish
  // (a task still queued at the shutdown is never deleted).
  bool RunnerIdle() {
    OnlinePlatformSubsystem* Runner = Service.TaskRunner;
    return !Runner ||
           (Runner->GetPendingCount() == 0 && !Runner->HasTaskInProgress() && Runner->GetFinishedCount() == 0);
  }

  uint64_t OwnId;
  uint32_t ApplicationId;
  ScopedConfigurationObject Config;
  OnlinePlatformService Service{InternedName(PlatformServiceName), InternedName(u"Main")};
};

// The service started with the ticket checks on, and its ticket service.
class TicketChecksServiceTest : public StartedPlatformServiceTest {
 protected:
  explicit TicketChecksServiceTest(uint64_t OwnId) : StartedPlatformServiceTest(OwnId) {}
  void Prepare() override { SetNamedHostFeature(TicketChecksFeatureName, true); }
  void SetUp() override {
    StartedPlatformServiceTest::SetUp();
    Tickets = static_cast<PlatformTicketService*>(Service.GetService11().Get());
    ASSERT_NE(Tickets, nullptr);
    ASSERT_TRUE(Tickets->Enabled);
  }
  void TearDown() override {
    StartedPlatformServiceTest::TearDown();
    SetNamedHostFeature(TicketChecksFeatureName, false);
  }

  PlatformTicketService* Tickets = nullptr;
};
