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
#include "host/world/scene_component.h"
#include "host/world/world.h"

class OptionSwitch : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(OptionSwitch, PlaceableObject)

 public:
  OptionSwitch();
  OptionSwitch& operator=(const OptionSwitch& Other);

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
