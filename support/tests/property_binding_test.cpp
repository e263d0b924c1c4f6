/*
 * Tests how a property binding records a value from a field of its target, compares it with the
 * live value and writes it back. Most tests follow one path: MakeBinding, RecordCurrentValue, a
 * change to the target, then Apply or IsValueCurrent. Resolving the path comes first in each of
 * these operations, and it provides the field, the addresses and the setter that the tests
 * inspect. Others place bytes or references into the binding directly to reach states that
 * recording would not produce, such as enum values without an entry, a path to a missing object or
 * bytes belonging to another kind of field.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/objects/functions.h"
#include "host/testing/text_testing.h"
#include "support/tests/property_binding_fixture.h"

namespace {

class PropertyBindingTest : public PropertyGraphTest {
 protected:
  void SetUp() override {
    // Must run first, because it creates the Holder that owns both objects below.
    PropertyGraphTest::SetUp();
    Reference = ConstructObject<ReflectTestAllKinds>(Holder, u"Reference");
    FillAllKinds(*Reference, Holder);
    Blank = ConstructObject<ReflectTestAllKinds>(Holder, u"Blank");
  }

  ReflectTestAllKinds* Reference = nullptr;  // the values Child started with
  ReflectTestAllKinds* Blank = nullptr;      // every field at its default
};

}  // namespace

// Record, overwrite the target, apply: the recorded value comes back, for
// plain values and for those owning memory (a byte copy of those would
// share the target's storage, which the overwrite frees).
TEST_F(PropertyBindingTest, RecordedValuesOfEveryKindAreAppliedBack) {
  // An Index of -1 means that the segment has no array index; Triple with 2 picks one element of a
  // fixed array.
  const struct {
    const char16_t* Field;
    int32_t Index;
  } Cases[] = {{u"IntValue", -1}, {u"SmallSigned", -1}, {u"DoubleValue", -1}, {u"Mode", -1},
               {u"NameValue", -1}, {u"Text", -1},       {u"Caption", -1},     {u"Point", -1},
               {u"Inner", -1},     {u"Numbers", -1},    {u"Words", -1},       {u"Weights", -1},
               {u"SoftTarget", -1}, {u"Target", -1},    {u"WeakTarget", -1},  {u"Flag", -1},
               {u"Triple", 2}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "field " << Narrow(String(Case.Field)));
    PropertyBindingBase* B = MakeBinding(Child, {{Case.Field, Case.Index}});
    B->RecordCurrentValue();
    ASSERT_TRUE(B->GetHasRecordedValue());
    ASSERT_TRUE(B->IsValueCurrent());
    const ReflectedField* Field = B->ResolvedField;
    // Field addresses need a real element number, so -1 becomes 0.
    const int32_t Index = Case.Index < 0 ? 0 : Case.Index;
    void* Live = Field->ContainerToValue(Child, Index);
    // Ends the live value (freeing what it owns) before giving it another.
    Field->ValueOps->Destroy(Live);
    // Copy needs a live value to assign to, so the storage is initialized again after Destroy.
    Field->ValueOps->Initialize(Live);
    Field->ValueOps->Copy(Live, Field->ContainerToValue(Blank, Index));
    // Also proves that the blank value differs from the recorded one; otherwise the Apply below
    // would show nothing.
    EXPECT_FALSE(B->IsValueCurrent());
    B->Apply();
    EXPECT_TRUE(B->IsValueCurrent());
    const void* Original = Field->ContainerToValue(Reference, Index);
    // For a fixed array, Live points at a single element, so just that element is compared through
    // the value operations.
    EXPECT_TRUE(Field->ArrayDimension == 1 ? Field->ValuesEqual(Live, Original)
                                           : Field->ValueOps->Equals(Live, Original));
  }
}

TEST_F(PropertyBindingTest, StringValueIsAnIndependentCopy) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"Text"}});
  B->RecordCurrentValue();
  const String Recorded = Child->Text;
  Child->Text = String(u"changed afterwards");
  EXPECT_EQ(Narrow(B->StringValue), Narrow(Recorded));
  B->Apply();
  EXPECT_EQ(Narrow(Child->Text), Narrow(Recorded));
  // Changing the target after Apply shows that the string was copied into it and that the two
  // share no storage.
  Child->Text = String(u"again");
  EXPECT_EQ(Narrow(B->StringValue), Narrow(Recorded));
}

TEST_F(PropertyBindingTest, BitFieldKeepsTheOtherBitsOfItsByte) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"IsLocked"}});
  // IsLocked is the bit 0x4. Recorded as set and applied over 0x3, it gives 0x3 | 0x4 = 0x7.
  Child->Bits = 0x4;
  B->RecordCurrentValue();
  Child->Bits = 0x3;
  B->Apply();
  EXPECT_EQ(Child->Bits, 0x7);

  // The opposite case: recorded as clear and applied over 0xFF, it removes only its own bit and
  // leaves 0xFB.
  Child->Bits = 0x0;
  B->RecordCurrentValue();
  Child->Bits = 0xFF;
  B->Apply();
  EXPECT_EQ(Child->Bits, 0xFB);
}

TEST_F(PropertyBindingTest, EnumValuesThatAreNoUsableEntryBecomeEntryZero) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"Mode"}});
  // The enum is known only once the path is resolved, and SetValueBytes needs it to check the
  // stored value.
  ASSERT_TRUE(B->Resolve(nullptr));
  const struct {
    uint8_t Stored;
    uint8_t Kept;
  } Cases[] = {{3, 3}, {7, 7}, {0, 0}, {5, 0}, {8, 0} /* the automatic last entry */, {200, 0}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(int(Case.Stored));
    B->SetValueBytes(&Case.Stored, 1, 0);
    EXPECT_EQ(B->GetValueBytes()[0], Case.Kept);
  }
  const ReflectedEnum* Enum = B->GetLeafEnum();
  ASSERT_NE(Enum, nullptr);
  EXPECT_TRUE(PropertyBindingBase::IsEnumEntryUsable(Enum, 0));
  // The last entry is the automatically added one, which does not count as a usable value.
  EXPECT_FALSE(PropertyBindingBase::IsEnumEntryUsable(Enum, Enum->GetEntryCount() - 1));
  EXPECT_FALSE(PropertyBindingBase::IsEnumEntryUsable(nullptr, 0));

  DynArray<uint8_t> Bytes;
  // Writes the value of entry 2 as four bytes; looking those bytes up must lead back to index 2.
  PropertyBindingBase::MakeEnumValueBytes(Bytes, Enum, 2, 4);
  ASSERT_EQ(Bytes.GetCount(), 4);
  EXPECT_EQ(PropertyBindingBase::FindEnumEntryIndex(Enum, Bytes, false), 2);
  // Three bytes are not a valid integer width, so the lookup reports -1 instead of reading a
  // partial value.
  Bytes.SetCountZeroedElem(3, false);
  EXPECT_EQ(PropertyBindingBase::FindEnumEntryIndex(Enum, Bytes, false), -1);
}

TEST_F(PropertyBindingTest, WriteValueBytesZeroFillsTheGap) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"LongValue"}});
  const uint8_t First[2] = {0xAA, 0xBB};
  B->WriteValueBytes(First, 2, 0);
  B->ValueBytes.SetCountZeroedElem(1, false);  // stale 0xBB stays in the storage
  const uint8_t Later[2] = {1, 2};
  // Writing two bytes at offset 4 grows the array from 1 to 6. Offsets 1 to 3 must read as zero,
  // including offset 1, where 0xBB was stored before the count was reduced.
  B->WriteValueBytes(Later, 2, 4);
  ASSERT_EQ(B->ValueBytes.GetCount(), 6);
  const uint8_t Expected[6] = {0xAA, 0, 0, 0, 1, 2};
  EXPECT_EQ(std::memcmp(B->ValueBytes.GetData(), Expected, 6), 0);
  EXPECT_TRUE(B->GetHasRecordedValue());
}

TEST_F(PropertyBindingTest, SettersAreKeptOnlyWhenTheyCanTakeTheValue) {
  const struct {
    const char16_t* Setter;
    bool Kept;
    int32_t Calls;
    float Intensity;  // after applying the recorded 4 with "Factor" = "2"
  } Cases[] = {
      {u"SetIntensity", true, 1, 8.0f},  // value in NewIntensity, Factor from the defaults
      {u"SetWide", false, 0, 4.0f},      // a double parameter never takes a float: written directly
      {u"ReadBack", true, 0, 1.0f},      // kept, but only its result is a float: never called
      {u"NoSuchSetter", false, 0, 4.0f},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Narrow(String(Case.Setter)));
    LampA->Intensity = 4.0f;
    LampA->SetterCalls = 0;
    PropertyBindingBase* B = MakeBinding(LampA, {{u"Intensity"}});
    B->SetterFunctionName = InternedName(Case.Setter);
    // Parameter defaults are given as text by parameter name; a setter that has no such parameter
    // is unaffected.
    B->SetterParameterDefaults.Add(String(u"Factor"), String(u"2"));
    B->RecordCurrentValue();
    EXPECT_EQ(B->SetterFunction != nullptr, Case.Kept);
    // Chosen so that the outcomes can be told apart: 8 means that the setter ran with 4 * 2, 4
    // means a direct write, and 1 means that nothing was written.
    LampA->Intensity = 1.0f;
    B->Apply();
    EXPECT_EQ(LampA->SetterCalls, Case.Calls);
    EXPECT_FLOAT_EQ(LampA->Intensity, Case.Intensity);
  }
}

TEST_F(PropertyBindingTest, VisibilitySetterIsAskedToPropagate) {
  PropertyBindingBase* B = MakeBinding(LampA, {{u"Visible"}});
  B->SetterFunctionName = InternedName(PropertyVisibilitySetterName);
  LampA->Visible = false;
  B->RecordCurrentValue();
  LampA->Visible = true;
  B->Apply();
  EXPECT_EQ(LampA->SetterCalls, 1);
  EXPECT_FALSE(LampA->Visible);
  // The binding supplies the propagate argument itself; no parameter default was given for it.
  EXPECT_TRUE(LampA->LastPropagate);
  EXPECT_TRUE(LampA->HasAnyFlags(0x8));
}

TEST_F(PropertyBindingTest, ToleranceKindsCompareComponentByComponent) {
  // Each row is compared with a recorded {10, 20, 30}. Rotation ignores full turns: 370 is 10 +
  // 360, -340 is 20 - 360 and 750 is 30 + 720. Location and Scale accept a difference of 0.00005,
  // while Location rejects 0.01 and does not wrap 370. Plain requires equality, so even 0.00005
  // counts as a change.
  const struct {
    PropertyValueKind Kind;
    BindingTestVector Current;
    bool Equal;
  } Cases[] = {
      {PropertyValueKind::Rotation, {370.0f, -340.0f, 750.0f}, true},
      {PropertyValueKind::Rotation, {10.0f, 20.0f, 30.1f}, false},
      {PropertyValueKind::Location, {10.00005f, 20.0f, 30.0f}, true},
      {PropertyValueKind::Location, {10.0f, 20.01f, 30.0f}, false},
      {PropertyValueKind::Location, {370.0f, 20.0f, 30.0f}, false},
      {PropertyValueKind::Scale, {10.0f, 20.0f, 30.00005f}, true},
      {PropertyValueKind::Plain, {10.00005f, 20.0f, 30.0f}, false},
      {PropertyValueKind::Plain, {10.0f, 20.0f, 30.0f}, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(int(Case.Kind));
    PropertyBindingBase* B = MakeBinding(LampA, {{u"Turn"}});
    B->ValueKind = Case.Kind;
    LampA->Turn = {10.0f, 20.0f, 30.0f};
    B->RecordCurrentValue();
    LampA->Turn = Case.Current;
    EXPECT_EQ(B->IsValueCurrent(), Case.Equal);
  }
}

TEST_F(PropertyBindingTest, DefaultBytesAreComputedOnceFromTheClassDefault) {
  auto* Default = static_cast<ReflectTestAllKinds*>(ReflectTestAllKinds::StaticClass()->GetDefaultObject(true));
  // The default object is shared by the whole class, so its value is saved here and restored at
  // the end.
  const int32_t Saved = Default->IntValue;
  Default->IntValue = 9;
  PropertyBindingBase* B = MakeBinding(Child, {{u"IntValue"}});
  int32_t Read = 0;
  // The first call computes the bytes, here from the 9 just set, and the binding keeps them.
  ASSERT_EQ(B->GetDefaultValueBytes().GetCount(), 4);
  std::memcpy(&Read, B->GetDefaultValueBytes().GetData(), 4);
  EXPECT_EQ(Read, 9);
  // The resolution refers to the real target again.
  EXPECT_EQ(B->ValueAddress, &Child->IntValue);
  // Must have no effect on the bytes already computed, which still read 9.
  Default->IntValue = 11;
  std::memcpy(&Read, B->GetDefaultValueBytes().GetData(), 4);
  EXPECT_EQ(Read, 9);
  Default->IntValue = Saved;
}

TEST_F(PropertyBindingTest, ApplyNeedsARecordedValueAndAResolvablePath) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"IntValue"}});
  int32_t Applied = 0;
  B->OnApplied.AddLambda([&Applied] { ++Applied; });
  Child->IntValue = 5;
  B->Apply();  // nothing recorded
  EXPECT_EQ(Applied, 0);
  B->RecordCurrentValue();
  Child->IntValue = 6;
  // The path no longer resolves, so Apply neither writes the recorded 5 nor broadcasts.
  B->Segments = MakePath({{u"NotAField"}});
  B->Apply();
  EXPECT_EQ(Applied, 0);
  EXPECT_EQ(Child->IntValue, 6);
  // The failed attempt did not discard the recorded value; with a valid path again, the 5 is
  // written and OnApplied fires once.
  B->Segments = MakePath({{u"IntValue"}});
  B->Apply();
  EXPECT_EQ(Applied, 1);
  EXPECT_EQ(Child->IntValue, 5);
  EXPECT_TRUE(Child->HasAnyFlags(0x8));

  PropertyBindingBase* Empty = MakeBinding(Child, {});
  EXPECT_FALSE(Empty->Resolve(nullptr));
}

TEST_F(PropertyBindingTest, ObjectValueIsTakenFromItsPathOrDropped) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"Target"}});
  ASSERT_TRUE(B->Resolve(nullptr));
  // The fields are set by hand to form the state of a binding whose object is still known only by
  // reference.
  B->HasRecordedValue = true;
  B->ObjectValueRef = SoftObjectReference(LampB);
  // Without the weak link the object can only be found again through its path.
  B->ObjectValueRef.Weak.Reset();
  ReflectedObject* Stored = nullptr;
  // Reading the bytes is what turns the reference into a pointer; afterwards the reference is
  // null, so the lookup is not repeated.
  std::memcpy(&Stored, B->GetValueBytes().GetData(), 8);
  EXPECT_EQ(Stored, LampB);
  EXPECT_TRUE(B->GetHasRecordedValue());
  EXPECT_TRUE(B->ObjectValueRef.IsNull());

  B->ObjectValueRef.Path = ObjectPath::FromText(u"/Game/Missing.Nothing");
  // Called for its effect: the path leads to no object, so the recorded value is dropped.
  B->GetValueBytes();
  EXPECT_FALSE(B->GetHasRecordedValue());
}

TEST_F(PropertyBindingTest, ADoomedContainerIsNotUsable) {
  PropertyBindingBase* B = MakeBinding(LampB, {{u"Intensity"}});
  ASSERT_TRUE(B->Resolve(nullptr));
  EXPECT_TRUE(B->IsTargetUsable());
  LampB->MarkForDisposal();
  EXPECT_FALSE(B->IsTargetUsable());
  DynArray<uint8_t> Current;
  // With an unusable container the target is not read; the result still has the field's size, four
  // bytes for a float, filled with zeros.
  B->ReadCurrentValue(Current);
  ASSERT_EQ(Current.GetCount(), 4);
  EXPECT_EQ(Current[0] | Current[1] | Current[2] | Current[3], 0);
}

// Bytes recorded for one kind of field are never written into another
// (stored data whose path now ends elsewhere).
TEST_F(PropertyBindingTest, ValueOfAnotherFieldKindIsDropped) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"LongValue"}});
  // An integer that would be taken for an object address if its bytes were written into Target.
  Child->LongValue = 0x7FFF1234;
  B->RecordCurrentValue();
  ReflectedObject* const Before = Child->Target;
  B->Segments = MakePath({{u"Target"}});
  B->Apply();
  EXPECT_EQ(Child->Target, Before);
  // The mismatch also discards the recorded value, so a later Apply has nothing to write.
  EXPECT_FALSE(B->GetHasRecordedValue());
}

// What scripts call on a binding: whether it recorded a value, its display
// path and an empty text.
TEST_F(PropertyBindingTest, TheScriptOperationsOfABindingAnswer) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"IntValue"}});
  B->DisplayPath = u"Child.IntValue";
  // Goes through the reflected function as a script would; the result comes back in the Parameters
  // struct.
  auto Call = [B](const char16_t* Name, void* Parameters) {
    return CallScriptFunction(B, B->FindFunctionChecked(InternedName(Name)), Parameters);
  };
  PropertyBindingBase::BoolResultParameters Recorded;
  ASSERT_TRUE(Call(u"HasRecordedValue", &Recorded));
  EXPECT_FALSE(Recorded.Result);
  B->RecordCurrentValue();
  ASSERT_TRUE(Call(u"HasRecordedValue", &Recorded));
  EXPECT_TRUE(Recorded.Result);
  PropertyBindingBase::StringResultParameters Path;
  ASSERT_TRUE(Call(u"GetDisplayPath", &Path));
  EXPECT_EQ(Narrow(Path.Result), "Child.IntValue");
  PropertyBindingBase::TextResultParameters Empty;
  // Starts out non-empty, so an empty text afterwards proves that the call wrote its result.
  Empty.Result = DisplayText::FromString(String(u"not empty"));
  ASSERT_TRUE(Call(u"GetEmptyText", &Empty));
  EXPECT_TRUE(Empty.Result.IsEmpty());
}
