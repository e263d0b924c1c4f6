#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/physics/collision_setup.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "host/world/world.h"
#include "host/testing/counting_allocator.h"
#include "platform/thread.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_module.h"
#include "sprites/sprite_render_proxies.h"
#include "sprites/tile_map_component.h"

class ProxyTestMaterial : public Material {
  DECLARE_REFLECTED_CLASS(ProxyTestMaterial, Material)

 public:
  ProxyTestMaterial() = default;
};
DEFINE_REFLECTED_CLASS(ProxyTestMaterial, u"/Script/SpriteTests", 0)

namespace {

// Restores the main-thread globals a test changes.
class MainThreadScope {
 public:
  MainThreadScope() : SavedId(MainThreadId.load()), SavedIsSet(MainThreadIdIsSet.load()) {
    MainThreadId.store(GetCurrentThreadId());
    MainThreadIdIsSet.store(true);
  }
  ~MainThreadScope() {
    MainThreadIdIsSet.store(SavedIsSet);
    MainThreadId.store(SavedId);
  }

 private:
  uint32_t SavedId;
  bool SavedIsSet;
};

class SpriteProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpritePlane::Reset();
    Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
    MaterialA = ConstructObject<ProxyTestMaterial>(Package);
    MaterialB = ConstructObject<ProxyTestMaterial>(Package);
  }
  // A sprite of VertexCount render vertices (x = index) and Textures
  // additional textures.
  Sprite* MakeSprite(int32_t VertexCount, int32_t SplitIndex, int32_t Textures = 0) {
    Sprite* S = ConstructObject<Sprite>(Package);
    for (int32_t I = 0; I < VertexCount; ++I) S->RenderVertices.Add(StoredRenderVertex{});
    for (int32_t I = 0; I < VertexCount; ++I) S->RenderVertices[I].X = float(I);
    for (int32_t I = 0; I < Textures; ++I) S->AdditionalTextures.Add(ConstructObject<ProxyTestMaterial>(Package));
    S->SecondaryMaterialStartIndex = SplitIndex;
    S->CollisionSetup = ConstructObject<CollisionSetup>(Package);
    return S;
  }
  // Two key frames of half a second at 2 per second, of 3 and 6 vertices,
  // whose collision follows the frames.
  Flipbook* MakeTwoFrameFlipbook() {
    Flipbook* Book = ConstructObject<Flipbook>(Package);
    Book->FramesPerSecond = 2.0f;
    Book->CollisionFrameMode = 2;
    for (int32_t Count : {3, 6}) {
      Book->KeyFrames.Add(FlipbookKeyFrame{});
      Book->KeyFrames.Last().FrameSprite = MakeSprite(Count, -1);
    }
    return Book;
  }
  SpriteModuleComponentC* MakeSpriteComponent(Sprite* S) {
    auto* C = ConstructObject<SpriteModuleComponentC>(Package);
    C->Sprite = S;
    C->SetMaterial(0, MaterialA);
    C->SetMaterial(1, MaterialB);
    return C;
  }
  static SingleSpriteProxy* ProxyOf(RenderComponentBase* C) { return static_cast<SingleSpriteProxy*>(C->GetRenderProxy()); }
  // The plane x of each proxy vertex, in order.
  static std::vector<float> VertexXs(const SingleSpriteProxy& P) {
    std::vector<float> Out;
    for (const SpriteVertex& V : P.Vertices) Out.push_back(GetSpritePlane().AxisX.x * V.Position.x +
                                                            GetSpritePlane().AxisX.y * V.Position.y +
                                                            GetSpritePlane().AxisX.z * V.Position.z);
    return Out;
  }

  ReflectedObject* Package = nullptr;
  ProxyTestMaterial* MaterialA = nullptr;
  ProxyTestMaterial* MaterialB = nullptr;
};

TEST_F(SpriteProxyTest, SectionsBySplitIndex) {
  struct Case {
    int32_t SplitIndex;
    std::vector<int32_t> SectionCounts;  // vertices per section; slot 0 first
  };
  const std::vector<Case> Cases = {
      {-1, {6}},
      {3, {3, 3}},
      {0, {0, 6}},
      {6, {6, 0}},
      // Stored indices outside the vertices are clamped: no section
      // reaches past the record.
      {9, {6, 0}},
      {-4, {0, 6}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SplitIndex);
    SpriteModuleComponentC* Component = MakeSpriteComponent(MakeSprite(6, C.SplitIndex));
    Component->CreateRenderState();
    const SingleSpriteProxy* Proxy = ProxyOf(Component);
    ASSERT_NE(Proxy, nullptr);
    ASSERT_EQ(Proxy->Sections.GetCount(), int32_t(C.SectionCounts.size()));
    int32_t Next = 0;
    for (int32_t I = 0; I < Proxy->Sections.GetCount(); ++I) {
      const SpriteMeshSection& S = Proxy->Sections[I];
      EXPECT_EQ(S.VertexCount, C.SectionCounts[size_t(I)]) << "section " << I;
      if (S.VertexCount > 0) {
        EXPECT_EQ(S.FirstVertex, Next) << "section " << I;
      }
      EXPECT_EQ(S.Material, I == 0 ? MaterialA : MaterialB);
      Next += S.VertexCount;
    }
    EXPECT_EQ(VertexXs(*Proxy), (std::vector<float>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Proxy->Collision, Component->Sprite->CollisionSetup);
    Component->DestroyRenderState();
  }
}

TEST_F(SpriteProxyTest, ColourAndTexturesTravelWithTheRecord) {
  Sprite* S = MakeSprite(3, -1, 2);
  S->BaseTexture = MaterialB;
  SpriteModuleComponentC* Component = MakeSpriteComponent(S);
  Component->Color = LinearColor{1.0f, 0.0f, 0.0f, 1.0f};
  Component->CreateRenderState();
  const SingleSpriteProxy* Proxy = ProxyOf(Component);
  ASSERT_EQ(Proxy->Sections.GetCount(), 1);
  EXPECT_EQ(Proxy->Sections[0].Texture, MaterialB);
  ASSERT_EQ(Proxy->Sections[0].AdditionalTextures.GetCount(), 2);
  EXPECT_EQ(Proxy->Sections[0].AdditionalTextures[1], S->AdditionalTextures[1]);
  EXPECT_EQ(Proxy->Vertices[2].Color.R, 255);
  EXPECT_EQ(Proxy->Vertices[2].Color.G, 0);
  Component->DestroyRenderState();
}

// A record whose vertices and textures spill out of the inline room is
// copied and moved whole, and its heap blocks are freed exactly once.
TEST_F(SpriteProxyTest, SpilledRecordsAreFreedOnce) {
  Sprite* S = MakeSprite(12, 4, 6);
  auto* Proxy = new SingleSpriteProxy(*MakeSpriteComponent(S), nullptr);
  Proxy->Flags &= ~SpriteProxyVertexBufferFlag;  // records and sections only
  auto MakeRecord = [S] {
    SpriteDrawRecord Record;
    Record.InitFromSprite(S);
    return Record;
  };
  // Once first, so that the proxy's lists already have their room and each
  // later application frees as many section blocks as it makes.
  Proxy->SetDrawRecord(MakeRecord(), 4);
  {
    CountingAllocator Count;
    {
      SpriteDrawRecord Record = MakeRecord();
      SpriteDrawRecord Copy = Record;
      SpriteDrawRecord Moved = std::move(Record);
      EXPECT_EQ(Copy.RenderVertices.GetCount(), 12);
      EXPECT_EQ(Moved.AdditionalTextures.GetCount(), 6);
      SendSpriteDrawRecord(*Proxy, std::move(Copy), 4, false, nullptr);
      SendSpriteDrawRecord(*Proxy, std::move(Moved), 4, false, nullptr);
    }
    // Two records with two heap blocks each (the move takes its source's),
    // and two section texture blocks per application.
    EXPECT_EQ(Count.Allocations(), 8);
    EXPECT_EQ(Count.Frees(), Count.Allocations());
  }
  ASSERT_EQ(Proxy->Sections.GetCount(), 2);
  EXPECT_EQ(Proxy->Sections[1].VertexCount, 8);
  EXPECT_EQ(Proxy->Sections[1].AdditionalTextures.GetCount(), 6);
  delete Proxy;
}

// The three branches of the hand-off rule.
TEST_F(SpriteProxyTest, HandOffAppliesNowOrQueues) {
  MainThreadScope Main;
  Sprite* Three = MakeSprite(3, -1);
  Sprite* Six = MakeSprite(6, -1);
  SpriteModuleComponentC* Component = MakeSpriteComponent(Three);
  Component->CreateRenderState();
  SingleSpriteProxy* Proxy = ProxyOf(Component);

  // The main thread without a render thread: applied inline.
  ASSERT_EQ(Proxy->Vertices.GetCount(), 3);

  // A worker thread queues even without a render thread, because it is
  // not the main thread.
  Component->Sprite = Six;
  std::thread Worker([Component] { Component->SendRenderData(); });
  Worker.join();
  EXPECT_EQ(Proxy->Vertices.GetCount(), 3) << "applied off the render side";
  FlushRenderCommands();
  EXPECT_EQ(Proxy->Vertices.GetCount(), 6);

  // On the render thread: applied at once, inside the same render work.
  ASSERT_TRUE(StartRenderThread());
  struct Probe {
    SpriteModuleComponentC* Component;
    SingleSpriteProxy* Proxy;
    Sprite* Next;
    bool OnRenderThread = false;
    int32_t SeenRightAfter = -1;
  } P{Component, Proxy, Three};
  Component->Sprite = Three;
  RunOnRenderSide(
      [](void* Argument) {
        auto* Q = static_cast<Probe*>(Argument);
        Q->OnRenderThread = IsRenderThreadCurrent();
        Q->Component->SendRenderData();
        Q->SeenRightAfter = Q->Proxy->Vertices.GetCount();
      },
      &P);
  FlushRenderCommands();
  StopRenderThread();
  EXPECT_TRUE(P.OnRenderThread);
  EXPECT_EQ(P.SeenRightAfter, 3);
  Component->DestroyRenderState();
  FlushRenderCommands();
}

TEST_F(SpriteProxyTest, FlipbookUpdateSetsCollisionAfterGeometry) {
  MainThreadScope Main;
  Flipbook* Book = MakeTwoFrameFlipbook();
  auto* Component = ConstructObject<FlipbookComponent>(Package);
  Component->SetFlipbook(Book);
  Component->CreateRenderState();
  SingleSpriteProxy* Proxy = ProxyOf(Component);
  ASSERT_NE(Proxy, nullptr);
  EXPECT_EQ(Proxy->Vertices.GetCount(), 3);  // key frame 0
  EXPECT_EQ(Proxy->Collision, Book->KeyFrames[0].FrameSprite->CollisionSetup);

  // Inline on the main thread.
  Component->SetPlaybackTime(0.75f);  // key frame 1
  Component->GetCollisionSetup();
  Component->SendRenderData();
  EXPECT_EQ(Proxy->Vertices.GetCount(), 6);
  EXPECT_EQ(Proxy->Collision, Book->KeyFrames[1].FrameSprite->CollisionSetup);

  // Through the command from a worker thread.
  Component->SetPlaybackTime(0.2f);
  Component->GetCollisionSetup();
  std::thread Worker([Component] { Component->SendRenderData(); });
  Worker.join();
  EXPECT_EQ(Proxy->Collision, Book->KeyFrames[1].FrameSprite->CollisionSetup);
  FlushRenderCommands();
  EXPECT_EQ(Proxy->Vertices.GetCount(), 3);
  EXPECT_EQ(Proxy->Collision, Book->KeyFrames[0].FrameSprite->CollisionSetup);

  // A flipbook index outside the key frames: a proxy without vertices.
  Component->SetPlaybackTime(-1.0f);
  Component->SendRenderData();
  ASSERT_EQ(Proxy->Sections.GetCount(), 1);
  EXPECT_EQ(Proxy->Sections[0].VertexCount, 0);
  Component->DestroyRenderState();
}

TEST_F(SpriteProxyTest, WithoutAProxyOrASpriteNothingIsDrawn) {
  SpriteModuleComponentC* Component = MakeSpriteComponent(nullptr);
  Component->SendRenderData();  // no proxy yet: nothing happens
  EXPECT_EQ(Component->GetRenderProxy(), nullptr);
  auto* Flip = ConstructObject<FlipbookComponent>(Package);
  Flip->SendRenderData();
  EXPECT_EQ(Flip->GetRenderProxy(), nullptr);

  Component->CreateRenderState();
  ASSERT_NE(ProxyOf(Component), nullptr);
  EXPECT_EQ(ProxyOf(Component)->Sections.GetCount(), 0);
  Component->Sprite = MakeSprite(3, -1);
  Component->SendRenderData();
  EXPECT_EQ(ProxyOf(Component)->Sections.GetCount(), 1);
  Component->DestroyRenderState();
  EXPECT_EQ(Component->GetRenderProxy(), nullptr);
}

}  // namespace

namespace {

TEST_F(SpriteProxyTest, SettersSkipEqualValues) {
  SpriteModuleComponentC* Component = MakeSpriteComponent(nullptr);
  auto* Flip = ConstructObject<FlipbookComponent>(Package);
  const LinearColor Red{1.0f, 0.0f, 0.0f, 1.0f};
  struct ColorStep {
    LinearColor Color;
    int32_t ExpectedInvalidations;  // in all, after the step
  };
  const ColorStep Steps[] = {{DefaultSpriteColor, 0}, {Red, 1}, {Red, 1}, {{1.0f, 0.0f, 0.0f, 0.5f}, 2}};
  for (const ColorStep& S : Steps) {
    Component->SetSpriteColor(S.Color);
    Flip->SetSpriteColor(S.Color);
    EXPECT_EQ(Component->GetRenderDataInvalidationCount(), S.ExpectedInvalidations);
    EXPECT_EQ(Flip->GetRenderDataInvalidationCount(), S.ExpectedInvalidations);
    EXPECT_EQ(Component->Color.A, S.Color.A);
  }

  Sprite* S = MakeSprite(3, -1);
  const int32_t StateBefore = Component->GetRenderStateInvalidationCount();
  const int32_t PhysicsBefore = Component->GetPhysicsStateRefreshCount();
  EXPECT_TRUE(Component->SetSprite(S));
  EXPECT_EQ(Component->Sprite, S);
  EXPECT_EQ(Component->GetRenderStateInvalidationCount(), StateBefore + 1);
  EXPECT_EQ(Component->GetPhysicsStateRefreshCount(), PhysicsBefore + 1);
  EXPECT_FALSE(Component->SetSprite(S));
  EXPECT_EQ(Component->GetRenderStateInvalidationCount(), StateBefore + 1);
  EXPECT_EQ(Component->GetPhysicsStateRefreshCount(), PhysicsBefore + 1);
}

}  // namespace

namespace {

// A flipbook placed in a world draws and plays there: registering it makes
// its proxy, its tick moves the key frame, and the end of that tick hands
// the new frame's sprite and collision to the proxy.
TEST_F(SpriteProxyTest, ARegisteredFlipbookPlaysInItsWorld) {
  MainThreadScope Main;
  World* Scene = World::Create(nullptr, WorldTypeGame);
  Flipbook* Book = MakeTwoFrameFlipbook();
  auto* Component = ConstructObject<FlipbookComponent>(Scene);
  Component->SetFlipbook(Book);
  ASSERT_TRUE(Component->RegisterWithWorld(Scene));
  SingleSpriteProxy* Proxy = ProxyOf(Component);
  ASSERT_NE(Proxy, nullptr);
  EXPECT_EQ(Proxy->Vertices.GetCount(), 3);

  Scene->Tick(0.75f);  // key frame 1
  EXPECT_EQ(Component->CachedKeyFrameIndex, 1);
  ASSERT_EQ(ProxyOf(Component), Proxy) << "new data, not a new proxy";
  EXPECT_EQ(Proxy->Vertices.GetCount(), 6);
  EXPECT_EQ(Proxy->Collision, Book->KeyFrames[1].FrameSprite->CollisionSetup);
  EXPECT_EQ(Component->GetRenderStateFlags() & RenderStateDataDirty, 0u);

  Component->UnregisterFromWorld();
  EXPECT_EQ(Component->GetRenderProxy(), nullptr);
  FlushRenderCommands();
  Scene->Destroy();
}

// Every drawn component of the module enters the scene with its world and
// leaves it with it; a colour change reaches the existing proxy at the end
// of the frame.
TEST_F(SpriteProxyTest, RegisteredComponentsAreDrawnInTheScene) {
  MainThreadScope Main;
  World* Scene = World::Create(nullptr, WorldTypeGame);
  Sprite* S = MakeSprite(3, -1);
  auto* Single = ConstructObject<SpriteModuleComponentC>(Scene);
  Single->Sprite = S;
  auto* Instanced = ConstructObject<SpriteModuleComponentB>(Scene);
  Instanced->AddInstance(IdentityTransform, S, nullptr, false, DefaultSpriteColor);
  auto* Tiles = ConstructObject<TileMapComponent>(Scene);
  auto* Terrain = ConstructObject<SpriteModuleComponentD>(Scene);
  const char* const Names[] = {"single sprite", "instanced sprites", "tile map", "terrain"};
  RenderComponentBase* const Drawn[] = {Single, Instanced, Tiles, Terrain};
  for (int32_t I = 0; I < 4; ++I) {
    SCOPED_TRACE(Names[I]);
    ASSERT_TRUE(Drawn[I]->RegisterWithWorld(Scene));
    EXPECT_NE(Drawn[I]->GetRenderProxy(), nullptr);
  }

  Single->SetSpriteColor({1.0f, 0.0f, 0.0f, 1.0f});
  EXPECT_FALSE(Single->UpdateRenderStateIfDirty()) << "the proxy stays";
  ASSERT_NE(ProxyOf(Single), nullptr);
  ASSERT_EQ(ProxyOf(Single)->Vertices.GetCount(), 3);
  EXPECT_EQ(ProxyOf(Single)->Vertices[0].Color.G, 0);

  for (RenderComponentBase* C : Drawn) {
    C->UnregisterFromWorld();
    EXPECT_EQ(C->GetRenderProxy(), nullptr);
  }
  FlushRenderCommands();
  Scene->Destroy();
}

}  // namespace
