#include "host/render/render_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/render/render_component.h"
#include "host/objects/objects.h"
#include "host/render/render_frame.h"
#include "host/tasks/render_handoff.h"
#include "platform/thread.h"

namespace {

int32_t LiveTestProxies = 0;

class CountedTestProxy final : public RenderProxy {
 public:
  explicit CountedTestProxy(const SceneComponent& Owner) : RenderProxy(Owner) { ++LiveTestProxies; }
  ~CountedTestProxy() override { --LiveTestProxies; }
};

}  // namespace

class ProxyTestComponent : public RenderComponentBase {
  DECLARE_REFLECTED_CLASS(ProxyTestComponent, RenderComponentBase)

 public:
  ProxyTestComponent() = default;
  RenderProxy* CreateRenderProxy() override { return MakesProxy ? new CountedTestProxy(*this) : nullptr; }
  bool MakesProxy = true;
};
DEFINE_REFLECTED_CLASS(ProxyTestComponent, u"/Script/RenderProxyTests", 0)

namespace {

TEST(RenderProxyTest, RenderStateOwnsOneProxyAtATime) {
  LiveTestProxies = 0;
  auto* Component = ConstructObject<ProxyTestComponent>(GetDefaultObjectOwner());
  Component->SetVisibility(false);
  Component->CreateRenderState();
  ASSERT_NE(Component->GetRenderProxy(), nullptr);
  EXPECT_FALSE(Component->GetRenderProxy()->IsVisible());  // copied at construction
  EXPECT_GE(Component->GetRenderProxy()->GetMemoryFootprint(), sizeof(CountedTestProxy));
  Component->CreateRenderState();  // the old proxy goes first
  EXPECT_EQ(LiveTestProxies, 1);

  // A copy of the component's settings does not share its proxy.
  auto* Copy = ConstructObject<ProxyTestComponent>(GetDefaultObjectOwner());
  *Copy = *Component;
  EXPECT_EQ(Copy->GetRenderProxy(), nullptr);

  Component->DestroyRenderState();
  FlushRenderCommands();
  EXPECT_EQ(LiveTestProxies, 0);
  EXPECT_EQ(Component->GetRenderProxy(), nullptr);
  Component->MakesProxy = false;  // nothing to draw
  Component->CreateRenderState();
  EXPECT_EQ(Component->GetRenderProxy(), nullptr);
}

// Render work another thread queued while no render thread runs waits for
// the main thread; a flush there runs it.
TEST(RenderProxyTest, FlushRunsWorkQueuedByOtherThreads) {
  const uint32_t SavedId = MainThreadId.load();
  const bool SavedIsSet = MainThreadIdIsSet.load();
  MainThreadId.store(GetCurrentThreadId());
  MainThreadIdIsSet.store(true);
  std::atomic<int32_t> Ran{0};
  std::thread Worker([&Ran] {
    RunOnRenderSide([](void* Counter) { static_cast<std::atomic<int32_t>*>(Counter)->fetch_add(1); }, &Ran);
  });
  Worker.join();
  EXPECT_EQ(Ran.load(), 0);
  FlushRenderCommands();
  EXPECT_EQ(Ran.load(), 1);
  MainThreadIdIsSet.store(SavedIsSet);
  MainThreadId.store(SavedId);
}

// ---------------------------------------------------------------------------
// Destruction of the render base

struct DestructCase {
  const char* Name;
  bool Drawn;       // render state created (a proxy made)
  bool TakesFence;  // the component's fence asked for
  bool BeginsFence;
};

// Each case runs twice: a fence given back at destruction is the one the
// second round takes, so the pool grows by at most one over the table, and
// a component that never asked for a fence takes none.
TEST(RenderComponentDestruct, ReleasesWhatTheComponentMadeAndNothingElse) {
  const DestructCase Cases[] = {
      {"never drawn, no fence", false, false, false},
      {"drawn, no fence", true, false, false},
      {"drawn, fence never begun", true, true, false},
      {"drawn, fence begun", true, true, true},
      {"fence begun, never drawn", false, true, true},
  };
  LiveTestProxies = 0;
  RenderFence* Spare = RenderFence::Create();  // the pool holds one free fence
  RenderFence::Free(Spare);
  const int32_t FencesBefore = GetRenderFencePoolSize();
  for (const DestructCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    for (int Round = 0; Round < 2; ++Round) {
      auto* Component = ConstructObject<ProxyTestComponent>(GetDefaultObjectOwner());
      if (Case.Drawn) Component->CreateRenderState();
      EXPECT_EQ(LiveTestProxies, Case.Drawn ? 1 : 0);
      if (Case.TakesFence) {
        RenderFence* Fence = Component->GetRenderFence();
        if (Case.BeginsFence) RenderFence::Begin(Fence, 0);
      }
      Component->MarkForDisposal();
      CollectGarbage();
      FlushRenderCommands();
      EXPECT_EQ(LiveTestProxies, 0);
      EXPECT_EQ(GetRenderFencePoolSize(), FencesBefore) << "round " << Round;
    }
  }
  RenderFrameEnd();
}

// With a render thread, the proxy and a begun fence are reached by render
// work queued before the component went: the proxy is deleted behind it,
// and the fence goes back to the pool only after its own begin ran, so the
// next owner of the pooled fence does not find it begun.
TEST(RenderComponentDestruct, OnTheRenderThreadTheProxyAndABegunFenceGoBehindQueuedWork) {
  LiveTestProxies = 0;
  struct Gate {
    std::atomic<bool> Held{false};
    std::atomic<bool> Opened{false};
  } Latch;
  ASSERT_TRUE(StartRenderThread());
  RunOnRenderSide(
      [](void* G) {
        auto& Self = *static_cast<Gate*>(G);
        Self.Held.store(true);
        while (!Self.Opened.load()) std::this_thread::yield();
      },
      &Latch);
  while (!Latch.Held.load()) std::this_thread::yield();

  auto* Component = ConstructObject<ProxyTestComponent>(GetDefaultObjectOwner());
  Component->CreateRenderState();
  RenderFence* Fence = Component->GetRenderFence();
  RenderFence::Begin(Fence, 0);  // its begin waits behind the gate
  Component->MarkForDisposal();
  CollectGarbage();
  EXPECT_EQ(LiveTestProxies, 1) << "the proxy is deleted on the render side, not at once";
  RenderFence* Next = RenderFence::Create();
  EXPECT_NE(Next, Fence) << "the begun fence was handed out while its begin was still queued";

  Latch.Opened.store(true);
  FlushRenderCommands();
  EXPECT_EQ(LiveTestProxies, 0);
  RunOnRenderSide([](void*) { RenderFrameEnd(); }, nullptr);
  FlushRenderCommands();
  EXPECT_FALSE(RenderFence::IsComplete(Next)) << "the next owner's fence was begun by the destroyed component";
  RenderFence::Free(Next);
  StopRenderThread();
  RenderFrameEnd();
}

}  // namespace

namespace {

TEST(PrimitiveUniformBlock, EveryFieldFromTheInputs) {
  PrimitiveUniformInput Input;
  // Axes scaled 2, 3 and 0 with a mirrored x axis; translated by (7, 8, 9).
  Input.LocalToWorld = Matrix44{{{-2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 0, 0}, {7, 8, 9, 1}}};
  Input.PreviousLocalToWorld = Matrix44{{{1, 2, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  Input.ActorPosition = {1, 2, 3};
  Input.WorldBounds.Origin = {10, 20, 30};
  Input.WorldBounds.BoxExtent = {1, 2, 3};
  Input.LocalBoundsMin = {-1, -1, -1};
  Input.LocalBoundsMax = {1, 1, 1};
  Input.Direction = {0, 3, 4};
  Input.Flags[1] = 5;
  Input.LightingMaskA = 0xAA;
  Input.LightingMaskB = 0xBB;
  Input.Value = -4;
  uint32_t Custom[40];
  for (uint32_t i = 0; i < 40; ++i) Custom[i] = 100 + i;
  Input.CustomValues = Custom;
  Input.CustomValueCount = 40;
  PrimitiveUniformBlock Block;
  std::memset(&Block, 0x5A, sizeof(Block));
  EXPECT_EQ(BuildPrimitiveUniformBlock(Block, Input), 32) << "at most 32 custom values";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&Block) % 16, 0u);
  EXPECT_EQ(Block.LocalToWorldTransposed.M[3][0], 0.0f);
  EXPECT_EQ(Block.LocalToWorldTransposed.M[0][3], 7.0f);
  EXPECT_EQ(Block.PreviousLocalToWorldTransposed.M[1][0], 2.0f);
  EXPECT_EQ(Block.WorldBoundsMin.y, 18.0f);
  EXPECT_EQ(Block.WorldBoundsMax.z, 33.0f);
  EXPECT_EQ(Block.LocalBoundsMin.x, -1.0f);
  EXPECT_NEAR(Block.Direction.y, 0.6f, 1e-6f);
  EXPECT_NEAR(Block.Direction.z, 0.8f, 1e-6f);
  EXPECT_EQ(Block.Scales.x, 2.0f);
  EXPECT_EQ(Block.Scales.y, 3.0f);
  EXPECT_NEAR(Block.InverseScales.y, 1.0f / 3.0f, 1e-7f);
  EXPECT_EQ(Block.InverseScales.z, 0.0f) << "a zero scale has no inverse";
  EXPECT_EQ(Block.Flags[1], 5);
  EXPECT_EQ(Block.LightingMaskB, 0xBBu);
  EXPECT_EQ(Block.Value, 0) << "negative values become 0";
  EXPECT_EQ(Block.CustomValues[31], 131u);
  for (uint32_t Word : Block.Reserved) EXPECT_EQ(Word, 0u);

  // A singular mirror reads as its sign; a proper rotation +1; too short a
  // direction takes the default; a few custom values leave the rest zero.
  Input.LocalToWorld = Matrix44{{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  Input.Direction = {0, 0, 0};
  Input.CustomValueCount = 2;
  BuildPrimitiveUniformBlock(Block, Input);
  EXPECT_EQ(Block.DeterminantSign, -1.0f);
  EXPECT_EQ(Block.Direction.z, PrimitiveDefaultDirection.z);
  EXPECT_EQ(Block.CustomValues[1], 101u);
  EXPECT_EQ(Block.CustomValues[2], 0u);
  Input.LocalToWorld.M[0][0] = 1;
  BuildPrimitiveUniformBlock(Block, Input);
  EXPECT_EQ(Block.DeterminantSign, 1.0f);
}

}  // namespace
