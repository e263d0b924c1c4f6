/*
 * Checks how sprite vertices are placed on a configurable plane, how directions are packed into
 * signed bytes, and what the sprite module sets up at startup. The plane is shared state: a test
 * loads it from configuration text or from no store at all, then reads it directly or through the
 * vertices that a mesh section appends. The last test changes process-wide thread and setting
 * values and has to put them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "host/startup/config.h"
#include "host/tasks/render_handoff.h"
#include "platform/thread.h"
#include "sprites/sprite_module.h"
#include "sprites/sprite_plane.h"

namespace {

// Resets the shared plane after each test, so axes loaded by one do not leak into the next.
class SpritePlaneTest : public ::testing::Test {
 protected:
  void TearDown() override { SpritePlane::Reset(); }

  // The store is gone when this returns, while the tests read the plane afterwards, so nothing in
  // the plane may depend on it.
  static void LoadFrom(const char* Text) {
    ConfigStore Store;
    Store.LoadFromText(DefaultConfigFileName, Text);
    SpritePlane::Load(&Store);
  }
};

// The fourth code is expected to be 127 for every packed direction, so callers pass only three.
void ExpectCodes(const int8_t (&Codes)[4], int X, int Y, int Z, const char* What) {
  EXPECT_EQ(Codes[0], X) << What;
  EXPECT_EQ(Codes[1], Y) << What;
  EXPECT_EQ(Codes[2], Z) << What;
  EXPECT_EQ(Codes[3], 127) << What;
}

TEST(SpriteCodes, EveryReadBackCodePacksToItself) {
  // The counter is an int because an int8_t could never exceed 127 and the loop would not end.
  for (int Code = -128; Code <= 127; ++Code)
    EXPECT_EQ(PackUnitFloat(UnpackUnitCode(int8_t(Code))), Code) << Code;
}

TEST(SpriteCodes, ValuesPackByRoundingAndSaturate) {
  struct Case {
    float Value;
    int Code;
  };
  // The values fit a scale of 127 with halves rounded upwards: 0.5 gives 63.5 and packs to 64,
  // while -0.5 gives -63.5 and packs to -63. So -1 gives -127, and -128 is reached only by
  // saturation. NaN packs to 0.
  const Case Cases[] = {
      {0.0f, 0},       {1.0f, 127},       {-1.0f, -127},    {0.5f, 64},
      {-0.5f, -63},    {2.0f, 127},       {-2.0f, -128},    {1.0e30f, 127},
      {-1.0e30f, -128}, {INFINITY, 127}, {-INFINITY, -128}, {NAN, 0},
  };
  for (const Case& C : Cases) EXPECT_EQ(int(PackUnitFloat(C.Value)), C.Code) << C.Value;
}

TEST_F(SpritePlaneTest, MissingKeysGiveTheDefaultPlane) {
  // The key sits in another section and must be ignored.
  LoadFrom("[Other]\nPlaneAxisX=(X=0,Y=1,Z=0)\n");
  const SpritePlane& P = GetSpritePlane();
  EXPECT_EQ(P.AxisX.x, 1.0f);
  EXPECT_EQ(P.AxisY.z, 1.0f);
  EXPECT_EQ(P.Normal.x, 0.0f);
  // The normal is the cross product X × Y: (1,0,0) × (0,0,1) = (0,-1,0). The packed tangent Z is
  // the negated normal, hence +127 in Y.
  EXPECT_EQ(P.Normal.y, -1.0f);
  EXPECT_EQ(P.Normal.z, 0.0f);
  ExpectCodes(P.PackedAxisX, 127, 0, 0, "axis x");
  ExpectCodes(P.PackedTangentZ, 0, 127, 0, "tangent z");
}

// Axes are not normalised or made perpendicular. Parallel axes give a zero normal, and with length
// two (2,0,0) × (0,0,-2) = (0,4,0), whose negation -4 saturates at -128.
TEST_F(SpritePlaneTest, ConfiguredAxesAreUsedAsRead) {
  struct Case {
    const char* Name;
    const char* Config;
    Vector3 Normal;
    int TangentZ[3];
    int AxisX[3];
  };
  const Case Cases[] = {
      {"x and y", "[Sprites]\nPlaneAxisX=(X=1,Y=0,Z=0)\nPlaneAxisY=(X=0,Y=1,Z=0)\n", {0, 0, 1}, {0, 0, -127}, {127, 0, 0}},
      {"parallel axes", "[Sprites]\nPlaneAxisX=(X=1,Y=0,Z=0)\nPlaneAxisY=(X=2,Y=0,Z=0)\n", {0, 0, 0}, {0, 0, 0}, {127, 0, 0}},
      // Length-2 axes keep their length: the normal is 4 long and its codes saturate.
      {"length two", "[Sprites]\nPlaneAxisX=(X=2,Y=0,Z=0)\nPlaneAxisY=(X=0,Y=0,Z=-2)\n", {0, 4, 0}, {0, -128, 0}, {127, 0, 0}},
  };
  for (const Case& C : Cases) {
    LoadFrom(C.Config);
    const SpritePlane& P = GetSpritePlane();
    EXPECT_EQ(P.Normal.x, C.Normal.x) << C.Name;
    EXPECT_EQ(P.Normal.y, C.Normal.y) << C.Name;
    EXPECT_EQ(P.Normal.z, C.Normal.z) << C.Name;
    ExpectCodes(P.PackedTangentZ, C.TangentZ[0], C.TangentZ[1], C.TangentZ[2], C.Name);
    ExpectCodes(P.PackedAxisX, C.AxisX[0], C.AxisX[1], C.AxisX[2], C.Name);
  }
  LoadFrom("[Sprites]\nPlaneAxisX=(X=2,Y=0,Z=0)\nPlaneAxisY=(X=0,Y=0,Z=2)\n");
  // Long axes also scale positions: 1.5 * 2 = 3 along X and -1 * 2 = -2 along Z.
  EXPECT_EQ(GetSpritePlane().ToWorld(1.5f, -1.0f).x, 3.0f);
  EXPECT_EQ(GetSpritePlane().ToWorld(1.5f, -1.0f).z, -2.0f);
}

// The texture pointers are made-up addresses that may be compared but never dereferenced.
SpriteDrawRecord MakeRecord() {
  SpriteDrawRecord R;
  R.Destination = {10.0f, 20.0f, 30.0f};
  R.Texture = reinterpret_cast<ReflectedObject*>(uintptr_t(0x100));
  R.AdditionalTextures.Add(reinterpret_cast<ReflectedObject*>(uintptr_t(0x200)));
  R.Color = {1, 2, 3, 4};
  R.RenderVertices.Add({0.0f, 0.0f, 0.0f, 1.0f});
  R.RenderVertices.Add({2.0f, 0.0f, 1.0f, 1.0f});
  R.RenderVertices.Add({2.0f, 3.0f, 1.0f, 0.0f});
  return R;
}

TEST_F(SpritePlaneTest, AppendVerticesPlacesRecordVerticesOnThePlane) {
  SpritePlane::Load(nullptr);
  const SpriteDrawRecord R = MakeRecord();
  DynArray<SpriteVertex> Vertices;
  // Five vertices already in the array make a wrong FirstVertex visible, since it would otherwise
  // be 0 either way.
  Vertices.AddZeroed(5);
  SpriteMeshSection Section;
  // Starts at record vertex 1 and takes two, so Vertices[6] is record vertex 2, at (2, 3) with
  // texture coordinates (1, 0).
  Section.AppendVertices(R, 1, 2, Vertices);
  EXPECT_EQ(Section.FirstVertex, 5);
  EXPECT_EQ(Section.VertexCount, 2);
  EXPECT_EQ(Section.Texture, R.Texture);
  ASSERT_EQ(Section.AdditionalTextures.GetCount(), 1);
  ASSERT_EQ(Vertices.GetCount(), 7);
  const SpriteVertex& V = Vertices[6];
  // (2, 3) on the default plane: x along X, y along Z.
  EXPECT_EQ(V.Position.x, 12.0f);
  EXPECT_EQ(V.Position.y, 20.0f);
  EXPECT_EQ(V.Position.z, 33.0f);
  for (const auto& Pair : V.TexCoords) {
    EXPECT_EQ(Pair[0], 1.0f);
    EXPECT_EQ(Pair[1], 0.0f);
  }
  EXPECT_EQ(V.Color, (Color8{1, 2, 3, 4}));
  ExpectCodes(V.TangentX, 127, 0, 0, "tangent x");
  ExpectCodes(V.TangentZ, 0, 127, 0, "tangent z");
}

TEST_F(SpritePlaneTest, AppendToAStartedSectionOnlyExtendsIt) {
  SpriteDrawRecord R = MakeRecord();
  DynArray<SpriteVertex> Vertices;
  SpriteMeshSection Section;
  // Appending no vertices still takes over the texture, but the section counts as not started
  // while VertexCount is 0.
  Section.AppendVertices(R, 0, 0, Vertices);
  EXPECT_EQ(Section.FirstVertex, 0);
  EXPECT_EQ(Section.VertexCount, 0);
  EXPECT_EQ(Section.Texture, R.Texture);
  Vertices.AddZeroed(2);
  // Still empty: the next append starts it again at the array's end.
  Section.AppendVertices(R, 0, 3, Vertices);
  EXPECT_EQ(Section.FirstVertex, 2);
  // A started section keeps its texture, so the null in this record must not replace it.
  R.Texture = nullptr;
  Section.AppendVertices(R, 0, 3, Vertices);
  EXPECT_EQ(Section.FirstVertex, 2);
  EXPECT_EQ(Section.VertexCount, 6);
  EXPECT_NE(Section.Texture, nullptr);
  // A run past the record's vertices appends only what exists.
  Section.AppendVertices(R, 2, 5, Vertices);
  EXPECT_EQ(Section.VertexCount, 7);
  EXPECT_EQ(Vertices.GetCount(), 9);
}

TEST(SpriteModuleStartup, RegistersVersionSettingsAndModule) {
  const FormatVersion* Version = FormatVersion::Find(SpriteFormatVersionKey);
  ASSERT_NE(Version, nullptr);
  EXPECT_EQ(Version->Version, 17);
  EXPECT_EQ(SpriteProxyFlagsFromSettings(), SpriteProxyDrawFlag | SpriteProxyVertexBufferFlag);
  ASSERT_GE(SpriteModuleRegistrationIndex, 0);
  ModuleInterface* Module = CreateSpriteModule(nullptr);
  ASSERT_NE(Module, nullptr);
  Module->Startup();  // no configuration store: the default plane
  EXPECT_EQ(GetSpritePlane().Normal.y, -1.0f);
  // The caller owns the module returned by CreateSpriteModule.
  delete Module;
}

// The setting has one value per slot: the main thread reads slot 0 and other threads read slot 1.
// This thread is declared the main one for the test.
TEST(SpriteModuleStartup, OtherThreadsReadTheSecondSlot) {
  int32_t* Slots = SpriteVertexBufferSetting.GetValuePointer();
  ASSERT_NE(Slots, nullptr);
  const uint32_t SavedId = MainThreadId.load();
  const bool SavedIsSet = MainThreadIdIsSet.load();
  MainThreadId.store(GetCurrentThreadId());
  MainThreadIdIsSet.store(true);
  Slots[1] = 0;
  uint32_t OtherFlags = 0;
  std::thread Other([&] { OtherFlags = SpriteProxyFlagsFromSettings(); });
  // Joining before the check makes OtherFlags safe to read without further synchronisation.
  Other.join();
  EXPECT_EQ(OtherFlags, SpriteProxyDrawFlag);
  EXPECT_EQ(SpriteProxyFlagsFromSettings(), SpriteProxyDrawFlag | SpriteProxyVertexBufferFlag);
  // The checks above use EXPECT, which carries on after a failure, so these restoring lines still
  // run.
  Slots[1] = 1;
  MainThreadIdIsSet.store(SavedIsSet);
  MainThreadId.store(SavedId);
}

}  // namespace
