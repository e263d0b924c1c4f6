/*
 * Checks how a sprite proxy turns a draw record into GPU buffers, when it reuses them and when it
 * makes none. SetDrawRecord fills the proxy's CPU vertices and, if the vertex buffer flag is set,
 * uploads them and describes the streams to the vertex factory. CreateRenderResources does the
 * same for geometry that was set before the flag. The tests read the device's creation counters as
 * differences and look into the buffer memory directly. The last two tests cover the platform rule
 * that decides whether buffer views are made.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/render/scene_drawing.h"
#include "host/testing/platform_features_override.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_module.h"
#include "sprites/sprite_render_proxies.h"

namespace {

// Holds a proxy made directly from a component and owned by the fixture, so the tests can drive it
// without creating render state.
class SpriteVertexBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpritePlane::Reset();
    Device = &InitializeGpuDevice();
    Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr);
    Component = ConstructObject<SpriteModuleComponentC>(Package);
    Proxy = new SingleSpriteProxy(*Component, nullptr);
    // Set by hand so that SetDrawRecord uploads; the tests that need the CPU-only path clear it
    // again.
    Proxy->Flags |= SpriteProxyVertexBufferFlag;
  }
  void TearDown() override {
    // The proxy goes first, so that the flush also runs any render command its destruction has
    // queued.
    delete Proxy;
    FlushRenderCommands();
  }
  // A record of Count vertices; vertex i at plane (i, 2i), u = i / 10.
  static SpriteDrawRecord MakeRecord(int32_t Count, Color8 Color = {10, 20, 30, 40}) {
    SpriteDrawRecord Record;
    // Every vertex gets different coordinates, so a swapped or shifted vertex shows up in the
    // comparison. Vertex 3, for example, lies at (3, 6) with u = 0.3.
    for (int32_t I = 0; I < Count; ++I) Record.RenderVertices.Add({float(I), 2.0f * float(I), float(I) / 10.0f, 0.5f});
    Record.Color = Color;
    return Record;
  }
  template <typename T>
  static const T* Contents(const SharedResourceHandle& Buffer) {
    // Views the buffer's backing memory as elements of T. Neither cast is checked, so the handle
    // must hold a live GpuBuffer.
    return reinterpret_cast<const T*>(static_cast<GpuBuffer*>(Buffer.Get())->Memory.GetData());
  }
  static uint32_t SizeOf(const SharedResourceHandle& Buffer) { return static_cast<GpuBuffer*>(Buffer.Get())->Size; }

  GpuDevice* Device = nullptr;
  ReflectedObject* Package = nullptr;
  SpriteModuleComponentC* Component = nullptr;
  SingleSpriteProxy* Proxy = nullptr;
};

// Follows one upload of six vertices through to the bytes in each buffer and to the factory's
// description of them.
TEST_F(SpriteVertexBufferTest, UploadWritesTheFourStreamsAndIdentityIndices) {
  const int32_t BuffersBefore = Device->Counters.BuffersCreated;
  const int32_t ViewsBefore = Device->Counters.ViewsCreated;
  Proxy->SetDrawRecord(MakeRecord(6), -1);
  SpriteVertexBuffers& B = Proxy->VertexBuffers;
  EXPECT_EQ(B.AllocatedVertexCount, 6);
  // Five buffers, and the uniform block of the factory that describes them.
  EXPECT_EQ(Device->Counters.BuffersCreated, BuffersBefore + 5 + 1);
  // One view for each of the four vertex streams; the index buffer has none.
  EXPECT_EQ(Device->Counters.ViewsCreated, ViewsBefore + 4);
  EXPECT_TRUE(B.PendingVertices.IsEmpty());
  EXPECT_EQ(B.PendingVertices.GetCapacity(), 0) << "the CPU copy is freed after the upload";
  // Sizes are the vertex count times the bytes per vertex: 72 for positions, 48 each for tangents
  // and texture coordinates, 24 each for colours and indices.
  EXPECT_EQ(SizeOf(B.Positions), 6u * 12u);
  EXPECT_EQ(SizeOf(B.Tangents), 6u * 8u);
  EXPECT_EQ(SizeOf(B.TexCoords), 6u * 8u);
  EXPECT_EQ(SizeOf(B.Colors), 6u * 4u);
  EXPECT_EQ(SizeOf(B.Indices), 6u * 4u);
  for (int32_t J = 0; J < 6; ++J) {
    const SpriteVertex& V = Proxy->Vertices[J];
    EXPECT_EQ(std::memcmp(Contents<uint8_t>(B.Positions) + J * 12, &V.Position, 12), 0) << J;
    // Both tangent vectors share one buffer, interleaved as four bytes of TangentX followed by
    // four of TangentZ. Those of vertex 2 start at bytes 16 and 20.
    EXPECT_EQ(std::memcmp(Contents<uint8_t>(B.Tangents) + J * 8, V.TangentX, 4), 0) << J;
    EXPECT_EQ(std::memcmp(Contents<uint8_t>(B.Tangents) + J * 8 + 4, V.TangentZ, 4), 0) << J;
    EXPECT_EQ(Contents<float>(B.TexCoords)[J * 2], float(J) / 10.0f);
    EXPECT_EQ(Contents<float>(B.TexCoords)[J * 2 + 1], 0.5f);
    // The fourth byte of each colour is the alpha, 40 in the default record.
    EXPECT_EQ(Contents<uint8_t>(B.Colors)[J * 4 + 3], 40);
    // Index J refers to vertex J, so an indexed draw takes the vertices in their stored order.
    EXPECT_EQ(Contents<uint32_t>(B.Indices)[J], uint32_t(J));
  }
  // The factory describes the streams.
  ASSERT_TRUE(Proxy->Factory.IsInitialized());
  const DynArray<VertexStreamComponent>& S = Proxy->Factory.GetStreams();
  // Four buffers give five components because the tangent buffer is described twice, at offsets 0
  // and 4.
  ASSERT_EQ(S.GetCount(), 5);
  struct Expected {
    // The address of the handle, not the buffer in it. The factory points at the proxy's own
    // handles, so these must stay where they are while the factory uses them.
    const SharedResourceHandle* Buffer;
    uint8_t Offset, Stride, Type, Flags;
  };
  const Expected Table[5] = {{&B.Positions, 0, 12, 3, 0}, {&B.Tangents, 0, 8, 5, 4}, {&B.Tangents, 4, 8, 5, 4},
                             {&B.Colors, 0, 4, 8, 4},     {&B.TexCoords, 0, 8, 2, 4}};
  for (int32_t I = 0; I < 5; ++I) {
    EXPECT_EQ(S[I].Buffer, Table[I].Buffer) << I;
    EXPECT_EQ(S[I].Offset, Table[I].Offset) << I;
    EXPECT_EQ(S[I].Stride, Table[I].Stride) << I;
    EXPECT_EQ(S[I].Type, Table[I].Type) << I;
    EXPECT_EQ(S[I].Flags, Table[I].Flags) << I;
  }
  EXPECT_EQ(Proxy->Factory.GetTexCoordChannels(), 1);
  EXPECT_EQ(Proxy->Factory.GetLightMapChannel(), -1);
  // The factory holds the same view object as the proxy, not one of its own.
  EXPECT_EQ(Proxy->Factory.Views[3].Get(), B.Views[3].Get());
}

// Applies a run of records to one proxy. The order of the steps matters, since each starts from
// the buffers the previous one left.
TEST_F(SpriteVertexBufferTest, RecreatedOnlyWhenTheCountChanges) {
  struct Step {
    const char* Name;
    int32_t VertexCount;
    int32_t ExpectedNewBuffers;
    int32_t ExpectedFactoryInits;  // in all, after the step
  };
  // The empty record neither releases the buffers nor resets the allocated count. That count is
  // still 3 afterwards, which is why the last step creates nothing.
  const std::vector<Step> Steps = {
      {"first upload", 6, 5, 1},
      {"same count rewrites in place", 6, 0, 1},
      {"a different count recreates", 3, 5, 2},
      {"an empty record keeps the old buffers", 0, 0, 2},
      {"back to the kept count", 3, 0, 2},
  };
  for (const Step& S : Steps) {
    SCOPED_TRACE(S.Name);
    const int32_t Before = Device->Counters.BuffersCreated;
    const int32_t InitsBefore = Proxy->Factory.GetInitCount();
    // A bare pointer that keeps nothing alive. It is compared only in steps that must not create
    // buffers.
    const SharedResource* PositionsBefore = Proxy->VertexBuffers.Positions.Get();
    // The vertex count doubles as the colour's alpha, so the colour buffer can be matched with the
    // record it came from.
    Proxy->SetDrawRecord(MakeRecord(S.VertexCount, {1, 2, 3, uint8_t(S.VertexCount)}), -1);
    // Each description of the factory makes its uniform block anew.
    EXPECT_EQ(Device->Counters.BuffersCreated - Before,
              S.ExpectedNewBuffers + Proxy->Factory.GetInitCount() - InitsBefore);
    // The factory is described again only along with new buffers. The first step therefore creates
    // 5 + 1 buffers and a rewrite in place creates none.
    EXPECT_EQ(Proxy->Factory.GetInitCount(), S.ExpectedFactoryInits);
    if (S.ExpectedNewBuffers == 0 && PositionsBefore) {
      EXPECT_EQ(Proxy->VertexBuffers.Positions.Get(), PositionsBefore);
    }
    // An empty record uploads nothing, so the count and the contents still belong to the step
    // before.
    if (S.VertexCount > 0) {
      EXPECT_EQ(Proxy->VertexBuffers.AllocatedVertexCount, S.VertexCount);
      EXPECT_EQ(Contents<uint8_t>(Proxy->VertexBuffers.Colors)[3], uint8_t(S.VertexCount)) << "rewritten";
    }
  }
}

// Both entry points must respect the cleared flag: setting a record and creating the render
// resources.
TEST_F(SpriteVertexBufferTest, WithoutTheBufferFlagNothingIsMade) {
  Proxy->Flags &= ~SpriteProxyVertexBufferFlag;
  const int32_t Before = Device->Counters.BuffersCreated;
  Proxy->SetDrawRecord(MakeRecord(6), -1);
  Proxy->CreateRenderResources();
  EXPECT_EQ(Device->Counters.BuffersCreated, Before);
  EXPECT_EQ(Proxy->VertexBuffers.AllocatedVertexCount, 0);
  EXPECT_FALSE(Proxy->Factory.IsInitialized());
  EXPECT_EQ(Proxy->Vertices.GetCount(), 6);  // drawn from the CPU list instead
}

// The flag is switched on only after the record is set, so the upload has to come from the
// vertices the proxy kept.
TEST_F(SpriteVertexBufferTest, CreateRenderResourcesUploadsTheFirstGeometry) {
  Proxy->Flags &= ~SpriteProxyVertexBufferFlag;
  Proxy->SetDrawRecord(MakeRecord(9), -1);  // before the buffers are wanted
  Proxy->Flags |= SpriteProxyVertexBufferFlag;
  Proxy->CreateRenderResources();
  EXPECT_EQ(Proxy->VertexBuffers.AllocatedVertexCount, 9);
  // One description in all shows that the earlier SetDrawRecord did not touch the factory.
  EXPECT_EQ(Proxy->Factory.GetInitCount(), 1);
  EXPECT_EQ(Contents<uint32_t>(Proxy->VertexBuffers.Indices)[8], 8u);
}

}  // namespace

// Needs no proxy or device, only the capability table. Each row combines a platform code, an
// identity and a flag byte, so the rows show which of the three decides when they disagree.
TEST(SpriteVertexBufferViews, PlatformAnswerByCodeFamilyAndFlagByte) {
  ScopedPlatformFeatures Features;
  // An identity that belongs to neither of the two families below.
  const uint64_t Plain = 0x1234;
  const uint64_t Without = PlatformFamilyWithoutBufferViews;
  const uint64_t With = PlatformFamilyWithBufferViews;
  struct Case {
    int32_t Platform;
    uint64_t Identity;
    uint8_t FlagByte;
    bool Expected;
  };
  // Codes 13 and 15 show the order of the rules: the family with views rescues 13 from its
  // exclusion but not 15. The byte 0xFE has every bit set except bit 0 and so still allows views.
  const Case Cases[] = {
      {2, Plain, 0, true},        // an ordinary platform
      {2, Plain, 1, false},       // its flag byte says no views
      {2, Plain, 0xFE, true},     // only bit 0 of the byte counts
      {6, Plain, 0, false},       // an excluded code
      {13, With, 0, true},        // excluded code, but of the family with views
      {2, Without, 0, false},     // the family without views
      {25, Without, 0, true},     // ... unless the code is 25
      {2, With, 0, true},
      {15, With, 0, false},       // on the never list whatever the family
      {26, Plain, 0, false},      // 26 escapes the first rule, not the second
      {25, Plain, 0, true},
      {30, Plain, 0, false},
      {31, Plain, 0, true},
      {24, With, 0, false},
      {-1, Plain, 0, true},       // outside the table: an empty entry
  };
  for (const Case& C : Cases) {
    // A code outside the table has no entry to fill in, so -1 is only asked about.
    if (C.Platform >= 0 && C.Platform < PlatformCodeCount) {
      Features.SetEntry(C.Platform, C.Identity, 5);
      // The flag byte is not among SetEntry's arguments, so it is written into the entry directly.
      PlatformCapabilityTable[C.Platform].Further[0] = C.FlagByte;
    }
    EXPECT_EQ(PlatformSupportsVertexBufferViews(C.Platform), C.Expected)
        << "platform " << C.Platform << " identity " << C.Identity << " byte " << int(C.FlagByte);
  }
}

// Runs a real upload while the current platform is one without views. Only the views may be
// missing; the five buffers and the factory's uniform block are still made.
TEST_F(SpriteVertexBufferTest, NoViewsAreMadeOnAPlatformWithoutThem) {
  ScopedPlatformFeatures Features;
  const int32_t SavedPlatform = CurrentShaderPlatform;
  Features.SetEntry(11, 0x1234, 5);
  CurrentShaderPlatform = 11;
  const int32_t BuffersBefore = Device->Counters.BuffersCreated;
  const int32_t ViewsBefore = Device->Counters.ViewsCreated;
  Proxy->SetDrawRecord(MakeRecord(4), -1);
  // Put back by hand straight after the upload, since the current platform is a global that later
  // tests read too.
  CurrentShaderPlatform = SavedPlatform;
  EXPECT_EQ(Device->Counters.BuffersCreated, BuffersBefore + 5 + 1);
  EXPECT_EQ(Device->Counters.ViewsCreated, ViewsBefore);
  for (const SharedResourceHandle& View : Proxy->VertexBuffers.Views) EXPECT_EQ(View.Get(), nullptr);
  EXPECT_EQ(Proxy->VertexBuffers.AllocatedVertexCount, 4) << "the buffers are made all the same";
}
