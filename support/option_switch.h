#pragma once
// A placeable that shows exactly one of the entities attached to it.
//
// The options are the attached children ordered by the text of their names;
// selecting option i shows child i and hides the others (through their root
// components, passed down their attach trees), and a child that is itself a
// switch shows only its own selection again. An index outside the options
// changes nothing.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "host/objects/field_declarations.h"
#include "host/world/scene_component.h"
#include "host/world/world.h"

// Sorts entities in place by the text of their names (introspective sort,
// core/sorting.h); entities of equal names keep no particular order.
void IntroSortObjectsByName(PlaceableObject** Objects, int32_t Count);

class OptionSwitch : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(OptionSwitch, PlaceableObject)

 public:
  OptionSwitch();
  OptionSwitch& operator=(const OptionSwitch& Other);

  // Parameter blocks of the script-callable forms ("SelectOption",
  // "GetOptions", "GetSelectedOption").
  struct SelectParameters {
    REFLECTED_STRUCT_BODY(SelectParameters)
    int32_t Index = -1;
  };
  struct OptionsParameters {
    REFLECTED_STRUCT_BODY(OptionsParameters)
    DynArray<PlaceableObject*> Result;
  };
  struct SelectedParameters {
    REFLECTED_STRUCT_BODY(SelectedParameters)
    int32_t Result = -1;
  };
  void CallSelectOption(SelectParameters& P) { SelectOption(P.Index); }
  void CallGetOptions(OptionsParameters& P) { P.Result = GetOptions(); }
  void CallGetSelectedOption(SelectedParameters& P) { P.Result = GetSelectedOption(); }

  // Shows option Index (when the switch itself is visible), records it and
  // broadcasts it.
  void SelectOption(int32_t Index);
  DynArray<PlaceableObject*> GetOptions() const;
  int32_t GetSelectedOption() const { return SelectedOption; }
  // A loaded switch without a selection takes the one option that is
  // visible (none or several: still none).
  void AfterLoad() override;
  void InitializeSelection();

  MulticastDelegate<int32_t> OnOptionSelected;
  SceneComponent* SwitchRoot = nullptr;
  int32_t SelectedOption = -1;
};
