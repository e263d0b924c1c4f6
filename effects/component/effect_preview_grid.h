#pragma once
// The preview grid: an entity that shows one effect asset many times in a
// grid of rows and columns, each cell a child entity holding effect
// components, varying one thing from row to row (the row axis) and another
// from column to column (the column axis). Axes and the cell entity class
// are script-extensible: the grid calls their script events by name
// ("GetCount", "ApplyToComponent", "SetLabels", "SetEffect"). Six built-in
// axes sweep one effect parameter between a minimum and a maximum.
//
// Main thread only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "core/math/math_types.h"
#include "host/objects/field_declarations.h"
#include "host/text/display_text.h"
#include "host/world/child_entity_component.h"
#include "host/world/world.h"

class EffectAsset;
class EffectComponent;

// The most cells a grid builds; a larger grid builds none (logged).
inline constexpr int64_t PreviewGridMaxCells = 65536;
// The axis position of an axis with fewer than two steps.
inline constexpr float PreviewGridSingleStepPosition = 0.0f;

class PreviewGridAxis : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(PreviewGridAxis, ReflectedObject)

 public:
  struct CountParameters {
    REFLECTED_STRUCT_BODY(CountParameters)
    int32_t ReturnValue = 0;
  };
  struct ApplyParameters {
    REFLECTED_STRUCT_BODY(ApplyParameters)
    EffectComponent* Component = nullptr;
    int32_t Index = 0;
    bool IsRow = false;
    String Label;
  };

  // The script events; a script class overrides them by name.
  void GetCount(CountParameters& P) { P.ReturnValue = CountValues(); }
  void ApplyToComponent(ApplyParameters& P) { ApplyValue(P.Component, P.Index, P.IsRow, P.Label); }

  virtual int32_t CountValues() const { return 0; }
  virtual void ApplyValue(EffectComponent* Component, int32_t Index, bool IsRow, String& Label) {
    (void)Component;
    (void)Index;
    (void)IsRow;
    (void)Label;
  }

  // Through the script events (a script override when the class has one).
  static int32_t CallGetCount(PreviewGridAxis* Axis);
  static void CallApplyToComponent(PreviewGridAxis* Axis, EffectComponent* Component, int32_t Index, bool IsRow,
                                   String& Label);
};

// The built-in axes: ParameterName swept over StepCount values of type T
// from MinValue to MaxValue.
template <typename T>
class ParameterSweepAxis : public PreviewGridAxis {
 public:
  int32_t CountValues() const override { return StepCount; }
  InternedName ParameterName;
  int32_t StepCount = 0;
  T MinValue{};
  T MaxValue{};
};
class FloatParameterAxis : public ParameterSweepAxis<float> {
  DECLARE_REFLECTED_CLASS(FloatParameterAxis, ParameterSweepAxis<float>)
 public:
  void ApplyValue(EffectComponent* Component, int32_t Index, bool IsRow, String& Label) override;
};
class IntParameterAxis : public ParameterSweepAxis<int32_t> {
  DECLARE_REFLECTED_CLASS(IntParameterAxis, ParameterSweepAxis<int32_t>)
 public:
  void ApplyValue(EffectComponent* Component, int32_t Index, bool IsRow, String& Label) override;
};
class Float4AParameterAxis : public ParameterSweepAxis<Vector4> {
  DECLARE_REFLECTED_CLASS(Float4AParameterAxis, ParameterSweepAxis<Vector4>)
 public:
  void ApplyValue(EffectComponent* Component, int32_t Index, bool IsRow, String& Label) override;
};
class Vector2ParameterAxis : public ParameterSweepAxis<Vector2> {
  DECLARE_REFLECTED_CLASS(Vector2ParameterAxis, ParameterSweepAxis<Vector2>)
 public:
  void ApplyValue(EffectComponent* Component, int32_t Index, bool IsRow, String& Label) override;
};
class Float4CParameterAxis : public ParameterSweepAxis<Vector4> {
  DECLARE_REFLECTED_CLASS(Float4CParameterAxis, ParameterSweepAxis<Vector4>)
 public:
  void ApplyValue(EffectComponent* Component, int32_t Index, bool IsRow, String& Label) override;
};
class Vector3ParameterAxis : public ParameterSweepAxis<Vector3> {
  DECLARE_REFLECTED_CLASS(Vector3ParameterAxis, ParameterSweepAxis<Vector3>)
 public:
  void ApplyValue(EffectComponent* Component, int32_t Index, bool IsRow, String& Label) override;
};

// The entity of one cell. The base shows the effect in one effect component
// of its own and keeps the labels it is given.
class PreviewGridCell : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(PreviewGridCell, PlaceableObject)

 public:
  struct LabelParameters {
    REFLECTED_STRUCT_BODY(LabelParameters)
    DisplayText RowLabel;
    DisplayText ColumnLabel;
  };
  struct EffectParameters {
    REFLECTED_STRUCT_BODY(EffectParameters)
    EffectAsset* Asset = nullptr;
  };
  PreviewGridCell();
  void SetLabels(LabelParameters& P);
  void SetEffect(EffectParameters& P);

  DisplayText RowLabel;
  DisplayText ColumnLabel;
};

class EffectPreviewGrid : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(EffectPreviewGrid, PlaceableObject)

 public:
  EffectPreviewGrid();
  ~EffectPreviewGrid() override;
  EffectPreviewGrid& operator=(const EffectPreviewGrid&) = delete;

  // Gives the grid a root component when it has none.
  void EnsureRootComponent();
  // After a change: a pending rebuild, then an update.
  void OnChanged();
  void Rebuild();
  void DestroyCells();
  // Labels the cells and applies the axes to every effect component;
  // activates components as ActivationMode says.
  void Update();
  void Teardown();
  void ApplyAndActivate(bool Flag = false);
  void DeactivateCells();
  void SetPaused(bool Paused);
  void GetEffectComponents(DynArray<EffectComponent*>& Out) const;

  // The effect components of the cell of row I, column J (empty when out
  // of the grid).
  DynArray<EffectComponent*> GatherCell(int32_t Row, int32_t Column) const;

  EffectAsset* PreviewAsset = nullptr;
  uint8_t ActivationMode = 0;
  PreviewGridAxis* RowAxis = nullptr;
  PreviewGridAxis* ColumnAxis = nullptr;
  ReflectedClass* CellEntityClass = nullptr;
  float RowSpacing = 250.0f;
  float ColumnSpacing = 250.0f;
  int32_t RowCount = 0;
  int32_t ColumnCount = 0;
  DynArray<ChildEntityComponent*> Cells;
  uint32_t GridFlags = 1;  // bit 0: rebuild before the next use
  bool Ticking = true;     // off while paused

  void ReportReferences(ReferenceCollector& Collector) override;
};
