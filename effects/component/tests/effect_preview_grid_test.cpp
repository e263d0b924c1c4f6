// The preview grid: cells built from the axes' counts, the built-in axes'
// values and labels, script events by name, and the limits of bad input.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/component/effect_preview_grid.h"
#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/testing/effect_world.h"
#include "effects/runtime/testing/parked_buffer_release.h"
#include "host/testing/log_capture.h"

namespace {

// An axis whose count comes from a script override of "GetCount".
class ScriptCountAxis : public PreviewGridAxis {
  DECLARE_REFLECTED_CLASS(ScriptCountAxis, PreviewGridAxis)
 public:
  // The result goes into the parameter block instead of being returned, because the function is
  // called by name through reflection.
  void ScriptGetCount(CountParameters& P) { P.ReturnValue = Count; }
  int32_t Count = 0;
};

}  // namespace

// The function is registered as GetCount, not under its C++ name. The lookup goes by that
// registered name, so changing it would cut the grid off from Count.
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ScriptCountAxis, u"/Script/EffectsComponentTests", 0,
    REFLECTED_FUNCTION_NAMED(u"GetCount", ScriptGetCount, PreviewGridAxis::CountParameters))

namespace {

// Sets up a valid grid of 3 rows and 2 columns but builds no cells. A test changes what it needs
// and then calls OnChanged or Rebuild.
struct GridFixture {
  ComponentTypePairsScope Types;
  EffectWorld Effect{128.0f, 1.0e9f, 0};
  EffectPreviewGrid* Grid =
      static_cast<EffectPreviewGrid*>(Effect.Scene->SpawnEntity(EffectPreviewGrid::StaticClass()));
  FloatParameterAxis* Rows = ConstructObject<FloatParameterAxis>(Grid);
  IntParameterAxis* Columns = ConstructObject<IntParameterAxis>(Grid);

  GridFixture() {
    Rows->ParameterName = InternedName(u"User.SpawnRate");
    Rows->StepCount = 3;
    // Three steps from 10 to 20 give 10, 15 and 20: the range is divided by StepCount - 1, so the
    // last step lands on the maximum. The two columns give 1 and 4 in the same way.
    Rows->MinValue = 10.0f;
    Rows->MaxValue = 20.0f;
    Columns->ParameterName = InternedName(u"User.StopFrame");
    Columns->StepCount = 2;
    Columns->MinValue = 1;
    Columns->MaxValue = 4;
    Grid->PreviewAsset = Effect.Builder.Asset;
    Grid->RowAxis = Rows;
    Grid->ColumnAxis = Columns;
    Grid->CellEntityClass = PreviewGridCell::StaticClass();
  }
  // Instances are released while the cells still exist, since the components are reached through
  // them. With no cells built, the list is empty and the loop does nothing.
  ~GridFixture() {
    DynArray<EffectComponent*> All;
    Grid->GetEffectComponents(All);
    for (EffectComponent* Component : All) Component->ReleaseInstance();
    Grid->DestroyCells();
  }
  // Returns -1 when the component has no such override. The integer axis is read through here too,
  // because its value is stored under a float parameter.
  float Override(EffectComponent& Component, const char16_t* Name) {
    const OverrideValue Value = ReadOverrideValue(VmVariable(InternedName(Name), FloatTypePair), &Component);
    float Out = -1.0f;
    if (Value.HasValue) std::memcpy(&Out, Value.Value.GetData(), 4);
    return Out;
  }
};

}  // namespace

TEST(EffectPreviewGrid, CellsTakeTheAxesValuesAndLabels) {
  GridFixture F;
  F.Grid->OnChanged();
  ASSERT_EQ(F.Grid->RowCount, 3);
  ASSERT_EQ(F.Grid->ColumnCount, 2);
  EXPECT_EQ(F.Grid->Cells.GetCount(), 6);
  DynArray<EffectComponent*> All;
  F.Grid->GetEffectComponents(All);
  ASSERT_EQ(All.GetCount(), 6);
  const DynArray<EffectComponent*> Cell = F.Grid->GatherCell(1, 1);
  ASSERT_EQ(Cell.GetCount(), 1);
  EXPECT_FLOAT_EQ(F.Override(*Cell[0], u"User.SpawnRate"), 15.0f) << "row 1 of 3: half way";
  EXPECT_FLOAT_EQ(F.Override(*Cell[0], u"User.StopFrame"), 4.0f) << "column 1 of 2: the maximum";
  EXPECT_TRUE(Cell[0]->IsActive()) << "rebuilt cells start their effects";
  // Cells are stored row by row, so column 1 of row 1 is at 1 + 1 * 2 = 3, where 2 is the column
  // count.
  auto* Entity = static_cast<PreviewGridCell*>(F.Grid->Cells[1 + 1 * 2]->GetChildEntity());
  ASSERT_NE(Entity, nullptr);
  EXPECT_EQ(Entity->GetRootComponent()->GetRelativeLocation().x, 250.0f);
  EXPECT_EQ(Entity->GetRootComponent()->GetRelativeLocation().y, 250.0f);
  const String Label = Entity->RowLabel.ToString();
  EXPECT_EQ(std::u16string(Label.GetText()), u"User.SpawnRate = 15.000") << "the axis rewrote the label";
  // An index of 3 is past both counts, and the result is an empty list.
  EXPECT_TRUE(F.Grid->GatherCell(3, 0).IsEmpty());
  F.Grid->SetPaused(true);
  EXPECT_TRUE(Cell[0]->IsPaused());
  EXPECT_FALSE(F.Grid->Ticking);
}

TEST(EffectPreviewGrid, MissingPiecesAndBadCountsBuildNoCells) {
  struct Case {
    const char* Name;
    void (*Break)(GridFixture&);
  };
  const Case Cases[] = {
      {"no asset", [](GridFixture& F) { F.Grid->PreviewAsset = nullptr; }},
      {"no row axis", [](GridFixture& F) { F.Grid->RowAxis = nullptr; }},
      {"no cell class", [](GridFixture& F) { F.Grid->CellEntityClass = nullptr; }},
      {"a cell class of another kind", [](GridFixture& F) { F.Grid->CellEntityClass = PlaceableObject::StaticClass(); }},
      {"zero rows", [](GridFixture& F) { F.Rows->StepCount = 0; }},
      {"negative columns", [](GridFixture& F) { F.Columns->StepCount = -4; }},
  };
  for (const Case& C : Cases) {
    // A new fixture per case keeps one broken piece from carrying over into the next.
    GridFixture F;
    C.Break(F);
    F.Grid->Rebuild();
    EXPECT_TRUE(F.Grid->Cells.IsEmpty()) << C.Name;
    // The row count is cleared even where the rows themselves are valid, as in the case with
    // negative columns.
    EXPECT_EQ(F.Grid->RowCount, 0) << C.Name;
  }
}

TEST(EffectPreviewGrid, AGridPastTheCellLimitBuildsNothingAndLogsOnce) {
  GridFixture F;
  auto* Huge = ConstructObject<ScriptCountAxis>(F.Grid);
  // Both axes return this count, so the product is 4e18. That is far above the int32 maximum of
  // 2147483647 but still fits in 64 bits.
  Huge->Count = 2000000000;  // the product passes the int32 range
  F.Grid->RowAxis = Huge;
  F.Grid->ColumnAxis = Huge;
  LogCapture Log;
  F.Grid->Rebuild();
  EXPECT_TRUE(F.Grid->Cells.IsEmpty());
  int32_t Lines = 0;
  // Each matching text adds 1, so Lines counts messages and not the cells that were refused.
  for (const std::u16string& Text : Log.Texts()) Lines += Text.find(u"above the limit") != std::u16string::npos;
  EXPECT_EQ(Lines, 1);
  // The same grid recovers after a refusal: the count is asked for again on Rebuild, and 2 * 2
  // gives 4 cells.
  Huge->Count = 2;
  F.Grid->Rebuild();
  EXPECT_EQ(F.Grid->Cells.GetCount(), 4) << "the script's count";
}

TEST(EffectPreviewGrid, BuiltInAxesInterpolateAndTruncate) {
  ComponentTypePairsScope Types;
  EffectWorld Effect(128.0f, 1.0e9f, 1, false);
  EffectComponent& Component = *Effect.Components[0];
  IntParameterAxis Int;
  Int.ParameterName = InternedName(u"User.Count");
  Int.StepCount = 4;
  Int.MinValue = 0;
  Int.MaxValue = 10;
  String Label;
  Int.ApplyValue(&Component, 1, true, Label);  // 10 / 3 = 3.33 -> 3
  EXPECT_EQ(std::u16string(Label.GetText()), u"User.Count = 3");
  Vector3ParameterAxis Vector;
  Vector.ParameterName = InternedName(u"User.Offset");
  // StepCount - 1 would be a divisor of zero here, so a single step yields the minimum.
  Vector.StepCount = 1;  // one step: the fixed position
  Vector.MinValue = {1.0f, 2.0f, 3.0f};
  Vector.MaxValue = {5.0f, 6.0f, 7.0f};
  Vector.ApplyValue(&Component, 0, false, Label);
  EXPECT_EQ(std::u16string(Label.GetText()), u"User.Offset = (1.000, 2.000, 3.000)");
  Vector.ApplyValue(nullptr, 0, false, Label);  // no component: only the label
}
