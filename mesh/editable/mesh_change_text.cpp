/*
 * Turns element ids, attribute values and the lists held by change records into readable text.
 * Each list formatter hands FormatMeshTextList a lambda that writes one item, and that template
 * adds the separators and the brackets. Records that hold further lists format those first and
 * insert the finished text as an argument. Nothing is kept between calls, so the formatters can
 * run in any order.
 */
#include "mesh/editable/mesh_change_text.h"

#include "host/text/text.h"

namespace {

// Returns the text by value, so that several ids can stand side by side as arguments of one
// FormatString call.
String IdText(int32_t Id) {
  String Out;
  ElementId::ToText(Id, Out);
  return Out;
}

String ValuesText(const MeshAttributeValues& Values) {
  String List;
  MeshAttributeValueList::ToText(List, Values);
  String Out;
  FormatString(Out, u"values %s", List);
  return Out;
}

}  // namespace

void ElementId::ToText(int32_t Id, String& Out) {
  // The sentinel is tested before the number is formatted; otherwise it would appear as an
  // ordinary id.
  if (Id == ElementId::Invalid) {
    Out = MeshChangeTexts::InvalidId;
    return;
  }
  FormatString(Out, u"%d", Id);
}

// Tags are the type code + 1, which leaves 0 free for "no value": Float has code 3, so tag 4
// prints FloatValue. Only the slot that the tag names is read. A new value kind needs its own case
// here, or it falls to the default and prints nothing.
void MeshAttributeValue::ToText(String& Out) const {
  switch (Tag) {
    case 0:
      Out = MeshChangeTexts::NoValue;
      return;
    case MeshValueTag(MeshValueType::Vector4):
      FormatString(Out, u"(%g, %g, %g, %g)", Vector4Value.x, Vector4Value.y, Vector4Value.z, Vector4Value.w);
      return;
    case MeshValueTag(MeshValueType::Vector3):
      FormatString(Out, u"(%g, %g, %g)", Vector3Value.x, Vector3Value.y, Vector3Value.z);
      return;
    case MeshValueTag(MeshValueType::Vector2):
      FormatString(Out, u"(%g, %g)", Vector2Value.x, Vector2Value.y);
      return;
    case MeshValueTag(MeshValueType::Float):
      FormatString(Out, u"%g", FloatValue);
      return;
    case MeshValueTag(MeshValueType::Int32):
      FormatString(Out, u"%d", Int32Value);
      return;
    case MeshValueTag(MeshValueType::Bool):
      Out = BoolText(BoolValue);
      return;
    case MeshValueTag(MeshValueType::Name):
      NameValue.ToString(Out);
      return;
    default:
      // Tags above 7 give an empty text, unlike tag 0; within a list the name and channel still
      // appear, as in "W.0 = ".
      Out = String();
      return;
  }
}

void ElementIdArray::ToText(String& Out, const MeshIdList& Ids) {
  // FormatMeshTextList reuses one Piece for all items, so a lambda must replace its text, not
  // append to it. Ids 3, Invalid and 7 give "[3, invalid, 7]".
  FormatMeshTextList(Out, Ids, [](String& Piece, int32_t Id) { ElementId::ToText(Id, Piece); });
}

void MeshAttributeValueList::ToText(String& Out, const MeshAttributeValues& Values) {
  FormatMeshTextList(Out, Values, [](String& Piece, const MeshAttributeValue& Value) {
    String ValueText;
    Value.ToText(ValueText);
    FormatString(Piece, u"%s.%d = %s", Value.Name.ToString(), Value.Channel, ValueText);
  });
}

void AttributeEntryList::ToText(String& Out, const DynArray<ElementAttributeValues>& Entries, Kind EntryKind) {
  // The three formats must take the same two texts in the same order, id and then values, because
  // one call below serves them all. Edge is the fallback, so a kind added to the enum would read
  // as an edge until it is given its own test.
  const char16_t* Format = EntryKind == Kind::Vertex           ? u"{vertex %s: %s}"
                           : EntryKind == Kind::VertexInstance ? u"{vertex instance %s: %s}"
                                                               : u"{edge %s: %s}";
  FormatMeshTextList(Out, Entries, [&](String& Piece, const ElementAttributeValues& Entry) {
    FormatString(Piece, Format, IdText(Entry.Element), ValuesText(Entry.Values));
  });
}

void AttributeDescriptionList::ToText(String& Out, const DynArray<VertexDescription>& Descriptions) {
  FormatMeshTextList(Out, Descriptions, [](String& Piece, const VertexDescription& D) {
    // With no values and an invalid requested id this reads "{vertex values empty, requested
    // invalid}".
    FormatString(Piece, u"{vertex %s, requested %s}", ValuesText(D.Values), IdText(D.RequestedId));
  });
}

void AttributeDescriptionList::ToText(String& Out, const DynArray<PolygonGroupDescription>& Descriptions) {
  FormatMeshTextList(Out, Descriptions, [](String& Piece, const PolygonGroupDescription& D) {
    FormatString(Piece, u"{group %s, requested %s}", ValuesText(D.Values), IdText(D.RequestedId));
  });
}

void VertexInstanceDescriptionList::ToText(String& Out, const DynArray<VertexInstanceDescription>& Descriptions) {
  FormatMeshTextList(Out, Descriptions, [](String& Piece, const VertexInstanceDescription& D) {
    FormatString(Piece, u"{of vertex %s, %s, requested %s}", IdText(D.Vertex), ValuesText(D.Values),
                 IdText(D.RequestedId));
  });
}

void EdgeDescriptionList::ToText(String& Out, const DynArray<EdgeDescription>& Descriptions) {
  FormatMeshTextList(Out, Descriptions, [](String& Piece, const EdgeDescription& D) {
    FormatString(Piece, u"{from %s to %s, %s, requested %s}", IdText(D.Vertex0), IdText(D.Vertex1),
                 ValuesText(D.Values), IdText(D.RequestedId));
  });
}

void PolygonCornerDescriptionList::ToText(String& Out, const DynArray<PolygonCornerDescription>& Corners) {
  FormatMeshTextList(Out, Corners, [](String& Piece, const PolygonCornerDescription& C) {
    FormatString(Piece, u"{instance %s, vertex %s, %s}", IdText(C.VertexInstance), IdText(C.Vertex),
                 ValuesText(C.Values));
  });
}

void PolygonDescriptionList::ToText(String& Out, const DynArray<PolygonDescription>& Descriptions) {
  FormatMeshTextList(Out, Descriptions, [](String& Piece, const PolygonDescription& D) {
    // The nested call works with its own Piece, so the outer one is not disturbed. The corner text
    // arrives already bracketed, which is why the format below adds none.
    String Corners;
    PolygonCornerDescriptionList::ToText(Corners, D.Corners);
    FormatString(Piece, u"{group %s, corners %s, requested %s}", IdText(D.Group), Corners, IdText(D.RequestedId));
  });
}

void CornerInstancePairList::ToText(String& Out, const CornerVertexInstanceList& Pairs) {
  FormatMeshTextList(Out, Pairs, [](String& Piece, const CornerVertexInstance& Pair) {
    // Corner is printed as a plain number, without the invalid test that IdText applies to the
    // instance: "{corner 2: 15}".
    FormatString(Piece, u"{corner %d: %s}", Pair.Corner, IdText(Pair.VertexInstance));
  });
}

void CornerInstancePairListList::ToText(String& Out, const DynArray<CornerVertexInstanceList>& Lists) {
  // An empty inner list still yields an item, so positions in the text match those in Lists: an
  // empty list followed by one pair gives "[empty, [{corner 0: 5}]]".
  FormatMeshTextList(Out, Lists, [](String& Piece, const CornerVertexInstanceList& Pairs) {
    String Inner;
    CornerInstancePairList::ToText(Inner, Pairs);
    FormatString(Piece, u"%s", Inner);
  });
}

void PolygonCornerChangeList::ToText(String& Out, const DynArray<PolygonCornerChange>& Changes) {
  FormatMeshTextList(Out, Changes, [](String& Piece, const PolygonCornerChange& Change) {
    // The two lists are told apart only by position, Corners first and Further second: "{polygon
    // 3: [{corner 0: 5}], empty}".
    String Pairs, Further;
    CornerInstancePairList::ToText(Pairs, Change.Corners);
    CornerInstancePairListList::ToText(Further, Change.Further);
    FormatString(Piece, u"{polygon %s: %s, %s}", IdText(Change.Polygon), Pairs, Further);
  });
}

void PolygonGroupPairList::ToText(String& Out, const DynArray<PolygonGroupAssignment>& Pairs) {
  FormatMeshTextList(Out, Pairs, [](String& Piece, const PolygonGroupAssignment& Pair) {
    FormatString(Piece, u"{polygon %s to group %s}", IdText(Pair.Polygon), IdText(Pair.Group));
  });
}
