/*
 * Checks how a store of override parameters finds variables by plain or "User."-prefixed names,
 * keeps its name map in step with its variables, and takes over data saved from a plain
 * VariableStore. The loading tests share one path: StoredStoreFixture fills a plain store, Save
 * turns it into bytes, and ConvertFromStoreTag reads them when the tag names the older type.
 * Results are then looked up through the override store, by either form of the name. The failure
 * cases change the plain store before saving or the bytes after it, and expect the receiving store
 * to keep its earlier contents.
 */
#include "effects/runtime/override_parameter_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "effects/runtime/function_provider.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "host/io/archive.h"
#include "host/objects/reflected_serialization.h"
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
  // The variable was added under its plain name; the store puts the prefix in front, and that is
  // the name the entry carries.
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
    // Name and type both have to match: asking for Speed as an int finds nothing although a float
    // of that name is stored.
    EXPECT_EQ(Found != nullptr, Case.Found) << Case.Label;
    if (Found) {
      // Every form that is found must lead to the slot the add reported, not to a second entry.
      EXPECT_EQ(*Found, Slot) << Case.Label;
    }
  }

  // A name already prefixed in other letter case is kept as it is.
  ASSERT_TRUE(Store.AddVariable(OverrideVariable(u"USER.Rate"), false, true));
  EXPECT_NE(Store.FindVariable(OverrideVariable(u"Rate")), nullptr);
  bool Kept = false;
  // Searches all entries because their order is not part of this check. The text is compared with
  // its letter case, so a prefix rewritten to "User." would fail.
  for (const VariableEntry& Entry : Store.Variables) Kept |= Text(Entry.Name) == u"USER.Rate";
  EXPECT_TRUE(Kept);
  // One entry each for Speed and Rate; the look-ups by other forms added none.
  EXPECT_EQ(Store.NameMap.GetCount(), 2);
}

TEST(OverrideParameterStore, RemovalAndLayoutCopiesKeepTheNameMapInStep) {
  OverrideParameterStore Store;
  Store.AddVariable(OverrideVariable(u"Speed"), false, true);
  Store.AddVariable(OverrideVariable(u"Size"), false, true);
  // A failed removal returns false and must leave the map at two entries.
  EXPECT_FALSE(Store.RemoveVariable(OverrideVariable(u"Missing")));
  EXPECT_EQ(Store.NameMap.GetCount(), 2);
  // Removes by the plain name, after which the prefixed form must miss as well. A map entry left
  // behind would still point to a variable that is gone.
  EXPECT_TRUE(Store.RemoveVariable(OverrideVariable(u"Speed")));
  EXPECT_EQ(Store.Variables.GetCount(), 1);
  EXPECT_EQ(Store.NameMap.GetCount(), 1);
  EXPECT_EQ(Store.FindVariable(OverrideVariable(u"User.Speed")), nullptr);

  VariableStore Plain;
  Plain.AddVariable(OverrideVariable(u"User.Gravity"), false, true);
  Plain.AddVariable(OverrideVariable(u"Internal"), false, true);
  // The copy replaces the layout, so Size disappears. The names come from a plain store that has
  // no name map, so the map has to be rebuilt from them: User.Gravity gets an entry and Internal,
  // without the prefix, gets none.
  Store.CopyLayoutFrom(Plain, true);
  EXPECT_EQ(Store.Variables.GetCount(), 2);
  EXPECT_EQ(Store.NameMap.GetCount(), 1) << "one entry per prefixed variable";
  EXPECT_NE(Store.FindVariable(OverrideVariable(u"Gravity")), nullptr) << "found without any add";
  EXPECT_EQ(Store.FindVariable(OverrideVariable(u"Size")), nullptr);
  Store.Reset(false);
  EXPECT_EQ(Store.NameMap.GetCount(), 0);
}

// A plain store as older data holds it: two prefixed floats with values and
// one variable without the prefix.
struct StoredStoreFixture {
  StoredStoreFixture() {
    AddFloat(u"User.Speed", 2.5f);
    AddFloat(u"User.Size", -1.0f);
    AddFloat(u"Internal", 7.0f);
  }
  void AddFloat(const char16_t* VariableName, float Value) {
    VmVariable Variable = OverrideVariable(VariableName);
    // The value needs its storage before the four bytes of the float can be copied into it.
    Variable.AllocateValue();
    std::memcpy(Variable.Value.GetData(), &Value, 4);
    Plain.AddVariable(Variable, false, true);
  }
  // Writes the fields of the plain store as it stands at the call, so a test can change Plain
  // first and have the change saved. The bytes hold no outer tag; tests pass that separately.
  std::vector<uint8_t> Save() {
    std::vector<uint8_t> Bytes;
    MemoryWriter Writer(Bytes);
    SerializeReflectedFields(Writer, VariableStore::StaticStruct(), &Plain);
    return Bytes;
  }
  // For these floats the slot is a byte offset into Data. A missing variable gives -999, which
  // none of the fixture's values equals, so a failed look-up can't pass for a loaded value.
  static float ValueOf(const VariableStore& Store, const char16_t* VariableName) {
    const int32_t* Slot = Store.FindVariable(OverrideVariable(VariableName));
    float Value = 0;
    if (Slot) std::memcpy(&Value, Store.Data.GetData() + *Slot, 4);
    return Slot ? Value : -999.0f;
  }
  // The tag pairs the struct kind's name with the older store type's name; the conversion needs
  // both to match.
  static PropertyTag OlderTag() {
    return PropertyTag{GetStructFieldClass()->Name, OverrideParameterStore::GetOlderStoreTypeName()};
  }

  VariableStore Plain;
};

TEST(OverrideParameterStore, ConvertsDataSavedAsAPlainStore) {
  StoredStoreFixture Fixture;
  const std::vector<uint8_t> Bytes = Fixture.Save();
  OverrideParameterStore Store;
  // Present before the load so that the test can tell replacing from merging: a merge would leave
  // four variables instead of three.
  Store.AddVariable(OverrideVariable(u"Replaced"), false, true);

  MemoryReader Reader(Bytes);
  ASSERT_TRUE(Store.ConvertFromStoreTag(StoredStoreFixture::OlderTag(), Reader));
  EXPECT_FALSE(Reader.HasError());
  // The whole saved block must be consumed, since a reader left short of the end would misread
  // whatever follows in a larger archive.
  EXPECT_EQ(Reader.Tell(), int64_t(Bytes.size()));
  EXPECT_EQ(Store.Variables.GetCount(), 3);
  EXPECT_EQ(Store.FindVariable(OverrideVariable(u"Replaced")), nullptr) << "the loaded store replaces the contents";
  EXPECT_EQ(StoredStoreFixture::ValueOf(Store, u"Speed"), 2.5f) << "found by the plain name after the load";
  EXPECT_EQ(StoredStoreFixture::ValueOf(Store, u"User.Size"), -1.0f);
  EXPECT_EQ(StoredStoreFixture::ValueOf(Store, u"Internal"), 7.0f);
  // Three variables but two map entries: Internal has no prefix and is found by its own name.
  EXPECT_EQ(Store.NameMap.GetCount(), 2);
}

TEST(OverrideParameterStore, ProviderAndObjectParametersComeBackByPath) {
  ReflectedObject* const Owner = GetDefaultObjectOwner();
  // A name of its own on every run: a disposed object keeps its name until
  // it is collected.
  static int32_t Runs = 0;
  // The counter gives StoredStoreProvider0, then 1 and so on, so a repeated run in one process
  // doesn't meet the name of an object still waiting for collection.
  const std::string Narrow = "StoredStoreProvider" + std::to_string(Runs++);
  const std::u16string Unique(Narrow.begin(), Narrow.end());
  FunctionProvider* const Provider = ConstructObject<FunctionProvider>(Owner, Unique.c_str());
  ASSERT_NE(Provider, nullptr);
  StoredStoreFixture Fixture;
  // The class decides which array holds the parameter: a provider class goes to ProviderObjects
  // and a plain object class to ObjectRefs, as the two counts below confirm.
  const VmVariable ProviderParameter(Name(u"User.Source"), FunctionProvider::StaticClass(), VmTypeKindObject);
  const VmVariable ObjectParameter(Name(u"User.Target"), ReflectedObject::StaticClass(), VmTypeKindObject);
  Fixture.Plain.AddVariable(ProviderParameter, false, true);
  Fixture.Plain.AddVariable(ObjectParameter, false, true);
  ASSERT_EQ(Fixture.Plain.ProviderObjects.GetCount(), 1);
  ASSERT_EQ(Fixture.Plain.ObjectRefs.GetCount(), 1);
  // Both arrays get the same object, so each reference has to be saved and resolved on its own.
  Fixture.Plain.ProviderObjects[0] = Provider;
  Fixture.Plain.ObjectRefs[0] = Provider;
  const std::vector<uint8_t> Bytes = Fixture.Save();

  OverrideParameterStore Store;
  MemoryReader Reader(Bytes);
  ASSERT_TRUE(Store.ConvertFromStoreTag(StoredStoreFixture::OlderTag(), Reader));
  const int32_t* ProviderSlot =
      Store.FindVariable(VmVariable(Name(u"Source"), FunctionProvider::StaticClass(), VmTypeKindObject));
  ASSERT_NE(ProviderSlot, nullptr) << "a class type comes back by its path";
  // For object parameters the slot is an index into the matching array, not a byte offset as it is
  // for floats.
  EXPECT_EQ(Store.ProviderObjects[*ProviderSlot], Provider);
  const int32_t* ObjectSlot = Store.FindVariable(ObjectParameter);
  ASSERT_NE(ObjectSlot, nullptr);
  EXPECT_EQ(Store.ObjectRefs[*ObjectSlot], Provider);
  Provider->MarkForDisposal();
}

TEST(OverrideParameterStore, ConvertsOnlyAStructTagOfTheOlderStoreType) {
  StoredStoreFixture Fixture;
  const std::vector<uint8_t> Bytes = Fixture.Save();
  InternedName NumberedStruct = GetStructFieldClass()->Name;
  // Changes just the number, so the name keeps its base text. A tag check that compared the text
  // alone would wrongly accept it.
  NumberedStruct.Number = 2;
  const struct {
    const char* Label;
    PropertyTag Tag;
    bool Converted;
  } Cases[] = {
      {"struct of the older type", StoredStoreFixture::OlderTag(), true},
      {"struct of this type", {GetStructFieldClass()->Name, Name(u"OverrideParameterStore")}, false},
      {"struct of another type", {GetStructFieldClass()->Name, Name(u"SomethingElse")}, false},
      {"numbered struct kind name", {NumberedStruct, OverrideParameterStore::GetOlderStoreTypeName()}, false},
      {"not a struct value", {GetNumericFieldClass(FieldKind::Int32)->Name,
                              OverrideParameterStore::GetOlderStoreTypeName()}, false},
  };
  for (const auto& Case : Cases) {
    OverrideParameterStore Store;
    MemoryReader Reader(Bytes);
    EXPECT_EQ(Store.ConvertFromStoreTag(Case.Tag, Reader), Case.Converted) << Case.Label;
    // A refused tag must leave the reader at 0, so that other code can still read or skip the
    // value.
    EXPECT_EQ(Reader.Tell(), Case.Converted ? int64_t(Bytes.size()) : 0) << Case.Label << ": nothing read unless taken";
    EXPECT_EQ(Store.Variables.GetCount(), Case.Converted ? 3 : 0) << Case.Label;
  }
}

// The count of the stored data bytes: the int32 after the element kind code
// that follows the data array's tag.
void RaiseStoredDataCount(std::vector<uint8_t>& Bytes, int32_t Count) {
  // Starts at 1 because the byte before the count is checked too, and stops while four bytes
  // remain. It moves one byte at a time, as the count need not be aligned.
  for (size_t At = 1; At + 4 <= Bytes.size(); ++At) {
    int32_t Word = 0;
    std::memcpy(&Word, Bytes.data() + At, 4);
    // The number alone could turn up elsewhere in the bytes, so the element kind code in front of
    // it must match as well.
    if (Word == Count && Bytes[At - 1] == uint8_t(FieldKind::UInt8)) {
      // 268435456 is positive, so a check for negative counts doesn't stop it; it has to be
      // compared with what the archive can hold.
      const int32_t Huge = 0x10000000;
      std::memcpy(Bytes.data() + At, &Huge, 4);
      return;
    }
  }
  // Reports that the damage was never applied, which would otherwise look like a fault in the
  // conversion.
  ADD_FAILURE() << "no data count found";
}

TEST(OverrideParameterStore, StoredDataThatDoesNotFitItsOwnArraysLeavesTheStoreAsItWas) {
  using StoreDamage = void (*)(VariableStore&);
  using BytesDamage = void (*)(std::vector<uint8_t>&);
  // Each case sets one of the two functions and leaves the other null. The three floats fill 12
  // bytes, so a slot of 12 - 2 = 10 would need bytes 10 to 13, and data cut to 6 bytes ends inside
  // the second float.
  const struct {
    const char* Label;
    StoreDamage DamageStore;
    BytesDamage DamageBytes;
  } Cases[] = {
      {"value past the data", [](VariableStore& P) { P.Variables[0].Slot = P.Data.GetCount() - 2; }, nullptr},
      {"negative offset", [](VariableStore& P) { P.Variables[1].Slot = -4; }, nullptr},
      {"offset far outside", [](VariableStore& P) { P.Variables[2].Slot = 0x7FFFFFF0; }, nullptr},
      {"one variable twice", [](VariableStore& P) { P.Variables.Add(P.Variables[0]); }, nullptr},
      {"data shorter than its variables", [](VariableStore& P) { P.Data.SetCountZeroedElem(6, true); }, nullptr},
      {"truncated", nullptr, [](std::vector<uint8_t>& B) { B.resize(B.size() / 2); }},
      {"count beyond the archive", nullptr, [](std::vector<uint8_t>& B) { RaiseStoredDataCount(B, 12); }},
  };
  for (const auto& Case : Cases) {
    StoredStoreFixture Fixture;
    // Damage to the store comes before Save, which yields well-formed bytes with contradictory
    // contents. Damage to the bytes has to come after it.
    if (Case.DamageStore) Case.DamageStore(Fixture.Plain);
    std::vector<uint8_t> Bytes = Fixture.Save();
    if (Case.DamageBytes) Case.DamageBytes(Bytes);
    OverrideParameterStore Store;
    Store.AddVariable(OverrideVariable(u"Kept"), false, true);
    // Taken after the add, so that any layout change made by the failed load would show as a
    // different serial.
    const int32_t Serial = Store.LayoutSerial;
    MemoryReader Reader(Bytes);
    EXPECT_FALSE(Store.ConvertFromStoreTag(StoredStoreFixture::OlderTag(), Reader)) << Case.Label;
    // The error flag tells a failed load from a tag that was not taken, as both return false.
    EXPECT_TRUE(Reader.HasError()) << Case.Label;
    ASSERT_EQ(Store.Variables.GetCount(), 1) << Case.Label;
    // The old variable must still be found through the name map, so the load may not touch the
    // store until the stored data has passed its checks.
    EXPECT_NE(Store.FindVariable(OverrideVariable(u"Kept")), nullptr) << Case.Label;
    EXPECT_EQ(Store.NameMap.GetCount(), 1) << Case.Label;
    EXPECT_EQ(Store.LayoutSerial, Serial) << Case.Label;
  }
}

}  // namespace
