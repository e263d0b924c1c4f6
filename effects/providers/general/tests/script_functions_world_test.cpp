// End to end: in a world of effect components, a CPU emitter's update
// script samples a colour curve, reads particles by persistent id through
// the attribute reader and queues a collision query every frame; ticked
// through World::Tick, its particles receive the curve's values, the read
// values and, one frame after each query, the hit the scene-query stand-in
// holds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/general/attribute_reader.h"
#include "effects/providers/general/general_providers.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/testing/effect_world.h"
#include "effects/runtime/testing/script_builder.h"
#include "host/render/render_commands.h"

namespace {

constexpr uint64_t ColourProviderId = 21;
constexpr uint64_t CollisionProviderId = 22;

constexpr uint64_t ReaderProviderId = 23;

// The reading emitter's particles: Age (register 0), the colour (1..4), the
// hit flag (5, int), the hit's x (6), the query id (7, int), and what it
// read of the source: flag (8, int), value (9), the id (10, 11, ints).
NamedArraySetRecord WorldParticleLayout() {
  return TestLayoutBuilder(u"Particles")
      .Add(u"Age", TestFloatType(), 1, 0)
      .Add(u"R", TestFloatType(), 1, 0)
      .Add(u"G", TestFloatType(), 1, 0)
      .Add(u"B", TestFloatType(), 1, 0)
      .Add(u"A", TestFloatType(), 1, 0)
      .Add(u"HitValid", TestIntType(), 0, 1)
      .Add(u"HitX", TestFloatType(), 1, 0)
      .Add(u"QueryId", TestIntType(), 0, 1)
      .Add(u"ReadValid", TestIntType(), 0, 1)
      .Add(u"ReadValue", TestFloatType(), 1, 0)
      .Add(u"ReadIndex", TestIntType(), 0, 1)
      .Add(u"ReadTag", TestIntType(), 0, 1)
      .Record;
}

// The source emitter's particles: Age (0), the persistent id (1, 2) and a
// value (3) that starts at 7.5 and grows by one each update.
NamedArraySetRecord SourceParticleLayout() {
  TestLayoutBuilder Builder(u"SourceParticles");
  Builder.Add(u"Age", TestFloatType(), 1, 0);
  Builder.Add(ParticleIdAttributeName, ParticleIdTypePair.TypeObject, 0, 2);
  Builder.Add(u"Value", TestFloatType(), 1, 0);
  return Builder.RequirePersistentIds().Record;
}

constexpr const char* SourceSpawnText =
    "acquireid r1, r2, 0\n"
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n"
    "output 0, 1, r0, r1\n"
    "output 0, 2, r0, r2\n"
    "output 0, 3, r0, 7.5\n"
    "updateid 0, r1, r0\n";
constexpr const char* SourceUpdateText =
    "input r0, 0, 0\n"
    "add r1, r0, p0\n"
    "cmplt r2, r1, 0.5\n"
    "input r3, 0, 1\n"
    "input r4, 0, 2\n"
    "input r5, 0, 3\n"
    "add r6, r5, 1.0\n"
    "outputindex r7, 0, r2\n"
    "output 0, 0, r7, r1\n"
    "output 0, 1, r7, r3\n"
    "output 0, 2, r7, r4\n"
    "output 0, 3, r7, r6\n"
    "updateid 0, r3, r7\n";

// The shared system data with the source emitter's state (8) and spawn
// request (9..12) after the first emitter's; both emitters get the same
// state and count.
NamedArraySetRecord TwoEmitterSystemLayout() {
  NamedArraySetRecord Record = TestSystemLayout();
  TestLayoutBuilder Builder(u"SystemData");
  Builder.Record = Record;
  Builder.Add(u"Source.ExecutionState", TestIntType(), 0, 1);
  Builder.Add(u"Source.SpawnRequest", TestSpawnRequestType(), 2, 2);
  return Builder.Record;
}
const std::string TwoEmitterSystemSpawnText = std::string(TestSystemSpawnText) +
                                              "output 0, 8, r0, 0\n"
                                              "output 0, 9, r0, 0.0\n"
                                              "output 0, 10, r0, 0.0\n"
                                              "output 0, 11, r0, 0\n"
                                              "output 0, 12, r0, 0\n";
const std::string TwoEmitterSystemUpdateText = std::string(TestSystemUpdateText) +
                                               "output 0, 8, r13, r12\n"
                                               "output 0, 9, r13, 0.0\n"
                                               "output 0, 10, r13, 0.0\n"
                                               "output 0, 11, r13, r8\n"
                                               "output 0, 12, r13, 0\n";

constexpr const char* WorldSpawnText =
    "outputindex r0, 0, -1\n"
    "output 0, 0, r0, 0.0\n"
    "output 0, 5, r0, 0\n"
    "output 0, 7, r0, -1\n";

// Ages the particle, samples the colour at its age, and queues a query
// along +x while reading the one it queued the frame before.
constexpr const char* WorldUpdateText =
    "input r0, 0, 0\n"
    "add r1, r0, p0\n"
    "cmplt r2, r1, 0.5\n"
    "input r3, 0, 7\n"
    "call SampleColourCurve(r1) -> (r4, r5, r6, r7)\n"
    "call QueryCollisionAsync(0i, r3, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, p0, 0.5, 0.0) -> "
    "(r8, r9, r10, r11, r12, r13, r14, r15, r16, r17)\n"
    "outputindex r18, 0, r2\n"
    "output 0, 0, r18, r1\n"
    "output 0, 1, r18, r4\n"
    "output 0, 2, r18, r5\n"
    "output 0, 3, r18, r6\n"
    "output 0, 4, r18, r7\n"
    "output 0, 5, r18, r9\n"
    "output 0, 6, r18, r10\n"
    "output 0, 7, r18, r8\n"
    "call GetSpawnedIdAtIndex(1i, 0i) -> (r19, r20, r21)\n"
    "call GetFloatById(1i, r20, r21) -> (r22, r23)\n"
    "output 0, 8, r18, r22\n"
    "output 0, 9, r18, r23\n"
    "output 0, 10, r18, r20\n"
    "output 0, 11, r18, r21\n";

// The reader's and the source's value pairs are the test types.
class WorldReaderTypes {
 public:
  WorldReaderTypes() : SavedId(ParticleIdTypePair) {
    ParticleIdTypePair = {TestVmType(u"TestVmWorldParticleId", 8), VmTypeKindStruct, -1, -1};
  }
  ~WorldReaderTypes() { ParticleIdTypePair = SavedId; }
  WorldReaderTypes(const WorldReaderTypes&) = delete;
  WorldReaderTypes& operator=(const WorldReaderTypes&) = delete;

 private:
  ComponentTypePairsScope Pairs;
  VmTypePair SavedId;
};

TEST(ScriptFunctionsWorld, ParticlesReceiveCurveValuesSourceValuesAndTheirHitsAFrameLater) {
  WorldReaderTypes Types;
  auto* Colour = ConstructObject<ColourCurveProvider>(GetDefaultObjectOwner());
  for (int32_t c = 0; c < 4; ++c) {
    Colour->Curves[c].AddKey(0.0f, float(c));
    Colour->Curves[c].AddKey(1.0f, float(c) + 10.0f);
  }
  Colour->RebuildLookupTable();
  ASSERT_TRUE(Colour->HasCompleteLut());
  auto* Collision = ConstructObject<CollisionQueryProvider>(GetDefaultObjectOwner());
  auto* Reader = ConstructObject<AttributeReaderProvider>(GetDefaultObjectOwner());
  Reader->SourceEmitterName = String(u"Source");
  {
    EffectWorld Effect(64.0f, 1.0e9f, 1, false);
    int32_t Traced = 0;
    Effect.Scene->GetSceneQueries().SetResponder(TraceResponder::CreateLambda(
        [&Traced](const Vector3&, const Vector3&, int32_t, DynArray<HitRecord>& Hits) {
          ++Traced;
          HitRecord Hit;
          Hit.Flags = HitFlagBlocking;
          Hit.Point = {42.0f, 0.0f, 0.0f};
          Hit.Normal = {0.0f, 0.0f, 1.0f};
          Hits.Add(Hit);
        }));
    Effect.Builder.AddUserProvider(u"User.Colour", Colour);
    Effect.Builder.AddUserProvider(u"User.Collision", Collision);
    Effect.Builder.AddUserProvider(u"User.Reader", Reader);
    Effect.Builder.SetSystemScripts(TwoEmitterSystemSpawnText.c_str(), TwoEmitterSystemUpdateText.c_str(),
                                    TwoEmitterSystemLayout(), TestInputLayout(u"SpawnInputs"),
                                    TestInputLayout(u"UpdateInputs"));
    Effect.Builder.AddEmitter(u"Source", SourceSpawnText, SourceUpdateText, SourceParticleLayout());
    EmitterAsset* Emitter = Effect.Builder.Asset->Emitters[0].Asset;
    Effect.Builder.Asset->CompiledData[0]->Layout = WorldParticleLayout();
    Emitter->SpawnScript.Script = Effect.Builder.BuildScript(Emitter, WorldSpawnText, 3);
    EffectScript* Update = NewEffectScript(Emitter, nullptr);
    TestScriptDescription Description;
    Description.Usage = 3;
    Description.Providers = {{u"Emitter.Collision", CollisionQueryProvider::StaticClass(), 0, CollisionProviderId},
                             {u"Emitter.Reader", AttributeReaderProvider::StaticClass(), 1, ReaderProviderId},
                             {u"Emitter.Colour", ColourCurveProvider::StaticClass(), -1, ColourProviderId}};
    Description.Functions = {{u"SampleColourCurve", ColourProviderId},
                             {u"QueryCollisionAsync", CollisionProviderId},
                             {u"GetSpawnedIdAtIndex", ReaderProviderId},
                             {u"GetFloatById", ReaderProviderId}};
    VmAssemblyError Error;
    ASSERT_TRUE(BuildTestScript(*Update, WorldUpdateText, Description, &Error)) << Error.Text;
    Update->ScriptParameters.ParameterByteSize = Update->ScriptParameters.Data.GetCount();
    Update->Executable.DataInterfaceInfo[0].DefaultObject = Collision;
    Update->Executable.DataInterfaceInfo[1].DefaultObject = Reader;
    Update->Executable.DataInterfaceInfo[2].DefaultObject = Colour;
    // The typed reader names its attribute at the call site.
    Update->Executable.CallEntries[3].Specifiers.Add({AttributeSpecifierName(), InternedName(u"Value")});
    Emitter->UpdateScript.Script = Update;
    ASSERT_TRUE(Effect.Builder.Errors.empty());
    Effect.Components[0]->Activate(false);
    ASSERT_NE(Effect.Instance(), nullptr);

    ASSERT_EQ(Effect.Instance()->EmitterRuntimes.GetCount(), 2);
    EmitterRuntime* Source = Effect.Instance()->EmitterRuntimes[1].Get();
    int32_t Hits = 0, Fresh = 0, Read = 0;
    for (int32_t Frame = 1; Frame <= 8; ++Frame) {
      Effect.Tick();
      // The spawned count is the source's particles of age 0 (spawned this
      // frame, not updated yet): one a frame once spawning runs.
      ASSERT_NE(Source->DataSet->CurrentBuffer, nullptr);
      const ParticleDataBuffer& Sources = *Source->DataSet->CurrentBuffer;
      int32_t Newborn = 0;
      for (int32_t p = 0; p < Sources.NumInstances; ++p) Newborn += Sources.GetFloatRow(0)[p] == 0.0f ? 1 : 0;
      EXPECT_EQ(Sources.SpawnedCount, Newborn) << "frame " << Frame;
      if (Frame > 1) {
        EXPECT_EQ(Newborn, 1) << "frame " << Frame;
      }
      const int32_t Count = Effect.ParticleCount();
      if (Count == 0) continue;
      const ParticleDataBuffer& Buffer = *Effect.Emitter()->DataSet->CurrentBuffer;
      for (int32_t p = 0; p < Count; ++p) {
        const float Age = Buffer.GetFloatRow(0)[p];
        if (Age == 0.0f) continue;  // spawned this frame: no update yet
        for (int32_t c = 0; c < 4; ++c) {
          EXPECT_NEAR(Buffer.GetFloatRow(uint32_t(1 + c))[p], float(c) + 10.0f * Age, 1e-4f) << Frame << " " << c;
        }
        const int32_t Valid = Buffer.GetIntRow(0)[p];
        if (Age > 1.5f * FrameTime) {
          // Its query of the frame before has been answered.
          EXPECT_EQ(Valid, VmTrue) << "frame " << Frame << " particle " << p;
          EXPECT_EQ(Buffer.GetFloatRow(5)[p], 42.0f);
          ++Hits;
        } else {
          EXPECT_EQ(Valid, VmFalse) << "frame " << Frame << " particle " << p;
          ++Fresh;
        }
        EXPECT_GE(Buffer.GetIntRow(1)[p], 0) << "a query was queued";
        // The source's newest particle, read by its persistent id: the
        // value it holds in the source's buffer.
        const ParticleDataBuffer& Of = *Source->DataSet->CurrentBuffer;
        const int32_t Index = Buffer.GetIntRow(3)[p], Tag = Buffer.GetIntRow(4)[p];
        ASSERT_GE(Index, 0);
        ASSERT_LT(Index, Of.IdToIndex.GetCount());
        const int32_t At = Of.IdToIndex[Index];
        ASSERT_GE(At, 0);
        EXPECT_EQ(Of.GetIntRow(1)[At], Tag);
        EXPECT_EQ(Buffer.GetIntRow(2)[p], VmTrue) << "frame " << Frame;
        EXPECT_EQ(Buffer.GetFloatRow(6)[p], Of.GetFloatRow(1)[At]) << "frame " << Frame;
        ++Read;
      }
    }
    EXPECT_GT(Hits, 10);
    EXPECT_GT(Fresh, 3);
    EXPECT_GT(Traced, Hits);
    EXPECT_EQ(Read, Hits + Fresh);
  }
  CollectGarbage();
  ReleaseIdleParkedDataBuffersPayload Payload;
  ReleaseIdleParkedDataBuffers(Payload, GetDirectGpuCommandList());
  Colour->MarkForDisposal();
  Collision->MarkForDisposal();
  Reader->MarkForDisposal();
}

}  // namespace
