// The host modules' own GPU resource globals in both parts: the state
// objects with every descriptor byte, the resource objects by form, the
// heap layouts, the pool and the data block; the deferral when the device
// is not ready and the inline release.
#include <cstring>
#include <map>
#include <vector>

#include "declarations/common/module_resources.h"
#include "declarations/tests/declaration_fixture.h"
#include "host/render/render_resource.h"
#include "host/testing/counting_allocator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds pointers into the units' own record tables, not copies, in the order the visit reports
// them. The tests compare whole lists position by position, so that order is part of what they
// check.
struct PartResources {
  std::vector<const StateObjectRecord*> States;
  std::vector<const ResourceGlobalRecord*> Resources;
};

class ModuleGpuResourcesTest : public DeclarationTest {
 protected:
  // Walks the part twice, once for each kind, so the order inside each list is kept but the order
  // between state objects and resources is lost.
  static PartResources Collect(int32_t Part) {
    PartResources Out;
    VisitPartSteps(Part, DeclarationKind::StateObject,
                   [&Out](const DeclarationUnit& U, uint16_t Row) { Out.States.push_back(&U.States[Row]); });
    VisitPartSteps(Part, DeclarationKind::ResourceGlobal,
                   [&Out](const DeclarationUnit& U, uint16_t Row) { Out.Resources.push_back(&U.Resources[Row]); });
    return Out;
  }
};

// Builds the 28 expected bytes of a sampler description. Everything not written stays zero,
// including bytes 4 to 11 and 20 to 27. On a little-endian machine Sampler(2, 1, 0, 0, 1) gives 02
// 01 00 00, eight zeros, 00 00 80 3F, 01 00 00 00 and eight zeros.
Bytes Sampler(uint8_t Mode, uint8_t A, uint8_t B, uint8_t C, uint32_t Wide) {
  Bytes Out(28, 0);
  Out[0] = Mode;
  Out[1] = A;
  Out[2] = B;
  Out[3] = C;
  const float One = 1.0f;  // the configured constant of every sampler state
  std::memcpy(&Out[12], &One, 4);
  std::memcpy(&Out[16], &Wide, 4);  // the 64-bit field, upper half zero
  return Out;
}

// What the device made for a state global, read back through its handle.
Bytes MadeBytes(const StateObjectRecord& Record) {
  const SharedResourceHandle& Handle = static_cast<DeclaredStateObject*>(Record.Storage)->Handle;
  // Generic because the three descriptions differ in type and size. It copies the whole object,
  // padding included, so a padding byte that is not zero would show up as a difference.
  auto Of = [](const auto& D) {
    const auto* First = reinterpret_cast<const uint8_t*>(&D);
    return Bytes(First, First + sizeof(D));
  };
  // The chain relies on the typed lookup giving null for a resource of another type; the first
  // match decides which description is read. A state that is none of the three yields an empty
  // vector, which equals no expected row.
  if (auto* S = GetGpuResource<GpuSamplerState>(Handle)) return Of(S->Description);
  if (auto* R = GetGpuResource<GpuRasterizerState>(Handle)) return Of(R->Description);
  if (auto* D = GetGpuResource<GpuDepthStencilState>(Handle)) return Of(D->Description);
  return {};
}

TEST_F(ModuleGpuResourcesTest, FirstPartStateObjectsCarryEveryDescriptorByte) {
  RunAll();
  const PartResources First = Collect(1);
  std::map<StateObjectKind, int32_t> Kinds;
  // The subscript starts a missing kind at zero. Comparing the whole map afterwards also catches a
  // kind that should not occur, which single lookups would miss.
  for (const StateObjectRecord* R : First.States) ++Kinds[R->Kind];
  EXPECT_EQ(Kinds, (std::map<StateObjectKind, int32_t>{{StateObjectKind::DepthStencil, 7},
                                                       {StateObjectKind::Rasterizer, 1},
                                                       {StateObjectKind::Sampler, 13},
                                                       {StateObjectKind::Blend, 5},
                                                       {StateObjectKind::HostCreated, 1}}));
  // One row for each state whose bytes are compared, in declaration order: seven depth-stencil
  // states, one rasterizer state and thirteen samplers, 21 of the 27. The row length tells the
  // kinds apart: 14, 16 or 28 bytes.
  const std::vector<Bytes> Expected = {
      {0x00, 0x07, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF},
      {0x01, 0x07, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xFF, 0xFF},
      {0x01, 0x07, 0x01, 0x07, 0x02, 0x02, 0x02, 0x00, 0x07, 0x02, 0x02, 0x02, 0xFF, 0xFF},
      {0x00, 0x07, 0x01, 0x07, 0x02, 0x02, 0x02, 0x00, 0x07, 0x02, 0x02, 0x02, 0xFF, 0xFF},
      {0x00, 0x07, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF},
      {0x00, 0x07, 0x01, 0x07, 0x00, 0x00, 0x02, 0x01, 0x07, 0x00, 0x00, 0x02, 0xFF, 0xFF},
      {0x00, 0x07, 0x01, 0x07, 0x00, 0x00, 0x03, 0x01, 0x07, 0x00, 0x00, 0x03, 0xFF, 0xFF},
      // The rasterizer state: bytes 2 and 3 unwritten, so zero.
      {0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0, 0},
      Sampler(2, 1, 0, 0, 1), Sampler(2, 0, 1, 0, 1), Sampler(2, 0, 0, 0, 1), Sampler(3, 1, 1, 1, 1),
      Sampler(3, 1, 0, 0, 1), Sampler(3, 0, 1, 0, 1), Sampler(3, 0, 0, 0, 1), Sampler(4, 1, 1, 1, 1),
      Sampler(4, 1, 0, 0, 1), Sampler(4, 0, 1, 0, 1), Sampler(4, 0, 0, 0, 1), Sampler(0, 1, 0, 0, 1),
      Sampler(0, 0, 1, 0, 1),
  };
  std::vector<Bytes> Made;
  for (const StateObjectRecord* R : First.States) {
    // Asserted for every state before its bytes are read, so the blend and host-created states,
    // which are left out of the byte comparison, are still shown to have been made.
    ASSERT_TRUE(static_cast<DeclaredStateObject*>(R->Storage)->Handle);
    if (R->Kind != StateObjectKind::Blend && R->Kind != StateObjectKind::HostCreated) Made.push_back(MadeBytes(*R));
  }
  EXPECT_EQ(Made, Expected);
  // The samplers (device operation 5) drop their temporaries with the
  // release, the other states with its second copy; one depth state with
  // the release written out.
  std::map<std::pair<StateObjectKind, StateRelease>, int32_t> Releases;
  // Counts by kind and release together, so two kinds that swapped their release forms would fail
  // even though the totals for each form stayed the same.
  for (const StateObjectRecord* R : First.States) ++Releases[{R->Kind, R->Release}];
  EXPECT_EQ(Releases, (std::map<std::pair<StateObjectKind, StateRelease>, int32_t>{
                          {{StateObjectKind::DepthStencil, StateRelease::Inline}, 1},
                          {{StateObjectKind::DepthStencil, StateRelease::ReleaseB}, 6},
                          {{StateObjectKind::Rasterizer, StateRelease::ReleaseB}, 1},
                          {{StateObjectKind::Sampler, StateRelease::Release}, 13},
                          {{StateObjectKind::Blend, StateRelease::ReleaseB}, 5},
                          {{StateObjectKind::HostCreated, StateRelease::ReleaseB}, 1}}));
}

TEST_F(ModuleGpuResourcesTest, ResourceGlobalsByFormAndTheHeapLayouts) {
  RunAll();
  const PartResources First = Collect(1), Second = Collect(2);
  std::map<ResourceGlobalForm, int32_t> Forms;
  for (const ResourceGlobalRecord* R : First.Resources) ++Forms[R->Form];
  EXPECT_EQ(Forms, (std::map<ResourceGlobalForm, int32_t>{{ResourceGlobalForm::Static, 25},
                                                          {ResourceGlobalForm::HeapShort, 2},
                                                          {ResourceGlobalForm::HeapLong, 5},
                                                          {ResourceGlobalForm::HeapFields, 3},
                                                          {ResourceGlobalForm::HeapWords, 4}}));
  // 27 state objects and 25 + 2 + 5 + 3 + 4 = 39 resources make 66.
  EXPECT_EQ(First.States.size() + First.Resources.size(), 66u);
  std::vector<std::vector<int32_t>> Fields;
  for (const ResourceGlobalRecord* R : First.Resources) {
    // A static resource lives in the record's Storage. The heap forms are reached through
    // PointerGlobal instead, so the checks below must not run for this form.
    if (R->Form == ResourceGlobalForm::Static) {
      EXPECT_TRUE(static_cast<DeclaredResourceGlobal*>(R->Storage)->IsInitialized());
      continue;
    }
    // PointerGlobal is the address of the module's pointer variable. The assertion stops the test
    // before a null object would be dereferenced below.
    ASSERT_NE(*R->PointerGlobal, nullptr);
    // Each heap form is first viewed as the short one, whose fields they share. The later casts
    // start from this typed pointer and not from the void pointer, so they follow the class
    // relation between the forms.
    auto* Object = static_cast<HeapResourceShort*>(*R->PointerGlobal);
    EXPECT_EQ(Object->Tag, 4);
    EXPECT_TRUE(Object->IsInitialized());
    for (uint64_t W : Object->Words) EXPECT_EQ(W, 0u);
    if (R->Form == ResourceGlobalForm::HeapShort) continue;
    auto* Long = static_cast<HeapResourceLong*>(Object);
    // The lowest float widened to double, not the lowest double. The next check ties the typed
    // literal to the library's value, so the two must agree exactly.
    EXPECT_EQ(Long->Lowest, -3.4028234663852886e38);
    EXPECT_EQ(Long->Lowest, double(std::numeric_limits<float>::lowest()));
    // The OR is zero exactly when all five are zero, so one comparison covers them.
    EXPECT_EQ(Long->First | Long->Second | Long->Third | Long->Fourth | Long->Fifth, 0u);
    if (R->Form == ResourceGlobalForm::HeapFields) {
      auto* F = static_cast<HeapResourceFields*>(Object);
      // The three values are widened to int32_t and collected in declaration order, so the list
      // compared after the loop checks which object holds which values as well as the values
      // themselves.
      Fields.push_back({F->Byte, F->Number, F->Copied});
    }
    if (R->Form == ResourceGlobalForm::HeapWords) {
      auto* W = static_cast<HeapResourceWords*>(Object);
      EXPECT_EQ(W->Extra[0] | W->Extra[1], 0u);
    }
  }
  // Byte 0, 2 and a value copied from a module global (two of them, each
  // its own); byte 1, 12 and 0.
  EXPECT_EQ(Fields, (std::vector<std::vector<int32_t>>{{0, 2, 17}, {0, 2, 23}, {1, 12, 0}}));
  // The second part: 3 state objects, 33 constant-initialised, 12 built.
  Forms.clear();
  for (const ResourceGlobalRecord* R : Second.Resources) ++Forms[R->Form];
  EXPECT_EQ(Forms, (std::map<ResourceGlobalForm, int32_t>{{ResourceGlobalForm::Static, 33},
                                                          {ResourceGlobalForm::ThirdBase, 4},
                                                          {ResourceGlobalForm::Constructed, 6},
                                                          {ResourceGlobalForm::Pool, 1},
                                                          {ResourceGlobalForm::DataBlock152, 1}}));
  // 33 + 4 + 6 + 1 + 1 = 45 resources and three state objects make 48.
  EXPECT_EQ(Second.States.size() + Second.Resources.size(), 48u);
  // The constructed globals by constructor, with the second argument the
  // one constructor of two globals is given (1, then 0).
  std::vector<std::pair<int32_t, int32_t>> Constructed;
  for (const ResourceGlobalRecord* R : Second.Resources) {
    if (R->Form != ResourceGlobalForm::Constructed) continue;
    const auto* Object = static_cast<const DeclaredResourceGlobal*>(R->Storage);
    Constructed.push_back({Object->ConstructorId, Object->ConstructorArgument});
  }
  EXPECT_EQ(Constructed, (std::vector<std::pair<int32_t, int32_t>>{{3, 1}, {3, 0}, {4, 0}, {4, 0}, {5, 0}, {6, 0}}));
  std::vector<Bytes> Made;
  for (const StateObjectRecord* R : Second.States) {
    EXPECT_EQ(R->Release, StateRelease::Release);
    // No filter by kind is needed here: the list compared below is made of samplers alone, and a
    // state of another kind would give bytes of another length or none.
    Made.push_back(MadeBytes(*R));
  }
  EXPECT_EQ(Made, (std::vector<Bytes>{Sampler(1, 1, 1, 1, 8), Sampler(3, 1, 1, 1, 8), Sampler(4, 1, 1, 1, 4)}));
}

TEST_F(ModuleGpuResourcesTest, ThirdBasePoolAndDataBlock) {
  RunAll();
  for (const ResourceGlobalRecord* R : Collect(2).Resources) {
    if (R->Form == ResourceGlobalForm::ThirdBase) {
      auto* Object = static_cast<ThirdBaseResource*>(R->Storage);
      // The void pointer must first become the full type; the implicit conversion then moves it to
      // the base inside the object. Casting Storage straight to GpuResource would keep the start
      // address and read the wrong bytes.
      const GpuResource* Base = Object;
      // The GPU step ran on the third base, which is not the object's start.
      EXPECT_NE(static_cast<const void*>(Base), static_cast<const void*>(Object));
      EXPECT_TRUE(Base->IsInitialized());
      EXPECT_EQ(Object->Field, 0);
      EXPECT_EQ(Base->Tag, 4);
    }
    if (R->Form == ResourceGlobalForm::Pool) {
      auto* Pool = static_cast<PooledEntryTable*>(R->Storage);
      EXPECT_GE(Pool->Entries.GetCapacity(), PooledEntrySlots);
      // Asserted before the loop, so that an empty pool cannot pass the entry checks by having
      // nothing to visit.
      ASSERT_EQ(Pool->Entries.GetCount(), 24);
      EXPECT_EQ(Pool->Allocated, 24);
      for (PooledEntry* Entry : Pool->Entries) {
        ASSERT_NE(Entry, nullptr);
        EXPECT_EQ(Entry->Next, nullptr);
        EXPECT_EQ(Entry->Zero, 0);
        EXPECT_EQ(Entry->Value, 7);
      }
      EXPECT_EQ(Pool->Words[0] | Pool->Words[1], 0u);
      EXPECT_TRUE(Pool->IsInitialized());
    }
    if (R->Form == ResourceGlobalForm::DataBlock152) {
      auto* Block = static_cast<DataBlockResource*>(R->Storage);
      ASSERT_NE(Block->Block, nullptr);
      // The block is 152 bytes: the first 144 equal DataBlockGroups and the last eight, checked
      // next, are zero.
      EXPECT_EQ(std::memcmp(Block->Block, DataBlockGroups, 144), 0);
      const uint8_t Zero[8] = {};
      EXPECT_EQ(std::memcmp(Block->Block + 144, Zero, 8), 0);
    }
  }
}

TEST_F(ModuleGpuResourcesTest, PoolsOfNoEntryAndOfMoreThanItsSlots) {
  // Zero entries tests the reservation alone; 600 passes the 512 reserved slots and forces the
  // array to grow.
  for (int32_t Entries : {0, 600}) {
    SCOPED_TRACE(Entries);
    GlobalStorage<ResourceGlobalStorageSize> Storage;
    // The last two values are the entry count and the number stored in each entry. Nine differs
    // from the seven of the module's own pool, so the value must come from this record.
    const ResourceGlobalRecord Record{&Storage, ResourceGlobalForm::Pool, 0, nullptr, 0.0f, false, nullptr,
                                      Entries, 9};
    ASSERT_TRUE(DeclareModuleResource(Record));
    auto* Pool = reinterpret_cast<PooledEntryTable*>(&Storage);
    EXPECT_EQ(Pool->Entries.GetCount(), Entries);
    EXPECT_EQ(Pool->Allocated, Entries);
    // 512 slots reserved; more entries grow the array before they are stored.
    EXPECT_GE(Pool->Entries.GetCapacity(), std::max(Entries, PooledEntrySlots));
    for (PooledEntry* Entry : Pool->Entries) EXPECT_EQ(Entry->Value, 9);
    // Runs while Storage is still in scope, so that any exit step recorded for this pool acts on a
    // live object. The journal is then opened again for the next pass.
    RunExitJournal();
    OpenExitJournal();
  }
}

TEST_F(ModuleGpuResourcesTest, StateGlobalsWaitWhileEitherDeviceFlagIsClear) {
  for (int32_t Cleared : {0, 1}) {
    SCOPED_TRACE(Cleared);
    GpuDeviceReadyFlags[0] = GpuDeviceReadyFlags[1] = 1;
    // Both flags are set first and one is cleared, so the passes see 0, 1 and then 1, 0. One ready
    // flag must not be enough to create the states.
    GpuDeviceReadyFlags[Cleared] = 0;
    ResetGpuDeviceCounters();
    RunAll();
    for (int32_t Part : {1, 2}) {
      for (const StateObjectRecord* R : Collect(Part).States) {
        EXPECT_FALSE(static_cast<DeclaredStateObject*>(R->Storage)->Handle);
      }
    }
    // Undoes this pass's declarations before the next one runs them all again with the other flag
    // cleared.
    RunExitJournal();
    OpenExitJournal();
  }
}

TEST_F(ModuleGpuResourcesTest, AHeapObjectWithoutMemoryStartsNothing) {
  void* Pointer = nullptr;
  const ResourceGlobalRecord Record{nullptr, ResourceGlobalForm::HeapLong, 0, nullptr, 0.0f, false, &Pointer, 0, 0};
  // Both counters are process-wide and may already be above zero, so the test compares against
  // their values from before the declaration.
  const int32_t Initialised = GetModuleResourcesInitialised();
  const int32_t Waiting = GetWaitingGpuResourceCount();
  {
    // The inner scope limits the failing allocator to the first declaration; the second, outside
    // it, gets memory.
    CountingAllocator Allocator;
    Allocator.FailAllocation(1);
    // Running out of memory is not reported as a failed declaration: the call still returns true,
    // and the evidence is the null pointer and the unchanged counters.
    ASSERT_TRUE(DeclareModuleResource(Record));
  }
  EXPECT_EQ(Pointer, nullptr);
  EXPECT_EQ(GetModuleResourcesInitialised(), Initialised);
  EXPECT_EQ(GetWaitingGpuResourceCount(), Waiting);
  // With memory it is made, started and kept (never freed by an exit step).
  ASSERT_TRUE(DeclareModuleResource(Record));
  ASSERT_NE(Pointer, nullptr);
  EXPECT_EQ(GetModuleResourcesInitialised(), Initialised + 1);
  // The test owns this object, since no exit step frees it. The cast is needed because deleting
  // through a void pointer is undefined.
  delete static_cast<HeapResourceLong*>(Pointer);
}

// Counts its destructions in an integer owned by the test, because the object itself can no longer
// be asked once it is gone. That integer must outlive every instance.
struct CountedResource : SharedResource {
  explicit CountedResource(int32_t* Destroyed) : Destroyed(Destroyed) {}
  ~CountedResource() override { ++*Destroyed; }
  int32_t* Destroyed;
};

TEST_F(ModuleGpuResourcesTest, TheInlineReleaseQueuesOrDestroysTheLastReference) {
  int32_t Destroyed = 0;
  DrainDeferredDestructionList();  // what earlier tests left queued
  for (uint8_t Gate : {0, 1}) {
    SCOPED_TRACE(int(Gate));
    ImmediateDestructionGate = Gate;
    // Not marked for immediate destruction: queued once, whatever the gate.
    auto* Queued = new CountedResource(&Destroyed);
    SharedResourceHandle Handle(Queued);
    ReleaseStateInline(Handle);
    EXPECT_FALSE(Handle);
    EXPECT_EQ(Destroyed, 0);
    // Reading through the raw pointer is valid here because the queue still keeps the object
    // alive. The drain on the next line destroys it, so this check cannot move below it.
    EXPECT_TRUE(Queued->IsQueuedForDestruction());
    EXPECT_EQ(DrainDeferredDestructionList(), 1);
    EXPECT_EQ(Destroyed, 1);
    // Marked: destroyed at once.
    auto* AtOnce = new CountedResource(&Destroyed);
    // Must be set before the release, which reads it to choose between queueing and destroying.
    // After the release AtOnce points to a destroyed object.
    AtOnce->DestroyImmediately = 1;
    SharedResourceHandle Second(AtOnce);
    ReleaseStateInline(Second);
    // One from the drained object and one from this release, with no drain in between.
    EXPECT_EQ(Destroyed, 2);
    // An empty handle (as after the move) releases nothing.
    SharedResourceHandle Empty;
    ReleaseStateInline(Empty);
    // Zero shows that neither the marked object nor the empty handle left anything in the queue.
    EXPECT_EQ(DrainDeferredDestructionList(), 0);
    Destroyed = 0;
  }
  // The gate is a global, so it is put back to zero for the tests that run later in the same
  // process.
  ImmediateDestructionGate = 0;
}

}  // namespace
