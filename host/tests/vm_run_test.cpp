// Scripts run by the interpreter against the same computation done natively,
// the data-set duties (output counters, compaction, persistent ids) and the
// semantics of single ops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/tests/vm_test_support.h"

namespace {

// The script of the acceptance case: per instance, from (a, b, c):
//   s = a + b; p = s * c; big = p > 2.5; v = big ? p : -p
//   keep only instances whose a < 0.9; write v and (s, index) for them.
constexpr std::string_view CombineScript = R"(
  input  r0, 0, 0        ; a
  input  r1, 0, 1        ; b
  input  r2, 0, 2        ; c
  add    r3, r0, r1      ; s
  mul    r4, r3, r2      ; p
  cmpgt  r5, r4, 2.5
  neg    r6, r4
  select r7, r5, r4, r6  ; v
  cmplt  r8, r0, 0.9
  outputindex r9, 0, r8
  output 0, 0, r9, r7
  output 0, 1, r9, r3
  index  r10
  output 0, 2, r9, r10
)";

TEST(VmRun, ScriptEqualsNativeComputationOverAThousandInstances) {
  constexpr int32_t N = 1000;  // not a multiple of the batch size
  TestRows In(3, N);
  TestRows Out(3, N);
  for (int32_t i = 0; i < N; ++i) {
    In.SetFloat(0, i, float(i % 17) / 16.0f);
    In.SetFloat(1, i, float(i) * 0.01f - 3.0f);
    In.SetFloat(2, i, 1.0f + float(i % 5));
  }
  VmDataSetRecord Records[1];
  BindRecord(Records[0], &In, &Out);
  TestRun Run;
  Run.Records = Records;
  const VmAssembledScript Script = AssembleOrFail(CombineScript);
  VmByteCodeError Error;
  ASSERT_TRUE(RunScript(Script, Run, N, &Error)) << Error.Text;

  int32_t Written = 0;
  for (int32_t i = 0; i < N; ++i) {
    const float A = In.GetFloat(0, i), B = In.GetFloat(1, i), C = In.GetFloat(2, i);
    const float S = A + B;
    const float P = S * C;
    const float V = P > 2.5f ? P : -P;
    if (!(A < 0.9f)) continue;
    ASSERT_EQ(Out.GetFloat(0, Written), V) << "instance " << i;
    ASSERT_EQ(Out.GetFloat(1, Written), S) << "instance " << i;
    ASSERT_EQ(Out.GetInt(2, Written), i) << "instance " << i;
    ++Written;
  }
  EXPECT_EQ(Records[0].OutputCounter, Written - 1);
  EXPECT_LT(Written, N);  // some instances were dropped
}

TEST(VmRun, StartInstanceOffsetsBothTablesAndCounterStaysRunRelative) {
  TestRows In(1, 20);
  TestRows Out(1, 20);
  for (int32_t i = 0; i < 20; ++i) In.SetFloat(0, i, float(i));
  VmDataSetRecord Records[1];
  BindRecord(Records[0], &In, &Out, 5);
  TestRun Run;
  Run.Records = Records;
  const VmAssembledScript Script = AssembleOrFail(R"(
    input r0, 0, 0
    mul   r1, r0, 10
    outputindex r2, 0, -1
    output 0, 0, r2, r1
  )");
  ASSERT_TRUE(RunScript(Script, Run, 3));
  EXPECT_EQ(Records[0].OutputCounter, 2);
  for (int32_t i = 0; i < 20; ++i) {
    const float Expected = (i >= 5 && i < 8) ? float(i) * 10.0f : 0.0f;
    EXPECT_EQ(Out.GetFloat(0, i), Expected) << "row " << i;
  }
}

TEST(VmRun, ParametersAreReadFromTheChunksBehindTheLiterals) {
  OneSlotRun S(2, 8);
  const float ChunkA[2] = {100.0f, 200.0f};
  const int32_t ChunkB[1] = {7};
  S.Run.AddChunk(ChunkA, sizeof(ChunkA));
  S.Run.AddChunk(ChunkB, sizeof(ChunkB));
  ASSERT_TRUE(S.Execute(R"(
    add  r0, p4, 0.5     ; ChunkA[1] + literal
    addi r1, p8, 1       ; ChunkB[0] + literal
    outputindex r2, 0, 1
    output 0, 0, r2, r0
    output 0, 1, r2, r1
  )", 8));
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(S.Out.GetFloat(0, i), 200.5f);
    EXPECT_EQ(S.Out.GetInt(1, i), 8);
  }
}

TEST(VmRun, NothingRunsForZeroInstancesButTheProgramIsStillChecked) {
  OneSlotRun S(1, 4);
  EXPECT_TRUE(S.Execute("outputindex r0, 0, 1\noutput 0, 0, r0, 1.0", 0));
  EXPECT_EQ(S.Records[0].OutputCounter, -1);
  VmByteCodeError Error;
  EXPECT_FALSE(S.Execute("outputindex r0, 3, 1", 0, &Error));
  EXPECT_EQ(Error.Fault, VmByteCodeFault::DataSetSlotOutOfRange);
}

// Op semantics that differ from a plain C++ expression, or that a wrong
// kernel (swapped operands, wrong constant broadcast) would get wrong.
struct OpCase {
  const char* Script;  // writes its result to r0 for one instance
  uint32_t Expected;   // bits of the result
};

uint32_t FloatBits(float Value) {
  uint32_t Bits;
  std::memcpy(&Bits, &Value, 4);
  return Bits;
}

class VmOpSemantics : public ::testing::TestWithParam<OpCase> {};

// Holds the runs of a scope to the baseline kernels (Wide false) or lets
// the processor pick (true: the AVX2 ones where it runs them).
struct KernelSetScope {
  explicit KernelSetScope(bool Wide) { SetVmWideKernelsAllowedForTesting(Wide); }
  ~KernelSetScope() { SetVmWideKernelsAllowedForTesting(true); }
};

TEST_P(VmOpSemantics, GivesTheDocumentedResult) {
  const OpCase& Case = GetParam();
  for (const bool Wide : {true, false}) {
    KernelSetScope Kernels(Wide);
    OneSlotRun S(1, 4);
    ASSERT_TRUE(S.Execute(std::string(Case.Script) + "\noutputindex r1, 0, 1\noutput 0, 0, r1, r0\n", 1));
    EXPECT_EQ(S.Out.Lanes[0], Case.Expected) << Case.Script << (Wide ? " (wide kernels)" : " (baseline kernels)");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ops, VmOpSemantics,
    ::testing::Values(
        OpCase{"sub r0, 1.0, 3.0", FloatBits(-2.0f)},
        OpCase{"div r0, 1.0, 4.0", FloatBits(0.25f)},
        OpCase{"mad r0, 2.0, 3.0, 1.0", FloatBits(7.0f)},
        OpCase{"lerp r0, 2.0, 4.0, 0.25", FloatBits(2.5f)},
        OpCase{"clamp r0, 5.0, 0.0, 1.0", FloatBits(1.0f)},
        OpCase{"clamp r0, -5.0, 0.0, 1.0", FloatBits(0.0f)},
        OpCase{"frac r0, -1.25", FloatBits(0.75f)},
        OpCase{"rsq r0, 4.0", FloatBits(0.5f)},
        OpCase{"subi r0, 3, 10", uint32_t(-7)},
        OpCase{"divi r0, 7, -2", uint32_t(-3)},
        OpCase{"divi r0, 7, 0", 0u},
        OpCase{"divi r0, -2147483648, -1", 0x80000000u},
        OpCase{"addi r0, 2147483647, 1", 0x80000000u},
        OpCase{"shl r0, 1, 33", 2u},
        OpCase{"shr r0, -1, 28", 0xfu},
        OpCase{"f2i r0, -2.75", uint32_t(-2)},
        OpCase{"f2i r0, nan", 0u},
        OpCase{"f2i r0, 1e20", 0x7fffffffu},
        OpCase{"f2i r0, -1e20", 0x80000000u},
        OpCase{"i2f r0, -3", FloatBits(-3.0f)},
        OpCase{"cmplt r0, 1.0, 2.0", 0xffffffffu},
        OpCase{"cmplt r0, 2.0, 1.0", 0u},
        OpCase{"cmpne r0, nan, nan", 0xffffffffu},
        OpCase{"cmpgei r0, -1, -1", 0xffffffffu},
        OpCase{"select r0, 5, 1.5, 2.5", FloatBits(1.5f)},
        OpCase{"select r0, 0, 1.5, 2.5", FloatBits(2.5f)},
        OpCase{"absi r0, -2147483648", 0x80000000u},
        OpCase{"mov r0, 0x3f800000i", FloatBits(1.0f)},
        OpCase{"mov r2, 3.0\nmov r3, 2.0\npow r0, r2, r3", FloatBits(9.0f)}),
    [](const ::testing::TestParamInfo<OpCase>& Info) {
      // The mnemonic and the case number: "sub_0", "divi_10".
      std::string Name(Info.param.Script, std::strcspn(Info.param.Script, " "));
      return Name + "_" + std::to_string(Info.index);
    });

// Readers of an input register take whole batches straight from the row;
// a row that an output op of the same run rewrites is read through the
// register copy instead, which keeps the values from before the write.
TEST(VmRun, InputRegistersKeepTheirValuesWhenTheRunRewritesTheirRow) {
  constexpr int32_t N = 2 * VmBatchSize + 40;  // two whole batches and a partial one
  struct Case {
    bool SameRows;  // input and output share one table
  };
  for (const Case Bound : {Case{false}, Case{true}}) {
    TestRows In(2, N);
    TestRows Separate(2, N);
    TestRows& Out = Bound.SameRows ? In : Separate;
    for (int32_t i = 0; i < N; ++i) {
      In.SetFloat(0, i, float(i));
      In.SetFloat(1, i, 0.5f * float(i));
    }
    VmDataSetRecord Records[1];
    BindRecord(Records[0], &In, &Out);
    TestRun Run;
    Run.Records = Records;
    const VmAssembledScript Script = AssembleOrFail(R"(
      input r0, 0, 0
      input r1, 0, 1
      outputindex r2, 0, -1
      output 0, 0, r2, -1.0
      add r3, r0, r1
      output 0, 1, r2, r3
    )");
    ASSERT_TRUE(RunScript(Script, Run, N));
    for (int32_t i = 0; i < N; ++i) {
      ASSERT_EQ(Out.GetFloat(0, i), -1.0f) << "instance " << i;
      ASSERT_EQ(Out.GetFloat(1, i), 1.5f * float(i)) << "instance " << i << (Bound.SameRows ? " (same rows)" : "");
    }
  }
}

// A register read before any op of the run writes it reads zero, also when
// an earlier run on the same thread left a value in its place.
TEST(VmRun, ARegisterReadBeforeItIsWrittenReadsZeroInEveryRun) {
  for (int32_t Run = 0; Run < 2; ++Run) {
    OneSlotRun S(1, 100);
    ASSERT_TRUE(S.Execute(R"(
      add r0, r5, 1.0
      outputindex r1, 0, -1
      output 0, 0, r1, r0
      mov r5, 7.0
    )", 100));
    for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(S.Out.GetFloat(0, i), 1.0f) << "run " << Run << ", instance " << i;
  }
}

// Every elementwise op, each input a register or a constant, over lanes of
// special values (signed zeros, infinities, nan, denormals, integer limits)
// in a run whose last batch is partial: the AVX2 kernels and the baseline
// ones give the same bits.
TEST(VmRun, WideAndBaselineKernelsGiveTheSameBitsForEveryElementwiseOp) {
  constexpr int32_t N = VmBatchSize + 77;
  const uint32_t Specials[] = {0x00000000u, 0x80000000u, 0x3f800000u, 0xbf800000u, 0x7f800000u, 0xff800000u,
                               0x7fc00000u, 0x00000001u, 0x807fffffu, 0x7f7fffffu, 0x4b000001u, 0x3effffffu,
                               0xc0490fdbu, 0x7fffffffu, 0x00000003u, 0xfffffffdu, 0x0000001fu, 0x42f60000u};
  TestRows In(3, N);
  for (int32_t i = 0; i < N; ++i) {
    for (int32_t c = 0; c < 3; ++c) {
      In.Lanes[size_t(c) * N + size_t(i)] = Specials[size_t(i * (c + 1) + c * 5) % std::size(Specials)];
    }
  }
  int32_t Checked = 0;
  for (const VmOpInfo& Info : GetVmOpTable()) {
    const bool Elementwise = Info.NumOperands >= 2 && Info.Kinds[0] == VmOperandKind::Output &&
                             Info.Kinds[1] != VmOperandKind::Immediate && Info.Kinds[1] != VmOperandKind::Output;
    if (!Elementwise) continue;
    const int32_t Inputs = Info.NumOperands - 1;
    for (int32_t Mask = 0; Mask < (1 << Inputs); ++Mask) {
      // Constant k takes a value of its own: 1.5, -2.5, 3.5, or -7, 3, 33 as ints.
      static const char* const FloatConstants[] = {"1.5", "-2.5", "3.5"};
      static const char* const IntConstants[] = {"-7", "3", "33"};
      std::string Text = "input r0, 0, 0\ninput r1, 0, 1\ninput r2, 0, 2\n" + std::string(Info.Name) + " r3";
      for (int32_t k = 0; k < Inputs; ++k) {
        const bool Int = Info.Kinds[k + 1] == VmOperandKind::InputInt;
        Text += ", " + ((Mask >> k & 1) ? std::string((Int ? IntConstants : FloatConstants)[k]) : "r" + std::to_string(k));
      }
      Text += "\noutputindex r4, 0, -1\noutput 0, 0, r4, r3\n";
      std::vector<uint32_t> Results[2];
      for (const bool Wide : {true, false}) {
        KernelSetScope Kernels(Wide);
        OneSlotRun S(1, N, &In);
        ASSERT_TRUE(S.Execute(Text, N)) << Text;
        Results[Wide].assign(S.Out.Lanes.begin(), S.Out.Lanes.end());
      }
      for (int32_t i = 0; i < N; ++i) {
        ASSERT_EQ(Results[1][size_t(i)], Results[0][size_t(i)]) << Text << "instance " << i;
      }
      ++Checked;
    }
  }
  EXPECT_GT(Checked, 150);  // every elementwise op and constant mask was run
}

// Holds the runs of a scope to streaming their rows (fetched ahead, written
// past the cache) or to keeping them in the cache, whatever their size.
struct StreamingScope {
  explicit StreamingScope(bool Streaming) { SetVmStreamingThresholdForTesting(Streaming ? 0 : INT64_MAX); }
  ~StreamingScope() { SetVmStreamingThresholdForTesting(-1); }
};

// A streaming run writes its outputs past the cache, 16 bytes at a time
// from the first aligned lane: the rows hold the same values as a cached
// run's, wherever the block of indices starts (the counter and the start
// instance set how the first lane is aligned), on a batch that drops an
// instance and on a partial last batch, and nothing past the rows handed
// out is written.
TEST(VmRun, StreamingAndCachedRunsWriteTheSameRows) {
  constexpr int32_t N = 2 * VmBatchSize + 13;
  constexpr uint32_t Untouched = 0xdeadbeefu;
  struct Case {
    const char* Name;
    int32_t Counter;  // the output counter when the run starts
    int32_t Start;    // the record's start instance
    bool DropOne;     // instance 300 (second batch) is dropped
  };
  const Case Cases[] = {
      {"aligned", -1, 0, false},      {"one lane in", 0, 0, false},  {"three lanes in", 2, 0, false},
      {"start offset", -1, 5, false}, {"drop in a batch", -1, 0, true}, {"drop and offsets", 1, 3, true},
  };
  const VmAssembledScript Script = AssembleOrFail(R"(
    input r0, 0, 0
    input r1, 0, 1
    add r2, r0, r1
    cmpne r3, r0, p0
    outputindex r4, 0, r3
    output 0, 0, r4, r0
    output 0, 1, r4, r2
  )");
  for (const Case& C : Cases) {
    const int32_t Capacity = C.Start + C.Counter + 1 + N + 8;
    TestRows In(2, Capacity);
    for (int32_t i = 0; i < Capacity; ++i) {
      In.SetFloat(0, i, float(i - C.Start));
      In.SetFloat(1, i, 0.25f * float(i));
    }
    const float Dropped = C.DropOne ? 300.0f : -1.0f;
    std::vector<uint32_t> Rows[2];
    for (const bool Streaming : {false, true}) {
      StreamingScope Scope(Streaming);
      TestRows Out(2, Capacity);
      std::fill(Out.Lanes.begin(), Out.Lanes.end(), Untouched);
      VmDataSetRecord Records[1];
      BindRecord(Records[0], &In, &Out, C.Start);
      Records[0].OutputCounter = C.Counter;
      TestRun Run;
      Run.Records = Records;
      Run.AddChunk(&Dropped, 4);
      ASSERT_TRUE(RunScript(Script, Run, N)) << C.Name;
      const int32_t Kept = N - (C.DropOne ? 1 : 0);
      ASSERT_EQ(Records[0].OutputCounter, C.Counter + Kept) << C.Name;
      int32_t Row = C.Start + C.Counter + 1;
      for (int32_t i = 0; i < N; ++i) {
        if (C.DropOne && i == 300) continue;
        ASSERT_EQ(Out.GetFloat(0, Row), float(i)) << C.Name << ", instance " << i;
        ASSERT_EQ(Out.GetFloat(1, Row), float(i) + 0.25f * float(i + C.Start)) << C.Name << ", instance " << i;
        ++Row;
      }
      for (int32_t c = 0; c < 2; ++c) {
        for (int32_t i = 0; i < Capacity; ++i) {
          const bool Written = i >= C.Start + C.Counter + 1 && i < Row;
          if (!Written) {
            ASSERT_EQ(uint32_t(Out.GetInt(c, i)), Untouched) << C.Name << ", row " << c << " lane " << i;
          }
        }
      }
      Rows[Streaming] = Out.Lanes;
    }
    EXPECT_EQ(Rows[0], Rows[1]) << C.Name;
  }
}

TEST(VmRun, DiscardedResultsLeaveEveryRegisterAlone) {
  OneSlotRun S(1, 4);
  ASSERT_TRUE(S.Execute(R"(
    mov r0, 4.0
    add _, r0, 1.0
    mul _, r0, r0
    outputindex r1, 0, 1
    output 0, 0, r1, r0
  )", 4));
  const TestRows& Out = S.Out;
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Out.GetFloat(0, i), 4.0f);
}

TEST(VmRun, RandomFollowsTheRunGeneratorFromItsSeed) {
  OneSlotRun S(1, 200);
  SetVmRandomSeed(12345u);
  ASSERT_TRUE(S.Execute(R"(
    random r0
    outputindex r1, 0, 1
    output 0, 0, r1, r0
  )", 200));
  const TestRows& Out = S.Out;
  // The first run after seeding starts from the seed itself.
  VmContext Reference;
  Reference.RandomState = 12345u;
  for (int32_t i = 0; i < 200; ++i) {
    const float Expected = Reference.NextRandom();
    ASSERT_EQ(Out.GetFloat(0, i), Expected) << "instance " << i;
    ASSERT_GE(Expected, 0.0f);
    ASSERT_LT(Expected, 1.0f);
  }
}

TEST(VmRun, OutputIndicesAreHandedOutInInstanceOrderAcrossBatches) {
  constexpr int32_t N = 3 * VmBatchSize + 7;
  TestRows In(1, N);
  for (int32_t i = 0; i < N; ++i) In.SetInt(0, i, i);
  OneSlotRun S(1, N, &In);
  // Keep instances whose number is not a multiple of 3.
  ASSERT_TRUE(S.Execute(R"(
    input r0, 0, 0
    divi  r1, r0, 3
    muli  r1, r1, 3
    cmpnei r2, r1, r0
    outputindex r3, 0, r2
    output 0, 0, r3, r0
  )", N));
  int32_t Row = 0;
  for (int32_t i = 0; i < N; ++i) {
    if (i % 3 == 0) continue;
    ASSERT_EQ(S.Out.GetInt(0, Row), i);
    ++Row;
  }
  EXPECT_EQ(S.Records[0].OutputCounter, Row - 1);
}

TEST(VmRun, OutputIgnoresIndicesThatWereNeverHandedOut) {
  TestRows Out(1, 8);
  for (int32_t i = 0; i < 8; ++i) Out.SetInt(0, i, -5);
  VmDataSetRecord Records[1];
  BindRecord(Records[0], nullptr, &Out);
  TestRun Run;
  Run.Records = Records;
  // Two indices handed out (0, 1) but the script writes at 0..3 and at -7.
  const VmAssembledScript Script = AssembleOrFail(R"(
    index r0
    cmplti r1, r0, 2
    outputindex r2, 0, r1
    output 0, 0, r0, 9
    output 0, 0, -7, 9
  )");
  ASSERT_TRUE(RunScript(Script, Run, 4));
  EXPECT_EQ(Out.GetInt(0, 0), 9);
  EXPECT_EQ(Out.GetInt(0, 1), 9);
  for (int32_t i = 2; i < 8; ++i) EXPECT_EQ(Out.GetInt(0, i), -5) << "row " << i;
}

// Persistent ids: a data set with 6 ids, 4 of them free.
struct IdTables {
  DynArray<int32_t> FreeIds{5, 4, 3, 2, 0, 0};  // live: the first NumFreeIds
  int32_t NumFreeIds = 4;
  DynArray<int32_t> SpawnedIds;
  int32_t MaxUsedId = -1;
  DynArray<int32_t> IdToIndex{-1, -1, -1, -1, -1, -1};

  void Attach(VmDataSetRecord& Record, uint32_t Tag) {
    Record.FreeIds = &FreeIds;
    Record.NumFreeIds = &NumFreeIds;
    Record.SpawnedIds = &SpawnedIds;
    Record.MaxUsedId = &MaxUsedId;
    Record.IdToIndex = &IdToIndex;
    Record.IdAcquireTag = Tag;
  }
};

TEST(VmRun, SpawnAcquiresIdsLowestFirstAndRecordsWhereTheyLive) {
  IdTables Ids;
  TestRows Out(2, 8);
  VmDataSetRecord Records[1];
  BindRecord(Records[0], nullptr, &Out, 1);
  Ids.Attach(Records[0], 77);
  TestRun Run;
  Run.Records = Records;
  const VmAssembledScript Script = AssembleOrFail(R"(
    acquireid r0, r1, 0
    outputindex r2, 0, 1
    output 0, 0, r2, r0
    output 0, 1, r2, r1
    updateid 0, r0, r2
  )");
  ASSERT_TRUE(RunScript(Script, Run, 3));
  // Ids are taken from the end of the live pool: 2, 3, 4.
  EXPECT_EQ(Ids.NumFreeIds, 1);
  ASSERT_EQ(Ids.SpawnedIds.GetCount(), 3);
  EXPECT_EQ(Ids.SpawnedIds[0], 2);
  EXPECT_EQ(Ids.SpawnedIds[1], 3);
  EXPECT_EQ(Ids.SpawnedIds[2], 4);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Out.GetInt(0, 1 + i), 2 + i);
    EXPECT_EQ(Out.GetInt(1, 1 + i), 77);
    EXPECT_EQ(Ids.IdToIndex[2 + i], 1 + i);  // rows counted from the table start
  }
  EXPECT_EQ(Ids.MaxUsedId, 4);
}

TEST(VmRun, AnExhaustedIdPoolGivesMinusOneInsteadOfReadingPastIt) {
  IdTables Ids;
  Ids.NumFreeIds = 1;
  TestRows Out(1, 4);
  VmDataSetRecord Records[1];
  BindRecord(Records[0], nullptr, &Out);
  Ids.Attach(Records[0], 1);
  TestRun Run;
  Run.Records = Records;
  const VmAssembledScript Script = AssembleOrFail(R"(
    acquireid r0, _, 0
    outputindex r2, 0, 1
    output 0, 0, r2, r0
  )");
  ASSERT_TRUE(RunScript(Script, Run, 3));
  EXPECT_EQ(Out.GetInt(0, 0), 5);
  EXPECT_EQ(Out.GetInt(0, 1), -1);
  EXPECT_EQ(Out.GetInt(0, 2), -1);
  EXPECT_EQ(Ids.NumFreeIds, 0);
  EXPECT_EQ(Ids.SpawnedIds.GetCount(), 1);
}

TEST(VmRun, UpdateReturnsTheIdsOfDroppedInstancesToThePool) {
  IdTables Ids;
  Ids.NumFreeIds = 2;  // ids 0, 1 and 4, 5 ... pretend 2..5 are live
  Ids.FreeIds = DynArray<int32_t>{0, 1, 0, 0, 0, 0};
  TestRows In(1, 4);
  for (int32_t i = 0; i < 4; ++i) In.SetInt(0, i, 2 + i);  // ids 2, 3, 4, 5
  TestRows Out(1, 4);
  VmDataSetRecord Records[1];
  BindRecord(Records[0], &In, &Out);
  Ids.Attach(Records[0], 1);
  TestRun Run;
  Run.Records = Records;
  // Instances 1 and 2 (ids 3 and 4) die.
  const VmAssembledScript Script = AssembleOrFail(R"(
    input r0, 0, 0
    index r1
    cmpeqi r2, r1, 1
    cmpeqi r3, r1, 2
    or     r2, r2, r3
    not    r2, r2
    outputindex r4, 0, r2
    output 0, 0, r4, r0
    updateid 0, r0, r4
  )");
  ASSERT_TRUE(RunScript(Script, Run, 4));
  EXPECT_EQ(Ids.NumFreeIds, 4);
  EXPECT_EQ(Ids.FreeIds[2], 3);
  EXPECT_EQ(Ids.FreeIds[3], 4);
  EXPECT_EQ(Ids.IdToIndex[2], 0);
  EXPECT_EQ(Ids.IdToIndex[5], 1);
  EXPECT_EQ(Ids.IdToIndex[3], -1);
  EXPECT_EQ(Ids.MaxUsedId, 5);
  EXPECT_EQ(Records[0].OutputCounter, 1);
}

// Runs on several threads may share one data-set record: the output counter
// hands each batch its own block of rows, and ids are taken and recorded
// under the record's lock, so no row and no id is handed out twice.
TEST(VmRun, ConcurrencyRunsSharingOneRecordHandOutDistinctRowsAndIds) {
  constexpr int32_t Threads = 4;
  constexpr int32_t PerRun = 3 * VmBatchSize + 50;
  constexpr int32_t Total = Threads * PerRun;
  IdTables Ids;
  Ids.FreeIds.Empty();
  Ids.IdToIndex.Empty();
  for (int32_t Id = Total - 1; Id >= 0; --Id) Ids.FreeIds.Add(Id);
  for (int32_t Id = 0; Id < Total; ++Id) Ids.IdToIndex.Add(-1);
  Ids.NumFreeIds = Total;
  TestRows Out(2, Total);
  VmDataSetRecord Records[1];
  BindRecord(Records[0], nullptr, &Out);
  Ids.Attach(Records[0], 9);
  const VmAssembledScript Script = AssembleOrFail(R"(
    acquireid r0, _, 0
    index r1
    outputindex r2, 0, 1
    output 0, 0, r2, r0
    output 0, 1, r2, r1
    updateid 0, r0, r2
  )");
  std::vector<std::thread> Workers;
  std::atomic<int32_t> Failed{0};
  for (int32_t t = 0; t < Threads; ++t) {
    Workers.emplace_back([&] {
      TestRun Run;
      Run.Records = Records;
      if (!RunScript(Script, Run, PerRun)) Failed.fetch_add(1);
    });
  }
  for (std::thread& Worker : Workers) Worker.join();
  ASSERT_EQ(Failed.load(), 0);

  EXPECT_EQ(Records[0].OutputCounter, Total - 1);
  EXPECT_EQ(Ids.NumFreeIds, 0);
  EXPECT_EQ(Ids.MaxUsedId, Total - 1);
  ASSERT_EQ(Ids.SpawnedIds.GetCount(), Total);
  std::vector<int32_t> RowOfId(size_t(Total), -1);
  for (int32_t Row = 0; Row < Total; ++Row) {
    const int32_t Id = Out.GetInt(0, Row);
    ASSERT_TRUE(Id >= 0 && Id < Total) << "row " << Row;
    ASSERT_EQ(RowOfId[size_t(Id)], -1) << "id " << Id << " written to two rows";
    RowOfId[size_t(Id)] = Row;
    ASSERT_EQ(Ids.IdToIndex[Id], Row) << "id " << Id;
  }
  // Every run wrote each of its instance numbers once.
  std::vector<int32_t> TimesWritten(size_t(PerRun), 0);
  for (int32_t Row = 0; Row < Total; ++Row) {
    const int32_t Instance = Out.GetInt(1, Row);
    ASSERT_TRUE(Instance >= 0 && Instance < PerRun) << "row " << Row;
    ++TimesWritten[size_t(Instance)];
  }
  for (int32_t i = 0; i < PerRun; ++i) ASSERT_EQ(TimesWritten[size_t(i)], Threads) << i;
  std::vector<bool> Spawned(size_t(Total), false);
  for (const int32_t Id : Ids.SpawnedIds) {
    ASSERT_FALSE(Spawned[size_t(Id)]) << "id " << Id << " acquired twice";
    Spawned[size_t(Id)] = true;
  }
}

}  // namespace
