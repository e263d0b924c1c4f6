// The census of the start-up declarations: 131 in five kinds, every String
// constant of its declared length, the names shared by the two grids.
#include "effects/providers/general/general_declarations.h"

#include <gtest/gtest.h>

#include <string>

// The total is the sum of the kinds, 1 + 66 + 11 + 44 + 9 = 131, so a new declaration changes both
// its kind's count and the sum here.
TEST(GeneralDeclarations, OneHundredThirtyOneInFiveKinds) {
  const GeneralDeclarationCounts Counts = GetGeneralDeclarationCounts();
  EXPECT_EQ(Counts.Locks, 1);
  EXPECT_EQ(Counts.Strings, 66);
  EXPECT_EQ(Counts.WideNames, 11);
  EXPECT_EQ(Counts.NarrowNames, 44);
  EXPECT_EQ(Counts.PhaseCallbacks, 9);
  EXPECT_EQ(Counts.Total(), 131);
  EXPECT_EQ(CollisionQueryLock.GetSpinCount(), 4000u);

  const DeclaredStringConstant* Strings = nullptr;
  // The call points Strings at the table and returns its length; the assertion keeps the loop from
  // running on a different count.
  const int32_t Count = GetGeneralStringConstants(Strings);
  ASSERT_EQ(Count, 66);
  for (int32_t k = 0; k < Count; ++k) {
    SCOPED_TRACE(k);
    // CodeUnits includes the terminator, so a text of n characters is declared as n + 1. The world
    // size name below has 14 characters and therefore 15 units.
    const DynArray<char16_t>& Units = Strings[k].Constant->GetCharArray();
    ASSERT_EQ(Units.GetCount(), Strings[k].CodeUnits) << "n code units";
    EXPECT_EQ(Units[Units.GetCount() - 1], 0) << "the last is the terminator";
  }
  EXPECT_EQ(Grid2DParameterNames[int32_t(Grid2DParameter::WorldSize)].GetCharArray().GetCount(), 15)
      << "the world size name both grids share";
  String Text;
  EXPECT_EQ(std::u16string(SampleFloatCurveName.ToString(Text).GetText()), u"SampleFloatCurve");
  EXPECT_EQ(GridSharedFunctionNames[0], InternedName(u"GetGridWorldSize"));
  for (const InternedName& Name : AttributeReaderFunctionNames) EXPECT_FALSE(Name.IsNone());
}
