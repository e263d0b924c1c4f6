/*
 * Makes the editable mesh callable from scripts through reflection. Parameter structs are
 * described first, then come the checks, then one list of declarations that ties each native's
 * name to a small lambda. A call arrives as an object and a raw parameter block; the lambda casts
 * both, runs the checks its edit asks for, turns script structs into the mesh's own descriptions
 * and calls the mesh, which answers through the out fields of the same block. A refused call logs
 * a warning and returns before the mesh method runs, so a batch is checked whole before its edit
 * begins. Many queries go straight to the mesh.
 */
#include "mesh/editable/editable_mesh_natives.h"

#include <string>

#include "core/diagnostics.h"
#include "mesh/editable/editable_mesh.h"

// Each entry gives a field's name, its flags and the text of its default, or null where there is
// none. Element ids default to minus one, so an id the script leaves out does not turn into
// element 0; the vertex fields of the subdivision corner and edge default to zero instead. A plain
// output carries the out flag alone, a return value carries both the return and the out flag.
// Parameter blocks are named after their shape, not after a native, because many natives with the
// same inputs and outputs share one.
DEFINE_REFLECTED_STRUCT(MeshScriptVertexMove,
    REFLECTED_PARAMETER(Vertex, 0, u"-1")
    REFLECTED_PARAMETER(NewPosition, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshScriptGroupAssignment,
    REFLECTED_PARAMETER(Polygon, 0, u"-1")
    REFLECTED_PARAMETER(Group, 0, u"-1"))
DEFINE_REFLECTED_STRUCT(MeshScriptAttributeValue,
    REFLECTED_PARAMETER(Name, 0, nullptr)
    REFLECTED_PARAMETER(Channel, 0, u"0")
    REFLECTED_PARAMETER(Type, 0, u"0")
    REFLECTED_PARAMETER(Vector4Value, 0, nullptr)
    REFLECTED_PARAMETER(Vector3Value, 0, nullptr)
    REFLECTED_PARAMETER(Vector2Value, 0, nullptr)
    REFLECTED_PARAMETER(FloatValue, 0, u"0.0")
    REFLECTED_PARAMETER(Int32Value, 0, u"0")
    REFLECTED_PARAMETER(BoolValue, 0, u"false")
    REFLECTED_PARAMETER(NameValue, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshScriptElementValues,
    REFLECTED_PARAMETER(Element, 0, u"-1")
    REFLECTED_PARAMETER(Values, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshScriptVertexDescription,
    REFLECTED_PARAMETER(Values, 0, nullptr)
    REFLECTED_PARAMETER(RequestedId, 0, u"-1"))
DEFINE_REFLECTED_STRUCT(MeshScriptVertexInstanceDescription,
    REFLECTED_PARAMETER(Vertex, 0, u"-1")
    REFLECTED_PARAMETER(Values, 0, nullptr)
    REFLECTED_PARAMETER(RequestedId, 0, u"-1"))
DEFINE_REFLECTED_STRUCT(MeshScriptEdgeDescription,
    REFLECTED_PARAMETER(Vertex0, 0, u"-1")
    REFLECTED_PARAMETER(Vertex1, 0, u"-1")
    REFLECTED_PARAMETER(Values, 0, nullptr)
    REFLECTED_PARAMETER(RequestedId, 0, u"-1"))
DEFINE_REFLECTED_STRUCT(MeshScriptPolygonGroupDescription,
    REFLECTED_PARAMETER(Values, 0, nullptr)
    REFLECTED_PARAMETER(RequestedId, 0, u"-1"))
DEFINE_REFLECTED_STRUCT(MeshScriptPolygonCorner,
    REFLECTED_PARAMETER(VertexInstance, 0, u"-1")
    REFLECTED_PARAMETER(Vertex, 0, u"-1")
    REFLECTED_PARAMETER(Values, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshScriptPolygonDescription,
    REFLECTED_PARAMETER(Group, 0, u"-1")
    REFLECTED_PARAMETER(Corners, 0, nullptr)
    REFLECTED_PARAMETER(RequestedId, 0, u"-1")
    REFLECTED_PARAMETER(HardnessMode, 0, u"0"))
DEFINE_REFLECTED_STRUCT(MeshScriptCornerInstance,
    REFLECTED_PARAMETER(Corner, 0, u"0")
    REFLECTED_PARAMETER(VertexInstance, 0, u"-1"))
DEFINE_REFLECTED_STRUCT(MeshScriptPolygonCornerChange,
    REFLECTED_PARAMETER(Polygon, 0, u"-1")
    REFLECTED_PARAMETER(Corners, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshScriptCornerValues,
    REFLECTED_PARAMETER(Values, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshScriptPolygonCornerValues,
    REFLECTED_PARAMETER(Polygon, 0, u"-1")
    REFLECTED_PARAMETER(CornerValues, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshScriptVertexPair,
    REFLECTED_PARAMETER(First, 0, u"-1")
    REFLECTED_PARAMETER(Second, 0, u"-1"))
DEFINE_REFLECTED_STRUCT(MeshScriptPolygonSplit,
    REFLECTED_PARAMETER(Polygon, 0, u"-1")
    REFLECTED_PARAMETER(Cuts, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshScriptSubdivisionCorner,
    REFLECTED_PARAMETER(VertexIndex, 0, u"0")
    REFLECTED_PARAMETER(TextureCoordinate0, 0, nullptr)
    REFLECTED_PARAMETER(TextureCoordinate1, 0, nullptr)
    REFLECTED_PARAMETER(Color, 0, nullptr)
    REFLECTED_PARAMETER(Normal, 0, nullptr)
    REFLECTED_PARAMETER(Tangent, 0, nullptr)
    REFLECTED_PARAMETER(BinormalSign, 0, u"0.0"))
DEFINE_REFLECTED_STRUCT(MeshScriptSubdivisionGroup,
    REFLECTED_PARAMETER(Corners, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshScriptSubdivisionEdge,
    REFLECTED_PARAMETER(Vertex0, 0, u"0")
    REFLECTED_PARAMETER(Vertex1, 0, u"0")
    REFLECTED_PARAMETER(SourceEdge, 0, u"-1"))
DEFINE_REFLECTED_STRUCT(MeshBoolResultParameters,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIntResultParameters,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshBoolParameters,
    REFLECTED_PARAMETER(Value, 0, u"false"))
DEFINE_REFLECTED_STRUCT(MeshIntParameters,
    REFLECTED_PARAMETER(Value, 0, u"0"))
DEFINE_REFLECTED_STRUCT(MeshIntToIntParameters,
    REFLECTED_PARAMETER(Value, 0, u"0")
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshStartModificationParameters,
    REFLECTED_PARAMETER(Kind, 0, u"0")
    REFLECTED_PARAMETER(IsTopologyChange, 0, u"false"))
DEFINE_REFLECTED_STRUCT(MeshObjectParameters,
    REFLECTED_PARAMETER(Object, 0, nullptr)
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshObjectResultParameters,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdToBoolParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdToIntParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdIndexToIntParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(Index, 0, u"0")
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdIndexToIdDirectionParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(Index, 0, u"0")
    REFLECTED_PARAMETER(SameDirection, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdToListParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdToTwoIdsParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(First, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Second, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdPairToIntParameters,
    REFLECTED_PARAMETER(First, 0, u"-1")
    REFLECTED_PARAMETER(Second, 0, u"-1")
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdPairToIdDirectionParameters,
    REFLECTED_PARAMETER(First, 0, u"-1")
    REFLECTED_PARAMETER(Second, 0, u"-1")
    REFLECTED_PARAMETER(SameDirection, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdThreeToIntParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(First, 0, u"-1")
    REFLECTED_PARAMETER(Second, 0, u"-1")
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdToVectorParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdToPlaneParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshBoundsResultParameters,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshSphereBoundsResultParameters,
    REFLECTED_PARAMETER(ReturnValue, FieldFlagReturnParameter | FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdListParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdListToListParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdListBoolParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(DeleteOrphanedVertices, 0, u"false"))
DEFINE_REFLECTED_STRUCT(MeshDeletePolygonsParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(DeleteOrphanedEdges, 0, u"false")
    REFLECTED_PARAMETER(DeleteOrphanedVertices, 0, u"false")
    REFLECTED_PARAMETER(DeleteOrphanedVertexInstances, 0, u"false")
    REFLECTED_PARAMETER(DeleteEmptyPolygonGroups, 0, u"false"))
DEFINE_REFLECTED_STRUCT(MeshDeleteConnectedParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(DeleteOrphanedEdges, 0, u"false")
    REFLECTED_PARAMETER(DeleteOrphanedVertices, 0, u"false")
    REFLECTED_PARAMETER(DeleteOrphanedVertexInstances, 0, u"false")
    REFLECTED_PARAMETER(DeleteEmptyPolygonGroups, 0, u"false"))
DEFINE_REFLECTED_STRUCT(MeshIdListBoolListParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(Values, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdListFloatParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(Value, 0, u"0.0"))
DEFINE_REFLECTED_STRUCT(MeshIdListFloatListParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(Values, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshVertexMovesParameters,
    REFLECTED_PARAMETER(Moves, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshGroupAssignmentsParameters,
    REFLECTED_PARAMETER(Assignments, 0, nullptr)
    REFLECTED_PARAMETER(DeleteEmptyPolygonGroups, 0, u"false"))
DEFINE_REFLECTED_STRUCT(MeshCountToListParameters,
    REFLECTED_PARAMETER(Count, 0, u"0")
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdOutSuccessIdParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(Succeeded, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Result, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdListOutIdParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(Result, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshPlanesToListParameters,
    REFLECTED_PARAMETER(Planes, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshSegmentToListParameters,
    REFLECTED_PARAMETER(Start, 0, nullptr)
    REFLECTED_PARAMETER(End, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshPlaneToListParameters,
    REFLECTED_PARAMETER(CuttingPlane, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshExtrudeParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(Distance, 0, u"0.0")
    REFLECTED_PARAMETER(KeepTogether, 0, u"false")
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshInsetParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(FixedDistance, 0, u"0.0")
    REFLECTED_PARAMETER(Fraction, 0, u"0.0")
    REFLECTED_PARAMETER(Mode, 0, u"0")
    REFLECTED_PARAMETER(OutInner, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(OutSides, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshBevelParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(FixedDistance, 0, u"0.0")
    REFLECTED_PARAMETER(Fraction, 0, u"0.0")
    REFLECTED_PARAMETER(OutInner, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(OutSides, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshIdFractionsToListParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(Fractions, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshEdgeRingParameters,
    REFLECTED_PARAMETER(Id, 0, u"-1")
    REFLECTED_PARAMETER(OutRing, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(OutFlipped, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(OutHints, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(OutCrossed, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshExtendEdgesParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(ShareVertices, 0, u"false")
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshExtendVerticesParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(OnlyNearestEdge, 0, u"false")
    REFLECTED_PARAMETER(Point, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshOutListParameters,
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshSplitByPlaneParameters,
    REFLECTED_PARAMETER(CuttingPlane, 0, nullptr)
    REFLECTED_PARAMETER(OutPositive, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(OutNegative, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(OutEdges, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshTessellateParameters,
    REFLECTED_PARAMETER(Ids, 0, nullptr)
    REFLECTED_PARAMETER(Mode, 0, u"0")
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshCreateVerticesParameters,
    REFLECTED_PARAMETER(Descriptions, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshCreateVertexInstancesParameters,
    REFLECTED_PARAMETER(Descriptions, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshCreateEdgesParameters,
    REFLECTED_PARAMETER(Descriptions, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshCreatePolygonGroupsParameters,
    REFLECTED_PARAMETER(Descriptions, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshElementValuesParameters,
    REFLECTED_PARAMETER(Entries, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshCreatePolygonsParameters,
    REFLECTED_PARAMETER(Descriptions, 0, nullptr)
    REFLECTED_PARAMETER(OutPolygons, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(OutNewEdges, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshCornerChangesParameters,
    REFLECTED_PARAMETER(Changes, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshCornerValuesParameters,
    REFLECTED_PARAMETER(Entries, 0, nullptr))
DEFINE_REFLECTED_STRUCT(MeshSplitPolygonsParameters,
    REFLECTED_PARAMETER(Splits, 0, nullptr)
    REFLECTED_PARAMETER(Out, FieldFlagOutParameter, nullptr))
DEFINE_REFLECTED_STRUCT(MeshSubdivisionOutputParameters,
    REFLECTED_PARAMETER(Positions, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(GroupQuads, FieldFlagOutParameter, nullptr)
    REFLECTED_PARAMETER(Edges, FieldFlagOutParameter, nullptr))

namespace {

// Counts above this are refused: no mesh of the program needs that many
// elements made by one call, and a script's stray number must not exhaust
// memory.
constexpr int32_t MaxNativeCreationCount = 1 << 24;

// Answers false in each case, so a check can end in "return RefuseNative(...)" or "test ||
// RefuseNative(...)"; in the second form the short circuit keeps a passed test from logging.
// DeleteEdges with a dead id logs "EditableMesh: DeleteEdges refused: an edge id is not live".
bool RefuseNative(const char16_t* Native, const char16_t* Why) {
  std::u16string Text = u"EditableMesh: ";
  Text += Native;
  Text += u" refused: ";
  Text += Why;
  LogMessage(Text.c_str(), 3, u"EditableMesh");
  return false;
}

// Stops at the first bad id; an empty list passes. With Distinct each id is compared with those
// before it, so [4, 7, 4] fails at the third id against the first. That costs a number of
// comparisons that grows with the square of the list, 499,500 for 1,000 ids, which is why it is
// asked for only where a repeat matters.
template <typename Table>
bool AllLive(const Table& Elements, const DynArray<int32_t>& Ids, bool Distinct) {
  for (int32_t i = 0; i < Ids.GetCount(); ++i) {
    if (!Elements.IsValid(Ids[i])) return false;
    // Liveness was tested first, so two equal dead ids are refused for being dead and the inner
    // loop compares live ones only.
    if (Distinct) {
      for (int32_t j = 0; j < i; ++j)
        if (Ids[j] == Ids[i]) return false;
    }
  }
  return true;
}

// The checks the natives run before an edit; each answers false (after the
// warning) when the call is refused.
struct NativeCheck {
  // Held by reference: a check lives on the stack of one native call and must not outlast it. It
  // reads the mesh's tables and changes nothing in them.
  const EditableMesh& Mesh;
  // The script's name for the running native, used in the warnings. The pointer is kept without a
  // copy, so it has to be a literal or live as long as the check.
  const char16_t* Native;

  // A repeated id is refused with the same text as a dead one. DeleteOrphanVertices, MergeVertices
  // and ExtendVertices ask for distinct ids; MoveVertices and SetVerticesCornerSharpness accept a
  // vertex named twice, as they write a value and take no element away.
  bool Vertices(const DynArray<int32_t>& Ids, bool Distinct = false) const {
    return AllLive(Mesh.ElementTables->Vertices, Ids, Distinct) || RefuseNative(Native, u"a vertex id is not live");
  }
  // DeleteVertexInstances asks for distinct ids, because a second mention would name an instance
  // that the first one had already deleted.
  bool Instances(const DynArray<int32_t>& Ids, bool Distinct = false) const {
    return AllLive(Mesh.ElementTables->VertexInstances, Ids, Distinct) ||
           RefuseNative(Native, u"a vertex instance id is not live");
  }
  // The three setters for hardness and crease sharpness allow an edge to come twice, while
  // DeleteEdges and ExtendEdges, which remove edges or build on them, do not.
  bool Edges(const DynArray<int32_t>& Ids, bool Distinct = false) const {
    return AllLive(Mesh.ElementTables->Edges, Ids, Distinct) || RefuseNative(Native, u"an edge id is not live");
  }
  // The edits on polygon lists ask for distinct ids. ComputePolygonsSharedEdges and
  // ComputePolygonTangentBasis do not: for the second a repeat only computes the same values
  // again, while for the first it makes the repeated polygon's own edges count as shared.
  bool Polygons(const DynArray<int32_t>& Ids, bool Distinct = false) const {
    return AllLive(Mesh.ElementTables->Polygons, Ids, Distinct) || RefuseNative(Native, u"a polygon id is not live");
  }
  // DeletePolygonGroups needs distinct ids; SetPolygonsPolygonGroup must not ask for them, since
  // several polygons usually go to the same group in one call.
  bool Groups(const DynArray<int32_t>& Ids, bool Distinct = false) const {
    return AllLive(Mesh.ElementTables->PolygonGroups, Ids, Distinct) ||
           RefuseNative(Native, u"a polygon group id is not live");
  }
  // The three checks for a single id wrap it in a list of one, so they share both the test and the
  // wording of the warning with the list checks.
  bool Vertex(int32_t Id) const { return Vertices(DynArray<int32_t>{Id}); }
  // RemoveEdgeMergingPolygons writes Succeeded = false and an invalid result before it asks this,
  // so a refused call hands back a plain failure and not whatever the script had in the block.
  // RemoveVertexJoiningEdges does the same with the vertex check.
  bool Edge(int32_t Id) const { return Edges(DynArray<int32_t>{Id}); }
  // Logs on a dead id, which suits edits. The natives for a polygon's centre, normal and plane
  // test IsValidPolygon themselves instead and answer zeros without a warning, because asking
  // about a dead polygon is treated as a query with an empty answer.
  bool Polygon(int32_t Id) const { return Polygons(DynArray<int32_t>{Id}); }
  // Script values turned into the mesh's form, each checked against Set:
  // the mesh's value writes trust the name, the type and the channel.
  bool AttributeValues(const MeshAttributeSet& Set, const DynArray<MeshScriptAttributeValue>& In,
                       MeshAttributeValues& Out) const {
    // The name is looked up first, since the expected type and the number of channels come from
    // the attribute found. One bad value refuses the whole list; Out then holds the values before
    // it, and callers drop it by returning without an edit.
    Out.Reset();
    for (const MeshScriptAttributeValue& V : In) {
      const MeshAttribute* Attribute = Set.FindAttribute(V.Name);
      if (!Attribute) return RefuseNative(Native, u"a value names no attribute of the element");
      // The raw number is held against the count of types before it is cast, so only a known type
      // reaches the comparison. Both parts have to hold: a float value for a vector attribute is
      // refused although each is a valid type.
      if (V.Type >= MeshValueTypeCount || MeshValueType(V.Type) != Attribute->GetValueType())
        return RefuseNative(Native, u"a value's type is not its attribute's");
      // An attribute with two channels takes 0 and 1. One without channels refuses each value,
      // because there is no array to write into.
      if (V.Channel < 0 || V.Channel >= Attribute->GetChannelCount())
        return RefuseNative(Native, u"a value's channel is out of range");
      MeshAttributeValue& Value = Out.Emplace();
      Value.Name = V.Name;
      Value.Channel = V.Channel;
      // The tag says which of the fields below counts. They are all copied whatever the type is,
      // which saves a switch here; the fields that do not belong to the type carry whatever the
      // script left in them.
      Value.Tag = MeshValueTag(MeshValueType(V.Type));
      Value.Vector4Value = V.Vector4Value;
      Value.Vector3Value = V.Vector3Value;
      Value.Vector2Value = V.Vector2Value;
      Value.FloatValue = V.FloatValue;
      Value.Int32Value = V.Int32Value;
      Value.BoolValue = V.BoolValue;
      Value.NameValue = V.NameValue;
    }
    return true;
  }
  // Requested ids are free, distinct, within reach of the table, and come
  // before any description without one (a free-slot creation could take a
  // slot that a later description asks for).
  template <typename Table, typename Description>
  bool RequestedIds(const Table& Elements, const DynArray<Description>& Descriptions) const {
    // Tested before the loop, because the search for repeats below compares each requested id with
    // those before it.
    if (Descriptions.GetCount() > MaxNativeCreationCount) return RefuseNative(Native, u"the count is out of range");
    bool SawFreeSlot = false;
    for (int32_t i = 0; i < Descriptions.GetCount(); ++i) {
      const int32_t Id = Descriptions[i].RequestedId;
      // No wish for an id: the element may take a free slot. It is remembered, because from here
      // on a requested id is refused. After [12, none] both can be made as asked, while with
      // [none, 12] the first element could already have taken slot 12.
      if (Id == ElementId::Invalid) {
        SawFreeSlot = true;
        continue;
      }
      // A requested id may lie past the end of the table, but within a limit, since reaching it
      // can make the table grow that far. With 10 slots in use the highest id accepted is 10 +
      // 16,777,216 - 1 = 16,777,225. Inside the table the id has to belong to an empty slot, as it
      // does when a deleted element is made again under its old id.
      if (Id < 0 || Id >= Elements.GetSlotCount() + MaxNativeCreationCount || Elements.IsValid(Id))
        return RefuseNative(Native, u"a requested id is not free");
      if (SawFreeSlot) return RefuseNative(Native, u"a requested id follows a description without one");
      // The table knows only elements that exist already, so two descriptions of one call that ask
      // for the same free id have to be found here.
      for (int32_t j = 0; j < i; ++j)
        if (Descriptions[j].RequestedId == Id) return RefuseNative(Native, u"a requested id is not free");
    }
    return true;
  }
  // Each entry names a live element and carries checked values.
  template <typename Table>
  bool Entries(const Table& Elements, const MeshAttributeSet& Set, const DynArray<MeshScriptElementValues>& In,
               DynArray<ElementAttributeValues>& Out) const {
    // Appends to Out without emptying it, so callers pass a fresh list. An element may come in
    // several entries, for example once for each attribute, as only liveness is asked. On a
    // refusal Out keeps the entries made so far, and the caller leaves it unused.
    for (const MeshScriptElementValues& Entry : In) {
      if (!Elements.IsValid(Entry.Element)) return RefuseNative(Native, u"an element id is not live");
      ElementAttributeValues& Made = Out.Emplace();
      Made.Element = Entry.Element;
      // Made lies inside Out and is filled in place; nothing is added to Out until this entry is
      // finished, so the reference stays good.
      if (!AttributeValues(Set, Entry.Values, Made.Values)) return false;
    }
    return true;
  }
  // A new polygon: a live group, a known hardness mode, at least three
  // corners of distinct vertices, each naming a live instance or a live
  // vertex (and, naming both, the instance's own vertex), checked values.
  bool Polygon(const MeshScriptPolygonDescription& In, PolygonDescription& Out) const {
    // Reads the script's description and fills Out as it goes, so Out is complete only when the
    // answer is true. The group is tested first, then mode and count, then corner after corner,
    // and the first failure decides which warning is logged.
    const MeshElementTables& T = *Mesh.ElementTables;
    if (!T.PolygonGroups.IsValid(In.Group)) return RefuseNative(Native, u"a polygon group id is not live");
    // The mode arrives as a plain byte and is compared with the highest mode before it is cast
    // below.
    if (In.HardnessMode > uint8_t(EdgeHardnessMode::AllHard))
      return RefuseNative(Native, u"the hardness mode is out of range");
    if (In.Corners.GetCount() < 3) return RefuseNative(Native, u"a polygon has fewer than three corners");
    if (In.Corners.GetCount() > MaxNativeCreationCount) return RefuseNative(Native, u"the count is out of range");
    Out.Group = In.Group;
    Out.RequestedId = In.RequestedId;
    Out.HardnessMode = EdgeHardnessMode(In.HardnessMode);
    // Holds the vertex of each corner seen so far, whichever way the corner named it.
    MeshIdList Vertices;
    for (const MeshScriptPolygonCorner& Corner : In.Corners) {
      int32_t Vertex = Corner.Vertex;
      // A corner can be named by instance, by vertex or by both. An instance settles the vertex,
      // and a vertex given along with it serves only as a cross-check.
      if (Corner.VertexInstance != VertexInstanceId::Invalid) {
        if (!T.VertexInstances.IsValid(Corner.VertexInstance))
          return RefuseNative(Native, u"a vertex instance id is not live");
        const int32_t Own = T.VertexInstances[Corner.VertexInstance].VertexId;
        if (Vertex != VertexId::Invalid && Vertex != Own)
          return RefuseNative(Native, u"a corner names an instance of another vertex");
        Vertex = Own;
      } else if (!T.Vertices.IsValid(Vertex)) {
        return RefuseNative(Native, u"a corner names no live instance or vertex");
      }
      // The comparison uses resolved vertices. If instance 8 belongs to vertex 3, one corner that
      // names instance 8 and another that names vertex 3 are the same point, and the polygon is
      // refused although the two ids the script wrote differ.
      if (Vertices.Contains(Vertex)) return RefuseNative(Native, u"a polygon names a vertex twice");
      Vertices.Add(Vertex);
      PolygonCornerDescription& Made = Out.Corners.Emplace();
      Made.VertexInstance = Corner.VertexInstance;
      // Exactly one of the two ids is passed on: the instance if one was given, otherwise the
      // vertex. A corner given as instance 8 and vertex 3 goes on as instance 8 with an invalid
      // vertex; one given as vertex 3 alone goes on as vertex 3 with an invalid instance.
      Made.Vertex = Corner.VertexInstance == VertexInstanceId::Invalid ? Corner.Vertex : VertexId::Invalid;
      if (!AttributeValues(T.VertexInstanceAttributes, Corner.Values, Made.Values)) return false;
    }
    return true;
  }
  // A corner change: a live polygon, corners inside its contour, each given
  // a live instance of the corner's own vertex (the perimeter edges join
  // vertices, so another vertex would break them).
  bool CornerChange(const MeshScriptPolygonCornerChange& In, PolygonCornerChange& Out) const {
    // Checks against the polygon as it stands before the call. Because a change may only swap an
    // instance for another of the same vertex, the vertex test stays true for later entries of the
    // list, even if they name the same polygon.
    const MeshElementTables& T = *Mesh.ElementTables;
    if (!T.Polygons.IsValid(In.Polygon)) return RefuseNative(Native, u"a polygon id is not live");
    const MeshIdList& Corners = T.Polygons[In.Polygon].PerimeterVertexInstanceIds;
    Out.Polygon = In.Polygon;
    for (const MeshScriptCornerInstance& Pair : In.Corners) {
      // A corner is a place in the polygon's contour and not an id, so a quad takes 0 to 3. This
      // has to come before the contour is read with it below.
      if (!Corners.IsValidIndex(Pair.Corner)) return RefuseNative(Native, u"a corner is outside its polygon");
      if (!T.VertexInstances.IsValid(Pair.VertexInstance))
        return RefuseNative(Native, u"a vertex instance id is not live");
      if (T.VertexInstances[Pair.VertexInstance].VertexId != T.VertexInstances[Corners[Pair.Corner]].VertexId)
        return RefuseNative(Native, u"a corner names an instance of another vertex");
      Out.Corners.Add({Pair.Corner, Pair.VertexInstance});
    }
    return true;
  }
  // Corner values: a live polygon, one list per corner, checked values.
  bool CornerValues(const MeshScriptPolygonCornerValues& In, PolygonCornerValues& Out) const {
    const MeshElementTables& T = *Mesh.ElementTables;
    if (!T.Polygons.IsValid(In.Polygon)) return RefuseNative(Native, u"a polygon id is not live");
    // A list that is too long passes: a quad needs at least four entries and accepts five. Those
    // past the contour are still checked and handed on with the others.
    if (In.CornerValues.GetCount() < T.Polygons[In.Polygon].PerimeterVertexInstanceIds.GetCount())
      return RefuseNative(Native, u"the value list is shorter than the polygon's corners");
    Out.Polygon = In.Polygon;
    // Place in the list is what ties values to a corner, so a corner without values still needs
    // its empty entry to keep the ones after it in step.
    for (const MeshScriptCornerValues& Corner : In.CornerValues)
      if (!AttributeValues(T.VertexInstanceAttributes, Corner.Values, Out.CornerValues.Emplace())) return false;
    return true;
  }
  // A split: a live polygon named once per call; every cut joins two of its
  // corners that are neither the same nor neighbours, and each middle piece
  // of a several-cut split has four distinct corners.
  bool Split(const MeshScriptPolygonSplit& In, PolygonSplit& Out) const {
    // Does not test the polygon itself: SplitPolygons has to find all of its polygons live and
    // distinct before it calls this. A split without cuts passes.
    MeshIdList Vertices;
    Mesh.GetPolygonVertices(In.Polygon, Vertices);
    const int32_t N = Vertices.GetCount();
    int32_t PreviousA = -1, PreviousB = -1;
    for (int32_t i = 0; i < In.Cuts.GetCount(); ++i) {
      const MeshScriptVertexPair& Cut = In.Cuts[i];
      // Cuts name vertices, while the tests below work on places in the contour. Find gives the
      // place, or a negative number for a vertex that is not on the polygon.
      const int32_t A = Vertices.Find(Cut.First);
      const int32_t B = Vertices.Find(Cut.Second);
      const int32_t Gap = A > B ? A - B : B - A;
      // Has to come before the distance is judged: with a negative place Gap means nothing.
      if (A < 0 || B < 0) return RefuseNative(Native, u"a cut does not lie on the polygon's corners");
      // Places that differ by 1 are neighbours, and so are the first and the last, which differ by
      // N - 1. A hexagon therefore takes gaps from 2 to 4: 0 and 5 have gap 5 and are refused. A
      // quad takes only gap 2, its diagonals, and a triangle has no cut at all, since the gap
      // would need to be at least 2 and at most 1.
      if (Gap < 2 || Gap > N - 2) return RefuseNative(Native, u"a cut joins the same or neighbouring corners");
      if (i > 0) {
        // The piece between two cuts that follow each other has the ends of both as its corners.
        // In an octagon the cuts 1-6 and 2-5 enclose 2, 5, 6, 1, which are four distinct corners.
        // The cuts 1-6 and 1-4 give 1, 4, 6, 1, and the repeated 1 refuses the split.
        const int32_t Quad[4] = {A, B, PreviousB, PreviousA};
        for (int32_t j = 0; j < 4; ++j)
          for (int32_t k = 0; k < j; ++k)
            if (Quad[j] == Quad[k]) return RefuseNative(Native, u"two cuts share a corner");
      }
      // The first piece keeps the cut's ends in contour order.
      PreviousA = i == 0 ? (A < B ? A : B) : A;
      // Only the remembered places are put in order, and only for the first cut: given as 6-1 it
      // is kept here as 1 and 6. Later cuts are remembered as the script wrote them, and so is the
      // pair handed on in Out.
      PreviousB = i == 0 ? (A < B ? B : A) : B;
      // Vertex ids go on to the mesh, not the places found above.
      Out.Cuts.Add({Cut.First, Cut.Second});
    }
    Out.Polygon = In.Polygon;
    return true;
  }
  // The standard attribute an edit writes on its own (not named by the
  // script) exists with its type and a channel: the mesh's writes trust
  // both, and a mesh made or loaded without it would be written out of
  // bounds.
  template <typename T>
  bool Writes(const MeshAttributeSet& Set, const InternedName& Name) const {
    // The type is part of the lookup, so an attribute of that name with another type does not
    // count. The channel count is tested as well, since an attribute can exist without an array
    // behind it.
    const MeshAttributeOf<T>* Attribute = Set.Find<T>(Name);
    return (Attribute && Attribute->GetChannelCount() > 0) ||
           RefuseNative(Native, u"the mesh has no attribute the edit writes");
  }
  bool WritesPositions() const {
    // Asked by the natives that move, merge, extrude, inset, bevel and tessellate. CreateVertices
    // does not need it: there the script names the attributes itself, and AttributeValues checks
    // each of them.
    return Writes<Vector3>(Mesh.ElementTables->VertexAttributes, VertexAttribute::Position());
  }
  // Asked by the two hardness setters and by extrude and bevel; CreatePolygons asks it only if one
  // of its polygons has a mode that writes to existing edges.
  bool WritesHardness() const { return Writes<bool>(Mesh.ElementTables->EdgeAttributes, EdgeAttribute::IsHard()); }
  template <typename T>
  bool Values(const DynArray<int32_t>& Ids, const DynArray<T>& List) const {
    // Pairs ids and values by place. Two ids need at least two values; a third value does not
    // refuse the call. An empty id list passes with any value list.
    return List.GetCount() >= Ids.GetCount() || RefuseNative(Native, u"the value list is shorter than the id list");
  }
};

}  // namespace

// One native: Body runs with M (the mesh), P (the parameter block) and
// Check (the checks, named after the native).
#define MESH_NATIVE(Name, Params, ...)                                                   \
  Declare.Function(u## #Name, Params::StaticStruct(), [](ReflectedObject& Object, void* Block) { \
    EditableMesh& M = static_cast<EditableMesh&>(Object);                                 \
    Params& P = *static_cast<Params*>(Block);                                             \
    const NativeCheck Check{M, u## #Name};                                                \
    (void)M;                                                                              \
    (void)P;                                                                              \
    (void)Check;                                                                          \
    __VA_ARGS__;                                                                          \
  });
// For natives without inputs or results: the parameter struct is declared as null and the block is
// left alone, so neither P nor Check exists in such a body. One that needs a check or an answer
// has to use MESH_NATIVE with a parameter struct, even if that struct holds only a return value.
#define MESH_NATIVE_NO_PARAMETERS(Name, ...)                                         \
  Declare.Function(u## #Name, nullptr, [](ReflectedObject& Object, void*) {         \
    EditableMesh& M = static_cast<EditableMesh&>(Object);                             \
    (void)M;                                                                          \
    __VA_ARGS__;                                                                      \
  });

// Registers the natives one by one. The macro turns its first argument into the script's name for
// the native, so renaming it here changes what scripts must call. Each body sits in a lambda of
// its own: a return in it leaves that one native and not this function, and it can use only M, P,
// Check and what it declares, as nothing is captured. Natives that take no element id, such as
// QuadrangulateMesh or the searches by volume, segment and plane, have no liveness check to run.
void DeclareEditableMeshNatives(MemberDeclarer& Declare) {
  // ---- Change machinery and the object
  MESH_NATIVE(HasRecordedChanges, MeshBoolResultParameters, P.ReturnValue = M.HasRecordedChanges())
  MESH_NATIVE(IsRecordingEnabled, MeshBoolResultParameters, P.ReturnValue = M.RecordingEnabled)
  MESH_NATIVE(SetRecordingEnabled, MeshBoolParameters, M.RecordingEnabled = P.Value)
  MESH_NATIVE(StartModification, MeshStartModificationParameters,
              if (P.Kind > uint8_t(MeshModificationKind::Final)) {
                // The kind arrives as a byte and is compared with the highest kind before the
                // cast, because StartModification compares it with single kinds and stores it for
                // EndModification. The warning is raised by hand, with the native's name written
                // out, since no check of NativeCheck covers this case.
                RefuseNative(u"StartModification", u"the modification kind is out of range");
                // Nothing has started in this case: the observers are not told, and an
                // EndModification that follows returns at once unless a modification was open
                // before.
                return;
              } M.StartModification(MeshModificationKind(P.Kind), P.IsTopologyChange))
  MESH_NATIVE(EndModification, MeshBoolParameters, M.EndModification(P.Value))
  MESH_NATIVE(IsBeingModified, MeshBoolResultParameters, P.ReturnValue = M.IsBeingModified())
  MESH_NATIVE_NO_PARAMETERS(NotifyObserversMeshChanged, M.NotifyObserversMeshChanged())
  MESH_NATIVE_NO_PARAMETERS(RebuildObserverMaps, M.RebuildObserverMaps())
  MESH_NATIVE(AreObserversReadyA, MeshBoolResultParameters, P.ReturnValue = M.AreObserversReadyA())
  MESH_NATIVE(AreObserversReadyB, MeshBoolResultParameters, P.ReturnValue = M.AreObserversReadyB())
  MESH_NATIVE_NO_PARAMETERS(BroadcastRequestB, M.BroadcastRequestB())
  MESH_NATIVE(QueryObserversRequestC, MeshObjectParameters, P.ReturnValue = M.QueryObserversRequestC(P.Object))
  MESH_NATIVE(GetScriptFlag, MeshBoolResultParameters, P.ReturnValue = M.ScriptFlag)
  MESH_NATIVE(SetScriptFlag, MeshBoolParameters, M.ScriptFlag = P.Value)
  MESH_NATIVE(IsSpatialIndexEnabled, MeshBoolResultParameters, P.ReturnValue = M.IsSpatialIndexEnabled())
  MESH_NATIVE(SetSpatialIndexEnabled, MeshBoolParameters, M.SetSpatialIndexEnabled(P.Value))
  MESH_NATIVE(GetInvalidVertexId, MeshIntResultParameters, P.ReturnValue = VertexId::Invalid)
  MESH_NATIVE(GetInvalidEdgeId, MeshIntResultParameters, P.ReturnValue = EdgeId::Invalid)
  MESH_NATIVE(GetInvalidPolygonId, MeshIntResultParameters, P.ReturnValue = PolygonId::Invalid)
  MESH_NATIVE(GetInvalidPolygonGroupId, MeshIntResultParameters, P.ReturnValue = PolygonGroupId::Invalid)
  MESH_NATIVE(MakeElementId, MeshIntToIntParameters, P.ReturnValue = P.Value)
  MESH_NATIVE_NO_PARAMETERS(DoNothingNative, (void)0)
  MESH_NATIVE(GetNullObject, MeshObjectResultParameters, P.ReturnValue = nullptr)

  // ---- Creation, deletion and edits
  MESH_NATIVE(CreateEmptyVertices, MeshCountToListParameters,
              if (P.Count < 0 || P.Count > MaxNativeCreationCount) {
                // Zero is accepted and asks for no vertices. A negative count is refused, and so
                // is one above the limit, before any storage is asked for.
                RefuseNative(u"CreateEmptyVertices", u"the count is out of range");
                // P.Out is left as the script passed it, so it must not be read as a list of new
                // vertices after a refusal.
                return;
              } M.CreateEmptyVertices(P.Count, P.Out))
  MESH_NATIVE(CreateVertices, MeshCreateVerticesParameters,
              const MeshElementTables& T = *M.ElementTables;
              if (!Check.RequestedIds(T.Vertices, P.Descriptions)) return;
              DynArray<VertexDescription> Descriptions;
              for (const MeshScriptVertexDescription& D : P.Descriptions) {
                // The descriptions are built in a list of their own and the mesh is called only
                // when all have passed: if the third of five has a bad value, the first two
                // vertices are not made either. The other creating natives follow the same
                // pattern.
                VertexDescription& Made = Descriptions.Emplace();
                Made.RequestedId = D.RequestedId;
                // Checked against the attributes of vertices; each kind of element has its own
                // set, so a name that is right for an edge may be refused here.
                if (!Check.AttributeValues(T.VertexAttributes, D.Values, Made.Values)) return;
              } M.CreateVertices(Descriptions, P.Out))
  MESH_NATIVE(CreateVertexInstances, MeshCreateVertexInstancesParameters,
              const MeshElementTables& T = *M.ElementTables;
              if (!Check.RequestedIds(T.VertexInstances, P.Descriptions)) return;
              DynArray<VertexInstanceDescription> Descriptions;
              for (const MeshScriptVertexInstanceDescription& D : P.Descriptions) {
                // The vertex has to exist before the call. A script that needs new vertices for
                // its instances makes them with CreateVertices first and uses the ids it gets
                // back.
                if (!Check.Vertex(D.Vertex)) return;
                VertexInstanceDescription& Made = Descriptions.Emplace();
                Made.Vertex = D.Vertex;
                Made.RequestedId = D.RequestedId;
                if (!Check.AttributeValues(T.VertexInstanceAttributes, D.Values, Made.Values)) return;
              } M.CreateVertexInstances(Descriptions, P.Out))
  MESH_NATIVE(CreateEdges, MeshCreateEdgesParameters,
              const MeshElementTables& T = *M.ElementTables;
              if (!Check.RequestedIds(T.Edges, P.Descriptions)) return;
              DynArray<EdgeDescription> Descriptions;
              for (const MeshScriptEdgeDescription& D : P.Descriptions) {
                // The second vertex is looked at only if the first is live, so a pair of dead ids
                // logs one warning.
                if (!Check.Vertex(D.Vertex0) || !Check.Vertex(D.Vertex1)) return;
                // Liveness alone would let this through: vertex 7 to vertex 7 passes both tests
                // above, but such an edge has no length and no direction.
                if (D.Vertex0 == D.Vertex1) {
                  RefuseNative(u"CreateEdges", u"an edge's two vertices are the same");
                  return;
                }
                EdgeDescription& Made = Descriptions.Emplace();
                Made.Vertex0 = D.Vertex0;
                Made.Vertex1 = D.Vertex1;
                Made.RequestedId = D.RequestedId;
                if (!Check.AttributeValues(T.EdgeAttributes, D.Values, Made.Values)) return;
              } M.CreateEdges(Descriptions, P.Out))
  MESH_NATIVE(CreatePolygonGroups, MeshCreatePolygonGroupsParameters,
              const MeshElementTables& T = *M.ElementTables;
              if (!Check.RequestedIds(T.PolygonGroups, P.Descriptions)) return;
              DynArray<PolygonGroupDescription> Descriptions;
              for (const MeshScriptPolygonGroupDescription& D : P.Descriptions) {
                // A group names no other element, so the requested id and the values are all there
                // is to check.
                PolygonGroupDescription& Made = Descriptions.Emplace();
                Made.RequestedId = D.RequestedId;
                if (!Check.AttributeValues(T.PolygonGroupAttributes, D.Values, Made.Values)) return;
              } M.CreatePolygonGroups(Descriptions, P.Out))
  MESH_NATIVE(SetVertexAttributes, MeshElementValuesParameters,
              DynArray<ElementAttributeValues> Entries;
              if (Check.Entries(M.ElementTables->Vertices, M.ElementTables->VertexAttributes, P.Entries, Entries))
                  M.SetVertexAttributes(Entries))
  MESH_NATIVE(SetVertexInstanceAttributes, MeshElementValuesParameters,
              DynArray<ElementAttributeValues> Entries;
              if (Check.Entries(M.ElementTables->VertexInstances, M.ElementTables->VertexInstanceAttributes, P.Entries,
                                Entries)) M.SetVertexInstanceAttributes(Entries))
  MESH_NATIVE(SetEdgeAttributes, MeshElementValuesParameters,
              DynArray<ElementAttributeValues> Entries;
              if (Check.Entries(M.ElementTables->Edges, M.ElementTables->EdgeAttributes, P.Entries, Entries))
                  M.SetEdgeAttributes(Entries))
  MESH_NATIVE(CreatePolygons, MeshCreatePolygonsParameters,
              if (!Check.RequestedIds(M.ElementTables->Polygons, P.Descriptions)) return;
              DynArray<PolygonDescription> Descriptions;
              bool WritesExistingEdges = false;
              for (const MeshScriptPolygonDescription& D : P.Descriptions) {
                // The new entry is filled by the check itself. If that fails, the half-made entry
                // goes away with the local list, and no polygon of the call is created.
                if (!Check.Polygon(D, Descriptions.Emplace())) return;
                // Tests the second bit of the mode: set in 2 (binary 10) and 3 (binary 11), clear
                // in 0 and 1. The results are joined over all polygons, so a single one with mode
                // 2 is enough to require the attribute, and it is then looked up once.
                WritesExistingEdges |= (D.HardnessMode & 2) != 0;
              }
              // Modes 2 and 3 write the hardness of edges that were there.
              if (WritesExistingEdges && !Check.WritesHardness()) return;
              M.CreatePolygons(Descriptions, P.OutPolygons, P.OutNewEdges))
  MESH_NATIVE(ChangePolygonsVertexInstances, MeshCornerChangesParameters,
              DynArray<PolygonCornerChange> Changes;
              for (const MeshScriptPolygonCornerChange& C : P.Changes)
                if (!Check.CornerChange(C, Changes.Emplace())) return;
              M.ChangePolygonsVertexInstances(Changes))
  MESH_NATIVE(SetPolygonCornerAttributes, MeshCornerValuesParameters,
              DynArray<PolygonCornerValues> Entries;
              DynArray<int32_t> Polygons;
              for (const MeshScriptPolygonCornerValues& E : P.Entries) {
                // Gathered for the test after the loop. CornerValues has by then found each
                // polygon live, so what that last test adds is that none comes twice.
                Polygons.Add(E.Polygon);
                if (!Check.CornerValues(E, Entries.Emplace())) return;
              }
              // A polygon's corners may be split off into new instances, so
              // each polygon comes once.
              if (Check.Polygons(Polygons, true)) M.SetPolygonCornerAttributes(Entries))
  MESH_NATIVE(SplitPolygons, MeshSplitPolygonsParameters,
              DynArray<PolygonSplit> Splits;
              DynArray<int32_t> Polygons;
              for (const MeshScriptPolygonSplit& S : P.Splits) Polygons.Add(S.Polygon);
              // Each split polygon is deleted and rebuilt: once per call.
              if (!Check.Polygons(Polygons, true)) return;
              for (const MeshScriptPolygonSplit& S : P.Splits)
                if (!Check.Split(S, Splits.Emplace())) return;
              M.SplitPolygons(Splits, P.Out))
  MESH_NATIVE(CreateMissingPolygonPerimeterEdges, MeshIdToListParameters,
              if (Check.Polygon(P.Id)) M.CreateMissingPolygonPerimeterEdges(P.Id, P.Out))
  MESH_NATIVE(DeleteOrphanVertices, MeshIdListParameters,
              if (!Check.Vertices(P.Ids, true)) return;
              for (int32_t V : P.Ids) {
                // Looks at all vertices before the first is deleted, so one vertex still in use
                // refuses the whole call and the orphans in the list stay too.
                const VertexRecord& R = M.ElementTables->Vertices[V];
                // Either kind of use is enough: an instance without polygons or an edge without
                // polygons would be left naming a vertex that is gone.
                if (R.VertexInstanceIds.GetCount() || R.ConnectedEdgeIds.GetCount()) {
                  RefuseNative(u"DeleteOrphanVertices", u"a vertex is not an orphan");
                  return;
                }
              } M.DeleteOrphanVertices(P.Ids))
  MESH_NATIVE(DeleteVertexInstances, MeshIdListBoolParameters,
              if (Check.Instances(P.Ids, true)) M.DeleteVertexInstances(P.Ids, P.DeleteOrphanedVertices))
  MESH_NATIVE(DeleteEdges, MeshIdListBoolParameters,
              if (Check.Edges(P.Ids, true)) M.DeleteEdges(P.Ids, P.DeleteOrphanedVertices))
  MESH_NATIVE(DeletePolygons, MeshDeletePolygonsParameters,
              if (Check.Polygons(P.Ids, true)) M.DeletePolygons(P.Ids, P.DeleteOrphanedEdges, P.DeleteOrphanedVertices,
                                                                P.DeleteOrphanedVertexInstances,
                                                                P.DeleteEmptyPolygonGroups))
  MESH_NATIVE(DeletePolygonGroups, MeshIdListParameters,
              if (!Check.Groups(P.Ids, true)) return;
              for (int32_t G : P.Ids) {
                // Polygons keep the id of their group, so deleting one that still has polygons
                // would leave them with a dead id. With groups 2 and 5 given and a polygon left in
                // 5, neither is deleted. Scripts have to delete the polygons or assign them
                // elsewhere first.
                if (M.ElementTables->PolygonGroups[G].PolygonIds.GetCount()) {
                  RefuseNative(u"DeletePolygonGroups", u"a polygon group is not empty");
                  return;
                }
              } M.DeletePolygonGroups(P.Ids))
  MESH_NATIVE(DeleteEdgeAndConnectedPolygons, MeshDeleteConnectedParameters,
              if (Check.Edge(P.Id)) M.DeleteEdgeAndConnectedPolygons(P.Id, P.DeleteOrphanedEdges,
                                                                     P.DeleteOrphanedVertices,
                                                                     P.DeleteOrphanedVertexInstances,
                                                                     P.DeleteEmptyPolygonGroups))
  MESH_NATIVE(DeleteVertexAndConnectedEdgesAndPolygons, MeshDeleteConnectedParameters,
              if (Check.Vertex(P.Id)) M.DeleteVertexAndConnectedEdgesAndPolygons(P.Id, P.DeleteOrphanedEdges,
                                                                                 P.DeleteOrphanedVertices,
                                                                                 P.DeleteOrphanedVertexInstances,
                                                                                 P.DeleteEmptyPolygonGroups))
  MESH_NATIVE(SetEdgesHard, MeshIdListBoolListParameters,
              if (Check.Edges(P.Ids) && Check.Values(P.Ids, P.Values) && Check.WritesHardness())
                  M.SetEdgesHard(P.Ids, P.Values))
  MESH_NATIVE(SetEdgesHardByAngle, MeshIdListFloatParameters,
              if (Check.Edges(P.Ids) && Check.WritesHardness()) M.SetEdgesHardByAngle(P.Ids, P.Value))
  MESH_NATIVE(SetEdgesCreaseSharpness, MeshIdListFloatListParameters,
              if (Check.Edges(P.Ids) && Check.Values(P.Ids, P.Values) &&
                  Check.Writes<float>(M.ElementTables->EdgeAttributes, EdgeAttribute::CreaseSharpness()))
                  M.SetEdgesCreaseSharpness(P.Ids, P.Values))
  MESH_NATIVE(SetVerticesCornerSharpness, MeshIdListFloatListParameters,
              if (Check.Vertices(P.Ids) && Check.Values(P.Ids, P.Values) &&
                  Check.Writes<float>(M.ElementTables->VertexAttributes, VertexAttribute::CornerSharpness()))
                  M.SetVerticesCornerSharpness(P.Ids, P.Values))
  MESH_NATIVE(SetPolygonsPolygonGroup, MeshGroupAssignmentsParameters,
              DynArray<int32_t> Polygons, Groups;
              DynArray<PolygonGroupAssignment> Assignments;
              for (const MeshScriptGroupAssignment& A : P.Assignments) {
                // The pairs are taken apart into two lists because the rules differ: a polygon may
                // come once, as it can end in only one group, while a group may come as often as
                // needed. The assignments built alongside are used only if both lists pass.
                Polygons.Add(A.Polygon);
                Groups.Add(A.Group);
                Assignments.Add({A.Polygon, A.Group});
              }
              if (Check.Polygons(Polygons, true) && Check.Groups(Groups))
                  M.SetPolygonsPolygonGroup(Assignments, P.DeleteEmptyPolygonGroups))
  MESH_NATIVE(FlipPolygons, MeshIdListParameters, if (Check.Polygons(P.Ids, true)) M.FlipPolygons(P.Ids))
  MESH_NATIVE(MoveVertices, MeshVertexMovesParameters,
              DynArray<int32_t> Vertices;
              DynArray<VertexMove> Moves;
              for (const MeshScriptVertexMove& Move : P.Moves) {
                // The ids are copied out for the check, which takes a plain list, and the moves
                // are turned into the mesh's form in the same pass. A vertex may be named twice;
                // the moves go on in the script's order.
                Vertices.Add(Move.Vertex);
                Moves.Add({Move.Vertex, Move.NewPosition});
              }
              if (Check.Vertices(Vertices) && Check.WritesPositions()) M.MoveVertices(Moves))
  MESH_NATIVE(SetSubdivisionLevel, MeshIntParameters,
              if (P.Value < 0) {
                // Zero is a valid level, not an error: EndModification tells the observers to
                // rebuild only for levels above it. The test stops a script's negative number
                // before the mesh stores it.
                RefuseNative(u"SetSubdivisionLevel", u"the level is negative");
                return;
              } M.SetSubdivisionLevel(P.Value))
  MESH_NATIVE(SetTextureCoordinateCount, MeshIntParameters, M.SetTextureCoordinateCount(P.Value))
  MESH_NATIVE(ComputeBoundingBox, MeshBoundsResultParameters, M.ComputeBoundingBox(P.ReturnValue))
  MESH_NATIVE(TriangulatePolygons, MeshIdListToListParameters,
              if (Check.Polygons(P.Ids, true)) M.TriangulatePolygons(P.Ids, P.Out))
  MESH_NATIVE(RemoveEdgeMergingPolygons, MeshIdOutSuccessIdParameters,
              P.Succeeded = false; P.Result = PolygonId::Invalid;
              if (Check.Edge(P.Id)) M.RemoveEdgeMergingPolygons(P.Id, P.Succeeded, P.Result))
  MESH_NATIVE(RemoveVertexJoiningEdges, MeshIdOutSuccessIdParameters,
              P.Succeeded = false; P.Result = EdgeId::Invalid;
              if (Check.Vertex(P.Id)) M.RemoveVertexJoiningEdges(P.Id, P.Succeeded, P.Result))
  MESH_NATIVE(MergeVertices, MeshIdListOutIdParameters,
              P.Result = VertexId::Invalid;
              if (Check.Vertices(P.Ids, true) && Check.WritesPositions()) M.MergeVertices(P.Ids, P.Result))

  // ---- Queries and geometry
  MESH_NATIVE(GetVertexCount, MeshIntResultParameters, P.ReturnValue = M.GetVertexCount())
  MESH_NATIVE(GetVertexInstanceCount, MeshIntResultParameters, P.ReturnValue = M.GetVertexInstanceCount())
  MESH_NATIVE(GetEdgeCount, MeshIntResultParameters, P.ReturnValue = M.GetEdgeCount())
  MESH_NATIVE(GetPolygonCount, MeshIntResultParameters, P.ReturnValue = M.GetPolygonCount())
  MESH_NATIVE(GetPolygonGroupCount, MeshIntResultParameters, P.ReturnValue = M.GetPolygonGroupCount())
  MESH_NATIVE(IsValidVertex, MeshIdToBoolParameters, P.ReturnValue = M.IsValidVertex(P.Id))
  MESH_NATIVE(IsValidEdge, MeshIdToBoolParameters, P.ReturnValue = M.IsValidEdge(P.Id))
  MESH_NATIVE(IsValidPolygon, MeshIdToBoolParameters, P.ReturnValue = M.IsValidPolygon(P.Id))
  MESH_NATIVE(IsValidPolygonGroup, MeshIdToBoolParameters, P.ReturnValue = M.IsValidPolygonGroup(P.Id))
  MESH_NATIVE(IsOrphanedVertex, MeshIdToBoolParameters, P.ReturnValue = M.IsOrphanedVertex(P.Id))
  MESH_NATIVE(GetVertexInstanceVertex, MeshIdToIntParameters, P.ReturnValue = M.GetVertexInstanceVertex(P.Id))
  MESH_NATIVE(GetVertexConnectedEdgeCount, MeshIdToIntParameters, P.ReturnValue = M.GetVertexConnectedEdgeCount(P.Id))
  MESH_NATIVE(GetVertexConnectedEdge, MeshIdIndexToIntParameters,
              P.ReturnValue = M.GetVertexConnectedEdge(P.Id, P.Index))
  MESH_NATIVE(GetVertexConnectedEdges, MeshIdToListParameters, M.GetVertexConnectedEdges(P.Id, P.Out))
  MESH_NATIVE(GetVertexConnectedPolygons, MeshIdToListParameters, M.GetVertexConnectedPolygons(P.Id, P.Out))
  MESH_NATIVE(GetVertexAdjacentVertices, MeshIdToListParameters, M.GetVertexAdjacentVertices(P.Id, P.Out))
  MESH_NATIVE(GetVertexInstanceConnectedPolygonCount, MeshIdToIntParameters,
              P.ReturnValue = M.GetVertexInstanceConnectedPolygonCount(P.Id))
  MESH_NATIVE(GetVertexInstanceConnectedPolygon, MeshIdIndexToIntParameters,
              P.ReturnValue = M.GetVertexInstanceConnectedPolygon(P.Id, P.Index))
  MESH_NATIVE(GetVertexInstanceConnectedPolygons, MeshIdToListParameters,
              M.GetVertexInstanceConnectedPolygons(P.Id, P.Out))
  MESH_NATIVE(GetEdgeVertex, MeshIdIndexToIntParameters, P.ReturnValue = M.GetEdgeVertex(P.Id, P.Index))
  MESH_NATIVE(GetEdgeVertices, MeshIdToTwoIdsParameters, M.GetEdgeVertices(P.Id, P.First, P.Second))
  MESH_NATIVE(GetEdgeThatConnectsVertices, MeshIdPairToIntParameters,
              P.ReturnValue = M.GetEdgeThatConnectsVertices(P.First, P.Second))
  MESH_NATIVE(GetVertexPairEdge, MeshIdPairToIdDirectionParameters,
              P.ReturnValue = M.GetVertexPairEdge(P.First, P.Second, P.SameDirection))
  MESH_NATIVE(GetEdgeConnectedPolygonCount, MeshIdToIntParameters,
              P.ReturnValue = M.GetEdgeConnectedPolygonCount(P.Id))
  MESH_NATIVE(GetEdgeConnectedPolygon, MeshIdIndexToIntParameters,
              P.ReturnValue = M.GetEdgeConnectedPolygon(P.Id, P.Index))
  MESH_NATIVE(GetEdgeConnectedPolygons, MeshIdToListParameters, M.GetEdgeConnectedPolygons(P.Id, P.Out))
  MESH_NATIVE(GetEdgeLoopElements, MeshIdToListParameters, M.GetEdgeLoopElements(P.Id, P.Out))
  MESH_NATIVE(GetPolygonCornerCount, MeshIdToIntParameters, P.ReturnValue = M.GetPolygonCornerCount(P.Id))
  MESH_NATIVE(GetPolygonCornerVertex, MeshIdIndexToIntParameters,
              P.ReturnValue = M.GetPolygonCornerVertex(P.Id, P.Index))
  MESH_NATIVE(GetPolygonCornerVertexInstance, MeshIdIndexToIntParameters,
              P.ReturnValue = M.GetPolygonCornerVertexInstance(P.Id, P.Index))
  MESH_NATIVE(GetPolygonVertices, MeshIdToListParameters, M.GetPolygonVertices(P.Id, P.Out))
  MESH_NATIVE(GetPolygonVertexInstances, MeshIdToListParameters, M.GetPolygonVertexInstances(P.Id, P.Out))
  MESH_NATIVE(GetPolygonPerimeterEdge, MeshIdIndexToIdDirectionParameters,
              P.ReturnValue = M.GetPolygonPerimeterEdge(P.Id, P.Index, P.SameDirection))
  MESH_NATIVE(GetPolygonPerimeterEdges, MeshIdToListParameters, M.GetPolygonPerimeterEdges(P.Id, P.Out))
  MESH_NATIVE(GetPolygonAdjacentPolygons, MeshIdToListParameters, M.GetPolygonAdjacentPolygons(P.Id, P.Out))
  MESH_NATIVE(GetPolygonTriangleCount, MeshIdToIntParameters, P.ReturnValue = M.GetPolygonTriangleCount(P.Id))
  MESH_NATIVE(GetPolygonTriangle, MeshIdIndexToIntParameters, P.ReturnValue = M.GetPolygonTriangle(P.Id, P.Index))
  MESH_NATIVE(GetGroupForPolygon, MeshIdToIntParameters, P.ReturnValue = M.GetGroupForPolygon(P.Id))
  MESH_NATIVE(GetFirstPolygonGroup, MeshIntResultParameters, P.ReturnValue = M.GetFirstPolygonGroup())
  MESH_NATIVE(GetPolygonGroupPolygonCount, MeshIdToIntParameters,
              P.ReturnValue = M.GetPolygonGroupPolygonCount(P.Id))
  MESH_NATIVE(GetPolygonInGroup, MeshIdIndexToIntParameters, P.ReturnValue = M.GetPolygonInGroup(P.Id, P.Index))
  MESH_NATIVE(FindPolygonCornerOfVertex, MeshIdPairToIntParameters,
              P.ReturnValue = M.FindPolygonCornerOfVertex(P.First, P.Second))
  MESH_NATIVE(FindPolygonPerimeterEdgeIndex, MeshIdThreeToIntParameters,
              P.ReturnValue = M.FindPolygonPerimeterEdgeIndex(P.Id, P.First, P.Second))
  MESH_NATIVE(GetSubdivisionLevel, MeshIntResultParameters, P.ReturnValue = M.GetSubdivisionLevel())
  MESH_NATIVE(HasSubdivisionPreview, MeshBoolResultParameters, P.ReturnValue = M.HasSubdivisionPreview())
  MESH_NATIVE(GetTextureCoordinateCount, MeshIntResultParameters, P.ReturnValue = M.GetTextureCoordinateCount())
  MESH_NATIVE(GetSubdivisionOutput, MeshSubdivisionOutputParameters,
              const SubdivisionOutput& Output = M.GetSubdivisionOutput();
              P.Positions = Output.Positions;
              P.GroupQuads.Reset();
              for (const DynArray<SubdivisionQuad>& Quads : Output.GroupQuads) {
                // One script group for each group of the output, in the same order, so the place
                // in the list still tells which group the quads belong to. A group without quads
                // stays as an empty entry for that reason.
                MeshScriptSubdivisionGroup& Group = P.GroupQuads.Emplace();
                // Quads are laid out flat, four corners after one another, since the script struct
                // has no quad level. Quad q takes corners 4q to 4q + 3: a group of 10 quads gives
                // 40 corners, and quad 2 is found at 8 to 11. Scripts have to read the list in
                // steps of four.
                Group.Corners.Reserve(Quads.GetCount() * 4);
                for (const SubdivisionQuad& Quad : Quads)
                  for (const SubdivisionCorner& C : Quad.Corners) {
                    // A copy field by field into the reflected struct, so the script owns its
                    // result and a later rebuild of the subdivision does not change it. A new
                    // corner field has to be added to the struct, to its reflected description and
                    // here.
                    MeshScriptSubdivisionCorner& Made = Group.Corners.Emplace();
                    Made.VertexIndex = C.VertexIndex;
                    Made.TextureCoordinate0 = C.TextureCoordinate0;
                    Made.TextureCoordinate1 = C.TextureCoordinate1;
                    Made.Color = C.Color;
                    Made.Normal = C.Normal;
                    Made.Tangent = C.Tangent;
                    Made.BinormalSign = C.BinormalSign;
                  }
              }
              P.Edges.Reset();
              for (const SubdivisionEdge& E : Output.Edges) P.Edges.Add({E.Vertex0, E.Vertex1, E.SourceEdge}))
  MESH_NATIVE(ComputeBoundingBoxAndSphere, MeshSphereBoundsResultParameters,
              P.ReturnValue = M.ComputeBoundingBoxAndSphere())
  MESH_NATIVE(ComputePolygonCenter, MeshIdToVectorParameters,
              P.ReturnValue = M.IsValidPolygon(P.Id) ? M.ComputePolygonCenter(P.Id) : Vector3{0, 0, 0})
  MESH_NATIVE(ComputePolygonNormal, MeshIdToVectorParameters,
              P.ReturnValue = M.IsValidPolygon(P.Id) ? M.ComputePolygonNormal(P.Id) : Vector3{0, 0, 0})
  MESH_NATIVE(ComputePolygonPlane, MeshIdToPlaneParameters,
              P.ReturnValue = M.IsValidPolygon(P.Id) ? M.ComputePolygonPlane(P.Id) : Plane{0, 0, 0, 0})
  MESH_NATIVE(ComputePolygonsSharedEdges, MeshIdListToListParameters,
              if (Check.Polygons(P.Ids)) M.ComputePolygonsSharedEdges(P.Ids, P.Out))
  MESH_NATIVE(ComputePolygonTangentBasis, MeshIdListParameters,
              if (Check.Polygons(P.Ids)) M.ComputePolygonTangentBasis(P.Ids))
  MESH_NATIVE(FindPolygonsInVolume, MeshPlanesToListParameters, M.FindPolygonsInVolume(P.Planes, P.Out))
  MESH_NATIVE(FindPolygonsAlongSegment, MeshSegmentToListParameters,
              M.FindPolygonsAlongSegment(P.Start, P.End, P.Out))
  MESH_NATIVE(FindPolygonsCrossingPlane, MeshPlaneToListParameters,
              M.FindPolygonsCrossingPlane(P.CuttingPlane, P.Out))

  // ---- Modelling operations
  MESH_NATIVE(ExtrudePolygons, MeshExtrudeParameters,
              if (Check.Polygons(P.Ids, true) && Check.WritesPositions() && Check.WritesHardness())
                  M.ExtrudePolygons(P.Ids, P.Distance, P.KeepTogether, P.Out))
  MESH_NATIVE(InsetPolygons, MeshInsetParameters,
              if (P.Mode > uint8_t(InsetMode::SidesOnly)) {
                // The mode is compared as a byte before the cast, with SidesOnly as the highest
                // value allowed. TessellatePolygons needs no such test, because it only asks
                // whether its mode is zero. The checks after this one ask for positions but not
                // for hardness, unlike those of ExtrudePolygons and BevelPolygons.
                RefuseNative(u"InsetPolygons", u"the inset mode is out of range");
                // Leaves before the polygon ids are looked at, so a call with a bad mode and a
                // dead id logs the mode only.
                return;
              } if (Check.Polygons(P.Ids, true) && Check.WritesPositions())
                  M.InsetPolygons(P.Ids, P.FixedDistance, P.Fraction, InsetMode(P.Mode), P.OutInner, P.OutSides))
  MESH_NATIVE(BevelPolygons, MeshBevelParameters,
              if (Check.Polygons(P.Ids, true) && Check.WritesPositions() && Check.WritesHardness())
                  M.BevelPolygons(P.Ids, P.FixedDistance, P.Fraction, P.OutInner, P.OutSides))
  MESH_NATIVE(SplitEdge, MeshIdFractionsToListParameters, if (Check.Edge(P.Id)) M.SplitEdge(P.Id, P.Fractions, P.Out))
  MESH_NATIVE(FindEdgeRing, MeshEdgeRingParameters,
              if (Check.Edge(P.Id)) M.FindEdgeRing(P.Id, P.OutRing, P.OutFlipped, P.OutHints, P.OutCrossed))
  MESH_NATIVE(InsertEdgeLoop, MeshIdFractionsToListParameters,
              if (Check.Edge(P.Id)) M.InsertEdgeLoop(P.Id, P.Fractions, P.Out))
  MESH_NATIVE(ExtendEdges, MeshExtendEdgesParameters,
              if (Check.Edges(P.Ids, true)) M.ExtendEdges(P.Ids, P.ShareVertices, P.Out))
  MESH_NATIVE(ExtendVertices, MeshExtendVerticesParameters,
              if (Check.Vertices(P.Ids, true)) M.ExtendVertices(P.Ids, P.OnlyNearestEdge, P.Point, P.Out))
  MESH_NATIVE(QuadrangulateMesh, MeshOutListParameters, M.QuadrangulateMesh(P.Out))
  MESH_NATIVE(SplitMeshByPlane, MeshSplitByPlaneParameters,
              M.SplitMeshByPlane(P.CuttingPlane, P.OutPositive, P.OutNegative, P.OutEdges))
  MESH_NATIVE(TessellatePolygons, MeshTessellateParameters,
              if (Check.Polygons(P.Ids, true) && Check.WritesPositions()) M.TessellatePolygons(P.Ids, P.Mode != 0, P.Out))
}

#undef MESH_NATIVE
#undef MESH_NATIVE_NO_PARAMETERS
