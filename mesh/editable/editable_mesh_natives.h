#pragma once
// The script natives of EditableMesh: the parameter blocks of its reflected
// functions (one block per shape of parameter list, fields in call order,
// the result last as ReturnValue) and the declaration of the functions.
//
// Scripts call the natives by name (CallScriptFunction with a block of the
// function's parameter struct). Element-id parameters start at
// ElementId::Invalid (-1), other numbers at 0, bools at false, lists empty.
// The natives are where script input enters, so an edit is refused (a
// warning "EditableMesh: <native> refused: <reason>" in the log, nothing
// changed) unless its element ids are live (and distinct, for deletions),
// the orphan and empty-group deletions get orphans and empty groups only,
// value lists are at least as long as their id lists, and enumerations and
// counts are in range. Queries need no check: they answer ids that name no
// live element with their neutral result.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/objects/field_declarations.h"
#include "host/objects/math_reflection.h"
#include "host/text/names.h"

class MemberDeclarer;

// A vertex move and a polygon's new group, as scripts pass them.
struct MeshScriptVertexMove {
  REFLECTED_STRUCT_BODY(MeshScriptVertexMove)
 public:
  int32_t Vertex = -1;
  Vector3 NewPosition{0, 0, 0};
};
struct MeshScriptGroupAssignment {
  REFLECTED_STRUCT_BODY(MeshScriptGroupAssignment)
 public:
  int32_t Polygon = -1;
  int32_t Group = -1;
};
// One attribute value as scripts pass it: the attribute's name, channel and
// value type code (0 Vector4, 1 Vector3, 2 Vector2, 3 float, 4 int32, 5 bool,
// 6 name); only the slot of that type is read. The natives refuse a value
// whose name is not an attribute of the element kind, whose type is not the
// attribute's, or whose channel the attribute does not have.
struct MeshScriptAttributeValue {
  REFLECTED_STRUCT_BODY(MeshScriptAttributeValue)
 public:
  InternedName Name;
  int32_t Channel = 0;
  uint8_t Type = 0;
  Vector4 Vector4Value{0, 0, 0, 0};
  Vector3 Vector3Value{0, 0, 0};
  Vector2 Vector2Value{0, 0};
  float FloatValue = 0.0f;
  int32_t Int32Value = 0;
  bool BoolValue = false;
  InternedName NameValue;
};
// The values of one element (a vertex, vertex instance or edge by native).
struct MeshScriptElementValues {
  REFLECTED_STRUCT_BODY(MeshScriptElementValues)
 public:
  int32_t Element = -1;
  DynArray<MeshScriptAttributeValue> Values;
};
// The descriptions of new elements; RequestedId -1 takes a free slot.
struct MeshScriptVertexDescription {
  REFLECTED_STRUCT_BODY(MeshScriptVertexDescription)
 public:
  DynArray<MeshScriptAttributeValue> Values;
  int32_t RequestedId = -1;
};
struct MeshScriptVertexInstanceDescription {
  REFLECTED_STRUCT_BODY(MeshScriptVertexInstanceDescription)
 public:
  int32_t Vertex = -1;
  DynArray<MeshScriptAttributeValue> Values;
  int32_t RequestedId = -1;
};
struct MeshScriptEdgeDescription {
  REFLECTED_STRUCT_BODY(MeshScriptEdgeDescription)
 public:
  int32_t Vertex0 = -1;
  int32_t Vertex1 = -1;
  DynArray<MeshScriptAttributeValue> Values;
  int32_t RequestedId = -1;
};
struct MeshScriptPolygonGroupDescription {
  REFLECTED_STRUCT_BODY(MeshScriptPolygonGroupDescription)
 public:
  DynArray<MeshScriptAttributeValue> Values;
  int32_t RequestedId = -1;
};
// A polygon corner: an existing instance, or (instance -1) the vertex of a
// new instance that gets Values.
struct MeshScriptPolygonCorner {
  REFLECTED_STRUCT_BODY(MeshScriptPolygonCorner)
 public:
  int32_t VertexInstance = -1;
  int32_t Vertex = -1;
  DynArray<MeshScriptAttributeValue> Values;
};
// HardnessMode: bit 0 the hardness of the new perimeter edges, bit 1 also
// written on the perimeter edges that existed before.
struct MeshScriptPolygonDescription {
  REFLECTED_STRUCT_BODY(MeshScriptPolygonDescription)
 public:
  int32_t Group = -1;
  DynArray<MeshScriptPolygonCorner> Corners;
  int32_t RequestedId = -1;
  uint8_t HardnessMode = 0;
};
// A corner (its position in the contour) and its new instance.
struct MeshScriptCornerInstance {
  REFLECTED_STRUCT_BODY(MeshScriptCornerInstance)
 public:
  int32_t Corner = 0;
  int32_t VertexInstance = -1;
};
struct MeshScriptPolygonCornerChange {
  REFLECTED_STRUCT_BODY(MeshScriptPolygonCornerChange)
 public:
  int32_t Polygon = -1;
  DynArray<MeshScriptCornerInstance> Corners;
};
// The values of one corner; an empty list leaves the corner as it is.
struct MeshScriptCornerValues {
  REFLECTED_STRUCT_BODY(MeshScriptCornerValues)
 public:
  DynArray<MeshScriptAttributeValue> Values;
};
// One entry per contour position.
struct MeshScriptPolygonCornerValues {
  REFLECTED_STRUCT_BODY(MeshScriptPolygonCornerValues)
 public:
  int32_t Polygon = -1;
  DynArray<MeshScriptCornerValues> CornerValues;
};
struct MeshScriptVertexPair {
  REFLECTED_STRUCT_BODY(MeshScriptVertexPair)
 public:
  int32_t First = -1;
  int32_t Second = -1;
};
// A polygon and the cuts across it, each between two of its corner vertices.
struct MeshScriptPolygonSplit {
  REFLECTED_STRUCT_BODY(MeshScriptPolygonSplit)
 public:
  int32_t Polygon = -1;
  DynArray<MeshScriptVertexPair> Cuts;
};
// The subdivision preview as scripts read it: the refined faces of each
// live polygon group (slot order), four corners per face.
struct MeshScriptSubdivisionCorner {
  REFLECTED_STRUCT_BODY(MeshScriptSubdivisionCorner)
 public:
  int32_t VertexIndex = 0;
  Vector2 TextureCoordinate0{0, 0};
  Vector2 TextureCoordinate1{0, 0};
  Color8 Color{0, 0, 0, 0};
  Vector3 Normal{0, 0, 0};
  Vector3 Tangent{0, 0, 0};
  float BinormalSign = 0.0f;
};
struct MeshScriptSubdivisionGroup {
  REFLECTED_STRUCT_BODY(MeshScriptSubdivisionGroup)
 public:
  DynArray<MeshScriptSubdivisionCorner> Corners;
};
struct MeshScriptSubdivisionEdge {
  REFLECTED_STRUCT_BODY(MeshScriptSubdivisionEdge)
 public:
  int32_t Vertex0 = 0;
  int32_t Vertex1 = 0;
  int32_t SourceEdge = -1;
};
struct MeshBoolResultParameters {
  REFLECTED_STRUCT_BODY(MeshBoolResultParameters)
 public:
  bool ReturnValue = false;
};
struct MeshIntResultParameters {
  REFLECTED_STRUCT_BODY(MeshIntResultParameters)
 public:
  int32_t ReturnValue = 0;
};
struct MeshBoolParameters {
  REFLECTED_STRUCT_BODY(MeshBoolParameters)
 public:
  bool Value = false;
};
struct MeshIntParameters {
  REFLECTED_STRUCT_BODY(MeshIntParameters)
 public:
  int32_t Value = 0;
};
struct MeshIntToIntParameters {
  REFLECTED_STRUCT_BODY(MeshIntToIntParameters)
 public:
  int32_t Value = 0;
  int32_t ReturnValue = 0;
};
struct MeshStartModificationParameters {
  REFLECTED_STRUCT_BODY(MeshStartModificationParameters)
 public:
  uint8_t Kind = 0;
  bool IsTopologyChange = false;
};
struct MeshObjectParameters {
  REFLECTED_STRUCT_BODY(MeshObjectParameters)
 public:
  ReflectedObject* Object = nullptr;
  ReflectedObject* ReturnValue = nullptr;
};
struct MeshObjectResultParameters {
  REFLECTED_STRUCT_BODY(MeshObjectResultParameters)
 public:
  ReflectedObject* ReturnValue = nullptr;
};
struct MeshIdToBoolParameters {
  REFLECTED_STRUCT_BODY(MeshIdToBoolParameters)
 public:
  int32_t Id = -1;
  bool ReturnValue = false;
};
struct MeshIdToIntParameters {
  REFLECTED_STRUCT_BODY(MeshIdToIntParameters)
 public:
  int32_t Id = -1;
  int32_t ReturnValue = 0;
};
struct MeshIdIndexToIntParameters {
  REFLECTED_STRUCT_BODY(MeshIdIndexToIntParameters)
 public:
  int32_t Id = -1;
  int32_t Index = 0;
  int32_t ReturnValue = 0;
};
struct MeshIdIndexToIdDirectionParameters {
  REFLECTED_STRUCT_BODY(MeshIdIndexToIdDirectionParameters)
 public:
  int32_t Id = -1;
  int32_t Index = 0;
  bool SameDirection = false;
  int32_t ReturnValue = 0;
};
struct MeshIdToListParameters {
  REFLECTED_STRUCT_BODY(MeshIdToListParameters)
 public:
  int32_t Id = -1;
  DynArray<int32_t> Out;
};
struct MeshIdToTwoIdsParameters {
  REFLECTED_STRUCT_BODY(MeshIdToTwoIdsParameters)
 public:
  int32_t Id = -1;
  int32_t First = 0;
  int32_t Second = 0;
};
struct MeshIdPairToIntParameters {
  REFLECTED_STRUCT_BODY(MeshIdPairToIntParameters)
 public:
  int32_t First = -1;
  int32_t Second = -1;
  int32_t ReturnValue = 0;
};
struct MeshIdPairToIdDirectionParameters {
  REFLECTED_STRUCT_BODY(MeshIdPairToIdDirectionParameters)
 public:
  int32_t First = -1;
  int32_t Second = -1;
  bool SameDirection = false;
  int32_t ReturnValue = 0;
};
struct MeshIdThreeToIntParameters {
  REFLECTED_STRUCT_BODY(MeshIdThreeToIntParameters)
 public:
  int32_t Id = -1;
  int32_t First = -1;
  int32_t Second = -1;
  int32_t ReturnValue = 0;
};
struct MeshIdToVectorParameters {
  REFLECTED_STRUCT_BODY(MeshIdToVectorParameters)
 public:
  int32_t Id = -1;
  Vector3 ReturnValue{};
};
struct MeshIdToPlaneParameters {
  REFLECTED_STRUCT_BODY(MeshIdToPlaneParameters)
 public:
  int32_t Id = -1;
  Plane ReturnValue{};
};
struct MeshBoundsResultParameters {
  REFLECTED_STRUCT_BODY(MeshBoundsResultParameters)
 public:
  BoundsRecord ReturnValue{};
};
struct MeshSphereBoundsResultParameters {
  REFLECTED_STRUCT_BODY(MeshSphereBoundsResultParameters)
 public:
  BoxSphereBounds ReturnValue{};
};
struct MeshIdListParameters {
  REFLECTED_STRUCT_BODY(MeshIdListParameters)
 public:
  DynArray<int32_t> Ids;
};
struct MeshIdListToListParameters {
  REFLECTED_STRUCT_BODY(MeshIdListToListParameters)
 public:
  DynArray<int32_t> Ids;
  DynArray<int32_t> Out;
};
struct MeshIdListBoolParameters {
  REFLECTED_STRUCT_BODY(MeshIdListBoolParameters)
 public:
  DynArray<int32_t> Ids;
  bool DeleteOrphanedVertices = false;
};
struct MeshDeletePolygonsParameters {
  REFLECTED_STRUCT_BODY(MeshDeletePolygonsParameters)
 public:
  DynArray<int32_t> Ids;
  bool DeleteOrphanedEdges = false;
  bool DeleteOrphanedVertices = false;
  bool DeleteOrphanedVertexInstances = false;
  bool DeleteEmptyPolygonGroups = false;
};
struct MeshDeleteConnectedParameters {
  REFLECTED_STRUCT_BODY(MeshDeleteConnectedParameters)
 public:
  int32_t Id = -1;
  bool DeleteOrphanedEdges = false;
  bool DeleteOrphanedVertices = false;
  bool DeleteOrphanedVertexInstances = false;
  bool DeleteEmptyPolygonGroups = false;
};
struct MeshIdListBoolListParameters {
  REFLECTED_STRUCT_BODY(MeshIdListBoolListParameters)
 public:
  DynArray<int32_t> Ids;
  DynArray<bool> Values;
};
struct MeshIdListFloatParameters {
  REFLECTED_STRUCT_BODY(MeshIdListFloatParameters)
 public:
  DynArray<int32_t> Ids;
  float Value = 0.0f;
};
struct MeshIdListFloatListParameters {
  REFLECTED_STRUCT_BODY(MeshIdListFloatListParameters)
 public:
  DynArray<int32_t> Ids;
  DynArray<float> Values;
};
struct MeshVertexMovesParameters {
  REFLECTED_STRUCT_BODY(MeshVertexMovesParameters)
 public:
  DynArray<MeshScriptVertexMove> Moves;
};
struct MeshGroupAssignmentsParameters {
  REFLECTED_STRUCT_BODY(MeshGroupAssignmentsParameters)
 public:
  DynArray<MeshScriptGroupAssignment> Assignments;
  bool DeleteEmptyPolygonGroups = false;
};
struct MeshCountToListParameters {
  REFLECTED_STRUCT_BODY(MeshCountToListParameters)
 public:
  int32_t Count = 0;
  DynArray<int32_t> Out;
};
struct MeshIdOutSuccessIdParameters {
  REFLECTED_STRUCT_BODY(MeshIdOutSuccessIdParameters)
 public:
  int32_t Id = -1;
  bool Succeeded = false;
  int32_t Result = 0;
};
struct MeshIdListOutIdParameters {
  REFLECTED_STRUCT_BODY(MeshIdListOutIdParameters)
 public:
  DynArray<int32_t> Ids;
  int32_t Result = 0;
};
struct MeshPlanesToListParameters {
  REFLECTED_STRUCT_BODY(MeshPlanesToListParameters)
 public:
  DynArray<Plane> Planes;
  DynArray<int32_t> Out;
};
struct MeshSegmentToListParameters {
  REFLECTED_STRUCT_BODY(MeshSegmentToListParameters)
 public:
  Vector3 Start{};
  Vector3 End{};
  DynArray<int32_t> Out;
};
struct MeshPlaneToListParameters {
  REFLECTED_STRUCT_BODY(MeshPlaneToListParameters)
 public:
  Plane CuttingPlane{};
  DynArray<int32_t> Out;
};
struct MeshExtrudeParameters {
  REFLECTED_STRUCT_BODY(MeshExtrudeParameters)
 public:
  DynArray<int32_t> Ids;
  float Distance = 0.0f;
  bool KeepTogether = false;
  DynArray<int32_t> Out;
};
struct MeshInsetParameters {
  REFLECTED_STRUCT_BODY(MeshInsetParameters)
 public:
  DynArray<int32_t> Ids;
  float FixedDistance = 0.0f;
  float Fraction = 0.0f;
  uint8_t Mode = 0;
  DynArray<int32_t> OutInner;
  DynArray<int32_t> OutSides;
};
struct MeshBevelParameters {
  REFLECTED_STRUCT_BODY(MeshBevelParameters)
 public:
  DynArray<int32_t> Ids;
  float FixedDistance = 0.0f;
  float Fraction = 0.0f;
  DynArray<int32_t> OutInner;
  DynArray<int32_t> OutSides;
};
struct MeshIdFractionsToListParameters {
  REFLECTED_STRUCT_BODY(MeshIdFractionsToListParameters)
 public:
  int32_t Id = -1;
  DynArray<float> Fractions;
  DynArray<int32_t> Out;
};
struct MeshEdgeRingParameters {
  REFLECTED_STRUCT_BODY(MeshEdgeRingParameters)
 public:
  int32_t Id = -1;
  DynArray<int32_t> OutRing;
  DynArray<int32_t> OutFlipped;
  DynArray<int32_t> OutHints;
  DynArray<int32_t> OutCrossed;
};
struct MeshExtendEdgesParameters {
  REFLECTED_STRUCT_BODY(MeshExtendEdgesParameters)
 public:
  DynArray<int32_t> Ids;
  bool ShareVertices = false;
  DynArray<int32_t> Out;
};
struct MeshExtendVerticesParameters {
  REFLECTED_STRUCT_BODY(MeshExtendVerticesParameters)
 public:
  DynArray<int32_t> Ids;
  bool OnlyNearestEdge = false;
  Vector3 Point{};
  DynArray<int32_t> Out;
};
struct MeshOutListParameters {
  REFLECTED_STRUCT_BODY(MeshOutListParameters)
 public:
  DynArray<int32_t> Out;
};
struct MeshSplitByPlaneParameters {
  REFLECTED_STRUCT_BODY(MeshSplitByPlaneParameters)
 public:
  Plane CuttingPlane{};
  DynArray<int32_t> OutPositive;
  DynArray<int32_t> OutNegative;
  DynArray<int32_t> OutEdges;
};
struct MeshTessellateParameters {
  REFLECTED_STRUCT_BODY(MeshTessellateParameters)
 public:
  DynArray<int32_t> Ids;
  uint8_t Mode = 0;
  DynArray<int32_t> Out;
};

struct MeshCreateVerticesParameters {
  REFLECTED_STRUCT_BODY(MeshCreateVerticesParameters)
 public:
  DynArray<MeshScriptVertexDescription> Descriptions;
  DynArray<int32_t> Out;
};
struct MeshCreateVertexInstancesParameters {
  REFLECTED_STRUCT_BODY(MeshCreateVertexInstancesParameters)
 public:
  DynArray<MeshScriptVertexInstanceDescription> Descriptions;
  DynArray<int32_t> Out;
};
struct MeshCreateEdgesParameters {
  REFLECTED_STRUCT_BODY(MeshCreateEdgesParameters)
 public:
  DynArray<MeshScriptEdgeDescription> Descriptions;
  DynArray<int32_t> Out;
};
struct MeshCreatePolygonGroupsParameters {
  REFLECTED_STRUCT_BODY(MeshCreatePolygonGroupsParameters)
 public:
  DynArray<MeshScriptPolygonGroupDescription> Descriptions;
  DynArray<int32_t> Out;
};
struct MeshElementValuesParameters {
  REFLECTED_STRUCT_BODY(MeshElementValuesParameters)
 public:
  DynArray<MeshScriptElementValues> Entries;
};

struct MeshCreatePolygonsParameters {
  REFLECTED_STRUCT_BODY(MeshCreatePolygonsParameters)
 public:
  DynArray<MeshScriptPolygonDescription> Descriptions;
  DynArray<int32_t> OutPolygons;
  DynArray<int32_t> OutNewEdges;
};
struct MeshCornerChangesParameters {
  REFLECTED_STRUCT_BODY(MeshCornerChangesParameters)
 public:
  DynArray<MeshScriptPolygonCornerChange> Changes;
};
struct MeshCornerValuesParameters {
  REFLECTED_STRUCT_BODY(MeshCornerValuesParameters)
 public:
  DynArray<MeshScriptPolygonCornerValues> Entries;
};
struct MeshSplitPolygonsParameters {
  REFLECTED_STRUCT_BODY(MeshSplitPolygonsParameters)
 public:
  DynArray<MeshScriptPolygonSplit> Splits;
  DynArray<int32_t> Out;
};
struct MeshSubdivisionOutputParameters {
  REFLECTED_STRUCT_BODY(MeshSubdivisionOutputParameters)
 public:
  DynArray<Vector3> Positions;
  DynArray<MeshScriptSubdivisionGroup> GroupQuads;
  DynArray<MeshScriptSubdivisionEdge> Edges;
};

// Declares every native as a reflected function of EditableMesh (called from
// the class's member declaration).
void DeclareEditableMeshNatives(MemberDeclarer& Declare);
