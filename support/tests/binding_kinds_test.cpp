/*
 * Checks the specialised property bindings: transform, visibility, colour, material slot and soft
 * object. The fixture builds a graph of test objects and makes bindings whose paths start at its
 * Holder. Most tests follow one pattern: record the current value, change the property, see that
 * the value no longer counts as current, apply, and compare. Others save a binding to bytes and
 * load it again, or check that a binding which cannot reach its target writes nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/math/color_math.h"
#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/world/light_component.h"
#include "host/objects/reflected_serialization.h"
#include "host/render/render_component.h"
#include "host/testing/binding_testing.h"
#include "host/testing/text_testing.h"
#include "support/binding_collection.h"
#include "support/property_binding_kinds.h"
#include "support/tests/property_binding_fixture.h"

namespace {

// Reads the bytes as one object pointer. Any size other than 8 gives null, so a comparison with a
// real object fails instead of reading past the end; the copy also avoids relying on the buffer's
// alignment.
ReflectedObject* PointerIn(const DynArray<uint8_t>& Bytes) {
  ReflectedObject* Object = nullptr;
  if (Bytes.GetCount() == 8) std::memcpy(&Object, Bytes.GetData(), 8);
  return Object;
}

// Inherits the graph, so tests name Holder, Child and the materials directly.
class BindingKindsTest : public ::testing::Test, protected BindingTestGraph {
 protected:
  void SetUp() override {
    // Assigns only the graph part of the fixture; the cast picks that base, as the fixture itself
    // cannot be assigned from a graph.
    static_cast<BindingTestGraph&>(*this) = MakeBindingTestGraph(GetDefaultObjectOwner());
    Bindings = ConstructObject<ObjectPropertyBindings>(Holder);
    Bindings->SetTarget(Holder);
  }
  void TearDown() override {
    Holder->MarkForDisposal();
    CollectGarbage();
  }

  // Constructs the binding inside Bindings and also lists it there. Bindings targets Holder, so
  // the first step of Path is a property of Holder. Path is moved from.
  template <typename Kind>
  Kind* Make(DynArray<PropertyPathSegment> Path) {
    auto* Made = ConstructObject<Kind>(Bindings);
    Made->Segments = std::move(Path);
    Bindings->Bindings.Add(Made);
    return Made;
  }
  // Turns name and index pairs into segments. An index of -1 marks a step without an element; a
  // step with an empty name and an index picks an element of the property before it.
  static DynArray<PropertyPathSegment> PathOf(std::initializer_list<std::pair<const char16_t*, int32_t>> Steps) {
    DynArray<PropertyPathSegment> Path;
    for (const auto& Step : Steps) {
      PropertyPathSegment& Segment = Path.Emplace();
      Segment.PropertyName = Step.first;
      Segment.ArrayIndex = Step.second;
    }
    return Path;
  }

  ObjectPropertyBindings* Bindings = nullptr;
};

}  // namespace

TEST_F(BindingKindsTest, TransformAndVisibilitySettersFollowTheValueKindOnLoad) {
  struct Case {
    const char* Label;
    ReflectedClass* Kind;
    PropertyValueKind ValueKind;
    const char16_t* Expected;
  };
  // A row that expects StoredName is one where the value kind does not belong to the binding's
  // class, so loading has to leave the saved setter alone.
  const Case Cases[] = {
      {"location", TransformPropertyBinding::StaticClass(), PropertyValueKind::Location, PropertyLocationSetterName},
      {"rotation", TransformPropertyBinding::StaticClass(), PropertyValueKind::Rotation, PropertyRotationSetterName},
      {"scale", TransformPropertyBinding::StaticClass(), PropertyValueKind::Scale, PropertyScaleSetterName},
      {"plain transform", TransformPropertyBinding::StaticClass(), PropertyValueKind::Plain, u"StoredName"},
      {"visibility", VisibilityPropertyBinding::StaticClass(), PropertyValueKind::Visibility,
       PropertyVisibilitySetterName},
      {"visibility kind, location value", VisibilityPropertyBinding::StaticClass(), PropertyValueKind::Location,
       u"StoredName"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Label);
    auto* Saved = static_cast<PropertyBindingBase*>(ConstructObject(C.Kind, Bindings, nullptr));
    Saved->ValueKind = C.ValueKind;
    // A name that matches none of the setters, so an expected setter name can only have been put
    // there by the load.
    Saved->SetterFunctionName = InternedName(u"StoredName");
    const std::vector<uint8_t> Bytes = SaveBinding(*Saved);
    auto* Loaded = static_cast<PropertyBindingBase*>(ConstructObject(C.Kind, Bindings, nullptr));
    ASSERT_TRUE(LoadBinding(*Loaded, Bytes));
    EXPECT_EQ(Narrow(Loaded->SetterFunctionName.ToString()), Narrow(String(C.Expected)));
  }
  // The class default object keeps what was stored.
  auto* Default = static_cast<PropertyBindingBase*>(TransformPropertyBinding::StaticClass()->GetDefaultObject(true));
  Default->ValueKind = PropertyValueKind::Rotation;
  Default->SetterFunctionName = InternedName(u"StoredName");
  ASSERT_TRUE(LoadBinding(*Default, SaveBinding(*Default)));
  EXPECT_EQ(Narrow(Default->SetterFunctionName.ToString()), "StoredName");
  Default->ValueKind = PropertyValueKind::Plain;
  Default->SetterFunctionName = InternedName();
}

TEST_F(BindingKindsTest, ColorBindingReadsThroughTheTwoColorSetters) {
  // The two colours differ, so the value read tells which of them the setter name selected.
  Holder->Light->LightColor = {0.5f, 0.25f, 2.0f, 1.0f};
  Holder->Light->ViewColor = {255, 128, 0, 255};
  auto* Binding = Make<ColorPropertyBinding>(PathOf({{u"Light", -1}, {u"LightColor", -1}}));
  ASSERT_TRUE(Binding->Resolve(nullptr));
  ASSERT_EQ(Binding->GetValueSize(), 16);
  EXPECT_EQ(Binding->GetLeafStruct(), FindReflectedStruct(u"LinearColor"));
  ASSERT_NE(Binding->GetLeafStruct(), nullptr);

  // The value follows the setter name and not the path, which stays on LightColor throughout. A
  // setter that is neither of the two colour setters reads as all zeros, alpha included.
  const struct {
    const char16_t* Setter;
    LinearColor Expected;
  } Cases[] = {
      {PropertyLightColorSetterName, {0.5f, 0.25f, 2.0f, 1.0f}},
      {PropertyViewColorSetterName, Color8ToLinearColor({255, 128, 0, 255})},
      {u"SetIntensity", {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Narrow(String(Case.Setter)));
    Binding->SetterFunctionName = InternedName(Case.Setter);
    // Resolves again after each change of setter name, before the value is read.
    ASSERT_TRUE(Binding->Resolve(nullptr));
    DynArray<uint8_t> Current;
    Binding->ReadCurrentValue(Current);
    ASSERT_EQ(Current.GetCount(), 16);
    LinearColor Read;
    std::memcpy(&Read, Current.GetData(), 16);
    EXPECT_EQ(Read, Case.Expected);
  }

  // Recorded through the light's setter, which takes the colour struct.
  Binding->SetterFunctionName = InternedName(PropertyLightColorSetterName);
  ASSERT_TRUE(Binding->Resolve(nullptr));
  Binding->RecordCurrentValue();
  Holder->Light->LightColor = {0.0f, 0.0f, 0.0f, 1.0f};
  EXPECT_FALSE(Binding->IsValueCurrent());
  Binding->Apply();
  EXPECT_EQ(Holder->Light->LightColor, (LinearColor{0.5f, 0.25f, 2.0f, 1.0f}));
  EXPECT_TRUE(Binding->IsValueCurrent());
}

TEST_F(BindingKindsTest, ObjectSlotBindingReadsAndWritesOneMaterialSlot) {
  // The path leads from Holder to its drawn component, on to the material list, and to element 1
  // of it.
  auto* Binding = Make<ObjectSlotPropertyBinding>(PathOf({{u"Drawn", -1}, {u"OverrideMaterials", -1}, {u"", 1}}));
  ASSERT_TRUE(Binding->Resolve(nullptr));
  // The container is the component itself and the value has no address of its own: the slot is not
  // treated as plain memory to copy into.
  EXPECT_EQ(Binding->ContainerAddress, Holder->Drawn);
  EXPECT_EQ(Binding->ValueAddress, nullptr);
  EXPECT_EQ(Binding->Segments.GetCount(), 3);  // the slot segment is put back

  Binding->RecordCurrentValue();
  EXPECT_EQ(PointerIn(Binding->GetValueBytes()), MaterialB);
  Holder->Drawn->SetMaterial(1, MaterialA);
  EXPECT_FALSE(Binding->IsValueCurrent());
  Binding->Apply();
  EXPECT_EQ(Holder->Drawn->GetMaterial(1), MaterialB);
  // Slot 0 got no write; it keeps MaterialA while slot 1 returns from MaterialA to the recorded
  // MaterialB.
  EXPECT_EQ(Holder->Drawn->GetMaterial(0), MaterialA);
  EXPECT_TRUE(Binding->IsValueCurrent());
  EXPECT_TRUE(Holder->Drawn->HasAnyFlags(ObjectFlagWrittenByBinding));

  // Only 8-byte values are taken.
  const int32_t Small = 7;
  // Four bytes cannot hold a pointer here, so the call is ignored and the earlier value stays.
  Binding->SetValueBytes(&Small, 4, 0);
  EXPECT_EQ(PointerIn(Binding->GetValueBytes()), MaterialB);

  // The slot array's elements are what the binding resolves to.
  const ReflectedField* Slots = FindFieldByNameText(RenderComponentBase::StaticClass(), u"OverrideMaterials");
  ASSERT_NE(Slots, nullptr);
  EXPECT_TRUE(Binding->IsResolvedTo(Slots->ElementField));
  EXPECT_FALSE(Binding->IsResolvedTo(Slots));
}

TEST_F(BindingKindsTest, ObjectSlotAtTheSlotCountDoesNotResolveAndAppliesNothing) {
  // The component has two slots, so 0 and 1 are valid: 2 is the first index past the end, 5 lies
  // further out and -2 is negative.
  const int32_t Slots[] = {2, 5, -2};
  for (const int32_t Slot : Slots) {
    SCOPED_TRACE(Slot);
    auto* Binding =
        Make<ObjectSlotPropertyBinding>(PathOf({{u"Drawn", -1}, {u"OverrideMaterials", -1}, {u"", Slot}}));
    EXPECT_FALSE(Binding->Resolve(nullptr));
    ReflectedObject* Value = MaterialA;
    // The binding is given a value although it did not resolve, so Apply has something it could
    // write. The count staying at 2 shows that the slot list was not grown to fit.
    Binding->WriteValueBytes(&Value, 8, 0);
    Binding->Apply();
    EXPECT_EQ(Holder->Drawn->GetMaterialCount(), 2);
  }
  // A container that is no drawn component does not resolve either.
  auto* OnLight = Make<ObjectSlotPropertyBinding>(PathOf({{u"Light", -1}, {u"LightColor", -1}, {u"", 0}}));
  EXPECT_FALSE(OnLight->Resolve(nullptr));
}

TEST_F(BindingKindsTest, SoftObjectBindingAppliesIntoSoftFieldsOnly) {
  Holder->SoftChild = SoftObjectReference(MaterialA);
  auto* Binding = Make<SoftObjectPropertyBinding>(PathOf({{u"SoftChild", -1}}));
  // Resolve is not called first; recording has to find the property by itself.
  Binding->RecordCurrentValue();
  ASSERT_TRUE(Binding->GetHasRecordedValue());
  EXPECT_EQ(PointerIn(Binding->GetValueBytes()), MaterialA);
  Holder->SoftChild = SoftObjectReference(MaterialB);
  EXPECT_FALSE(Binding->IsValueCurrent());
  Binding->Apply();
  EXPECT_EQ(Holder->SoftChild.Get(), MaterialA);
  EXPECT_TRUE(Binding->IsValueCurrent());

  // The object travels as its path: stored bytes are never taken as one.
  auto* Loaded = Make<SoftObjectPropertyBinding>(PathOf({}));
  ASSERT_TRUE(LoadBinding(*Loaded, SaveBinding(*Binding)));
  Holder->SoftChild = SoftObjectReference(MaterialB);
  Loaded->Apply();
  EXPECT_EQ(Holder->SoftChild.Get(), MaterialA);

  // On a plain object field, without a setter, nothing is written.
  auto* OnPlain = Make<SoftObjectPropertyBinding>(PathOf({{u"Child", -1}}));
  ReflectedObject* Value = MaterialB;
  OnPlain->WriteValueBytes(&Value, 8, 0);
  OnPlain->Apply();
  EXPECT_EQ(Holder->Child, Child);
}
