// Particle export: the signature and binder, the handler lookup, the
// wait-free queue under eight appending threads, delivery in queue order in
// one main-thread task, and the records of a handler that cannot take them
// being dropped instead of piling up.
#include "effects/providers/general/particle_export.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "effects/providers/general/general_declarations.h"
#include "effects/render/vm_builtin_types.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/variable_store.h"
#include "host/tasks/task_scheduler.h"
#include "host/testing/vm_call_harness.h"

namespace {

// Both bases are needed: ReflectedObject lets it sit in the parameter store's object references,
// and ParticleExportHandler gives it the call that takes records. Records pile up across calls, so
// a test can compare the number of batches with the number of records.
class RecordingExportHandler : public ReflectedObject, public ParticleExportHandler {
  DECLARE_REFLECTED_CLASS(RecordingExportHandler, ReflectedObject)

 public:
  void ReceiveExportRecords(const DynArray<ExportRecord>& Records, ReflectedObject* Owner) override {
    ++Deliveries;
    LastOwner = Owner;
    for (const ExportRecord& Record : Records) Received.push_back(Record);
  }
  int32_t Deliveries = 0;
  ReflectedObject* LastOwner = nullptr;
  std::vector<ExportRecord> Received;
};

// A handler of neither form.
class DeafExportHandler : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(DeafExportHandler, ReflectedObject)
};

}  // namespace

DEFINE_REFLECTED_CLASS(RecordingExportHandler, u"/Script/GeneralProviderTests", 0)
DEFINE_REFLECTED_CLASS(DeafExportHandler, u"/Script/GeneralProviderTests", 0)

namespace {

class ParticleExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Provider = ConstructObject<ParticleExportProvider>(GetDefaultObjectOwner());
    ASSERT_NE(Provider, nullptr);
    Provider->HandlerParameter.Name = InternedName(u"ExportHandler");
    // The buffer is counted in pointers, which also gives it pointer alignment; the division
    // rounds down and the extra element covers the remainder. With 8-byte pointers, a size of 20
    // bytes gives 2 + 1 elements, or 24 bytes.
    Data.resize(size_t(Provider->PerInstanceDataSize()) / sizeof(void*) + 1);
  }
  void TearDown() override {
    // A test that skips Start has no constructed instance data, so there is nothing here to
    // destroy.
    if (Initialised) Provider->DestroyPerInstanceData(Data.data(), &Instance);
    // Runs what a test left queued for the main thread, so that it does not show up in the next
    // test's task count.
    GetTaskScheduler().ProcessThreadQueue(TaskThreadMain);
  }
  // The instance's parameter store names Handler under the provider's
  // parameter; null leaves the parameter out.
  void Start(ReflectedObject* Handler) {
    // The handler goes into the store before InitPerInstanceData, which resolves it from there; a
    // later change to the store needs a ResolveHandler call.
    Owner = ConstructObject<EffectComponent>(GetDefaultObjectOwner());
    Instance.OwnerComponent = Owner;
    if (Handler) {
      int32_t Slot = -1;
      Instance.Parameters.AddVariable(Provider->HandlerParameter, false, true, &Slot);
      const int32_t* Found = Instance.Parameters.FindVariable(Provider->HandlerParameter);
      ASSERT_NE(Found, nullptr);
      ASSERT_GE(*Found, 0);
      // Grows the array just far enough for the found index: index 2 in an empty array adds 3
      // entries, and a long enough array is left alone.
      if (Instance.Parameters.ObjectRefs.GetCount() <= *Found) Instance.Parameters.ObjectRefs.AddZeroed(*Found + 1 - Instance.Parameters.ObjectRefs.GetCount());
      Instance.Parameters.ObjectRefs[*Found] = Handler;
    }
    ASSERT_TRUE(Provider->InitPerInstanceData(Data.data(), &Instance));
    // Set after the assertion, which returns on failure, so TearDown does not destroy data that
    // failed to initialise.
    Initialised = true;
  }
  ParticleExportInstanceData& InstanceData() { return *reinterpret_cast<ParticleExportInstanceData*>(Data.data()); }
  // One call over Lanes instances; value k of instance i is i * 10 + k + Base.
  std::vector<int32_t> Export(int32_t Lanes, const std::vector<int32_t>& Conditions, float Base = 0.0f) {
    // The harness is local to the call, so several threads can run Export at once and share just
    // the provider and the instance data.
    VmCallHarness Harness(Lanes);
    Harness.Handle(0, {Data.data()}).Ints(Conditions);
    // Arguments follow the signature: handle, condition, then a vector, a float and a vector,
    // which makes 3 + 1 + 3 float columns. With two lanes and Base 0, column 3 holds 3 and 13.
    for (int32_t k = 0; k < 7; ++k) {
      std::vector<float> Values;
      for (int32_t i = 0; i < Lanes; ++i) Values.push_back(Base + float(i * 10 + k));
      Harness.Floats(Values);
    }
    Harness.Outputs(1);
    Harness.Run([&](VmContext& Context) { Provider->ExportParticle(Context); });
    std::vector<int32_t> Out;
    for (int32_t i = 0; i < Lanes; ++i) Out.push_back(Harness.OutInt(0, i));
    return Out;
  }

  ParticleExportProvider* Provider = nullptr;
  EffectInstance Instance;
  EffectComponent* Owner = nullptr;
  std::vector<void*> Data;
  bool Initialised = false;
};

TEST_F(ParticleExportTest, SignatureAndBindingAtAnyCount) {
  DynArray<VmFunctionSignature> Table;
  Provider->GetFunctionSignatures(Table);
  ASSERT_EQ(Table.GetCount(), 1);
  const VmFunctionSignature& S = Table[0];
  EXPECT_TRUE(S.Name == ExportParticleName);
  EXPECT_EQ(S.Flags, 0x1a);
  ASSERT_EQ(S.Inputs.GetCount(), 5);
  EXPECT_EQ(S.Inputs[0].Type, Provider->GetClass());
  const ReflectedStruct* Types[] = {GetVmBoolType(), GetVmVector3Type(), GetVmFloatType(), GetVmVector3Type()};
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(S.Inputs[k + 1].Type, Types[k]) << k;
  ASSERT_EQ(S.Outputs.GetCount(), 1);
  EXPECT_EQ(S.Outputs[0].Type, GetVmBoolType());

  VmFunctionBindingRequest Request;
  Request.Name = ExportParticleName;
  Request.NumOutputs = 7;  // no count check
  VmBoundFunction Bound;
  Provider->BindExternalFunction(Request, nullptr, Bound);
  EXPECT_TRUE(Bound.IsBound());
  Request.Name = SampleCurlNoiseName;
  VmBoundFunction Other;
  Provider->BindExternalFunction(Request, nullptr, Other);
  EXPECT_FALSE(Other.IsBound());
}

TEST_F(ParticleExportTest, AnUnboundHandlerWritesZeroAndQueuesNothing) {
  // An empty parameter name leaves no handler to find, so even true conditions give 0 for each
  // lane.
  Provider->HandlerParameter.Name = InternedName();
  Start(nullptr);
  EXPECT_EQ(Export(3, {-1, -1, -1}), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(InstanceData().QueueHead->Next.load(), nullptr);
}

TEST_F(ParticleExportTest, RecordsFromEightThreadsAreDeliveredInQueueOrderInOneTask) {
  auto* Handler = ConstructObject<RecordingExportHandler>(GetDefaultObjectOwner());
  Start(Handler);
  ASSERT_EQ(InstanceData().Handler.Get(), Handler);
  // Lane 0 queues the values 0 to 6 ahead of the threads' records, which is why Values[6] of the
  // first received record must be 6.
  EXPECT_EQ(Export(2, {-1, 0}), (std::vector<int32_t>{-1, 0})) << "only a true condition queues";

  constexpr int32_t Threads = 8, Calls = 200;
  std::vector<std::thread> Workers;
  for (int32_t t = 0; t < Threads; ++t) {
    Workers.emplace_back([&, t] {
      // Base encodes thread and call: thread 2, call 57 gives 3057. Calls must not exceed 1000, or
      // the call number would run into the thread digits; t is captured by value because the loop
      // changes it.
      for (int32_t c = 0; c < Calls; ++c) Export(1, {-1}, float(1000 * (t + 1) + c));
    });
  }
  for (std::thread& Worker : Workers) Worker.join();

  EXPECT_FALSE(Provider->DeliverRecords(Data.data(), &Instance));
  EXPECT_EQ(Handler->Deliveries, 0) << "delivered on the main thread's queue";
  EXPECT_EQ(GetTaskScheduler().ProcessThreadQueue(TaskThreadMain), 1) << "one task";
  ASSERT_EQ(Handler->Received.size(), size_t(1 + Threads * Calls));
  EXPECT_EQ(Handler->Received[0].Values[6], 6.0f) << "the first queued record first";
  EXPECT_EQ(Handler->LastOwner, Owner);
  std::vector<int32_t> Next(Threads, 0);
  for (size_t r = 1; r < Handler->Received.size(); ++r) {
    // Threads interleave freely, so just the order within a thread can be checked: 3057 gives
    // thread 3057 / 1000 - 1 = 2 and call 3057 % 1000 = 57, which must be that thread's next
    // expected call.
    const int32_t Value = int32_t(Handler->Received[r].Values[0]);
    const int32_t Thread = Value / 1000 - 1;
    ASSERT_GE(Thread, 0);
    ASSERT_LT(Thread, Threads);
    EXPECT_EQ(Value % 1000, Next[size_t(Thread)]++) << "each thread's records in its order";
    // Value 3 came from the same call as value 0, so a mismatch would show a record mixed from two
    // calls.
    EXPECT_EQ(Handler->Received[r].Values[3], float(Value + 3));
  }

  // An empty queue dispatches nothing.
  EXPECT_FALSE(Provider->DeliverRecords(Data.data(), &Instance));
  EXPECT_EQ(GetTaskScheduler().ProcessThreadQueue(TaskThreadMain), 0);
  EXPECT_EQ(Handler->Deliveries, 1);
}

TEST_F(ParticleExportTest, RecordsForAHandlerThatCannotTakeThemAreDropped) {
  auto* Deaf = ConstructObject<DeafExportHandler>(GetDefaultObjectOwner());
  Start(Deaf);
  // The object resolves, so the export still reports success; whether it can take records matters
  // at delivery.
  EXPECT_EQ(Export(4, {-1, -1, -1, -1}), (std::vector<int32_t>(4, -1)));
  Provider->DeliverRecords(Data.data(), &Instance);
  EXPECT_EQ(GetTaskScheduler().ProcessThreadQueue(TaskThreadMain), 0);
  EXPECT_EQ(InstanceData().QueueHead->Next.load(), nullptr) << "the queue does not grow without bound";

  // A handler gone since the records were queued: dropped as well, and the
  // next export sees it unresolved.
  auto* Handler = ConstructObject<RecordingExportHandler>(GetDefaultObjectOwner());
  Instance.Parameters.ObjectRefs[*Instance.Parameters.FindVariable(Provider->HandlerParameter)] = Handler;
  // Start resolved the previous object, so the swapped reference must be resolved again before the
  // export.
  Provider->ResolveHandler(Data.data(), &Instance);
  Export(2, {-1, -1});
  Handler->MarkForDisposal();
  Provider->DeliverRecords(Data.data(), &Instance);
  EXPECT_EQ(GetTaskScheduler().ProcessThreadQueue(TaskThreadMain), 0);
  EXPECT_EQ(InstanceData().QueueHead->Next.load(), nullptr);
  EXPECT_EQ(Export(1, {-1}), (std::vector<int32_t>{0}));
}

}  // namespace
