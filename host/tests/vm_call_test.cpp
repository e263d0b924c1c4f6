// External functions as providers write them: decoding operands from the
// VmContext, once per batch, with the per-instance data handle first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/tests/vm_test_support.h"

namespace {

// Checks how an external function called from a script finds its inputs, outputs and data handle
// through a VmContext. The VmCall tests bind lambdas, records and constant chunks to a TestRun,
// assemble a script and compare the rows it writes. The decoder tests skip the interpreter: they
// put operand codes into a DecoderFixture's stream and inspect the addresses and flags that come
// back. Decoding is sequential in both, each operand moving the shared OperandCursor on by one
// code, so a function has to decode in the order of the script's operand list.
struct ProviderData {
  float Scale = 0.0f;
};

// What one call saw.
struct CallLog {
  // The three vectors grow by one entry per call, so the same index in each describes the same
  // call.
  std::vector<int32_t> InstanceCounts;
  std::vector<void*> UserData;
  // Two flags packed as decimal digits, A in the tens and B in the ones: 10 means A is a register
  // and B a constant, 11 would mean two registers.
  std::vector<int32_t> InputIsRegister;
};

// out0 = in0 * data.Scale + in1, out1 = instance lane index within the batch.
void ScaleAndOffset(CallLog& Log, VmContext& Context) {
  // The handle is the first operand of the call, so it has to be consumed before A and B; read
  // later, it would take the code of another operand.
  void* Data = VmContext::ReadUserData(Context);
  VmInputOperand A, B;
  VmContext::DecodeInputOperand(A, Context);
  VmContext::DecodeInputOperand(B, Context);
  VmOutputOperand Out0, Out1;
  VmContext::DecodeOutputOperand(Out0, Context);
  VmContext::DecodeOutputOperand(Out1, Context);
  Log.InstanceCounts.push_back(Context.InstanceCount);
  Log.UserData.push_back(Data);
  Log.InputIsRegister.push_back(A.IsRegister * 10 + B.IsRegister);
  const float Scale = static_cast<ProviderData*>(Data)->Scale;
  const uint8_t* PA = A.Address;
  const uint8_t* PB = B.Address;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    float ValueA, ValueB;
    // The addresses are byte pointers, so values go through memcpy instead of a cast to float
    // pointer, which keeps clear of the aliasing rules.
    std::memcpy(&ValueA, PA, 4);
    std::memcpy(&ValueB, PB, 4);
    const float Result = ValueA * Scale + ValueB;
    std::memcpy(Out0.Address, &Result, 4);
    const int32_t Lane = i;
    std::memcpy(Out1.Address, &Lane, 4);
    // IsRegister is 0 or 1 and serves as the stride: a register moves on 4 bytes per instance, a
    // constant stays on its single value.
    PA += 4 * A.IsRegister;
    PB += 4 * B.IsRegister;
    // Wanted does the same for outputs: a discarded one keeps writing to the same scratch cell
    // instead of running past it.
    Out0.Address += 4 * Out0.Wanted;
    Out1.Address += 4 * Out1.Wanted;
  }
}

TEST(VmCall, ExternalFunctionGetsTheRightOperandsForEveryInstance) {
  constexpr int32_t N = 1000;
  TestRows In(1, N);
  TestRows Out(2, N);
  for (int32_t i = 0; i < N; ++i) In.SetFloat(0, i, float(i));
  VmDataSetRecord Records[1];
  BindRecord(Records[0], &In, &Out);

  ProviderData Data[2];
  // Entry 0 keeps a scale of 0, so a function handed the wrong entry would write 0.5 for every
  // instance and fail the row check.
  Data[1].Scale = 3.0f;
  void* UserData[2] = {&Data[0], &Data[1]};
  const int32_t Slot = 1;
  const float Offset = 0.5f;
  CallLog Log;
  VmBoundFunction Functions[1] = {VmBoundFunction::CreateLambda(
      [&Log](VmContext& Context) { ScaleAndOffset(Log, Context); })};
  TestRun Run;
  Run.Records = Records;
  // Chunks are addressed by byte offset in the order they are added: Slot fills bytes 0..3 and is
  // p0, Offset fills bytes 4..7 and is p4.
  Run.AddChunk(&Slot, 4);
  Run.AddChunk(&Offset, 4);
  Run.Functions = Functions;
  Run.UserData = UserData;

  const VmAssembledScript Script = AssembleOrFail(R"(
    input r0, 0, 0
    call ScaleAndOffset(p0, r0, p4) -> (r1, r2)
    outputindex r3, 0, 1
    output 0, 0, r3, r1
    output 0, 1, r3, r2
  )");
  ASSERT_EQ(Script.Calls.GetCount(), 1);
  EXPECT_TRUE(Script.Calls[0].Name.EqualsText(u"ScaleAndOffset"));
  // One flag per input, outputs not included: p0 is a constant (1), r0 a register (0), p4 a
  // constant (1). The operand count below covers both kinds, 3 inputs + 2 outputs = 5.
  ASSERT_EQ(Script.Calls[0].ConstantInputs.GetCount(), 3);
  EXPECT_EQ(Script.Calls[0].ConstantInputs[0], 1);
  EXPECT_EQ(Script.Calls[0].ConstantInputs[1], 0);
  EXPECT_EQ(Script.Calls[0].ConstantInputs[2], 1);
  EXPECT_EQ(Script.Calls[0].NumOutputs, 2);
  EXPECT_EQ(Script.CallOperandCounts[0], 5);

  VmByteCodeError Error;
  ASSERT_TRUE(RunScript(Script, Run, N, &Error)) << Error.Text;
  // Once per batch, covering every instance once.
  int32_t Covered = 0;
  for (size_t Call = 0; Call < Log.InstanceCounts.size(); ++Call) {
    EXPECT_LE(Log.InstanceCounts[Call], VmBatchSize);
    EXPECT_EQ(Log.UserData[Call], &Data[1]);
    EXPECT_EQ(Log.InputIsRegister[Call], 10);  // A is a register, B a constant
    Covered += Log.InstanceCounts[Call];
  }
  EXPECT_EQ(Covered, N);
  // Division rounded up, so that a partial last batch counts as a call: a batch size of 300 would
  // give (1000 + 299) / 300 = 4.
  EXPECT_EQ(Log.InstanceCounts.size(), size_t((N + VmBatchSize - 1) / VmBatchSize));
  for (int32_t i = 0; i < N; ++i) {
    // Exact comparison works because the values, at most 999 * 3 + 0.5 = 2997.5, are exactly
    // representable as floats.
    ASSERT_EQ(Out.GetFloat(0, i), float(i) * 3.0f + 0.5f) << "instance " << i;
    // The lane number restarts at 0 with each batch, hence the remainder and not i itself.
    ASSERT_EQ(Out.GetInt(1, i), i % VmBatchSize) << "instance " << i;
  }
}

TEST(VmCall, DiscardedOutputsGoToScratchAndTheCursorEndsBehindTheOperands) {
  TestRows Out(1, 4);
  VmDataSetRecord Records[1];
  BindRecord(Records[0], nullptr, &Out);
  std::vector<ptrdiff_t> Consumed;
  VmBoundFunction Functions[2] = {
      VmBoundFunction::CreateLambda([&Consumed](VmContext& Context) {
        // Taken before the first decode. The cursor points to 16-bit codes, so the later
        // difference counts codes and not bytes: one input and two outputs make 3.
        const uint16_t* Start = Context.OperandCursor;
        VmInputOperand In;
        VmContext::DecodeInputOperand(In, Context);
        VmOutputOperand Kept, Dropped;
        // The underscore comes first in the script's output list, so the dropped output is decoded
        // before the kept one.
        VmContext::DecodeOutputOperand(Dropped, Context);
        VmContext::DecodeOutputOperand(Kept, Context);
        EXPECT_EQ(Dropped.Wanted, 0);
        // The scratch cell is a member of the operand itself, so Address refers back into this
        // object and a copy of it would still write to the original's cell.
        EXPECT_EQ(Dropped.Address, reinterpret_cast<uint8_t*>(&Dropped.Scratch));
        for (int32_t i = 0; i < Context.InstanceCount; ++i) {
          const float Value = 42.0f;
          std::memcpy(Dropped.Address, &Value, 4);
          std::memcpy(Kept.Address, &Value, 4);
          Kept.Address += 4 * Kept.Wanted;
        }
        Consumed.push_back(Context.OperandCursor - Start);
      }),
      // A function that consumes too few codes: the interpreter continues
      // behind the call's operands all the same.
      VmBoundFunction::CreateLambda([](VmContext&) {})};
  TestRun Run;
  Run.Records = Records;
  Run.Functions = Functions;
  const VmAssembledScript Script = AssembleOrFail(R"(
    mov r0, 7.0
    call First(1.0) -> (_, r1)
    call Lazy(r0, r1) -> (r2)
    outputindex r3, 0, 1
    output 0, 0, r3, r1
  )");
  // Lazy leaves the cursor in front of its three operands. The output after it is right only if
  // the interpreter finds the next op from the call's own operand count and not from the cursor.
  ASSERT_TRUE(RunScript(Script, Run, 4));
  ASSERT_EQ(Consumed.size(), 1u);
  EXPECT_EQ(Consumed[0], 3);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Out.GetFloat(0, i), 42.0f);
}

// A function may run a script of its own on the same thread (a nested run):
// the inner run gets registers of its own, and the outer run's registers
// survive the call.
TEST(VmCall, ANestedRunInsideAFunctionLeavesTheOuterRegistersAlone) {
  // One full batch and one of 20 instances, so the nested run happens twice and the second time
  // with a smaller instance count.
  constexpr int32_t N = VmBatchSize + 20;
  // Uses the same register numbers as the outer script on purpose. Were the registers shared, the
  // outer add of r0 and r1 would see 100 and 200 and give 300 instead of 7.
  const VmAssembledScript Inner = AssembleOrFail(R"(
    mov r0, 100.0
    mov r1, 200.0
    add r2, r0, r1
    outputindex r3, 0, 1
    output 0, 0, r3, r2
  )");
  TestRows InnerOut(1, N);
  int32_t InnerRuns = 0;
  VmBoundFunction Functions[1] = {VmBoundFunction::CreateLambda([&](VmContext& Context) {
    VmInputOperand In;
    VmContext::DecodeInputOperand(In, Context);
    VmOutputOperand Out;
    VmContext::DecodeOutputOperand(Out, Context);
    // A new record for each call, so the second inner run does not carry on from the output
    // counter of the first.
    VmDataSetRecord InnerRecords[1];
    BindRecord(InnerRecords[0], nullptr, &InnerOut);
    TestRun InnerRun;
    InnerRun.Records = InnerRecords;
    if (RunScript(Inner, InnerRun, Context.InstanceCount)) ++InnerRuns;
    for (int32_t i = 0; i < Context.InstanceCount; ++i) {
      float Value;
      // In and Out were decoded before the nested run and are used after it, so this also checks
      // that their addresses still lead to the outer run's registers: 3 * 2 = 6.
      std::memcpy(&Value, In.Address + 4 * In.IsRegister * i, 4);
      Value *= 2.0f;
      std::memcpy(Out.Address + 4 * Out.Wanted * i, &Value, 4);
    }
  })};
  TestRows Out(2, N);
  VmDataSetRecord Records[1];
  BindRecord(Records[0], nullptr, &Out);
  TestRun Run;
  Run.Records = Records;
  Run.Functions = Functions;
  const VmAssembledScript Outer = AssembleOrFail(R"(
    mov r0, 3.0
    mov r1, 4.0
    call Inner(r0) -> (r2)
    add r3, r0, r1
    outputindex r4, 0, 1
    output 0, 0, r4, r3
    output 0, 1, r4, r2
  )");
  ASSERT_TRUE(RunScript(Outer, Run, N));
  EXPECT_EQ(InnerRuns, 2);  // once per batch
  for (int32_t i = 0; i < N; ++i) {
    ASSERT_EQ(Out.GetFloat(0, i), 7.0f) << "instance " << i;
    ASSERT_EQ(Out.GetFloat(1, i), 6.0f) << "instance " << i;
  }
  EXPECT_EQ(InnerOut.GetFloat(0, 0), 300.0f);
}

// --- The per-instance data handle of a call ------------------------------------

// The interpreter cannot tell which input of a call a function reads as its
// handle, so the handle is bounded where it is read: anything that is not a
// 4-byte constant inside one chunk holding an index of the table gives null.
struct HandleCase {
  const char* Name;
  // Pasted unchanged between the parentheses of the call, so it uses the assembler's operand
  // syntax.
  const char* Handle;      // the call's one input
  bool EmptyTable;         // run with no user-data table at all
  int32_t Expected;        // entry of the table the function gets, -1 = null
  // When this is set, the test returns before it looks at Expected.
  VmByteCodeFault Refusal = VmByteCodeFault::None;  // set: the run is refused
};

class VmUserDataHandle : public ::testing::TestWithParam<HandleCase> {};

TEST_P(VmUserDataHandle, SelectsItsEntryOrGivesNull) {
  const HandleCase& Case = GetParam();
  // Concatenated constants: bytes 0..7 chunk A, 8..19 chunk B.
  const int32_t ChunkA[2] = {1, 5};
  // Read as 4-byte indices, the offsets give p0 = 1, p4 = 5, p8 = -1, p12 = 0 and p16 = 1. With
  // two table entries only 0 and 1 select something; an offset of 6 would need bytes from both
  // chunks.
  const int32_t ChunkB[3] = {-1, 0, 1};
  ProviderData Data[2];
  void* Table[2] = {&Data[0], &Data[1]};
  int32_t Calls = 0;
  // Starting from a value that is neither null nor an entry lets the null cases prove that the
  // function really received null.
  void* Seen = &Calls;  // anything but null or an entry
  VmBoundFunction Functions[1] = {VmBoundFunction::CreateLambda([&](VmContext& Context) {
    ++Calls;
    Seen = VmContext::ReadUserData(Context);
  })};
  TestRun Run;
  Run.AddChunk(ChunkA, sizeof(ChunkA));
  Run.AddChunk(ChunkB, sizeof(ChunkB));
  Run.Functions = Functions;
  if (!Case.EmptyTable) Run.UserData = Table;
  const std::string Text = std::string("call Probe(") + Case.Handle + ") -> ()";
  const VmAssembledScript Script = AssembleOrFail(Text);

  VmByteCodeError Error;
  // Three instances fit in one batch, so the function is expected to be called exactly once.
  const bool Ran = RunScript(Script, Run, 3, &Error);
  if (Case.Refusal != VmByteCodeFault::None) {
    EXPECT_FALSE(Ran);
    EXPECT_EQ(Error.Fault, Case.Refusal) << Error.Text;
    EXPECT_EQ(Calls, 0) << "a refused script ran";
    return;
  }
  ASSERT_TRUE(Ran) << Error.Text;
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Seen, Case.Expected < 0 ? nullptr : Table[Case.Expected]);
}

// A p code and an r code with the same number differ in when they fail: p6 is refused before
// anything runs, while r6 passes the check, reaches ReadUserData as byte offset 6 and gives null
// there.
INSTANTIATE_TEST_SUITE_P(
    Handles, VmUserDataHandle,
    ::testing::Values(
        HandleCase{"ConstantSelectsItsEntry", "p0", false, 1},
        HandleCase{"ConstantInALaterChunk", "p12", false, 0},
        HandleCase{"RegisterCodeIsReadAsAConstant", "r16", false, 1},
        HandleCase{"IndexPastTheTable", "p4", false, -1},
        HandleCase{"NegativeIndex", "p8", false, -1},
        HandleCase{"NoTable", "p12", true, -1},
        HandleCase{"RegisterCodeBeyondTheConstants", "r2000", false, -1},
        HandleCase{"RegisterCodeAcrossTwoChunks", "r6", false, -1},
        HandleCase{"ConstantBeyondTheConstantsIsRefused", "p20", false, -1,
                   VmByteCodeFault::ConstantOutOfRange},
        HandleCase{"ConstantAcrossTwoChunksIsRefused", "p6", false, -1,
                   VmByteCodeFault::ConstantOutOfRange}),
    [](const ::testing::TestParamInfo<HandleCase>& Info) { return Info.param.Name; });

// --- The decoders of the operand protocol --------------------------------------

struct DecoderFixture {
  float ChunkA[2] = {1.5f, 2.5f};
  int32_t ChunkB[2] = {1, 7};
  // These pointers, like those in Context, lead into this same object, so a copied fixture would
  // still refer to the original's arrays.
  const uint8_t* Bases[2] = {reinterpret_cast<const uint8_t*>(ChunkA),
                             reinterpret_cast<const uint8_t*>(ChunkB)};
  // Sizes in bytes, two 4-byte values per chunk, so the joined constants cover offsets 0..15 and
  // ChunkB starts at 8.
  int32_t Sizes[2] = {8, 8};
  float Registers[4][8] = {};
  int32_t Counters[8] = {};
  // Entry 1 is the fixture's own address, which no other entry holds, so a test can tell which one
  // was selected.
  void* UserData[2] = {nullptr, this};
  uint16_t Stream[16] = {};
  VmContext Context;

  DecoderFixture() {
    // Each lane names its own place: register 2, lane 5 holds 205, so a wrong register or a wrong
    // stride shows up in the value.
    for (int r = 0; r < 4; ++r)
      for (int i = 0; i < 8; ++i) Registers[r][i] = float(r * 100 + i);
    Context.OperandCursor = Stream;
    Context.ConstantChunkBases = Bases;
    Context.ConstantChunkSizes = Sizes;
    Context.ConstantChunkCount = 2;
    Context.UserData = UserData;
    Context.UserDataCount = 2;
    Context.InstanceCount = 8;
    Context.RegisterBase = reinterpret_cast<uint8_t*>(Registers);
    // The pitch is the distance in bytes from one register to the next, here 8 floats = 32.
    Context.RegisterPitch = sizeof(Registers[0]);
    Context.RegisterCount = 4;
    Context.RandomCounters = Counters;
  }
  float Read(const VmInputOperand& In, int32_t Instance) const {
    float Value;
    std::memcpy(&Value, In.Address + 4 * In.IsRegister * Instance, 4);
    return Value;
  }
};

TEST(VmContextDecoders, InputsResolveRegistersAndConstantsAcrossChunks) {
  DecoderFixture F;
  const uint16_t Codes[] = {0x8002, 4, 8};  // register 2; ChunkA[1]; byte 0 of ChunkB
  std::memcpy(F.Stream, Codes, sizeof(Codes));
  VmInputOperand Register, Constant, NextChunk;
  VmContext::DecodeInputOperand(Register, F.Context);
  VmContext::DecodeInputOperand(Constant, F.Context);
  VmContext::DecodeInputOperand(NextChunk, F.Context);
  EXPECT_EQ(Register.Code, 0x8002);
  EXPECT_EQ(Register.IsRegister, 1);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(F.Read(Register, i), 200.0f + float(i));
  EXPECT_EQ(Constant.IsRegister, 0);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(F.Read(Constant, i), 2.5f);
  EXPECT_EQ(NextChunk.Address, reinterpret_cast<const uint8_t*>(F.ChunkB));
  EXPECT_EQ(F.Context.OperandCursor, F.Stream + 3);
}

TEST(VmContextDecoders, UserDataHandleIsAlwaysAConstant) {
  DecoderFixture F;
  F.Stream[0] = 0x8000 | 12;  // bit 15 set, still read at byte 12: ChunkB[1]
  // Offset 12 less the 8 bytes of ChunkA is byte 4 of ChunkB, its second value. The default there
  // is 7, past the two table entries, so it is replaced by 1.
  F.ChunkB[1] = 1;            // selects UserData[1]
  EXPECT_EQ(VmContext::ReadUserData(F.Context), &F);
  EXPECT_EQ(F.Context.OperandCursor, F.Stream + 1);
}

TEST(VmContextDecoders, OutputBlocksSetTheirGroupFlags) {
  DecoderFixture F;
  uint16_t Codes[15];
  // With all outputs discarded at first, a set flag can only come from the codes put in below.
  for (uint16_t& Code : Codes) Code = VmDiscardOperand;
  Codes[4] = 1;   // group 1 of both layouts
  Codes[13] = 2;  // group 4 of the first layout, group 2 of the vertex order
  std::memcpy(F.Stream, Codes, sizeof(Codes));
  VmOutputBlock15 Block;
  VmContext::DecodeOutputBlock15(Block, F.Context);
  const uint8_t Expected[5] = {0, 1, 0, 0, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Block.GroupFlags[i], Expected[i]) << "flag " << i;
  EXPECT_EQ(Block.Outputs[4].Address, F.Context.RegisterBase + F.Context.RegisterPitch);

  // Rewinds to decode the same fifteen codes again in the other layout. Only the flag for output
  // 13 moves, from group 4 to group 2.
  F.Context.OperandCursor = F.Stream;
  VmOutputBlock15 Vertex;
  VmContext::DecodeOutputBlock15VertexOrder(Vertex, F.Context);
  const uint8_t ExpectedVertex[5] = {0, 1, 1, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Vertex.GroupFlags[i], ExpectedVertex[i]) << "flag " << i;

  uint16_t Ten[10];
  for (uint16_t& Code : Ten) Code = VmDiscardOperand;
  Ten[6] = 3;  // rotation group (3..6)
  std::memcpy(F.Stream, Ten, sizeof(Ten));
  F.Context.OperandCursor = F.Stream;
  VmOutputBlock10 Skeletal;
  VmContext::DecodeOutputBlock10(Skeletal, F.Context);
  EXPECT_EQ(Skeletal.GroupFlags[0], 0);
  EXPECT_EQ(Skeletal.GroupFlags[1], 1);
  EXPECT_EQ(Skeletal.GroupFlags[2], 0);
}

TEST(VmContextDecoders, DeterministicDrawsAdvanceTheInstanceCounter) {
  DecoderFixture A, B;
  const float First = VmContext::DrawUniform(A.Context, 11, 22, 33, 3);
  const float Second = VmContext::DrawUniform(A.Context, 11, 22, 33, 3);
  EXPECT_NE(First, Second);
  EXPECT_EQ(A.Counters[3], 2);
  // B's counters are still 0, as A's were at its first draw, so equal seeds repeat First and not
  // Second.
  EXPECT_EQ(VmContext::DrawUniform(B.Context, 11, 22, 33, 3), First);  // equal counters, seeds
  for (float Value : {First, Second}) {
    EXPECT_GE(Value, 0.0f);
    EXPECT_LT(Value, 1.0f);
  }
  // Seed3 == -1 uses the context's own generator and leaves the counters.
  A.Context.RandomState = 5;
  const float Own = VmContext::DrawUniform(A.Context, 0, 0, -1, 3);
  EXPECT_EQ(A.Counters[3], 2);
  EXPECT_NE(A.Context.RandomState, 5u);
  VmContext Reference;
  Reference.RandomState = 5;
  EXPECT_EQ(Own, Reference.NextRandom());
}

// --- Decoding by role --------------------------------------------------------

// Constants: bytes 0..7 ChunkA {1.5, 2.5}, 8..15 ChunkB {1, 7} (as floats
// read from an int chunk they are read as their bits). Registers 0..3.
struct RoleCase {
  const char* Name;
  bool AsRegister;
  uint16_t Code;
  int32_t Register;     // >= 0: reads lane i of this register
  int32_t ConstantAt;   // >= 0: reads this byte offset of the constants; both -1: zero cell
};

class VmRoleDecoding : public ::testing::TestWithParam<RoleCase> {};

TEST_P(VmRoleDecoding, ReadsItsRoleOrAZeroedCell) {
  const RoleCase& Case = GetParam();
  DecoderFixture F;
  F.Stream[0] = Case.Code;
  VmInputOperand In;
  if (Case.AsRegister) {
    VmContext::DecodeInputAsRegister(In, F.Context);
  } else {
    VmContext::DecodeInputAsConstant(In, F.Context);
  }
  EXPECT_EQ(F.Context.OperandCursor, F.Stream + 1);
  EXPECT_EQ(In.Code, Case.Code);
  EXPECT_EQ(In.IsRegister, Case.Register >= 0 ? 1 : 0);
  uint8_t Constants[16];
  std::memcpy(Constants, F.ChunkA, 8);
  std::memcpy(Constants + 8, F.ChunkB, 8);
  for (int32_t i = 0; i < F.Context.InstanceCount; ++i) {
    // Compared as bits because ChunkB holds integers. Expected stays 0 when the case names neither
    // a register nor a constant, which is the zeroed cell.
    uint32_t Seen, Expected = 0;
    std::memcpy(&Seen, In.Address + 4 * In.IsRegister * i, 4);
    if (Case.Register >= 0) std::memcpy(&Expected, &F.Registers[Case.Register][i], 4);
    if (Case.ConstantAt >= 0) std::memcpy(&Expected, Constants + Case.ConstantAt, 4);
    EXPECT_EQ(Seen, Expected) << "instance " << i;
  }
}

// The edges matter here: code 6 would need bytes 6..9 across both chunks, 16 is the first offset
// past the constants, and 4 the first register past 0..3.
INSTANTIATE_TEST_SUITE_P(
    Roles, VmRoleDecoding,
    ::testing::Values(
        RoleCase{"ConstantInChunk0", false, 4, -1, 4},
        RoleCase{"ConstantIgnoresBit15", false, 0x8000 | 4, -1, 4},
        RoleCase{"ConstantAtChunk0SizeIsByte0OfChunk1", false, 8, -1, 8},
        RoleCase{"ConstantAcrossTwoChunksReadsZero", false, 6, -1, -1},
        RoleCase{"ConstantPastTheChunksReadsZero", false, 16, -1, -1},
        RoleCase{"ConstantAtTheTopCodeReadsZero", false, 0x7fff, -1, -1},
        RoleCase{"Register", true, 2, 2, -1},
        RoleCase{"RegisterIgnoresBit15", true, 0x8000 | 3, 3, -1},
        RoleCase{"RegisterAtTheCountReadsZero", true, 4, -1, -1},
        RoleCase{"RegisterFarOutsideReadsZero", true, 0x7ffe, -1, -1}),
    [](const ::testing::TestParamInfo<RoleCase>& Info) { return Info.param.Name; });

// Every possible code through both role decoders and the output decoder:
// whatever lands in the stream, every address a function then steps through
// lies inside the fixture (the sanitizer builds check each read and write).
TEST(VmRoleDecoding, EveryCodeStaysInsideTheContextsMemory) {
  DecoderFixture F;
  // The counter is wider than a code; a 16-bit one would wrap from 0xffff to 0 and the loop would
  // not end.
  for (uint32_t Code = 0; Code <= 0xffff; ++Code) {
    for (int Kind = 0; Kind < 3; ++Kind) {
      F.Stream[0] = uint16_t(Code);
      F.Context.OperandCursor = F.Stream;
      if (Kind == 2) {
        VmOutputOperand Out;
        VmContext::DecodeOutputOperand(Out, F.Context);
        for (int32_t i = 0; i < F.Context.InstanceCount; ++i) {
          std::memcpy(Out.Address, &Code, 4);
          Out.Address += 4 * Out.Wanted;
        }
        const uint32_t Register = Code & VmOperandValueMask;
        ASSERT_EQ(Out.Wanted, Register < 4 ? 1 : 0) << Code;
        continue;
      }
      VmInputOperand In;
      if (Kind == 0) VmContext::DecodeInputAsConstant(In, F.Context);
      if (Kind == 1) VmContext::DecodeInputAsRegister(In, F.Context);
      const uint8_t* Low = In.Address;
      // End of the last lane read: 4 * 7 + 4 = 32 bytes for a register, 4 bytes for a constant.
      const uint8_t* High = In.Address + 4 * In.IsRegister * (F.Context.InstanceCount - 1) + 4;
      const bool InRegisters = Low >= F.Context.RegisterBase &&
                               High <= reinterpret_cast<const uint8_t*>(F.Registers + 4);
      const bool InChunks = (Low >= F.Bases[0] && High <= F.Bases[0] + 8) ||
                            (Low >= F.Bases[1] && High <= F.Bases[1] + 8);
      uint32_t First;
      std::memcpy(&First, Low, 4);
      // The zeroed cell lies in neither the registers nor the chunks, so it is recognised by its
      // value and by not being stepped through.
      ASSERT_TRUE(InRegisters || InChunks || (First == 0 && In.IsRegister == 0)) << Code;
      ASSERT_EQ(F.Context.OperandCursor, F.Stream + 1);
    }
  }
}

TEST(VmContextDecoders, AnOutputBetweenTwoDiscardedOnesGetsItsLanes) {
  DecoderFixture F;
  const uint16_t Codes[] = {VmDiscardOperand, 1, VmDiscardOperand, 0x8003, 9};
  std::memcpy(F.Stream, Codes, sizeof(Codes));
  VmOutputOperand Out[5];
  for (VmOutputOperand& O : Out) VmContext::DecodeOutputOperand(O, F.Context);
  const int32_t Wanted[5] = {0, 1, 0, 1, 0};  // bit 15 ignored; 9 lies past the registers
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(Out[k].Wanted, Wanted[k]) << "output " << k;
    if (!Wanted[k]) {
      EXPECT_EQ(Out[k].Address, reinterpret_cast<uint8_t*>(&Out[k].Scratch));
    }
  }
  for (int32_t i = 0; i < F.Context.InstanceCount; ++i) {
    for (int k = 0; k < 5; ++k) {
      // The value names output and instance, so a lane written by the wrong output is visible:
      // output 3, instance 5 writes 3005.
      const float Value = float(1000 * k + i);
      std::memcpy(Out[k].Address, &Value, 4);
      Out[k].Address += 4 * Out[k].Wanted;
    }
  }
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(F.Registers[1][i], float(1000 + i));
    EXPECT_EQ(F.Registers[3][i], float(3000 + i));
    EXPECT_EQ(F.Registers[0][i], float(i));        // untouched
    EXPECT_EQ(F.Registers[2][i], float(200 + i));  // untouched
  }
}

// The deterministic draw written out from its definition, as the oracle.
float ReferenceDraw(int32_t Seed1, int32_t Seed2, int32_t Seed3, uint32_t Counter) {
  auto Step = [](uint32_t X) { return X * 1664525u + 1013904223u; };
  const uint32_t X = Step(uint32_t(Seed1)), Y = Step(uint32_t(Seed2));
  // The counter fills the low bits below Seed3, so each draw gets a new input: seed 0x1234 with
  // counter 2 gives 0x12340002.
  const uint32_t Z = Step((uint32_t(Seed3) << 16) | Counter);
  // Each value feeds the next, so the order is part of the result. The arithmetic is unsigned and
  // wraps modulo 2^32.
  const uint32_t A = X + Y * Z, B = Y + Z * A, D = Z + A * B, E = A + B * D;
  // Keeps 24 bits and divides by 2^24. A float holds 24-bit integers exactly, so nothing rounds up
  // to 1.0.
  return float((E >> 8) & 0xffffffu) / 16777216.0f;
}

TEST(VmContextDecoders, DrawsOverSeveralInstancesAdvanceEachCounterPerDraw) {
  DecoderFixture F;
  F.Counters[2] = 40;  // instances carry their own counters
  for (int Round = 0; Round < 3; ++Round) {
    for (int32_t i = 0; i < 4; ++i) {
      // Read before the draw, because the draw itself advances the counter.
      const uint32_t Counter = uint32_t(F.Counters[i]);
      EXPECT_EQ(VmContext::DrawUniform(F.Context, 7, -9, 0x1234, i), ReferenceDraw(7, -9, 0x1234, Counter))
          << "instance " << i << " round " << Round;
    }
  }
  EXPECT_EQ(F.Counters[0], 3);
  EXPECT_EQ(F.Counters[2], 43);
  EXPECT_EQ(F.Counters[4], 0);  // not drawn for
  // The context's own generator: one state step per draw, whatever instance.
  F.Context.RandomState = 77;
  uint32_t State = 77;
  for (int32_t i = 0; i < 4; ++i) {
    State = State * 196314165u + 907633515u;
    // The top 23 bits become the mantissa of a float with the exponent of 1.0, a value in [1, 2);
    // subtracting 1 brings it to [0, 1).
    const uint32_t Bits = (State >> 9) | 0x3f800000u;
    float Expected;
    std::memcpy(&Expected, &Bits, 4);
    EXPECT_EQ(VmContext::DrawUniform(F.Context, 1, 2, -1, i), Expected - 1.0f);
  }
  EXPECT_EQ(F.Counters[0], 3);
}

TEST(VmCall, TheRunTellsFunctionsHowManyRegistersItHas) {
  int32_t Seen = -1;
  float Read = -1.0f;
  VmBoundFunction Functions[1] = {VmBoundFunction::CreateLambda([&](VmContext& Context) {
    Seen = Context.RegisterCount;
    VmInputOperand Register, Outside;
    VmContext::DecodeInputAsRegister(Register, Context);  // a constant code read as register 4
    VmContext::DecodeInputAsRegister(Outside, Context);   // a register the run does not have
    VmOutputOperand Out;
    VmContext::DecodeOutputOperand(Out, Context);
    float A, B;
    std::memcpy(&A, Register.Address, 4);
    std::memcpy(&B, Outside.Address, 4);
    Read = A + B;
  })};
  TestRows Out(1, 4);
  VmDataSetRecord Records[1];
  BindRecord(Records[0], nullptr, &Out);
  // Gives p16 a real constant to name, so the script is accepted and the bad register number shows
  // only when the function decodes it by role.
  const int32_t Chunk[8] = {};
  TestRun Run;
  Run.Records = Records;
  Run.Functions = Functions;
  Run.AddChunk(Chunk, sizeof(Chunk));
  // c4 lies in the literal table (read by role as register 4); p16 is byte
  // 16 of the chunk, a code past the run's six registers.
  const VmAssembledScript Script = AssembleOrFail(R"(
    mov r4, 2.5
    mov r5, 1.0
    call Probe(c4, p16) -> (r1)
    outputindex r2, 0, 1
    output 0, 0, r2, r5
  )");
  // c4 covers bytes 4..7 of the literals, so the table has to be at least 8 bytes long.
  ASSERT_GE(Script.Constants.GetCount(), 8);
  VmByteCodeError Error;
  ASSERT_TRUE(RunScript(Script, Run, 4, &Error)) << Error.Text;
  // The highest register the script names is r5, which makes six.
  EXPECT_EQ(Seen, 6);
  // Register 4 gives the 2.5 moved into it, and the register outside the run adds 0 from a zeroed
  // cell.
  EXPECT_EQ(Read, 2.5f);
}

}  // namespace
