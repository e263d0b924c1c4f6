#pragma once
// A game world with the scored-object module started, and targets whose
// score is their own value minus the distance to the viewpoint.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/objects/objects.h"
#include "host/testing/world_testing.h"
#include "support/scored_object_manager.h"

class ScoredTestTarget : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ScoredTestTarget, ReflectedObject)

 public:
  ScoredTestTarget() = default;
  float Value = 0.0f;
  Vector3 Location{0.0f, 0.0f, 0.0f};
};

// A manager subclass whose default object asks for no manager.
class ScoredTestSwitchedOffManager : public ScoredObjectManager {
  DECLARE_REFLECTED_CLASS(ScoredTestSwitchedOffManager, ScoredObjectManager)

 public:
  ScoredTestSwitchedOffManager() {
    CreateSwitch0 = false;
    CreateSwitch1 = false;
  }
};

// A manager subclass that keeps lists from the lowest score up.
class ScoredTestAscendingManager : public ScoredObjectManager {
  DECLARE_REFLECTED_CLASS(ScoredTestAscendingManager, ScoredObjectManager)

 public:
  ScoredTestAscendingManager() { SortAscending = true; }
};

// Value minus the distance from the viewpoint to the target.
float ScoreByValueAndDistance(const ScoredObjectEntry& Entry, const Viewpoint& View);

struct PostScoreCall {
  const ReflectedObject* Object;
  float OldScore;
  float NewScore;
  bool Final;
};

class ScoredObjectTest : public ::testing::Test {
 protected:
  ScoredObjectTest();
  ~ScoredObjectTest() override;

  ScoredObjectManager& Manager() const { return *ScoredObjectModule::GetManager(&Scope->GetWorld()); }
  ScoredTestTarget* MakeTarget(float Value, Vector3 Location = {0.0f, 0.0f, 0.0f});
  // Registers Target under Tag with a callback that records into Calls.
  void Register(ScoredTestTarget* Target, const char16_t* Tag, PostScoreMode Mode = PostScoreMode::None);
  // The values of the tag's list in order.
  std::vector<float> ValuesOf(const char16_t* Tag) const;

  std::unique_ptr<ModuleInterface> Module;
  std::unique_ptr<TestWorldScope> Scope;
  std::vector<PostScoreCall> Calls;
};
