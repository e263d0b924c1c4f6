/*
 * Implements the observer base, whose operations report a fatal error unless overridden, and the
 * editable mesh's copying, loading, observer notification and creation from scene objects. The
 * element tables are the mesh's stored state; the subdivision topology, preview and spatial index
 * are rebuilt after the tables are copied or loaded. Observers are tied to one mesh, so assignment
 * drops them and DuplicateMesh binds the copy to its own. Creation asks the registered providers
 * in turn and lets the first suitable one make the mesh.
 */
#include "mesh/editable/editable_mesh.h"

#include "mesh/editable/editable_mesh_natives.h"

#include "core/containers/string.h"
#include "core/diagnostics.h"
#include "host/io/archive.h"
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

// __LINE__ takes the line where the macro is used, so the number in the report tells which
// operation was not overridden. Commas inside a signature's parentheses do not split the macro
// argument.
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
  // Reached only if execution goes on after the report; the observer then counts as not ready.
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

// ElementTables points at this object's own Description, which is why assignment copies the
// contents of the tables and leaves the pointer alone.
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
  // Drops the pointers only: observers are neither told nor marked for disposal here.
  Observers.Empty();
  ChangeList.reset();
  // The description's own destructor frees the attribute sets, last first,
  // then the tables.
}

EditableMesh& EditableMesh::operator=(const EditableMesh& Other) {
  // Without this test a self-assignment would lose the mesh's observers, primary adapter and
  // change list.
  if (this == &Other) return *this;
  // The stored form carries every element table, attribute set and free
  // list, so the copy's ids and values are the source's.
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    // Serialize works in both directions and so is not const; with a writer it is used here only
    // to read the source's tables.
    const_cast<MeshElementTables&>(*Other.ElementTables).Serialize(Writer);
  }
  ElementTables->Empty();
  {
    MemoryReader Reader(Bytes);
    ElementTables->Serialize(Reader);
  }
  MeshSettings = Other.MeshSettings;
  RecordingEnabled = Other.RecordingEnabled;
  ScriptFlag = Other.ScriptFlag;
  // The recorded changes and the observers belong to this mesh's former content, so neither
  // outlives the assignment, and the source's are not taken over. A caller that wants observers on
  // the copy must bind them afterwards, as DuplicateMesh does.
  ChangeList.reset();
  Observers.Empty();
  PrimaryAdapter = nullptr;
  TextureCoordinateCount = Other.TextureCoordinateCount;
  Field18 = Other.Field18;
  SpatialIndexEnabled = Other.SpatialIndexEnabled;
  Preview.Level = Other.Preview.Level;
  // These steps come last because they work from the tables and settings copied above. The preview
  // is rebuilt only for a level above 0.
  BuildSubdivisionTopology();
  if (Preview.Level > 0) RebuildSubdivisionPreview();
  RebuildSpatialIndex();
  return *this;
}

EditableMesh* EditableMesh::DuplicateMesh(ReflectedObject* NewOuter) const {
  auto* Copy = CastObject<EditableMesh>(DuplicateObject(this, NewOuter));
  if (!Copy) return nullptr;
  DynArray<ReflectedObject*> Inner;
  CollectObjectsWithOuter(Copy, Inner, false);
  // Maps an object owned by this mesh to its twin inside the copy, matched by class and name. An
  // object with another outer is returned as it is, so the copy then shares it with this mesh;
  // null stays null.
  auto CopyOf = [&](ReflectedObject* Original) -> ReflectedObject* {
    if (!Original || Original->GetOuter() != this) return Original;
    for (ReflectedObject* Candidate : Inner) {
      if (Candidate->HasSameClass(Original) && std::u16string_view(Candidate->GetName()) == Original->GetName())
        return Candidate;
    }
    return nullptr;
  };
  for (EditableMeshObserver* Observer : Observers) {
    auto* Bound = static_cast<EditableMeshObserver*>(CopyOf(Observer));
    if (!Bound) {
      // An observer of this mesh that could not be copied: a copy without it
      // would keep no render data in step, so there is no copy.
      Copy->Observers.Empty();
      Copy->MarkForDisposal();
      // The children made for the copy are marked as well, so that none of them stays behind
      // without a usable mesh.
      for (ReflectedObject* Child : Inner) Child->MarkForDisposal();
      return nullptr;
    }
    Copy->Observers.Add(Bound);
  }
  // Unlike in the observer loop, a null result is accepted here and leaves the copy without a
  // primary adapter.
  Copy->PrimaryAdapter = CopyOf(static_cast<ReflectedObject*>(PrimaryAdapter));
  return Copy;
}

void EditableMesh::Serialize(Archive& Ar) {
  Super::Serialize(Ar);
  Ar.DeclareFormatVersion(EditableMeshFormatVersion);
  ElementTables->Serialize(Ar);
  // Null entries must go after a load, because the notification and readiness loops call through
  // each observer without a null test.
  if (Ar.IsLoading()) Observers.RemoveAll(nullptr);
}

void EditableMesh::AfterLoad() {
  Super::AfterLoad();
  // The topology and spatial index are rebuilt before the observers are notified, so that an
  // observer handling the change meets them up to date.
  BuildSubdivisionTopology();
  RebuildSpatialIndex();
  NotifyObserversMeshChanged();
}

// Runs in three passes, each finished for all observers before the next begins: change begin,
// rebuild, change end. While the mesh is being modified the first and last are left out and only
// OnRebuild is sent. Outside a modification the change counts as the start of a series, as final
// and not as an undo.
void EditableMesh::NotifyObserversMeshChanged() {
  if (!IsBeingModified()) {
    for (EditableMeshObserver* Observer : Observers) Observer->OnChangeBegin(this, true);
  }
  for (EditableMeshObserver* Observer : Observers) Observer->OnRebuild(this);
  if (!IsBeingModified()) {
    for (EditableMeshObserver* Observer : Observers) Observer->OnChangeEnd(this, true, false);
  }
}

// The first observer that is not ready ends the search, so later ones are not asked; a mesh
// without observers is ready.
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

// Providers are tried in registry order. Accepting the object is not enough: one that leaves
// SourceObject null is passed over. For example, a MeshComponent without a usable static mesh is
// accepted by ComponentMeshProviderB, gets a null source, and the loop moves on. Out is written
// only on success, so after false it still holds the caller's values.
bool EditableMesh::FindSettingsForObject(ReflectedObject* Object, int32_t LodIndex, ComponentMeshSettings& Out) {
  const InternedName Feature(EditableMeshProviderFeatureName());
  FeatureRegistry& Registry = GetFeatureRegistry();
  const int32_t Count = Registry.GetCount(Feature);
  for (int32_t Index = 0; Index < Count; ++Index) {
    auto* Provider = static_cast<EditableMeshProvider*>(Registry.GetAt(Feature, Index));
    if (!Provider || !Provider->Accepts(Object)) continue;
    // Made afresh for each provider, so nothing filled in by one that was passed over reaches the
    // next.
    ComponentMeshSettings Settings;
    Settings.Provider = Provider;
    Settings.LodIndex = LodIndex;
    Provider->FillSettings(Object, Settings);
    if (!Settings.SourceObject) continue;
    Out = Settings;
    return true;
  }
  return false;
}

EditableMesh* EditableMesh::CreateForObject(ReflectedObject* Object, int32_t LodIndex) {
  ComponentMeshSettings Settings;
  if (!FindSettingsForObject(Object, LodIndex, Settings)) return nullptr;
  // The settings carry the provider that filled them, so the mesh is made by the same one that
  // accepted the object.
  return static_cast<EditableMeshProvider*>(Settings.Provider)->CreateMesh(Object, Settings);
}
