// The general provider classes: construction and their proxies, settings
// copies and comparisons, the counter function across threads, the grid
// size reads, and the render commands applied inline and queued.
#include "effects/providers/general/general_providers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/general/general_render_commands.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/provider_bound_calls.h"
#include "host/io/hash_builder.h"
#include "host/render/render_commands.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_scheduler.h"
#include "host/testing/vm_call_harness.h"

namespace {

// Builds a T with its constructor defaults under the default owner. The tests keep the raw pointer
// and do not delete it.
template <typename T>
T* Make() {
  return ConstructObject<T>(GetDefaultObjectOwner());
}

// The cast of a null proxy gives null, so a provider without a proxy yields false here. A proxy
// class derived from the one asked for also passes, so this is not an exact type test.
template <typename Proxy>
bool HasProxy(const FunctionProvider* Provider) {
  return dynamic_cast<const Proxy*>(Provider->GetRenderProxy()) != nullptr;
}

TEST(GeneralProviderClasses, ConstructWithTheirDefaultsAndProxies) {
  auto* Camera = Make<CameraProvider>();
  EXPECT_TRUE(HasProxy<DefaultProviderProxy>(Camera));
  EXPECT_EQ(Camera->ViewerIndex, 0);
  EXPECT_TRUE(HasProxy<DefaultProviderProxy>(Make<CollisionQueryProvider>()));
  EXPECT_TRUE(HasProxy<DefaultProviderProxy>(Make<GpuViewQueryProvider>()));
  EXPECT_TRUE(HasProxy<AttributeReaderProxy>(Make<AttributeReaderProvider>()));
  // The counter and the particle export have no proxy at all, so they are compared with null
  // directly; HasProxy could not tell a missing proxy from one of another type.
  EXPECT_EQ(Make<CounterProvider>()->GetRenderProxy(), nullptr);

  auto* Export = Make<ParticleExportProvider>();
  EXPECT_EQ(Export->GetRenderProxy(), nullptr);
  EXPECT_EQ(Export->HandlerParameter.Type, ReflectedObject::StaticClass());
  EXPECT_EQ(Export->HandlerParameter.TypeKind, VmTypeKindObject);
  // A new parameter starts at -1, a value that no real size can take, so it cannot be mistaken for
  // a computed one.
  EXPECT_EQ(Export->HandlerParameter.CachedAlignedSize, -1);
  EXPECT_TRUE(Export->HandlerParameter.Name.IsNone());

  auto* Noise = Make<CurlNoiseProvider>();
  ASSERT_TRUE(HasProxy<CurlNoiseProxy>(Noise));
  // A new object's offset is three whole numbers times CurlNoiseOffsetScale. The test does the
  // same float multiplication, which is why exact equality can be used.
  const float Expected[3] = {7000.0f * CurlNoiseOffsetScale, 6616.0f * CurlNoiseOffsetScale,
                             52874.0f * CurlNoiseOffsetScale};
  // The provider is checked on x and z and the proxy on y, so the two copies of the offset are
  // covered across the three components.
  const Vector3& InProxy = static_cast<CurlNoiseProxy*>(Noise->GetRenderProxy())->RandomOffset;
  EXPECT_EQ(Noise->RandomOffset.x, Expected[0]);
  EXPECT_EQ(Noise->RandomOffset.z, Expected[2]);
  EXPECT_EQ(InProxy.y, Expected[1]) << "the proxy receives the same offset";

  // The grid collections replace the temporary proxy of their base.
  auto* Grid2D = Make<Grid2DCollectionProvider>();
  EXPECT_TRUE(HasProxy<Grid2DCollectionProxy>(Grid2D));
  EXPECT_EQ(Grid2D->NumCellsX, 3);
  EXPECT_EQ(Grid2D->NumAttributes, 1);
  EXPECT_EQ(Grid2D->WorldSize.y, 100.0f);
  auto* Neighbour = Make<NeighbourGrid3DProvider>();
  EXPECT_TRUE(HasProxy<NeighbourGrid3DProxy>(Neighbour));
  EXPECT_EQ(Neighbour->MaxNeighboursPerCell, 8);
  EXPECT_EQ(Neighbour->CellSize, 1.0f);

  // The abstract flag belongs to the shared bases alone. It must not carry over to the collection
  // derived from them, which was constructed above.
  EXPECT_TRUE(FunctionProviderWithSet::StaticClass()->IsAbstract());
  EXPECT_TRUE(Grid2DProviderBase::StaticClass()->IsAbstract());
  EXPECT_TRUE(Grid3DProviderBase::StaticClass()->IsAbstract());
  EXPECT_FALSE(Grid2DCollectionProvider::StaticClass()->IsAbstract());
}

// Every general provider serves both simulation targets: an emitter asset
// keeps it whichever target it simulates on.
TEST(GeneralProviderClasses, EveryProviderServesBothSimulationTargets) {
  const ReflectedClass* Classes[] = {
      CameraProvider::StaticClass(),          CurlNoiseProvider::StaticClass(),
      ParticleExportProvider::StaticClass(),  CollisionQueryProvider::StaticClass(),
      GpuViewQueryProvider::StaticClass(),    CounterProvider::StaticClass(),
      AttributeReaderProvider::StaticClass(), Grid2DCollectionProvider::StaticClass(),
      NeighbourGrid3DProvider::StaticClass(), FloatCurveProvider::StaticClass(),
      ColourCurveProvider::StaticClass(),     SkeletalMeshProvider::StaticClass()};
  for (const ReflectedClass* Class : Classes) {
    const std::u16string Name(Class->GetName());
    // Narrowing unit by unit is enough for a label in failure messages; it would garble a class
    // name outside ASCII.
    const std::string Label(Name.begin(), Name.end());
    // The table holds const class pointers while GetDefaultObject is called on a non-const one,
    // hence the cast. A class that is not a function provider would fail the assertion that
    // follows.
    const auto* Default = CastObject<FunctionProvider>(const_cast<ReflectedClass*>(Class)->GetDefaultObject());
    ASSERT_NE(Default, nullptr) << Label;
    for (uint8_t Target : {SimulationTargetCpu, SimulationTargetGpu})
      EXPECT_TRUE(Default->CanExecuteOnTarget(Target)) << Label << ", target " << int(Target);
    EXPECT_FALSE(Default->CanExecuteOnTarget(2)) << Label << ": no third target";
  }
}

// Replaces both stage sets. They are emptied first, so leaving out Iteration clears the iteration
// stages and does not keep those of an earlier call.
void SetStages(FunctionProviderWithSet& Provider, std::initializer_list<int32_t> Output,
               std::initializer_list<int32_t> Iteration = {}) {
  Provider.OutputStages.Empty();
  Provider.IterationStages.Empty();
  for (int32_t S : Output) Provider.OutputStages.Add(S);
  for (int32_t S : Iteration) Provider.IterationStages.Add(S);
}

// HasEqualSettings asks whether each stage of the object it is called on is also in the argument.
// With A = {1} and B = {1, 2}, A finds its 1 in B, but B does not find its 2 in A. A caller that
// needs true equality of the stages has to ask both ways.
TEST(GeneralProviderSettings, TheStageCheckIsAsymmetricAndUncomparedFieldsDoNotCount) {
  auto* A = Make<Grid2DCollectionProvider>();
  auto* B = Make<Grid2DCollectionProvider>();
  SetStages(*A, {1});
  SetStages(*B, {1, 2});
  EXPECT_TRUE(A->HasEqualSettings(B)) << "stages only the other lists do not count";
  EXPECT_FALSE(B->HasEqualSettings(A));
  // The output stages are made equal so that only iteration stage 4, missing from B, can decide
  // the result.
  SetStages(*A, {1}, {4});
  SetStages(*B, {1}, {});
  EXPECT_FALSE(A->HasEqualSettings(B)) << "the iteration stages are checked too";

  SetStages(*A, {}, {});
  SetStages(*B, {}, {});
  B->SetGridFromMaxAxis = true;
  EXPECT_TRUE(A->HasEqualSettings(B)) << "SetGridFromMaxAxis is not compared";
  // The two additions accumulate: B is first half a tolerance away and still equal, then 4.5
  // tolerances away and different. SetGridFromMaxAxis stays different throughout and has no
  // influence.
  B->WorldSize.x += GeneralCompareTolerance * 0.5f;
  EXPECT_TRUE(A->HasEqualSettings(B));
  B->WorldSize.x += GeneralCompareTolerance * 4.0f;
  EXPECT_FALSE(A->HasEqualSettings(B));

  auto* C = Make<NeighbourGrid3DProvider>();
  auto* D = Make<NeighbourGrid3DProvider>();
  D->SetGridFromCellSize = true;
  EXPECT_TRUE(C->HasEqualSettings(D)) << "SetGridFromCellSize is not compared";
  // D still differs in SetGridFromCellSize, which was just shown not to count, so the change from
  // 8 to 9 is what makes the two unequal.
  D->MaxNeighboursPerCell = 9;
  EXPECT_FALSE(C->HasEqualSettings(D));
  EXPECT_FALSE(C->HasEqualSettings(A)) << "another class";
  EXPECT_FALSE(C->HasEqualSettings(nullptr));

  auto* NoiseA = Make<CurlNoiseProvider>();
  auto* NoiseB = Make<CurlNoiseProvider>();
  // Only the offset is changed by hand while the seeds stay equal. The comparison goes by Seed, so
  // a provider whose offset was edited alone still counts as the same.
  NoiseB->RandomOffset.x = 1.0f;
  EXPECT_TRUE(NoiseA->HasEqualSettings(NoiseB)) << "the derived offset is not compared";
  NoiseB->Seed = 3;
  EXPECT_FALSE(NoiseA->HasEqualSettings(NoiseB));

  auto* ExportA = Make<ParticleExportProvider>();
  auto* ExportB = Make<ParticleExportProvider>();
  // The parameter's name takes part in the comparison but its stored value does not, so two
  // exports that differ only in these bytes are equal.
  ExportB->HandlerParameter.Value.Add(uint8_t(1));
  EXPECT_TRUE(ExportA->HasEqualSettings(ExportB)) << "value bytes are not compared";
  ExportB->HandlerParameter.Name = InternedName(u"Handler");
  EXPECT_FALSE(ExportA->HasEqualSettings(ExportB));

  auto* ReaderA = Make<AttributeReaderProvider>();
  auto* ReaderB = Make<AttributeReaderProvider>();
  // ReaderA's name was never set, while ReaderB's is set to empty text; the two states have to
  // compare as equal.
  ReaderB->SourceEmitterName = String(u"");
  EXPECT_TRUE(ReaderA->HasEqualSettings(ReaderB)) << "an empty name compares as the empty text";
  ReaderB->SourceEmitterName = String(u"Sparks");
  EXPECT_FALSE(ReaderA->HasEqualSettings(ReaderB));
  ReaderA->SourceEmitterName = String(u"sparks");
  EXPECT_FALSE(ReaderA->HasEqualSettings(ReaderB)) << "names compare exactly";
}

// Each block sets non-default values on a source, copies, and looks at the destination. The copied
// fields are not the same set as the compared ones: SetGridFromMaxAxis and the noise offset are
// copied although HasEqualSettings ignores them.
TEST(GeneralProviderSettings, CopiesStayWithinTheClassAndSkipTheFieldsNotCopied) {
  auto* Source = Make<Grid2DCollectionProvider>();
  auto* Target = Make<Grid2DCollectionProvider>();
  SetStages(*Source, {2, 5}, {7});
  Source->NumCellsX = 12;
  Source->SetGridFromMaxAxis = true;
  Source->WorldSize = {4.0f, 8.0f};
  Grid2DInstanceData Data;
  // This entry exists only to show that the copy leaves it behind; the map belongs to the running
  // instances of one provider and is not a setting.
  Source->InstanceDataMap.Add(uint64_t(9), &Data);
  ASSERT_TRUE(Source->CopySettingsTo(Target));
  EXPECT_EQ(Target->NumCellsX, 12);
  EXPECT_TRUE(Target->SetGridFromMaxAxis);
  EXPECT_EQ(Target->WorldSize.y, 8.0f);
  EXPECT_TRUE(Target->OutputStages.Contains(5));
  EXPECT_TRUE(Target->IterationStages.Contains(7));
  EXPECT_TRUE(Target->InstanceDataMap.IsEmpty()) << "the instance data map is never copied";
  // Asking from Source is enough to show that none of its stages was lost, because the stage check
  // looks up Source's stages in Target.
  EXPECT_TRUE(Source->HasEqualSettings(Target));

  auto* Neighbour = Make<NeighbourGrid3DProvider>();
  // Source holds 12 cells at this point, so finding 3 in the neighbour grid afterwards shows that
  // the refused copy wrote nothing to that field.
  EXPECT_FALSE(Source->CopySettingsTo(Neighbour)) << "another class: nothing copied";
  EXPECT_EQ(Neighbour->NumCellsX, 3);
  EXPECT_FALSE(Source->CopySettingsTo(nullptr));

  auto* NoiseA = Make<CurlNoiseProvider>();
  auto* NoiseB = Make<CurlNoiseProvider>();
  // Seed and offset are set independently and do not belong together. The copy has to carry the
  // offset as it stands, so the destination's proxy shows 3.0 and not a value derived from seed 4.
  NoiseA->Seed = 4;
  NoiseA->RandomOffset = {1.0f, 2.0f, 3.0f};
  ASSERT_TRUE(NoiseA->CopySettingsTo(NoiseB));
  EXPECT_EQ(NoiseB->Seed, 4);
  // No render queue is run between the copy and this read, so the push to the proxy must have been
  // applied inline.
  EXPECT_EQ(static_cast<CurlNoiseProxy*>(NoiseB->GetRenderProxy())->RandomOffset.z, 3.0f)
      << "the copy pushes the offset to the destination's proxy";

  auto* ExportA = Make<ParticleExportProvider>();
  auto* ExportB = Make<ParticleExportProvider>();
  ExportA->HandlerParameter.Name = InternedName(u"Handler");
  ASSERT_TRUE(ExportA->CopySettingsTo(ExportB));
  EXPECT_EQ(ExportB->HandlerParameter.Name, InternedName(u"Handler"));

  auto* ReaderA = Make<AttributeReaderProvider>();
  auto* ReaderB = Make<AttributeReaderProvider>();
  ReaderA->SourceEmitterName = String(u"Smoke");
  ASSERT_TRUE(ReaderA->CopySettingsTo(ReaderB));
  EXPECT_TRUE(ReaderA->HasEqualSettings(ReaderB));
  auto* CameraA = Make<CameraProvider>();
  auto* CameraB = Make<CameraProvider>();
  CameraA->ViewerIndex = 2;
  ASSERT_TRUE(CameraA->CopySettingsTo(CameraB));
  EXPECT_EQ(CameraB->ViewerIndex, 2);
  EXPECT_TRUE(Make<CounterProvider>()->CopySettingsTo(Make<CounterProvider>())) << "no settings: the class test";
}

// One bound function and one counter are shared by four threads. Each call gives 16 instances a
// number each, so 4 * 200 * 16 = 12800 numbers are handed out, and together they must be exactly 1
// to 12800.
TEST(GeneralProviderFunctions, TheCounterHandsOutOneToNAcrossFourThreads) {
  auto* Provider = Make<CounterProvider>();
  VmBoundFunction Bound;
  MakeBoundCallWithObjectRef(Bound, Provider, &IncrementCounterBody);
  ASSERT_TRUE(Bound.IsBound());
  // A plain integer, not an atomic type, so the bound body itself has to make each increment
  // indivisible. A lost update would show up as a duplicate in the sorted list.
  int32_t Counter = 0;
  constexpr int32_t Threads = 4, Runs = 200, Instances = 16;
  // The outer vector gets its full size before the threads start, and each thread appends only to
  // its own inner vector, so collecting results needs no lock.
  std::vector<std::vector<int32_t>> Seen(Threads);
  std::vector<std::thread> Workers;
  for (int32_t t = 0; t < Threads; ++t) {
    // The thread index is captured by value because the loop changes t while the workers run; the
    // rest is shared by reference and stays alive until the joins.
    Workers.emplace_back([&, t] {
      for (int32_t r = 0; r < Runs; ++r) {
        VmCallHarness Call(Instances);
        Call.Handle(0, {&Counter}).Outputs(1).Run([&](VmContext& Context) { Bound.ExecuteIfBound(Context); });
        for (int32_t i = 0; i < Instances; ++i) Seen[size_t(t)].push_back(Call.OutInt(0, i));
      }
    });
  }
  // The results may be read only after the joins, which also make each worker's writes visible
  // here.
  for (std::thread& W : Workers) W.join();
  std::vector<int32_t> All;
  for (const auto& S : Seen) All.insert(All.end(), S.begin(), S.end());
  std::sort(All.begin(), All.end());
  ASSERT_EQ(All.size(), size_t(Threads * Runs * Instances));
  // After sorting, position i must hold i + 1, so a duplicate or a gap stops the test at the first
  // wrong value. The numbers start at 1 because an instance receives the counter after its
  // increment.
  for (size_t i = 0; i < All.size(); ++i) ASSERT_EQ(All[i], int32_t(i + 1)) << "every value handed out once";

  VmCallHarness NoData(2);
  // Handle 3 points past a table with a single entry, so there is no counter to use, and the
  // output must still be written.
  NoData.Handle(3, {&Counter}).Outputs(1).Run([&](VmContext& Context) { Bound.ExecuteIfBound(Context); });
  EXPECT_EQ(NoData.OutInt(0, 0), 0) << "a handle selecting no data writes 0";
}

// The cell and world sizes are held once per grid, so each call must repeat the same pair for all
// three instances instead of advancing through the data.
TEST(GeneralProviderFunctions, GridSizeReadsWriteTheInstanceDataToEveryInstance) {
  auto* Provider = Make<Grid2DCollectionProvider>();
  Grid2DInstanceData Data;
  Data.CellSize[0] = 2.5f;
  Data.CellSize[1] = 4.0f;
  Data.WorldSize[0] = 50.0f;
  Data.WorldSize[1] = 80.0f;
  VmBoundFunction Cell, World;
  HandOverBoundCall<VmExternalFunctionBinding<Grid2DCollectionProvider, &Grid2DCellSizeBody>>(Cell, Provider);
  HandOverBoundCall<VmExternalFunctionBinding<Grid2DCollectionProvider, &Grid2DWorldSizeBody>>(World, Provider);
  VmCallHarness CellCall(3);
  CellCall.Handle(0, {&Data}).Outputs(2).Run([&](VmContext& Context) { Cell.Execute(Context); });
  VmCallHarness WorldCall(3);
  // The second argument is a mask with one bit per output. In 0b10 output 1 is kept and output 0
  // is discarded, which is why only Out(1) is read as a float below.
  WorldCall.Handle(0, {&Data}).Outputs(2, 0b10).Run([&](VmContext& Context) { World.Execute(Context); });
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(CellCall.Out(0, i), 2.5f);
    EXPECT_EQ(CellCall.Out(1, i), 4.0f);
    EXPECT_EQ(WorldCall.Out(1, i), 80.0f);
    // The harness fills outputs with a sentinel beforehand; comparing bits shows that the
    // discarded one was left untouched.
    EXPECT_EQ(WorldCall.OutBits(0, i), VmCallHarness::DefaultSentinel) << "a discarded output is not written";
  }
}

// The digest has to be registered under GpuSourceName before the reader is asked for its hash,
// because the text is looked up by that name. A changed source then changes the compile hash.
TEST(GeneralProviderClasses, TheReaderAddsItsSourceDigestTextToTheCompileHash) {
  Digest160 Digest;
  // The largest value is 19 * 13 = 247, so no byte wraps and all twenty differ; a swapped or
  // dropped byte would change the text.
  for (uint8_t i = 0; i < 20; ++i) Digest.Bytes[i] = uint8_t(i * 13);
  SetSourceDigest(AttributeReaderProvider::GpuSourceName, Digest);
  HashBuilder Builder;
  ASSERT_TRUE(Make<AttributeReaderProvider>()->AppendCompileHash(Builder));
  EXPECT_EQ(Builder.GetByteCount(), 80u) << "40 digits of UTF-16, no terminator";
  HashBuilder Expected;
  const String Text = DigestToHexText(Digest);
  // 20 bytes give 40 hex digits of two bytes each, hence 80. Feeding the text without its
  // terminator must lead to the same final digest.
  Expected.Update(Text.GetText(), 80);
  EXPECT_EQ(Builder.Finish(), Expected.Finish());
}

}  // namespace
