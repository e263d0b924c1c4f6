// Malformed programs are refused before anything runs; the assembler's
// errors name the line; the optimized program gives the same results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/testing/log_capture.h"
#include "host/tests/vm_test_support.h"

namespace {

// A program as 16-bit words.
struct Words {
  // Bytes() views this vector, so a span taken from it is good only while the Words lives and Data
  // is not resized.
  std::vector<uint16_t> Data;
  // The length is in bytes, two per word, so a program built from words is always of even length;
  // odd lengths need a raw byte array.
  std::span<const uint8_t> Bytes() const {
    return {reinterpret_cast<const uint8_t*>(Data.data()), Data.size() * 2};
  }
};

// Packs the op code into the low byte and High into the high byte. Call carries its operand count
// there, inputs and outputs together; the plain ops used here leave it 0. High must fit in 8 bits,
// as the cast drops the rest.
constexpr uint16_t Op(VmOp Code, uint16_t High = 0) { return uint16_t(uint8_t(Code) | (High << 8)); }
// An operand with the flag set names a register; without it the same number is a byte offset into
// the constants. So R(1) is register 1, while a bare 8 is the constant at byte 8.
constexpr uint16_t R(uint16_t Index) { return uint16_t(VmRegisterOperandFlag | Index); }

// OpCount is the count handed to the validator, which some cases set wrong on purpose. FailingOp
// counts from 0, and is -1 when the fault belongs to the program as a whole.
struct RefusalCase {
  const char* Name;
  std::vector<uint16_t> Program;
  int32_t OpCount;
  VmByteCodeFault Fault;
  int32_t FailingOp;
};

// Every case would, if it ran, write 99 to row 0 of slot 0 first.
std::vector<uint16_t> WriteMarker() {
  // Nine words, two ops. OutputIndex fills r0 for slot 0 with the mask at constant byte 4 (-1, all
  // instances pass); Output then writes the constant at byte 0 (99) to slot 0, component 0, at the
  // indices in r0.
  return {Op(VmOp::OutputIndex), R(0), 0, 4, Op(VmOp::Output), 0, 0, R(0), 0};
}

// Puts Tail behind the two marker ops, so the first op of Tail has index 2 and a one-op tail makes
// an op count of 3. The FailingOp values in the cases rest on this.
std::vector<uint16_t> Then(std::vector<uint16_t> Tail) {
  std::vector<uint16_t> Program = WriteMarker();
  Program.insert(Program.end(), Tail.begin(), Tail.end());
  return Program;
}

class VmRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Checks the reported fault and also that the marker ops, valid and placed ahead of the bad op,
// left no trace. A validator that checked each op just before running it would fail here.
TEST_P(VmRefusal, IsRefusedWithItsFaultAndNothingRuns) {
  const RefusalCase& Case = GetParam();
  // Two rows make components 0 and 1 valid, so the cases use component 2 as the first one out of
  // range.
  TestRows In(2, 8);
  TestRows Out(2, 8);
  VmDataSetRecord Records[2];
  BindRecord(Records[0], &In, &Out);  // slot 1 stays unbound
  // Constants: byte 0 = 99 (int), byte 4 = -1 (mask); one chunk of 8 bytes.
  const int32_t Chunk[2] = {99, -1};
  // Function 0 is bound, 1 is present but unbound, and 2 is past the end, which lets the cases
  // tell FunctionNotBound from FunctionOutOfRange.
  VmBoundFunction Functions[2] = {VmBoundFunction::CreateLambda([](VmContext&) {}),
                                  VmBoundFunction()};
  Words Program{Case.Program};
  LogCapture Log;
  VmByteCodeError Error;
  const uint8_t* Bases[1] = {reinterpret_cast<const uint8_t*>(Chunk)};
  const int32_t Sizes[1] = {8};
  // The script's own constants are empty, so constant byte 0 is the start of Chunk and the valid
  // range is bytes 0 to 7.
  const bool Ran = RunVmBytecode(Program.Bytes(), {}, Case.OpCount, 1, Bases, Sizes, Records,
                                 Functions, {}, 8, &Error);
  EXPECT_FALSE(Ran);
  EXPECT_EQ(Error.Fault, Case.Fault) << Error.Text;
  EXPECT_EQ(Error.OpIndex, Case.FailingOp) << Error.Text;
  EXPECT_NE(Error.Text[0], 0);
  // BindRecord set the counter to -1 and TestRows starts zeroed, so either value changing means
  // that a marker op ran.
  EXPECT_EQ(Records[0].OutputCounter, -1) << "an op ran";
  EXPECT_EQ(Out.GetInt(0, 0), 0) << "an op ran";
  // An assertion rather than an expectation, because the next line indexes the first message.
  ASSERT_EQ(Log.Texts().size(), 1u);
  EXPECT_NE(Log.Texts()[0].find(u"VM bytecode refused"), std::u16string::npos);
}

// Each case breaks one rule at its limit. A 4-byte constant at byte 8 starts past the 8-byte
// chunk, and one at byte 6 would need bytes 6 to 9. TruncatedCall announces 3 operands and
// supplies one. TrailingWords holds three ops but declares two, so the leftover starts at index 2;
// TooFewOps holds two but declares three, so no single op is to blame and the index is -1.
INSTANTIATE_TEST_SUITE_P(
    Programs, VmRefusal,
    ::testing::Values(
        RefusalCase{"UnknownOp", Then({0x00ee}), 3, VmByteCodeFault::UnknownOp, 2},
        RefusalCase{"HighByteOnPlainOp", Then({uint16_t(Op(VmOp::Mov) | 0x100), R(1), 0}), 3,
                    VmByteCodeFault::BadOpWord, 2},
        RefusalCase{"TruncatedOperands", Then({Op(VmOp::Add), R(1), R(0)}), 3,
                    VmByteCodeFault::Truncated, 2},
        RefusalCase{"TruncatedCall", Then({Op(VmOp::Call, 3), 0, 1, 0}), 3,
                    VmByteCodeFault::Truncated, 2},
        RefusalCase{"TrailingWords", Then({Op(VmOp::Index), R(1)}), 2,
                    VmByteCodeFault::TrailingBytes, 2},
        RefusalCase{"TooFewOps", WriteMarker(), 3, VmByteCodeFault::OpCountMismatch, -1},
        RefusalCase{"RegisterOutOfRange", Then({Op(VmOp::Index), uint16_t(VmMaxRegisters)}), 3,
                    VmByteCodeFault::RegisterOutOfRange, 2},
        RefusalCase{"InputRegisterOutOfRange", Then({Op(VmOp::Neg), R(1), R(5000)}), 3,
                    VmByteCodeFault::RegisterOutOfRange, 2},
        RefusalCase{"ConstantPastTheChunks", Then({Op(VmOp::Neg), R(1), 8}), 3,
                    VmByteCodeFault::ConstantOutOfRange, 2},
        RefusalCase{"ConstantStraddlingAChunkEnd", Then({Op(VmOp::Neg), R(1), 6}), 3,
                    VmByteCodeFault::ConstantOutOfRange, 2},
        RefusalCase{"FunctionOutOfRange", Then({Op(VmOp::Call, 1), 2, 0, R(1)}), 3,
                    VmByteCodeFault::FunctionOutOfRange, 2},
        RefusalCase{"FunctionNotBound", Then({Op(VmOp::Call, 1), 1, 0, R(1)}), 3,
                    VmByteCodeFault::FunctionNotBound, 2},
        RefusalCase{"CallInputsExceedOperands", Then({Op(VmOp::Call, 1), 0, 2, R(1)}), 3,
                    VmByteCodeFault::CallOperandMismatch, 2},
        RefusalCase{"DataSetSlotOutOfRange", Then({Op(VmOp::Input), R(1), 2, 0}), 3,
                    VmByteCodeFault::DataSetSlotOutOfRange, 2},
        RefusalCase{"UnboundSlot", Then({Op(VmOp::Input), R(1), 1, 0}), 3,
                    VmByteCodeFault::DataSetTableMissing, 2},
        RefusalCase{"ComponentOutOfRange", Then({Op(VmOp::Input), R(1), 0, 2}), 3,
                    VmByteCodeFault::DataSetComponentOutOfRange, 2},
        RefusalCase{"OutputComponentOutOfRange", Then({Op(VmOp::Output), 0, 9, R(0), R(0)}), 3,
                    VmByteCodeFault::DataSetComponentOutOfRange, 2},
        RefusalCase{"IdOpsWithoutIdTables", Then({Op(VmOp::AcquireId), R(1), R(2), 0}), 3,
                    VmByteCodeFault::IdTablesMissing, 2},
        // A second block of indices on one slot would write past the n rows
        // the caller sized the destination for.
        RefusalCase{"SecondOutputIndexOnASlot", Then({Op(VmOp::OutputIndex), R(1), 0, 4}), 3,
                    VmByteCodeFault::OutputIndexRepeated, 2}),
    [](const ::testing::TestParamInfo<RefusalCase>& Info) { return std::string(Info.param.Name); });

TEST(VmValidation, OddLengthAndMisalignedProgramsAreRefused) {
  // The first four bytes are one whole op: Index with register 0, whose word 0x8000 is stored low
  // byte first. The alignment makes Bytes + 1 certain to be an odd address, so that call has an
  // even length and fails on alignment alone.
  alignas(4) uint8_t Bytes[8] = {uint8_t(VmOp::Index), 0, 0x00, 0x80, 0};
  VmByteCodeError Error;
  EXPECT_FALSE(ValidateVmByteCode({Bytes, 5}, 1, {}, &Error));
  EXPECT_EQ(Error.Fault, VmByteCodeFault::Truncated);
  EXPECT_FALSE(ValidateVmByteCode({Bytes + 1, 4}, 1, {}, &Error));
  EXPECT_EQ(Error.Fault, VmByteCodeFault::Misaligned);
  EXPECT_TRUE(ValidateVmByteCode({Bytes, 4}, 1, {}, &Error)) << Error.Text;
}

TEST(VmValidation, EachSlotTakesOneOutputIndexAlreadyAtLoadTime) {
  const Words TwoSlots{{Op(VmOp::OutputIndex), R(0), 0, 4, Op(VmOp::OutputIndex), R(1), 1, 4}};
  VmByteCodeError Error;
  EXPECT_TRUE(ValidateVmByteCode(TwoSlots.Bytes(), 2, {}, &Error)) << Error.Text;
  // No data sets are passed at load time, so slot 7 is accepted as a number and just the repeat is
  // refused. The Index op in between shows that the two ops need not be neighbours.
  const Words OneSlotTwice{{Op(VmOp::OutputIndex), R(0), 7, 4, Op(VmOp::Index), R(2),
                            Op(VmOp::OutputIndex), R(1), 7, 4}};
  EXPECT_FALSE(ValidateVmByteCode(OneSlotTwice.Bytes(), 3, {}, &Error));
  EXPECT_EQ(Error.Fault, VmByteCodeFault::OutputIndexRepeated);
  EXPECT_EQ(Error.OpIndex, 2);
  EXPECT_NE(std::string(Error.Text).find("slot 7"), std::string::npos) << Error.Text;
}

TEST(VmValidation, CallsMustMatchTheirCallEntries) {
  const VmAssembledScript Script = AssembleOrFail(R"(
    call A(r0, 1.0) -> (r1)
    call B() -> (r2, r3)
  )");
  const std::span<const uint8_t> Code = BytesOf(Script.ByteCode);
  // One entry for each call in program order, counting inputs plus outputs: A has 2 + 1 = 3, B has
  // 0 + 2 = 2. Wrong differs at the second call, hence op index 1, and Short has no entry for it
  // at all.
  const uint8_t Right[2] = {3, 2};
  const uint8_t Wrong[2] = {3, 3};
  const uint8_t Short[1] = {3};
  VmByteCodeError Error;
  EXPECT_TRUE(ValidateVmByteCode(Code, 2, Right, &Error)) << Error.Text;
  EXPECT_FALSE(ValidateVmByteCode(Code, 2, Wrong, &Error));
  EXPECT_EQ(Error.Fault, VmByteCodeFault::CallOperandMismatch);
  EXPECT_EQ(Error.OpIndex, 1);
  EXPECT_FALSE(ValidateVmByteCode(Code, 2, Short, &Error));
  EXPECT_EQ(Error.Fault, VmByteCodeFault::FunctionOutOfRange);
}

TEST(VmValidation, OptimizedProgramGivesTheSameResults) {
  // The square root goes above 1.5 once r0 * r0 exceeds 4.25. With inputs of i * 0.01 that is from
  // i = 207 (2.07 squared is 4.2849), so 93 of the 300 instances are written and both outcomes of
  // the compare are covered.
  const VmAssembledScript Script = AssembleOrFail(R"(
    input r0, 0, 0
    mad   r1, r0, r0, -2.0
    max   r1, r1, 0.0
    sqrt  r2, r1
    cmpgt r3, r2, 1.5
    outputindex r4, 0, r3
    output 0, 0, r4, r2
  )");
  DynArray<uint8_t> Optimized;
  OptimizeVmByteCode(BytesOf(Script.ByteCode), Optimized, BytesOf(Script.CallOperandCounts));
  ASSERT_FALSE(Optimized.IsEmpty());

  constexpr int32_t N = 300;
  TestRows In(1, N), OutA(1, N), OutB(1, N);
  for (int32_t i = 0; i < N; ++i) In.SetFloat(0, i, float(i) * 0.01f);
  VmDataSetRecord A[1], B[1];
  BindRecord(A[0], &In, &OutA);
  BindRecord(B[0], &In, &OutB);
  TestRun RunA, RunB;
  RunA.Records = A;
  RunB.Records = B;
  ASSERT_TRUE(RunScript(Script, RunA, N));
  // Only the byte code is swapped. The optimized form runs with the constants and op count of the
  // plain script, so optimizing must leave both valid.
  VmAssembledScript Copy = AssembleOrFail("");
  Copy.ByteCode = Optimized;
  Copy.Constants = Script.Constants;
  Copy.OpCount = Script.OpCount;
  ASSERT_TRUE(RunScript(Copy, RunB, N));
  EXPECT_EQ(A[0].OutputCounter, B[0].OutputCounter);
  // Compares the lanes as raw 32-bit words, rows that were not written included, so even a
  // last-bit rounding difference fails.
  EXPECT_EQ(OutA.Lanes, OutB.Lanes);

  // A program whose calls disagree with the entries yields nothing.
  const uint8_t Wrong[1] = {1};
  // The call has two operands but Wrong says one. Optimized still holds the earlier program, so
  // finding it empty proves that a failure clears the output.
  const VmAssembledScript WithCall = AssembleOrFail("call F(r0) -> (r1)");
  LogCapture Log;
  OptimizeVmByteCode(BytesOf(WithCall.ByteCode), Optimized, Wrong);
  EXPECT_TRUE(Optimized.IsEmpty());
}

// Line counts from 1; 0 marks an error found for the script as a whole. Fragment need only occur
// somewhere in the message.
struct AssemblyErrorCase {
  const char* Name;
  const char* Text;
  int32_t Line;
  const char* Fragment;
};

class VmAssemblyErrors : public ::testing::TestWithParam<AssemblyErrorCase> {};

// A failed assembly must leave the script empty, even when earlier lines were good, as with the
// mov before the unknown op.
TEST_P(VmAssemblyErrors, NameTheLineAndTheProblem) {
  const AssemblyErrorCase& Case = GetParam();
  VmAssembledScript Script;
  VmAssemblyError Error;
  EXPECT_FALSE(AssembleVmScript(Case.Text, Script, &Error));
  EXPECT_EQ(Error.Line, Case.Line) << Error.Text;
  EXPECT_NE(std::string(Error.Text).find(Case.Fragment), std::string::npos) << Error.Text;
  EXPECT_EQ(Script.OpCount, 0);
  EXPECT_TRUE(Script.ByteCode.IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VmAssemblyErrors,
    ::testing::Values(AssemblyErrorCase{"UnknownOp", "mov r0, 1\nad r1, r0, r0", 2, "unknown op 'ad'"},
                      AssemblyErrorCase{"TooFewOperands", "add r1, r0", 1, "takes 3 operands"},
                      AssemblyErrorCase{"FractionForAnInteger", "addi r1, r0, 1.5", 1, "not an integer"},
                      AssemblyErrorCase{"ConstantAsTheDestination", "mov 5, r0", 1, "not a register"},
                      AssemblyErrorCase{"RegisterOutOfRange", "mov r99999, r0", 1, "out of range"},
                      AssemblyErrorCase{"ImmediateTooLarge", "input r0, 0, 70000", 1, "immediate"},
                      AssemblyErrorCase{"UnreadableOperand", "add r0, r1, banana", 1, "bad operand"},
                      AssemblyErrorCase{"UnclosedCall", "\n\ncall F(r0 -> (r1)", 3, "call syntax"},
                      AssemblyErrorCase{"ParameterOffsetTooLarge", "mov r0, p32767\nmov r1, 1.0", 0, "parameter offset"},
                      AssemblyErrorCase{"SecondOutputIndex", "outputindex r0, 0, 1\noutputindex r1, 0, 1", 0,
                                        "already has an outputindex op"}),
    [](const ::testing::TestParamInfo<AssemblyErrorCase>& Info) { return std::string(Info.param.Name); });

// Each op here takes four words (op, destination, two inputs), so the last operand of op k is word
// 4k + 3: words 3, 7, 11 and 15. Literals are shared by bit pattern, which is why 2.0 and the
// integer 2 take separate places.
TEST(VmAssembler, LiteralsAreSharedAndParametersSitBehindThem) {
  const VmAssembledScript Script = AssembleOrFail(R"(
    add r0, r1, 2.0     ; literal at byte 0
    mul r0, r0, 2.0     ; the same literal again
    addi r2, r2, 2      ; a different bit pattern: byte 4
    add r0, r0, p8      ; parameter byte 8 -> constant byte 16
  )");
  EXPECT_EQ(Script.Constants.GetCount(), 8);
  const auto* Words16 = reinterpret_cast<const uint16_t*>(Script.ByteCode.GetData());
  EXPECT_EQ(Words16[3], 0);        // first 2.0
  EXPECT_EQ(Words16[7], 0);        // shared
  EXPECT_EQ(Words16[11], 4);       // int 2
  EXPECT_EQ(Words16[15], 8 + 8);   // behind the 8 literal bytes
  float Two;
  std::memcpy(&Two, Script.Constants.GetData(), 4);
  EXPECT_EQ(Two, 2.0f);
}

}  // namespace
