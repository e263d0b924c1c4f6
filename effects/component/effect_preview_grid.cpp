/*
 * Builds a grid of child entities that show one effect asset, with one axis varying a value by row
 * and another by column. Rebuild asks both axes for their counts, creates the cells and hands each
 * the asset; Update has the axes apply the values for a cell's row and column to its effect
 * components, then passes the resulting labels to the cell. Axes and cells are reached through
 * script events called by name. The row count, column count and row-major cell array must change
 * together, because the loops index by them. Bit 0 of GridFlags marks a pending rebuild.
 */
#include "effects/component/effect_preview_grid.h"

#include <cmath>

#include "core/diagnostics.h"
#include "effects/runtime/effect_asset.h"
#include "effects/runtime/effect_component.h"
#include "effects/runtime/layout_matching.h"
#include "host/objects/functions.h"
#include "host/text/text.h"

// The parameter structs and functions are registered here because the events are called by name
// with a pointer to such a struct. Label is marked as an out parameter, as the axis hands its text
// back through it.
DEFINE_REFLECTED_STRUCT_NAMED(PreviewGridAxis::CountParameters, u"PreviewGridAxisCountParameters",
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(PreviewGridAxis::ApplyParameters, u"PreviewGridAxisApplyParameters",
    REFLECTED_PARAMETER(Component, 0, nullptr)
    REFLECTED_PARAMETER(Index, 0, nullptr)
    REFLECTED_PARAMETER(IsRow, 0, nullptr)
    REFLECTED_PARAMETER(Label, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(PreviewGridAxis, u"/Script/EffectsComponent", 0,
    REFLECTED_FUNCTION(GetCount, PreviewGridAxis::CountParameters)
    REFLECTED_FUNCTION(ApplyToComponent, PreviewGridAxis::ApplyParameters))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(FloatParameterAxis, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(ParameterName) REFLECTED_FIELD(StepCount) REFLECTED_FIELD(MinValue) REFLECTED_FIELD(MaxValue))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(IntParameterAxis, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(ParameterName) REFLECTED_FIELD(StepCount) REFLECTED_FIELD(MinValue) REFLECTED_FIELD(MaxValue))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(Float4AParameterAxis, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(ParameterName) REFLECTED_FIELD(StepCount))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(Vector2ParameterAxis, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(ParameterName) REFLECTED_FIELD(StepCount))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(Float4CParameterAxis, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(ParameterName) REFLECTED_FIELD(StepCount))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(Vector3ParameterAxis, u"/Script/EffectsComponent", 0,
    REFLECTED_FIELD(ParameterName) REFLECTED_FIELD(StepCount))
DEFINE_REFLECTED_STRUCT_NAMED(PreviewGridCell::LabelParameters, u"PreviewGridCellLabelParameters",
    REFLECTED_PARAMETER(RowLabel, 0, nullptr)
    REFLECTED_PARAMETER(ColumnLabel, 0, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(PreviewGridCell::EffectParameters, u"PreviewGridCellEffectParameters",
    REFLECTED_PARAMETER(Asset, 0, nullptr))
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(PreviewGridCell, u"/Script/EffectsComponent", 0,
    REFLECTED_FUNCTION(SetLabels, PreviewGridCell::LabelParameters)
    REFLECTED_FUNCTION(SetEffect, PreviewGridCell::EffectParameters))
DEFINE_REFLECTED_CLASS(EffectPreviewGrid, u"/Script/EffectsComponent", 0)

namespace {

// The interned name is built once, on the first call, and must stay equal to the function name
// registered above, or the lookup by name finds nothing.
const InternedName& GetCountEventName() {
  static const InternedName Name(u"GetCount");
  return Name;
}
const InternedName& ApplyEventName() {
  static const InternedName Name(u"ApplyToComponent");
  return Name;
}

// The axis position of value Index.
float AxisPosition(int32_t Index, int32_t StepCount) {
  // Spreads the indices evenly over 0 to 1 with both ends included: with 5 steps, index 2 gives
  // 2/4 = 0.5 and index 4 gives 1. Fewer than two steps take the fixed position, since one step
  // would divide by zero. Index is not clamped, so one past the last step goes beyond 1.
  return StepCount < 2 ? PreviewGridSingleStepPosition : float(Index) / float(StepCount - 1);
}

// T is not limited to 0..1. From 2 to 10 at T = 0.25 the result is 8 * 0.25 + 2 = 4.
float Lerp(float Min, float Max, float T) { return (Max - Min) * T + Min; }

Vector4 LerpFour(const Vector4& Min, const Vector4& Max, float T) {
  return Vector4{Lerp(Min.x, Max.x, T), Lerp(Min.y, Max.y, T), Lerp(Min.z, Max.z, T), Lerp(Min.w, Max.w, T)};
}

String NameText(InternedName Name) { return Name.ToString(); }

void FormatFourLabel(String& Label, InternedName Name, const Vector4& Value) {
  FormatString(Label, u"%s = (%.3f, %.3f, %.3f, %.3f)", NameText(Name).GetText(), double(Value.x), double(Value.y),
               double(Value.z), double(Value.w));
}

}  // namespace

// ---------------------------------------------------------------------------
// Axes

int32_t PreviewGridAxis::CallGetCount(PreviewGridAxis* Axis) {
  // A null axis or a failed call counts as 0, which Rebuild takes as "no grid".
  CountParameters P;
  if (!Axis || !CallScriptEventByName(Axis, GetCountEventName(), &P)) return 0;
  return P.ReturnValue;
}

void PreviewGridAxis::CallApplyToComponent(PreviewGridAxis* Axis, EffectComponent* Component, int32_t Index, bool IsRow,
                                           String& Label) {
  if (!Axis) return;
  // The event works on a copy of the caller's label, seeded with the current text, so an event
  // that does not set it leaves the text as it was. The copy goes back only when the call
  // succeeded.
  ApplyParameters P;
  P.Component = Component;
  P.Index = Index;
  P.IsRow = IsRow;
  P.Label = Label;
  if (CallScriptEventByName(Axis, ApplyEventName(), &P)) Label = P.Label;
}

// The label is written even without a component, so it can be had on its own. The other axis kinds
// follow the same pattern.
void FloatParameterAxis::ApplyValue(EffectComponent* Component, int32_t Index, bool, String& Label) {
  const float Value = Lerp(MinValue, MaxValue, AxisPosition(Index, StepCount));
  if (Component) Component->SetOverrideFloat(ParameterName, Value);
  FormatString(Label, u"%s = %.3f", NameText(ParameterName).GetText(), double(Value));
}

void IntParameterAxis::ApplyValue(EffectComponent* Component, int32_t Index, bool, String& Label) {
  const float Exact = Lerp(float(MinValue), float(MaxValue), AxisPosition(Index, StepCount));
  // Truncated toward zero; a value past the int32 range stops at its end.
  int32_t Value = 0;
  // A NaN or infinite result leaves the value at 0. The upper bound 2147483520 is the largest
  // float below 2^31; converting anything larger to int32_t would be undefined. With the range 0
  // to 10 in 4 steps, index 2 gives about 6.67, which becomes 6.
  if (std::isfinite(Exact)) {
    Value = Exact >= 2147483520.0f ? 2147483520 : (Exact <= -2147483648.0f ? INT32_MIN : int32_t(Exact));
  }
  if (Component) Component->SetOverrideFloat(ParameterName, float(Value));
  FormatString(Label, u"%s = %d", NameText(ParameterName).GetText(), int64_t(Value));
}

void Float4AParameterAxis::ApplyValue(EffectComponent* Component, int32_t Index, bool, String& Label) {
  const Vector4 Value = LerpFour(MinValue, MaxValue, AxisPosition(Index, StepCount));
  if (Component) Component->SetOverrideFloat4A(ParameterName, Value);
  FormatFourLabel(Label, ParameterName, Value);
}

void Float4CParameterAxis::ApplyValue(EffectComponent* Component, int32_t Index, bool, String& Label) {
  const Vector4 Value = LerpFour(MinValue, MaxValue, AxisPosition(Index, StepCount));
  if (Component) Component->SetOverrideFloat4C(ParameterName, Value);
  FormatFourLabel(Label, ParameterName, Value);
}

void Vector2ParameterAxis::ApplyValue(EffectComponent* Component, int32_t Index, bool, String& Label) {
  const float T = AxisPosition(Index, StepCount);
  // One position T drives both components, so the axis walks the straight line from MinValue to
  // MaxValue rather than covering a rectangle.
  const Vector2 Value{Lerp(MinValue.x, MaxValue.x, T), Lerp(MinValue.y, MaxValue.y, T)};
  if (Component) Component->SetOverrideVector2(ParameterName, Value);
  FormatString(Label, u"%s = (%.3f, %.3f)", NameText(ParameterName).GetText(), double(Value.x), double(Value.y));
}

void Vector3ParameterAxis::ApplyValue(EffectComponent* Component, int32_t Index, bool, String& Label) {
  const float T = AxisPosition(Index, StepCount);
  const Vector3 Value{Lerp(MinValue.x, MaxValue.x, T), Lerp(MinValue.y, MaxValue.y, T), Lerp(MinValue.z, MaxValue.z, T)};
  if (Component) Component->SetOverrideVector3(ParameterName, Value);
  FormatString(Label, u"%s = (%.3f, %.3f, %.3f)", NameText(ParameterName).GetText(), double(Value.x), double(Value.y),
               double(Value.z));
}

// ---------------------------------------------------------------------------
// Cells

PreviewGridCell::PreviewGridCell() {
  auto* Root = static_cast<SceneComponent*>(ReflectedObject::CreateNamedSubobject(
      this, InternedName(u"CellRoot"), SceneComponent::StaticClass(), SceneComponent::StaticClass(), true, false));
  if (Root) SetRootComponent(Root);
}

void PreviewGridCell::SetLabels(LabelParameters& P) {
  RowLabel = P.RowLabel;
  ColumnLabel = P.ColumnLabel;
}

void PreviewGridCell::SetEffect(EffectParameters& P) {
  // Reuses the first effect component the cell already holds and creates one only when there is
  // none, so repeated calls change the asset without piling up components.
  EffectComponent* Effect = nullptr;
  for (Component* Held : GetComponents()) {
    if ((Effect = CastObject<EffectComponent>(Held)) != nullptr) break;
  }
  if (!Effect) {
    Effect = ConstructObject<EffectComponent>(this);
    if (!Effect) return;
    // Turned off before registration, so that the start is left to an explicit Activate, which the
    // grid calls once the asset is set.
    Effect->AutoActivate = false;
    if (SceneComponent* Root = GetRootComponent()) Effect->AttachToParent(Root, KeepRelativeAttachment);
    Effect->RegisterWithWorld(GetWorld());
  }
  Effect->SetEffectAsset(P.Asset);
}

// ---------------------------------------------------------------------------
// The grid

EffectPreviewGrid::EffectPreviewGrid() { EnsureRootComponent(); }

// Only the array of pointers is released here; destroying the cell components themselves is the
// work of DestroyCells.
EffectPreviewGrid::~EffectPreviewGrid() { Cells.Empty(); }

void EffectPreviewGrid::EnsureRootComponent() {
  // An existing root is kept, which makes repeated calls harmless.
  if (GetRootComponent()) return;
  auto* Root = static_cast<SceneComponent*>(ReflectedObject::CreateNamedSubobject(
      this, InternedName(u"GridRoot"), SceneComponent::StaticClass(), SceneComponent::StaticClass(), true, false));
  if (Root) SetRootComponent(Root);
}

void EffectPreviewGrid::OnChanged() {
  // The bit is cleared before rebuilding, so one request leads to one rebuild. Without it the
  // existing cells stay and only their values and labels are refreshed.
  if (GridFlags & 1) {
    GridFlags &= ~1u;
    Rebuild();
  }
  Update();
}

// Entries may be null where Rebuild could not construct a cell. The counts drop to zero together
// with the array, so the row and column loops visit nothing afterwards.
void EffectPreviewGrid::DestroyCells() {
  for (ChildEntityComponent* Cell : Cells) {
    if (Cell) Cell->Destroy(false);
  }
  Cells.Reset();
  RowCount = ColumnCount = 0;
}

void EffectPreviewGrid::Rebuild() {
  // The old cells go first, so every early return below leaves an empty grid, not a stale one.
  DestroyCells();
  if (!PreviewAsset || !RowAxis || !ColumnAxis || !CellEntityClass) return;
  // The cells are later sent the SetEffect and SetLabels events, which PreviewGridCell declares,
  // so other entity classes are turned down.
  if (!CellEntityClass->IsChildOf(PreviewGridCell::StaticClass())) return;
  PreviewAsset->AfterLoadIfNeeded();
  const int32_t Rows = PreviewGridAxis::CallGetCount(RowAxis);
  const int32_t Columns = PreviewGridAxis::CallGetCount(ColumnAxis);
  if (Rows < 1 || Columns < 1) return;
  // In 64 bits: two counts near the int32 limit must not wrap.
  const int64_t CellCount = int64_t(Rows) * int64_t(Columns);
  if (CellCount > PreviewGridMaxCells) {
    String Line;
    FormatString(Line, u"Preview grid %s: %d x %d cells is above the limit of %d; no cells built", GetName(),
                 int64_t(Rows), int64_t(Columns), int64_t(PreviewGridMaxCells));
    LogMessage(Line.GetText(), LogVerbosity::Warning, u"Effects");
    return;
  }
  // Both counts and the zeroed array must be in place before the loop: GatherCell checks its
  // arguments against them, and would find no components to activate otherwise.
  RowCount = Rows;
  ColumnCount = Columns;
  Cells.SetCountZeroedElem(int32_t(CellCount), false);
  SceneComponent* Root = GetRootComponent();
  // The root's cached world is preferred, then a lookup through the root; the grid's own world
  // serves only when there is no root.
  World* Scene = Root ? (Root->GetCachedWorld() ? Root->GetCachedWorld() : Root->LookUpWorld()) : GetWorld();
  for (int32_t i = 0; i < RowCount; ++i) {
    for (int32_t j = 0; j < ColumnCount; ++j) {
      String Name;
      FormatString(Name, u"%s_Cell_%d_%d", GetName(), int64_t(i), int64_t(j));
      auto* Cell = static_cast<ChildEntityComponent*>(
          ConstructObject(GetChildEntityComponentClass(), this, Name.GetText(), 0x40, nullptr));
      // Stored row by row: with 3 columns, row 1 column 2 lands at 2 + 1 * 3 = 5. A null is stored
      // too, and the users of the array check for it.
      Cells[j + i * ColumnCount] = Cell;
      if (!Cell) continue;
      // The child class is set before registration and the child entity is fetched after it. A
      // cell that yields no child stays in the array but gets no position and no effect.
      Cell->SetChildEntityClass(CellEntityClass, 0);
      Cell->AutoActivate = false;
      if (Root) Cell->AttachToParent(Root, KeepRelativeAttachment);
      Cell->RegisterWithWorld(Scene, 0);
      PlaceableObject* Child = Cell->GetChildEntity();
      if (!Child) continue;
      AttachEntityToComponent(Child, Cell, 0x202);
      // The location is set after attaching, so it counts from the cell component. Rows advance
      // along x and columns along y: with a RowSpacing of 200, row 2 sits at x = 400.
      SetEntityRelativeLocation(Child, Vector3{float(i) * RowSpacing, float(j) * ColumnSpacing, 0.0f});
      PreviewGridCell::EffectParameters Effect;
      Effect.Asset = PreviewAsset;
      // Has to precede GatherCell below, since handling this event may be what creates the cell's
      // effect component.
      CallScriptEventByName(Child, InternedName(u"SetEffect"), &Effect);
      for (EffectComponent* Component : GatherCell(i, j)) Component->Activate(true);
    }
  }
}

// Gives an empty list for a position outside the grid, a null cell or a cell without a child, so
// callers can loop over the result without checks of their own.
DynArray<EffectComponent*> EffectPreviewGrid::GatherCell(int32_t Row, int32_t Column) const {
  DynArray<EffectComponent*> Found;
  if (Row < 0 || Column < 0 || Row >= RowCount || Column >= ColumnCount) return Found;
  const int32_t Index = Column + Row * ColumnCount;
  ChildEntityComponent* Cell = Index < Cells.GetCount() ? Cells[Index] : nullptr;
  PlaceableObject* Child = Cell ? Cell->GetChildEntity() : nullptr;
  if (!Child) return Found;
  // The generic component class itself would take every component.
  const ReflectedClass* EffectClass = EffectComponent::StaticClass();
  GatheredObjects Gathered;
  if (EffectClass == Component::StaticClass()) {
    GatherObjects(Child->GetComponents(), Gathered);
  } else {
    GatherObjectsOfClass(Child->GetComponents(), EffectClass, Gathered);
  }
  // The static cast relies on the gathering by class just above, so the class used there must keep
  // matching this type.
  for (ReflectedObject* Object : Gathered) Found.Add(static_cast<EffectComponent*>(Object));
  return Found;
}

// Applies both axes to all cells and restarts effects as ActivationMode says: 1 restarts each
// inactive component by itself, 2 waits until no component is active and then restarts them
// together; other values only refresh values and labels.
void EffectPreviewGrid::Update() {
  if (!PreviewAsset || !RowAxis || !ColumnAxis) return;
  bool Ready = true;
  const DisplayText RowPattern = DisplayText::FromString(u"{0} row {1}");
  const DisplayText ColumnPattern = DisplayText::FromString(u"{0} column {1}");
  for (int32_t i = 0; i < RowCount; ++i) {
    for (int32_t j = 0; j < ColumnCount; ++j) {
      String RowIndex;
      String ColumnIndex;
      FormatString(RowIndex, u"%d", int64_t(i));
      FormatString(ColumnIndex, u"%d", int64_t(j));
      // A default label made of the axis's class name and the index. It stands when the cell has
      // no effect component or the axis event leaves the label alone.
      String RowLabel = DisplayText::Format(RowPattern, {DisplayText::FromString(RowAxis->GetClass()->GetName()),
                                                         DisplayText::FromString(RowIndex)})
                            .ToString();
      String ColumnLabel =
          DisplayText::Format(ColumnPattern, {DisplayText::FromString(ColumnAxis->GetClass()->GetName()),
                                              DisplayText::FromString(ColumnIndex)})
              .ToString();
      for (EffectComponent* Component : GatherCell(i, j)) {
        // One active component anywhere is enough to hold back the joint restart of mode 2.
        if (Component->IsActive()) {
          Ready = false;
        } else if (ActivationMode == 1) {
          Component->Activate(true);
        }
        // The same two labels pass through every component of the cell, so with several components
        // the text set for the last one is shown.
        PreviewGridAxis::CallApplyToComponent(RowAxis, Component, i, true, RowLabel);
        PreviewGridAxis::CallApplyToComponent(ColumnAxis, Component, j, false, ColumnLabel);
      }
      const int32_t Index = j + i * ColumnCount;
      // Indexed without a bounds check, which relies on the array holding exactly RowCount *
      // ColumnCount entries.
      PlaceableObject* Child = Cells[Index] ? Cells[Index]->GetChildEntity() : nullptr;
      if (Child) {
        PreviewGridCell::LabelParameters Labels;
        Labels.RowLabel = DisplayText::FromString(RowLabel);
        Labels.ColumnLabel = DisplayText::FromString(ColumnLabel);
        CallScriptEventByName(Child, InternedName(u"SetLabels"), &Labels);
      }
    }
  }
  // Reached only after the whole grid was checked, so the cells are restarted in one pass instead
  // of drifting apart.
  if (Ready && ActivationMode == 2) ApplyAndActivate();
}

void EffectPreviewGrid::ApplyAndActivate(bool) {
  if (GridFlags & 1) {
    GridFlags &= ~1u;
    Rebuild();
  }
  // Scratch text for the axis calls, which need a label argument; it is not sent to the cells
  // here.
  String RowLabel;
  String ColumnLabel;
  for (int32_t i = 0; i < RowCount; ++i) {
    for (int32_t j = 0; j < ColumnCount; ++j) {
      for (EffectComponent* Component : GatherCell(i, j)) {
        PreviewGridAxis::CallApplyToComponent(RowAxis, Component, i, true, RowLabel);
        PreviewGridAxis::CallApplyToComponent(ColumnAxis, Component, j, false, ColumnLabel);
        // Activation follows both axis calls, so the component already has its row and column
        // values when it starts.
        Component->Activate(true);
      }
    }
  }
}

// Does not change ActivationMode: in modes 1 and 2 a later Update starts the components again once
// they report inactive.
void EffectPreviewGrid::DeactivateCells() {
  for (int32_t i = 0; i < RowCount; ++i) {
    for (int32_t j = 0; j < ColumnCount; ++j) {
      for (EffectComponent* Component : GatherCell(i, j)) Component->Deactivate();
    }
  }
}

void EffectPreviewGrid::SetPaused(bool Paused) {
  for (int32_t i = 0; i < RowCount; ++i) {
    for (int32_t j = 0; j < ColumnCount; ++j) {
      for (EffectComponent* Component : GatherCell(i, j)) Component->SetInstanceFlagBit4(Paused);
    }
  }
  // The grid's own ticking follows the pause state, so unpausing turns it on even if it was off
  // before the pause.
  Ticking = !Paused;
}

// Appends in row order and does not clear Out, so entries the caller already has are kept.
void EffectPreviewGrid::GetEffectComponents(DynArray<EffectComponent*>& Out) const {
  for (int32_t i = 0; i < RowCount; ++i) {
    for (int32_t j = 0; j < ColumnCount; ++j) Out.Append(GatherCell(i, j));
  }
}

// Afterwards the cell array is empty and both counts are zero, so the cell loops do nothing if
// they are still called.
void EffectPreviewGrid::Teardown() {
  DestroySelf();
  DestroyCells();
}

// Tells the collector which objects the grid refers to: the asset, both axes and the cell
// components, on top of what the base class reports.
void EffectPreviewGrid::ReportReferences(ReferenceCollector& Collector) {
  Super::ReportReferences(Collector);
  Collector.AddReference(PreviewAsset, this);
  Collector.AddReference(RowAxis, this);
  Collector.AddReference(ColumnAxis, this);
  Collector.AddReferences(Cells, this);
}
