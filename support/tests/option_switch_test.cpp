/*
 * Exercises a switch entity that shows one of the entities attached to its root and hides the
 * others. The fixture spawns switches and props into a test world, and attaching a prop to
 * SwitchRoot is what makes it an option. Option indices follow the name order, not the order of
 * attachment, so several tests attach props out of order. Selection is checked directly, through
 * nested switches, through a recorded property binding and through script calls, with the
 * visibility of root components as the evidence. A last test covers the name sort by itself.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "host/objects/field_declarations.h"
#include "host/objects/functions.h"
#include "host/testing/world_testing.h"
#include "support/binding_collection.h"
#include "support/option_switch.h"
#include "support/property_binding_kinds.h"

// An entity with a scene component as its root.
class SwitchTestProp : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(SwitchTestProp, PlaceableObject)

 public:
  SwitchTestProp() {
    // The root component is needed because both attachment to a switch and the visibility checks
    // go through it.
    SetRootComponent(static_cast<SceneComponent*>(CreateNamedSubobject(
        this, InternedName(u"Root"), SceneComponent::StaticClass(), SceneComponent::StaticClass(), true, false)));
  }
  SwitchTestProp& operator=(const SwitchTestProp&) { return *this; }
};
DEFINE_REFLECTED_CLASS(SwitchTestProp, u"/Script/SupportTests", 0)

namespace {

class OptionSwitchTest : public ::testing::Test {
 protected:
  // The cast is valid because the entity is spawned from T's own class. Name matters to the tests,
  // since options are sorted by it.
  template <typename T>
  T* Spawn(const char16_t* Name) {
    EntitySpawnParameters Parameters;
    Parameters.Name = Name;
    return static_cast<T*>(Scope.GetWorld().SpawnEntity(T::StaticClass(), nullptr, nullptr, Parameters));
  }
  PlaceableObject* Prop(OptionSwitch* Parent, const char16_t* Name) {
    PlaceableObject* Made = Spawn<SwitchTestProp>(Name);
    EXPECT_TRUE(Made->GetRootComponent()->AttachToParent(Parent->SwitchRoot, KeepRelativeAttachment));
    return Made;
  }
  static bool Shows(PlaceableObject* Option) { return Option->GetRootComponent()->IsVisible(); }

  // The test framework builds a new fixture object for each test, so names such as "Switch" can be
  // reused between tests.
  TestWorldScope Scope;
};

}  // namespace

TEST_F(OptionSwitchTest, OptionsAreOrderedByNameAndOneIsShown) {
  OptionSwitch* Switch = Spawn<OptionSwitch>(u"Switch");
  // Attached as B, A, C, so a list in attachment order would fail the checks on Options[0] and
  // Options[2].
  PlaceableObject* B = Prop(Switch, u"B");
  PlaceableObject* A = Prop(Switch, u"A");
  PlaceableObject* C = Prop(Switch, u"C");
  std::vector<int32_t> Broadcasts;
  Switch->OnOptionSelected.AddLambda([&Broadcasts](int32_t Index) { Broadcasts.push_back(Index); });

  const DynArray<PlaceableObject*> Options = Switch->GetOptions();
  ASSERT_EQ(Options.GetCount(), 3);
  EXPECT_EQ(Options[0], A);
  EXPECT_EQ(Options[2], C);

  Switch->SelectOption(0);
  EXPECT_TRUE(Shows(A));
  EXPECT_FALSE(Shows(B));
  EXPECT_FALSE(Shows(C));
  Switch->SelectOption(2);
  EXPECT_FALSE(Shows(A));
  EXPECT_TRUE(Shows(C));
  EXPECT_EQ(Switch->GetSelectedOption(), 2);

  // Outside the options (an option binding's default -1 included): nothing.
  for (int32_t Index : {-1, 3}) {
    Switch->SelectOption(Index);
    EXPECT_EQ(Switch->GetSelectedOption(), 2);
    EXPECT_TRUE(Shows(C));
  }
  // Only the selections of 0 and 2 were broadcast; the attempts with -1 and 3 added nothing.
  EXPECT_EQ(Broadcasts, (std::vector<int32_t>{0, 2}));

  // A hidden switch hides every option, yet records and broadcasts.
  Switch->SwitchRoot->SetVisibility(false, false);
  Switch->SelectOption(1);
  EXPECT_FALSE(Shows(A) || Shows(B) || Shows(C));
  EXPECT_EQ(Switch->GetSelectedOption(), 1);
  EXPECT_EQ(Broadcasts.back(), 1);
}

TEST_F(OptionSwitchTest, NestedSwitchKeepsItsOwnSelection) {
  OptionSwitch* Outer = Spawn<OptionSwitch>(u"Outer");
  PlaceableObject* Plain = Prop(Outer, u"A");
  OptionSwitch* Inner = Spawn<OptionSwitch>(u"B");
  // Attached by its root like a prop, the inner switch becomes an option itself: "A" is option 0
  // of Outer and "B", the inner switch, is option 1.
  ASSERT_TRUE(Inner->SwitchRoot->AttachToParent(Outer->SwitchRoot, KeepRelativeAttachment));
  PlaceableObject* First = Prop(Inner, u"X");
  PlaceableObject* Second = Prop(Inner, u"Y");
  Inner->SelectOption(1);

  Outer->SelectOption(0);  // hides the inner switch and all it holds
  EXPECT_TRUE(Shows(Plain));
  EXPECT_FALSE(Shows(First) || Shows(Second));
  Outer->SelectOption(1);  // shows it again: only its option 1
  EXPECT_FALSE(Shows(Plain));
  EXPECT_FALSE(Shows(First));
  // Showing the inner switch again must respect its selection of 1, which is "Y", instead of
  // making both of its props visible.
  EXPECT_TRUE(Shows(Second));
}

TEST_F(OptionSwitchTest, InitialSelectionIsTheOnlyVisibleOption) {
  OptionSwitch* Switch = Spawn<OptionSwitch>(u"Switch");
  PlaceableObject* A = Prop(Switch, u"A");
  PlaceableObject* B = Prop(Switch, u"B");
  const struct {
    bool ShowA, ShowB;
    // Exactly one visible option gives its index; with two or none visible the choice is ambiguous
    // or empty and the selection stays -1.
    int32_t Selected;
  } Cases[] = {{false, true, 1}, {true, false, 0}, {true, true, -1}, {false, false, -1}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Selected);
    A->GetRootComponent()->SetVisibility(Case.ShowA, false);
    B->GetRootComponent()->SetVisibility(Case.ShowB, false);
    // Reset for each row, because InitializeSelection keeps an existing selection and the second
    // row would still see the 1 from the first.
    Switch->SelectedOption = -1;
    Switch->InitializeSelection();
    EXPECT_EQ(Switch->GetSelectedOption(), Case.Selected);
    EXPECT_EQ(Shows(A), Case.ShowA);  // nothing is shown or hidden
  }
  // A switch with a selection keeps it.
  Switch->SelectedOption = 0;
  // Both options are hidden since the last row, so the 0 can only come from having been kept, not
  // from looking at visibility.
  Switch->InitializeSelection();
  EXPECT_EQ(Switch->GetSelectedOption(), 0);
}

TEST_F(OptionSwitchTest, OptionBindingRecordsAndAppliesTheSelection) {
  OptionSwitch* Switch = Spawn<OptionSwitch>(u"Switch");
  Prop(Switch, u"A");
  Prop(Switch, u"B");
  PlaceableObject* C = Prop(Switch, u"C");
  auto* Bindings = ConstructObject<ObjectPropertyBindings>(&Scope.GetWorld());
  Bindings->SetTarget(Switch);
  // The binding finds its target through the Bindings object that it is constructed in. It is
  // given no path segments, as it works on the switch's selection.
  auto* Binding = ConstructObject<OptionPropertyBinding>(Bindings);

  Switch->SelectOption(2);
  Binding->RecordCurrentValue();
  // Moves away from the recorded 2, so that applying has something to restore.
  Switch->SelectOption(0);
  EXPECT_FALSE(Binding->IsValueCurrent());
  Binding->Apply();
  EXPECT_EQ(Switch->GetSelectedOption(), 2);
  EXPECT_TRUE(Shows(C));
  EXPECT_TRUE(Binding->IsValueCurrent());

  // The default selects nothing when applied.
  const DynArray<uint8_t>& Default = Binding->GetDefaultValueBytes();
  ASSERT_EQ(Default.GetCount(), 4);
  // The four default bytes replace the recorded 2. Applying them leaves the switch at 2 because
  // their index lies outside the options.
  Binding->SetValueBytes(Default.GetData(), 4, 0);
  Binding->Apply();
  EXPECT_EQ(Switch->GetSelectedOption(), 2);

  // Any other target does not resolve.
  Bindings->SetTarget(C);
  EXPECT_FALSE(Binding->Resolve(nullptr));
  // A failed resolution must not leave the address of the earlier target behind.
  EXPECT_EQ(Binding->ContainerAddress, nullptr);
}

// Scripts select, list and read the options by name.
TEST_F(OptionSwitchTest, ScriptsSelectListAndReadTheOptions) {
  OptionSwitch* Switch = Spawn<OptionSwitch>(u"Switch");
  PlaceableObject* B = Prop(Switch, u"B");
  PlaceableObject* A = Prop(Switch, u"A");
  // Parameters points to a struct that carries the arguments in and the result out, so each call
  // needs the struct belonging to that function.
  auto Call = [Switch](const char16_t* Name, void* Parameters) {
    return CallScriptFunction(Switch, Switch->FindFunctionChecked(InternedName(Name)), Parameters);
  };
  OptionSwitch::SelectParameters Select;
  // Index 1 is B although B was attached first, since scripts see the same name order.
  Select.Index = 1;
  ASSERT_TRUE(Call(u"SelectOption", &Select));
  EXPECT_TRUE(Shows(B));
  EXPECT_FALSE(Shows(A));
  OptionSwitch::SelectedParameters Selected;
  ASSERT_TRUE(Call(u"GetSelectedOption", &Selected));
  EXPECT_EQ(Selected.Result, 1);
  OptionSwitch::OptionsParameters Options;
  ASSERT_TRUE(Call(u"GetOptions", &Options));
  ASSERT_EQ(Options.Result.GetCount(), 2);
  EXPECT_EQ(Options.Result[0], A);
  EXPECT_EQ(Options.Result[1], B);
}

// The name sort puts null entries first and orders the rest by name text.
TEST(OptionSwitchSort, ObjectsAreSortedByNameWithNullsFirst) {
  TestWorldScope Scope;
  DynArray<PlaceableObject*> Objects;
  for (const char16_t* Name : {u"Delta", u"Alpha", u"Charlie", u"Bravo"}) {
    EntitySpawnParameters Parameters;
    Parameters.Name = Name;
    Objects.Add(Scope.GetWorld().SpawnEntity(SwitchTestProp::StaticClass(), nullptr, nullptr, Parameters));
  }
  // Added last, so the null entry has to move from the end to the front.
  Objects.Add(nullptr);
  IntroSortObjectsByName(Objects.GetData(), Objects.GetCount());
  EXPECT_EQ(Objects[0], nullptr);
  const char16_t* Expected[] = {u"Alpha", u"Bravo", u"Charlie", u"Delta"};
  // Shifted by one because slot 0 holds the null entry.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(std::u16string_view(Objects[i + 1]->GetName()), Expected[i]);
}
