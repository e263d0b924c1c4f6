/*
 * Saves property bindings to bytes, loads them into new bindings and checks that the loaded ones
 * still find and write their value. SaveBinding and LoadBinding do the round trip, and LoadBeside
 * places the loaded binding under the same owner so that it resolves against the same target.
 * Besides the current form, the tests force earlier format versions, legacy field paths and old
 * setter names, and cut the data short. Reference is filled in the same way as Child and serves as
 * the expected value after Child has been overwritten.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/io/archive.h"
#include "host/objects/reflected_serialization.h"
#include "host/testing/text_testing.h"
#include "support/tests/property_binding_fixture.h"

namespace {

class PropertyBindingArchiveTest : public PropertyGraphTest {
 protected:
  void SetUp() override {
    PropertyGraphTest::SetUp();
    Reference = ConstructObject<ReflectTestAllKinds>(Holder, u"Reference");
    FillAllKinds(*Reference, Holder);
  }
  // A fresh binding beside Original (same target), loaded from Bytes.
  PropertyBindingBase* LoadBeside(PropertyBindingBase& Original, const std::vector<uint8_t>& Bytes) {
    // The shared outer gives the loaded binding the original's target; the target is not part of
    // what this helper passes on.
    auto* Loaded = ConstructObject<PropertyBindingBase>(Original.GetOuter());
    EXPECT_TRUE(LoadBinding(*Loaded, Bytes));
    return Loaded;
  }
  ReflectTestAllKinds* Reference = nullptr;
};

}  // namespace

TEST_F(PropertyBindingArchiveTest, SavedBindingsApplyTheirValueAfterLoading) {
  const char16_t* const Fields[] = {u"IntValue", u"NameValue", u"Text", u"Caption", u"Mode", u"IsLocked"};
  for (const char16_t* Name : Fields) {
    SCOPED_TRACE(Narrow(String(Name)));
    PropertyBindingBase* B = MakeBinding(Child, {{Name}});
    B->DisplayPath = String(u"Child.");
    B->DisplayPath += Name;
    B->RecordCurrentValue();
    ASSERT_TRUE(B->GetHasRecordedValue());
    PropertyBindingBase* Loaded = LoadBeside(*B, SaveBinding(*B));
    EXPECT_EQ(Narrow(Loaded->DisplayPath), Narrow(B->DisplayPath));
    ASSERT_EQ(Loaded->Segments.GetCount(), 1);
    EXPECT_EQ(Narrow(Loaded->Segments[0].PropertyName), Narrow(String(Name)));
    EXPECT_EQ(Loaded->LeafFieldClass, B->LeafFieldClass);

    const ReflectedField* Field = B->ResolvedField;
    void* Live = Field->ContainerToValue(Child);
    // Overwrites the live value with the one from a newly constructed object, which holds the
    // defaults.
    Field->CopyValue(Live, Field->ContainerToValue(ConstructObject<ReflectTestAllKinds>(Holder)));
    // If the default equalled the recorded value, the Apply below would prove nothing.
    ASSERT_FALSE(Field->ValuesEqual(Live, Field->ContainerToValue(Reference)));
    Loaded->Apply();
    EXPECT_TRUE(Field->ValuesEqual(Live, Field->ContainerToValue(Reference)));
    EXPECT_TRUE(Loaded->IsValueCurrent());
  }
}

TEST_F(PropertyBindingArchiveTest, ObjectValuesTravelAsPathsOnly) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"Target"}});
  Child->Target = LampB;
  B->RecordCurrentValue();
  PropertyBindingBase* Loaded = LoadBeside(*B, SaveBinding(*B));
  // After loading, the object is held as a reference; the pointer bytes are filled in when the
  // value is read after resolving.
  EXPECT_FALSE(Loaded->ObjectValueRef.IsNull());
  ASSERT_TRUE(Loaded->Resolve(nullptr));
  ReflectedObject* Stored = nullptr;
  // An object value is stored as the 8 bytes of its pointer.
  std::memcpy(&Stored, Loaded->GetValueBytes().GetData(), 8);
  EXPECT_EQ(Stored, LampB);

  // Pointer bytes with no live object behind them are never written back.
  PropertyBindingBase* Forged = MakeBinding(Child, {{u"Target"}});
  ASSERT_TRUE(Forged->Resolve(nullptr));
  const uint64_t Garbage = 0xDEADBEEF00u;
  // This address belongs to no object, so saving finds no path to store for it and the reloaded
  // binding counts as having no recorded value.
  Forged->SetValueBytes(&Garbage, 8, 0);
  ASSERT_TRUE(Forged->GetHasRecordedValue());
  PropertyBindingBase* Reloaded = LoadBeside(*Forged, SaveBinding(*Forged));
  EXPECT_FALSE(Reloaded->GetHasRecordedValue());
  Child->Target = nullptr;
  Reloaded->Apply();
  EXPECT_EQ(Child->Target, nullptr);
}

TEST_F(PropertyBindingArchiveTest, VersionTwoDataCarryOneNameWord) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"NameValue"}});
  B->RecordCurrentValue();
  // Forces binding format version 2, in which a recorded name still survives the round trip.
  PropertyBindingBase* Loaded = LoadBeside(*B, SaveBinding(*B, 2));
  EXPECT_TRUE(Loaded->NameValue == Child->NameValue);
  Child->NameValue = InternedName(u"SomethingElse");
  Loaded->Apply();
  EXPECT_TRUE(Child->NameValue == Reference->NameValue);

  // A string leaf has no word of its own in that version: its text is not read.
  PropertyBindingBase* Text = MakeBinding(Child, {{u"Text"}});
  Text->RecordCurrentValue();
  PropertyBindingBase* LoadedText = LoadBeside(*Text, SaveBinding(*Text, 2));
  EXPECT_TRUE(LoadedText->StringValue.IsEmpty());
}

TEST_F(PropertyBindingArchiveTest, LegacyPathsAreConvertedOnceAndForAll) {
  PropertyBindingBase* B = MakeBinding(Child, {});
  // Each legacy path names the owning type and then the field, one path per hop, with its array
  // index at the same position in LegacyArrayIndices. The two hops here are Point (index -1) and Y
  // (index 0).
  FieldPath& First = B->LegacyFieldPaths.Emplace();
  First.Names.Add(InternedName(u"ReflectTestAllKinds"));
  First.Names.Add(InternedName(u"Point"));
  FieldPath& Second = B->LegacyFieldPaths.Emplace();
  Second.Names.Add(InternedName(u"ReflectTestPoint"));
  Second.Names.Add(InternedName(u"Y"));
  B->LegacyArrayIndices.Add(-1);
  B->LegacyArrayIndices.Add(0);
  const float Recorded = 42.0f;
  // The value is put in by hand, since this binding has no segments to resolve and record through.
  B->ValueBytes.SetCountZeroedElem(4, false);
  std::memcpy(B->ValueBytes.GetData(), &Recorded, 4);
  B->HasRecordedValue = true;

  // Both the binding and the host field versions are forced to 3, so the loader meets the legacy
  // form and turns it into the segments Point and Y.
  PropertyBindingBase* Loaded = LoadBeside(*B, SaveBinding(*B, 3, 3));
  ASSERT_EQ(Loaded->Segments.GetCount(), 2);
  EXPECT_EQ(Narrow(Loaded->Segments[1].PropertyName), "Y");
  EXPECT_EQ(Loaded->Segments[1].ArrayIndex, 0);
  EXPECT_TRUE(Loaded->LegacyFieldPaths.IsEmpty());
  EXPECT_EQ(Loaded->LeafFieldClass, GetNumericFieldClass(FieldKind::Float));
  Loaded->Apply();
  EXPECT_EQ(Child->Point.Y, 42.0f);

  // Saved again and loaded again: the same path, nothing left to convert.
  PropertyBindingBase* Again = LoadBeside(*Loaded, SaveBinding(*Loaded));
  ASSERT_EQ(Again->Segments.GetCount(), 2);
  EXPECT_EQ(Narrow(Again->Segments[0].PropertyName), "Point");

  // A hop that no longer resolves keeps the legacy data and no path.
  B->LegacyFieldPaths[1].Names[1] = InternedName(u"Vanished");
  // The second hop now names a field that does not exist. The conversion is all or nothing: even
  // the valid Point hop yields no segment, and both legacy paths remain.
  PropertyBindingBase* Broken = LoadBeside(*B, SaveBinding(*B, 3, 3));
  EXPECT_TRUE(Broken->Segments.IsEmpty());
  EXPECT_EQ(Broken->LegacyFieldPaths.GetCount(), 2);
  EXPECT_FALSE(Broken->Resolve(nullptr));
}

TEST_F(PropertyBindingArchiveTest, OldSetterNamesGainTheirPrefix) {
  PropertyBindingBase* B = MakeBinding(LampA, {{u"Visible"}});
  B->SetterFunctionName = InternedName(PropertyOldSetterNames[0]);
  PropertyBindingBase* Loaded = LoadBeside(*B, SaveBinding(*B));
  EXPECT_EQ(Narrow(Loaded->SetterFunctionName.ToString()), "SetVisibility");
  // A second round trip shows that an already converted name is left alone and gains no second
  // prefix.
  PropertyBindingBase* Again = LoadBeside(*Loaded, SaveBinding(*Loaded));
  EXPECT_EQ(Narrow(Again->SetterFunctionName.ToString()), "SetVisibility");
}

TEST_F(PropertyBindingArchiveTest, TruncatedDataLeaveNothingRecorded) {
  PropertyBindingBase* B = MakeBinding(Child, {{u"IntValue"}});
  B->RecordCurrentValue();
  std::vector<uint8_t> Bytes = SaveBinding(*B);
  // Cuts in the middle, just before the last byte and after three bytes, so that the data end
  // early at different stages of loading.
  for (size_t Keep : {Bytes.size() / 2, Bytes.size() - 1, size_t(3)}) {
    SCOPED_TRACE(Keep);
    std::vector<uint8_t> Cut(Bytes.begin(), Bytes.begin() + int64_t(Keep));
    // Constructed directly because LoadBeside expects loading to succeed.
    auto* Loaded = ConstructObject<PropertyBindingBase>(B->GetOuter());
    EXPECT_FALSE(LoadBinding(*Loaded, Cut));
    EXPECT_FALSE(Loaded->GetHasRecordedValue());
    EXPECT_TRUE(Loaded->Segments.IsEmpty());
  }
}
