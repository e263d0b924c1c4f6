// One stage dispatch of an emitter's simulation program, read back as the
// command stream it records.
#include "effects/render/gpu_emitter_dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/gpu_command_reading.h"
#include "host/render/render_device.h"

namespace {

// A program whose group-6 values 1..14 sit at offset 16 n of buffer 0 with
// four bytes each, except values 3 and 4 (the tick constants) with the
// sizes given; group-3 values at buffer 1.
struct ProgramFixture {
  // The tests pick recorded values out by buffer and offset, so each bound value needs an offset
  // of its own: value 14, the last in the regular row, sits at 224.
  ScriptComputeProgram Program;
  explicit ProgramFixture(uint16_t Value3Bytes = 128, uint16_t Value4Bytes = 512, bool BindsFrameBlock = true,
                          bool BindsCounts = true) {
    for (int32_t n = 1; n <= 14; ++n) Program.Constants[n - 1] = {0, uint16_t(16 * n), 4};
    Program.Constants[2].NumBytes = Value3Bytes;
    // Past the regular row, and far enough from value 4 that the widest binding used here, 400
    // bytes, ends at 1424, before 2048.
    Program.Constants[2].BaseIndex = 1024;
    Program.Constants[3].NumBytes = Value4Bytes;
    Program.Constants[3].BaseIndex = 2048;
    Program.Values[0] = {1, 0, 4};
    Program.Values[1] = {1, 16, 4};
    // Index 11 is slot 12 counted from one; the 12 stored in it is the buffer index that the
    // stream shows as "set parameter buffer 12".
    if (BindsFrameBlock) Program.Slots[11].Slot = 12;
    if (BindsCounts) {
      // Register 3 is where the count table's writable view is set before the dispatch and unbound
      // after it.
      Program.Pairs[2].Write.BaseIndex = 3;
      Program.Pairs[2].Write.NumResources = 1;
    }
  }
};


// The int value set at (buffer, offset), the last one recorded wins; -999
// when none.
int32_t ValueAt(const GpuCommandList& List, int32_t Buffer, int32_t Offset, int32_t Occurrence = -1) {
  // No test passes -999 as an input, so it can't be mistaken for a recorded -1, which is a real
  // value here.
  int32_t Found = -999;
  int32_t Seen = 0;
  for (const GpuCommand& Command : List.GetCommands()) {
    const auto* Set = std::get_if<GpuSetParameterValueCommand>(&Command);
    if (!Set || Set->BufferIndex != Buffer || Set->ByteOffset != Offset) continue;
    int32_t Value;
    std::memcpy(&Value, List.GetValueBytes(Set->ValueOffset), 4);
    // A negative Occurrence lets each match overwrite the one before, which leaves the last;
    // otherwise matches are counted from 0 and only that one is kept.
    if (Occurrence < 0 || Seen == Occurrence) Found = Value;
    ++Seen;
  }
  return Found;
}

// Gives the first dispatch, or null when the list has none. The pointer leads into the list's own
// commands, so the list must outlive it.
const GpuDispatchCommand* FindDispatch(const GpuCommandList& List) {
  for (const GpuCommand& Command : List.GetCommands()) {
    if (const auto* Dispatch = std::get_if<GpuDispatchCommand>(&Command)) return Dispatch;
  }
  return nullptr;
}

// Pins the order of the whole stream: program, bindings, dispatch, then the unbinding of the
// writable view. 100 threads on platform 2, with 64 to a group, make (100 + 63) / 64 = 2 groups.
TEST(GpuEmitterDispatch, AStageRecordsItsGoldenStream) {
  // GpuDeviceInstance creates the buffers and views below, so the device has to be set up first.
  InitializeGpuDevice();
  ProgramFixture Fixture;
  GpuSpawnBlock Constants;
  SharedResourceHandle Frame = GpuDeviceInstance->CreateUniformBuffer("frame", 5);
  SharedResourceHandle CountBuffer = GpuDeviceInstance->CreateBuffer(64, 0x208, GpuResourceCreateInfo());
  SharedResourceHandle CountWrite = GpuDeviceInstance->CreateWritableView(CountBuffer, 28);
  GpuCommandList Commands;
  EmitterDispatchInput Input;
  Input.ThreadCount = 100;
  Input.PlatformCode = 2;
  Input.DispatchStamp = 77;
  Input.StageValue = 5;
  Input.StageIndex = 1;
  Input.ReadCountSlot = 3;
  Input.WriteCountSlot = 4;
  Input.SpawnedCount = 9;
  Input.TickConstants = &Constants;
  Input.FrameBlock = &Frame;
  Input.CountWriteView = &CountWrite;
  EXPECT_EQ(RecordEmitterDispatch(Fixture.Program, Commands, Input), 2u);
  const std::vector<std::string> Golden = {
      "set program",
      "set value buffer 0 offset 16 bytes 4",     // reset flag
      "set parameter buffer 12",                  // frame block
      "transition 1 views access 3 pipeline 3",   // count buffer
      "set writable view 3",
      "set value buffer 1 offset 0 bytes 4",      // read slot
      "set value buffer 1 offset 16 bytes 4",     // write slot
      "set value buffer 0 offset 32 bytes 4",     // stamp
      "set value buffer 0 offset 1024 bytes 128", // tick constants from word 3
      "set value buffer 0 offset 2048 bytes 128", // from word 11: what remains
      "set value buffer 0 offset 144 bytes 4",
      "set value buffer 0 offset 128 bytes 4",
      "set value buffer 0 offset 160 bytes 4",
      "set value buffer 0 offset 176 bytes 4",
      "set value buffer 0 offset 192 bytes 4",
      "dispatch",
      "unbind writable view 3",
  };
  std::vector<std::string> Lines = GpuCommandLines(Commands);
  // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
  ASSERT_EQ(Lines.size(), Golden.size());
  for (size_t i = 0; i < Lines.size(); ++i) {
    // Only the start of each line is compared, so whatever a line carries after the golden text
    // doesn't matter.
    EXPECT_EQ(Lines[i].rfind(Golden[i], 0), 0u) << i << ": " << Lines[i];
  }
  // The golden lines fix where values go and how many bytes they take; here their contents are
  // read back. In buffer 0 the offset is 16 n, so 128 is value 8 (spawned count), 160 value 10
  // (stage value), 176 value 11 (stage index) and 192 value 12, which is -1 without an iteration
  // source.
  EXPECT_EQ(ValueAt(Commands, 1, 0), 3);
  EXPECT_EQ(ValueAt(Commands, 1, 16), 4);
  EXPECT_EQ(ValueAt(Commands, 0, 32), 77);
  EXPECT_EQ(ValueAt(Commands, 0, 128), 9);
  EXPECT_EQ(ValueAt(Commands, 0, 160), 5);
  EXPECT_EQ(ValueAt(Commands, 0, 176), 1);
  EXPECT_EQ(ValueAt(Commands, 0, 192), -1);
}

TEST(GpuEmitterDispatch, GroupsFollowThePlatformAndStopAt65535) {
  ProgramFixture Fixture;
  struct Case {
    int32_t Platform;
    uint32_t Threads;
    uint32_t Groups;
  };
  // Groups are threads divided by the group size, rounded up: 64 threads to a group on platforms 2
  // and 4, 32 on 0 and 9. So 65 threads give 2 groups on platform 2, and 33 give 2 on platform 9.
  // 4194305 threads would need 65537 groups and are cut to 65535.
  const Case Cases[] = {{2, 64, 1}, {2, 65, 2}, {4, 128, 2}, {2, 4194305, 65535}, {0, 64, 2}, {9, 33, 2}, {0, 0, 0}};
  for (const Case& C : Cases) {
    GpuCommandList Commands;
    EmitterDispatchInput Input;
    Input.ThreadCount = C.Threads;
    Input.PlatformCode = C.Platform;
    EXPECT_EQ(RecordEmitterDispatch(Fixture.Program, Commands, Input), C.Groups) << C.Threads;
    const GpuDispatchCommand* Dispatch = FindDispatch(Commands);
    // With no threads there is no dispatch to find, so Dispatch is null and the checks below must
    // be skipped.
    if (C.Groups == 0) {
      EXPECT_TRUE(Commands.GetCommands().IsEmpty()) << "no threads: nothing bound";
      continue;
    }
    ASSERT_NE(Dispatch, nullptr);
    EXPECT_EQ(Dispatch->GroupsX, C.Groups);
    EXPECT_EQ(Dispatch->GroupsY, 1u);
  }
}

TEST(GpuEmitterDispatch, AWideIterationSourceHoldsItsCountDuringTheDispatch) {
  ProgramFixture Fixture;
  // 32 elements just fill one group of platform 0, 33 are the first count that needs a second one.
  for (uint32_t Elements : {32u, 33u}) {
    GpuCommandList Commands;
    EmitterDispatchInput Input;
    Input.ThreadCount = Elements;
    Input.IterationElements = int32_t(Elements);
    Input.PlatformCode = 0;  // 32 threads per group
    RecordEmitterDispatch(Fixture.Program, Commands, Input);
    if (Elements == 32) {
      EXPECT_EQ(ValueAt(Commands, 0, 192, 1), -999) << "set once, to -1";
      EXPECT_EQ(ValueAt(Commands, 0, 192), -1);
    } else {
      // Occurrences count from 0, so this is the second write of value 12 and the next line reads
      // the third. Leaving out the third would let the element count stay set for whatever is
      // recorded next.
      EXPECT_EQ(ValueAt(Commands, 0, 192, 1), 33);
      EXPECT_EQ(ValueAt(Commands, 0, 192, 2), -1) << "back to -1 after the dispatch";
    }
  }
}

TEST(GpuEmitterDispatch, CountSlotsByStageAndTick) {
  InitializeGpuDevice();
  ProgramFixture Fixture;
  SharedResourceHandle CountBuffer = GpuDeviceInstance->CreateBuffer(64, 0x208, GpuResourceCreateInfo());
  SharedResourceHandle CountWrite = GpuDeviceInstance->CreateWritableView(CountBuffer, 28);
  struct Case {
    uint8_t Reset;
    int32_t Stage;
    int32_t Elements;
    int32_t Read, Write;
  };
  // The first stage of a reset tick has no earlier count to read, so it gets -1 but still writes
  // slot 8. Its later stages, and stage 0 of a normal tick, read slot 7. A stage that runs over 40
  // elements instead of particles gets -1 for both.
  const Case Cases[] = {{1, 0, -1, -1, 8}, {1, 1, -1, 7, 8}, {0, 0, -1, 7, 8}, {0, 0, 40, -1, -1}};
  for (const Case& C : Cases) {
    GpuCommandList Commands;
    EmitterDispatchInput Input;
    // Has to be above zero: without threads nothing is recorded and each lookup would give -999.
    Input.ThreadCount = 10;
    Input.ResetTick = C.Reset;
    Input.StageIndex = C.Stage;
    Input.IterationElements = C.Elements;
    Input.ReadCountSlot = 7;
    Input.WriteCountSlot = 8;
    Input.CountWriteView = &CountWrite;
    RecordEmitterDispatch(Fixture.Program, Commands, Input);
    EXPECT_EQ(ValueAt(Commands, 1, 0), C.Read) << int(C.Reset) << C.Stage << C.Elements;
    EXPECT_EQ(ValueAt(Commands, 1, 16), C.Write) << int(C.Reset) << C.Stage << C.Elements;
    EXPECT_EQ(ValueAt(Commands, 0, 16), C.Reset) << "value 1: the reset flag";
  }
}

TEST(GpuEmitterDispatch, TickConstantsStopAtTheirEnd) {
  // Bindings larger than what remains of the constants from words 3 and 11.
  struct Case {
    uint16_t Value3, Value4;
    int32_t Bytes3, Bytes4;
  };
  const int32_t Size = int32_t(sizeof(GpuSpawnBlock));
  // Value 3 takes at most 128 bytes, so a binding of 400 still gets 128. Value 4 starts at word
  // 11, byte 44, and stops where the block ends, at Size - 44 bytes. A binding of 0 bytes records
  // no command, which leaves the -1 set before the loop.
  const Case Cases[] = {{16, 32, 16, 32}, {128, 512, 128, Size - 44}, {400, 600, 128, Size - 44}, {0, 0, -1, -1}};
  GpuSpawnBlock Constants;
  Constants.EventSpawnTotal = 1;
  Constants.SlotEnd[0] = 123;  // word 3
  Constants.Slot[0].Parameter0 = 456;  // word 11
  for (const Case& C : Cases) {
    ProgramFixture Fixture(C.Value3, C.Value4, false, false);
    GpuCommandList Commands;
    EmitterDispatchInput Input;
    Input.ThreadCount = 1;
    Input.TickConstants = &Constants;
    RecordEmitterDispatch(Fixture.Program, Commands, Input);
    int32_t Bytes3 = -1, Bytes4 = -1;
    for (const GpuCommand& Command : Commands.GetCommands()) {
      const auto* Set = std::get_if<GpuSetParameterValueCommand>(&Command);
      if (!Set) continue;
      // The first word copied shows where in the block the copy began: 123 for word 3, 456 for
      // word 11.
      int32_t First;
      std::memcpy(&First, Commands.GetValueBytes(Set->ValueOffset), 4);
      if (Set->ByteOffset == 1024) {
        Bytes3 = Set->ByteCount;
        EXPECT_EQ(First, 123);
      }
      if (Set->ByteOffset == 2048) {
        Bytes4 = Set->ByteCount;
        EXPECT_EQ(First, 456);
      }
    }
    EXPECT_EQ(Bytes3, C.Bytes3) << C.Value3;
    EXPECT_EQ(Bytes4, C.Bytes4) << C.Value4;
  }
}

TEST(GpuEmitterDispatch, AProgramWithoutTheFrameBlockGetsNoSlot12) {
  InitializeGpuDevice();
  ProgramFixture Fixture(128, 512, false);
  SharedResourceHandle Frame = GpuDeviceInstance->CreateUniformBuffer("frame", 5);
  GpuCommandList Commands;
  EmitterDispatchInput Input;
  Input.ThreadCount = 1;
  Input.FrameBlock = &Frame;
  RecordEmitterDispatch(Fixture.Program, Commands, Input);
  for (const GpuCommand& Command : Commands.GetCommands()) {
    // The fixture binds no other parameter buffer, so a single such command would mean the frame
    // block was set although the program has no slot for it.
    EXPECT_FALSE(std::holds_alternative<GpuSetParameterBufferCommand>(Command));
  }
}

TEST(GpuEmitterDispatch, ThreadsBeyondTheGroupLimitAreLoggedOncePerEmitter) {
  ProgramFixture Fixture;
  GpuEmitterRecord Context;
  EmitterDispatchInput Input;
  Input.PlatformCode = 2;
  // 4194240 threads, exactly 65535 full groups of 64. One more thread would need group 65536,
  // which is cut off and marks the emitter's record.
  Input.ThreadCount = 65535u * 64;
  GpuCommandList Commands;
  RecordEmitterDispatch(Fixture.Program, Commands, Input, &Context);
  EXPECT_EQ(Context.DispatchCutOffLogged, 0) << "every thread fits";
  Input.ThreadCount += 1;
  EXPECT_EQ(RecordEmitterDispatch(Fixture.Program, Commands, Input, &Context), 65535u);
  EXPECT_EQ(Context.DispatchCutOffLogged, 1);
}

struct StagePlanCase {
  const char* Label;
  int32_t StageCount;
  std::vector<int32_t> ResetOnly;
  bool Reset;
  // Bytes and not bool, because PlanEmitterStages takes a pointer to the flags and
  // std::vector<bool> has no data().
  std::vector<uint8_t> OverProvider;
  int32_t SubmitEvery;
  std::vector<int32_t> Stages;
  std::vector<int32_t> Later;    // stages that pass spawned count 0
  std::vector<int32_t> Submits;  // stages followed by a submit hint
};

TEST(GpuEmitterDispatch, StagePlansSkipResetOnlyStagesAndPlaceSubmitHints) {
  // A listed stage is left out of normal ticks, and on a reset tick a provider stage must be
  // listed to run. In the fourth case stages 0 and 2 are unlisted provider stages, so only
  // particle stage 1 is left. In the fifth, stage 0 is the first particle stage, so 1 and 3 are
  // later ones while provider stage 2 is not. In the last, a hint follows every second stage, 1
  // and 3, and none follows stage 4.
  const StagePlanCase Cases[] = {
      {"reset tick runs the reset-only provider stage", 3, {1}, true, {0, 1, 0}, 0, {0, 1, 2}, {2}, {}},
      {"normal tick skips it", 3, {1}, false, {0, 1, 0}, 0, {0, 2}, {2}, {}},
      {"no reset-only stages: all run", 3, {}, false, {0, 1, 0}, 0, {0, 1, 2}, {2}, {}},
      {"a reset tick skips provider stages not listed", 3, {1}, true, {1, 0, 1}, 0, {1}, {}, {}},
      {"particle stages after the first pass 0", 4, {}, false, {0, 0, 1, 0}, 0, {0, 1, 2, 3}, {1, 3}, {}},
      {"hints after stages 1 and 3 of five", 5, {}, false, {0, 0, 0, 0, 0}, 2, {0, 1, 2, 3, 4}, {1, 2, 3, 4}, {1, 3}},
  };
  // The setting is global and outlives the test. The loop uses only EXPECT checks, so a failed
  // case still reaches the line that restores it.
  const int32_t Saved = GpuStagesPerSubmitHint;
  for (const StagePlanCase& C : Cases) {
    GpuStagesPerSubmitHint = C.SubmitEvery;
    HashSet<int32_t> ResetOnly;
    for (int32_t Stage : C.ResetOnly) ResetOnly.Add(Stage);
    // Room for every stage, since a plan may skip none; only the first Count steps are filled in.
    std::vector<EmitterStageStep> Steps(size_t(C.StageCount));
    const int32_t Count = PlanEmitterStages(C.StageCount, ResetOnly, C.Reset, C.OverProvider.data(), Steps.data());
    std::vector<int32_t> Stages, Later, Submits;
    for (int32_t i = 0; i < Count; ++i) {
      Stages.push_back(Steps[size_t(i)].Stage);
      if (Steps[size_t(i)].LaterParticleStage) Later.push_back(Steps[size_t(i)].Stage);
      if (Steps[size_t(i)].SubmitHintAfter) Submits.push_back(Steps[size_t(i)].Stage);
      // The flag is looked up by the step's stage, not by i, because skipped stages shift the
      // steps: in the second case step 1 is stage 2.
      EXPECT_EQ(Steps[size_t(i)].OverProvider, C.OverProvider[size_t(Steps[size_t(i)].Stage)] != 0) << C.Label;
    }
    EXPECT_EQ(Stages, C.Stages) << C.Label;
    EXPECT_EQ(Later, C.Later) << C.Label;
    EXPECT_EQ(Submits, C.Submits) << C.Label;
  }
  GpuStagesPerSubmitHint = Saved;
}

}  // namespace
