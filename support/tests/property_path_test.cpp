/*
 * Checks how PropertyBindingBase::ResolvePath walks a path of segments through reflected data, and
 * what it leaves in the binding for callers to read. Most tests hand their segments to
 * ResolveFromHolder, which starts at the fixture's Holder, and then compare the addresses stored
 * in Binding with those of real members. A walk that fails must return false and leave the field,
 * container and value pointers null. The tests for class defaults and self-relative arrays set
 * Binding->Segments themselves and call ResolvePath, because they start from a different
 * container.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/text_compare.h"
#include "support/tests/property_binding_fixture.h"

namespace {

// The lambdas in the case table receive the fixture as a PropertyPathTest&, a base of the class
// that TEST_F generates. C++ does not let a derived class read protected members through a base
// reference, so these public getters give the lambdas a way in.
class PropertyPathTest : public PropertyGraphTest {
 public:
  BindingTestHolder* GetHolder() const { return Holder; }
  ReflectTestAllKinds* GetChild() const { return Child; }
  BindingTestLight* GetLampA() const { return LampA; }
  BindingTestLight* GetLampB() const { return LampB; }
  PropertyBindingBase* GetBinding() const { return Binding; }
  using PropertyGraphTest::ResolveFromHolder;
};

struct ResolveCase {
  // Shown when a case fails. A label that starts with "array element" also selects a different
  // field check in the loop, so rewording one can change what is tested.
  const char* Label;
  // An initializer_list does not own its segments. The arrays behind these live as long as the
  // brace-initialised table, so a case must not be copied out to outlive it.
  std::initializer_list<SegmentText> Path;
  // What the walk must find, from the fixture.
  std::function<const void*(PropertyPathTest&)> Value;
  // Expected name of ResolvedField. Not compared for the "array element" cases, which check the
  // field by pointer.
  const char16_t* FieldName;
};

// OwnerObject is not among the checks because a failed walk does not null it.
void ExpectCleared(const PropertyBindingBase& Binding) {
  EXPECT_EQ(Binding.ResolvedField, nullptr);
  EXPECT_EQ(Binding.ContainerStruct, nullptr);
  EXPECT_EQ(Binding.ContainerAddress, nullptr);
  EXPECT_EQ(Binding.ValueAddress, nullptr);
}

}  // namespace

TEST_F(PropertyPathTest, EveryHopKindReachesItsValue) {
  using T = PropertyPathTest;
  // A static array takes its index in the segment that names it, as in Triple with 2, while Inners
  // needs a second segment for the element. In Parts the index is only a preference: 2 gives LampB
  // directly, but the object at 3 cannot supply Intensity, so the others are tried in order and
  // LampA is found. A component name outranks the index, so 0 with "LampA" still reaches LampA.
  const ResolveCase Cases[] = {
      {"static element", {{u"Triple", 2}}, [](T& F) { return &F.GetHolder()->Triple[2]; }, u"Triple"},
      {"index -1 is element 0", {{u"Triple", -1}}, [](T& F) { return &F.GetHolder()->Triple[0]; }, u"Triple"},
      {"object", {{u"Child"}, {u"IntValue"}}, [](T& F) { return &F.GetChild()->IntValue; }, u"IntValue"},
      {"weak then struct", {{u"WeakChild"}, {u"Point"}, {u"Y"}}, [](T& F) { return &F.GetChild()->Point.Y; },
       u"Y"},
      {"soft", {{u"SoftChild"}, {u"LongValue"}}, [](T& F) { return &F.GetChild()->LongValue; }, u"LongValue"},
      {"array field itself", {{u"Inners"}}, [](T& F) { return &F.GetHolder()->Inners; }, u"Inners"},
      {"array element last", {{u"Inners"}, {u"", 1}}, [](T& F) { return &F.GetHolder()->Inners[1]; }, u"Inners"},
      {"array element -1", {{u"Inners"}, {u"", -1}}, [](T& F) { return &F.GetHolder()->Inners[0]; }, u"Inners"},
      {"struct element", {{u"Inners"}, {u"", 1}, {u"Count"}}, [](T& F) { return &F.GetHolder()->Inners[1].Count; },
       u"Count"},
      {"nested arrays",
       {{u"Inners"}, {u"", 1}, {u"Points"}, {u"", 2}, {u"X"}},
       [](T& F) { return &F.GetHolder()->Inners[1].Points[2].X; },
       u"X"},
      {"component by name skips a plain object",
       {{u"Parts"}, {u"", 0, u"LampA"}, {u"Intensity"}},
       [](T& F) { return &F.GetLampA()->Intensity; },
       u"Intensity"},
      {"given element preferred", {{u"Parts"}, {u"", 2}, {u"Intensity"}},
       [](T& F) { return &F.GetLampB()->Intensity; }, u"Intensity"},
      {"others tried in order when the given one fails",
       {{u"Parts"}, {u"", 3}, {u"Intensity"}},
       [](T& F) { return &F.GetLampA()->Intensity; },
       u"Intensity"},
  };
  for (const ResolveCase& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    // A failed walk ends the whole test here, since the checks below read what a successful one
    // left in Binding.
    ASSERT_TRUE(ResolveFromHolder(Case.Path));
    EXPECT_EQ(Binding->ValueAddress, Case.Value(*this));
    ASSERT_NE(Binding->ResolvedField, nullptr);
    const std::u16string Name = Binding->ResolvedField->Name.ToString().GetText();
    // rfind with position 0 can match only at the start of the label, so this is a prefix test.
    // "array field itself" does not match and goes through the name check.
    if (std::string(Case.Label).rfind("array element", 0) == 0) {
      // An element resolves to the array's element field.
      EXPECT_EQ(Binding->ResolvedField, FindFieldByNameText(Holder->GetClass(), u"Inners")->ElementField);
    } else {
      EXPECT_EQ(Name, Case.FieldName);
    }
  }
}

// The container is whatever directly holds the last field, while the owner is the nearest object
// around it. For Child, Point, X the container is the Point struct inside Child, and the owner is
// Child itself.
TEST_F(PropertyPathTest, ContainerAndOwnerFollowTheLastHop) {
  ASSERT_TRUE(ResolveFromHolder({{u"Triple", 1}}));
  EXPECT_EQ(Binding->ContainerAddress, Holder);
  EXPECT_EQ(Binding->ContainerStruct, Holder->GetClass());
  EXPECT_EQ(Binding->OwnerObject, Holder);

  ASSERT_TRUE(ResolveFromHolder({{u"Child"}, {u"Point"}, {u"X"}}));
  EXPECT_EQ(Binding->ContainerAddress, &Child->Point);
  EXPECT_EQ(Binding->ContainerStruct, ReflectTestPoint::StaticStruct());
  EXPECT_EQ(Binding->OwnerObject, Child);

  // The walk falls back from element 3 to LampA, so container and owner must both name the light
  // that was really used, not the one asked for.
  ASSERT_TRUE(ResolveFromHolder({{u"Parts"}, {u"", 3}, {u"Intensity"}}));
  EXPECT_EQ(Binding->ContainerAddress, LampA);
  EXPECT_EQ(Binding->OwnerObject, LampA);
}

TEST_F(PropertyPathTest, BadPathsFailAndClearTheResults) {
  // The weak reference is set, but to an object already marked for disposal. This replaces the
  // fixture's usable WeakChild for the rest of the test.
  Holder->WeakChild = ConstructObject<ReflectTestAllKinds>(Holder, u"Gone");
  Holder->WeakChild.Get()->MarkForDisposal();
  // Several rows sit right beside a valid path. Triple accepts 0 to 2, and -1 as element 0, so 3
  // and -2 are the nearest failures; Inners has two elements, so index 2 is the first one past the
  // end. Intensity is a real field of the lights but not of the holder, which separates that row
  // from the name that is not in the name table.
  const struct {
    const char* Label;
    std::initializer_list<SegmentText> Path;
  } Cases[] = {
      {"name not in the name table", {{u"NoSuchFieldAnywhere_qz81"}}},
      {"name of no field here", {{u"Intensity"}}},
      {"index past the static dimension", {{u"Triple", 3}}},
      {"negative index other than -1", {{u"Triple", -2}}},
      {"negative index on a hop", {{u"Child", -5}, {u"IntValue"}}},
      {"index on a whole array", {{u"Inners", 5}}},
      {"element index equal to the count", {{u"Inners"}, {u"", 2}}},
      {"negative element index", {{u"Inners"}, {u"", -2}}},
      {"empty array", {{u"Inners"}, {u"", 0}, {u"Points"}, {u"", 0}}},
      {"stale weak reference", {{u"WeakChild"}, {u"IntValue"}}},
      {"null object on an instance", {{u"Lamp", -1, u"Lamp"}, {u"Intensity"}}},
      {"component name nobody has", {{u"Parts"}, {u"", 0, u"LampC"}, {u"Intensity"}}},
      {"no component has the rest", {{u"Parts"}, {u"", 0}, {u"Setting"}}},
      {"a number cannot be entered", {{u"Triple"}, {u"X"}}},
      {"element of numbers cannot be entered", {{u"Child"}, {u"Numbers"}, {u"", 0}, {u"X"}}},
      {"missing field deep down", {{u"Child"}, {u"Inner"}, {u"Nothing"}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    EXPECT_FALSE(ResolveFromHolder(Case.Path));
    ExpectCleared(*Binding);
  }
  // The owner keeps the last object the walk reached.
  EXPECT_FALSE(ResolveFromHolder({{u"Child"}, {u"Inner"}, {u"Nothing"}}));
  EXPECT_EQ(Binding->OwnerObject, Child);
}

// Clearing Weak and Tag leaves only the stored path to find Child by. Both must still be clear
// after the walk succeeds, which shows that resolving does not write its find back into the
// reference.
TEST_F(PropertyPathTest, SoftReferenceIsFoundAmongLoadedObjectsWithoutChangingTheStoredOne) {
  Holder->SoftChild.Weak.Reset();
  Holder->SoftChild.Tag = 0;
  ASSERT_TRUE(ResolveFromHolder({{u"SoftChild"}, {u"IntValue"}}));
  EXPECT_EQ(Binding->ValueAddress, &Child->IntValue);
  EXPECT_EQ(Holder->SoftChild.Weak.ObjectIndex, -1);
  EXPECT_EQ(Holder->SoftChild.Tag, 0);

  // A path naming nothing loaded fails and loads nothing.
  Holder->SoftChild = SoftObjectReference();
  Holder->SoftChild.Path = ObjectPath::FromText(u"/Game/NotStored.Thing");
  // Read just before the walk, so that reports made earlier do not affect the comparison.
  const int32_t Reports = GetMissingObjectReportCount();
  EXPECT_FALSE(ResolveFromHolder({{u"SoftChild"}, {u"IntValue"}}));
  EXPECT_EQ(GetMissingObjectReportCount(), Reports);
}

// A class default object whose component pointer is null finds the
// component among its class's templates by name plus the template suffix.
TEST_F(PropertyPathTest, NullComponentOfAClassDefaultObjectUsesTheTemplates) {
  ReflectedClass* Class = BindingTestHolder::StaticClass();
  auto* Default = static_cast<BindingTestHolder*>(Class->GetDefaultObject(true));
  ReflectedObject* Template = Class->FindComponentTemplate(u"Lamp_TemplateNode");
  // Templates added here stay on the class after the test ends. A repeated run in the same process
  // finds them and does not add them a second time.
  if (!Template) {
    // The decoy has a name that fits "Spot" plus the suffix but is a plain component, not a light.
    // It serves the mismatched-class check further down.
    ReflectedObject* Decoy = ConstructObject(ReflectTestComponent::StaticClass(), Default, u"Spot_TemplateNode");
    Class->AddComponentTemplate(ReflectTestComponent::StaticClass(), Decoy);
    Template = ConstructObject(BindingTestLight::StaticClass(), Default, u"Lamp_TemplateNode");
    Class->AddComponentTemplate(BindingTestLight::StaticClass(), Template);
  }
  auto* Light = static_cast<BindingTestLight*>(Template);
  Binding->Segments = MakePath({{u"Lamp", -1, u"Lamp"}, {u"Intensity"}});
  // The walk looks for "Lamp" with the suffix added, "Lamp_TemplateNode", and carries on inside
  // that template, which therefore becomes the owner.
  ASSERT_TRUE(PropertyBindingBase::ResolvePath(*Binding, Class, Default, 0));
  EXPECT_EQ(Binding->ValueAddress, &Light->Intensity);
  EXPECT_EQ(Binding->OwnerObject, Light);
  EXPECT_EQ(Binding->ContainerStruct, BindingTestLight::StaticClass());

  // A template of a class that is not the field's is never taken, nor a
  // name without the suffix, nor an instance's null pointer.
  Binding->Segments = MakePath({{u"Lamp", -1, u"Spot"}, {u"Intensity"}});
  EXPECT_FALSE(PropertyBindingBase::ResolvePath(*Binding, Class, Default, 0));
  Binding->Segments = MakePath({{u"Lamp", -1, u"Lamp_TemplateNode"}, {u"Intensity"}});
  EXPECT_FALSE(PropertyBindingBase::ResolvePath(*Binding, Class, Default, 0));
  Binding->Segments = MakePath({{u"Lamp", -1, u"Lamp"}, {u"Intensity"}});
  // This is the path that succeeded above. Only the start differs, an instance in place of the
  // class default object, and that alone must make it fail.
  EXPECT_FALSE(PropertyBindingBase::ResolvePath(*Binding, Class, Holder, 0));
}

// An array whose data word is an offset from the word itself.
TEST_F(PropertyPathTest, SelfRelativeArrayDataWordIsFollowed) {
  // Lays out an array header by hand: an 8-byte data word and two 4-byte counts, 16 bytes in all,
  // with the elements directly behind it. The 16 matches ArrayField.ElementSize below.
  struct Block {
    int64_t Word = 0;
    int32_t Count = 0;
    int32_t Capacity = 0;
    int32_t Values[4] = {5, 6, 7, 8};
  };
  // These are static because the registered struct outlives the test. The copy of ArrayField
  // handed to it still points at this ElementField, so a local would leave that pointer dangling
  // on a repeated run.
  static ReflectedField ElementField;
  static ReflectedField ArrayField;
  static ReflectedStruct* Struct = nullptr;
  if (!Struct) {
    ElementField.Class = GetNumericFieldClass(FieldKind::Int32);
    ElementField.Name = InternedName(u"Value");
    ElementField.ElementSize = 4;
    ArrayField.Class = GetArrayFieldClass();
    ArrayField.Name = InternedName(u"Values");
    ArrayField.ElementSize = 16;
    ArrayField.ArrayOptions = 1;
    ArrayField.ElementField = &ElementField;
    Struct = ReflectedStructRegistrar::Register(u"SelfRelativeBlock", nullptr, sizeof(Block), 8, nullptr);
    Struct->AddField(new ReflectedField(ArrayField));
  }
  Block Data;
  Data.Count = 4;
  // Values starts 16 bytes into Block and Word sits at offset 0, so the distance from the word is
  // 16 and the stored value is 16 * 2 + 1 = 33. The lowest bit is set and the remaining bits hold
  // the distance. Element 2 is then at 16 + 2 * 4 = 24 bytes from the start.
  Data.Word = int64_t(offsetof(Block, Values)) * 2 + 1;
  Binding->Segments = MakePath({{u"Values"}, {u"", 2}});
  ASSERT_TRUE(PropertyBindingBase::ResolvePath(*Binding, Struct, &Data, 0));
  EXPECT_EQ(Binding->ValueAddress, &Data.Values[2]);
  // Index 4 equals Count, the first index out of range.
  Binding->Segments = MakePath({{u"Values"}, {u"", 4}});
  EXPECT_FALSE(PropertyBindingBase::ResolvePath(*Binding, Struct, &Data, 0));
}
