/*
 * Checks a component that draws many sprite instances: its instance list, the render proxy built
 * from it, the physics bodies kept beside it and the export of instance data. The fixture gives
 * each test a new world, component and shared material. A test adds instances and then reads the
 * result from a proxy, the physics scene or a recording sink. Instance order is the common thread,
 * since bodies and collision setups are matched to instances by index, while vertices are grouped
 * by section.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/math/matrix_math.h"
#include "core/math/quaternion_math.h"
#include "core/math/transform_math.h"
#include "host/physics/collision_setup.h"
#include "host/render/render_device.h"
#include "host/render/render_frame.h"
#include "host/render/texture.h"
#include "host/world/world.h"
#include "sprites/sprite_components.h"
#include "sprites/sprite_render_proxies.h"

namespace {

class InstancedSpriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sprite plane is not part of the fixture, so it is reset here in case an earlier test
    // left other axes behind.
    SpritePlane::Reset();
    TheWorld = World::Create(nullptr, WorldTypeGame);
    Component = ConstructObject<SpriteModuleComponentB>(TheWorld);
    Material0 = ConstructObject<Material>(TheWorld);
  }
  void TearDown() override {
    // Proxies go first and queued render commands are then run to the end, so none is still
    // waiting when the world and its objects are destroyed.
    for (RenderProxy* P : Owned) delete P;
    FlushRenderCommands();
    TheWorld->Destroy();
  }
  Sprite* MakeSprite(bool WithCollision, int32_t ExtraTextures = 0) {
    Sprite* S = ConstructObject<Sprite>(TheWorld);
    // The expected vertex counts rest on these six vertices per sprite. Vertex 0 lies at the
    // origin, so an instance's first vertex lands on the instance's translation.
    for (int32_t I = 0; I < 6; ++I) S->RenderVertices.Add({float(I % 2), float(I / 3), 0.0f, 0.0f});
    S->PrimaryMaterial = Material0;
    Texture2D* Texture = ConstructObject<Texture2D>(TheWorld);
    S->BaseTexture = Texture;
    // Each sprite gets new textures but the same material, so two sprites differ in textures
    // unless a test assigns them the same ones.
    for (int32_t I = 0; I < ExtraTextures; ++I) S->AdditionalTextures.Add(ConstructObject<Texture2D>(TheWorld));
    if (WithCollision) {
      S->CollisionSetup = ConstructObject<CollisionSetup>(TheWorld);
      S->CollisionSetup->Boxes.Add(CollisionBoxElement{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}});
    }
    return S;
  }
  // Rotation is the identity and the scale is uniform; a scale of zero makes the flattened
  // instances that several tests need.
  static Transform At(float X, float Y, float Z, float Scale = 1.0f) {
    return MakeTransform({0, 0, 0, 1}, {X, Y, Z}, {Scale, Scale, Scale});
  }
  InstancedSpriteProxy* MakeProxy() {
    auto* Proxy = static_cast<InstancedSpriteProxy*>(Component->CreateRenderProxy());
    // A component without instances makes no proxy, so null is returned to the test but not kept
    // for deletion.
    if (Proxy) Owned.push_back(Proxy);
    return Proxy;
  }

  World* TheWorld = nullptr;
  SpriteModuleComponentB* Component = nullptr;
  Material* Material0 = nullptr;
  std::vector<RenderProxy*> Owned;
};

TEST_F(InstancedSpriteTest, AProxyOnlyWithInstances) {
  EXPECT_EQ(MakeProxy(), nullptr);
  EXPECT_EQ(Component->AddInstance(At(0, 0, 0), MakeSprite(false), nullptr, false, {1, 1, 1, 1}), 0);
  // An instance without a sprite still takes an index and counts as one.
  EXPECT_EQ(Component->AddInstance(At(5, 0, 0), nullptr, nullptr, false, {1, 1, 1, 1}), 1);
  EXPECT_EQ(Component->GetInstanceCount(), 2);
  EXPECT_EQ(Component->Instances[1].MaterialIndex, -1) << "no sprite, no material";
  EXPECT_NE(MakeProxy(), nullptr);
  EXPECT_EQ(Component->GetInstanceChangeCount(), 2);
  Component->ClearInstances();
  EXPECT_EQ(MakeProxy(), nullptr);
}

TEST_F(InstancedSpriteTest, InstancesShareSectionsByMaterialAndTextures) {
  Sprite* Plain = MakeSprite(false);
  Sprite* TwoExtra = MakeSprite(false, 2);
  Sprite* Reordered = MakeSprite(false);
  // Reordered ends up with the same three textures as TwoExtra, only with the two additional ones
  // swapped, so a section of its own shows that order matters.
  Reordered->BaseTexture = TwoExtra->BaseTexture;
  Reordered->AdditionalTextures.Add(TwoExtra->AdditionalTextures[1]);
  Reordered->AdditionalTextures.Add(TwoExtra->AdditionalTextures[0]);
  Component->AddInstance(At(0, 0, 0), Plain, nullptr, false, {1, 1, 1, 1});
  Component->AddInstance(At(1, 0, 0), TwoExtra, nullptr, false, {1, 1, 1, 1});
  Component->AddInstance(At(2, 0, 0), Plain, nullptr, false, {1, 0, 0, 1});
  Component->AddInstance(At(3, 0, 0), Reordered, nullptr, false, {1, 1, 1, 1});
  ASSERT_EQ(Component->Materials.GetCount(), 1) << "one primary material, added once";

  InstancedSpriteProxy* Proxy = MakeProxy();
  ASSERT_EQ(Proxy->Sections.GetCount(), 3) << "same sprite shares; other textures or their order do not";
  // The two Plain instances put 2 * 6 = 12 vertices in section 0. The other sections hold 6 each
  // and start at 12 and 18, for 24 in all.
  EXPECT_EQ(Proxy->Sections[0].VertexCount, 12);
  EXPECT_EQ(Proxy->Sections[1].FirstVertex, 12);
  EXPECT_EQ(Proxy->Sections[2].FirstVertex, 18);
  EXPECT_EQ(Proxy->Vertices.GetCount(), 24);
  // Instance 2 follows instance 0 in the shared section, moved by its matrix.
  EXPECT_EQ(Proxy->Vertices[6].Position.x, 2.0f);
  EXPECT_EQ(Proxy->Vertices[6].Color.G, 0);
  EXPECT_EQ(Proxy->Sections[0].Material, Material0);

  // An override material on the instance's slot splits nothing here but is
  // what the section draws with.
  Material* Override = ConstructObject<Material>(TheWorld);
  Component->AddInstance(At(4, 0, 0), Plain, Override, false, {1, 1, 1, 1});
  InstancedSpriteProxy* Again = MakeProxy();
  // The override sits on the material slot that the earlier instances also use, so the section
  // begun by an instance without an override draws with it too.
  EXPECT_EQ(Again->Sections[0].Material, Override);
}

TEST_F(InstancedSpriteTest, MirroredInstancesFlipTheTangentSign) {
  Sprite* S = MakeSprite(false);
  Component->AddInstance(At(0, 0, 0), S, nullptr, false, {1, 1, 1, 1});
  // A scale of -1 on one axis makes the determinant negative, which turns the sign byte from 127
  // to -127. All three instances share one section, so their vertices start at 0, 6 and 12.
  Component->AddInstance(MakeTransform({0, 0, 0, 1}, {0, 0, 0}, {-1, 1, 1}), S, nullptr, false, {1, 1, 1, 1});
  Component->AddInstance(At(0, 0, 0, 0.0f), S, nullptr, false, {1, 1, 1, 1});  // axes too short: the fallback
  InstancedSpriteProxy* Proxy = MakeProxy();
  ASSERT_EQ(Proxy->Vertices.GetCount(), 18);
  EXPECT_EQ(Proxy->Vertices[0].TangentZ[3], 127);
  EXPECT_EQ(Proxy->Vertices[6].TangentZ[3], -127);
  EXPECT_EQ(Proxy->Vertices[6].TangentX[0], -127) << "the mirrored x axis";
  // A matrix scaled to zero has no axis to normalise, so a fixed direction stands in; 127 is one
  // in the packed form.
  EXPECT_EQ(Proxy->Vertices[12].TangentX[2], 127) << "fallback (0, 0, 1)";
}

TEST_F(InstancedSpriteTest, BodiesAreRebuiltSoThatBodyIBelongsToInstanceI) {
  Sprite* Solid = MakeSprite(true);
  Sprite* Ghost = MakeSprite(false);
  Component->BodyTemplate = new PhysicsBody;
  // With all the low bits set, any cleared bit shows: 0x6f is 0xff without 0x80 and 0x10.
  Component->BodyTemplate->Flags = 0xff;
  Component->AddInstance(At(0, 0, 0), Solid, nullptr, false, {1, 1, 1, 1});
  // Created while there is only one instance, so the two added next must bring the existing bodies
  // up to date themselves.
  Component->CreatePhysicsState();
  ASSERT_TRUE(Component->HasPhysicsState());
  Component->AddInstance(At(10, 0, 0), Ghost, nullptr, false, {1, 1, 1, 1});
  Component->AddInstance(At(20, 0, 0), Solid, nullptr, false, {1, 1, 1, 1});
  PhysicsScene* Scene = GetPhysicsScene(TheWorld);
  ASSERT_EQ(Component->InstanceBodies.GetCount(), 3);
  EXPECT_EQ(Component->InstanceBodies[1], nullptr) << "no collision, no body";
  EXPECT_EQ(Scene->GetBodies().GetCount(), 2);
  EXPECT_EQ(Component->InstanceBodies[0]->Flags, 0x6f) << "the template's flags without simulation and welding";
  EXPECT_EQ(Component->InstanceBodies[0]->Owner.Get(), Component);

  // Three instances have indices 0 to 2; 3 and -1 are refused and leave the list unchanged.
  EXPECT_FALSE(Component->RemoveInstance(3));
  EXPECT_FALSE(Component->RemoveInstance(-1));
  // Removing the first instance shifts the rest down: Ghost becomes 0, so slot 0 has no body, and
  // the Solid at x = 20 becomes 1. Its body has to carry the new index as well as the old place.
  ASSERT_TRUE(Component->RemoveInstance(0));
  ASSERT_EQ(Component->InstanceBodies.GetCount(), 2);
  EXPECT_EQ(Component->InstanceBodies[0], nullptr);
  ASSERT_NE(Component->InstanceBodies[1], nullptr);
  EXPECT_EQ(Component->InstanceBodies[1]->InstanceIndex, 1);
  EXPECT_EQ(TransformGetLocation(Component->InstanceBodies[1]->Placement).x, 20.0f);
  EXPECT_EQ(Scene->GetBodies().GetCount(), 1);

  // Moving an instance moves its body; moving the component moves them all.
  ASSERT_TRUE(Component->UpdateInstanceTransform(1, At(30, 0, 0), false, true, true));
  EXPECT_EQ(TransformGetLocation(Component->InstanceBodies[1]->Placement).x, 30.0f);
  EXPECT_EQ(Component->InstanceBodies[1]->Teleports, 1);
  Component->SetWorldTransform(At(0, 0, 5));  // the host's transform update moves the bodies
  EXPECT_EQ(TransformGetLocation(Component->InstanceBodies[1]->Placement).z, 5.0f);
  // Following the component is an ordinary move, so the teleport count stays at 1.
  EXPECT_EQ(Component->InstanceBodies[1]->Teleports, 1);
  // The next two calls differ only in the first argument: 1 leaves the bodies alone, 0 moves them.
  // Comparing with this count shows which of them did.
  const int32_t Moves = Component->InstanceBodies[1]->Moves;
  Component->UpdateTransform(1, true);  // a move that came from physics
  EXPECT_EQ(Component->InstanceBodies[1]->Moves, Moves);
  Component->UpdateTransform(0, true);
  EXPECT_EQ(Component->InstanceBodies[1]->Moves, Moves + 1);
  EXPECT_EQ(Component->InstanceBodies[1]->Teleports, 2);

  Component->DestroyPhysicsState();
  // Destroying the physics state must empty both the component's list and the scene, or one would
  // still refer to bodies the other has dropped.
  EXPECT_TRUE(Component->InstanceBodies.IsEmpty());
  EXPECT_TRUE(Scene->GetBodies().IsEmpty());
}

TEST_F(InstancedSpriteTest, SortingByDirectionPutsTheLargestFirst) {
  Sprite* S = MakeSprite(false);
  const float Heights[] = {3, -2, 7, 0, 7.5f, 1, -9, 4, 2, 6, 5};  // more than a selection-sorted range
  for (float Z : Heights) Component->AddInstance(At(0, 0, Z), S, nullptr, false, {1, 1, 1, 1});
  // The component's own offset adds the same amount to every instance and so must not change the
  // order. The matrices read below stay relative to the component: 7.5, not 107.5.
  Component->SetWorldTransform(MakeTransform({0, 0, 0, 1}, {0, 0, 100}, {1, 1, 1}));
  Component->SortInstances({0, 0, 1});
  // Comparing each neighbouring pair is enough to prove the whole order, and equal heights would
  // pass.
  for (int32_t I = 1; I < Component->GetInstanceCount(); ++I)
    EXPECT_GE(Component->Instances[I - 1].GetMatrix().M[3][2], Component->Instances[I].GetMatrix().M[3][2]);
  EXPECT_EQ(Component->Instances[0].GetMatrix().M[3][2], 7.5f);
  EXPECT_EQ(Component->Instances.Last().GetMatrix().M[3][2], -9.0f);
  // A direction away from the plane: the lowest first.
  Component->SortInstances({0, 0, -1});
  // Along (0, 0, -1) a height of -9 counts as 9 and 7.5 as -7.5, so the lowest instance now has
  // the largest value.
  EXPECT_EQ(Component->Instances[0].GetMatrix().M[3][2], -9.0f);
}

TEST_F(InstancedSpriteTest, TransformsInBothSpaces) {
  Component->SetWorldTransform(MakeTransform({0, 0, 0, 1}, {100, 0, 0}, {2, 2, 2}));
  Sprite* S = MakeSprite(false);
  // The transform is given in world space and stored relative to the component: (110 - 100) / 2 =
  // 5, and a scale of 1 / 2 = 0.5.
  ASSERT_EQ(Component->AddInstance(At(110, 0, 0), S, nullptr, true, {1, 1, 1, 1}), 0);
  Transform Local, World;
  ASSERT_TRUE(Component->GetInstanceTransform(0, Local, false));
  EXPECT_FLOAT_EQ(Local.Translation.x, 5.0f);
  EXPECT_FLOAT_EQ(Local.Scale.x, 0.5f);
  ASSERT_TRUE(Component->GetInstanceTransform(0, World, true));
  EXPECT_FLOAT_EQ(World.Translation.x, 110.0f);
  EXPECT_FLOAT_EQ(World.Scale.x, 1.0f);
  // Only instance 0 exists at this point, so index 1 is refused for reading and, below, for
  // colouring.
  EXPECT_FALSE(Component->GetInstanceTransform(1, World, true));
  EXPECT_FALSE(Component->SetInstanceColor(1, {1, 0, 0, 1}, true));
  EXPECT_TRUE(Component->SetInstanceColor(0, {1, 0, 0, 1}, true));
  EXPECT_EQ(Component->Instances[0].Color[1], 0);

  // Instances scaled to zero are left out of the gathered transforms.
  Component->AddInstance(At(0, 0, 0, 0.0f), S, nullptr, false, {1, 1, 1, 1});
  Component->AddInstance(At(1, 0, 0), S, nullptr, false, {1, 1, 1, 1});
  DynArray<Transform> Gathered;
  Component->GatherInstanceWorldTransforms(0, Gathered);
  ASSERT_EQ(Gathered.GetCount(), 2);
  // The result has no gap for the skipped instance, so entry 1 is instance 2, at 100 + 2 * 1 =
  // 102. An index into it is not an instance index.
  EXPECT_FLOAT_EQ(Gathered[1].Translation.x, 102.0f);
}

TEST_F(InstancedSpriteTest, CollisionViewSkipsGoneSetupsAndFlatInstances) {
  Sprite* A = MakeSprite(true);
  Sprite* B = MakeSprite(true);
  Sprite* C = MakeSprite(true);
  Component->AddInstance(At(0, 0, 0), A, nullptr, false, {1, 1, 1, 1});
  Component->AddInstance(At(0, 0, 0, 0.0f), B, nullptr, false, {1, 1, 1, 1});  // determinant 0
  Component->AddInstance(At(0, 0, 0), C, nullptr, false, {1, 1, 1, 1});
  InstancedSpriteProxy* Proxy = MakeProxy();
  // Every instance has an entry, the flattened one included, which keeps the setups in step with
  // the instances.
  ASSERT_EQ(Proxy->InstanceCollisionSetups.GetCount(), 3);
  // Marked after the proxy was built, so the proxy has to notice at drawing time that the setup is
  // gone.
  A->CollisionSetup->MarkForDisposal();  // gone before the frame

  SceneView View;
  View.ShowFlags.Set(ViewShowFlag::Collision, true);
  View.Flags |= SceneViewFlag::Wireframe;
  RenderBatchCollector Collector;
  Proxy->DrawInstanceCollision(View, 0, Collector, false);
  // A box has 12 edges, one line each; the first instance's setup is gone and the second has
  // determinant 0.
  EXPECT_EQ(Collector.GetLines().GetCount(), 12) << "only the third instance's box";

  // Ends the first drawing's frame, so that the counts below come from the second one.
  Collector.EndFrame();
  Proxy->DrawInstanceCollision(View, 0, Collector, true);
  EXPECT_EQ(Collector.GetMeshes().GetCount(), 1);
  EXPECT_EQ(Collector.GetOneFrameResources().GetCount(), 2) << "one coloured material proxy and the mesh data";
}

}  // namespace

namespace {

// Records the sink's calls in order: 'O' for an owner, 'S' for a source.
class RecordingInstanceSink final : public InstanceDataSink {
 public:
  void AddBodyOwner(ReflectedObject* Owner, int32_t Kind) override {
    Calls += 'O';
    Owners.push_back(Owner);
    Kinds.push_back(Kind);
  }
  void AddTransformsSource(const InstanceTransformsFunction& Source) override {
    Calls += 'S';
    // Keeps a copy, so that a test can run the source after the export has returned.
    Sources.push_back(Source);
  }
  // Holds both kinds of call in one sequence, which the separate vectors could not show.
  std::string Calls;
  std::vector<ReflectedObject*> Owners;
  std::vector<int32_t> Kinds;
  std::vector<InstanceTransformsFunction> Sources;
};

}  // namespace

TEST_F(InstancedSpriteTest, ExportGivesBodyOwnersAndTransformSourcesInBodyOrder) {
  Sprite* Solid = MakeSprite(true);
  Sprite* Ghost = MakeSprite(false);
  Component->AddInstance(At(0, 0, 0), Solid, nullptr, false, {1, 1, 1, 1});
  Component->AddInstance(At(10, 0, 0), Ghost, nullptr, false, {1, 1, 1, 1});
  Component->AddInstance(At(20, 0, 0), Solid, nullptr, false, {1, 1, 1, 1});
  Component->AddInstance(At(30, 0, 0, 0.0f), Solid, nullptr, false, {1, 1, 1, 1});
  Component->CreatePhysicsState();
  ASSERT_EQ(Component->InstanceBodies.GetCount(), 4);
  Component->InstanceBodies[3]->Owner = WeakObjectReference();  // an owner that no longer resolves

  RecordingInstanceSink Sink;
  // The result is false although owners and sources were handed over, as it is for the empty
  // export below, so it does not tell whether anything was given.
  EXPECT_FALSE(Component->ExportInstanceData(Sink));
  // By body: 0 gives OS, 1 has no body and gives S, 2 gives OS, and 3 has lost its owner and gives
  // S.
  EXPECT_EQ(Sink.Calls, "OSSOSS") << "the body-less and owner-less entries give a source only";
  ASSERT_EQ(Sink.Owners.size(), 2u);
  EXPECT_EQ(Sink.Owners[0], Component);
  EXPECT_EQ(Sink.Kinds[1], SpriteInstanceBodyOwnerKind);
  DynArray<Transform> Gathered;
  // A source gathers the transforms of the whole component and not just those of the entry it was
  // given for.
  Sink.Sources[2].Execute(0, Gathered);
  ASSERT_EQ(Gathered.GetCount(), 3) << "the instance scaled to zero is left out";
  EXPECT_EQ(TransformGetLocation(Gathered[2]).x, 20.0f);

  // Without physics there are no entries and so nothing to export.
  Component->DestroyPhysicsState();
  RecordingInstanceSink Empty;
  EXPECT_FALSE(Component->ExportInstanceData(Empty));
  EXPECT_EQ(Empty.Calls, "");
}

TEST_F(InstancedSpriteTest, TheBoundTransformsCallbackHoldsTheComponentWeakly) {
  // A component of its own, so that disposing of it leaves the fixture's component untouched.
  auto* Doomed = ConstructObject<SpriteModuleComponentB>(TheWorld);
  Doomed->AddInstance(At(5, 0, 0), MakeSprite(false), nullptr, false, {1, 1, 1, 1});
  bool OldCalled = false;
  InstanceTransformsFunction Target =
      InstanceTransformsFunction::CreateLambda([&OldCalled](int32_t, DynArray<Transform>&) { OldCalled = true; });
  // Binding overwrites the callable that Target already holds, so the lambda above must never run.
  Doomed->BindInstanceTransformsCallback(Target);
  DynArray<Transform> Out;
  Target.Execute(0, Out);
  EXPECT_FALSE(OldCalled) << "the old callable was replaced";
  ASSERT_EQ(Out.GetCount(), 1);
  EXPECT_EQ(TransformGetLocation(Out[0]).x, 5.0f);

  // Target is still bound at this point; if it kept the component alive, the call after the
  // collection would still gather an instance.
  Doomed->MarkForDisposal();
  CollectGarbage();
  // Emptied first, because the entry gathered above would otherwise remain and hide what the
  // second call does.
  Out.Empty();
  Target.Execute(0, Out);
  EXPECT_TRUE(Out.IsEmpty()) << "a gone component gathers nothing";
}
