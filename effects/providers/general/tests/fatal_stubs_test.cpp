// The nine unreachable operations and the eight abstract defaults: each
// reports at its line, breaks, and gives its neutral value.
#include "effects/providers/general/fatal_stubs.h"

#include <gtest/gtest.h>

#include <functional>

#include "host/testing/fatal_error_recorder.h"

namespace {

// The recorder runs in Return mode so that each stub comes back after reporting, and one pass over
// the table can be compared by index afterwards. Order matters: entry k of Calls must be the stub
// that GeneralProviderFatalStubs[k] and Lines[k] describe, which is why D and E stand before B and
// C.
TEST(GeneralProviderFatalStubs, ReportAtTheirLinesAndGiveNeutralValues) {
  FatalErrorRecorder Recorder(FatalErrorRecorder::Mode::Return);
  // Both values start non-zero, so the later checks against 0 prove that the stubs wrote through
  // the pointers.
  int32_t Int = 77;
  uint64_t Word = ~0ull;
  const std::function<void()> Calls[GeneralProviderFatalStubCount] = {
      [&] { FatalWriteZeroInt32(&Int); },
      [] { FatalNoResultA(); },
      [] { EXPECT_EQ(FatalZeroVectorA().w, 0.0f); },
      [&] { FatalClearWord(&Word); },
      [] { EXPECT_EQ(FatalNumberThree(), 3); },
      [] { FatalNoResultD(); },
      [] { FatalNoResultE(); },
      [] { EXPECT_EQ(FatalZeroVectorB().x, 0.0f); },
      [] { FatalNoResultB(); },
      [] { FatalNoResultC(); },
      [] { EXPECT_EQ(FatalMinusOne(), -1); },
  };
  for (const auto& Call : Calls) Call();
  EXPECT_EQ(Int, 0);
  EXPECT_EQ(Word, 0u);
  const auto Reports = Recorder.Reports();
  // This has to stop the test on a mismatch, because the loop below indexes Reports by the stub
  // count.
  ASSERT_EQ(Reports.size(), size_t(GeneralProviderFatalStubCount));
  const int32_t Lines[] = {71, 79, 94, 97, 110, 113, 116, 125, 131, 132, 140};
  for (int32_t k = 0; k < GeneralProviderFatalStubCount; ++k) {
    EXPECT_EQ(Reports[size_t(k)].Line, Lines[k]);
    EXPECT_EQ(Reports[size_t(k)].SourceText, GeneralProvidersSourceText);
    EXPECT_EQ(Reports[size_t(k)].Text, std::u16string(GeneralProviderFatalStubs[k].Message));
  }
  EXPECT_EQ(Recorder.BreakCount(), GeneralProviderFatalStubCount);
}

TEST(GeneralProviderFatalStubs, TheAbstractDefaultsReportAtTheirOwnLines) {
  FatalErrorRecorder Recorder(FatalErrorRecorder::Mode::Return);
  int32_t Int = 41;
  // The first default also hands back the pointer it was given, so both the returned address and
  // the write from 41 to 0 are checked.
  const std::function<void()> Calls[ProviderDefaultFatalCount] = {
      [&] { EXPECT_EQ(FatalDefaultZeroInt32(&Int), &Int); },
      [] { FatalDefaultA(); }, [] { FatalDefaultB(); }, [] { FatalDefaultC(); }, [] { FatalDefaultD(); },
      [] { FatalDefaultE(); }, [] { FatalDefaultF(); }, [] { FatalDefaultG(); },
  };
  for (const auto& Call : Calls) Call();
  EXPECT_EQ(Int, 0);
  const auto Reports = Recorder.Reports();
  ASSERT_EQ(Reports.size(), size_t(ProviderDefaultFatalCount));
  // These lines interleave with those of the first test (82 and 91 fall between 79 and 94) since
  // both tables report against the same source text, yet each table is indexed from 0.
  const int32_t Lines[] = {82, 91, 99, 119, 122, 128, 135, 136};
  for (int32_t k = 0; k < ProviderDefaultFatalCount; ++k) {
    EXPECT_EQ(Reports[size_t(k)].Line, Lines[k]);
    EXPECT_EQ(Reports[size_t(k)].SourceText, GeneralProvidersSourceText);
    EXPECT_EQ(Reports[size_t(k)].Text, std::u16string(ProviderDefaultFatals[k].Message));
  }
  EXPECT_EQ(Recorder.BreakCount(), ProviderDefaultFatalCount);
}

}  // namespace
