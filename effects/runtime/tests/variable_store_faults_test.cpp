// What a store does with layouts and bindings that no longer or never fit:
// stale bindings, mapping lists and stored slots outside the arrays, keys
// that alias two sizes, and the raw copy of the variable list.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/runtime/function_provider.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/variable_store.h"
#include "host/testing/log_capture.h"
#include "host/testing/text_testing.h"

namespace {

VmVariable FaultDataVariable(const char16_t* VariableName, const ReflectedStruct* Type = TestFloatType()) {
  return VmVariable(Name(VariableName), Type, VmTypeKindStruct);
}

VmVariable FaultProviderVariable(const char16_t* VariableName) {
  return VmVariable(Name(VariableName), FunctionProvider::StaticClass(), VmTypeKindObject);
}

// A source bound to a target over one float and one provider.
struct StaleBoundStores {
  VariableStore Source, Target;
  // A made-up non-null address that is compared and copied but must never be dereferenced.
  ReflectedObject* const Marker = reinterpret_cast<ReflectedObject*>(uintptr_t(0x1000));
  StaleBoundStores() {
    for (VariableStore* Store : {&Source, &Target}) {
      // This variable is a vector of 16 bytes, which is the data size the tests below expect. The
      // variables are added without space, and AddVariableSpace then sizes the arrays for both at
      // once.
      Store->AddVariable(FaultDataVariable(u"FaultSpeed", TestVector4Type()), false, false);
      Store->AddVariable(FaultProviderVariable(u"FaultProvider"), false, false);
      Store->AddVariableSpace();
    }
    // Set before binding because AddBinding copies the current values straight away, so the target
    // starts out with Marker as well.
    Source.ProviderObjects[0] = Marker;
    Source.AddBinding(Target);
  }
};

TEST(VariableStoreFaults, StaleBindingsCopyOnlyWhatLiesInsideBothStores) {
  {
    StaleBoundStores Pair;
    ASSERT_EQ(Pair.Target.ProviderObjects[0], Pair.Marker);
    // With the target's slot cleared by hand, a Marker copied through the stale binding would show
    // up in the check below.
    Pair.Target.ProviderObjects[0] = nullptr;
    Pair.Source.Reset(false);  // the binding stays, describing the old layout
    // Marks everything as changed, so that the push has work to do and has to be stopped by the
    // bounds and not by clean flags.
    Pair.Source.DirtyFlags = StoreAllChanged;
    Pair.Source.PushToBoundStores();
    EXPECT_EQ(Pair.Target.ProviderObjects[0], nullptr) << "a cleared source pushes no null over the target";
    EXPECT_EQ(Pair.Target.Data.GetCount(), 16);
  }
  {
    StaleBoundStores Pair;
    Pair.Source.Empty(false);
    Pair.Source.PushToBoundStores();  // the sanitizer build sees any read of the freed data
    EXPECT_EQ(Pair.Target.Data.GetCount(), 16);
  }
  {
    StaleBoundStores Pair;
    // The opposite case: the source is intact but the target has shrunk, so the push must neither
    // write into the empty arrays nor grow them.
    Pair.Target.Reset(false);  // the target's layout went away under the binding
    Pair.Source.PushToBoundStores();
    EXPECT_TRUE(Pair.Target.Data.IsEmpty());
    EXPECT_TRUE(Pair.Target.ProviderObjects.IsEmpty());
  }
}

TEST(VariableStoreFaults, MappingSlotsOutsideEitherStoreAreSkipped) {
  VariableStore Source, Target;
  // Both stores hold one float, so their data is 4 bytes long and any range that ends beyond 4
  // lies outside.
  Source.AddVariable(FaultDataVariable(u"FaultMapped"), false, true);
  Target.AddVariable(FaultDataVariable(u"FaultMapped"), false, true);
  float Value = 4.0f;
  std::memcpy(Source.Data.GetData(), &Value, 4);
  DynArray<VariableMapping> Mappings;
  // The numbers are the source slot and the target slot. This mapping fits both sides; the next
  // one would read source bytes 2 to 6 of 4.
  Mappings.Add({FaultDataVariable(u"FaultMapped"), 0, 0});
  Mappings.Add({FaultDataVariable(u"FaultMapped"), 2, 0});        // ends past the source's data
  Mappings.Add({FaultDataVariable(u"FaultMapped"), 0, 400});      // past the target's
  Mappings.Add({FaultProviderVariable(u"FaultMissing"), 3, 0});  // no provider arrays at all
  Source.AddBinding(Target, &Mappings);
  const BindingRecord* Record = Source.Bindings.Find(&Target);
  ASSERT_NE(Record, nullptr);
  // Mappings are filtered when the binding is made, so later pushes work from the one range that
  // fits.
  EXPECT_EQ(Record->DataRanges.GetCount(), 1);
  EXPECT_TRUE(Record->ProviderPairs.IsEmpty());
  float Copied = 0;
  std::memcpy(&Copied, Target.Data.GetData(), 4);
  // The good mapping is still copied during AddBinding although its neighbours were dropped.
  EXPECT_EQ(Copied, 4.0f);
}

// A type object carrying another type's name: a store takes both for one
// key, though their sizes differ.
struct AliasedNameType : ReflectedStruct {
  // Copies the name but sets its own size, so two such types match as keys while they disagree on
  // how many bytes a value has.
  AliasedNameType(InternedName Alias, int32_t Size) {
    StructName = Alias;
    StructSize = Size;
    MinAlignment = 4;
  }
};

TEST(VariableStoreFaults, AWriteThroughAnAliasedKeyStaysInsideTheEntry) {
  // The store is given the 4-byte type and is then addressed through the 64-byte one. Sizes must
  // therefore be checked against the stored entry and not against the type in the caller's key.
  const AliasedNameType Small(TestFloatType()->GetStructName(), 4);
  const AliasedNameType Large(TestFloatType()->GetStructName(), 64);
  VariableStore Store;
  Store.AddVariable(VmVariable(Name(u"FaultAliased"), &Small, VmTypeKindStruct), false, true);
  const VmVariable Wide(Name(u"FaultAliased"), &Large, VmTypeKindStruct);
  ASSERT_NE(Store.FindVariable(Wide), nullptr) << "the store key is name plus type name";
  const uint8_t Bytes[64] = {1, 2, 3, 4, 5};
  // Cleared so that the flag checks below show which write took effect: a refused one leaves 0, an
  // accepted one sets StoreDataChanged.
  Store.DirtyFlags = 0;
  EXPECT_FALSE(Store.WriteValue(Wide, Bytes, 64)) << "64 bytes do not fit the 4-byte entry";
  EXPECT_EQ(Store.DirtyFlags, 0u);
  EXPECT_EQ(Store.GetValueAddress(Wide, 64), nullptr);
  // The same key is accepted once the byte count matches the entry, and the last of the four bytes
  // arrives at index 3.
  EXPECT_TRUE(Store.WriteValue(Wide, Bytes, 4));
  EXPECT_EQ(Store.Data[3], 4);
  EXPECT_EQ(Store.DirtyFlags, StoreDataChanged);
  EXPECT_FALSE(Store.WriteValue(FaultProviderVariable(u"FaultAliased"), Bytes, 4)) << "no such data variable";
  // A data array shorter than the entry (a stale layout) refuses too.
  Store.Data.SetCountZeroedElem(2, true);
  // The entry still claims 4 bytes but the array now has 2, so the real array length has to be
  // checked as well as the entry's size.
  EXPECT_FALSE(Store.WriteValue(Wide, Bytes, 4));
}

TEST(VariableStoreFaults, StoredSlotsBeyondTheLimitsAreDroppedAndTakeNothing) {
  // The last number of an entry is its slot. The edge is exact for the 16-byte vector: 65520 + 16
  // = 65536 is kept, while 65521 ends one byte further and is dropped.
  const struct {
    const char* Label;
    VariableEntry Entry;
    bool Kept;
  } Cases[] = {
      {"data ending at the limit", {Name(u"FaultEdge"), TestVector4Type(), int16_t(VmTypeKindStruct), -1, -1, 65520}, true},
      {"data ending past the limit",
       {Name(u"FaultPast"), TestVector4Type(), int16_t(VmTypeKindStruct), -1, -1, 65521}, false},
      {"huge data slot", {Name(u"FaultHuge"), TestFloatType(), int16_t(VmTypeKindStruct), -1, -1, 0x7FFFFFF0}, false},
      {"provider slot within its class",
       {Name(u"FaultProviderIn"), FunctionProvider::StaticClass(), int16_t(VmTypeKindObject), -1, -1, 0}, true},
      {"provider slot past its class",
       {Name(u"FaultProviderOut"), FunctionProvider::StaticClass(), int16_t(VmTypeKindObject), -1, -1, 1000000}, false},
      {"object slot past its class",
       {Name(u"FaultObjectOut"), ReflectedObject::StaticClass(), int16_t(VmTypeKindObject), -1, -1, 1}, false},
      {"negative slot", {Name(u"FaultNegative"), TestFloatType(), int16_t(VmTypeKindStruct), -1, -1, -8}, false},
  };
  for (const auto& Case : Cases) {
    VariableStore Store;
    // The entry goes directly into the list, as stored data would, and so bypasses the slot
    // assignment of AddVariable.
    Store.Variables.Add(Case.Entry);
    // The capture has to exist before EnsureArraySizes runs, since a dropped entry is expected to
    // log exactly one message and a kept one none.
    LogCapture Log;
    Store.EnsureArraySizes(false);
    EXPECT_EQ(Store.Variables.GetCount(), Case.Kept ? 1 : 0) << Case.Label;
    EXPECT_EQ(Log.Texts().size(), Case.Kept ? 0u : 1u) << Case.Label;
    if (!Case.Kept) {
      // Capacity is checked and not the count, because a count of 0 would hide memory reserved for
      // a slot that was then refused.
      EXPECT_EQ(Store.Data.GetCapacity(), 0) << Case.Label << ": nothing allocated";
      EXPECT_EQ(Store.ProviderObjects.GetCapacity(), 0) << Case.Label;
      EXPECT_EQ(Store.ObjectRefs.GetCapacity(), 0) << Case.Label;
    }
  }
}

TEST(VariableStoreFaults, TheRawCopySettingKeepsOrResetsTheCaches) {
  VariableStore Source;
  Source.AddVariable(FaultDataVariable(u"FaultCopied"), false, true);
  // The caches get values that differ from the reset value -1, so the copy shows which path was
  // taken.
  Source.Variables[0].CachedAlignedSize = 4;
  Source.Variables[0].CachedAlignment = 4;
  for (const int32_t Raw : {0, 1}) {
    EffectsRawVariableListCopy = Raw;
    VariableStore Copy;
    Copy.CopyFrom(Source);
    ASSERT_EQ(Copy.Variables.GetCount(), 1);
    // The raw copy carries the cached sizes over, while the ordinary copy sets them back to -1.
    // The slot is kept in both cases.
    EXPECT_EQ(Copy.Variables[0].CachedAlignedSize, Raw ? 4 : -1) << Raw;
    EXPECT_EQ(Copy.Variables[0].CachedAlignment, Raw ? 4 : -1) << Raw;
    EXPECT_EQ(Copy.Variables[0].Slot, 0);
  }
  // The setting is global, so it is put back to 0 for the tests that run afterwards.
  EffectsRawVariableListCopy = 0;
}

}  // namespace
