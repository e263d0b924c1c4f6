#pragma once
// The render proxies of the sprite components and the hand-off of draw
// records to them.
//
// A component sends a SpriteDrawRecord (a sprite's render vertices, its
// textures and the component's colour) with a split index: the vertex at
// which the second material slot takes over, -1 for one section. The record
// reaches the proxy on the render side: applied at once on the render
// thread or on the main thread while no render thread runs, queued as a
// render command from any other thread. Each application replaces the
// proxy's sections and vertices whole; updates apply in the order sent.
//
// Threads: records are built and sent on the component's thread; a proxy's
// sections and vertices are written on the render side only.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/render/material.h"
#include "host/render/render_proxy.h"
#include "host/render/scene_drawing.h"
#include "sprites/sprite_plane.h"
#include "sprites/sprite_vertex_buffers.h"

class CollisionSetup;
class RenderComponentBase;
class Sprite;
class TileMap;

class SpriteTextureMaterialProxy;

class SpriteRenderProxy : public RenderProxy {
 public:
  SpriteRenderProxy(const RenderComponentBase& Owner, CollisionSetup* Collision);
  ~SpriteRenderProxy() override;

  size_t GetMemoryFootprint() const override;

  // Render side, once after creation: with SpriteProxyVertexBufferFlag and
  // vertices, uploads them and describes the buffers (nothing when an
  // update did so already).
  void CreateRenderResources() override;
  // Render side, after the sections and vertices were rebuilt: re-points
  // the section material proxies whose section changed; with
  // SpriteProxyVertexBufferFlag and vertices, uploads them (recreating the
  // buffers and the factory's description only when the count changed).
  void RefreshSections();

  // Per frame (render side). Views whose bit (bit i for view i, the bit
  // rotating through the 32 of the mask) is set in VisibilityMask are
  // drawn by DrawView with their position in the list; a view that shows
  // collision also gets DrawCollisionView.
  void GetDynamicElements(const DynArray<const SceneView*>& Views, uint32_t VisibilityMask,
                          RenderBatchCollector& Collector);
  // The geometry of one view: through batches over the GPU buffers with
  // SpriteProxyVertexBufferFlag, else through the mesh builder. Skipped in
  // a collision view when the proxy shows collision only.
  virtual void DrawView(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector);
  void DrawViewWithMeshBuilder(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector);
  void DrawViewWithBatches(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector);
  // A section is drawn when it has a material, vertices and a texture whose
  // GPU resource exists.
  static bool IsSectionDrawable(const SpriteMeshSection& Section);
  // The material proxy of section Section over Parent: made once, re-pointed
  // (serial -1) when Parent changed, invalidated when Parent's serial moved.
  SpriteTextureMaterialProxy* GetSectionMaterialProxy(int32_t Section, const MaterialRenderProxy* Parent);
  ViewRelevance& GetViewRelevance(ViewRelevance& Out, const SceneView& View) const;

  // Collision view. DrawCollision draws one setup under LocalToWorld
  // (nothing when that matrix's determinant is below
  // SpriteCollisionDeterminantThreshold): solid with a coloured material
  // proxy of the frame, else wireframe in Color adjusted for selection.
  virtual void DrawCollision(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector,
                             const CollisionSetup* Setup, const Matrix44& LocalToWorld, const LinearColor& Color,
                             bool Solid);
  // The proxy's own collision setup, when it has one.
  void DrawOwnCollision(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector, bool Solid);
  // What a collision view shows of the proxy: its own setup (solid unless
  // the view is a wireframe view).
  virtual void DrawCollisionView(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector);
  // Whether the proxy keeps a pointer to its component (the instanced one).
  virtual bool KeepsComponent() const { return false; }

  // The members each frame's drawing reads come first, and a single
  // sprite's sections (two at most) are held inside the proxy, so that
  // drawing a proxy touches few cache lines.
  // SpriteProxyDrawFlag and SpriteProxyVertexBufferFlag, from the settings
  // on the creating thread, and SpriteProxyReverseCullingFlag from the
  // component.
  uint32_t Flags = 0;
  // What the proxy's materials need of a view.
  MaterialRelevance Relevance;
  InlineDynArray<SpriteMeshSection, 2> Sections;
  // One per section once drawn, indexed like Sections (null until then).
  DynArray<SpriteTextureMaterialProxy*> MaterialProxies;
  DynArray<SpriteVertex> Vertices;
  // Drawn by the collision view; flipbook updates replace it.
  CollisionSetup* Collision = nullptr;

  // Batches read the factory's uniform block; the buffers are only
  // addressed.
  SpriteVertexFactory Factory;
  SpriteVertexBuffers VertexBuffers;
};

// A section's stand-in for its material: answers the base-texture and
// additional-texture parameters with the section's textures and passes
// every other question to the material's own render proxy.
class SpriteTextureMaterialProxy final : public WrappingMaterialProxy {
 public:
  SpriteTextureMaterialProxy(const MaterialRenderProxy* Parent, const SpriteMeshSection& Section);

  // BaseTextureParameterName: Texture (true even when null);
  // AdditionalTextureParameterName numbered i + 1: AdditionalTextures[i];
  // anything else: the parent's answer.
  bool GetTextureValue(const MaterialParameterInfo& Parameter, const ReflectedObject** Out,
                       const MaterialRenderContext& Context) const override;

  ReflectedObject* Texture;
  InlineDynArray<ReflectedObject*, 4> AdditionalTextures;
  // The parent's cache serial seen last; -1 when re-pointed.
  int32_t ParentSerial = -1;
};

// The collision colour of the collision view (0xff9d95df read as a colour
// word, converted to linear), the solid-mode colour and the smallest
// determinant a drawn collision matrix may have.
LinearColor GetSpriteCollisionColor();
inline constexpr LinearColor SpriteSolidCollisionColor{0.7f, 0.15f, 0.15f, 0.5f};
inline constexpr float SpriteCollisionDeterminantThreshold = 1.0e-8f;

// The per-frame material of a solid collision drawing: its parent's answers
// with the colour parameter (the predefined name Color) set to Color.
class ColoredMaterialProxy final : public WrappingMaterialProxy, public OneFrameResource {
 public:
  ColoredMaterialProxy(const MaterialRenderProxy* Parent, const LinearColor& Color);
  bool GetVectorValue(const MaterialParameterInfo& Parameter, LinearColor* Out,
                      const MaterialRenderContext& Context) const override;

  LinearColor Color;
  InternedName ColorName;
};

// The proxy of a flipbook or single-sprite component: material slots 0 and
// 1 of the component.
class SingleSpriteProxy final : public SpriteRenderProxy {
 public:
  SingleSpriteProxy(const RenderComponentBase& Owner, CollisionSetup* Collision);

  // Render side only. Replaces the sections and vertices by the record's:
  // one section (slot 0) for a split index of -1, else slot 0 over the
  // vertices before the split and slot 1 over the rest. A split index
  // outside 0 .. vertex count is clamped into it.
  void SetDrawRecord(const SpriteDrawRecord& Record, int32_t SplitIndex);

  // Slots 0 and 1 of the component, the default material for an empty slot.
  Material* Materials[2] = {nullptr, nullptr};
};

// The proxy of the spline terrain: one section per record section of the
// component, the records' vertices placed at their destinations.
class SpriteListProxy final : public SpriteRenderProxy {
 public:
  explicit SpriteListProxy(const class SpriteModuleComponentD& Owner);
};

// The proxy of the instanced component: instances with equal material and
// textures share one section; each instance's vertices are placed by its
// matrix, with tangents from its axes (mirrored instances flip the sign
// byte of tangent Z).
class InstancedSpriteProxy final : public SpriteRenderProxy {
 public:
  explicit InstancedSpriteProxy(const class SpriteModuleComponentB& Owner);
  bool KeepsComponent() const override { return true; }
  // The own setup, then every instance's whose setup still exists.
  void DrawCollisionView(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector) override;
  void DrawInstanceCollision(const SceneView& View, int32_t ViewIndex, RenderBatchCollector& Collector, bool Solid);

  const class SpriteModuleComponentB* Component;
  int32_t InstanceCount;
  DynArray<Matrix44> InstanceMatrices;
  DynArray<WeakObjectReference> InstanceCollisionSetups;
};

// Fallback for an instance axis too short to give a direction (squared
// length below the shared SmallSquaredLength).
inline constexpr Vector3 InstanceAxisFallback{0.0f, 0.0f, 1.0f};

// The proxy of a tile-map component: the map and the layer it draws (-1:
// all); the component fills its sections and vertices.
class TileMapProxy final : public SpriteRenderProxy {
 public:
  explicit TileMapProxy(const class TileMapComponent& Owner);

  const TileMap* Map;
  int32_t Layer;
};

// Sends Record (moved from) with SplitIndex to Proxy by the hand-off rule
// in the header comment. With SetCollision the proxy's collision setup
// becomes Collision after the geometry is applied.
void SendSpriteDrawRecord(SingleSpriteProxy& Proxy, SpriteDrawRecord&& Record, int32_t SplitIndex,
                          bool SetCollision, CollisionSetup* Collision);
