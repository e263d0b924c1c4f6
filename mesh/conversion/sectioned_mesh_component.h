#pragma once
// SectionedMeshComponent: a drawn scene component whose geometry is a table
// of independent sections (vertices, triangle indices, bounds, flags), with
// collision made from the sections flagged for it and from convex shapes.
//
// Every edit ends with the three refreshes: the local bounds, the collision
// (synchronously, or by asynchronous cooking that replaces the setup in use
// only when it succeeds) and a render-state invalidation. Vertex updates go
// to an existing render proxy through a render command instead.
//
// Threads: the main thread; the render proxy is reached only through the
// render-side hand-off.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/transform_math.h"
#include "host/objects/field_declarations.h"
#include "host/objects/math_reflection.h"
#include "host/physics/collision_setup.h"
#include "host/render/render_component.h"
#include "mesh/conversion/mesh_section.h"

DECLARE_REFLECTED_EXTERNAL_STRUCT(MeshSectionTangent)

// The triangle data the physics takes from a component.
struct PhysicsTriMeshData {
  DynArray<Vector3> Positions;
  DynArray<int32_t> Triangles;  // three per triangle
  DynArray<int16_t> MaterialIndices;  // one per triangle: the section
  DynArray<DynArray<Vector2>> UVChannels;
  uint32_t Flags = 0;
};

// Whether triangle data carries texture coordinates for hit queries.
bool GetPhysicsHitTextureCoordinates();
void SetPhysicsHitTextureCoordinates(bool Enabled);

// The local bounds' sphere radius is sqrt(|max - min|^2 * q).
inline constexpr float SectionedMeshSphereFactor = 0.25f;

class SectionedMeshComponent : public RenderComponentBase {
  DECLARE_REFLECTED_CLASS(SectionedMeshComponent, RenderComponentBase)

 public:
  SectionedMeshComponent();
  ~SectionedMeshComponent() override;

  uint8_t UseComplexAsSimpleCollision = 1;
  uint8_t UseAsyncCooking = 0;
  CollisionSetup* OwnCollisionSetup = nullptr;
  DynArray<MeshSection> Sections;
  DynArray<ConvexHullShape> CollisionConvexShapes;
  BoxSphereBounds LocalBounds;
  DynArray<CollisionSetup*> PendingCollisionSetups;
  // The body that places the collision in the world's physics.
  PhysicsBody Body;

  // ---- Section edits. A negative section index is refused (a warning) and
  // changes nothing. Arrays whose length is not the vertex count are
  // ignored as a whole.
  void SetSection(int32_t Index, const DynArray<Vector3>& Positions, const DynArray<int32_t>& Triangles,
                  const DynArray<Vector3>& Normals, const DynArray<Vector2>& UV0, const DynArray<Vector2>& UV1,
                  const DynArray<Vector2>& UV2, const DynArray<Vector2>& UV3, const DynArray<Color8>& Colors,
                  const DynArray<MeshSectionTangent>& Tangents, bool CreateCollision);
  void SetSectionLinearColors(int32_t Index, const DynArray<Vector3>& Positions, const DynArray<int32_t>& Triangles,
                              const DynArray<Vector3>& Normals, const DynArray<Vector2>& UV0,
                              const DynArray<Vector2>& UV1, const DynArray<Vector2>& UV2,
                              const DynArray<Vector2>& UV3, const DynArray<LinearColor>& Colors,
                              const DynArray<MeshSectionTangent>& Tangents, bool CreateCollision);
  void UpdateSection(int32_t Index, const DynArray<Vector3>& Positions, const DynArray<Vector3>& Normals,
                     const DynArray<Vector2>& UV0, const DynArray<Vector2>& UV1, const DynArray<Vector2>& UV2,
                     const DynArray<Vector2>& UV3, const DynArray<Color8>& Colors,
                     const DynArray<MeshSectionTangent>& Tangents);
  void UpdateSectionLinearColors(int32_t Index, const DynArray<Vector3>& Positions, const DynArray<Vector3>& Normals,
                                 const DynArray<Vector2>& UV0, const DynArray<Vector2>& UV1,
                                 const DynArray<Vector2>& UV2, const DynArray<Vector2>& UV3,
                                 const DynArray<LinearColor>& Colors, const DynArray<MeshSectionTangent>& Tangents);
  void ClearSection(int32_t Index);
  void ClearAllSections();
  int32_t GetNumSections() const { return Sections.GetCount(); }
  bool IsSectionVisible(int32_t Index) const;
  void SetSectionVisible(int32_t Index, bool Visible);
  // Copies a whole record into the slot (the table grows as needed). A
  // record whose index count is not a multiple of 3 or whose indices name a
  // vertex outside its own list is refused with a warning.
  bool SetSectionRecord(int32_t Index, const MeshSection& Section);
  // The material of the section holding triangle FaceIndex (counted over
  // all sections in order), with the section in OutSection (0 when none).
  ReflectedObject* GetMaterialFromFaceIndex(int32_t FaceIndex, int32_t& OutSection) const;
  void UpdateLocalBounds();
  BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const override;
  bool CalcBoundsAppliesScale() const override { return true; }
  int32_t GetMaterialCount() const override { return MaterialCountAtLeast(Sections.GetCount()); }

  // ---- Collision.
  void UpdateCollision();
  CollisionSetup* CreateCollisionSetup();
  CollisionSetup* GetCollisionSetup();
  // Replaces the convex shapes by one per point list (any number of
  // points), then rebuilds once.
  void SetCollisionConvexMeshes(const DynArray<DynArray<Vector3>>& ConvexMeshes);
  void ClearCollisionConvexShapes();
  // With at least 4 points: adds a shape and rebuilds; else nothing.
  void AddCollisionConvexMesh(DynArray<Vector3> Points);
  bool ContainsPhysicsTriMeshData() const;
  bool GetPhysicsTriMeshData(PhysicsTriMeshData& Out) const;
  void OnCollisionCooked(bool Success, CollisionSetup* Setup);

  // ---- Render state: drawn while registered.
  RenderProxy* CreateRenderProxy() override;
  void OnRegister() override;
  void OnUnregister() override;

  // Script-callable forms (parameter structs of the reflected functions).
  struct SetSectionParameters {
    REFLECTED_STRUCT_BODY(SetSectionParameters)
   public:
    int32_t SectionIndex = 0;
    DynArray<Vector3> Vertices;
    DynArray<int32_t> Triangles;
    DynArray<Vector3> Normals;
    DynArray<Vector2> UV0;
    DynArray<Color8> VertexColors;
    DynArray<MeshSectionTangent> Tangents;
    bool CreateCollision = false;
  };
  struct UpdateSectionParameters {
    REFLECTED_STRUCT_BODY(UpdateSectionParameters)
   public:
    int32_t SectionIndex = 0;
    DynArray<Vector3> Vertices;
    DynArray<Vector3> Normals;
    DynArray<Vector2> UV0;
    DynArray<Color8> VertexColors;
    DynArray<MeshSectionTangent> Tangents;
  };
  // The linear-colour forms take every texture channel.
  struct SetSectionLinearColorsParameters {
    REFLECTED_STRUCT_BODY(SetSectionLinearColorsParameters)
   public:
    int32_t SectionIndex = 0;
    DynArray<Vector3> Vertices;
    DynArray<int32_t> Triangles;
    DynArray<Vector3> Normals;
    DynArray<Vector2> UV0;
    DynArray<Vector2> UV1;
    DynArray<Vector2> UV2;
    DynArray<Vector2> UV3;
    DynArray<LinearColor> VertexColors;
    DynArray<MeshSectionTangent> Tangents;
    bool CreateCollision = false;
  };
  struct UpdateSectionLinearColorsParameters {
    REFLECTED_STRUCT_BODY(UpdateSectionLinearColorsParameters)
   public:
    int32_t SectionIndex = 0;
    DynArray<Vector3> Vertices;
    DynArray<Vector3> Normals;
    DynArray<Vector2> UV0;
    DynArray<Vector2> UV1;
    DynArray<Vector2> UV2;
    DynArray<Vector2> UV3;
    DynArray<LinearColor> VertexColors;
    DynArray<MeshSectionTangent> Tangents;
  };
  struct SectionIndexParameters {
    REFLECTED_STRUCT_BODY(SectionIndexParameters)
   public:
    int32_t SectionIndex = 0;
  };
  struct SectionVisibleParameters {
    REFLECTED_STRUCT_BODY(SectionVisibleParameters)
   public:
    int32_t SectionIndex = 0;
    bool NewVisibility = false;
  };
  struct SectionQueryParameters {
    REFLECTED_STRUCT_BODY(SectionQueryParameters)
   public:
    int32_t SectionIndex = 0;
    bool ReturnValue = false;
  };
  struct CountParameters {
    REFLECTED_STRUCT_BODY(CountParameters)
   public:
    int32_t ReturnValue = 0;
  };
  struct ConvexMeshParameters {
    REFLECTED_STRUCT_BODY(ConvexMeshParameters)
   public:
    DynArray<Vector3> ConvexVerts;
  };
  void ScriptSetSection(SetSectionParameters& P);
  void ScriptUpdateSection(UpdateSectionParameters& P);
  void ScriptSetSectionLinearColors(SetSectionLinearColorsParameters& P) {
    SetSectionLinearColors(P.SectionIndex, P.Vertices, P.Triangles, P.Normals, P.UV0, P.UV1, P.UV2, P.UV3,
                           P.VertexColors, P.Tangents, P.CreateCollision);
  }
  void ScriptUpdateSectionLinearColors(UpdateSectionLinearColorsParameters& P) {
    UpdateSectionLinearColors(P.SectionIndex, P.Vertices, P.Normals, P.UV0, P.UV1, P.UV2, P.UV3, P.VertexColors,
                              P.Tangents);
  }
  void ScriptClearSection(SectionIndexParameters& P) { ClearSection(P.SectionIndex); }
  void ScriptSetSectionVisible(SectionVisibleParameters& P) { SetSectionVisible(P.SectionIndex, P.NewVisibility); }
  void ScriptIsSectionVisible(SectionQueryParameters& P) { P.ReturnValue = IsSectionVisible(P.SectionIndex); }
  void ScriptGetNumSections(CountParameters& P) { P.ReturnValue = GetNumSections(); }
  void ScriptAddCollisionConvexMesh(ConvexMeshParameters& P) { AddCollisionConvexMesh(P.ConvexVerts); }
  void ClearCollisionConvexMeshes() { ClearCollisionConvexShapes(); }

 private:
  void RefreshAfterEdit();
  void ResizeSections(int32_t Count);
  // Hands the section's vertices to the render proxy, when one exists.
  void SendSectionUpdate(int32_t Index);
};
