#pragma once
// A small game world for the slot-row tests: a mesh, animations, a state
// enumeration (Idle, Walk, Wave on demand, Nod additive, Dance on demand),
// a native and a scripted behaviour answering from one table, and helpers
// that spawn participants with one skinned component each.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "host/objects/enum_object.h"
#include "host/objects/field_declarations.h"
#include "host/testing/world_testing.h"
#include "support/slot_rows.h"

enum SlotTestState : uint8_t { Idle = 0, Walk = 1, Wave = 2, Nod = 3, Dance = 4 };

// What the behaviours answer for one participant.
struct SlotTestAnswer {
  int32_t State = Idle;
  bool Apply = true;
};

struct SlotTestTable {
  std::map<const PlaceableObject*, SlotTestAnswer> Answers;
  int32_t Calls = 0;
  EnumObject* Enum = nullptr;
  // A participant inside an on-demand run stays in it; otherwise the
  // table's answer.
  int32_t Answer(const PlaceableObject* Participant, uint8_t OnDemandState, bool& Apply);
};
SlotTestTable& GetSlotTestTable();

class SlotTestNativeBehaviour : public SlotRowBehaviour {
  DECLARE_REFLECTED_CLASS(SlotTestNativeBehaviour, SlotRowBehaviour)

 public:
  SlotTestNativeBehaviour() = default;
  EnumObject* GetStateEnumNative() override { return GetSlotTestTable().Enum; }
  void ChooseStateNative(int32_t& OutState, PlaceableObject* Participant, uint8_t CurrentState, uint8_t OnDemandState,
                         bool& Apply) override;
};

// Answers through its own script functions; its native operations answer
// nothing, so a test sees which path ran.
class SlotTestScriptedBehaviour : public SlotRowBehaviour {
  DECLARE_REFLECTED_CLASS(SlotTestScriptedBehaviour, SlotRowBehaviour)

 public:
  SlotTestScriptedBehaviour() = default;
  void GetStateEnum(GetStateEnumParameters& P) { P.ReturnValue = GetSlotTestTable().Enum; }
  void ChooseState(ChooseStateParameters& P) { P.State = GetSlotTestTable().Answer(P.Participant, P.OnDemandState, P.Apply); }
};

class SlotRowTest : public ::testing::Test {
 protected:
  SlotRowTest();
  ~SlotRowTest() override;

  // One entry: Idle (Count copies of a 2 s walk cycle), Walk (one 1 s
  // animation), Wave (on demand, OnDemandCount components, 3 s), Nod
  // (additive, 0.5 s), Dance (on demand, 4 s, back to the previous state).
  SlotRowSetupEntry MakeEntry(ReflectedObject* Key, int32_t IdleCount = 2, int32_t OnDemandCount = 2);
  // Creates the world's manager from Setup (its entries made by the test).
  PerContextSlotRowManager* Create();
  PlaceableObject* Spawn(SlotTestAnswer Answer = {});
  // Registers under Key and returns the handle the callback received.
  uint32_t Register(PlaceableObject* Participant, ReflectedObject* Key);
  SampledMeshComponent* SkinOf(const PlaceableObject* Participant) const;
  SampledMeshComponent* LeaderOf(const PlaceableObject* Participant) const { return SkinOf(Participant)->GetLeaderComponent(); }
  void Answer(PlaceableObject* Participant, int32_t State, bool Apply = true) {
    GetSlotTestTable().Answers[Participant] = {State, Apply};
  }
  void Tick(float Seconds = 0.1f) { Scope->GetWorld().Tick(Seconds); }
  SlotRowSet& RowSet(int32_t Index = 0) const { return *Manager->RowSets[Index]; }

  std::unique_ptr<ModuleInterface> Module;
  std::unique_ptr<TestWorldScope> Scope;
  SampledMesh Mesh;
  AnimationAsset Cycle{String(u"Cycle"), 2.0f};
  AnimationAsset Stride{String(u"Stride"), 1.0f};
  AnimationAsset WaveAnimation{String(u"Wave"), 3.0f};
  AnimationAsset NodAnimation{String(u"Nod"), 0.5f};
  AnimationAsset DanceAnimation{String(u"Dance"), 4.0f};
  SlotRowSetup* Setup = nullptr;
  PerContextSlotRowManager* Manager = nullptr;
  ReflectedObject* KeyA = nullptr;
  ReflectedObject* KeyB = nullptr;
};
