#include "host/render/render_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/render/render_component.h"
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

}  // namespace
