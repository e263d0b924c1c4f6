// The mesh provider's render-side entries: adding an instance twice keeps
// one entry with the newer object (the older one released and deleted),
// removing an absent instance changes nothing, and an object whose proxy is
// gone is released too.
#include <gtest/gtest.h>

#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_render.h"
#include "host/render/render_commands.h"

namespace {

struct EntryLog {
  int32_t Prepared = 0;
  int32_t Released = 0;
  int32_t Deleted = 0;
};

class LoggedRenderObject final : public MeshLodRenderObject {
 public:
  explicit LoggedRenderObject(EntryLog& Log) : Log(Log) {}
  ~LoggedRenderObject() override { ++Log.Deleted; }
  void InitializeGpu(GpuCommandList&) override { ++Log.Prepared; }
  void Release() override { ++Log.Released; }

 private:
  EntryLog& Log;
};

TEST(MeshRenderEntries, AddingTwiceKeepsOneEntryWithTheNewerObject) {
  MeshLodRenderProxy Proxy;
  EntryLog First, Second;
  auto* Older = new LoggedRenderObject(First);
  auto* Newer = new LoggedRenderObject(Second);
  AddInstanceRenderDataPayload Add{&Proxy, 41, Older};
  AddInstanceRenderDataOnRenderThread(Add, GetDirectGpuCommandList());
  AddInstanceRenderDataPayload Again{&Proxy, 41, Newer};
  AddInstanceRenderDataOnRenderThread(Again, GetDirectGpuCommandList());
  EXPECT_EQ(Proxy.Instances.GetCount(), 1);
  EXPECT_EQ(Proxy.Instances.Find(41)->Object, Newer);
  EXPECT_EQ(First.Prepared, 1);
  EXPECT_EQ(First.Released, 1);
  EXPECT_EQ(First.Deleted, 1);
  EXPECT_EQ(Second.Prepared, 1);
  EXPECT_EQ(Second.Deleted, 0);

  // An instance the proxy does not hold: nothing changes.
  RemoveInstanceRenderDataPayload Absent{&Proxy, 99, 0};
  RemoveInstanceRenderDataOnRenderThread(Absent, GetDirectGpuCommandList());
  EXPECT_EQ(Proxy.Instances.GetCount(), 1);
  EXPECT_EQ(Second.Released, 0);
  RemoveInstanceRenderDataPayload Held{&Proxy, 41, 0};
  RemoveInstanceRenderDataOnRenderThread(Held, GetDirectGpuCommandList());
  EXPECT_EQ(Proxy.Instances.GetCount(), 0);
  EXPECT_EQ(Second.Released, 1);
  EXPECT_EQ(Second.Deleted, 1);
}

TEST(MeshRenderEntries, AnObjectWithoutAProxyIsReleasedAndDeleted) {
  EntryLog Log;
  AddInstanceRenderDataPayload Orphan{nullptr, 5, new LoggedRenderObject(Log)};
  AddInstanceRenderDataOnRenderThread(Orphan, GetDirectGpuCommandList());
  EXPECT_EQ(Log.Released, 1);
  EXPECT_EQ(Log.Deleted, 1);
  EXPECT_EQ(Orphan.Object, nullptr);
}

}  // namespace
