// Texts of ids, values, lists and change records.
#include <gtest/gtest.h>

#include "host/testing/text_testing.h"
#include "mesh/editable/mesh_change_text.h"
#include "mesh/editable/mesh_changes.h"

namespace {

// Goes through the same ElementIdArray::ToText that is under test, then narrows the result so that
// it compares with plain literals and a failure prints readably.
std::string TextOf(const MeshIdList& Ids) {
  String Out;
  ElementIdArray::ToText(Out, Ids);
  return Narrow(Out);
}

TEST(MeshChangeText, ConfiguredTextsHaveTheirLengths) {
  struct Case {
    const char16_t* Text;
    size_t Min, Max;
  };
  // Equal bounds pin an exact length, such as 7 for the invalid id; the last four texts may be
  // anything from 1 to 7 UTF-16 units, the terminator not counted.
  const Case Cases[] = {{MeshChangeTexts::InvalidId, 7, 7}, {MeshChangeTexts::EmptyList, 5, 5},
                        {MeshChangeTexts::Separator, 2, 2}, {MeshChangeTexts::NoValue, 6, 6},
                        {MeshChangeTexts::True, 1, 7},      {MeshChangeTexts::False, 1, 7},
                        {MeshChangeTexts::Start, 1, 7},     {MeshChangeTexts::End, 1, 7}};
  for (const Case& C : Cases) {
    const size_t Length = std::u16string(C.Text).size();
    EXPECT_GE(Length, C.Min) << Narrow(String(C.Text));
    EXPECT_LE(Length, C.Max) << Narrow(String(C.Text));
  }
}

TEST(MeshChangeText, IdListsAndTheListRule) {
  const std::string Invalid = Narrow(String(MeshChangeTexts::InvalidId));
  EXPECT_EQ(TextOf({}), Narrow(String(MeshChangeTexts::EmptyList)));
  EXPECT_EQ(TextOf({7}), "[7]");
  EXPECT_EQ(TextOf({3, ElementId::Invalid}), "[3, " + Invalid + "]");
  // A negative id is not enough to get the word: -5 must stay a number, so a check for "below
  // zero" in the formatter would fail here.
  EXPECT_EQ(TextOf({-5}), "[-5]") << "only the invalid id has a word";
  // An item with an empty text gets no separator after it when it is first.
  String Out;
  const DynArray<int32_t> Items = {0, 1, 2};
  // The pieces are "", "b" and "c". A separator chosen by item position alone would give "[, b,
  // c]"; the expected text has one separator, between b and c.
  FormatMeshTextList(Out, Items, [](String& Piece, int32_t Item) {
    Piece = Item == 0 ? String() : (Item == 1 ? String(u"b") : String(u"c"));
  });
  EXPECT_EQ(Narrow(Out), "[b, c]");
}

TEST(MeshChangeText, ValuesByTag) {
  struct Case {
    uint8_t Tag;
    std::string Text;
  };
  // All the fields are filled at once with different contents, so the tag alone decides which one
  // is printed and a wrong branch shows up as another field's text.
  MeshAttributeValue V;
  V.Vector4Value = {1, 2, 3, 4};
  V.Vector3Value = {1, 2, 3};
  V.Vector2Value = {0.5f, 2};
  V.FloatValue = 0.25f;
  V.Int32Value = -9;
  V.BoolValue = true;
  V.NameValue = Name(u"Brick");
  // Tag 0 has a text of its own, while the unknown tag 9 must give an empty string.
  const Case Cases[] = {{0, Narrow(String(MeshChangeTexts::NoValue))},
                        {1, "(1, 2, 3, 4)"},
                        {2, "(1, 2, 3)"},
                        {3, "(0.5, 2)"},
                        {4, "0.25"},
                        {5, "-9"},
                        {6, Narrow(String(MeshChangeTexts::True))},
                        {7, "Brick"},
                        {9, ""}};
  for (const Case& C : Cases) {
    V.Tag = C.Tag;
    // Starting from old text proves that ToText replaces its output; for tag 9 it must still clear
    // it.
    String Out(u"stale");
    V.ToText(Out);
    // The cast makes the stream print a number; a uint8_t would come out as a character.
    EXPECT_EQ(Narrow(Out), C.Text) << "tag " << int(C.Tag);
  }
}

TEST(MeshChangeText, RecordsDescribeTheirArguments) {
  MeshAttributeValue Crease;
  Crease.Name = Name(u"Crease");
  Crease.Tag = MeshValueTag(MeshValueType::Float);
  Crease.FloatValue = 2;
  DynArray<ElementAttributeValues> Entries;
  Entries.Emplace().Element = 4;
  Entries[0].Values.Add(Crease);
  DynArray<PolygonCornerChange> Corners;
  Corners.Emplace().Polygon = 2;
  // Only this list gets an entry. The polygon's second list stays empty, which is why the expected
  // text ends with the empty-list word.
  Corners[0].Corners.Add({1, ElementId::Invalid});
  DeletePolygonsChange Polygons(MeshIdList{5, 3});
  // The orphaned vertices flag stays unset between two set ones, so printing a neighbour's flag in
  // its place would be noticed.
  Polygons.DeleteOrphanedEdges = true;
  Polygons.DeleteEmptyPolygonGroups = true;
  // These two words follow the configured texts, but "true", "false" and "start" are spelled out
  // in the cases below and must be edited there if the records' wording changes.
  const std::string Invalid = Narrow(String(MeshChangeTexts::InvalidId));
  const std::string Empty = Narrow(String(MeshChangeTexts::EmptyList));
  struct Case {
    // Held by base pointer so that one loop can call Describe on every kind of record.
    std::unique_ptr<MeshChange> Change;
    std::string Text;
  };
  Case Cases[] = {
      {std::make_unique<DeleteVerticesChange>(MeshIdList{5, 3}), "Delete vertices [5, 3]"},
      {std::make_unique<DeleteEdgesChange>(MeshIdList{1}, false), "Delete edges [1] (orphaned vertices: false)"},
      {std::make_unique<SetEdgeAttributesChange>(Entries), "Set attributes [{edge 4: values [Crease.0 = 2]}]"},
      {std::make_unique<ChangePolygonsVertexInstancesChange>(Corners),
       "Change polygon corners [{polygon 2: [{corner 1: " + Invalid + "}], " + Empty + "}]"},
      {std::make_unique<ModificationMarkerChange>(true, MeshModificationKind::Interim, true),
       "Modification marker (start, kind 1, topology 1)"},
      {std::make_unique<SubdivisionLevelChange>(2), "Subdivision level 2"},
      {std::make_unique<DeletePolygonsChange>(std::move(Polygons)),
       "Delete polygons [5, 3] (orphaned edges: true, orphaned vertices: false, empty groups: true)"},
  };
  for (const Case& C : Cases) {
    String Out;
    C.Change->Describe(Out);
    EXPECT_EQ(Narrow(Out), C.Text);
  }
}

}  // namespace
