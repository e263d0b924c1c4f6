#pragma once
// Readable texts of element ids, attribute values and the argument lists of
// the change records. Lists read "[a, b, c]"; an empty list gives the
// empty-list text without brackets. Every formatter replaces its out text.
#include "core/containers/string.h"
#include "mesh/editable/mesh_edit_types.h"
#include "mesh/editable/mesh_element_tables.h"

// The configured texts and formats. Their lengths are fixed where callers
// depend on them (tests hold them to it); the wording is ours.
struct MeshChangeTexts {
  static constexpr const char16_t* InvalidId = u"invalid";  // 7
  static constexpr const char16_t* EmptyList = u"empty";  // 5
  static constexpr char16_t Opening = u'[';
  static constexpr char16_t Closing = u']';
  static constexpr const char16_t* Separator = u", ";  // 2
  static constexpr const char16_t* NoValue = u"(none)";  // 6
  static constexpr const char16_t* True = u"true";  // at most 7
  static constexpr const char16_t* False = u"false";  // at most 7
  static constexpr const char16_t* Start = u"start";  // at most 7
  static constexpr const char16_t* End = u"end";  // at most 7
};

// The list rule of every formatter: an empty list gives the empty-list
// text; otherwise the item texts (Format(out piece, item)), with the
// separator before an item only once the text so far holds something,
// between the opening and closing characters.
template <typename Item, typename ItemText>
void FormatMeshTextList(String& Out, const DynArray<Item>& Items, ItemText&& Format) {
  if (Items.IsEmpty()) {
    Out = MeshChangeTexts::EmptyList;
    return;
  }
  String Built;
  String Piece;
  for (const Item& Value : Items) {
    Format(Piece, Value);
    if (Built.GetLength() > 0) Built += MeshChangeTexts::Separator;
    Built += Piece;
  }
  String Wrapped;
  Wrapped += MeshChangeTexts::Opening;
  Wrapped += Built;
  Wrapped += MeshChangeTexts::Closing;
  Out = std::move(Wrapped);
}

inline const char16_t* BoolText(bool Value) { return Value ? MeshChangeTexts::True : MeshChangeTexts::False; }

struct ElementIdArray {
  static void ToText(String& Out, const MeshIdList& Ids);
};
struct MeshAttributeValueList {
  static void ToText(String& Out, const MeshAttributeValues& Values);
};
// Entries of the vertex, vertex-instance and edge attribute edits.
struct AttributeEntryList {
  enum class Kind { Vertex, VertexInstance, Edge };
  static void ToText(String& Out, const DynArray<ElementAttributeValues>& Entries, Kind EntryKind);
};
struct AttributeDescriptionList {
  static void ToText(String& Out, const DynArray<VertexDescription>& Descriptions);
  static void ToText(String& Out, const DynArray<PolygonGroupDescription>& Descriptions);
};
struct VertexInstanceDescriptionList {
  static void ToText(String& Out, const DynArray<VertexInstanceDescription>& Descriptions);
};
struct EdgeDescriptionList {
  static void ToText(String& Out, const DynArray<EdgeDescription>& Descriptions);
};
struct PolygonCornerDescriptionList {
  static void ToText(String& Out, const DynArray<PolygonCornerDescription>& Corners);
};
struct PolygonDescriptionList {
  static void ToText(String& Out, const DynArray<PolygonDescription>& Descriptions);
};
struct CornerInstancePairList {
  static void ToText(String& Out, const CornerVertexInstanceList& Pairs);
};
struct CornerInstancePairListList {
  static void ToText(String& Out, const DynArray<CornerVertexInstanceList>& Lists);
};
struct PolygonCornerChangeList {
  static void ToText(String& Out, const DynArray<PolygonCornerChange>& Changes);
};
struct PolygonGroupPairList {
  static void ToText(String& Out, const DynArray<PolygonGroupAssignment>& Pairs);
};
