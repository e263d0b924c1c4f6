#include "effects/runtime/override_parameter_store.h"

#include <gtest/gtest.h>

#include "effects/runtime/testing/data_set_layouts.h"
#include "host/testing/text_testing.h"

namespace {

VmVariable OverrideVariable(const char16_t* VariableName, const ReflectedStruct* Type = TestFloatType()) {
  return VmVariable(Name(VariableName), Type, VmTypeKindStruct);
}

TEST(OverrideParameterStore, EitherFormOfANameFindsTheStoredVariable) {
  OverrideParameterStore Store;
  int32_t Slot = -1;
  ASSERT_TRUE(Store.AddVariable(OverrideVariable(u"Speed"), false, true, &Slot));
  ASSERT_EQ(Store.Variables.GetCount(), 1);
  EXPECT_EQ(Text(Store.Variables[0].Name), u"User.Speed");
  const struct {
    const char* Label;
    VmVariable Variable;
    bool Found;
  } Cases[] = {
      {"plain name", OverrideVariable(u"Speed"), true},
      {"prefixed name", OverrideVariable(u"User.Speed"), true},
      {"other letter case of the prefix", OverrideVariable(u"user.Speed"), true},
      {"same name, other type", OverrideVariable(u"Speed", TestIntType()), false},
      {"unknown name", OverrideVariable(u"Size"), false},
  };
  for (const auto& Case : Cases) {
    const int32_t* Found = Store.FindVariable(Case.Variable);
    EXPECT_EQ(Found != nullptr, Case.Found) << Case.Label;
    if (Found) {
      EXPECT_EQ(*Found, Slot) << Case.Label;
    }
  }

  // A name already prefixed in other letter case is kept as it is.
  ASSERT_TRUE(Store.AddVariable(OverrideVariable(u"USER.Rate"), false, true));
  EXPECT_NE(Store.FindVariable(OverrideVariable(u"Rate")), nullptr);
  bool Kept = false;
  for (const VariableEntry& Entry : Store.Variables) Kept |= Text(Entry.Name) == u"USER.Rate";
  EXPECT_TRUE(Kept);
  EXPECT_EQ(Store.NameMap.GetCount(), 2);
}

TEST(OverrideParameterStore, RemovalAndLayoutCopiesKeepTheNameMapInStep) {
  OverrideParameterStore Store;
  Store.AddVariable(OverrideVariable(u"Speed"), false, true);
  Store.AddVariable(OverrideVariable(u"Size"), false, true);
  EXPECT_FALSE(Store.RemoveVariable(OverrideVariable(u"Missing")));
  EXPECT_EQ(Store.NameMap.GetCount(), 2);
  EXPECT_TRUE(Store.RemoveVariable(OverrideVariable(u"Speed")));
  EXPECT_EQ(Store.Variables.GetCount(), 1);
  EXPECT_EQ(Store.NameMap.GetCount(), 1);
  EXPECT_EQ(Store.FindVariable(OverrideVariable(u"User.Speed")), nullptr);

  VariableStore Plain;
  Plain.AddVariable(OverrideVariable(u"User.Gravity"), false, true);
  Plain.AddVariable(OverrideVariable(u"Internal"), false, true);
  Store.CopyLayoutFrom(Plain, true);
  EXPECT_EQ(Store.Variables.GetCount(), 2);
  EXPECT_EQ(Store.NameMap.GetCount(), 1) << "one entry per prefixed variable";
  EXPECT_NE(Store.FindVariable(OverrideVariable(u"Gravity")), nullptr) << "found without any add";
  EXPECT_EQ(Store.FindVariable(OverrideVariable(u"Size")), nullptr);
  Store.Reset(false);
  EXPECT_EQ(Store.NameMap.GetCount(), 0);
}

}  // namespace
