#include "mesh/editable/editable_mesh.h"

#include "mesh/editable/editable_mesh_natives.h"

#include "core/containers/string.h"
#include "core/diagnostics.h"
#include "host/startup/modules.h"
#include "host/text/names.h"

DEFINE_REFLECTED_CLASS(EditableMeshObserver, u"/Script/EditableMesh", ClassFlagAbstract)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(EditableMesh, u"/Script/EditableMesh", 0, (void)sizeof(ThisType); DeclareEditableMeshNatives(Declare);)

// ---------------------------------------------------------------------------
// The observer base: every operation must be overridden.

namespace {
void ReportObserverOperationMissing(int32_t Line) {
  ReportFatalError(__FILE__, Line, u"An editable mesh observer does not implement an operation it was sent");
  BreakAfterFatalError();
}
}  // namespace

#define OBSERVER_BASE(Signature) \
  void EditableMeshObserver::Signature { ReportObserverOperationMissing(__LINE__); }
OBSERVER_BASE(OnRequestA(EditableMesh*))
OBSERVER_BASE(OnChangeBegin(EditableMesh*, bool))
OBSERVER_BASE(OnRebuild(EditableMesh*))
OBSERVER_BASE(OnChangeEnd(EditableMesh*, bool, bool))
OBSERVER_BASE(OnModificationStarted(EditableMesh*, MeshModificationKind, bool))
OBSERVER_BASE(OnModificationEnded(EditableMesh*))
OBSERVER_BASE(OnElementIdsRemapped(EditableMesh*, const ElementIdRemapping&))
OBSERVER_BASE(OnRequestB(EditableMesh*))
OBSERVER_BASE(Unused12(EditableMesh*))
OBSERVER_BASE(Unused13(EditableMesh*))
OBSERVER_BASE(Unused14(EditableMesh*))
OBSERVER_BASE(OnVertexInstancesDeleting(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(OnVerticesDeleting(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(OnEmptyVerticesCreated(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(OnVerticesCreated(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(OnVertexInstancesCreated(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(OnVertexAttributeSet(EditableMesh*, int32_t, const MeshAttributeValue&))
OBSERVER_BASE(OnVertexInstanceAttributeSet(EditableMesh*, int32_t, const MeshAttributeValue&))
OBSERVER_BASE(OnEdgesCreated(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(OnEdgesDeleting(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(Unused24(EditableMesh*))
OBSERVER_BASE(OnEdgeAttributeSet(EditableMesh*, int32_t, const MeshAttributeValue&))
OBSERVER_BASE(OnPolygonsCreated(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(OnPolygonsDeleting(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(OnPolygonCornersChanged(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(Unused29(EditableMesh*))
OBSERVER_BASE(OnPolygonGroupsCreated(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(OnPolygonGroupsDeleting(EditableMesh*, const MeshIdList&))
OBSERVER_BASE(OnPolygonGroupAttributeSet(EditableMesh*, int32_t, const MeshAttributeValue&))
OBSERVER_BASE(OnPolygonGroupsChanging(EditableMesh*, const DynArray<PolygonGroupChange>&))
OBSERVER_BASE(OnPolygonsRetriangulated(EditableMesh*, const MeshIdList&))
#undef OBSERVER_BASE

bool EditableMeshObserver::ObserverReadyA(EditableMesh*) {
  ReportObserverOperationMissing(__LINE__);
  return false;
}
bool EditableMeshObserver::ObserverReadyB(EditableMesh*) {
  ReportObserverOperationMissing(__LINE__);
  return false;
}
ReflectedObject* EditableMeshObserver::OnRequestC(EditableMesh*, ReflectedObject*) {
  ReportObserverOperationMissing(__LINE__);
  return nullptr;
}

// ---------------------------------------------------------------------------
// The mesh object

const char16_t* EditableMeshProviderFeatureName() { return u"EditableMeshProvider"; }

EditableMesh::EditableMesh() : ElementTables(&Description) {}

EditableMesh::~EditableMesh() {
  PendingSpatialInsertions.Empty();
  PendingSpatialRemovals.Empty();
  SpatialIndexLocations.Empty();
  SpatialIndex = nullptr;
  Preview.Output = SubdivisionOutput();
  Preview.Topology = nullptr;
  PendingWeldVertices.Empty();
  PendingRetriangulatePolygons.Empty();
  PendingFlippedPolygons.Empty();
  PendingTangentPolygons.Empty();
  Observers.Empty();
  ChangeList.reset();
  // The description's own destructor frees the attribute sets, last first,
  // then the tables.
}

void EditableMesh::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  Ar.DeclareFormatVersion(EditableMeshFormatVersion);
  ElementTables->Serialize(Ar);
  if (Ar.IsLoading()) Observers.RemoveAll(nullptr);
}

void EditableMesh::AfterLoad() {
  Super::AfterLoad();
  BuildSubdivisionTopology();
  RebuildSpatialIndex();
  NotifyObserversMeshChanged();
}

void EditableMesh::NotifyObserversMeshChanged() {
  if (!IsBeingModified()) {
    for (EditableMeshObserver* Observer : Observers) Observer->OnChangeBegin(this, true);
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnRebuild(this);
  if (!IsBeingModified()) {
    for (EditableMeshObserver* Observer : Observers) Observer->OnChangeEnd(this, true, false);
  }
}

bool EditableMesh::AreObserversReadyA() {
  for (EditableMeshObserver* Observer : Observers)
    if (!Observer->ObserverReadyA(this)) return false;
  return true;
}

bool EditableMesh::AreObserversReadyB() {
  for (EditableMeshObserver* Observer : Observers)
    if (!Observer->ObserverReadyB(this)) return false;
  return true;
}

EditableMesh* EditableMesh::CreateForObject(ReflectedObject* Object, int32_t LodIndex) {
  const InternedName Feature(EditableMeshProviderFeatureName());
  FeatureRegistry& Registry = GetFeatureRegistry();
  const int32_t Count = Registry.GetCount(Feature);
  for (int32_t Index = 0; Index < Count; ++Index) {
    auto* Provider = static_cast<EditableMeshProvider*>(Registry.GetAt(Feature, Index));
    if (!Provider || !Provider->Accepts(Object)) continue;
    ComponentMeshSettings Settings;
    Settings.Provider = Provider;
    Settings.LodIndex = LodIndex;
    Provider->FillSettings(Object, Settings);
    if (!Settings.SourceObject) continue;
    return Provider->CreateMesh(Object, Settings);
  }
  return nullptr;
}
