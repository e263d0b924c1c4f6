// The subsystems the scene's world ticks, each with one outcome checked
// every frame: a cloth sheet dropped onto a sphere under gravity and wind,
// which settles draped over it; a flipbook component; a tile map whose
// cells are painted and cleared, its collision rebuilt; a geometry sequence
// driven by its timeline section; the world's scored object manager over
// the scene's components; and shared-pose slot rows whose participants
// change state.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "cloth/cloth_config.h"
#include "cloth/cloth_simulation.h"
#include "core/math/transform_math.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"
#include "host/render/material.h"
#include "host/physics/collision_setup.h"
#include "host/world/world.h"
#include "geometry_sequence/geometry_sequence_component.h"
#include "geometry_sequence/tests/sequence_test_support.h"
#include "geometry_sequence/timeline/geometry_sequence_timeline.h"
#include "host/objects/enum_object.h"
#include "host/world/timeline_player.h"
#include "scene/scene_contents.h"
#include "sprites/sprite_collision.h"
#include "sprites/sprite_components.h"
#include "sprites/tile_geometry.h"
#include "sprites/tile_map_component.h"
#include "support/scored_object_manager.h"
#include "support/slot_rows.h"

// The slot rows' behaviour of the scene: participant i walks in the
// frames of [16k, 16k + 16) with k + i odd, and idles otherwise.
class SceneSlotBehaviour : public SlotRowBehaviour {
  DECLARE_REFLECTED_CLASS(SceneSlotBehaviour, SlotRowBehaviour)

 public:
  SceneSlotBehaviour() = default;
  EnumObject* GetStateEnumNative() override { return States(); }
  void ChooseStateNative(int32_t& OutState, PlaceableObject* Participant, uint8_t CurrentState, uint8_t OnDemandState,
                         bool& Apply) override {
    (void)CurrentState;
    (void)OnDemandState;
    OutState = StateOf(Participant);
    Apply = true;
  }
  static constexpr int32_t Idle = 0;
  static constexpr int32_t Walk = 1;
  static EnumObject* States() {
    static EnumObject* const Made = [] {
      EnumObject* Enum = ConstructObject<EnumObject>(GetDefaultObjectOwner(), u"SceneSlotStates");
      SetObjectHeld(Enum, true);
      Enum->AddValue(InternedName(u"Idle"), Idle);
      Enum->AddValue(InternedName(u"Walk"), Walk);
      return Enum;
    }();
    return Made;
  }
  // What the behaviour answers this frame (the participants and the frame
  // are the scene's).
  static int32_t StateOf(const PlaceableObject* Participant);
  static const PlaceableObject* Participants[2];
  static uint64_t Frame;
};
DEFINE_REFLECTED_CLASS(SceneSlotBehaviour, u"/Script/SceneTesting", ClassFlagNative)

const PlaceableObject* SceneSlotBehaviour::Participants[2] = {nullptr, nullptr};
uint64_t SceneSlotBehaviour::Frame = 0;

int32_t SceneSlotBehaviour::StateOf(const PlaceableObject* Participant) {
  const int32_t Index = Participant == Participants[1] ? 1 : 0;
  return ((Frame / 16) + uint64_t(Index)) % 2 == 1 ? Walk : Idle;
}

namespace {

// A sheet of Size x Size particles over Extent at Height above a sphere of
// Radius at the origin; the wind blows along +x.
struct ClothScene {
  static constexpr int32_t Size = 9;
  static constexpr float Extent = 30.0f;
  static constexpr float Height = 14.0f;
  static constexpr float Radius = 10.0f;

  ClothMaterialConfig* Material = nullptr;
  ClothSolverConfig* SolverConfig = nullptr;
  ClothAsset Asset;
  ClothSimulation Simulation;
  ClothSimulationContext Context;
  double PeakEnergy = 0.0;
  bool Registered = false;

  void Build() {
    Material = ConstructObject<ClothMaterialConfig>(GetDefaultObjectOwner());
    SolverConfig = ConstructObject<ClothSolverConfig>(GetDefaultObjectOwner());
    SolverConfig->UseLocalSpace = 0;
    SolverConfig->SubstepCount = 1;
    SolverConfig->IterationCount = 4;
    Asset.Configs.Add({ClothMaterialConfig::ClassName, Material});
    Asset.Configs.Add({ClothSolverConfig::ClassName, SolverConfig});
    const float Step = Extent / float(Size - 1);
    for (int32_t Y = 0; Y < Size; ++Y)
      for (int32_t X = 0; X < Size; ++X)
        Asset.Mesh.Positions.Add({(float(X) - 0.5f * float(Size - 1)) * Step, (float(Y) - 0.5f * float(Size - 1)) * Step,
                                  Height});
    Asset.Mesh.VertexCount = Size * Size;
    for (int32_t I = 0; I < Asset.Mesh.VertexCount; ++I) Asset.Mesh.Normals.Add({0.0f, 0.0f, 1.0f});
    for (int32_t Y = 0; Y + 1 < Size; ++Y)
      for (int32_t X = 0; X + 1 < Size; ++X) {
        const int32_t A = Y * Size + X, B = A + 1, C = A + Size + 1, D = A + Size;
        for (const int32_t V : {A, B, C, A, C, D}) Asset.Mesh.Indices.Add(V);
      }
    Asset.Mesh.Collision.Spheres.Add({0, Radius, {0, 0, 0}});
    Asset.BoneMap = {0};
    Context.BoneTransforms.Add(IdentityTransform);
    Context.DeltaTime = float(SceneFrameTime);
    Context.WindVelocity = {50.0f, 0.0f, 0.0f};
    Registered = Simulation.RegisterAsset(&Asset, Context, 0);
  }

  // Kinetic energy of the sheet now.
  double Energy() const {
    const ClothSolver& Solver = *Simulation.Solver;
    double E = 0.0;
    for (int32_t I = 0; I < Solver.ParticleCount; ++I) {
      const Vector3& V = Solver.Velocities[I];
      E += 0.5 * Solver.Masses[I] * (double(V.x) * V.x + double(V.y) * V.y + double(V.z) * V.z);
    }
    return E;
  }

  void Release() {
    Simulation.ReleaseAll();
    if (Material) Material->MarkForDisposal();
    if (SolverConfig) SolverConfig->MarkForDisposal();
    Material = nullptr;
    SolverConfig = nullptr;
  }
};

// The frames of the flipbook: 2 + 1 + 3 frames at 8 a second, looping.
struct FlipbookScene {
  Flipbook* Book = nullptr;
  FlipbookComponent* Component = nullptr;
  float Expected = 0.0f;

  // The sprites' default materials, which a project's content would hold,
  // stored once where the sprite module loads them from.
  static void StoreDefaultMaterials() {
    static const bool Stored = [] {
      bool All = true;
      for (const char16_t* Path : {DefaultSpriteMaterialPath, DefaultSecondaryMaterialPath}) {
        ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, Path);
        const char16_t* Name = Path;
        for (const char16_t* C = Path; *C; ++C)
          if (*C == u'/') Name = C + 1;
        ConstructObject<Material>(Package, Name);
        All = SavePackageToStore(Package) && All;
      }
      return All;
    }();
    (void)Stored;
  }

  void Build(World& Scene) {
    StoreDefaultMaterials();
    Book = ConstructObject<Flipbook>(&Scene);
    Book->FramesPerSecond = 8.0f;
    for (int32_t Count : {2, 1, 3}) {
      Sprite* FrameSprite = ConstructObject<Sprite>(&Scene);
      FrameSprite->CollisionSetup = ConstructObject<CollisionSetup>(&Scene);
      Book->KeyFrames.Add(FlipbookKeyFrame{});
      Book->KeyFrames.Last().FrameSprite = FrameSprite;
      Book->KeyFrames.Last().FrameCount = Count;
    }
    Component = ConstructObject<FlipbookComponent>(&Scene);
    Component->SetFlipbook(Book);
    Component->SetLooping(true);
    Component->RegisterWithWorld(&Scene);
    Component->SetTickEnabled(true);
    Component->PlayFromStart();
  }
};

// A 4 x 4 map of 32-pixel cells with one layer; its tile set's only tile
// carries a box of the cell's size.
struct TileMapScene {
  TileSet* Set = nullptr;
  TileMapComponent* Component = nullptr;
  int32_t Painted = 0;

  bool Build(World& Scene) {
    Set = ConstructObject<TileSet>(&Scene);
    Set->PerTileRecords.AddDefaulted(1);
    SpriteShapeRecord Box;
    Box.ShapeType = SpriteShapeBox;
    Box.BoxPosition[0] = 16;
    Box.BoxPosition[1] = 16;
    Box.BoxSize[0] = 32;
    Box.BoxSize[1] = 32;
    Set->PerTileRecords[0].CollisionShapes.Add(Box);
    Component = ConstructObject<TileMapComponent>(&Scene);
    if (!Component->CreateNewTileMap(4, 4, 32, 32, 1.0f, true)) return false;
    Component->SetLayerCollision(0, true, false, 0.0f, false, 0.0f, false);
    return Component->RegisterWithWorld(&Scene);
  }

  // The first 16 frames of each 32 paint the cells in row order, the next
  // 16 clear them again in the same order. The collision is
  // rebuilt each time.
  void Edit(uint64_t Frame) {
    const int32_t Cell = CellOf(Frame);
    TileCell Tile;
    const bool Paint = Painting(Frame);
    if (Paint) MakeTileCell(Tile, 0, Set, false, false, false);
    Component->SetTile(Cell % 4, Cell / 4, 0, Tile);
    Component->NotifyAttachedHelperAndRefresh();
    Painted = Paint ? Cell + 1 : 15 - Cell;
  }
  // The scene's frames count from 1.
  static int32_t CellOf(uint64_t Frame) { return int32_t((Frame - 1) % 16); }
  static bool Painting(uint64_t Frame) { return ((Frame - 1) / 16) % 2 == 0; }
};

// A sequence of three frames half a second apart (one second long) played
// by a timeline section from frame 0 on, at the scene's rate.
struct GeometrySequenceScene {
  static constexpr FrameRate Rate{64, 1};
  PlaceableObject* Owner = nullptr;
  GeometrySequence* Sequence = nullptr;
  GeometrySequenceComponent* Component = nullptr;
  GeometrySequenceSection* Section = nullptr;
  TimelineAsset* Timeline = nullptr;
  TimelinePlayer Player;
  int32_t HandOvers = 0;

  bool Build(World& Scene) {
    Owner = Scene.SpawnEntity(PlaceableObject::StaticClass());
    if (!Owner) return false;
    Sequence = ConstructObject<GeometrySequence>(Owner);
    Sequence->Tracks.Add(MakeStreamedTrack(Owner, {0.0f, 0.5f, 1.0f}));
    Component = ConstructObject<GeometrySequenceComponent>(Owner);
    Component->Sequence = Sequence;
    Component->LoopDuration = 1.0f;
    if (!Component->RegisterWithWorld(&Scene)) return false;
    Timeline = ConstructObject<TimelineAsset>(Owner);
    Timeline->TickResolution = Rate;
    auto* Track = ConstructObject<GeometrySequenceTrack>(Timeline);
    Timeline->Tracks.Add(Track);
    Section = static_cast<GeometrySequenceSection*>(Track->CreateNewSection());
    Section->InitialPlacement(Track->Sections, 0, 1 << 20, -1);
    Section->Params.Sequence = Sequence;
    Track->AddSection(Section);
    Track->Binding = {Guid{0x5CE1, 0, 0, 0}, 3, 4};
    Player.BindObjects(Track->Binding, {Owner});
    Player.Compile(*Timeline);
    return true;
  }

  void Evaluate(uint64_t Frame) {
    TimelineEvaluationContext Context;
    Context.Rate = Rate;
    Context.Frame = int32_t(Frame);
    Player.Evaluate(Context);
  }
};

// Three of the scene's components scored by their distance to a viewpoint
// that moves along x.
struct ScoredScene {
  ScoredObjectManager* Manager = nullptr;
  ReflectedObject* Objects[3] = {};
  float Positions[3] = {0.0f, 10.0f, 20.0f};

  static float Viewer(uint64_t Frame) { return float(Frame % 40) * 0.5f; }
};

// One row set of two states, its participants two placeables with a
// skinned component each.
struct SlotRowScene {
  SampledMesh Mesh;
  AnimationAsset Cycle{String(u"SceneCycle"), 2.0f};
  AnimationAsset Stride{String(u"SceneStride"), 1.0f};
  SlotRowSetup* Setup = nullptr;
  PerContextSlotRowManager* Manager = nullptr;
  ReflectedObject* Key = nullptr;
  PlaceableObject* Participants[2] = {};

  bool Build(World& Scene) {
    const Vector3 Corners[] = {{-1, -1, 0}, {1, 1, 2}, {0, 0, 1}};
    MeshLodDescription Lod;
    Lod.Positions = Corners;
    Lod.TextureCoordinateChannels = 0;
    if (Mesh.AddLod(Lod) != MeshDataFault::None) return false;
    Mesh.SetName(String(u"SceneBody"));
    Setup = ConstructObject<SlotRowSetup>(&Scene);
    Key = ConstructObject<EnumObject>(&Scene, u"SceneSlotKey");
    Setup->Options.BlendingEnabled = 0;
    SlotRowSetupEntry Entry;
    Entry.Key = Key;
    Entry.Mesh = &Mesh;
    Entry.BehaviourClass = SceneSlotBehaviour::StaticClass();
    Entry.BlendInstanceClass = SlotBlendInstance::StaticClass();
    Entry.AdditiveInstanceClass = SlotAdditiveInstance::StaticClass();
    for (auto [State, Animation] : {std::pair{SceneSlotBehaviour::Idle, &Cycle}, std::pair{SceneSlotBehaviour::Walk, &Stride}}) {
      SlotStateSetup& Added = Entry.States[Entry.States.AddDefaulted()];
      Added.State = uint8_t(State);
      SlotVariationSetup Variation;
      Variation.Animation = Animation;
      Variation.Count = 1;
      Added.Variations.Add(Variation);
    }
    Setup->Entries.Add(Entry);
    if (!PerContextSlotRowManager::CreateForContext(Setup, Setup)) return false;
    Manager = PerContextSlotRowManager::GetForContext(Setup);
    if (!Manager) return false;
    for (int32_t i = 0; i < 2; ++i) {
      Participants[i] = Scene.SpawnEntity(GetPlaceableObjectClass());
      auto* Skin = ConstructObject<SampledMeshComponent>(Participants[i]);
      Skin->SetMesh(&Mesh);
      Skin->SetTickEnabled(true);
      SceneSlotBehaviour::Participants[i] = Participants[i];
      Manager->RegisterParticipant(Participants[i], Key);
    }
    return true;
  }

  static SampledMeshComponent* SkinOf(const PlaceableObject* Participant) {
    for (Component* Owned : Participant->GetComponents())
      if (auto* Skin = CastObject<SampledMeshComponent>(static_cast<ReflectedObject*>(Owned))) return Skin;
    return nullptr;
  }
};

class SubsystemSceneContent final : public SceneContent {
 public:
  void Build(SceneEngine& Engine, World& Scene) override {
    Cloth.Build();
    Engine.Check(SceneStep::ClothSettles, Cloth.Registered, "the cloth asset was not registered");
    Flipbooks.Build(Scene);
    Engine.Check(SceneStep::TileMapCollision, Tiles.Build(Scene), "the tile map could not be made");
    Engine.Check(SceneStep::GeometrySequencePlays, Sequences.Build(Scene), "the geometry sequence could not be placed");
    BuildScored(Engine, Scene);
    Engine.Check(SceneStep::SlotRows, Slots.Build(Scene), "the slot rows could not be made for the world");
  }

  void BeforeTick(SceneEngine& Engine) override {
    const uint64_t Frame = Engine.GetFrame();
    if (Cloth.Registered) Cloth.Simulation.Tick(Cloth.Context);
    if (Tiles.Component) Tiles.Edit(Frame);
    if (Sequences.Section) Sequences.Evaluate(Frame);
    if (Scored.Manager) {
      Viewpoint Here;
      Here.Location = {ScoredScene::Viewer(Frame), 0.0f, 0.0f};
      Scored.Manager->Update(std::span<const Viewpoint>(&Here, 1));
    }
    SceneSlotBehaviour::Frame = Frame;
  }

  void AfterTick(SceneEngine& Engine) override {
    CheckCloth(Engine);
    CheckFlipbook(Engine);
    CheckTiles(Engine);
    CheckSequence(Engine);
    CheckScored(Engine);
    CheckSlots(Engine);
  }

  void Teardown(SceneEngine& Engine) override {
    (void)Engine;
    Cloth.Release();
    for (Component* Registered : {static_cast<Component*>(Flipbooks.Component), static_cast<Component*>(Tiles.Component),
                                  static_cast<Component*>(Sequences.Component)}) {
      if (!Registered) continue;
      Registered->UnregisterFromWorld();
      Registered->MarkForDisposal();
    }
    Flipbooks.Component = nullptr;
    Tiles.Component = nullptr;
    if (Sequences.Section) Sequences.Player.Stop();
    Sequences.Component = nullptr;
    if (Scored.Manager)
      for (ReflectedObject* Object : Scored.Objects) Scored.Manager->UnregisterObject(Object);
    SceneSlotBehaviour::Participants[0] = SceneSlotBehaviour::Participants[1] = nullptr;
  }

 private:
  // Every particle stays finite and outside the sphere; the sheet's energy
  // falls, once it has landed, far below its peak.
  void CheckCloth(SceneEngine& Engine) {
    if (!Cloth.Registered) return;
    const ClothSolver& Solver = *Cloth.Simulation.Solver;
    int32_t Wrong = 0;
    for (int32_t I = 0; I < Solver.ParticleCount; ++I) {
      const Vector3& P = Solver.Positions[I];
      const float Distance = std::sqrt(P.x * P.x + P.y * P.y + P.z * P.z);
      Wrong += !(std::isfinite(Distance) && Distance >= ClothScene::Radius - 1.0f);
    }
    Engine.Check(SceneStep::ClothSettles, Wrong == 0, "a cloth particle is not finite or inside the sphere");
    const double Energy = Cloth.Energy();
    Cloth.PeakEnergy = std::max(Cloth.PeakEnergy, Energy);
    if (Engine.GetFrame() >= ClothSettledFrame) {
      Engine.Check(SceneStep::ClothSettles, Energy < 0.05 * Cloth.PeakEnergy, "the cloth has not settled");
    }
  }

  // The playback time advances by the frame's step and wraps at the
  // flipbook's length; the frame shown is the one of that time.
  void CheckFlipbook(SceneEngine& Engine) {
    FlipbookComponent& C = *Flipbooks.Component;
    // Landing on the end stays there; the step after wraps.
    Flipbooks.Expected += float(SceneFrameTime);
    if (Flipbooks.Expected > C.GetDuration()) Flipbooks.Expected -= C.GetDuration();
    const int32_t ExpectedFrame = std::min(int32_t(Flipbooks.Expected * 8.0f), 5);
    const bool Advanced = C.IsPlaying() && std::fabs(C.GetPlaybackTime() - Flipbooks.Expected) < 1e-3f;
    if (!Advanced || C.GetFrameIndex() != ExpectedFrame) {
      char Text[96];
      std::snprintf(Text, sizeof(Text), "time %.4f frame %d, expected %.4f frame %d", double(C.GetPlaybackTime()),
                    C.GetFrameIndex(), double(Flipbooks.Expected), ExpectedFrame);
      Engine.Check(SceneStep::SpriteFlipbook, false, Text);
    } else {
      Engine.Check(SceneStep::SpriteFlipbook, true, "");
    }
  }

  // The layer's collision holds one box per painted cell, the newest at
  // the centre of its cell.
  void CheckTiles(SceneEngine& Engine) {
    if (!Tiles.Component || !Tiles.Component->TileMapAsset) return;
    const CollisionSetup* Setup = Tiles.Component->TileMapAsset->CollisionSetup;
    const int32_t Boxes = Setup ? Setup->Boxes.GetCount() : 0;
    bool Placed = true;
    if (Boxes > 0 && TileMapScene::Painting(Engine.GetFrame())) {
      const int32_t Cell = TileMapScene::CellOf(Engine.GetFrame());
      const CollisionBoxElement& Newest = Setup->Boxes[Boxes - 1];
      Placed = std::fabs(Newest.Center.x - float(32 * (Cell % 4) + 16)) < 1e-3f &&
               std::fabs(Newest.Center.z - float(-32 * (Cell / 4) - 16)) < 1e-3f;
    }
    if (Boxes != Tiles.Painted || !Placed) {
      char Text[96];
      std::snprintf(Text, sizeof(Text), "%d collision boxes for %d painted cells%s", Boxes, Tiles.Painted,
                    Placed ? "" : ", the newest misplaced");
      Engine.Check(SceneStep::TileMapCollision, false, Text);
    } else {
      Engine.Check(SceneStep::TileMapCollision, true, "");
    }
  }

  // The section drives the component: its time is the section's mapping of
  // the timeline's frame into the looping sequence, the track shows the
  // frame at or before that time, and the render side got the time.
  void CheckSequence(SceneEngine& Engine) {
    GeometrySequenceComponent* C = Sequences.Component;
    if (!C) return;
    const float Expected = Sequences.Section->MapTimeToSequence(1.0f, {int32_t(Engine.GetFrame()), 0.0f},
                                                                GeometrySequenceScene::Rate);
    const int32_t ExpectedFrame = std::min(int32_t(std::floor(Expected * 2.0f)), 2);
    const bool Driven = C->IsExternallyDriven() && std::fabs(C->CurrentTime - Expected) < 1e-4f;
    const bool Shown = !C->TrackSettings.IsEmpty() && C->TrackSettings[0].FrameIndex == ExpectedFrame;
    const bool HandedOver = C->GetHandOverCount() == Sequences.HandOvers + 1;
    Sequences.HandOvers = C->GetHandOverCount();
    if (!Driven || !Shown || !HandedOver) {
      char Text[128];
      std::snprintf(Text, sizeof(Text), "time %.4f (expected %.4f), frame %d (expected %d), %s", double(C->CurrentTime),
                    double(Expected), C->TrackSettings.IsEmpty() ? -1 : C->TrackSettings[0].FrameIndex, ExpectedFrame,
                    HandedOver ? "handed over" : "not handed over");
      Engine.Check(SceneStep::GeometrySequencePlays, false, Text);
    } else {
      Engine.Check(SceneStep::GeometrySequencePlays, true, "");
    }
  }

  void BuildScored(SceneEngine& Engine, World& Scene) {
    Scored.Manager = ScoredObjectModule::GetManager(&Scene);
    Engine.Check(SceneStep::ScoredObjects, Scored.Manager != nullptr, "the world has no scored object manager");
    if (!Scored.Manager) return;
    Scored.Objects[0] = Flipbooks.Component;
    Scored.Objects[1] = Tiles.Component;
    Scored.Objects[2] = Sequences.Component;
    for (int32_t i = 0; i < 3; ++i) {
      const float At = Scored.Positions[i];
      Scored.Manager->RegisterObject(
          Scored.Objects[i], InternedName(u"SceneComponents"),
          ScoreFunction::CreateLambda([At](const ScoredObjectEntry&, const Viewpoint& View) {
            return std::fabs(View.Location.x - At);
          }),
          PostScoreMode::None, PostScoreFunction());
    }
  }

  // Every object's score is its distance to the frame's viewpoint and the
  // tag's list is ordered by it.
  void CheckScored(SceneEngine& Engine) {
    if (!Scored.Manager) return;
    const float Viewer = ScoredScene::Viewer(Engine.GetFrame());
    bool Scores = true;
    for (int32_t i = 0; i < 3; ++i)
      Scores = Scores && std::fabs(Scored.Manager->GetScore(Scored.Objects[i]) - std::fabs(Viewer - Scored.Positions[i])) < 1e-4f;
    const DynArray<ScoredObjectEntry*>* List = Scored.Manager->GetEntriesOfTag(InternedName(u"SceneComponents"));
    bool Ordered = List && List->GetCount() == 3;
    // Lower scores first when the manager sorts ascending, else higher.
    for (int32_t i = 1; Ordered && i < List->GetCount(); ++i)
      Ordered = Scored.Manager->SortAscending ? (*List)[i - 1]->Score <= (*List)[i]->Score
                                             : (*List)[i - 1]->Score >= (*List)[i]->Score;
    Engine.Check(SceneStep::ScoredObjects, Scores && Ordered, "the scores or their order do not follow the viewpoint");
  }

  // Each participant's skinned component follows a slot of the row of the
  // state the behaviour gave it this frame.
  void CheckSlots(SceneEngine& Engine) {
    if (!Slots.Manager || Slots.Manager->RowSets.IsEmpty()) return;
    const SlotRowSet& Set = *Slots.Manager->RowSets[0];
    for (const PlaceableObject* Participant : Slots.Participants) {
      const int32_t State = SceneSlotBehaviour::StateOf(Participant);
      SampledMeshComponent* Skin = SlotRowScene::SkinOf(Participant);
      const SampledMeshComponent* Leader = Skin ? Skin->GetLeaderComponent() : nullptr;
      bool InRow = false;
      if (State < Set.Rows.GetCount())
        for (const SampledMeshComponent* Slot : Set.Rows[State].Components) InRow = InRow || Slot == Leader;
      Engine.Check(SceneStep::SlotRows, InRow, "a participant does not follow a slot of its state's row");
    }
  }

  static constexpr uint64_t ClothSettledFrame = 120;
  ClothScene Cloth;
  FlipbookScene Flipbooks;
  TileMapScene Tiles;
  GeometrySequenceScene Sequences;
  ScoredScene Scored;
  SlotRowScene Slots;
};

}  // namespace

std::unique_ptr<SceneContent> MakeSubsystemSceneContent() { return std::make_unique<SubsystemSceneContent>(); }
