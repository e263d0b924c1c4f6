// Name mappings by mode and enumerations as type objects.
#include <gtest/gtest.h>

#include "host/objects/fields.h"
#include "host/text/names.h"

namespace {

// The checks follow one triple through its life: unmapped, mapped to New, overwritten by Newer,
// removed. One removal after two additions gives Old again rather than New, so no earlier mapping
// is kept beneath the latest.
TEST(NameMapping, MapsByModeAndTripleAndReplacesEarlierMappings) {
  const NameTriple Old{InternedName(u"MappedOldClass"), InternedName(), InternedName()};
  const NameTriple New{InternedName(u"MappedNewClass"), InternedName(), InternedName()};
  const NameTriple Newer{InternedName(u"MappedNewerClass"), InternedName(), InternedName()};
  EXPECT_EQ(MapName(NameMappingModeClass, Old), Old) << "no mapping: the triple itself";
  AddNameMapping(NameMappingModeClass, Old, New);
  EXPECT_EQ(MapName(NameMappingModeClass, Old), New);
  EXPECT_EQ(MapName(1, Old), Old) << "another mode";
  AddNameMapping(NameMappingModeClass, Old, Newer);
  EXPECT_EQ(MapName(NameMappingModeClass, Old), Newer);
  RemoveNameMapping(NameMappingModeClass, Old);
  EXPECT_EQ(MapName(NameMappingModeClass, Old), Old);
}

TEST(EnumTypeObjects, OneIntegerTypePerEnumerationWithItsEnumerators) {
  const char16_t* Names[] = {u"Low", u"High"};
  const int64_t Values[] = {0, 5};
  // Names and Values are parallel arrays and the last argument is their shared length. Index 1
  // pairs High with 5, which the FindByValue check relies on.
  const ReflectedEnum* Enum = RegisterReflectedEnum(u"MappingTestLevel", Names, Values, 2);
  const ReflectedEnumType* Type = ReflectedEnumType::Get(Enum);
  ASSERT_NE(Type, nullptr);
  EXPECT_EQ(ReflectedEnumType::Get(Enum), Type);
  // The enumerators are registered as 64-bit values, yet the type reports four bytes.
  EXPECT_EQ(Type->GetStructSize(), 4);
  EXPECT_EQ(Type->GetMinAlignment(), 4);
  EXPECT_EQ(Type->GetStructName(), Enum->Name);
  EXPECT_EQ(Type->GetEnum()->FindByValue(5)->Name, InternedName(u"High"));
  EXPECT_EQ(ReflectedEnumType::Cast(Type), Type);
  EXPECT_EQ(ReflectedEnumType::Get(nullptr), nullptr);
  // This struct has the same size and alignment as the enumeration type, so Cast has to tell the
  // two apart by kind, not layout.
  const ReflectedStruct* Plain = ReflectedStructRegistrar::Register(u"MappingTestPlain", nullptr, 4, 4, nullptr);
  EXPECT_EQ(ReflectedEnumType::Cast(Plain), nullptr);
}

}  // namespace
