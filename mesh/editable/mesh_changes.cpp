/*
 * Applies and describes the records that undo mesh edits. Applying a record runs its edit on the
 * mesh, then hands back what the mesh recorded meanwhile, which becomes the record for the
 * opposite direction. A compound does this for its whole list, back to front, and collects the
 * results into a new compound. Describing changes nothing in the mesh: each record turns its
 * stored arguments into a list text and puts that into a fixed format, and a compound joins the
 * texts of its members.
 */
#include "mesh/editable/mesh_changes.h"

#include "host/text/text.h"
#include "mesh/editable/mesh_change_text.h"

namespace {

// The out lists of the creations that undo runs: the new ids equal the
// requested ones, so they are not read.
MeshIdList& UndoScratchIds() {
  // One list lives as long as the program and is handed out by reference, so every creation that
  // uses it shares the same storage and nothing may rely on its contents between calls.
  static MeshIdList Ids;
  return Ids;
}
MeshIdList& UndoScratchEdges() {
  // Kept apart from the list above because creating polygons fills two out lists in one call, and
  // they must not be the same object.
  static MeshIdList Ids;
  return Ids;
}

// Fills a configured format with one list text (and, optionally, flags).
template <typename... Extra>
void DescribeWith(String& Out, const char16_t* Format, const String& List, const Extra&... Flags) {
  FormatString(Out, Format, List, Flags...);
}

String IdListText(const MeshIdList& Ids) {
  String Text;
  ElementIdArray::ToText(Text, Ids);
  return Text;
}

}  // namespace

std::unique_ptr<MeshChange> MeshCompoundChange::Apply(EditableMesh& Mesh) {
  DynArray<std::unique_ptr<MeshChange>> Inverses;
  // An upper bound: empty slots and edits that return no inverse add nothing.
  Inverses.Reserve(Changes.GetCount());
  // For records A, B, C this applies C, B, A and stores their inverses in that order; applying the
  // result again runs backwards, so A's inverse goes first and C's last.
  for (int32_t i = Changes.GetCount() - 1; i >= 0; --i) {
    if (!Changes[i]) continue;
    if (std::unique_ptr<MeshChange> Inverse = Changes[i]->Apply(Mesh)) Inverses.Add(std::move(Inverse));
  }
  // Null instead of an empty compound, so an enclosing compound drops this one too.
  if (Inverses.IsEmpty()) return nullptr;
  return std::make_unique<MeshCompoundChange>(std::move(Inverses));
}

void MeshCompoundChange::Describe(String& Out) const {
  String Built;
  String Piece;
  for (const std::unique_ptr<MeshChange>& Change : Changes) {
    if (!Change) continue;
    Change->Describe(Piece);
    // Tests the text built so far, not the index, so a null first entry leaves no leading
    // separator: null, A, B gives A, separator, B.
    if (Built.GetLength() > 0) Built += MeshChangeTexts::Separator;
    Built += Piece;
  }
  FormatString(Out, u"Compound [%s]", Built);
}

std::unique_ptr<MeshChange> MeshEditChange::Apply(EditableMesh& Mesh) {
  Run(Mesh);
  return Mesh.TakeRecordedChanges();
}

// The descriptions carry the requested ids, so restored elements return to the slots that other
// records still name.
void CreateVerticesChange::Run(EditableMesh& Mesh) const { Mesh.CreateVertices(Descriptions, UndoScratchIds()); }
void CreateVertexInstancesChange::Run(EditableMesh& Mesh) const {
  Mesh.CreateVertexInstances(Descriptions, UndoScratchIds());
}
void CreateEdgesChange::Run(EditableMesh& Mesh) const { Mesh.CreateEdges(Descriptions, UndoScratchIds()); }
void CreatePolygonsChange::Run(EditableMesh& Mesh) const {
  Mesh.CreatePolygons(Descriptions, UndoScratchIds(), UndoScratchEdges());
}
void CreatePolygonGroupsChange::Run(EditableMesh& Mesh) const {
  Mesh.CreatePolygonGroups(Descriptions, UndoScratchIds());
}

std::unique_ptr<MeshChange> ModificationMarkerChange::Apply(EditableMesh& Mesh) {
  // Kind and the topology flag matter only when opening; closing ignores them, though the
  // description prints them either way.
  if (ApplyStarts) Mesh.StartModification(Kind, TopologyChange);
  else Mesh.EndModification(true);
  return Mesh.TakeRecordedChanges();
}

std::unique_ptr<MeshChange> SubdivisionLevelChange::Apply(EditableMesh& Mesh) {
  Mesh.SetSubdivisionLevel(Level);
  return Mesh.TakeRecordedChanges();
}

// ---- Descriptions

void DeleteVerticesChange::Describe(String& Out) const {
  DescribeWith(Out, u"Delete vertices %s", IdListText(Ids));
}
void DeleteVertexInstancesChange::Describe(String& Out) const {
  DescribeWith(Out, u"Delete vertex instances %s (orphaned vertices: %s)", IdListText(Ids),
               BoolText(DeleteOrphanedVertices));
}
void DeleteEdgesChange::Describe(String& Out) const {
  DescribeWith(Out, u"Delete edges %s (orphaned vertices: %s)", IdListText(Ids), BoolText(DeleteOrphanedVertices));
}
void CreateVerticesChange::Describe(String& Out) const {
  String List;
  AttributeDescriptionList::ToText(List, Descriptions);
  DescribeWith(Out, u"Create vertices %s", List);
}
void CreateVertexInstancesChange::Describe(String& Out) const {
  String List;
  VertexInstanceDescriptionList::ToText(List, Descriptions);
  DescribeWith(Out, u"Create vertex instances %s", List);
}
void CreateEdgesChange::Describe(String& Out) const {
  String List;
  EdgeDescriptionList::ToText(List, Descriptions);
  DescribeWith(Out, u"Create edges %s", List);
}
void CreatePolygonsChange::Describe(String& Out) const {
  String List;
  PolygonDescriptionList::ToText(List, Descriptions);
  DescribeWith(Out, u"Create polygons %s", List);
}
void DeletePolygonsChange::Describe(String& Out) const {
  // The flags must follow the order of the placeholders after the list.
  DescribeWith(Out, u"Delete polygons %s (orphaned edges: %s, orphaned vertices: %s, empty groups: %s)",
               IdListText(Ids), BoolText(DeleteOrphanedEdges), BoolText(DeleteOrphanedVertices),
               BoolText(DeleteEmptyPolygonGroups));
}
void FlipPolygonsChange::Describe(String& Out) const { DescribeWith(Out, u"Flip polygons %s", IdListText(Ids)); }

template <AttributeEntryList::Kind EntryKind>
void SetAttributesChange<EntryKind>::Describe(String& Out) const {
  String List;
  // The template argument is passed on as a value, so one text routine serves all three kinds.
  AttributeEntryList::ToText(List, Entries, EntryKind);
  DescribeWith(Out, u"Set attributes %s", List);
}
// The header declares these instantiations extern and Describe is defined only here, so a further
// kind needs a line in both places or it fails to link.
template class SetAttributesChange<AttributeEntryList::Kind::Vertex>;
template class SetAttributesChange<AttributeEntryList::Kind::VertexInstance>;
template class SetAttributesChange<AttributeEntryList::Kind::Edge>;

void ChangePolygonsVertexInstancesChange::Describe(String& Out) const {
  String List;
  PolygonCornerChangeList::ToText(List, Changes);
  DescribeWith(Out, u"Change polygon corners %s", List);
}
void ModificationMarkerChange::Describe(String& Out) const {
  FormatString(Out, u"Modification marker (%s, kind %d, topology %d)",
               ApplyStarts ? MeshChangeTexts::Start : MeshChangeTexts::End, int32_t(Kind), int32_t(TopologyChange));
}
void SubdivisionLevelChange::Describe(String& Out) const { FormatString(Out, u"Subdivision level %d", Level); }
void CreatePolygonGroupsChange::Describe(String& Out) const {
  String List;
  AttributeDescriptionList::ToText(List, Descriptions);
  DescribeWith(Out, u"Create polygon groups %s", List);
}
void DeletePolygonGroupsChange::Describe(String& Out) const {
  DescribeWith(Out, u"Delete polygon groups %s", IdListText(Ids));
}
void SetPolygonsPolygonGroupChange::Describe(String& Out) const {
  String List;
  PolygonGroupPairList::ToText(List, Assignments);
  DescribeWith(Out, u"Set polygon groups %s", List);
}
