/*
 * Exercises a variable store that keeps plain values packed in one byte array and object pointers
 * in a second array, with a sorted variable list giving each variable its slot. The helpers read
 * and write floats straight in the byte array, so the tests check stored bytes and not just return
 * values. The binding tests link a source to a target, change source bytes, set the dirty flags by
 * hand and call Flush, which copies only what the flags announce. The rest covers growing the
 * arrays for entries placed directly in the list, filling provider objects from scripts, and the
 * order of sorted parameter records.
 */
#include "effects/runtime/variable_store.h"

#include <gtest/gtest.h>

#include <cstring>

#include "effects/runtime/effect_script.h"
#include "effects/runtime/function_provider.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "host/testing/log_capture.h"
#include "host/testing/text_testing.h"

namespace {

VmVariable StoreVariable(const char16_t* VariableName, const ReflectedStruct* Type) {
  return VmVariable(Name(VariableName), Type, VmTypeKindStruct);
}

VmVariable ProviderVariable(const char16_t* VariableName) {
  return VmVariable(Name(VariableName), FunctionProvider::StaticClass(), VmTypeKindObject);
}

// Offset counts bytes, not variables, and is not checked against the array size. The copy through
// memcpy works at whatever alignment the packed layout gives a value.
float ReadFloat(const VariableStore& Store, int32_t Offset) {
  float Value = 0;
  std::memcpy(&Value, Store.Data.GetData() + Offset, 4);
  return Value;
}

// Writes behind the store's back: DirtyFlags stay as they were, so a test that wants Flush to copy
// the new value has to set StoreDataChanged itself.
void WriteFloat(VariableStore& Store, int32_t Offset, float Value) {
  std::memcpy(Store.Data.GetData() + Offset, &Value, 4);
}

TEST(VariableStoreLayout, ValuesLieInTheOrderOfAdditionUntilARemovalPacksThem) {
  VariableStore Store;
  // Offsets follow the order of addition, whatever the sort order.
  int32_t ZetaSlot = -1, AlphaSlot = -1;
  // Zeta takes bytes 0 to 3 and Alpha the 12 bytes from 4 to 15, which gives the total of 16
  // checked below.
  EXPECT_TRUE(Store.AddVariable(StoreVariable(u"Zeta", TestFloatType()), false, true, &ZetaSlot));
  EXPECT_TRUE(Store.AddVariable(StoreVariable(u"Alpha", TestVector3Type()), false, true, &AlphaSlot));
  EXPECT_EQ(ZetaSlot, 0);
  EXPECT_EQ(AlphaSlot, 4);
  ASSERT_EQ(Store.Variables.GetCount(), 2);
  // Which of the two comes first depends on when their names entered the table, so the test checks
  // the relation and not a fixed variable.
  EXPECT_LT(Store.Variables[0].Name.Index, Store.Variables[1].Name.Index) << "sorted by name-table index";
  EXPECT_EQ(Store.Data.GetCount(), 16);
  // Byte 4 is the first component of Alpha; the value serves as a marker to follow through the
  // removal.
  WriteFloat(Store, 4, 2.5f);

  // Taking out Zeta's 4 bytes moves Alpha from offset 4 to 0 and shrinks the data from 16 to 12
  // bytes, so offsets obtained before a removal must be looked up again.
  EXPECT_TRUE(Store.RemoveVariable(StoreVariable(u"Zeta", TestFloatType())));
  ASSERT_NE(Store.FindVariable(StoreVariable(u"Alpha", TestVector3Type())), nullptr);
  EXPECT_EQ(*Store.FindVariable(StoreVariable(u"Alpha", TestVector3Type())), 0);
  EXPECT_EQ(ReadFloat(Store, 0), 2.5f) << "the value moved with its variable";
  EXPECT_EQ(Store.Data.GetCount(), 12);
  EXPECT_FALSE(Store.RemoveVariable(StoreVariable(u"Zeta", TestFloatType())));
}

TEST(VariableStoreLayout, AddingTwiceGivesTheFirstSlotAndCommitsLeaveSpareBytes) {
  VariableStore Store;
  Store.AddVariable(StoreVariable(u"A", TestVector4Type()), false, false);
  Store.AddVariable(StoreVariable(u"B", TestFloatType()), false, true);
  EXPECT_EQ(Store.Data.GetCount(), 20);
  // 20 bytes are in use, so a capacity of 48 means at least 28 spare.
  EXPECT_GE(Store.Data.GetCapacity(), 48);
  const int32_t Serial = Store.LayoutSerial;
  int32_t Slot = -1;
  // A duplicate returns false yet still fills in the slot: 16, right behind the four floats of A.
  // The unchanged serial shows that the layout was not touched.
  EXPECT_FALSE(Store.AddVariable(StoreVariable(u"B", TestFloatType()), false, true, &Slot));
  EXPECT_EQ(Slot, 16);
  EXPECT_EQ(Store.LayoutSerial, Serial);

  // A value with the wrong byte count is ignored.
  VmVariable Sized = StoreVariable(u"C", TestFloatType());
  // Three bytes for a four-byte type. The marker 0xAB would show up in the slot if the value were
  // taken; the slot reads zero instead.
  Sized.Value.AddZeroed(3);
  Sized.Value[0] = 0xAB;
  Store.AddVariable(Sized, false, true, &Slot);
  EXPECT_EQ(Store.Data[Slot], 0);
  // Object pins go to the provider array, not the data.
  Store.AddVariable(ProviderVariable(u"Provider"), false, true, &Slot);
  // This 0 is an index into ProviderObjects, not a byte offset. The data holds 16 + 4 + 4 = 24
  // bytes from A, B and C alone.
  EXPECT_EQ(Slot, 0);
  EXPECT_EQ(Store.ProviderObjects.GetCount(), 1);
  EXPECT_EQ(Store.Data.GetCount(), 24);
}

// A source and a target whose variables overlap in part.
struct BoundPair {
  // Bindings are keyed by the target's address and the target lists its sources by address, so
  // neither store may move while bound.
  VariableStore Source;
  VariableStore Target;
  BoundPair() {
    Source.AddVariable(StoreVariable(u"Shared", TestFloatType()), false, true);
    Source.AddVariable(StoreVariable(u"OnlySource", TestFloatType()), false, true);
    Source.AddVariable(ProviderVariable(u"Provider"), false, true);
    // Added first so that Shared lies at offset 12 here but at 0 in the source; a binding that
    // reused the source offset would write into OnlyTarget.
    Target.AddVariable(StoreVariable(u"OnlyTarget", TestVector3Type()), false, true);
    Target.AddVariable(StoreVariable(u"Shared", TestFloatType()), false, true);
    Target.AddVariable(ProviderVariable(u"Provider"), false, true);
  }
  // The variable must exist in the store as a float, since the lookup result is dereferenced
  // without a null check.
  int32_t Slot(VariableStore& Store, const char16_t* VariableName) {
    return *Store.FindVariable(StoreVariable(VariableName, TestFloatType()));
  }
};

TEST(VariableStoreBinding, BindingsPairVariablesOfTheSameKeyAndPushChanges) {
  BoundPair Stores;
  WriteFloat(Stores.Source, Stores.Slot(Stores.Source, u"Shared"), 4.0f);
  Stores.Source.AddBinding(Stores.Target);
  ASSERT_EQ(Stores.Target.Sources.GetCount(), 1);
  EXPECT_EQ(ReadFloat(Stores.Target, Stores.Slot(Stores.Target, u"Shared")), 4.0f) << "applied at once";
  const BindingRecord* Record = Stores.Source.Bindings.Find(&Stores.Target);
  ASSERT_NE(Record, nullptr);
  // Shared is the one data variable on both sides, so OnlySource and OnlyTarget produce no range.
  // The provider is recorded apart, as a pair.
  EXPECT_EQ(Record->DataRanges.GetCount(), 1);
  EXPECT_EQ(Record->ProviderPairs.GetCount(), 1);

  // AddBinding may leave flags set; clearing them makes sure that the next Flush has no reason to
  // copy.
  Stores.Source.DirtyFlags = 0;
  WriteFloat(Stores.Source, Stores.Slot(Stores.Source, u"Shared"), 9.0f);
  Stores.Source.Flush();
  EXPECT_EQ(ReadFloat(Stores.Target, Stores.Slot(Stores.Target, u"Shared")), 4.0f) << "no dirty bit: no copy";
  Stores.Source.DirtyFlags = StoreDataChanged;
  Stores.Source.Flush();
  EXPECT_EQ(ReadFloat(Stores.Target, Stores.Slot(Stores.Target, u"Shared")), 9.0f);
  EXPECT_EQ(Stores.Source.DirtyFlags, 0u);

  // A second binding to the same target keeps the first.
  const DynArray<VariableMapping> Nothing;
  // If this call rebuilt the binding, the empty list would wipe out the recorded range.
  Stores.Source.AddBinding(Stores.Target, &Nothing);
  EXPECT_EQ(Stores.Source.Bindings.Find(&Stores.Target)->DataRanges.GetCount(), 1);
}

TEST(VariableStoreBinding, ExplicitListsAndUnbindingLeaveNoTrace) {
  {
    BoundPair Stores;
    const DynArray<VariableMapping> Empty;
    Stores.Source.AddBinding(Stores.Target, &Empty);
    EXPECT_TRUE(Stores.Source.Bindings.IsEmpty()) << "an empty list records nothing";
    DynArray<VariableMapping> Missing;
    // The list has an entry, but a slot of -1 leaves nothing to copy. Unlike the empty list above,
    // it still registers the target and its source.
    Missing.Add({StoreVariable(u"Shared", TestFloatType()), -1, 0});
    Stores.Source.AddBinding(Stores.Target, &Missing);
    ASSERT_NE(Stores.Source.Bindings.Find(&Stores.Target), nullptr) << "all -1: an empty binding";
    EXPECT_EQ(Stores.Target.Sources.GetCount(), 1);
  }
  {
    // Allocated by hand so that the target can die while the source is still there to be
    // inspected.
    auto* Target = new VariableStore;
    BoundPair Stores;
    Target->AddVariable(StoreVariable(u"Shared", TestFloatType()), false, true);
    Stores.Source.AddBinding(*Target);
    ASSERT_EQ(Stores.Source.Bindings.GetCount(), 1);
    delete Target;
    EXPECT_TRUE(Stores.Source.Bindings.IsEmpty()) << "a destroyed target leaves its sources";
  }
  {
    BoundPair Stores;
    auto* Source = new VariableStore;
    Source->AddVariable(StoreVariable(u"Shared", TestFloatType()), false, true);
    Source->AddBinding(Stores.Target);
    Stores.Source.AddBinding(Stores.Target);
    // Two sources feed one target, so deleting one shows that just its own entry is removed.
    ASSERT_EQ(Stores.Target.Sources.GetCount(), 2);
    delete Source;
    ASSERT_EQ(Stores.Target.Sources.GetCount(), 1);
    EXPECT_EQ(Stores.Target.Sources[0], &Stores.Source);
    Stores.Source.Reset(true);
    EXPECT_TRUE(Stores.Target.Sources.IsEmpty()) << "clearing with unbind drops the source";
  }
}

// Binding fields are 16 bits: a value beyond them is left out, not cut.
TEST(VariableStoreBinding, SlotsBeyondSixteenBitsAreNotRecorded) {
  VariableStore Source;
  VariableStore Target;
  // 70000 is above 65535, the largest 16-bit value. Large fails by its size; Small fails by its
  // offset, because it starts at 70000.
  const ReflectedStruct* Large = TestVmType(u"TestVmBlock70000", 70000);
  Source.AddVariable(StoreVariable(u"Large", Large), false, true);
  Source.AddVariable(StoreVariable(u"Small", TestFloatType()), false, true);
  Target.AddVariable(StoreVariable(u"Large", Large), false, true);
  Target.AddVariable(StoreVariable(u"Small", TestFloatType()), false, true);
  // A nonzero source value makes a wrong copy visible. Cut to 16 bits, the offset 70000 would
  // become 4464.
  WriteFloat(Source, 70000, 3.0f);
  LogCapture Log;
  Source.AddBinding(Target);
  const BindingRecord* Record = Source.Bindings.Find(&Target);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->DataRanges.GetCount(), 0) << "neither the 70000-byte value nor the one behind it fits";
  EXPECT_EQ(Log.Texts().size(), 1u) << "one line for the binding, naming the first refused";
  EXPECT_EQ(ReadFloat(Target, 70000), 0.0f);
}

TEST(VariableStoreLoad, EnsureArraySizesGrowsToEveryEntry) {
  VariableStore Store;
  // The last field is the slot: a 16-byte value at offset 8 needs 8 + 16 = 24 bytes.
  VariableEntry Data{Name(u"Value"), TestVector4Type(), int16_t(VmTypeKindStruct), -1, -1, 8};
  VariableEntry Provider{Name(u"Provider"), FunctionProvider::StaticClass(), int16_t(VmTypeKindObject), -1, -1, 0};
  // Slot 100 would need 116 bytes; the data stopping at 24 shows that an entry without a name is
  // passed over.
  VariableEntry Unnamed{InternedName(), TestVector4Type(), int16_t(VmTypeKindStruct), -1, -1, 100};
  // Entries go straight into the list, bypassing AddVariable, so both storage arrays are still
  // empty when the slots are ensured.
  Store.Variables.Add(Data);
  Store.Variables.Add(Provider);
  Store.Variables.Add(Unnamed);
  Store.EnsureSlotsAfterLoad(false);
  EXPECT_EQ(Store.Data.GetCount(), 24);
  EXPECT_EQ(Store.ProviderObjects.GetCount(), 1);
  EXPECT_EQ(Store.ProviderObjects[0], nullptr) << "no owner: nothing created";
}

TEST(VariableStoreDefaults, ScriptProviderDefaultsFillAStoreOnce) {
  ReflectedObject* const Owner = GetDefaultObjectOwner();
  FunctionProvider* const Noise = ConstructObject<FunctionProvider>(Owner);
  FunctionProvider* const LaterNoise = ConstructObject<FunctionProvider>(Owner);
  FunctionProvider* const Curve = ConstructObject<FunctionProvider>(Owner);
  EffectScript* const Spawn = NewEffectScript(Owner, nullptr);
  EffectScript* const Update = NewEffectScript(Owner, nullptr);
  // A null ParameterName produces an entry with an empty name. Info refers into the array, so it
  // is filled in before another element is added.
  const auto AddInfo = [](EffectScript* Script, const char16_t* ParameterName, ReflectedClass* Class,
                          ReflectedObject* Object) {
    DynArray<ScriptProviderInfo>& Infos = Script->Executable.DataInterfaceInfo;
    ScriptProviderInfo& Info = Infos[Infos.AddDefaulted()];
    Info.Name = ParameterName ? Name(ParameterName) : InternedName();
    Info.Class = Class;
    Info.DefaultObject = Object;
  };
  AddInfo(Spawn, u"Noise", FunctionProvider::StaticClass(), Noise);
  AddInfo(Spawn, nullptr, FunctionProvider::StaticClass(), Curve);  // unnamed: skipped
  AddInfo(Update, u"Noise", FunctionProvider::StaticClass(), LaterNoise);  // already present
  AddInfo(Update, u"Curve", FunctionProvider::StaticClass(), Curve);
  AddInfo(Update, u"Untyped", nullptr, Curve);  // a data slot takes no object

  VariableStore Target;
  // Cleared so that the providers bit checked at the end can only come from filling in the
  // defaults.
  Target.DirtyFlags = 0;
  DynArray<EffectScript*> Scripts;
  Scripts.Add(Spawn);
  // A null script in the list has to be skipped.
  Scripts.Add(nullptr);
  Scripts.Add(Update);
  VariableStore::AddScriptObjectDefaults(Scripts, Target);
  // Noise, Curve and Untyped. The unnamed entry adds nothing, and the second Noise meets the
  // first, whose object stays because Spawn precedes Update.
  EXPECT_EQ(Target.Variables.GetCount(), 3);
  const struct {
    const char16_t* Name;
    ReflectedObject* Object;
  } Expected[] = {{u"Noise", Noise}, {u"Curve", Curve}};
  for (const auto& Case : Expected) {
    const int32_t* Slot = Target.FindVariable(ProviderVariable(Case.Name));
    ASSERT_NE(Slot, nullptr) << Narrow(String(Case.Name));
    EXPECT_EQ(Target.ProviderObjects[*Slot], Case.Object) << Narrow(String(Case.Name));
  }
  // Untyped has no class and became a data variable, so it takes no place here.
  EXPECT_EQ(Target.ProviderObjects.GetCount(), 2);
  EXPECT_NE(Target.DirtyFlags & StoreProvidersChanged, 0u);
}

TEST(VariableStoreDefaults, ParameterRecordsSortByNameThenTypeName) {
  // Names made in reverse order: the sort follows their table order, which
  // is the order they were first made in.
  const InternedName Late(u"SortRecordLate");
  const InternedName Early(u"SortRecordEarly");
  InternedName EarlyTwo = Early;
  EarlyTwo.Number = 2;
  const ReflectedStruct* const TypeA = TestVmType(u"SortRecordTypeA", 4);
  const ReflectedStruct* const TypeB = TestVmType(u"SortRecordTypeB", 4);
  DynArray<VariableEntry> Records;
  // The last field holds each record's input position, so the sorted slots can be read as a
  // permutation.
  const VariableEntry Unsorted[] = {
      {EarlyTwo, TypeA, 2, -1, -1, 0},
      {Early, TypeB, 2, -1, -1, 1},
      {Late, TypeA, 2, -1, -1, 2},
      {Early, TypeA, 2, -1, -1, 3},
  };
  for (const VariableEntry& Entry : Unsorted) Records.Add(Entry);
  SortParameterRecordsByName(Records);
  // Late was made first and leads. Early follows with TypeA before TypeB, and EarlyTwo comes last
  // although its type is TypeA: the name's number outranks the type.
  const int32_t SlotOrder[] = {2, 3, 1, 0};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Records[i].Slot, SlotOrder[i]) << i;
}

}  // namespace
