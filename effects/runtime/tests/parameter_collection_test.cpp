// Parameter collections: refreshing instances against the collection's
// list, the typed setters and getters, and the per-scene instances.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/runtime/parameter_collection.h"
#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/testing/effect_world.h"

namespace {

struct CollectionFixture {
  explicit CollectionFixture(const char16_t* Name)
      : Collection(ConstructObject<ParameterCollection>(GetDefaultObjectOwner(), Name)) {}
  ~CollectionFixture() {
    Collection->MarkForDisposal();
    CollectGarbage();
  }
  // Declared before Collection, so it is constructed first. The destructor body runs before the
  // members are destroyed, so this scope still stands while the collection is disposed of and
  // collected.
  ComponentTypePairsScope Types;
  ParameterCollection* Collection;

  // A parameter of the collection under its stored name, with a default.
  VmVariable& Add(const char16_t* Name, const VmTypePair& Type, float Default) {
    // Refresh and the lookups see only the stored name, which is the collection's prefix followed
    // by Name. The tests pass the short name to the setters and getters.
    String Full = Collection->GetNamePrefix();
    Full += Name;
    VmVariable Parameter(InternedName(Full.GetText()), Type);
    const int32_t Size = Parameter.GetAlignedSize();
    DynArray<uint8_t> Bytes;
    // The value starts as zeros and takes the float's bits in its first four bytes only, so a type
    // wider than four bytes would have zeros in the rest. For the bool parameter 0.0f is four zero
    // bytes, which reads as false.
    Bytes.SetCountZeroedElem(Size, false);
    if (Size >= 4) std::memcpy(Bytes.GetData(), &Default, 4);
    Parameter.SetValueBytes(Bytes.GetData());
    Collection->Parameters.Add(Parameter);
    return Collection->Parameters.Last();
  }
  ParameterCollectionInstance& Default() { return *Collection->DefaultInstance; }
  ParameterCollectionInstance* MakeInstance() {
    // The copy starts with the values the default instance holds at this moment, so refresh the
    // default instance first. The caller disposes of the copy.
    auto* Made = CastObject<ParameterCollectionInstance>(DuplicateObject(&Default(), Collection));
    return Made;
  }
};

}  // namespace

TEST(ParameterCollection, RefreshTakesDefaultsAndKeepsOnlyOverriddenValues) {
  CollectionFixture F(u"Weather");
  EXPECT_EQ(F.Collection->CollectionName, InternedName(u"Weather"));
  F.Add(u"Wind", FloatTypePair, 1.0f);
  F.Add(u"Rain", FloatTypePair, 2.0f);
  F.Default().Refresh();
  EXPECT_FLOAT_EQ(F.Default().GetFloatParameter(u"Wind"), 1.0f) << "its own default value";
  F.Default().SetFloatParameter(u"Wind", 5.0f);
  F.Default().Refresh();
  EXPECT_FLOAT_EQ(F.Default().GetFloatParameter(u"Wind"), 5.0f) << "the default instance keeps its values";

  ParameterCollectionInstance* Scene = F.MakeInstance();
  ASSERT_NE(Scene, nullptr);
  // Setting a value does not mark it as overridden. Both values are changed here, but only Wind is
  // then listed in OverriddenParameters, so Refresh treats the two differently.
  Scene->SetFloatParameter(u"Wind", 7.0f);
  Scene->SetFloatParameter(u"Rain", 8.0f);
  Scene->OverriddenParameters.Add(F.Collection->Parameters[0]);  // Wind
  Scene->Refresh();
  EXPECT_FLOAT_EQ(Scene->GetFloatParameter(u"Wind"), 7.0f) << "overridden";
  EXPECT_FLOAT_EQ(Scene->GetFloatParameter(u"Rain"), 2.0f) << "taken again from the default instance";

  // Index 0 is Wind, which the scene instance still lists as overridden. The override does not
  // keep a parameter that the collection has dropped: only Rain is left, one variable of four
  // bytes.
  F.Collection->Parameters.RemoveAt(0);
  Scene->Refresh();
  EXPECT_FLOAT_EQ(Scene->GetFloatParameter(u"Wind"), 0.0f) << "removed";
  EXPECT_EQ(Scene->Store.Variables.GetCount(), 1);
  EXPECT_EQ(Scene->Store.Data.GetCount(), 4) << "repacked";
  Scene->MarkForDisposal();
}

TEST(ParameterCollection, GettersOfMissingParametersAreNeutralAndAddNothing) {
  CollectionFixture F(u"Flags");
  F.Add(u"Flag", BoolTypePair, 0.0f);
  F.Default().Refresh();
  ParameterCollectionInstance& I = F.Default();
  const int32_t Count = I.Store.Variables.GetCount();
  EXPECT_FALSE(I.GetBoolParameter(u"Missing"));
  EXPECT_EQ(I.GetIntParameter(u"Missing"), 0);
  EXPECT_FLOAT_EQ(I.GetVector3Parameter(u"Missing").x, 0.0f);
  // The two four-component getters differ in their neutral value: this one gives w = 1 for a
  // missing parameter, the other gives w = 0.
  const Vector4 C = I.GetFloat4CParameter(u"Missing");
  EXPECT_FLOAT_EQ(C.w, 1.0f);
  EXPECT_FLOAT_EQ(I.GetFloat4BParameter(u"Missing").w, 0.0f);
  I.SetFloatParameter(u"Missing", 3.0f);
  EXPECT_EQ(I.Store.Variables.GetCount(), Count) << "a setter never adds";
  I.SetBoolParameter(u"Flag", true);
  EXPECT_TRUE(I.GetBoolParameter(u"Flag"));
  const int32_t One = 1;
  I.SetIntParameter(u"Flag", 1);  // another type: not found, nothing written
  // Writes past the typed setters, straight into the four bytes of the flag. FindVariable gives a
  // pointer to the variable's offset in Data, so it may be dereferenced only for a variable the
  // store holds. The integer 1 has a single bit set, so the getter answers false.
  std::memcpy(I.Store.Data.GetData() + *I.Store.FindVariable(F.Collection->Parameters[0]), &One, 4);
  EXPECT_FALSE(I.GetBoolParameter(u"Flag")) << "only all bits set reads as true";
}

TEST(ParameterCollection, EachSceneGetsOneInstanceThroughItsWorld) {
  CollectionFixture F(u"SceneWide");
  F.Add(u"Wind", FloatTypePair, 4.0f);
  F.Default().Refresh();
  EffectWorld Effect(128.0f, 1.0e9f, 0);
  ParameterCollectionInstance* First = GetParameterCollectionInstance(Effect.Scene, F.Collection);
  ASSERT_NE(First, nullptr);
  EXPECT_NE(First, &F.Default());
  // Asking again must give the same object, otherwise values set through one caller would not be
  // seen by the next.
  EXPECT_EQ(GetParameterCollectionInstance(Effect.Scene, F.Collection), First);
  EXPECT_FLOAT_EQ(First->GetFloatParameter(u"Wind"), 4.0f);
  EXPECT_EQ(GetParameterCollectionInstance(F.Collection, F.Collection), nullptr) << "a context in no world";
  EXPECT_EQ(GetParameterCollectionInstance(Effect.Scene, nullptr), nullptr);
}
