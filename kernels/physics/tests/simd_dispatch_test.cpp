/*
 * Checks how raw processor feature words become a SIMD level, how a level picks a kernel body, and
 * how a module caches its level. Pure classification runs from a table with a fake XCR0 reader,
 * while detection runs against a processor installed through the process-wide CpuId override. A
 * module starts at -1, meaning not yet detected; EnsureSimdLevel fills that in once and later
 * calls keep it. Detection counts are compared as differences, so detections made earlier in the
 * same process don't disturb them.
 */
#include "kernels/physics/simd_dispatch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/cpu_id.h"

namespace {

using namespace simd_features;

// The XCR0 value the classification sees, and how often it was asked for.
uint64_t FakeXcr0 = 0;
int Xcr0Reads = 0;
// Stands in for the XCR0 read and counts its calls. The count matters because the real
// instruction, XGETBV, faults unless the OSXSAVE bit is set, so the classifier has to test that
// bit before it calls the reader.
uint64_t ReadFakeXcr0() {
  ++Xcr0Reads;
  return FakeXcr0;
}

constexpr uint32_t Sse2 = Leaf1EdxSse2;
constexpr uint32_t Sse41 = Leaf1EcxSse41;
constexpr uint32_t OsXsave = Leaf1EcxOsXsave;
constexpr uint32_t Avx = Leaf1EcxAvx;
constexpr uint32_t F16c = Leaf1EcxF16c;
constexpr uint32_t Rdrand = Leaf1EcxRdrand;
constexpr uint32_t Avx2 = Leaf7EbxAvx2;
constexpr uint32_t Avx512F = Leaf7EbxAvx512F;
constexpr uint32_t Avx512Dq = 1u << 17;
constexpr uint32_t Avx512Cd = 1u << 28;
constexpr uint32_t Avx512Bw = 1u << 30;
constexpr uint32_t Avx512Vl = 1u << 31;
constexpr uint32_t Avx512Pf = 1u << 26;
constexpr uint32_t Avx512Er = 1u << 27;
// Everything in leaf 1 ECX that level 3 needs; table rows clear one bit with & ~ to show what that
// bit alone decides.
constexpr uint32_t DesktopEcx = Sse41 | OsXsave | Avx | F16c | Rdrand;

// One row of feature words with the level they must give. ReadsXcr0 is a separate expectation,
// since a row can reach the right level and still read XCR0 when it must not.
struct ClassifyCase {
  const char* Name;
  uint32_t Leaf1Ecx;
  uint32_t Leaf1Edx;
  uint32_t Leaf7Ebx;
  uint64_t Xcr0;
  SimdLevel Expected;
  bool ReadsXcr0;
};

// XCR0 values are masks of register state the system saves: 0x03 lacks the AVX bit, 0x07 has it,
// and 0xE7 adds the three AVX-512 bits 5 to 7. So 0x67, with bit 7 clear, drops a full AVX-512
// feature set from level 5 to 3. Each level also needs the ones beneath it: AVX-512 bits without
// AVX2 stay at 2.
const ClassifyCase ClassifyCases[] = {
    {"avx512 skylake server", DesktopEcx, Sse2, Avx2 | Avx512F | Avx512Dq | Avx512Cd | Avx512Bw | Avx512Vl,
     0xE7, 5, true},
    {"avx512 with zmm state disabled", DesktopEcx, Sse2,
     Avx2 | Avx512F | Avx512Dq | Avx512Cd | Avx512Bw | Avx512Vl, 0x07, 3, true},
    {"avx512 with only Hi16_ZMM disabled", DesktopEcx, Sse2,
     Avx2 | Avx512F | Avx512Dq | Avx512Cd | Avx512Bw | Avx512Vl, 0x67, 3, true},
    {"avx512 pf er cd", DesktopEcx, Sse2, Avx2 | Avx512F | Avx512Pf | Avx512Er | Avx512Cd, 0xE7, 4, true},
    {"avx512 pf er cd and dq but not bw", DesktopEcx, Sse2,
     Avx2 | Avx512F | Avx512Pf | Avx512Er | Avx512Cd | Avx512Dq | Avx512Vl, 0xE7, 4, true},
    {"avx512f alone", DesktopEcx, Sse2, Avx2 | Avx512F, 0xE7, 3, true},
    {"avx512f alone without f16c", DesktopEcx & ~F16c, Sse2, Avx2 | Avx512F, 0xE7, 2, true},
    {"avx512 extensions without avx2", DesktopEcx, Sse2,
     Avx512F | Avx512Dq | Avx512Cd | Avx512Bw | Avx512Vl, 0xE7, 2, true},
    {"avx2 desktop", DesktopEcx, Sse2, Avx2, 0x07, 3, true},
    {"avx2 without f16c", DesktopEcx & ~F16c, Sse2, Avx2, 0x07, 2, true},
    {"avx2 without rdrand", DesktopEcx & ~Rdrand, Sse2, Avx2, 0x07, 2, true},
    {"avx without avx2", DesktopEcx, Sse2, 0, 0x07, 2, true},
    {"avx with the avx state disabled", DesktopEcx, Sse2, Avx2, 0x03, 1, true},
    {"avx without osxsave", DesktopEcx & ~OsXsave, Sse2, Avx2, 0x07, 1, false},
    {"avx without osxsave or sse4.1", Avx | F16c | Rdrand, Sse2, Avx2, 0x07, 0, false},
    {"osxsave without avx", Sse41 | OsXsave, Sse2, 0, 0x07, 1, true},
    {"sse4.1", Sse41, Sse2, 0, 0, 1, false},
    {"sse2 only", 0, Sse2, 0, 0, 0, false},
    {"sse4.1 without sse2", Sse41, 0, 0, 0, 1, false},
    {"nothing", 0, 0, 0, 0, -1, false},
    {"only unrelated bits", 0x0007FFFFu, ~Sse2, 0, 0, -1, false},
};

TEST(SimdDispatchTest, ClassifiesFeatureWordsAndReadsXcr0OnlyWithOsXsave) {
  for (const ClassifyCase& Case : ClassifyCases) {
    FakeXcr0 = Case.Xcr0;
    Xcr0Reads = 0;
    EXPECT_EQ(ClassifySimdLevel(Case.Leaf1Ecx, Case.Leaf1Edx, Case.Leaf7Ebx, &ReadFakeXcr0), Case.Expected)
        << Case.Name;
    // Compares whether a read happened, not how many, so classification may read XCR0 more than
    // once.
    EXPECT_EQ(Xcr0Reads > 0, Case.ReadsXcr0) << Case.Name;
  }
}

// Levels without a body of their own fall to the nearest lower one: 4 runs body 3, and 6 or 1000
// run body 5.
TEST(SimdDispatchTest, BodyForEachLevel) {
  const struct {
    SimdLevel Level;
    int32_t Body;
  } Cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 5}, {6, 5}, {1000, 5}};
  for (const auto& Case : Cases) EXPECT_EQ(SimdBodyForLevel(Case.Level), Case.Body) << Case.Level;
}

TEST(SimdDispatchDeathTest, NegativeLevelStopsTheProcess) {
  EXPECT_DEATH(SimdBodyForLevel(-1), "");
  EXPECT_DEATH(SimdBodyForLevel(-7), "");
}

// A fake processor for DetectSimdLevel.
class FakeProcessorDispatch : public ::testing::Test {
 protected:
  // The override points at the Fake member, so it has to be cleared before the fixture is
  // destroyed.
  void TearDown() override { SetCpuIdOverrideForTesting(nullptr); }
  // Registers are listed in the order EAX, EBX, ECX, EDX. A second call overwrites the same
  // leaves, which lets a test swap the processor midway.
  void Install(uint32_t MaxLeaf, uint32_t Ecx, uint32_t Edx, uint32_t Ebx7, uint64_t Xcr0) {
    Fake.SetLeaf(0, 0, {MaxLeaf, 0, 0, 0});
    Fake.SetLeaf(1, 0, {0, 0, Ecx, Edx});
    Fake.SetLeaf(7, 0, {0, Ebx7, 0, 0});
    Fake.Xcr0 = Xcr0;
    SetCpuIdOverrideForTesting(&Fake);
  }
  CpuIdOverride Fake;
};

TEST_F(FakeProcessorDispatch, DetectionUsesLeavesOneAndSevenAndXcr0) {
  Install(7, DesktopEcx, Sse2, Avx2 | Avx512F | Avx512Dq | Avx512Cd | Avx512Bw | Avx512Vl, 0xE7);
  EXPECT_EQ(DetectSimdLevel(), 5);
  EXPECT_EQ(Fake.Xcr0Reads.load(), 1);
}

TEST_F(FakeProcessorDispatch, LeafSevenIsIgnoredBelowItsMaximum) {
  // Leaf 7 is filled in with AVX2 but the maximum leaf is 6, so its contents must not count.
  Install(6, DesktopEcx, Sse2, Avx2, 0x07);
  EXPECT_EQ(DetectSimdLevel(), 2) << "without leaf 7 there is no AVX2";
}

TEST_F(FakeProcessorDispatch, ProcessorWithoutSse2StopsTheProcessOnDetection) {
  // Install sits inside the death statement, so it takes effect in the child process that is
  // expected to die.
  EXPECT_DEATH(
      {
        Install(7, 0, 0, 0, 0);
        DetectSimdLevel();
      },
      "");
}

TEST_F(FakeProcessorDispatch, ModuleDetectsOnceAndKeepsItsLevel) {
  Install(7, DesktopEcx, Sse2, Avx2, 0x07);
  SimdKernelModule Module;
  EXPECT_EQ(Module.CachedSimdLevel(), -1);
  const int64_t Before = SimdDetectionCount();
  Module.EnsureSimdLevel();
  EXPECT_EQ(Module.CachedSimdLevel(), 3);
  Install(7, Sse41, Sse2, 0, 0);  // a later change of processor is not seen
  Module.EnsureSimdLevel();
  EXPECT_EQ(Module.CachedSimdLevel(), 3);
  EXPECT_EQ(SimdDetectionCount() - Before, 1);

  SimdKernelModule Other;  // another module detects on its own
  Other.EnsureSimdLevel();
  EXPECT_EQ(Other.CachedSimdLevel(), 1);
  EXPECT_EQ(SimdDetectionCount() - Before, 2);
}

TEST(SimdDispatchTest, RacingFirstCallersAllSeeTheDetectedLevel) {
  const SimdLevel Expected = DetectSimdLevel();
  for (int Round = 0; Round < 20; ++Round) {
    SimdKernelModule Module;
    std::vector<std::thread> Threads;
    // -2 is neither a level nor the undetected -1, so a slot left unwritten shows up. Each thread
    // writes only its own element and the vector never grows, so the slots need no lock.
    std::vector<SimdLevel> Seen(8, -2);
    for (int t = 0; t < 8; ++t) {
      Threads.emplace_back([&Module, &Seen, t] {
        Module.EnsureSimdLevel();
        Seen[t] = Module.CachedSimdLevel();
      });
    }
    // Joining comes before Seen is read and before Module, which the threads hold by reference,
    // goes out of scope.
    for (std::thread& Thread : Threads) Thread.join();
    for (SimdLevel Level : Seen) EXPECT_EQ(Level, Expected);
  }
}

TEST(SimdDispatchTest, ForcedLevelIsWhatTheModuleReports) {
  SimdKernelModule Module;
  Module.SetCachedSimdLevelForTesting(1);
  const int64_t Before = SimdDetectionCount();
  Module.EnsureSimdLevel();
  EXPECT_EQ(Module.CachedSimdLevel(), 1);
  EXPECT_EQ(SimdDetectionCount(), Before) << "a pinned level is not detected again";
  // Storing -1 returns the module to the undetected state, so the next EnsureSimdLevel detects
  // again.
  Module.SetCachedSimdLevelForTesting(-1);
  Module.EnsureSimdLevel();
  EXPECT_EQ(Module.CachedSimdLevel(), DetectSimdLevel());
}

TEST(SimdDispatchTest, ThisProcessorRunsTheBodiesUpToItsLevel) {
  const SimdLevel Level = DetectSimdLevel();
  EXPECT_TRUE(ProcessorRunsSimdBody(0));
  // Bodies 3 and 5 are usable from their own level upwards, so a level 4 processor runs body 3 but
  // not body 5.
  EXPECT_EQ(ProcessorRunsSimdBody(3), Level >= 3);
  EXPECT_EQ(ProcessorRunsSimdBody(5), Level >= 5);
  EXPECT_FALSE(ProcessorRunsSimdBody(4)) << "there is no level-4 body";
}

}  // namespace
