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
#include "host/render_proxy.h"
#include "sprites/sprite_plane.h"
#include "sprites/sprite_vertex_buffers.h"

class CollisionSetup;
class RenderComponentBase;
class Sprite;

// A record of Source's geometry: zero destination, its base and additional
// textures, the default colour and its render vertices. A null sprite
// leaves Record unchanged.
void InitDrawRecordFromSprite(SpriteDrawRecord& Record, const Sprite* Source);

class SpriteRenderProxy : public RenderProxy {
 public:
  SpriteRenderProxy(const RenderComponentBase& Owner, CollisionSetup* Collision);

  size_t GetMemoryFootprint() const override;

  // Render side, once after creation: with SpriteProxyVertexBufferFlag and
  // vertices, uploads them and describes the buffers.
  void CreateRenderResources();
  // Render side, after the sections and vertices were rebuilt: with
  // SpriteProxyVertexBufferFlag and vertices, uploads them (recreating the
  // buffers and the factory's description only when the count changed).
  void RefreshSections();

  SpriteVertexBuffers VertexBuffers;
  SpriteVertexFactory Factory;

  DynArray<SpriteMeshSection> Sections;
  DynArray<SpriteVertex> Vertices;
  // Drawn by the collision view; flipbook updates replace it.
  CollisionSetup* Collision = nullptr;
  // SpriteProxyDrawFlag and SpriteProxyVertexBufferFlag, from the settings
  // on the creating thread.
  uint32_t Flags = 0;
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

  ReflectedObject* Materials[2] = {nullptr, nullptr};
};

// Sends Record (moved from) with SplitIndex to Proxy by the hand-off rule
// in the header comment. With SetCollision the proxy's collision setup
// becomes Collision after the geometry is applied.
void SendSpriteDrawRecord(SingleSpriteProxy& Proxy, SpriteDrawRecord&& Record, int32_t SplitIndex,
                          bool SetCollision, CollisionSetup* Collision);
