/*
 * Checks effect scripts and the containers they are built from: shared GPU programs, arrays with
 * inline or heap storage, byte code optimization, GPU readiness and script creation. The
 * optimization tests steer the code through two settings bound to plain integers, and run queued
 * work by draining the main thread's queue. A test can therefore change or destroy a script
 * between the request and its result. Those integers are shared by the tests, so each test that
 * raises one sets it back to 0.
 */
#include "effects/runtime/effect_script.h"

#include <gtest/gtest.h>

#include <cstring>

#include "effects/runtime/testing/script_builder.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/startup/setting_holder.h"
#include "host/startup/settings.h"
#include "host/tests/task_test_support.h"

namespace {

// Ownership is followed through the program's reference count: 1 for Holder, 2 with Copy, 3 with
// Assigned, back to 1 when the inner scope ends, and out of the table after Destruct.
TEST(ScriptGpuProgramHolder, CopiesShareTheProgramAndSelfAssignmentKeepsIt) {
  SharedShaderEntry Program;
  SharedShaderEntry::Register(Program);
  ScriptGpuProgramHolder Holder;
  Holder.SetProgram(&Program);
  Holder.SourceName = String(u"Source");
  Holder.ProgramBindings.AddDefaulted();
  Holder.ProgramBindings[0].First = String(u"Binding");
  Holder.ProgramBindings[0].Entries.AddDefaulted();
  Holder.ByteArrays12.Add(DynArray<uint8_t>{1, 2, 3});
  Holder.Indices13.Add(7);
  FrozenArray<char16_t> Text;
  Text.Add(u'x');
  Holder.Parameters.Texts.Add(Text);

  // Through a reference, so that no compiler takes the self-assignment
  // for a slip: it is the case under test.
  ScriptGpuProgramHolder& Same = Holder;
  // An assignment that released its old program before taking the new one would drop the last
  // reference here and remove the program from the table.
  Holder = Same;
  EXPECT_EQ(Program.GetReferenceCount(), 1);
  EXPECT_TRUE(SharedShaderEntry::IsInTable(Program));
  ASSERT_EQ(Holder.ProgramBindings.GetCount(), 1);
  EXPECT_EQ(Holder.ProgramBindings[0].Entries.GetCount(), 1);
  EXPECT_EQ(Holder.ByteArrays12[0].GetCount(), 3);
  ASSERT_EQ(Holder.Parameters.Texts.Count, 1);
  EXPECT_EQ(Holder.Parameters.Texts[0][0], u'x');

  {
    ScriptGpuProgramHolder Copy(Holder);
    EXPECT_EQ(Program.GetReferenceCount(), 2);
    EXPECT_EQ(Copy.ProgramBindings[0].First.GetLength(), 7);
    ScriptGpuProgramHolder Assigned;
    Assigned = Copy;
    EXPECT_EQ(Program.GetReferenceCount(), 3);
  }
  EXPECT_EQ(Program.GetReferenceCount(), 1);
  Holder.Destruct();
  EXPECT_FALSE(SharedShaderEntry::IsInTable(Program)) << "the last release leaves the table";
}

// A record whose array keeps its elements inside the record.
struct RecordWithInlineEntries {
  FrozenArray<RawBytes20> Entries;
  RawBytes20 Room[4];
  // Gives the array room for 4 elements inside the record; a fifth has to go to the heap.
  RecordWithInlineEntries() { Entries.UseInlineStorage(Room, 4); }
  RecordWithInlineEntries(const RecordWithInlineEntries&) = delete;
};

TEST(FrozenArray, InlineAndHeapFormsCopyIntoEachOther) {
  RecordWithInlineEntries Inline;
  for (uint8_t i = 0; i < 3; ++i) {
    RawBytes20 Entry;
    Entry.Bytes[0] = uint8_t(10 + i);
    Entry.Bytes[19] = uint8_t(20 + i);
    Inline.Entries.Add(Entry);
  }
  ASSERT_TRUE(Inline.Entries.IsInline());
  EXPECT_EQ(static_cast<void*>(Inline.Entries.GetData()), static_cast<void*>(Inline.Room));

  // Moved as one block of memory, the record still finds its elements.
  alignas(RecordWithInlineEntries) uint8_t Moved[sizeof(RecordWithInlineEntries)];
  // Moved is a plain byte buffer, so no destructor runs on the copy and the array is torn down
  // once, through Inline.
  std::memcpy(Moved, &Inline, sizeof(Inline));
  const auto* MovedRecord = reinterpret_cast<const RecordWithInlineEntries*>(Moved);
  EXPECT_EQ(MovedRecord->Entries[2].Bytes[0], 12);

  FrozenArray<RawBytes20> Heap;
  // Assign copies the elements, not the storage form: the source is inline, yet Heap stays on the
  // heap. Element 1 ends in 20 + 1 = 21.
  Heap.Assign(Inline.Entries);
  EXPECT_FALSE(Heap.IsInline());
  ASSERT_EQ(Heap.Count, 3);
  EXPECT_EQ(Heap[1].Bytes[19], 21);

  RecordWithInlineEntries Back;
  // Makes the heap copy differ from the first record, whose byte is 10, so that a 99 in Back can
  // only have come from Heap.
  Heap[0].Bytes[0] = 99;
  Back.Entries.Assign(Heap);
  EXPECT_TRUE(Back.Entries.IsInline()) << "the destination keeps its own form";
  EXPECT_EQ(static_cast<void*>(Back.Entries.GetData()), static_cast<void*>(Back.Room));
  EXPECT_EQ(Back.Entries[0].Bytes[0], 99);
  EXPECT_EQ(Back.Entries[2].Bytes[19], 22);

  // More elements than the room: the destination moves to the heap.
  for (int i = 0; i < 3; ++i) Heap.Add(RawBytes20());
  // Heap now holds 3 + 3 = 6 elements against a room of 4.
  Back.Entries.Assign(Heap);
  EXPECT_FALSE(Back.Entries.IsInline());
  EXPECT_EQ(Back.Entries.Count, 6);
}

// The host's two optimization settings, registered for these tests.
int32_t OptimizeEnabled = 0;
int32_t OptimizeNow = 0;
// The registry is given the variable's address, so the tests change the setting by writing the
// integer directly.
SettingHolder<int32_t> OptimizeEnabledBinding(
    GetSettingsRegistry().BindInt32Variable(OptimizeByteCodeSettingName, &OptimizeEnabled, u"test", 0));
SettingHolder<int32_t> OptimizeNowBinding(
    GetSettingsRegistry().BindInt32Variable(OptimizeByteCodeNowSettingName, &OptimizeNow, u"test", 0));

// Ten ops with work the optimizer may fold (a multiply by 1, an add of 0).
constexpr const char* OptimizableScript =
    "input r0, 0, 0\n"
    "mul r1, r0, 1.0\n"
    "add r2, r1, 0.0\n"
    "add r3, r2, 2.0\n"
    "mul r4, r3, 3.0\n"
    "sub r5, r4, 1.0\n"
    "mov r6, r5\n"
    "mov r7, r6\n"
    "outputindex r8, 0, -1\n"
    "output 0, 0, r8, r7\n";

// The caller must mark the returned script for disposal. A failed assembly is reported with its
// error text but does not stop the calling test.
EffectScript* MakeOptimizableScript() {
  EffectScript* Script = NewEffectScript(nullptr, nullptr);
  EXPECT_NE(Script, nullptr);
  VmAssemblyError Error;
  EXPECT_TRUE(BuildTestScript(*Script, OptimizableScript, TestScriptDescription{}, &Error)) << Error.Text;
  return Script;
}

// Enabled decides first: with it at 0, Now at 1 has no effect. The immediate path drops the
// original byte code once the optimized form exists, while the worker path keeps both.
TEST(EffectScriptOptimization, TheSettingsChooseNoneImmediateOrWorker) {
  const struct {
    const char* Label;
    int32_t Enabled, Now;
    bool ExpectOptimized, ExpectByteCodeKept;
  } Cases[] = {
      {"off", 0, 1, false, true},
      {"immediate", 1, 1, true, false},
      {"worker", 1, 0, true, true},
  };
  for (const auto& Case : Cases) {
    OptimizeEnabled = Case.Enabled;
    OptimizeNow = Case.Now;
    EffectScript* Script = MakeOptimizableScript();
    Script->RequestOptimizedByteCode();
    RunMainThreadQueue();  // no workers: the worker task and its result run here
    EXPECT_EQ(!Script->Executable.OptimizedByteCode.IsEmpty(), Case.ExpectOptimized) << Case.Label;
    EXPECT_EQ(!Script->Executable.ByteCode.IsEmpty(), Case.ExpectByteCodeKept) << Case.Label;
    Script->MarkForDisposal();
  }
  OptimizeEnabled = 0;
  OptimizeNow = 0;
}

TEST(EffectScriptOptimization, ALateResultIsDroppedForARecompiledOrDestroyedScript) {
  OptimizeEnabled = 1;
  OptimizeNow = 0;
  EffectScript* Recompiled = MakeOptimizableScript();
  Recompiled->RequestOptimizedByteCode();
  // The request is still queued, since nothing has drained the queue. Changing the key now means
  // the result belongs to an older compile and must not be stored.
  Recompiled->IdentityKey.Values[2] = 5;  // a new compile while the work runs
  EffectScript* Destroyed = MakeOptimizableScript();
  Destroyed->RequestOptimizedByteCode();
  Destroyed->MarkForDisposal();
  // Collects the destroyed script before its queued work runs, so the drain below has to cope with
  // a script that is gone. Destroyed must not be used after this.
  CollectGarbage();
  RunMainThreadQueue();
  EXPECT_TRUE(Recompiled->Executable.OptimizedByteCode.IsEmpty());
  EXPECT_FALSE(Recompiled->Executable.ByteCode.IsEmpty());
  Recompiled->MarkForDisposal();
  // An uncompiled script is never optimized.
  EffectScript* Uncompiled = MakeOptimizableScript();
  Uncompiled->Executable.ExecutableFlag = 0;
  Uncompiled->RequestOptimizedByteCode();
  RunMainThreadQueue();
  EXPECT_TRUE(Uncompiled->Executable.OptimizedByteCode.IsEmpty());
  Uncompiled->MarkForDisposal();
  OptimizeEnabled = 0;
}

TEST(EffectScript, GpuReadinessNeedsUsageCompileAndReadyProviders) {
  EffectScript* Script = NewEffectScript(nullptr, nullptr);
  Script->Usage = EffectScriptUsageGpuCompute;
  EXPECT_FALSE(Script->IsGpuScriptReady());
  Script->Executable.ExecutableFlag = 1;
  EXPECT_TRUE(Script->IsGpuScriptReady());
  ScriptProviderInfo& Info = Script->Executable.DataInterfaceInfo[Script->Executable.DataInterfaceInfo.AddDefaulted()];
  // Refuses stage 1 alone, which shows that one stage a provider is not ready for holds back the
  // whole script.
  Info.ReadyQuery = [](const ScriptProviderInfo&, int32_t Stage) { return Stage != 1; };
  EXPECT_FALSE(Script->IsGpuScriptReady());
  // With the provider gone and the flag still 1 the script would be ready again, so the last check
  // fails on the usage alone.
  Script->Executable.DataInterfaceInfo.Reset();
  Script->Usage = EffectScriptUsageSystemSpawn;
  EXPECT_FALSE(Script->IsGpuScriptReady());
  Script->MarkForDisposal();
}

}  // namespace

namespace {

// The no-name checks the owner first: a named script is made whatever its
// owner, an unnamed one for an owner being disposed of is a fatal error.
TEST(NewEffectScript, AnUnnamedScriptNeedsALiveOwner) {
  ReflectedObject* Dying = ConstructObject<EffectScript>(GetDefaultObjectOwner());
  Dying->MarkForDisposal();
  // Records fatal errors instead of letting them end the process, so the refused call returns and
  // its null result can be checked.
  FatalErrorRecorder Fatal;
  EffectScript* Named = NewEffectScript(Dying, u"NamedScript");
  EXPECT_NE(Named, nullptr);
  EXPECT_EQ(Fatal.Reports().size(), 0u);
  EXPECT_EQ(NewEffectScript(Dying, nullptr), nullptr);
  EXPECT_EQ(Fatal.Reports().size(), 1u);
  // The live owner makes the difference: a script is returned and the report count stays at 1.
  EffectScript* Unnamed = NewEffectScript(GetDefaultObjectOwner(), u"");
  ASSERT_NE(Unnamed, nullptr);
  EXPECT_EQ(Unnamed->GetOuter(), GetDefaultObjectOwner());
  EXPECT_EQ(Fatal.Reports().size(), 1u);
  Unnamed->MarkForDisposal();
}

}  // namespace
