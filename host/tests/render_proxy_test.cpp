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
