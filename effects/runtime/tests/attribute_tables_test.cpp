/*
 * Checks the keyed hash maps and the static attribute tables that are built from the well-known
 * attributes. The map tests use local maps and need no setup. The table tests share process-wide
 * tables, so their fixture puts test types in place, builds the attributes, empties the tables and
 * builds them again, in that order, and empties them once more afterwards. The last test runs
 * without the fixture and lets two threads ask for the tables at the same time.
 */
#include "effects/runtime/attribute_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/variable_triple.h"
#include "effects/runtime/vm_type_registry.h"

namespace {

// Returns the shared table entry itself, not a copy. BuildWellKnownAttributes must have run
// before, which the fixture sees to.
const VmVariable& Attr(int32_t Index) { return WellKnownAttributes[Index]; }

// Makes a variable with value storage of the size its type asks for. Lane goes into the first four
// bytes, and a type with a smaller value is left without it.
VmVariable Named(const char16_t* Name, const VmTypePair& Type, float Lane = 0) {
  VmVariable Out(InternedName(Name), Type);
  Out.AllocateValue();
  if (Out.Value.GetCount() >= 4) std::memcpy(Out.Value.GetData(), &Lane, 4);
  return Out;
}

TEST(KeyedMaps, VariableKeysIgnoreValueBytesAndCompareKindAndReplaceInPlace) {
  VariablePairMap Map;
  // Starts as true, so that the first add has to clear it for the check to pass.
  bool Present = true;
  const VmVariable Speed = Named(u"Speed", FloatTypePair, 1.0f);
  const int32_t First = AddVariablePairHashed(Map, Speed, Named(u"A", FloatTypePair), &Present);
  EXPECT_FALSE(Present);
  // Same name and type, other value bytes: the same key, replaced in its slot.
  const int32_t Again = AddVariablePairHashed(Map, Named(u"Speed", FloatTypePair, 9.0f), Named(u"B", FloatTypePair),
                                              &Present);
  EXPECT_TRUE(Present);
  EXPECT_EQ(Again, First);
  EXPECT_EQ(Map.GetCount(), 1);
  EXPECT_EQ(Map.GetPair(First).Value.Name, InternedName(u"B"));
  // Same name and type object, other kind: another key.
  VmVariable OtherKind = Speed;
  // Only the kind differs from Speed, and that is enough for a separate key. The find at the end
  // shows that the older entry keeps its slot after this add.
  OtherKind.TypeKind = uint16_t(Speed.TypeKind + 1);
  AddVariablePairHashed(Map, OtherKind, Speed, &Present);
  EXPECT_FALSE(Present);
  EXPECT_EQ(Map.GetCount(), 2);
  EXPECT_EQ(FindInVariableHashMap(Map, Speed), First);
}

TEST(KeyedMaps, StringIsMovedInTextsAreSharedAndSlotPointersPointAtTheStoredValue) {
  VariableStringMap Strings;
  String Text(u"zero");
  // The text is moved into the map, so a caller that still needs its string must copy it first.
  const int32_t Index = AddEntry64(Strings, Named(u"X", FloatTypePair), Text);
  EXPECT_TRUE(Text.IsEmpty()) << "the source array is left empty";
  EXPECT_STREQ(reinterpret_cast<const char*>(Strings.GetPair(Index).Value.GetText()),
               reinterpret_cast<const char*>(u"zero"));

  VariableTextMap Texts;
  const DisplayText Shown = DisplayText::FromLiterals(u"N", u"K", u"shown");
  DisplayText* Slot = EmplaceValueSlot72(Texts, Named(u"X", FloatTypePair), Shown);
  EXPECT_TRUE(Slot->SharesDataWith(Shown));
  // One reference belongs to Shown and one to the stored value. The text data itself is not
  // duplicated.
  EXPECT_EQ(Shown.GetSharedReferenceCount(), 2);
  EXPECT_EQ(Slot, Texts.Find(VariableMapKey{Named(u"X", FloatTypePair)}));
}

// A sample record without initialisers, so the zeros checked below can only come from the map.
struct PerAsset {
  int32_t Spawns;
  float LastTime;
  void* Pool;
};

TEST(KeyedMaps, PointerRecordsStartZeroAndFindOrAddAddsOnlyWhenMissing) {
  PointerRecordMap<PerAsset> Map;
  int Asset = 0;
  const uint32_t Hash = PointerHash(&Asset);
  PerAsset* Added = FindOrAddPointerKeyHashed72(Map, Hash, &Asset);
  EXPECT_EQ(Added->Spawns, 0);
  EXPECT_EQ(Added->Pool, nullptr);
  Added->Spawns = 3;
  // Finds the record changed through the earlier pointer. Had the call added a new one, Spawns
  // would be 0 again.
  EXPECT_EQ(FindOrAddPointerKeyHashed72(Map, Hash, &Asset)->Spawns, 3);
  EXPECT_EQ(Map.GetCount(), 1);
  // An add replaces the record with a zero one.
  EXPECT_EQ(AddDefaultPointerKeySlot72(Map, &Asset)->Spawns, 0);
  EXPECT_EQ(Map.GetCount(), 1);
}

TEST(KeyedMaps, MetadataRecordsCopyTheirListsAndShareTheirTexts) {
  TwoSetRecord Record;
  TwoSetRecord::Construct(Record);
  EXPECT_EQ(Record.Enumeration, 5);
  EXPECT_TRUE(Record.Description.IsEmpty());
  DisplayText::InitFromLiterals(Record.Description, u"N", u"K", u"about");
  Record.ListA.Texts.Add(String(u"one"));
  Record.Names.Add(InternedName(u"Tag"));
  VariableMetadataMap Map;
  const int32_t Index = AddMetadataEntry(Map, Named(u"X", FloatTypePair), Record);
  const TwoSetRecord& Stored = Map.GetPair(Index).Value;
  EXPECT_TRUE(Stored.Description.SharesDataWith(Record.Description));
  EXPECT_EQ(Stored.ListA.Texts.GetCount(), 1);
  EXPECT_TRUE(Stored.Names.Contains(InternedName(u"Tag")));
  // The source is destroyed first, and then the stored record is checked. Its text has one owner
  // left, and its list still holds "one", so the list was copied and not shared.
  TwoSetRecord::Destruct(Record);
  EXPECT_EQ(Stored.Description.GetSharedReferenceCount(), 1);
  EXPECT_EQ(Stored.ListA.Texts[0], String(u"one"));
}

// Gives each test freshly built tables over test types. The Types member is constructed before
// SetUp and destroyed after TearDown, so its effect covers both the building and the clearing.
class AttributeTables : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedId = ParticleIdTypePair;
    // Swapped before the two builds below, so that neither of them runs with the module's own
    // pair.
    ParticleIdTypePair = {TestVmType(u"TestVmParticleId", 8), VmTypeKindStruct, -1, -1};
    BuildWellKnownAttributes();
    // Needed because the build does nothing once the tables exist. Without the reset, tables from
    // an earlier test would stay in use.
    ResetStaticAttributeTables();
    BuildStaticAttributeVariableMaps();
  }
  // Later tests build the tables again under the module's own type pairs.
  void TearDown() override {
    ResetStaticAttributeTables();
    ParticleIdTypePair = SavedId;
  }
  ComponentTypePairsScope Types;
  VmTypePair SavedId;
};

TEST_F(AttributeTables, ListsAndMapsHoldTheirCounts) {
  struct Case {
    const char* Label;
    int32_t Count;
    int32_t Expected;
  };
  const Case Cases[] = {
      {"list A", StaticAttributeListA.GetCount(), 38},     {"list B", StaticAttributeListB.GetCount(), 1},
      {"list C", StaticAttributeListC.GetCount(), 5},      {"list D", StaticAttributeListD.GetCount(), 28},
      {"list E", StaticAttributeListE.GetCount(), 2},      {"aliases", AttributeAliasMap.GetCount(), 41},
      {"descriptions A", AttributeDescriptionMapA.GetCount(), 32},
      {"counterparts", AttributeCounterpartMap.GetCount(), 27},
      {"default texts", AttributeDefaultTextMap.GetCount(), 27},
      {"default values", AttributeDefaultValueMap.GetCount(), 27},
      {"descriptions D", AttributeDescriptionMapD.GetCount(), 30},
      {"metadata", AttributeMetadataMap.GetCount(), 66},
  };
  for (const Case& C : Cases) EXPECT_EQ(C.Count, C.Expected) << C.Label;
  // The counts say nothing about order, so three positions are checked against the attributes that
  // belong there.
  EXPECT_EQ(StaticAttributeListA[31].Name, Attr(25).Name);
  EXPECT_EQ(StaticAttributeListE[0].Name, Attr(43).Name);
  EXPECT_EQ(StaticAttributeListD[18].Name, Attr(61).Name);
}

TEST_F(AttributeTables, RepeatedAliasesNameOneAttributeAndSecondSpellingsAreKept) {
  int32_t AliasesOf32 = 0;
  int32_t AliasesOf4 = 0;
  for (const auto& Pair : AttributeAliasMap) {
    // Adds 1 for each match, which counts the alias names that lead to one attribute. Attribute 32
    // must be reached by one name and attribute 4 by two.
    AliasesOf32 += Pair.Value.HasSameIdentity(Attr(32));
    AliasesOf4 += Pair.Value.HasSameIdentity(Attr(4));
  }
  EXPECT_EQ(AliasesOf32, 1);
  EXPECT_EQ(AliasesOf4, 2);
}

TEST_F(AttributeTables, DefaultsCarryTheirValuesAndSharedTexts) {
  // Attribute 44 defaults to the owner's position itself.
  const VmVariable* Position = AttributeDefaultValueMap.Find(VariableMapKey{Attr(44)});
  ASSERT_NE(Position, nullptr);
  EXPECT_TRUE(Position->HasSameIdentity(Attr(4)));
  EXPECT_EQ(*AttributeDefaultTextMap.Find(VariableMapKey{Attr(44)}), Attr(4).Name.ToString());

  // The default text of attribute 47 serves as the reference, and the six attributes in the loop
  // must have an equal one.
  const String& Zero = *AttributeDefaultTextMap.Find(VariableMapKey{Attr(47)});
  for (int32_t Index : {48, 52, 61, 62, 66, 69}) {
    EXPECT_EQ(*AttributeDefaultTextMap.Find(VariableMapKey{Attr(Index)}), Zero) << Index;
  }
  const VmVariable* Size = AttributeDefaultValueMap.Find(VariableMapKey{Attr(49)});
  ASSERT_NE(Size, nullptr);
  // Eight bytes hold two floats, both 50. The size is asserted first because the copy below reads
  // exactly that many bytes.
  ASSERT_EQ(Size->Value.GetCount(), 8);
  float Lanes[2];
  std::memcpy(Lanes, Size->Value.GetData(), 8);
  EXPECT_EQ(Lanes[0], 50.0f);
  EXPECT_EQ(Lanes[1], 50.0f);
  const VmVariable* Ribbon = AttributeDefaultValueMap.Find(VariableMapKey{Attr(67)});
  ASSERT_NE(Ribbon, nullptr);
  // Without this check the loop would pass on an empty value, having compared nothing.
  ASSERT_GT(Ribbon->Value.GetCount(), 0);
  for (uint8_t Byte : Ribbon->Value) EXPECT_EQ(Byte, 0xFF);
  EXPECT_FALSE(AttributeDefaultTextMap.Find(VariableMapKey{Attr(46)})->IsEmpty());

  const VmVariable* Counterpart = AttributeCounterpartMap.Find(VariableMapKey{Attr(45)});
  ASSERT_NE(Counterpart, nullptr);
  // The counterpart's name is the attribute's own name with the suffix appended, and its type pair
  // is unchanged.
  String Expected = Attr(45).Name.ToString();
  Expected.Append(AttributeCounterpartSuffix);
  EXPECT_EQ(Counterpart->Name.ToString(), Expected);
  EXPECT_EQ(Counterpart->GetTypePair(), Attr(45).GetTypePair());
}

TEST_F(AttributeTables, DescriptionsAreSharedAndMetadataTakesThemOrAnEmptyText) {
  const DisplayText* First = AttributeDescriptionMapD.Find(VariableMapKey{Attr(53)});
  ASSERT_NE(First, nullptr);
  // These three share one text object with attribute 53, which is more than having equal wording.
  // Attribute 57 is the counterexample.
  for (int32_t Index : {54, 55, 56}) {
    EXPECT_TRUE(AttributeDescriptionMapD.Find(VariableMapKey{Attr(Index)})->SharesDataWith(*First)) << Index;
  }
  EXPECT_FALSE(AttributeDescriptionMapD.Find(VariableMapKey{Attr(57)})->SharesDataWith(*First));
  EXPECT_STREQ(reinterpret_cast<const char*>(First->GetKey()),
               reinterpret_cast<const char*>(AttributeDescriptionMapA.Find(VariableMapKey{Attr(0)})->GetKey()))
      << "every description shares its middle literal";

  const TwoSetRecord* Described = AttributeMetadataMap.Find(VariableMapKey{Attr(53)});
  ASSERT_NE(Described, nullptr);
  EXPECT_TRUE(Described->Description.SharesDataWith(*First));
  // Attribute 37 is in list A without a description.
  const TwoSetRecord* Bare = AttributeMetadataMap.Find(VariableMapKey{Attr(37)});
  ASSERT_NE(Bare, nullptr);
  EXPECT_TRUE(Bare->Description.IsEmpty());
  EXPECT_EQ(Bare->Enumeration, 5);
}

TEST_F(AttributeTables, ASecondCallChangesNothing) {
  const int32_t Aliases = AttributeAliasMap.GetCount();
  // A copy, which keeps the first text data alive. If the second call built the map anew, its text
  // would no longer share data with this one.
  const DisplayText Before = *AttributeDescriptionMapA.Find(VariableMapKey{Attr(0)});
  const int32_t ListCount = StaticAttributeListA.GetCount();
  BuildStaticAttributeVariableMaps();
  EXPECT_EQ(AttributeAliasMap.GetCount(), Aliases);
  EXPECT_EQ(StaticAttributeListA.GetCount(), ListCount);
  EXPECT_TRUE(AttributeDescriptionMapA.Find(VariableMapKey{Attr(0)})->SharesDataWith(Before));
  VariableTriple Triple;
  VariableTriple::BuildForAttribute(Triple, Attr(44));
  EXPECT_TRUE(Triple.Default.HasSameIdentity(Attr(4)));
  EXPECT_EQ(Triple.DataSet.Name, AttributeCounterpartMap.Find(VariableMapKey{Attr(44)})->Name);
}

// Two first callers at once (run alone under the thread sanitizer, where
// the tables start empty) build them once.
TEST(AttributeTablesRace, TwoFirstCallersBuildTheTablesOnce) {
  // Done on this thread before the others start, since both of them depend on the finished
  // attributes.
  BuildWellKnownAttributes();
  std::thread A([] { BuildStaticAttributeVariableMaps(); });
  std::thread B([] {
    VariableTriple Triple;
    // This thread reaches the tables through BuildForAttribute, which has to build them itself
    // when it comes first.
    VariableTriple::BuildForAttribute(Triple, WellKnownAttributes[45]);
  });
  // Both threads must have ended before the counts are read, as the checks below take no lock.
  A.join();
  B.join();
  EXPECT_EQ(StaticAttributeListA.GetCount(), 38);
  EXPECT_EQ(AttributeAliasMap.GetCount(), 41);
  EXPECT_EQ(AttributeMetadataMap.GetCount(), 66);
}

}  // namespace
