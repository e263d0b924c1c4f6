// End to end: in a world of effect components, a CPU emitter's update
// script samples the vertices of a skinned component through the skeletal
// mesh provider. The world is ticked through World::Tick (its registry
// ticking the shared skinning data) while the component moves and its pose
// changes every frame; in the two frames that update particles, their
// world positions and velocities are the component's linear-blend skinning
// of that frame and the one before.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/math/matrix_math.h"
#include "effects/providers/mesh_sampling/mesh_instance_data.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/render/testing/test_meshes.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/testing/effect_world.h"
#include "effects/runtime/testing/script_builder.h"
#include "host/render/render_commands.h"
#include "host/world/sampled_mesh.h"

namespace {

constexpr uint64_t SkinProviderId = 31;
constexpr int32_t VertexCount = 4;

NamedArraySetRecord SkinParticleLayout() {
  return TestLayoutBuilder(u"Particles")
      .Add(u"Age", TestFloatType(), 1, 0)
      .Add(u"PX", TestFloatType(), 1, 0)
      .Add(u"PY", TestFloatType(), 1, 0)
      .Add(u"PZ", TestFloatType(), 1, 0)
      .Add(u"VX", TestFloatType(), 1, 0)
      .Add(u"VY", TestFloatType(), 1, 0)
      .Add(u"VZ", TestFloatType(), 1, 0)
      .Record;
}

constexpr const char* SkinSpawnText =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n"
    "output 0, 1, r0, 0.0\n"
    "output 0, 2, r0, 0.0\n"
    "output 0, 3, r0, 0.0\n"
    "output 0, 4, r0, 0.0\n"
    "output 0, 5, r0, 0.0\n"
    "output 0, 6, r0, 0.0\n";

// Particle p samples vertex p & 3 in world space.
constexpr const char* SkinUpdateText =
    "input r0, 0, 0\n"
    "add r1, r0, p0\n"
    "index r2\n"
    "and r3, r2, 3\n"
    "call GetVertexDataWorld(0i, r3) -> (r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21, r22, r23, r24)\n"
    "cmplt r5, r1, 0.5\n"
    "outputindex r4, 0, r5\n"
    "output 0, 0, r4, r1\n"
    "output 0, 1, r4, r10\n"
    "output 0, 2, r4, r11\n"
    "output 0, 3, r4, r12\n"
    "output 0, 4, r4, r13\n"
    "output 0, 5, r4, r14\n"
    "output 0, 6, r4, r15\n";

// Two bones, the second one unit up; vertices on either, one shared.
struct SkinnedStandIn {
  SkinnedStandIn() {
    EXPECT_TRUE(AddTwoBoneSkinnedLevel(Mesh));
    Component = ConstructObject<SampledMeshComponent>(GetDefaultObjectOwner());
    Component->SetMesh(&Mesh);
  }
  ~SkinnedStandIn() {
    Component->SetMesh(nullptr);
    Component->MarkForDisposal();
  }

  // Frame f's pose: the second bone turned about z by 10 f degrees and
  // lifted by f / 8; the component moved along x by f / 4.
  void Pose(int32_t Frame) {
    Transform Second = IdentityTransform;
    const float Half = float(Frame) * 10.0f * 3.14159265f / 360.0f;
    Second.Rotation = {0.0f, 0.0f, std::sin(Half), std::cos(Half)};
    Second.Translation = {0.0f, 0.0f, 1.0f + float(Frame) / 8.0f, 0.0f};
    const Transform Bones[] = {IdentityTransform, Second};
    ASSERT_TRUE(Component->SetComponentSpaceTransforms(Bones));
    Transform Placed = IdentityTransform;
    Placed.Translation = {float(Frame) / 4.0f, 2.0f, 0.0f, 0.0f};
    Component->SetWorldTransform(Placed);
  }

  // Vertex v skinned by the current pose, placed in the world.
  Vector3 WorldVertex(int32_t Vertex) const { return SkinnedWorldVertex(*Component, *Mesh.GetLod(0), Vertex); }

  SampledMesh Mesh;
  SampledMeshComponent* Component = nullptr;
};

TEST(SkeletalMeshWorld, ParticlesFollowTheComponentsSkinningAcrossTwoFrames) {
  SkinnedStandIn Skin;
  Skin.Pose(0);
  auto* Provider = ConstructObject<SkeletalMeshProvider>(GetDefaultObjectOwner());
  Provider->SetSourceComponent(Skin.Component);
  Provider->SkinningMode = 1;
  {
    // 256 particles a second: four a frame once the instance spawns.
    EffectWorld Effect(256.0f, 1.0e9f, 1, false);
    Effect.Builder.AddUserProvider(u"User.Skin", Provider);
    EmitterAsset* Emitter = Effect.Builder.Asset->Emitters[0].Asset;
    Effect.Builder.Asset->CompiledData[0]->Layout = SkinParticleLayout();
    Emitter->SpawnScript.Script = Effect.Builder.BuildScript(Emitter, SkinSpawnText, 3);
    EffectScript* Update = NewEffectScript(Emitter, nullptr);
    TestScriptDescription Description;
    Description.Usage = 3;
    Description.Providers = {{u"Emitter.Skin", SkeletalMeshProvider::StaticClass(), 0, SkinProviderId}};
    Description.Functions = {{u"GetVertexDataWorld", SkinProviderId}};
    VmAssemblyError Error;
    ASSERT_TRUE(BuildTestScript(*Update, SkinUpdateText, Description, &Error)) << Error.Text;
    Update->ScriptParameters.ParameterByteSize = Update->ScriptParameters.Data.GetCount();
    Update->Executable.DataInterfaceInfo[0].DefaultObject = Provider;
    Emitter->UpdateScript.Script = Update;
    ASSERT_TRUE(Effect.Builder.Errors.empty());
    Effect.Components[0]->Activate(false);
    ASSERT_NE(Effect.Instance(), nullptr);
    ASSERT_NE(Effect.Instance()->Flags & InstanceProviderDataReady, 0u) << "the provider's set-up";

    std::vector<Vector3> Before(VertexCount);
    for (int32_t v = 0; v < VertexCount; ++v) Before[size_t(v)] = Skin.WorldVertex(v);
    int32_t Checked = 0;
    for (int32_t Frame = 1; Frame <= 4; ++Frame) {
      Skin.Pose(Frame);
      Effect.Tick();
      std::vector<Vector3> Now(VertexCount);
      for (int32_t v = 0; v < VertexCount; ++v) Now[size_t(v)] = Skin.WorldVertex(v);
      const int32_t Count = Effect.ParticleCount();
      int32_t CheckedNow = 0;
      const ParticleDataBuffer& Buffer = *Effect.Emitter()->DataSet->CurrentBuffer;
      for (int32_t p = 0; p < Count; ++p) {
        if (Buffer.GetFloatRow(0)[p] == 0.0f) continue;  // spawned this frame, not updated yet
        const int32_t v = p & 3;
        const Vector3 Position{Buffer.GetFloatRow(1)[p], Buffer.GetFloatRow(2)[p], Buffer.GetFloatRow(3)[p]};
        const Vector3 Velocity{Buffer.GetFloatRow(4)[p], Buffer.GetFloatRow(5)[p], Buffer.GetFloatRow(6)[p]};
        const Vector3 Expected = Now[size_t(v)];
        const Vector3 Moved = (Now[size_t(v)] - Before[size_t(v)]) * (1.0f / FrameTime);
        EXPECT_NEAR(Position.x, Expected.x, 1e-4f) << "frame " << Frame << " vertex " << v;
        EXPECT_NEAR(Position.y, Expected.y, 1e-4f) << "frame " << Frame << " vertex " << v;
        EXPECT_NEAR(Position.z, Expected.z, 1e-4f) << "frame " << Frame << " vertex " << v;
        EXPECT_NEAR(Velocity.x, Moved.x, 1e-2f) << "frame " << Frame << " vertex " << v;
        EXPECT_NEAR(Velocity.y, Moved.y, 1e-2f) << "frame " << Frame << " vertex " << v;
        EXPECT_NEAR(Velocity.z, Moved.z, 1e-2f) << "frame " << Frame << " vertex " << v;
        ++CheckedNow;
      }
      // The instance's first frame spawns nothing and the second's
      // particles are new: the last two frames update particles.
      EXPECT_EQ(CheckedNow > 0, Frame >= 3) << "frame " << Frame;
      Checked += CheckedNow;
      Before = Now;
    }
    EXPECT_EQ(Checked, 4 + 8);

    // A new source component raises the provider's counter: the instance
    // sets its record up again at its next tick, and samples on.
    EffectInstance& Instance = *Effect.Instance();
    auto Record = [&Instance, Provider]() -> const MeshInstanceData* {
      const int32_t* Offset = Instance.ProviderDataOffsets.Find(WeakObjectReference(Provider));
      return Offset ? reinterpret_cast<const MeshInstanceData*>(Instance.ProviderInstanceData.GetData() + *Offset)
                    : nullptr;
    };
    ASSERT_NE(Record(), nullptr);
    EXPECT_EQ(Record()->SettingsCounter, 1);
    Provider->SetSourceComponent(Skin.Component);
    Skin.Pose(5);
    Effect.Tick();
    ASSERT_NE(Record(), nullptr);
    EXPECT_EQ(Record()->SettingsCounter, 2);
    EXPECT_EQ(Record()->MeshComponentRef.Get(), Skin.Component);
    EXPECT_NE(Instance.Flags & InstanceProviderDataReady, 0u);
    EXPECT_GT(Effect.ParticleCount(), 0);
    // The registry's cache shares one entry for the component.
    SceneEffectRegistry* Registry = Effect.Instance()->GetSceneEffectRegistry();
    ASSERT_NE(Registry, nullptr);
    EXPECT_EQ(Registry->ProviderStore.GetEntryCount(), 1);
  }
  CollectGarbage();
  ReleaseIdleParkedDataBuffersPayload Payload;
  ReleaseIdleParkedDataBuffers(Payload, GetDirectGpuCommandList());
  Provider->MarkForDisposal();
}

}  // namespace
