// The other subsystems in the scene's world, each with one outcome checked
// every frame: a cloth sheet dropped onto a sphere under gravity and wind,
// which settles draped over it; a flipbook component ticked by the world.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cloth/cloth_config.h"
#include "cloth/cloth_simulation.h"
#include "core/math/transform_math.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"
#include "host/render/material.h"
#include "host/physics/collision_setup.h"
#include "host/world/world.h"
#include "scene/scene_parts.h"
#include "sprites/sprite_components.h"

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

class SubsystemScenePart final : public ScenePart {
 public:
  void Build(SceneEngine& Engine, World& Scene) override {
    Cloth.Build();
    Engine.Check(SceneStep::ClothSettles, Cloth.Registered, "the cloth asset was not registered");
    Flipbooks.Build(Scene);
  }

  void BeforeTick(SceneEngine& Engine) override {
    (void)Engine;
    if (Cloth.Registered) Cloth.Simulation.Tick(Cloth.Context);
  }

  void AfterTick(SceneEngine& Engine) override {
    CheckCloth(Engine);
    CheckFlipbook(Engine);
  }

  void Teardown(SceneEngine& Engine) override {
    (void)Engine;
    Cloth.Release();
    if (Flipbooks.Component) {
      Flipbooks.Component->UnregisterFromWorld();
      Flipbooks.Component->MarkForDisposal();
      Flipbooks.Component = nullptr;
    }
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

  static constexpr uint64_t ClothSettledFrame = 120;
  ClothScene Cloth;
  FlipbookScene Flipbooks;
};

}  // namespace

std::unique_ptr<ScenePart> MakeSubsystemScenePart() { return std::make_unique<SubsystemScenePart>(); }
