#pragma once
// The render proxy: the copy of a drawn component that the rendering layer
// keeps. The component makes it when its render state is created
// (RenderComponentBase::CreateRenderState), the host owns it from then on,
// and everything after construction (updates, drawing, destruction) runs on
// the render side. A proxy never reads its component after construction:
// what it needs is copied in by the constructor or sent as render data.
//
// Drawing state. Besides its owners the proxy copies, from a drawn
// component (RenderComponentBase::ProxySettings), the bytes the drawing
// code reads each frame: the priority byte (depth-priority group in the
// high four bits; bit 2: views owned by one of the proxy's owners use
// OwnerDepthPriorityGroup instead), selection and hover, the collision-view
// mode, the shadow and owner-visibility bits and the show flag of its kind;
// and the component's local-to-world matrix. IsShownInView and
// QueryViewFlag answer from them for one view (host/render/scene_drawing.h).
//
// Threads: constructed on the component's thread; used and destroyed on the
// render side only.
#include <cstddef>
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "core/math/transform_math.h"

class SceneComponent;
class ReflectedObject;
struct SceneView;

// What a proxy shows in the collision view.
inline constexpr uint8_t CollisionViewModeNone = 0;
inline constexpr uint8_t CollisionViewModeCollisionOnly = 1;  // collision shapes instead of geometry
inline constexpr uint8_t CollisionViewModeWithGeometry = 2;   // collision shapes beside the geometry

// Priority-byte bit: views of one of the proxy's owners use the owner group.
inline constexpr uint8_t ProxyPriorityUseOwnerGroup = 1u << 2;

// The drawing state a component hands to its proxy.
struct RenderProxySettings {
  uint8_t PriorityByte = 0;             // depth-priority group << 4, ProxyPriorityUseOwnerGroup
  uint8_t OwnerDepthPriorityGroup = 0;  // 0..7
  bool Selected = false;
  bool Hovered = false;
  uint8_t CollisionViewMode = CollisionViewModeNone;
  bool CastShadow = true;
  bool OwnerOnlySee = false;  // shown only in views owned by one of the owners
  bool OwnerNoSee = false;    // hidden in views owned by one of the owners
  bool Editor = false;        // drawn only where the view shows editor objects
  bool SelectionOutline = true;
  bool StateFlag = false;     // the component carries a pending-state flag

  // Whether the collision view draws the proxy's collision shapes.
  bool ShowsCollisionShapes() const {
    return CollisionViewMode == CollisionViewModeCollisionOnly || CollisionViewMode == CollisionViewModeWithGeometry;
  }
  bool ReverseCulling = false;  // the component is drawn mirrored
  uint8_t ShowFlag = 0;       // the view show flag (ViewShowFlag) of the proxy's kind
};

class RenderProxy {
 public:
  // Copies what the rendering layer needs of Owner: the objects it is drawn
  // for (its owning entity, when it has one) and its visibility byte.
  explicit RenderProxy(const SceneComponent& Owner);
  // A proxy made without a component (render-side objects and tests): no
  // owners, visible, default drawing state, the identity matrix.
  RenderProxy();
  virtual ~RenderProxy();
  RenderProxy(const RenderProxy&) = delete;
  RenderProxy& operator=(const RenderProxy&) = delete;

  // The proxy's own size plus 8 bytes per reserved owner entry; derived
  // proxies add their heap blocks.
  virtual size_t GetMemoryFootprint() const;
  // Render side, once, right after the host made the proxy: the proxy makes
  // its GPU resources. The base makes none.
  virtual void CreateRenderResources() {}

  const DynArray<const ReflectedObject*>& GetOwners() const { return Owners; }
  bool IsVisible() const { return Visible; }
  bool HasOwner(const ReflectedObject* Object) const { return Object && Owners.Contains(Object); }

  // Visible, of a kind View shows (its show flag), and not hidden from View
  // by the owner rules or the view's hidden-proxy list.
  bool IsShownInView(const SceneView& View) const;
  // Whether the proxy casts a shadow in View (it casts one and the view
  // shows shadows).
  bool QueryViewFlag(const SceneView& View) const;
  // The depth-priority group (0..7) the proxy draws with in View.
  uint8_t GetDepthPriorityGroup(const SceneView& View) const;
  // The proxy's drawing bits as one byte for its uniform block: bit 0 it
  // casts a shadow, bit 1 it is drawn mirrored, bit 2 it carries the
  // pending-state flag.
  uint8_t QueryFlagByte() const;

  const RenderProxySettings& GetSettings() const { return Settings; }
  // Tests and the host set these before the proxy draws.
  RenderProxySettings& EditSettings() { return Settings; }
  // The owning component's local-to-world matrix at construction; the host
  // updates it when the component moves.
  Matrix44 LocalToWorld;

 protected:
  size_t GetBaseAllocatedSize() const { return size_t(Owners.GetCapacity()) * 8u; }

 private:
  DynArray<const ReflectedObject*> Owners;
  bool Visible = true;
  RenderProxySettings Settings;
};

// The per-primitive uniform block a proxy's uniform resource is made from:
// 560 bytes, 16-byte aligned, every byte written by
// BuildPrimitiveUniformBlock (padding and unused custom values zero).
struct alignas(16) PrimitiveUniformBlock {
  Matrix44 LocalToWorld;
  Matrix44 LocalToWorldTransposed;
  Matrix44 PreviousLocalToWorld;
  Matrix44 PreviousLocalToWorldTransposed;
  Vector4 ActorPosition;     // w 0
  Vector4 WorldBoundsMin;    // centre - extent, w 0
  Vector4 WorldBoundsMax;    // centre + extent, w 0
  Vector4 LocalBoundsMin;    // w 0
  Vector4 LocalBoundsMax;    // w 0
  Vector4 Direction;         // normalised, w 0
  Vector4 Scales;            // row lengths of LocalToWorld, w 0
  Vector4 InverseScales;     // 0 for a scale at or below the threshold
  float DeterminantSign;     // +1 or -1
  uint8_t Flags[4];
  uint32_t LightingMaskA;
  uint32_t LightingMaskB;
  int32_t Value;             // never negative
  int32_t SceneValue;        // the scene's value of the primitive, as given
  uint32_t Reserved[6];
  uint32_t CustomValues[32];
};
static_assert(sizeof(PrimitiveUniformBlock) == 560);

struct PrimitiveUniformInput {
  Matrix44 LocalToWorld;
  Matrix44 PreviousLocalToWorld;
  Vector3 ActorPosition{0, 0, 0};
  BoxSphereBounds WorldBounds;
  Vector3 LocalBoundsMin{0, 0, 0};
  Vector3 LocalBoundsMax{0, 0, 0};
  Vector3 Direction{0, 0, 1};
  uint8_t Flags[4] = {};
  uint32_t LightingMaskA = 0;
  uint32_t LightingMaskB = 0;
  int32_t Value = 0;
  int32_t SceneValue = 0;
  const uint32_t* CustomValues = nullptr;
  int32_t CustomValueCount = 0;  // at most 32 are taken
};

// A direction whose squared length is not above this becomes DefaultDirection.
inline constexpr float PrimitiveDirectionThreshold = 1.0e-8f;
inline constexpr Vector3 PrimitiveDefaultDirection{0.0f, 0.0f, 1.0f};
// A scale not above this gets an inverse of 0.
inline constexpr float PrimitiveScaleThreshold = 1.0e-8f;

// Fills Out completely from Input; answers the custom values taken.
int32_t BuildPrimitiveUniformBlock(PrimitiveUniformBlock& Out, const PrimitiveUniformInput& Input);

// What the scene knows of a registered primitive beyond its proxy: its
// local-to-world matrix of the previous frame, a flag byte and a value. A
// scene answers false for a primitive it does not hold.
struct ScenePrimitiveInfo {
  Matrix44 PreviousLocalToWorld;
  uint8_t FlagByte = 0;
  int32_t Value = 0;
  uint8_t Unused = 0;
};
class ScenePrimitiveQuery {
 public:
  virtual ~ScenePrimitiveQuery() = default;
  virtual bool QueryPrimitive(const void* Primitive, ScenePrimitiveInfo& Out) const = 0;
};

// The scene-update lock: the game thread holds it while it hands a frame's
// render data to the proxies of the scene, so that no two such hand-overs
// interleave.
class CriticalSection;
CriticalSection& GetSceneUpdateLock();
