// End to end: a CPU emitter in a world of effect components calls the
// spline, curve and mesh-level functions through the providers' binders,
// on a spline component and a mesh component of the world; after frames of
// World::Tick its particles hold what the host spline, the curves and the
// mesh's triangles give.
#include <gtest/gtest.h>

#include <vector>

#include "core/math/transform_math.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/runtime/testing/effect_world.h"
#include "host/objects/objects.h"
#include "host/tests/task_test_support.h"
#include "host/world/world.h"
#include "host/world/sampled_mesh.h"
#include "host/world/spline_component.h"

namespace {

// Particle rows: the age, the spline's world position at u = 0.25, the
// two curves at the age, and the world position of triangle 1's corner
// blend (0.5, 0.25, 0.25).
constexpr const char* WorldSpawnText =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n"
    "output 0, 1, r0, 0.0\n"
    "output 0, 2, r0, 0.0\n"
    "output 0, 3, r0, 0.0\n"
    "output 0, 4, r0, 0.0\n"
    "output 0, 5, r0, 0.0\n"
    "output 0, 6, r0, 0.0\n"
    "output 0, 7, r0, 0.0\n"
    "output 0, 8, r0, 0.0\n";
// The first operand of the spline call (0) and of the mesh call (1) are the handle numbers given
// to those providers in Description.Providers; the curve provider has -1 there, and its call takes
// no handle. The new age r1 feeds the curves and is also what row 0 stores, so the test can
// evaluate the curves again at exactly the age the script used. The compare gives r10 as the index
// mask, so a particle whose new age reaches 0.5 is dropped.
constexpr const char* WorldUpdateText =
    "input r0, 0, 0\n"
    "add r1, r0, p0\n"
    "call SplinePositionAtUnitDistanceWorld(0, 0.25) -> (r2, r3, r4)\n"
    "call SampleCurve2(r1) -> (r5, r6)\n"
    "call MeshTrianglePositionWorld(1, 1, 0.5, 0.25, 0.25) -> (r7, r8, r9)\n"
    "cmplt r10, r1, 0.5\n"
    "outputindex r11, 0, r10\n"
    "output 0, 0, r11, r1\n"
    "output 0, 1, r11, r2\n"
    "output 0, 2, r11, r3\n"
    "output 0, 3, r11, r4\n"
    "output 0, 4, r11, r5\n"
    "output 0, 5, r11, r6\n"
    "output 0, 6, r11, r7\n"
    "output 0, 7, r11, r8\n"
    "output 0, 8, r11, r9\n";

Transform MovedBy(float X, float Y, float Z) {
  Transform T = IdentityTransform;
  T.Translation = {X, Y, Z, 0.0f};
  return T;
}

TEST(ProviderWorld, AnEmitterSamplesSplineCurvesAndMeshThroughTheBinders) {
  RunMainThreadQueue();
  // The scene: an entity with a spline from (0, 0, 0) to (100, 0, 0) and a
  // mesh of two triangles, placed at (5, 6, 7).
  World* Scene = nullptr;
  TestEffectAssetBuilder Builder;
  Builder.SetSystemScripts(TestSystemSpawnText, TestSystemUpdateText, TestSystemLayout(),
                           TestInputLayout(u"SpawnInputs"), TestInputLayout(u"UpdateInputs"));
  // The variables take 1 + 3 + 1 + 1 + 3 = 9 float rows in this order, so SplinePosition is rows 1
  // to 3 and MeshPosition rows 6 to 8. The output numbers in both scripts and the GetFloatRow
  // calls below rely on this order.
  EmitterAsset* Emitter = Builder.AddEmitter(u"Emitter", WorldSpawnText, TestParticleUpdateText,
                                             TestLayoutBuilder(u"Particles")
                                                 .Add(u"Age", TestFloatType(), 1, 0)
                                                 .Add(u"SplinePosition", TestVector3Type(), 3, 0)
                                                 .Add(u"Curve0", TestFloatType(), 1, 0)
                                                 .Add(u"Curve1", TestFloatType(), 1, 0)
                                                 .Add(u"MeshPosition", TestVector3Type(), 3, 0)
                                                 .Record);
  // The spawn rate yields several particles a frame, and the stop frame lies far beyond the six
  // frames ticked here.
  Builder.AddUserFloat(u"User.SpawnRate", 256.0f);
  Builder.AddUserFloat(u"User.StopFrame", 1.0e9f);

  auto* Spline = ConstructObject<SplineProvider>(GetDefaultObjectOwner());
  auto* Curves = ConstructObject<Curve2Provider>(GetDefaultObjectOwner());
  // Both curves have keys at 0 and 1, and the script drops particles at age 0.5, so the comparison
  // stays between the keys. The lookup table is derived from the keys, so it has to be rebuilt
  // after the last one is added.
  Curves->Curves[0].AddKey(0.0f, 0.0f);
  Curves->Curves[0].AddKey(1.0f, 2.0f);
  Curves->Curves[1].AddKey(0.0f, 5.0f);
  Curves->Curves[1].AddKey(1.0f, 1.0f);
  Curves->RebuildLookupTable();
  auto* Mesh = ConstructObject<MeshLodProvider>(GetDefaultObjectOwner());

  EffectScript* Update = NewEffectScript(Emitter, nullptr);
  TestScriptDescription Description;
  Description.Usage = 3;
  // The last number of a provider entry is its id, and the functions below name their provider by
  // the same id: 1 for the spline, 2 for the curves, 3 for the mesh. The names must match those
  // passed to AddUserProvider, which supplies the actual objects.
  Description.Providers = {{u"User.Spline", SplineProvider::StaticClass(), 0, 1},
                           {u"User.Curves", Curve2Provider::StaticClass(), -1, 2},
                           {u"User.Mesh", MeshLodProvider::StaticClass(), 1, 3}};
  Description.Functions = {{u"SplinePositionAtUnitDistanceWorld", 1}, {u"SampleCurve2", 2},
                           {u"MeshTrianglePositionWorld", 3}};
  VmAssemblyError Error;
  ASSERT_TRUE(BuildTestScript(*Update, WorldUpdateText, Description, &Error)) << Error.Text;
  Update->ScriptParameters.ParameterByteSize = Update->ScriptParameters.Data.GetCount();
  Emitter->UpdateScript.Script = Update;
  Builder.AddUserProvider(u"User.Spline", Spline);
  Builder.AddUserProvider(u"User.Curves", Curves);
  Builder.AddUserProvider(u"User.Mesh", Mesh);
  ASSERT_TRUE(Builder.Errors.empty());

  // The handlers are registered before the world exists and removed after it is destroyed, so they
  // are in place for its whole life.
  RegisterSceneEffectRegistryHandlers();
  Scene = World::Create(nullptr, WorldTypeGame);
  auto* Entity = ConstructObject<PlaceableObject>(Scene);
  auto* Path = ConstructObject<SplineComponent>(Entity);
  Entity->SetRootComponent(Path);
  // Start keeps its default values, which put the origin at input 0. The keys go straight into the
  // position curve, so UpdateSpline has to follow before the length or a position by distance is
  // asked for.
  VectorCurveKey Start, End;
  End.Input = 1.0f;
  End.Value = {100.0f, 0.0f, 0.0f};
  Path->GetSpline().PositionCurve.Keys.Add(Start);
  Path->GetSpline().PositionCurve.Keys.Add(End);
  Path->UpdateSpline();
  Path->SetWorldTransform(MovedBy(5.0f, 6.0f, 7.0f));

  // The component holds a pointer to this local mesh, so it must stay in scope until the world is
  // destroyed at the end of the test.
  StaticMesh Shown;
  const std::vector<Vector3> Positions = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 4, 2}};
  const std::vector<int32_t> Indices = {0, 1, 2, 2, 1, 3};
  MeshLodDescription Lod;
  Lod.Indices = Indices;
  Lod.Positions = Positions;
  ASSERT_EQ(Shown.AddLod(Lod), MeshDataFault::None);
  auto* Shows = ConstructObject<MeshComponent>(Entity);
  Shows->SetMesh(&Shown);
  Shows->SetWorldTransform(MovedBy(5.0f, 6.0f, 7.0f));
  Mesh->SetSourceComponent(Shows);
  // The mesh provider is handed its component directly, while the spline provider is given the
  // entity, whose root component is Path.
  Spline->Source = Entity;

  EffectComponent* Component = ConstructObject<EffectComponent>(Scene);
  Component->Asset = Builder.Asset;
  Component->RegisterWithWorld(Scene);
  Component->Activate(false);
  for (int32_t Frame = 0; Frame < 6; ++Frame) {
    Scene->Tick(FrameTime);
    RunMainThreadQueue();
  }

  EffectInstance* Instance = Component->Instance;
  ASSERT_NE(Instance, nullptr);
  ASSERT_FALSE(Instance->EmitterRuntimes.IsEmpty());
  const ParticleDataBuffer* Buffer = Instance->EmitterRuntimes[0]->DataSet->CurrentBuffer;
  ASSERT_NE(Buffer, nullptr);
  ASSERT_GT(Buffer->NumInstances, 0);
  // The host's answers.
  Vector3 OnSpline;
  // The script's unit distance 0.25 becomes a quarter of the length, about (25, 0, 0) on this
  // straight spline. The component is only translated, so adding (5, 6, 7) below gives the world
  // position, about (30, 6, 7).
  Path->GetSpline().GetPositionAtDistance(OnSpline, 0.25f * Path->GetLength(), SplineSpaceLocal);

  // Triangle 1 uses indices 3 to 5, which are vertices 2, 1 and 3, in that order. The weights give
  // x = 0 + 1 + 1 = 2, y = 2 + 0 + 1 = 3 and z = 0 + 0 + 0.5 = 0.5, so the rows should hold (7, 9,
  // 7.5) in the world.
  const Vector3 Blend{0.5f * Positions[2].x + 0.25f * Positions[1].x + 0.25f * Positions[3].x,
                      0.5f * Positions[2].y + 0.25f * Positions[1].y + 0.25f * Positions[3].y,
                      0.5f * Positions[2].z + 0.25f * Positions[1].z + 0.25f * Positions[3].z};
  int32_t Updated = 0;
  for (int32_t i = 0; i < Buffer->NumInstances; ++i) {
    SCOPED_TRACE(i);
    const float Age = Buffer->GetFloatRow(0)[i];
    // Particles spawned this frame have not run the update script yet.
    if (Age == 0.0f) continue;
    ++Updated;
    EXPECT_NEAR(Buffer->GetFloatRow(1)[i], OnSpline.x + 5.0f, 1e-3f);
    EXPECT_NEAR(Buffer->GetFloatRow(2)[i], OnSpline.y + 6.0f, 1e-3f);
    EXPECT_NEAR(Buffer->GetFloatRow(3)[i], OnSpline.z + 7.0f, 1e-3f);
    EXPECT_NEAR(Buffer->GetFloatRow(4)[i], Curves->Curves[0].Evaluate(Age, 0.0f), 1e-3f);
    EXPECT_NEAR(Buffer->GetFloatRow(5)[i], Curves->Curves[1].Evaluate(Age, 0.0f), 1e-3f);
    EXPECT_NEAR(Buffer->GetFloatRow(6)[i], Blend.x + 5.0f, 1e-4f);
    EXPECT_NEAR(Buffer->GetFloatRow(7)[i], Blend.y + 6.0f, 1e-4f);
    EXPECT_NEAR(Buffer->GetFloatRow(8)[i], Blend.z + 7.0f, 1e-4f);
  }
  // Without this count the test would pass even if the loop had skipped each particle for having
  // age zero.
  EXPECT_GE(Updated, 8);
  Scene->Destroy();
  UnregisterSceneEffectRegistryHandlers();
  RunMainThreadQueue();
  // The destroyed sets parked their buffers; the render side frees them.
  ReleaseIdleParkedDataBuffersPayload Release;
  ReleaseIdleParkedDataBuffers(Release, GetDirectGpuCommandList());
  for (ReflectedObject* Object : std::initializer_list<ReflectedObject*>{Spline, Curves, Mesh}) Object->MarkForDisposal();
}

}  // namespace
