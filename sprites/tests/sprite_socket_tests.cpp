/*
 * Checks how sprite and flipbook components answer questions about sockets: where one is, whether
 * it exists and which ones there are. Sprites are assigned straight to the component's field and
 * no world is involved. Socket positions are given in pixels and come out in units, so 256 pixels
 * at 2.56 per unit are 100 units. A flipbook takes a transform from the one key frame its cached
 * index selects, but answers existence and listing from all its key frames.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/math/transform_math.h"
#include "sprites/sprite_components.h"

namespace {

class SpriteSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { Package = ConstructObject(GetModuleRootClass(), nullptr, nullptr); }
  // A sprite at 2.56 pixels per unit with sockets at the given pixels.
  Sprite* MakeSprite(const std::vector<std::pair<const char16_t*, Vector3>>& Sockets) {
    // The 2.56 is not set here; it is what a new sprite starts with, and the expected positions
    // below depend on it.
    Sprite* S = ConstructObject<Sprite>(Package);
    for (const auto& [Name, Pixels] : Sockets) {
      SpriteSocket& Socket = S->Sockets[S->Sockets.AddDefaulted()];
      // Only the name and the translation are filled in. The scale stays at one, as the
      // component-space cases expect.
      Socket.SocketName = InternedName(Name);
      Socket.Translation[0] = Pixels.x;
      Socket.Translation[1] = Pixels.y;
      Socket.Translation[2] = Pixels.z;
    }
    return S;
  }
  static void ExpectLocation(const Transform& T, const Vector3& Expected, const char* What) {
    EXPECT_NEAR(T.Translation.x, Expected.x, 1e-3f) << What;
    EXPECT_NEAR(T.Translation.y, Expected.y, 1e-3f) << What;
    EXPECT_NEAR(T.Translation.z, Expected.z, 1e-3f) << What;
  }
  ReflectedObject* Package = nullptr;
};

// Asks for the same socket in each space while the component's scale varies, then covers a missing
// name and a missing sprite.
TEST_F(SpriteSocketTest, SpacesOfASpriteComponentSocket) {
  auto* Component = ConstructObject<SpriteModuleComponentC>(Package);
  Component->Sprite = MakeSprite({{u"Hand", {256, 0, 128}}});
  const InternedName Hand(u"Hand");
  struct Case {
    const char* Name;
    Vector3 ComponentScale;
    // A plain integer, so that the table can also pass 4, which gets the default answer.
    int32_t Space;
    Vector3 Expected;
    Vector3 ExpectedScale;
  };
  // The component sits at (10, 0, 0); the socket is (100, 0, 50) units
  // from it. Space 4 and space 1 without an owner give the component's
  // own world transform (the default answer).
  const std::vector<Case> Cases = {
      {"component space", {1, 1, 1}, SocketSpaceComponent, {100, 0, 50}, {1, 1, 1}},
      {"parent-joint space", {2, 2, 2}, SocketSpaceParentJoint, {100, 0, 50}, {1, 1, 1}},
      {"world space", {2, 2, 2}, SocketSpaceWorld, {210, 0, 100}, {2, 2, 2}},
      {"world space, mirrored in x", {-1, 1, 1}, SocketSpaceWorld, {-90, 0, 50}, {-1, 1, 1}},
      {"owner space without an owner", {2, 2, 2}, SocketSpaceOwner, {10, 0, 0}, {2, 2, 2}},
      {"space 4", {2, 2, 2}, 4, {10, 0, 0}, {2, 2, 2}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The component has no parent, so its relative transform is also its world transform. At scale
    // 2 the socket's world x is 10 + 2 * 100 = 210; mirrored it is 10 - 100 = -90. Component and
    // parent-joint space leave the component's transform out.
    Component->SetRelativeTransform(MakeTransform(DefaultRotation, {10, 0, 0}, C.ComponentScale));
    Transform Out;
    Component->GetSocketTransform(Out, Hand, C.Space);
    ExpectLocation(Out, C.Expected, C.Name);
    EXPECT_NEAR(Out.Scale.x, C.ExpectedScale.x, 1e-4f);
    EXPECT_NEAR(Out.Scale.y, C.ExpectedScale.y, 1e-4f);
    // The composed socket carries points as the socket then the component.
    if (C.Space == SocketSpaceWorld) {
      // One unit along the socket's x axis is the component-space point (101, 0, 50), because the
      // socket has no rotation or scale of its own. At scale 2 both ways give x = 210 + 2 = 10 + 2
      // * 101 = 212.
      const Vector3 P = TransformPosition(Out, {1, 0, 0});
      const Vector3 Q = TransformPosition(Component->GetWorldTransform(), {100 + 1, 0, 50});
      EXPECT_NEAR(P.x, Q.x, 1e-3f);
      EXPECT_NEAR(P.z, Q.z, 1e-3f);
    }
  }
  // A name without a socket gets the default answer.
  Transform Missing;
  Component->GetSocketTransform(Missing, InternedName(u"Foot"), SocketSpaceComponent);
  ExpectLocation(Missing, {0, 0, 0}, "missing");
  EXPECT_TRUE(Component->HasSocket(Hand));
  EXPECT_TRUE(Component->DoesSocketExist(Hand));
  EXPECT_FALSE(Component->HasSocket(InternedName(u"Foot")));
  EXPECT_TRUE(Component->HasAnySockets());
  // Without a sprite both questions are answered with false rather than through a null pointer.
  Component->Sprite = nullptr;
  EXPECT_FALSE(Component->HasSocket(Hand));
  EXPECT_FALSE(Component->HasAnySockets());
}

// Socket A exists only in key frame 0 and B only in key frame 1, so each answer shows which frame
// was consulted.
TEST_F(SpriteSocketTest, FlipbookAnswersFromTheCachedKeyFrame) {
  Flipbook* Book = ConstructObject<Flipbook>(Package);
  for (Sprite* S : {MakeSprite({{u"A", {256, 0, 0}}}), MakeSprite({{u"B", {0, 0, 256}}})}) {
    Book->KeyFrames.Add(FlipbookKeyFrame{});
    Book->KeyFrames.Last().FrameSprite = S;
  }
  auto* Component = ConstructObject<FlipbookComponent>(Package);
  Component->Flipbook = Book;
  struct Case {
    int32_t CachedIndex;
    const char16_t* Socket;
    Vector3 Expected;  // in component space; the default answer is the origin
  };
  // Of the indices outside the key frames only -1 falls back to frame 0; -2 and 2 find nothing.
  const std::vector<Case> Cases = {
      {-1, u"A", {100, 0, 0}},  // before the first update: key frame 0
      {0, u"A", {100, 0, 0}},
      {1, u"B", {0, 0, 100}},
      {1, u"A", {0, 0, 0}},  // the current key frame lacks it
      {2, u"A", {0, 0, 0}},  // beyond the key frames
      {-2, u"A", {0, 0, 0}},
      {0, nullptr, {0, 0, 0}},  // the empty name
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.CachedIndex);
    // Written directly, so that values playback would not produce can be tried as well.
    Component->CachedKeyFrameIndex = C.CachedIndex;
    Transform Out;
    Component->GetSocketTransform(Out, C.Socket ? InternedName(C.Socket) : InternedName(), SocketSpaceComponent);
    ExpectLocation(Out, C.Expected, "socket");
  }
  Component->CachedKeyFrameIndex = 1;
  // Index 1 selects the frame without A, and the table above got the default transform for that
  // pair. A caller can thus be told that a socket exists and still receive the default answer for
  // it.
  EXPECT_TRUE(Component->HasSocket(InternedName(u"A")));  // any key frame counts
  EXPECT_TRUE(Component->HasAnySockets());
  EXPECT_FALSE(Component->HasSocket(InternedName(u"C")));
  Component->Flipbook = nullptr;
  EXPECT_FALSE(Component->HasSocket(InternedName(u"A")));
  EXPECT_FALSE(Component->HasAnySockets());
}

TEST_F(SpriteSocketTest, ListsNameEachSocketOnce) {
  Flipbook* Book = ConstructObject<Flipbook>(Package);
  // The middle key frame has no sprite and must be passed over without ending the list.
  for (Sprite* S : {MakeSprite({{u"a", {}}, {u"b", {}}}), static_cast<Sprite*>(nullptr),
                    MakeSprite({{u"b", {}}, {u"c", {}}})}) {
    Book->KeyFrames.Add(FlipbookKeyFrame{});
    Book->KeyFrames.Last().FrameSprite = S;
  }
  auto* Component = ConstructObject<FlipbookComponent>(Package);
  Component->Flipbook = Book;
  DynArray<SocketListEntry> List;
  List.Add(SocketListEntry{InternedName(u"b"), 1});  // already there: kept, suppresses nothing
  Component->ListSockets(List);
  // The first b is the entry that was there before. The call then adds a and b from the first
  // sprite and only c from the last, because b was already added in this same call.
  const std::vector<const char16_t*> Expected = {u"b", u"a", u"b", u"c"};
  ASSERT_EQ(List.GetCount(), int32_t(Expected.size()));
  for (int32_t I = 0; I < List.GetCount(); ++I) {
    EXPECT_EQ(List[I].Name, InternedName(Expected[size_t(I)])) << I;
    EXPECT_EQ(List[I].Kind, I == 0 ? 1 : SpriteSocketListKind) << I;
  }
  auto* Single = ConstructObject<SpriteModuleComponentC>(Package);
  DynArray<SocketListEntry> SingleList;
  Single->ListSockets(SingleList);
  EXPECT_TRUE(SingleList.IsEmpty());
  // Key frame 2 holds the sprite with b and c; key frame 1 is the one without a sprite.
  Single->Sprite = Book->KeyFrames[2].FrameSprite;
  Single->ListSockets(SingleList);
  ASSERT_EQ(SingleList.GetCount(), 2);
  EXPECT_EQ(SingleList[1].Name, InternedName(u"c"));
}

}  // namespace
