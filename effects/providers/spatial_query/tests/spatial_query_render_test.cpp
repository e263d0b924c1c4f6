// The render side: payloads built from an instance's arrays and adopted by
// the proxy, the three commands run at once where render work may run now
// and queued otherwise, and the instance set-up that adds and removes the
// proxy's records.
#include "effects/providers/spatial_query/spatial_query_render.h"

#include <gtest/gtest.h>

#include "effects/runtime/testing/render_command_testing.h"
#include "host/render/render_commands.h"

namespace {

// The host's raw block for the per-instance state: constructed and destroyed
// by the provider.
struct RawInstanceState {
  // The bytes take the state's own alignment and size, since Get reinterprets them as that type.
  // Declaring the block runs no constructor, so Get's reference refers to a live state only
  // between InitInstanceData and DestroyInstanceData.
  alignas(SpatialQueryInstanceState) unsigned char Bytes[sizeof(SpatialQueryInstanceState)];
  SpatialQueryInstanceState& Get() { return *reinterpret_cast<SpatialQueryInstanceState*>(Bytes); }
};

// Shows which side owns the arrays: a filled slot is still the payload's to free, a null one was
// either never allocated or has been taken.
int32_t NonNullSlots(const SpatialQueryRenderPayload& Payload) {
  int32_t Count = 0;
  for (void* Slot : Payload.Arrays) Count += Slot ? 1 : 0;
  return Count;
}

TEST(SpatialQueryRender, CommandsAddRemoveAndSetRunNowOrQueued) {
  SpatialQueryRenderProxy Proxy;
  // The four callables are the starting state, the command, the check after it ran, with the
  // path's name for the message, and the check made while the command is still queued.
  InlineAndQueued([&] { Proxy.States.Empty(); }, [&] { AddSpatialQueryState(&Proxy, 5); },
                  [&](const char* Path) { EXPECT_NE(Proxy.States.Find(5), nullptr) << Path; },
                  [&] { EXPECT_EQ(Proxy.States.Find(5), nullptr) << "not applied before the queue runs"; });

  // The set-up adds id 5 first, so the check before the queue runs can find a record that the
  // removal has yet to take.
  InlineAndQueued([&] { AddSpatialQueryState(&Proxy, 5); }, [&] { RemoveSpatialQueryState(&Proxy, 5); },
                  [&](const char* Path) { EXPECT_EQ(Proxy.States.Find(5), nullptr) << Path; },
                  [&] { EXPECT_NE(Proxy.States.Find(5), nullptr); });
  RemoveSpatialQueryState(&Proxy, 77);
  EXPECT_EQ(Proxy.States.GetCount(), 0) << "removing an absent id changes nothing";

  // Starting from -1 tells an applied 12 from a value left over by the earlier path.
  InlineAndQueued([&] { Proxy.EntryIdBase = -1; },
                  [&] { SetSpatialQueryValuesCommand::RunOrEnqueue({&Proxy, 12, 2.5f}); },
                  [&](const char* Path) {
                    EXPECT_EQ(Proxy.EntryIdBase, 12) << Path;
                    EXPECT_EQ(Proxy.SourceTime, 2.5f) << Path;
                  },
                  [&] { EXPECT_EQ(Proxy.EntryIdBase, -1); });
}

TEST(SpatialQueryRender, AddingAnIdThatHasAStateStartsItAfresh) {
  SpatialQueryRenderProxy Proxy;
  AddSpatialQueryState(&Proxy, 3);
  // This entry marks the first state: if the second add kept it, the array would still hold one
  // element.
  Proxy.States.Find(3)->EntryPositions.Add({1, 2, 3});
  AddSpatialQueryState(&Proxy, 3);
  ASSERT_NE(Proxy.States.Find(3), nullptr);
  EXPECT_TRUE(Proxy.States.Find(3)->EntryPositions.IsEmpty());
  EXPECT_EQ(Proxy.States.GetCount(), 1);
}

TEST(SpatialQueryRender, PayloadsCarryOnlyNonEmptyArraysAndAreAdopted) {
  SpatialQueryProvider* Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  SpatialQueryRenderProxy& Proxy = *Provider->GetSpatialProxy();
  RawInstanceState Block;
  SpatialQueryInstanceState& State = Block.Get();
  Provider->InitInstanceData(State, 42);
  ASSERT_NE(Proxy.States.Find(42), nullptr) << "instance set-up adds the record";

  Provider->SourceTime = 1.5f;
  Provider->EntryIdBase = 4;
  SpatialQueryRenderPayload Payload;
  // WriteGpuInstanceData gets the payload's bare address, so the size the provider reports has to
  // match the struct that stands behind it.
  ASSERT_EQ(Provider->GpuInstanceDataSize(), int32_t(sizeof(Payload)));
  Provider->WriteGpuInstanceData(&Payload, &State, 42);
  EXPECT_EQ(NonNullSlots(Payload), 0) << "empty arrays are never allocated";
  const uint64_t Id = 42;
  Proxy.TakePerInstanceData(&Payload, &Id);
  EXPECT_EQ(Proxy.States.Find(42)->EntryIdBase, 4) << "an all-empty payload still gives the two values";
  EXPECT_EQ(Proxy.States.Find(42)->SourceTime, 1.5f);

  State.EntryPositions.Add({1, 2, 3});
  State.EntryPositions.Add({4, 5, 6});
  // Three elements go into two arrays, so two slots must be filled: the count is of arrays, not of
  // elements.
  State.ItemValuesD.Add(9);
  Provider->WriteGpuInstanceData(&Payload, &State, 42);
  EXPECT_EQ(NonNullSlots(Payload), 2);
  // The pointer is read before the payload is taken, because the slot is null afterwards. Slot 0
  // holds the entry positions.
  const void* Storage = static_cast<DynArray<Vector3>*>(Payload.Arrays[0])->GetData();
  Proxy.TakePerInstanceData(&Payload, &Id);
  const SpatialQueryRenderInstanceState& Taken = *Proxy.States.Find(42);
  ASSERT_EQ(Taken.EntryPositions.GetCount(), 2);
  EXPECT_EQ(Taken.EntryPositions.GetData(), Storage) << "the storage moves, it is not copied";
  EXPECT_EQ(Taken.ItemValuesD[0], 9);
  EXPECT_EQ(NonNullSlots(Payload), 0) << "the payload is consumed";

  // A payload for an instance without a record is freed.
  Provider->WriteGpuInstanceData(&Payload, &State, 43);
  // The state still has its entries, so this payload does own arrays; with no record 43 to adopt
  // them, the proxy has to free them and must not add a record.
  const uint64_t Other = 43;
  Proxy.TakePerInstanceData(&Payload, &Other);
  EXPECT_EQ(NonNullSlots(Payload), 0);
  EXPECT_EQ(Proxy.States.Find(43), nullptr);

  Provider->DestroyInstanceData(State, 42);
  EXPECT_EQ(Proxy.States.Find(42), nullptr) << "instance tear-down removes the record";
}

TEST(SpatialQueryRender, InstanceSetUpResetsTheRunTimeValues) {
  SpatialQueryProvider* Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  // Values other than the expected -1 make the reset visible.
  Provider->EntryIdBase = 30;
  Provider->LastUpdateTime = 4.0f;
  RawInstanceState Block;
  SpatialQueryInstanceState& State = Block.Get();
  Provider->InitInstanceData(State, 1);
  EXPECT_EQ(Provider->EntryIdBase, -1);
  EXPECT_EQ(Provider->LastUpdateTime, -1.0f);
  SpatialQueryRenderProxy& Proxy = *Provider->GetSpatialProxy();
  EXPECT_FALSE(Proxy.IsListedForStage(0));
  EXPECT_FALSE(Proxy.IsIterationSourceForStage(3));
  // The questions look in the two stage sets, output stages first.
  Proxy.InstanceSetA.Add(4);
  EXPECT_TRUE(Proxy.IsListedForStage(4));
  EXPECT_FALSE(Proxy.IsListedForStage(5));
  EXPECT_FALSE(Proxy.IsIterationSourceForStage(4));
  Proxy.InstanceSetA.Empty();
  Provider->DestroyInstanceData(State, 1);
}

TEST(SpatialQueryRender, ForwardingHandsAPayloadToTheProxyWhenThereIsOne) {
  SpatialQueryProvider* Provider = ConstructObject<SpatialQueryProvider>(GetDefaultObjectOwner());
  RawInstanceState Block;
  SpatialQueryInstanceState& State = Block.Get();
  Provider->InitInstanceData(State, 8);
  State.EntryPositions.Add({1, 2, 3});
  SpatialQueryRenderPayload Payload;
  Provider->BuildRenderPayload(Payload, State, 8);
  const uint64_t Id = 8;
  EXPECT_TRUE(Provider->ForwardToRenderProxy(&Payload, &Id));
  EXPECT_EQ(Provider->GetSpatialProxy()->States.Find(8)->EntryPositions.GetCount(), 1);
  EXPECT_EQ(NonNullSlots(Payload), 0);

  // Without a proxy nothing is taken: the payload stays the caller's.
  Provider->ReplaceRenderProxy(nullptr);
  // The first build left the state's own array in place, so this second one fills one slot again.
  Provider->BuildRenderPayload(Payload, State, 8);
  EXPECT_FALSE(Provider->ForwardToRenderProxy(&Payload, &Id));
  EXPECT_EQ(NonNullSlots(Payload), 1);
  // The refused payload still owns its array, and without this call it would leak.
  FreeSpatialQueryPayload(Payload);
  Provider->DestroyInstanceData(State, 8);
}

}  // namespace
