// One effect from script to snapshot: an emitter whose update script calls
// the force provider's integration, spawned in a world and ticked through
// its frames, then a mesh and a ribbon renderer made from their settings
// for the emitter runtime and asked for their frame's snapshots.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "effects/providers/functions/force_drag_provider.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/render/effects_runtime_declarations.h"
#include "effects/render/mesh_light_renderers.h"
#include "effects/render/ribbon_data.h"
#include "effects/render/vm_type_cache.h"
#include "effects/runtime/runtime_module_settings.h"
#include "effects/runtime/testing/effect_world.h"
#include "effects/runtime/testing/script_builder.h"
#include "effects/runtime/vm_type_registry.h"

namespace {

// Links the IntegrateForceDrag entry of the script description to the provider entry with the same
// id.
constexpr uint64_t ForcesId = 91;
// These repeat the literals in UpdateText, and LaunchVelocity repeats rows 3 to 5 of SpawnText. A
// change on one side needs the same change on the other, or ModelPosition no longer describes what
// the scripts do.
constexpr float Gravity = -9.8f, Drag = 0.5f, Mass = 2.0f;
const Vector3 LaunchVelocity{5.0f, 0.0f, 10.0f};

// Rows: position x, y, z; velocity x, y, z; age.
NamedArraySetRecord ForceParticleLayout() {
  // Pos is variable 0 and Age is variable 2; the renderer bindings below pick them by those
  // indices, while the buffer checks use the row numbers 0 to 6.
  return TestLayoutBuilder(u"Particles")
      .Add(u"Pos", TestVector3Type(), 3, 0)
      .Add(u"Vel", TestVector3Type(), 3, 0)
      .Add(u"Age", TestFloatType(), 1, 0)
      .Record;
}

constexpr const char* SpawnText =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n"
    "output 0, 1, r0, 0.0\n"
    "output 0, 2, r0, 0.0\n"
    "output 0, 3, r0, 5.0\n"
    "output 0, 4, r0, 0.0\n"
    "output 0, 5, r0, 10.0\n"
    "output 0, 6, r0, 0.0\n";

// Force, drag and mass are literals: the all-constant four-lane body.
constexpr const char* UpdateText =
    "input r0, 0, 0\n"
    "input r1, 0, 1\n"
    "input r2, 0, 2\n"
    "input r3, 0, 3\n"
    "input r4, 0, 4\n"
    "input r5, 0, 5\n"
    "input r6, 0, 6\n"
    "call IntegrateForceDrag(p0, 0.0, 0.0, -9.8, 0.5, 2.0, r0, r1, r2, r3, r4, r5) -> "
    "(r7, r8, r9, r10, r11, r12, r13, r14, r15)\n"
    "add r16, r6, p0\n"
    "outputindex r17, 0, -1\n"
    "output 0, 0, r17, r7\n"
    "output 0, 1, r17, r8\n"
    "output 0, 2, r17, r9\n"
    "output 0, 3, r17, r10\n"
    "output 0, 4, r17, r11\n"
    "output 0, 5, r17, r12\n"
    "output 0, 6, r17, r16\n";

// Steps of the all-constant body for one particle, with the same
// reciprocal estimate.
Vector3 ModelPosition(int32_t Steps) {
  const float Dt = FrameTime;
  // The drag is turned into a fraction of velocity lost per step and held between 0 and the bound.
  // With a step of 1/64 s it is 0.5 / 64 = 0.0078125.
  const float K = std::max(std::min(Drag * Dt, ForceDragFactorBound), 0.0f);
  // The reciprocal instruction is an approximation with a relative error of up to about 0.0004, so
  // the model uses the same instruction instead of dividing by the mass; otherwise the difference
  // would build up over the steps. The floor keeps the argument away from zero.
  const float S = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(std::max(Mass, ForceDragMassFloor)))) * Dt;
  const float A[3] = {S * 0.0f, S * 0.0f, S * Gravity};
  float P[3] = {0, 0, 0};
  float V[3] = {LaunchVelocity.x, LaunchVelocity.y, LaunchVelocity.z};
  for (int32_t Step = 0; Step < Steps; ++Step) {
    for (int c = 0; c < 3; ++c) {
      // The order matters: the force changes the velocity, drag scales the result, and the
      // position then moves by the new velocity, not the old one. With a step of 1/64 s the first
      // z step goes from 10 to about 9.9234, then to about 9.8459 after drag, and moves the
      // particle by about 0.1538.
      const float V1 = V[c] + A[c];
      V[c] = V1 + (0.0f - K) * V1;
      P[c] = P[c] + V[c] * Dt;
    }
  }
  return {P[0], P[1], P[2]};
}

TEST(EffectRendererEndToEnd, ForceDragEmitterFeedsMeshAndRibbonSnapshots) {
  InitVmTypeCache();
  BuildWellKnownAttributes();
  const float SavedMinLength = RibbonMinSegmentLength;
  // The ribbon check expects one segment between each pair of neighbours. A minimum length of zero
  // keeps short segments from being left out. The setting is global, so the saved value is put
  // back after the block.
  RibbonMinSegmentLength = 0.0f;
  {
    EffectWorld World(64.0f, 1000.0f, 1, false);  // one particle a frame
    EmitterAsset* Emitter = World.Builder.Asset->Emitters[0].Asset;
    auto* Forces = ConstructObject<ForceDragProvider>(GetDefaultObjectOwner());
    World.Builder.Objects.push_back(Forces);
    // The builder's own particle layout is replaced by the seven rows that both scripts read and
    // write.
    World.Builder.Asset->CompiledData[0]->Layout = ForceParticleLayout();
    Emitter->SpawnScript.Script = World.Builder.BuildScript(Emitter, SpawnText, 3);
    EffectScript* Update = NewEffectScript(Emitter, nullptr);
    World.Builder.Objects.push_back(Update);
    TestScriptDescription Description;
    Description.Usage = 3;
    // The provider reaches the script as a user parameter of the effect.
    Description.Providers.push_back({u"User.Forces", ForceDragProvider::StaticClass(), -1, ForcesId});
    World.Builder.AddUserProvider(u"User.Forces", Forces);
    Description.Functions.push_back({u"IntegrateForceDrag", ForcesId});
    VmAssemblyError Error;
    ASSERT_TRUE(BuildTestScript(*Update, UpdateText, Description, &Error)) << Error.Text;
    Update->ScriptParameters.ParameterByteSize = Update->ScriptParameters.Data.GetCount();
    Emitter->UpdateScript.Script = Update;
    ASSERT_TRUE(World.Builder.Errors.empty()) << World.Builder.Errors[0];

    // The renderers' settings, listed on the emitter as the proxy finds them.
    StaticMesh Mesh;
    {
      const Vector3 Corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
      const int32_t Indices[3] = {0, 1, 2};
      MeshLodDescription Lod;
      Lod.Indices = Indices;
      Lod.Positions = Corners;
      ASSERT_EQ(Mesh.AddLod(Lod), MeshDataFault::None);
    }
    auto* MeshSettings = ConstructObject<RendererSettingsA>(GetDefaultObjectOwner());
    auto* RibbonSettings = static_cast<EffectRendererSettingsB*>(
        ConstructObject(EffectRendererSettingsB::StaticClass(), nullptr, nullptr, 0, nullptr));
    World.Builder.Objects.push_back(MeshSettings);
    World.Builder.Objects.push_back(RibbonSettings);
    const NamedArraySetRecord Layout = ForceParticleLayout();
    // The bindings are first emptied, so that what the renderers read comes from the few set
    // below: the position for both, and the age as the ribbon's sort key.
    for (VariableTriple& Binding : MeshSettings->Bindings) Binding.DataSet = VmVariable();
    for (RendererAttributeBinding& Binding : RibbonSettings->Bindings) Binding.DataSet = VmVariable();
    MeshSettings->Mesh = &Mesh;
    MeshSettings->Bindings[0].DataSet = Layout.Variables[0];
    RibbonSettings->Bindings[0].DataSet = Layout.Variables[0];
    RibbonSettings->Bindings[3].DataSet = Layout.Variables[2];  // sorted by age
    Emitter->Renderers.Add(MeshSettings);
    Emitter->Renderers.Add(RibbonSettings);

    // The component is activated after the scripts, the user provider and the renderer settings
    // are all in place.
    World.Components[0]->Activate(false);
    constexpr int32_t Frames = 12;
    for (int32_t Frame = 0; Frame < Frames; ++Frame) World.Tick();
    EmitterRuntime* Runtime = World.Emitter();
    ASSERT_NE(Runtime, nullptr);
    const int32_t Count = World.ParticleCount();
    ASSERT_GE(Count, 4);

    // Every particle where the model puts it after as many steps as its age
    // in frames.
    const ParticleDataBuffer& Buffer = *Runtime->DataSet->CurrentBuffer;
    std::vector<int32_t> Order(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i) {
      Order[size_t(i)] = i;
      // The age is a sum of frame times, so dividing by one frame time and rounding gives the
      // number of updates run; an age of three frames gives 3. A particle spawned in the last
      // frame has age 0 and is expected at the origin.
      const int32_t Steps = int32_t(std::lround(Buffer.GetFloatRow(6)[i] / FrameTime));
      const Vector3 Expected = ModelPosition(Steps);
      EXPECT_NEAR(Buffer.GetFloatRow(0)[i], Expected.x, 1e-4f) << i;
      EXPECT_NEAR(Buffer.GetFloatRow(2)[i], Expected.z, 1e-4f) << i;
    }
    // The youngest particle comes first, and particles of equal age keep their buffer order. This
    // is the order SortedIndices is compared with below.
    std::stable_sort(Order.begin(), Order.end(),
                     [&](int32_t A, int32_t B) { return Buffer.GetFloatRow(6)[A] < Buffer.GetFloatRow(6)[B]; });

    EffectSceneProxy Proxy;
    std::unique_ptr<EffectRenderer> MeshRenderer(MeshSettings->CreateRenderer(0, Runtime));
    std::unique_ptr<EffectRenderer> RibbonRenderer(RibbonSettings->CreateRenderer(0, Runtime));
    auto* A = dynamic_cast<EffectRendererA*>(MeshRenderer.get());
    auto* B = dynamic_cast<EffectRendererB*>(RibbonRenderer.get());
    ASSERT_NE(A, nullptr);
    ASSERT_NE(B, nullptr);
    RendererDynamicDataA* MeshFrame = A->GenerateDynamicData(Proxy, *MeshSettings, *Runtime);
    ASSERT_NE(MeshFrame, nullptr);
    // The frame data is passed to its renderer and not deleted here, though the checks below still
    // read it through the raw pointer.
    A->SetDynamicData(MeshFrame);
    EXPECT_EQ(MeshFrame->SectionMaterialProxies.GetCount(), 1);
    // The snapshot refers to the runtime's current buffer itself, not to a copy, so the world must
    // not be ticked between here and the comparisons with Buffer.
    EXPECT_EQ(SettingsRef::Resolve(*MeshFrame), &Buffer);
    // The mesh renderer's gathered positions are the particles'.
    DynamicReadBuffer Allocator;
    RendererVertexAllocation Vertices;
    A->GatherAttributeVertexData(Vertices, Allocator, Buffer);
    ASSERT_NE(Vertices.Allocation.Data, nullptr);
    // The gathered floats lie component after component, with Count values for each, so z starts
    // at 2 * Count. For 12 particles, the z of particle 3 is at index 27.
    for (int32_t i = 0; i < Count; ++i) EXPECT_EQ(Vertices.Allocation.GetFloats()[2 * Count + i], Buffer.GetFloatRow(2)[i]);

    RendererDynamicDataB* RibbonFrame = B->GenerateDynamicData(Proxy, *RibbonSettings, *Runtime);
    ASSERT_NE(RibbonFrame, nullptr);
    B->SetDynamicData(RibbonFrame);
    ASSERT_EQ(RibbonFrame->Ribbons.GetCount(), 1);
    ASSERT_EQ(RibbonFrame->SortedIndices.GetCount(), Count);
    for (int32_t i = 0; i < Count; ++i) EXPECT_EQ(RibbonFrame->SortedIndices[i], Order[size_t(i)]) << i;
    // Count particles in one ribbon are joined by Count - 1 segments, and segment s starts at
    // sorted position s. Five particles would give segments starting at 0, 1, 2 and 3.
    EXPECT_EQ(RibbonFrame->Ribbons[0].SegmentCount, Count - 1);
    for (int32_t s = 0; s < Count - 1; ++s) EXPECT_EQ(RibbonFrame->SegmentStarts[s], s);
    EXPECT_GT(B->LastTotalLength, 0.0f);
    // Mesh was declared after World and is destroyed before it, while the settings are still
    // listed in the builder. Clearing the pointer and the emitter's renderer list keeps them from
    // reaching a mesh that is gone.
    MeshSettings->Mesh = nullptr;
    Emitter->Renderers.Reset();
  }
  RibbonMinSegmentLength = SavedMinLength;
  // This comes after the block so that the buffers parked when the effect world was destroyed can
  // be freed too.
  ReleaseIdleParkedDataBuffersOnRenderThread();
}

}  // namespace
