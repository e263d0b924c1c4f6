#pragma once
// The components that bring the module's assets into a world: the flipbook
// player, the single sprite, the instanced sprites and the spline terrain
// with its spline (the tile-map component is in tile_map_component.h).
// Constructors only set defaults; the after-load upkeep moves materials of
// older data into material slot 0 and upgrades colours stored linear.
//
// Material slots and referenced textures answer from the assets: an
// override set on a slot always wins; otherwise the flipbook's material, the
// sprite's primary (slot 0) and secondary (slot 1) material, or the
// instanced component's own list.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "core/containers/delegates.h"
#include "host/render/render_component.h"
#include "host/world/scene_component.h"
#include "host/objects/script_delegate.h"
#include "host/curves/spline.h"
#include "sprites/sprite_assets.h"
#include "sprites/sprite_plane.h"
#include "sprites/spline_terrain.h"

// The collision profile the sprite components start with.
extern InternedName SpriteCollisionProfileName;

// The frame rate a flipbook component assumes without a flipbook.
inline constexpr float FlipbookDefaultFramesPerSecond = 15.0f;
// The field of the flipbook component a peer watches.
extern InternedName FlipbookTrackedFieldName;

// Playback flag bits of a flipbook component.
inline constexpr uint32_t FlipbookLooping = 1u << 0;
inline constexpr uint32_t FlipbookPlaysBackwards = 1u << 1;
inline constexpr uint32_t FlipbookPlaying = 1u << 2;

class FlipbookComponent : public RenderComponentBase {
  DECLARE_REFLECTED_CLASS(FlipbookComponent, RenderComponentBase)

 public:
  FlipbookComponent();
  void Serialize(Archive& Ar) override;
  // Below version 10 the component's own material moves into slot 0;
  // below 17 the colour is upgraded.
  void AfterLoad() override;
  int32_t LoadedFormatVersion = SpriteFormatLatest;

  ReflectedObject* GetMaterial(int32_t Slot) const override;
  int32_t GetMaterialCount() const override;
  // The base texture of every key frame's sprite, in key-frame order.
  void GetReferencedTextures(DynArray<ReflectedObject*>& Out, int32_t QualityLevel) const override;

  // Playback. Queries answer 0 (or the default rate) without a flipbook.
  float GetFramesPerSecond() const;
  float GetDuration() const;
  int32_t GetDurationInFrames() const;
  float GetPlayRate() const { return PlayRate; }
  float GetPlaybackTime() const { return PlaybackTime; }
  // The frame (not key frame) at the playback time, within the flipbook.
  int32_t GetFrameIndex() const;
  bool IsLooping() const { return (PlaybackFlags & FlipbookLooping) != 0; }
  bool IsPlaying() const { return (PlaybackFlags & FlipbookPlaying) != 0; }
  bool IsReversing() const { return IsPlaying() && (PlaybackFlags & FlipbookPlaysBackwards) != 0; }

  void Play();
  void PlayFromStart();
  void Reverse();
  void ReverseFromEnd();
  void Stop() { PlaybackFlags &= ~FlipbookPlaying; }
  void SetLooping(bool Looping);
  // Stores the rate only; the key frame follows at the next tick.
  void SetPlayRate(float Rate) { PlayRate = Rate; }
  void SetPlaybackTime(float Seconds);
  void SetPlaybackFrame(int32_t Frame, bool Unused = false);
  // False, changing nothing, when New is the current flipbook or, while
  // registered, the change guard refuses; otherwise rewinds to time 0,
  // refreshes render state and collision, and tells the change notifier
  // and OnAssetChanged.
  bool SetFlipbook(class Flipbook* New);

  // Advances the time (wrapping when looping, stopping and announcing
  // PlaybackFinished at an end otherwise), then updates the key frame.
  void Tick(float DeltaSeconds);
  void TickComponent(float DeltaSeconds, int32_t TickType, TaskEventRef& Completion) override;
  void AdvanceTime(float DeltaSeconds);
  // Recomputes CachedKeyFrameIndex from the time; on a change refreshes the
  // transforms, the collision (when it follows the frames) and render data.
  void UpdateKeyFrameIndex();
  void RefreshCollision();
  // By CollisionFrameMode: none, the first or the current key frame's
  // sprite's collision; also kept in CachedCollisionSetup.
  class CollisionSetup* GetCollisionSetup();
  void AddTrackedFields(TrackedFieldList& Out) const override;

  // Stores the colour and asks for new render data; an equal colour
  // changes nothing.
  void SetSpriteColor(const LinearColor& NewColor);

  // Sockets of the cached key frame's sprite (key frame 0 before the first
  // update); HasSocket and ListSockets look through every key frame. What
  // cannot be answered gets the scene component's default answer.
  Transform& GetSocketTransform(Transform& Out, InternedName Socket, int32_t Space) const override;
  bool DoesSocketExist(InternedName Socket) const override { return HasSocket(Socket); }
  bool HasSocket(InternedName Socket) const;
  bool HasAnySockets() const;
  void ListSockets(DynArray<SocketListEntry>& Out) const;

  // Bounds: the drawn content's under LocalToWorld, united with the
  // collision setup's box when it has one, scaled by BoundsScale.
  BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const override;
  bool CalcBoundsAppliesScale() const override { return true; }
  // A proxy with the current key frame's sprite; render data sends that
  // sprite and the collision cached for it.
  RenderProxy* CreateRenderProxy() override;
  void SendRenderData() override;

  class Flipbook* Flipbook = nullptr;
  ReflectedObject* LegacyMaterial = nullptr;  // data older than version 10
  float PlayRate = 1.0f;
  uint32_t PlaybackFlags = FlipbookLooping | FlipbookPlaying;
  float PlaybackTime = 0.0f;
  int32_t CachedKeyFrameIndex = -1;  // -1: none
  StoredLinearColor Color;
  class CollisionSetup* CachedCollisionSetup = nullptr;
  // Hears the end of a playback that does not loop (not stored).
  ScriptDelegateList PlaybackFinished;
};

// One sprite.
class SpriteModuleComponentC : public RenderComponentBase {
  DECLARE_REFLECTED_CLASS(SpriteModuleComponentC, RenderComponentBase)

 public:
  SpriteModuleComponentC();
  void Serialize(Archive& Ar) override;
  // Below version 8 the component's own material moves into slot 0; below
  // 17 the colour is upgraded.
  void AfterLoad() override;
  int32_t LoadedFormatVersion = SpriteFormatLatest;

  ReflectedObject* GetMaterial(int32_t Slot) const override;
  int32_t GetMaterialCount() const override;
  // The sprite's base texture, then its additional textures.
  void GetReferencedTextures(DynArray<ReflectedObject*>& Out, int32_t QualityLevel) const override;

  // Stores the colour and asks for new render data; an equal colour
  // changes nothing.
  void SetSpriteColor(const LinearColor& NewColor);
  // False for the sprite already set, or while registered when the change
  // guard refuses (RenderComponentBase::RefusesDataChange); otherwise stores
  // it, refreshes render and physics state, tells the change notifier and
  // refreshes the bounds.
  virtual bool SetSprite(class Sprite* New);
  // Has the sprite installed again through SetSprite, so that everything
  // derived from it is remade, unless the sprite is Unchanged (an asset
  // that did not change). A refused re-install keeps the sprite.
  void ReapplyAssetUnless(const ReflectedObject* Unchanged);
  bool HasSprite() const { return Sprite != nullptr; }

  // Sockets of the sprite (see FlipbookComponent).
  Transform& GetSocketTransform(Transform& Out, InternedName Socket, int32_t Space) const override;
  bool DoesSocketExist(InternedName Socket) const override { return HasSocket(Socket); }
  bool HasSocket(InternedName Socket) const;
  bool HasAnySockets() const;
  void ListSockets(DynArray<SocketListEntry>& Out) const;

  // Bounds: the drawn content's under LocalToWorld, united with the
  // collision setup's box when it has one, scaled by BoundsScale.
  BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const override;
  bool CalcBoundsAppliesScale() const override { return true; }
  // A proxy with the sprite's geometry (none without a sprite).
  RenderProxy* CreateRenderProxy() override;
  void SendRenderData() override;
  void SendRenderDataTo(class SingleSpriteProxy& Proxy);

  class Sprite* Sprite = nullptr;
  ReflectedObject* LegacyMaterial = nullptr;  // data older than version 8
  StoredLinearColor Color;
};

// One instance of an instanced sprite component: its transform (the scale
// in the rotation rows, the translation in row 3), sprite, colour and
// material (an index into the component's Materials, -1: none).
struct SpriteInstance {
  REFLECTED_STRUCT_BODY(SpriteInstance)
  float Matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  class Sprite* Sprite = nullptr;
  uint8_t Color[4] = {255, 255, 255, 255};  // R, G, B, A
  int32_t MaterialIndex = -1;

  Matrix44 GetMatrix() const;
  void SetMatrix(const Matrix44& M);
  Color8 GetColor() const { return {Color[0], Color[1], Color[2], Color[3]}; }
};

// Where an instanced component exports its instance data: the owner of each
// instance body (with the kind below), and a callable that gathers the
// instances' world transforms (the first argument is not used).
using InstanceTransformsFunction = BoundFunction<void(int32_t, DynArray<Transform>&)>;
class InstanceDataSink {
 public:
  virtual ~InstanceDataSink() = default;
  virtual void AddBodyOwner(ReflectedObject* Owner, int32_t Kind) = 0;
  virtual void AddTransformsSource(const InstanceTransformsFunction& Source) = 0;
};
inline constexpr int32_t SpriteInstanceBodyOwnerKind = 1;

// Many sprites drawn as instances.
class SpriteModuleComponentB : public RenderComponentBase {
  DECLARE_REFLECTED_CLASS(SpriteModuleComponentB, RenderComponentBase)

 public:
  SpriteModuleComponentB();
  ~SpriteModuleComponentB() override;
  // The bodies belong to this component alone.
  SpriteModuleComponentB& operator=(const SpriteModuleComponentB&) = delete;
  void Serialize(Archive& Ar) override;

  ReflectedObject* GetMaterial(int32_t Slot) const override;
  int32_t GetMaterialCount() const override;
  // Per instance in order: its sprite's base texture and additional ones.
  void GetReferencedTextures(DynArray<ReflectedObject*>& Out, int32_t QualityLevel) const override;

  // Instances. Index-based operations answer false for an index outside
  // the list and change nothing. A transform given in world space is made
  // relative to the component first.
  int32_t AddInstance(const Transform& T, class Sprite* InstanceSprite, ReflectedObject* MaterialOverride,
                      bool WorldSpace, const LinearColor& Color);
  bool RemoveInstance(int32_t Index);
  void ClearInstances();
  bool SetInstanceColor(int32_t Index, const LinearColor& Color, bool MarkDirty);
  bool UpdateInstanceTransform(int32_t Index, const Transform& T, bool WorldSpace, bool MarkDirty, bool Teleport);
  bool GetInstanceTransform(int32_t Index, Transform& Out, bool WorldSpace) const;
  // Orders the instances by Direction . (world position), largest first.
  void SortInstances(const Vector3& Direction);
  class Sprite* GetFirstSprite() const;
  int32_t GetInstanceCount() const { return Instances.GetCount(); }
  // The index of Source's primary material in Materials (appended when
  // missing; -1 without a sprite); an override is set on that slot.
  int32_t FindOrAddMaterialIndex(class Sprite* Source, ReflectedObject* Override);

  // Physics: every instance whose sprite has a collision setup gets a body
  // in the world's physics scene while the physics state exists; body i
  // belongs to instance i.
  bool HasPhysicsState() const override { return PhysicsStateExists; }
  void CreatePhysicsState() override;
  void DestroyPhysicsState() override;
  void RecreateInstanceBodies();
  void DestroyInstanceBodies();
  // After the component moved: the bodies follow (unless Flags bit 0 says
  // the move came from physics), teleporting when Teleport is set.
  void OnTransformUpdated(uint32_t Flags, bool Teleport) override;
  // World transforms of every instance not scaled to zero.
  void GatherInstanceWorldTransforms(int32_t Unused, DynArray<Transform>& Out) const;
  // A callable of GatherInstanceWorldTransforms holding the component
  // weakly: once the component is gone it gathers nothing.
  InstanceTransformsFunction MakeInstanceTransformsCallable() const;
  // For each entry of the body list in order: a body whose owner still
  // exists gives the sink that owner; then every entry gives it the
  // transforms callable. Always false (nothing is exported in place).
  bool ExportInstanceData(InstanceDataSink& Sink) const;
  // Target becomes the transforms callable (empty when it could not be
  // made, the old one released either way).
  void BindInstanceTransformsCallback(InstanceTransformsFunction& Target) const;
  // How often the instance list changed (the host's change notification).
  int32_t GetInstanceChangeCount() const { return InstanceChanges; }

  // Only with at least one instance.
  RenderProxy* CreateRenderProxy() override;
  // The union of every instance sprite's bounds under the instance's
  // matrix and the component's; BoundsScale is not applied.
  BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const override;
  bool CalcBoundsAppliesScale() const override { return true; }

  DynArray<ReflectedObject*> Materials;
  DynArray<SpriteInstance> Instances;
  // The physics body of each instance, parallel to Instances while the
  // physics state exists (null for an instance without one; not stored).
  DynArray<class PhysicsBody*> InstanceBodies;
  // The settings every instance body copies.
  class PhysicsBody* BodyTemplate = nullptr;
  // Whether the proxy keeps each instance's matrix and collision setup for
  // the collision view.
  bool KeepsInstanceData = true;

 private:
  class PhysicsBody* CreateInstanceBody(int32_t Index, const SpriteInstance& Instance, class PhysicsScene* Scene);
  Transform InstanceWorldTransform(const SpriteInstance& Instance) const;
  void OnInstancesChanged() { ++InstanceChanges; }
  bool PhysicsStateExists = false;
  int32_t InstanceChanges = 0;
};

// The spline the terrain follows; whoever edits it calls NotifyChanged.
class SpriteModuleComponentE : public SceneComponent {
  DECLARE_REFLECTED_CLASS(SpriteModuleComponentE, SceneComponent)

 public:
  SpriteModuleComponentE() = default;

  // Rebuilds the spline's distance table and runs the change callback.
  void NotifyChanged();

  Spline Path;
  // Installed by the terrain; empty until then.
  BoundFunction<void()> OnSplineChanged;
};

// One drawn section of the terrain: sprite records sharing a material.
struct SpriteRecordSection {
  DynArray<SpriteDrawRecord> Records;
  ReflectedObject* Material = nullptr;
  int32_t DrawOrder = 0;
};

// Sprites laid along a spline (the spline terrain).
class SpriteModuleComponentD : public RenderComponentBase {
  DECLARE_REFLECTED_CLASS(SpriteModuleComponentD, RenderComponentBase)

 public:
  SpriteModuleComponentD();
  void Serialize(Archive& Ar) override;
  // Below version 17 the colour is upgraded.
  void AfterLoad() override;
  int32_t LoadedFormatVersion = SpriteFormatLatest;

  SpriteModuleEntryList* TerrainRuleList = nullptr;
  uint8_t ClosedLoop = 0;
  uint8_t FillInterior = 1;
  SpriteModuleComponentE* SplineComponent = nullptr;
  int32_t RandomSeed = 0;
  float PieceOverlap = 100.0f;
  StoredLinearColor Color;
  int32_t DistanceSamplesPerSegment = 8;
  uint8_t CollisionMode = SpriteCollisionNewSetup;
  float CollisionThickness = 200.0f;
  class CollisionSetup* CollisionSetupRef = nullptr;
  // Drawn sections, rebuilt with the terrain (not stored).
  DynArray<SpriteRecordSection> DrawSections;

  // A proxy of the draw sections.
  RenderProxy* CreateRenderProxy() override;

  // The terrain (sprites/spline_terrain.h). Registration enters the scene,
  // installs Rebuild as the spline's change callback (through a weak
  // reference) and rebuilds; unregistration leaves the scene and clears the
  // callback.
  void OnRegister() override;
  void OnUnregister() override;
  void Rebuild();
  // The spline's frame at Distance (clamped to the spline), turned by the
  // module's fixed frame rotation: local -x forward, local z away from the
  // plane's normal side within the plane.
  Transform& GetTransformAtDistance(Transform& Out, float Distance) const;
  // Moves every key of the spline (value and tangents) onto the sprite
  // plane; updates the spline when anything moved.
  void FlattenSpline();
  void BuildSpriteGeometryAndCollision(const DynArray<TerrainRun>& Runs);
  void AddCollisionOutline(const DynArray<Vector2>& Outline);
  void AddFillCollision(const DynArray<Vector2>& Outline, const DynArray<float>& Values,
                        const DynArray<Vector2>& Triangles);
  // A convex hull of the collision setup: the piece's points at both ends
  // of the collision thickness along the plane normal.
  void AddExtrudedHull(const DynArray<Vector2>& Piece);
  // The bounds and render state follow the rebuilt geometry.
  void NotifyGeometryChanged();
  // Guarded like the other colour setters: stores the colour and writes it
  // into every draw record.
  void SetColor(const LinearColor& NewColor);
  int32_t GetRebuildCount() const { return Rebuilds; }
  int32_t GetGeometryChangeCount() const { return GeometryChanges; }

  // Bounds: the drawn content's under LocalToWorld, united with the
  // collision setup's box when it has one, scaled by BoundsScale.
  BoxSphereBounds& CalcBounds(BoxSphereBounds& Out, const Transform& LocalToWorld) const override;
  bool CalcBoundsAppliesScale() const override { return true; }

  // The runs and placed sprites of the last rebuild (not stored).
  DynArray<TerrainRun> LastRuns;

 private:
  int32_t Rebuilds = 0;
  int32_t GeometryChanges = 0;
};

// The rule list new terrains use (a 36-character path), loaded once per
// process.
inline constexpr const char16_t* DefaultTerrainRuleListPath = u"/Sprites/Terrain/DefaultTerrainRules";
SpriteModuleEntryList* GetDefaultTerrainRuleList();
