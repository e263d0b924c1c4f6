/*
 * Keeps one attached entity visible at a time and exposes the choosing to scripts through
 * parameter blocks. GetOptions collects the attached children and sorts them by name on each call,
 * so an index means a position in the current order and can shift when children are added, removed
 * or renamed. After loading, InitializeSelection derives a selection from what is visible, without
 * changing visibility or broadcasting; SelectOption does both.
 */
#include "support/option_switch.h"

#include "core/sorting.h"
#include "core/text_compare.h"
#include "host/objects/field_declarations.h"

DEFINE_REFLECTED_STRUCT_NAMED(OptionSwitch::SelectParameters, u"OptionSwitchSelectParameters",
    REFLECTED_PARAMETER(Index, 0, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(OptionSwitch::OptionsParameters, u"OptionSwitchOptionsParameters",
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))
DEFINE_REFLECTED_STRUCT_NAMED(OptionSwitch::SelectedParameters, u"OptionSwitchSelectedParameters",
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(OptionSwitch, u"/Script/PropertyBindings", 0,
    REFLECTED_FIELD(SwitchRoot)
    REFLECTED_FIELD(SelectedOption)
    REFLECTED_FUNCTION_NAMED(u"SelectOption", CallSelectOption, OptionSwitch::SelectParameters)
    REFLECTED_FUNCTION_NAMED(u"GetOptions", CallGetOptions, OptionSwitch::OptionsParameters)
    REFLECTED_FUNCTION_NAMED(u"GetSelectedOption", CallGetSelectedOption, OptionSwitch::SelectedParameters))

void IntroSortObjectsByName(PlaceableObject** Objects, int32_t Count) {
  // Null entries (which the selection passes over) go first.
  IntroSort(Objects, Count, [](const PlaceableObject* A, const PlaceableObject* B) {
    // Two nulls compare as equal, which keeps the strict ordering the sort relies on.
    if (!A || !B) return !A && B;
    return CompareWideText(A->GetName(), B->GetName()) < 0;
  });
}

OptionSwitch::OptionSwitch() {
  SwitchRoot = static_cast<SceneComponent*>(CreateNamedSubobject(
      this, InternedName(u"SwitchRoot"), SceneComponent::StaticClass(), SceneComponent::StaticClass(), true, false));
  SetRootComponent(SwitchRoot);
}

OptionSwitch& OptionSwitch::operator=(const OptionSwitch& Other) {
  PlaceableObject::operator=(Other);
  SelectedOption = Other.SelectedOption;  // the root component stays this switch's own
  return *this;
}

DynArray<PlaceableObject*> OptionSwitch::GetOptions() const {
  DynArray<PlaceableObject*> Options;
  GetAttachedChildren(Options);
  IntroSortObjectsByName(Options.GetData(), Options.GetCount());
  return Options;
}

void OptionSwitch::SelectOption(int32_t Index) {
  const DynArray<PlaceableObject*> Options = GetOptions();
  if (Index < 0 || Index >= Options.GetCount()) return;
  // A hidden switch still accepts a selection: Shown is false, so each option is hidden, yet the
  // index is recorded.
  const bool Shown = SwitchRoot && SwitchRoot->IsVisible();
  for (int32_t i = 0; i < Options.GetCount(); ++i) {
    PlaceableObject* Option = Options[i];
    if (!Option) continue;
    const bool Visible = Shown && i == Index;
    if (auto* Nested = CastObject<OptionSwitch>(static_cast<ReflectedObject*>(Option))) {
      // The nested root is set first because the nested SelectOption reads its visibility, then
      // hides again the children that the propagation has just shown.
      if (Nested->SwitchRoot) Nested->SwitchRoot->SetVisibility(Visible, true);
      Nested->SelectOption(Nested->SelectedOption);
    } else if (SceneComponent* Root = Option->GetRootComponent()) {
      Root->SetVisibility(Visible, true);
    }
  }
  SelectedOption = Index;
  // Sent after the index is stored, so a listener calling GetSelectedOption sees the new value.
  OnOptionSelected.Broadcast(Index);
}

void OptionSwitch::AfterLoad() {
  Super::AfterLoad();
  InitializeSelection();
}

void OptionSwitch::InitializeSelection() {
  if (SelectedOption != -1) return;
  const DynArray<PlaceableObject*> Options = GetOptions();
  int32_t Visible = -1;
  for (int32_t i = 0; i < Options.GetCount(); ++i) {
    SceneComponent* Root = Options[i] ? Options[i]->GetRootComponent() : nullptr;
    if (!Root || !Root->IsVisible()) continue;
    // A second visible option makes the choice ambiguous: with options 1 and 3 visible, Visible
    // becomes 1, then returns to -1.
    if (Visible != -1) {
      Visible = -1;
      break;
    }
    Visible = i;
  }
  SelectedOption = Visible;
}
