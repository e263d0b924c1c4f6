#pragma once
// The change records of the editable mesh. Each holds the arguments of the
// edit that undoes one primitive edit; applying it runs that edit (which
// records its own inverse, while recording is on) and returns what it
// recorded as one compound, or null. The stored arguments stay, so applying
// a record twice runs its edit twice. Recording must be on for an
// application to return its inverse.
#include <memory>

#include "core/containers/string.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_change_text.h"

// A list of records, applied from the last to the first (the only order in
// which the modification markers bracket the edits). Applying it returns
// the inverses in application order, so that applying the result redoes.
class MeshCompoundChange final : public MeshChange {
 public:
  explicit MeshCompoundChange(DynArray<std::unique_ptr<MeshChange>>&& InChanges) : Changes(std::move(InChanges)) {}
  std::unique_ptr<MeshChange> Apply(EditableMesh& Mesh) override;
  void Describe(String& Out) const override;
  const DynArray<std::unique_ptr<MeshChange>>& GetChanges() const { return Changes; }

 private:
  DynArray<std::unique_ptr<MeshChange>> Changes;
};

// The shape of every record but the markers: run the edit, then hand back
// what it recorded.
class MeshEditChange : public MeshChange {
 public:
  std::unique_ptr<MeshChange> Apply(EditableMesh& Mesh) final;

 protected:
  virtual void Run(EditableMesh& Mesh) const = 0;
};

class DeleteVerticesChange final : public MeshEditChange {
 public:
  explicit DeleteVerticesChange(MeshIdList InIds) : Ids(std::move(InIds)) {}
  void Describe(String& Out) const override;
  MeshIdList Ids;

 protected:
  void Run(EditableMesh& Mesh) const override { Mesh.DeleteOrphanVertices(Ids); }
};

class DeleteVertexInstancesChange final : public MeshEditChange {
 public:
  DeleteVertexInstancesChange(MeshIdList InIds, bool Orphans) : Ids(std::move(InIds)), DeleteOrphanedVertices(Orphans) {}
  void Describe(String& Out) const override;
  MeshIdList Ids;
  bool DeleteOrphanedVertices;

 protected:
  void Run(EditableMesh& Mesh) const override { Mesh.DeleteVertexInstances(Ids, DeleteOrphanedVertices); }
};

class DeleteEdgesChange final : public MeshEditChange {
 public:
  DeleteEdgesChange(MeshIdList InIds, bool Orphans) : Ids(std::move(InIds)), DeleteOrphanedVertices(Orphans) {}
  void Describe(String& Out) const override;
  MeshIdList Ids;
  bool DeleteOrphanedVertices;

 protected:
  void Run(EditableMesh& Mesh) const override { Mesh.DeleteEdges(Ids, DeleteOrphanedVertices); }
};

class CreateVerticesChange final : public MeshEditChange {
 public:
  explicit CreateVerticesChange(DynArray<VertexDescription> In) : Descriptions(std::move(In)) {}
  void Describe(String& Out) const override;
  DynArray<VertexDescription> Descriptions;

 protected:
  void Run(EditableMesh& Mesh) const override;
};

class CreateVertexInstancesChange final : public MeshEditChange {
 public:
  explicit CreateVertexInstancesChange(DynArray<VertexInstanceDescription> In) : Descriptions(std::move(In)) {}
  void Describe(String& Out) const override;
  DynArray<VertexInstanceDescription> Descriptions;

 protected:
  void Run(EditableMesh& Mesh) const override;
};

class CreateEdgesChange final : public MeshEditChange {
 public:
  explicit CreateEdgesChange(DynArray<EdgeDescription> In) : Descriptions(std::move(In)) {}
  void Describe(String& Out) const override;
  DynArray<EdgeDescription> Descriptions;

 protected:
  void Run(EditableMesh& Mesh) const override;
};

class CreatePolygonsChange final : public MeshEditChange {
 public:
  explicit CreatePolygonsChange(DynArray<PolygonDescription> In) : Descriptions(std::move(In)) {}
  void Describe(String& Out) const override;
  DynArray<PolygonDescription> Descriptions;

 protected:
  void Run(EditableMesh& Mesh) const override;
};

class DeletePolygonsChange final : public MeshEditChange {
 public:
  explicit DeletePolygonsChange(MeshIdList InIds) : Ids(std::move(InIds)) {}
  void Describe(String& Out) const override;
  MeshIdList Ids;
  bool DeleteOrphanedEdges = false;
  bool DeleteOrphanedVertices = false;
  bool DeleteOrphanedVertexInstances = false;
  bool DeleteEmptyPolygonGroups = false;

 protected:
  void Run(EditableMesh& Mesh) const override {
    Mesh.DeletePolygons(Ids, DeleteOrphanedEdges, DeleteOrphanedVertices, DeleteOrphanedVertexInstances,
                        DeleteEmptyPolygonGroups);
  }
};

class FlipPolygonsChange final : public MeshEditChange {
 public:
  explicit FlipPolygonsChange(MeshIdList InIds) : Ids(std::move(InIds)) {}
  void Describe(String& Out) const override;
  MeshIdList Ids;

 protected:
  void Run(EditableMesh& Mesh) const override { Mesh.FlipPolygons(Ids); }
};

// The three attribute edits: one class per element kind.
template <AttributeEntryList::Kind EntryKind>
class SetAttributesChange final : public MeshEditChange {
 public:
  explicit SetAttributesChange(DynArray<ElementAttributeValues> In) : Entries(std::move(In)) {}
  void Describe(String& Out) const override;
  DynArray<ElementAttributeValues> Entries;

 protected:
  void Run(EditableMesh& Mesh) const override {
    if constexpr (EntryKind == AttributeEntryList::Kind::Vertex) Mesh.SetVertexAttributes(Entries);
    else if constexpr (EntryKind == AttributeEntryList::Kind::VertexInstance) Mesh.SetVertexInstanceAttributes(Entries);
    else Mesh.SetEdgeAttributes(Entries);
  }
};
extern template class SetAttributesChange<AttributeEntryList::Kind::Vertex>;
extern template class SetAttributesChange<AttributeEntryList::Kind::VertexInstance>;
extern template class SetAttributesChange<AttributeEntryList::Kind::Edge>;
using SetVertexAttributesChange = SetAttributesChange<AttributeEntryList::Kind::Vertex>;
using SetVertexInstanceAttributesChange = SetAttributesChange<AttributeEntryList::Kind::VertexInstance>;
using SetEdgeAttributesChange = SetAttributesChange<AttributeEntryList::Kind::Edge>;

class ChangePolygonsVertexInstancesChange final : public MeshEditChange {
 public:
  explicit ChangePolygonsVertexInstancesChange(DynArray<PolygonCornerChange> In) : Changes(std::move(In)) {}
  void Describe(String& Out) const override;
  DynArray<PolygonCornerChange> Changes;

 protected:
  void Run(EditableMesh& Mesh) const override { Mesh.ChangePolygonsVertexInstances(Changes); }
};

// ApplyStarts: applying opens a modification (kind, flag); otherwise it
// closes the open one as an undo end.
class ModificationMarkerChange final : public MeshChange {
 public:
  ModificationMarkerChange(bool Starts, MeshModificationKind InKind, bool Topology)
      : ApplyStarts(Starts), Kind(InKind), TopologyChange(Topology) {}
  std::unique_ptr<MeshChange> Apply(EditableMesh& Mesh) override;
  void Describe(String& Out) const override;
  bool ApplyStarts;
  MeshModificationKind Kind;
  bool TopologyChange;
};

class SubdivisionLevelChange final : public MeshChange {
 public:
  explicit SubdivisionLevelChange(int32_t Previous) : Level(Previous) {}
  std::unique_ptr<MeshChange> Apply(EditableMesh& Mesh) override;
  void Describe(String& Out) const override;
  int32_t Level;
};

class CreatePolygonGroupsChange final : public MeshEditChange {
 public:
  explicit CreatePolygonGroupsChange(DynArray<PolygonGroupDescription> In) : Descriptions(std::move(In)) {}
  void Describe(String& Out) const override;
  DynArray<PolygonGroupDescription> Descriptions;

 protected:
  void Run(EditableMesh& Mesh) const override;
};

class DeletePolygonGroupsChange final : public MeshEditChange {
 public:
  explicit DeletePolygonGroupsChange(MeshIdList InIds) : Ids(std::move(InIds)) {}
  void Describe(String& Out) const override;
  MeshIdList Ids;

 protected:
  void Run(EditableMesh& Mesh) const override { Mesh.DeletePolygonGroups(Ids); }
};

class SetPolygonsPolygonGroupChange final : public MeshEditChange {
 public:
  explicit SetPolygonsPolygonGroupChange(DynArray<PolygonGroupAssignment> In) : Assignments(std::move(In)) {}
  void Describe(String& Out) const override;
  DynArray<PolygonGroupAssignment> Assignments;
  bool DeleteEmptyGroups = false;

 protected:
  void Run(EditableMesh& Mesh) const override { Mesh.SetPolygonsPolygonGroup(Assignments, DeleteEmptyGroups); }
};
