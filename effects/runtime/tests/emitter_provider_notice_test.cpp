// The component's notice to the function providers of its emitters: the
// emitters in the instance's order, each asset's providers once in script
// order, emitters without an asset skipped, nothing without an instance.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "effects/runtime/effect_instance.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/testing/emitter_test_owner.h"

// Records every notice it gets in the log it is given.
class NoticeLogProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(NoticeLogProvider, FunctionProvider)

 public:
  bool CanExecuteOnTarget(uint8_t Target) const override { return Target == SimulationTargetCpu; }
  void NotifyEmitter(EmitterRuntime* Emitter, void* Argument) override {
    if (Log) Log->push_back({this, Emitter, Argument});
  }
  struct Entry {
    const NoticeLogProvider* Provider;
    const EmitterRuntime* Emitter;
    const void* Argument;
  };
  std::vector<Entry>* Log = nullptr;
};
DEFINE_REFLECTED_CLASS(NoticeLogProvider, u"/Script/EffectsTests", 0)

namespace {

TEST(EmitterProviderNotice, EmittersInOrderProvidersOnceAndEmittersWithoutAnAssetSkipped) {
  TestEmitterOwner Owner;
  std::vector<NoticeLogProvider::Entry> Log;
  NoticeLogProvider* Providers[3];
  for (NoticeLogProvider*& Made : Providers) {
    Made = ConstructObject<NoticeLogProvider>(GetDefaultObjectOwner());
    Made->Log = &Log;
  }
  EmitterAsset* First = Owner.AddEmitter({});
  Owner.AddEmitter({});
  EmitterAsset* Third = Owner.AddEmitter({});
  // The first emitter's update script calls providers 1 and 0, its spawn
  // script provider 1 again; the third emitter's spawn script calls 2.
  const auto Calls = [](EffectScript* Script, std::vector<NoticeLogProvider*> Called) {
    for (NoticeLogProvider* Provider : Called) {
      ScriptProviderInfo Info;
      Info.DefaultObject = Provider;
      Script->Executable.DataInterfaceInfo.Add(Info);
    }
  };
  Calls(First->SpawnScript.Script, {Providers[1]});
  Calls(First->UpdateScript.Script, {Providers[1], Providers[0]});
  Calls(Third->SpawnScript.Script, {Providers[2]});
  Owner.Create();
  // The middle emitter's entry names no asset.
  Owner.Effect->Emitters[1].Asset = nullptr;

  int Argument = 0;
  Owner.Component.NotifyEmitterProviders(&Argument);
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[0].Provider, Providers[1]);
  EXPECT_EQ(Log[1].Provider, Providers[0]);
  EXPECT_EQ(Log[2].Provider, Providers[2]);
  EXPECT_EQ(Log[0].Emitter, &Owner.Runtime(0));
  EXPECT_EQ(Log[2].Emitter, &Owner.Runtime(2));
  for (const auto& Entry : Log) EXPECT_EQ(Entry.Argument, &Argument);

  // A provider that cannot serve the emitter's target is not told.
  Log.clear();
  Third->SimulationTarget = SimulationTargetGpu;
  Owner.Component.NotifyEmitterProviders(nullptr);
  EXPECT_EQ(Log.size(), 2u);

  // Without an instance nothing happens.
  Log.clear();
  EffectInstance* Saved = Owner.Component.Instance;
  Owner.Component.Instance = nullptr;
  EXPECT_EQ(Owner.Component.GetEffectInstance(), nullptr);
  Owner.Component.NotifyEmitterProviders(&Argument);
  EXPECT_TRUE(Log.empty());
  Owner.Component.Instance = Saved;
  for (NoticeLogProvider* Made : Providers) Made->MarkForDisposal();
}

}  // namespace
