// VM variables, variable-keyed maps and the value text, as the data layer
// relies on them.
#include <gtest/gtest.h>

#include <cstring>

#include "core/containers/string.h"
#include "effects/runtime/override_parameter_store.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/field_declarations.h"
#include "host/testing/text_testing.h"

namespace {

// Nested inside the outer struct to check that formatting descends into members that are structs
// themselves.
struct TextTestInner {
  REFLECTED_STRUCT_BODY(TextTestInner)
  float Weight = 0;
  int32_t Steps = 0;
};

// Mixes a float, a struct, a bool and a byte, so that one formatting call passes through several
// member kinds.
struct TextTestOuter {
  REFLECTED_STRUCT_BODY(TextTestOuter)
  float Speed = 0;
  TextTestInner Inner;
  bool Active = false;
  uint8_t Level = 0;
};

}  // namespace

// The field names listed here reappear as the labels in front of each "=" in the formatted text,
// so renaming a member changes the expected strings.
DEFINE_REFLECTED_STRUCT(TextTestInner, REFLECTED_FIELD(Weight) REFLECTED_FIELD(Steps))
DEFINE_REFLECTED_STRUCT(TextTestOuter,
    REFLECTED_FIELD(Speed) REFLECTED_FIELD(Inner) REFLECTED_FIELD(Active) REFLECTED_FIELD(Level))

namespace {

TEST(VmVariable, SizesAndCopiesFollowTheType) {
  const ReflectedStruct* const Vector3 = TestVector3Type();
  const struct {
    const char* Label;
    VmVariable Variable;
    int32_t ValueBytes;  // bytes given to the source's value
    int32_t AlignedSize;
    int32_t CopiedBytes;
  } Cases[] = {
      {"default", VmVariable(), 0, 0, 0},
      {"untyped", VmVariable(Name(u"A"), nullptr, VmTypeKindStruct), 0, 0, 0},
      {"object pin", VmVariable(Name(u"A"), Vector3, VmTypeKindObject), 0, 0, 0},
      {"short value is stale", VmVariable(Name(u"A"), Vector3, VmTypeKindStruct), 8, 12, 0},
      {"full value is copied", VmVariable(Name(u"A"), Vector3, VmTypeKindStruct), 12, 12, 12},
  };
  for (const auto& Case : Cases) {
    VmVariable Source = Case.Variable;
    // The value gets the byte count of the case, whatever the type asks for. With 8 of 12 bytes
    // the copy below ends up empty; with 12 it keeps them all.
    Source.Value.SetCountZeroedElem(Case.ValueBytes, true);
    EXPECT_EQ(Source.GetAlignedSize(), Case.AlignedSize) << Case.Label;
    const VmVariable Copy(Source);
    EXPECT_EQ(Copy.Value.GetCount(), Case.CopiedBytes) << Case.Label;
    // Identity leaves the value out: it holds even where the copy has dropped the source's bytes.
    EXPECT_TRUE(Copy.HasSameIdentity(Source)) << Case.Label;
    // Starts again from the case's variable, so the allocated count comes from the type and not
    // from the bytes set above.
    VmVariable Allocated = Case.Variable;
    Allocated.AllocateValue();
    EXPECT_EQ(Allocated.Value.GetCount(), Case.AlignedSize) << Case.Label;
  }
}

TEST(VariableHashMap, KeysAreNameAndTypeAndAReplacedKeyKeepsOneElement) {
  VariablePairMap Map;
  const VmVariable Speed(Name(u"Speed"), TestFloatType(), VmTypeKindStruct);
  EXPECT_EQ(FindInVariableHashMap(Map, Speed), -1) << "an empty map finds nothing";
  // FindOrAdd returns a reference to the stored value, and the assignment fills it in.
  Map.FindOrAdd(VariableMapKey{Speed}) = VmVariable(Name(u"User.Speed"), TestFloatType(), VmTypeKindStruct);
  const int32_t Index = FindInVariableHashMap(Map, Speed);
  ASSERT_GE(Index, 0);
  // The same key again: the value is overwritten in place, so the count stays 1 and the index
  // found before remains valid.
  Map.FindOrAdd(VariableMapKey{Speed}) = VmVariable(Name(u"User.Other"), TestFloatType(), VmTypeKindStruct);
  EXPECT_EQ(Map.GetCount(), 1);
  EXPECT_EQ(FindInVariableHashMap(Map, Speed), Index);

  // Same name and type as the key in the map, but with 4 value bytes, which must affect neither
  // hash nor equality.
  VmVariable WithValue = Speed;
  WithValue.AllocateValue();
  const struct {
    const char* Label;
    VmVariable Key;
    bool Found;
  } Cases[] = {
      {"value bytes do not count", WithValue, true},
      {"another type", VmVariable(Name(u"Speed"), TestIntType(), VmTypeKindStruct), false},
      {"another name", VmVariable(Name(u"Speeds"), TestFloatType(), VmTypeKindStruct), false},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(FindInVariableHashMap(Map, Case.Key) >= 0, Case.Found) << Case.Label;
  }
}

TEST(VmValueText, TypesFormatByTheirValueOrMemberByMember) {
  TextTestOuter Outer;
  Outer.Speed = 1.5f;
  Outer.Inner.Weight = -2.0f;
  Outer.Inner.Steps = 7;
  Outer.Active = true;
  Outer.Level = 200;
  const float Half = 0.5f;
  const int32_t Count = -12;
  // VM bools are four bytes wide here: -1 reads as true, 0 as false, and 5 is reported as invalid
  // and not taken for true.
  const int32_t True = -1, False = 0, Odd = 5;
  const struct {
    const char* Label;
    // The pointer carries no type, so Type alone decides how the bytes are read. The same Half
    // gives "0.5000" as the VM float but nothing as a struct without members.
    const void* Value;
    const ReflectedStruct* Type;
    const char16_t* Expected;
  } Cases[] = {
      {"float", &Half, GetVmFloatType(), u"0.5000"},
      {"int32", &Count, GetVmInt32Type(), u"-12"},
      {"bool true", &True, GetVmBoolType(), u"true"},
      {"bool false", &False, GetVmBoolType(), u"false"},
      {"bool of another value", &Odd, GetVmBoolType(), u"invalid"},
      {"nested struct after the float", &Outer, TextTestOuter::StaticStruct(),
       u"Speed=1.5000 Inner=Weight=-2.0000 Steps=7  Active=true Level=200 "},
      {"a struct without members", &Half, TestFloatType(), u""},
      {"no type", &Half, nullptr, u""},
  };
  for (const auto& Case : Cases) {
    // Starts with old text so that the last two cases, which expect an empty result, also prove
    // that the output is cleared.
    String Out(u"stale");
    EXPECT_EQ(Text(FormatVmValueText(Out, Case.Value, Case.Type)), Case.Expected) << Case.Label;
  }
}

}  // namespace
