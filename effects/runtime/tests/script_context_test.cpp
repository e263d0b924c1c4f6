/*
 * Runs small assembled scripts through an emitter script context and compares the resulting rows
 * with the same arithmetic done in C++. A test provider supplies the one external function, and a
 * fixture joins script, provider, instance data and data set. A run binds functions and user data
 * first, then attaches the buffers, which locks the inputs, then executes, which lets go of them,
 * and finally ends the write so that the destination becomes current. Further tests cover failed
 * binds, parameter stores filled from scripts, and the queries for code and targets.
 */
#include "effects/runtime/script_context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "effects/runtime/effect_instance.h"
#include "effects/runtime/effects_settings.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/testing/script_builder.h"
#include "host/testing/text_testing.h"
#include "host/vm/vm_context.h"

// A provider whose one function computes a * scale + b, the scale read from
// its per-instance data. Bind counts its binds; Refuse makes it bind nothing.
class ScaleAddTestProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(ScaleAddTestProvider, FunctionProvider)

 public:
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData,
                            VmBoundFunction& Out) override {
    // Counted before the refusal check, so a refused bind counts too.
    ++Binds;
    LastInstanceData = InstanceData;
    // An empty bound function is how the provider reports failure; the context then fails the
    // whole bind.
    if (Refuse || !(Request.Name == InternedName(u"ScaleAdd"))) {
      Out = VmBoundFunction();
      return;
    }
    Out = VmBoundFunction::CreateFunction(&ScaleAdd);
  }
  // Target 0 gets false as well, yet the query test below expects scripts with this provider to
  // run there. The provider's answer matters for target 1.
  bool CanExecuteOnTarget(uint8_t Target) const override { return Target == 1 && GpuCapable; }

  static void ScaleAdd(VmContext& Context) {
    // The reads must follow the operand order of the call in the script: the user-data index, the
    // two inputs, then the output. Each one takes the next operand from the context.
    const float* Scale = static_cast<const float*>(VmContext::ReadUserData(Context));
    VmInputOperand A, B;
    VmContext::DecodeInputOperand(A, Context);
    VmContext::DecodeInputOperand(B, Context);
    VmOutputOperand Out;
    VmContext::DecodeOutputOperand(Out, Context);
    // Without user data the factor is 0 and the result is simply b.
    const float Factor = Scale ? *Scale : 0.0f;
    for (int32_t i = 0; i < Context.InstanceCount; ++i) {
      float a, b;
      // IsRegister serves as the stride: 1 steps four bytes for each instance, 0 stays on the same
      // four bytes, as a constant needs.
      std::memcpy(&a, A.Address + 4 * i * A.IsRegister, 4);
      std::memcpy(&b, B.Address + 4 * i * B.IsRegister, 4);
      const float r = a * Factor + b;
      // Wanted works the same way for the output: with 0 every result goes to the same four bytes
      // instead of advancing.
      std::memcpy(Out.Address + 4 * i * Out.Wanted, &r, 4);
    }
  }

  int32_t Binds = 0;
  // Points into the instance's own data, so it shows which bytes the context chose for this
  // provider.
  void* LastInstanceData = nullptr;
  bool Refuse = false;
  bool GpuCapable = false;
};
DEFINE_REFLECTED_CLASS(ScaleAddTestProvider, u"/Script/EffectsTests", 0)

namespace {

// Links the provider entry and the function entry of the description; both must carry the same id
// for the call to find its provider.
constexpr uint64_t ScaleProviderId = 77;

// Column 0 receives X * scale + Y and column 1 receives X * Y. For row 2 of the fixture, X = 1 and
// Y = 1, so a scale of 2 gives 3 and 1.
constexpr const char* ScaleAddScript =
    "input r0, 0, 0\n"
    "input r1, 0, 1\n"
    "call ScaleAdd(0i, r0, r1) -> (r2)\n"
    "mul r3, r0, r1\n"
    "outputindex r4, 0, -1\n"
    "output 0, 0, r4, r2\n"
    "output 0, 1, r4, r3\n";

TestScriptDescription ScaleAddDescription(uint8_t Usage = EffectScriptUsageSystemSpawn) {
  TestScriptDescription Description;
  Description.Usage = Usage;
  Description.Providers.push_back({u"Scaler", ScaleAddTestProvider::StaticClass(), 0, ScaleProviderId});
  Description.Functions.push_back({u"ScaleAdd", ScaleProviderId});
  return Description;
}

// A script, its provider, an instance whose per-instance data holds the
// scale, and a data set of X and Y rows with Count instances.
struct ContextFixture {
  EffectScript* Script = NewEffectScript(nullptr, nullptr);
  ScaleAddTestProvider* Provider = ConstructObject<ScaleAddTestProvider>(GetDefaultObjectOwner());
  EffectInstance Instance;
  ParticleDataSet Set{TestLayoutBuilder(u"Particles").Add(u"X", TestFloatType(), 1, 0).Add(u"Y", TestFloatType(), 1, 0).Record};
  EmitterScriptContext Context;

  explicit ContextFixture(int32_t Count, const char* Text = ScaleAddScript,
                          TestScriptDescription Description = ScaleAddDescription()) {
    VmAssemblyError Error;
    EXPECT_TRUE(BuildTestScript(*Script, Text, Description, &Error)) << Error.Text;
    // The scale sits at byte 16 of 32 zeroed bytes. A bind that ignored the offset would hand over
    // another address and read a scale of 0.
    Instance.ProviderInstanceData.AddZeroed(32);
    SetScale(2.0f);
    Instance.ProviderDataOffsets.Add(WeakObjectReference(Provider), 16);
    Set.ResetBuffers();
    ParticleDataBuffer* Buffer = Set.BeginWriteBuffer(true);
    Set.PrepareDestinationBuffer(Count, false);
    for (int32_t i = 0; i < Count; ++i) {
      Buffer->GetFloatRow(0)[i] = float(i) * 0.5f;
      Buffer->GetFloatRow(1)[i] = 3.0f - float(i);
    }
    // Set by hand because no script run fills this first buffer; Tick later takes its instance
    // count from here.
    Buffer->NumInstances = Count;
    Set.EndWriteBuffer(true);
    Context.Initialize(Script, SimulationTargetCpu);
    // Puts the fixture's own provider into the store, so that its counters can be observed.
    // Scripts without providers have an empty list and skip this.
    if (!Context.Parameters.ProviderObjects.IsEmpty()) Context.Parameters.ProviderObjects[0] = Provider;
  }
  ~ContextFixture() {
    Script->MarkForDisposal();
    Provider->MarkForDisposal();
  }
  // Writes at the same byte 16 that ProviderDataOffsets records for the provider; the two must
  // change together.
  void SetScale(float Scale) { std::memcpy(Instance.ProviderInstanceData.GetData() + 16, &Scale, 4); }
  // One tick: bind, run over the current instances into a new buffer.
  bool Tick(EffectInstance* On, bool Copy = false) {
    // A failed bind returns before a write buffer is opened, so the data set stays as it was.
    if (!Context.BindForExecution(On)) return false;
    // Read before the write begins, while the current buffer is still the input of this run.
    const int32_t Count = Set.CurrentBuffer->NumInstances;
    Set.BeginWriteBuffer(true);
    Set.PrepareDestinationBuffer(Count, Copy);
    Context.SetDataSetBinding(0, Set, 0, true);
    Context.Execute(Count, ConstantChunkList());
    Set.EndWriteBuffer(true);
    return true;
  }
};

TEST(EmitterScriptContext, ARealScriptMatchesTheNativeComputation) {
  ContextFixture Fixture(1000);
  ParticleDataBuffer* Input = Fixture.Set.CurrentBuffer;
  ASSERT_TRUE(Fixture.Tick(&Fixture.Instance));
  ASSERT_EQ(Fixture.Context.BoundFunctions.GetCount(), 1);
  // The address passed to the provider is the start of the instance data plus the recorded offset.
  EXPECT_EQ(Fixture.Provider->LastInstanceData, Fixture.Instance.ProviderInstanceData.GetData() + 16);
  ParticleDataBuffer* Output = Fixture.Set.CurrentBuffer;
  ASSERT_NE(Output, Input);
  ASSERT_EQ(Output->NumInstances, 1000);
  EXPECT_EQ(Input->LockCount.load(), 0) << "the run let go of its input";
  for (int32_t i = 0; i < 1000; ++i) {
    const float X = float(i) * 0.5f;
    const float Y = 3.0f - float(i);
    // Exact equality holds because the inputs are multiples of 0.5 and the results are small
    // enough for a float to represent without rounding.
    ASSERT_EQ(Output->GetFloatRow(0)[i], X * 2.0f + Y) << i;
    ASSERT_EQ(Output->GetFloatRow(1)[i], X * Y) << i;
  }
}

TEST(EmitterScriptContext, TheVmSettingOffLeavesTheValuesAndZeroInstancesRunNothing) {
  ContextFixture Fixture(8);
  EffectRunVmSetting = 0;
  const int64_t Runs = ScriptContextRunCount.load();
  // Copy is on, so the destination starts with the old values. Row 3 of X stays 3 * 0.5 = 1.5,
  // which a script run would have replaced with 3.
  ASSERT_TRUE(Fixture.Tick(&Fixture.Instance, true));
  EffectRunVmSetting = 1;
  EXPECT_EQ(ScriptContextRunCount.load(), Runs + 1) << "the run is still counted";
  EXPECT_EQ(Fixture.Set.CurrentBuffer->GetFloatRow(0)[3], 1.5f) << "values as copied";
  EXPECT_EQ(Fixture.Set.CurrentBuffer->NumInstances, 0) << "nothing was written";

  ParticleDataBuffer* Input = Fixture.Set.CurrentBuffer;
  Fixture.Context.SetDataSetBinding(0, Fixture.Set, 0, false);
  EXPECT_EQ(Input->LockCount.load(), 1);
  // Even with nothing to run, the input lock is released and the bindings go. Here the list
  // becomes empty, whereas a real run keeps its emptied entries.
  EXPECT_TRUE(Fixture.Context.Execute(0, ConstantChunkList()));
  EXPECT_EQ(Input->LockCount.load(), 0);
  EXPECT_EQ(Fixture.Context.Bindings.GetCount(), 0);
  EXPECT_EQ(ScriptContextRunCount.load(), Runs + 1);
}

TEST(EmitterScriptContext, AnUnwrittenDestinationKeepsItsStartAndSlotsGrowEmpty) {
  TestScriptDescription NoOutputs;
  NoOutputs.Usage = EffectScriptUsageSystemSpawn;
  // The script computes but has no output instruction, and its description names no provider, so
  // binding without an instance succeeds.
  ContextFixture Fixture(4, "input r0, 0, 0\nmul r1, r0, 2.0\n", NoOutputs);
  ASSERT_TRUE(Fixture.Context.BindForExecution(nullptr));
  Fixture.Set.BeginWriteBuffer(true);
  Fixture.Set.PrepareDestinationBuffer(20, false);
  // Slot 0 writes from instance 7 on; the 20 prepared instances leave room for that start plus the
  // 4 executed.
  Fixture.Context.SetDataSetBinding(0, Fixture.Set, 7, true);
  Fixture.Context.SetDataSetBinding(1, Fixture.Set, 0, false);
  // Binding slot 5 directly grows both arrays to six entries, and slots 2 to 4 must hold defaults
  // that read as unused.
  Fixture.Context.SetBufferBinding(5, *Fixture.Set.CurrentBuffer, 0, false);
  ASSERT_EQ(Fixture.Context.Bindings.GetCount(), 6);
  ASSERT_EQ(Fixture.Context.DataSetRecords.GetCount(), 6);
  for (int32_t Slot = 2; Slot < 5; ++Slot) {
    EXPECT_EQ(Fixture.Context.Bindings[Slot].DataSet, nullptr) << Slot;
    EXPECT_EQ(Fixture.Context.Bindings[Slot].StartInstance, -1) << Slot;
    EXPECT_EQ(Fixture.Context.DataSetRecords[Slot].OutputCounter, -1) << Slot;
    EXPECT_EQ(Fixture.Context.DataSetRecords[Slot].InputRegisters, nullptr) << Slot;
  }
  EXPECT_EQ(Fixture.Set.CurrentBuffer->LockCount.load(), 3) << "three bindings read it";
  Fixture.Context.Execute(4, ConstantChunkList());
  // The output counter starts at -1 and stays there because nothing was written, so the count is 7
  // - 1 + 1 = 7.
  EXPECT_EQ(Fixture.Set.DestinationBuffer->NumInstances, 7) << "start + (-1) + 1";
  EXPECT_EQ(Fixture.Set.CurrentBuffer->LockCount.load(), 0);
  EXPECT_EQ(Fixture.Context.Bindings.GetCount(), 6) << "entries are emptied, not removed";
  Fixture.Set.EndWriteBuffer(false);
}

TEST(EmitterScriptContext, ARebindWithoutAnInstanceKeepsThePreviousUserData) {
  ContextFixture Fixture(4);
  ASSERT_TRUE(Fixture.Tick(&Fixture.Instance));
  // The address inside the instance data that the first bind stored for the provider.
  void* const Bound = Fixture.Context.UserDataTable[0];
  EXPECT_EQ(Fixture.Provider->Binds, 1);
  ASSERT_TRUE(Fixture.Tick(&Fixture.Instance));
  EXPECT_EQ(Fixture.Provider->Binds, 1) << "no rebind without a request";
  Fixture.Context.RequestRebind();
  // The rebind has no instance to look up an offset in, so the provider is given the stored
  // address again. That address is still valid because the fixture's instance is alive.
  ASSERT_TRUE(Fixture.Tick(nullptr));
  EXPECT_EQ(Fixture.Provider->Binds, 2);
  EXPECT_EQ(Fixture.Provider->LastInstanceData, Bound);
  EXPECT_EQ(Fixture.Context.UserDataTable[0], Bound);
}

TEST(EmitterScriptContext, AFailedBindLeavesNoFunctionsAndTheRequestSet) {
  const struct {
    const char* Label;
    void (*Break)(ContextFixture&);
  } Cases[] = {
      {"the store has other providers than the script", [](ContextFixture& F) { F.Context.Parameters.ProviderObjects.Add(nullptr); }},
      {"the provider binds nothing", [](ContextFixture& F) { F.Provider->Refuse = true; }},
      {"a user-data slot beyond the script's count",
       [](ContextFixture& F) { F.Script->Executable.DataInterfaceInfo[0].UserDataSlot = 5; }},
  };
  for (const auto& Case : Cases) {
    ContextFixture Fixture(4);
    // Applied after the fixture has initialised the context and before the first bind, so each
    // case meets a single fault in an otherwise working setup.
    Case.Break(Fixture);
    EXPECT_FALSE(Fixture.Context.BindForExecution(&Fixture.Instance)) << Case.Label;
    EXPECT_EQ(Fixture.Context.BoundFunctions.GetCount(), 0) << Case.Label;
    // The flag has to survive the failure, since it is what makes the next bind try again.
    EXPECT_NE(Fixture.Context.Parameters.DirtyFlags & StoreProvidersChanged, 0u) << Case.Label;
    // Whether the table was already sized when the bind failed is left open; it must not have
    // grown to reach slot 5.
    EXPECT_LE(Fixture.Context.UserDataTable.GetCount(), 1) << Case.Label;
  }
}

TEST(EmitterScriptContext, ScriptsSupplyParametersByKindAndTarget) {
  EmitterAsset* CpuEmitter = ConstructObject<EmitterAsset>(GetDefaultObjectOwner());
  EmitterAsset* GpuEmitter = ConstructObject<EmitterAsset>(GetDefaultObjectOwner());
  GpuEmitter->SimulationTarget = SimulationTargetGpu;
  // Emitter scripts need an emitter as their outer and the target that emitter simulates on;
  // system scripts need target 0. Being compiled is required on the processor, while the GPU row
  // supplies its parameters without it.
  const struct {
    const char* Label;
    uint8_t Usage;
    EmitterAsset* Outer;
    bool Compiled;
    uint8_t Target;
    bool Supplies;
  } Cases[] = {
      {"kind 2", 2, CpuEmitter, true, 0, false},
      {"kind 13", 13, nullptr, true, 0, false},
      {"emitter script on the processor", 5, CpuEmitter, true, 0, true},
      {"uncompiled emitter script", 5, CpuEmitter, false, 0, false},
      {"emitter script asked for the other target", 5, CpuEmitter, true, 1, false},
      {"GPU emitter script, uncompiled", 8, GpuEmitter, false, 1, true},
      {"emitter script outside an emitter", 5, nullptr, true, 0, false},
      {"system script", 11, nullptr, true, 0, true},
      {"uncompiled system script", 12, nullptr, false, 0, false},
      {"system script on the GPU target", 12, nullptr, true, 1, false},
  };
  for (const auto& Case : Cases) {
    EffectScript* Script = NewEffectScript(Case.Outer, nullptr);
    Script->Usage = Case.Usage;
    Script->Executable.ExecutableFlag = Case.Compiled;
    Script->ScriptParameters.AddVariable(VmVariable(Name(u"Rate"), TestFloatType(), VmTypeKindStruct), false, true);
    Script->ScriptParameters.ParameterByteSize = 4;
    ScriptParameterStore Store;
    // A leftover variable from earlier use. In the rows that supply nothing a count of 0 proves
    // the store was cleared, and in the others a count of 1 proves it was replaced and not added
    // to.
    Store.AddVariable(VmVariable(Name(u"Stale"), TestFloatType(), VmTypeKindStruct), false, true);
    InitStoreFromScript(Store, Script, Case.Target, true);
    EXPECT_EQ(Store.Variables.GetCount(), Case.Supplies ? 1 : 0) << Case.Label;
    EXPECT_EQ(Store.ParameterByteSize, Case.Supplies ? 4 : 0) << Case.Label;
    // Set whether or not the script supplied anything, so it records that initialisation took
    // place, not that there are parameters.
    EXPECT_EQ(Store.InitializedFromScript & 1, 1) << Case.Label;
    Script->MarkForDisposal();
  }
  // The emitters are the outers of scripts in several rows, so they are marked after the last
  // script is done with.
  CpuEmitter->MarkForDisposal();
  GpuEmitter->MarkForDisposal();
}

TEST(EffectScriptQueries, CodeAndTargetsFollowTheCompileAndTheProviders) {
  // No provider object is created here. The script knows just the class, so the capability is set
  // on the class's default object, which is what the query consults.
  ScaleAddTestProvider* Default = CastObject<ScaleAddTestProvider>(ScaleAddTestProvider::StaticClass()->GetDefaultObject());
  ASSERT_NE(Default, nullptr);
  // HasCode and HasNoCode are not opposites: a script that was not compiled answers false to both.
  // The last row, compiled without code, runs on the processor but not on the GPU, even with a
  // capable provider.
  const struct {
    const char* Label;
    uint8_t Usage, Status;
    bool HasByteCode, ProviderGpu;
    bool HasCode, HasNoCode, RunsOnCpu, RunsOnGpu;
  } Cases[] = {
      {"compiled with code", 8, 1, true, true, true, false, true, true},
      {"compiled with code, provider without GPU", 8, 1, true, false, true, false, true, false},
      {"not compiled", 8, 0, true, true, false, false, false, false},
      {"compiled without code", 5, 4, false, true, false, true, true, false},
  };
  for (const auto& Case : Cases) {
    EffectScript* Script = NewEffectScript(nullptr, nullptr);
    Script->Usage = Case.Usage;
    Script->Executable.ExecutableFlag = Case.Status;
    // One byte is enough, since these queries depend on whether there is byte code and nothing
    // executes it.
    if (Case.HasByteCode) Script->Executable.ByteCode.Add(0);
    Script->Executable.DataInterfaceInfo.AddDefaulted();
    Script->Executable.DataInterfaceInfo[0].Class = ScaleAddTestProvider::StaticClass();
    Default->GpuCapable = Case.ProviderGpu;
    EXPECT_EQ(Script->HasCode(false), Case.HasCode) << Case.Label;
    EXPECT_EQ(Script->HasNoCode(false), Case.HasNoCode) << Case.Label;
    EXPECT_EQ(Script->CanRunOn(0), Case.RunsOnCpu) << Case.Label;
    EXPECT_EQ(Script->CanRunOn(1), Case.RunsOnGpu) << Case.Label;
    EXPECT_FALSE(Script->CanRunOn(2)) << Case.Label;
    Script->MarkForDisposal();
  }
  // The default object is shared by the whole process, so the capability goes back to its initial
  // value.
  Default->GpuCapable = false;
}

}  // namespace
