// The attribute reader against hand-filled source buffers: the source
// emitter it finds, persistent ids that resolve or went stale, the values
// and defaults of every reader type, GPU and missing sources, and the
// binder's checks of the attribute a call site names.
#include <gtest/gtest.h>

#include <vector>

#include "effects/providers/general/attribute_reader.h"
#include "effects/providers/general/general_declarations.h"
#include "effects/providers/general/general_providers.h"
#include "effects/runtime/effect_instance.h"
#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/testing/emitter_test_owner.h"
#include "effects/runtime/testing/parked_buffer_release.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/testing/vm_call_harness.h"

namespace {

// The bits of VmTrue as an unsigned value, so that the flag output can be compared through
// OutBits. A failed read is checked against 0u the same way.
constexpr uint32_t ReaderTrueBits = uint32_t(VmTrue);

// The reader types' value pairs and the persistent-id pair set to test
// types for the fixture's life.
class ReaderTypesScope {
 public:
  // SavedId copies the global pair in the initialiser list, so the copy is taken before the body
  // overwrites it. Swapping the two steps would save the test pair, and later tests would inherit
  // it.
  ReaderTypesScope() : SavedId(ParticleIdTypePair) {
    ParticleIdTypePair = {TestVmType(u"TestVmParticleId", 8), VmTypeKindStruct, -1, -1};
  }
  ~ReaderTypesScope() { ParticleIdTypePair = SavedId; }
  // A copy would run the destructor a second time and write the saved pair back at a moment when
  // another scope may still rely on the test type.
  ReaderTypesScope(const ReaderTypesScope&) = delete;
  ReaderTypesScope& operator=(const ReaderTypesScope&) = delete;

 private:
  // Declared before SavedId, so it is set up first and undone last, after the destructor body has
  // put the persistent-id pair back.
  ComponentTypePairsScope Pairs;
  VmTypePair SavedId;
};

// Builder.Add receives just the type object, so the kind is patched into the entry it has just
// appended. The patch must directly follow the Add, because Last() would otherwise name another
// variable.
void AddVariable(TestLayoutBuilder& Builder, const char16_t* Name, const VmTypePair& Type, int32_t Floats, int32_t Ints) {
  Builder.Add(Name, Type.TypeObject, Floats, Ints);
  Builder.Record.Variables.Last().TypeKind = Type.TypeKind;
}

// Four particles of a source whose ids are (Index, Tag): (0,1), (2,5),
// (1,1), (3,5); id 4 is free, id 5 points past the particles. Every
// attribute's value is 10 x particle + component.
class AttributeReaderTest : public ::testing::Test {
 protected:
  static constexpr int32_t Particles = 4;
  // Particles 1 and 2 hold id indices 2 and 1, crossed on purpose: a lookup that used the id index
  // as the particle index would read the wrong particle and fail.
  static constexpr int32_t IdIndices[Particles] = {0, 2, 1, 3};
  static constexpr int32_t IdTags[Particles] = {1, 5, 1, 5};

  // The order of the AddVariable calls fixes the rows. The persistent id comes first and takes int
  // rows 0 and 1, which puts Kind on int row 2 and Alive on int row 3. Fill and the case tables
  // use these numbers literally, so an int attribute inserted earlier would shift them.
  void SetUp() override {
    TestLayoutBuilder Builder(u"Particles");
    AddVariable(Builder, ParticleIdAttributeName, ParticleIdTypePair, 0, 2);
    AddVariable(Builder, u"Life", FloatTypePair, 1, 0);
    AddVariable(Builder, u"Kind", Int32TypePair, 0, 1);
    AddVariable(Builder, u"Alive", BoolTypePair, 0, 1);
    AddVariable(Builder, u"Offset", Vector2TypePair, 2, 0);
    AddVariable(Builder, u"Pos", Vector3TypePair, 3, 0);
    AddVariable(Builder, u"Tint", Float4ATypePair, 4, 0);
    AddVariable(Builder, u"Spin", Float4BTypePair, 4, 0);
    AddVariable(Builder, u"Extra", Float4CTypePair, 4, 0);
    // Declared as a vector but laid out with two components only.
    AddVariable(Builder, u"Short", Vector3TypePair, 2, 0);
    Builder.RequirePersistentIds();
    TestEmitterOptions Source;
    Source.Name = u"Source";
    Source.Layout = Builder.Record;
    TestEmitterOptions Reading;
    Reading.Name = u"Reading";
    // The reading emitter goes in first, which places the source at runtime index 1. A provider
    // that took the first emitter regardless of its name would therefore be caught.
    Owner.AddEmitter(Reading);
    Owner.AddEmitter(Source);
    Owner.AddEmitter(Source);  // a second emitter of the same name
    Owner.Create();
    ASSERT_EQ(Owner.BuildErrors.size(), 0u);
    ASSERT_EQ(Owner.Instance.EmitterRuntimes.GetCount(), 3);
    SourceRuntime = &Owner.Runtime(1);
    ASSERT_NE(SourceRuntime->DataSet, nullptr);
    // Just the first of the two emitters named Source is filled. The second one exists to make the
    // name ambiguous.
    Fill(*SourceRuntime->DataSet);

    Provider = ConstructObject<AttributeReaderProvider>(GetDefaultObjectOwner());
    // The name has to be set before InitPerInstanceData, which looks the emitter up by it and
    // stores the result in Data.
    Provider->SourceEmitterName = String(u"Source");
    ASSERT_TRUE(Provider->InitPerInstanceData(&Data, &Owner.Instance));
  }
  void TearDown() override { Provider->MarkForDisposal(); }

  // Writes one complete frame into the data set: size the destination buffer, fill its rows and
  // its id table, then end the write, after which the readers find it as the current buffer.
  // Spawned ids and the acquire tag live on the set itself and are set afterwards.
  static void Fill(ParticleDataSet& Set) {
    Set.BeginWriteBuffer(true);
    Set.PrepareDestinationBuffer(Particles, false);
    ParticleDataBuffer& Buffer = *Set.DestinationBuffer;
    Buffer.NumInstances = Particles;
    Buffer.SpawnedCount = 2;
    // Row counts through the float rows of the whole set, not through one attribute. Particle 3
    // holds 32 in row 2, so an attribute starting at row r reads 10 x particle + r + component.
    for (uint32_t Row = 0; Row < Set.FloatComponentCount; ++Row) {
      for (int32_t p = 0; p < Particles; ++p) Buffer.GetFloatRow(Row)[p] = float(10 * p) + float(Row);
    }
    // Starts at 2 because int rows 0 and 1 hold the id's index and tag, written below. Kind on row
    // 2 thus reads 2, 12, 22 and 32 for the four particles.
    for (uint32_t Row = 2; Row < Set.IntComponentCount; ++Row) {
      for (int32_t p = 0; p < Particles; ++p) Buffer.GetIntRow(Row)[p] = 10 * p + int32_t(Row);
    }
    Buffer.IdToIndex.Empty();
    // The zeros for ids 0 to 3 are placeholders that the next loop replaces. The finished table is
    // {0, 2, 1, 3, -1, 4}: -1 marks the free slot, and 4 equals the particle count, one past the
    // last valid particle.
    for (int32_t Id = 0; Id < 6; ++Id) Buffer.IdToIndex.Add(Id == 4 ? -1 : (Id == 5 ? Particles : 0));
    for (int32_t p = 0; p < Particles; ++p) {
      Buffer.GetIntRow(0)[p] = IdIndices[p];
      Buffer.GetIntRow(1)[p] = IdTags[p];
      Buffer.IdToIndex[IdIndices[p]] = p;
    }
    Set.EndWriteBuffer(true);
    // The spawned list stores id indices alone, and the tag comes from IdAcquireTag. The expected
    // spawned ids are therefore (3, 5) and (1, 5), in this order.
    Set.SpawnedIds.Empty();
    Set.SpawnedIds.Add(3);
    Set.SpawnedIds.Add(1);
    Set.IdAcquireTag = 5;
  }

  // The float (or int) rows where an attribute's components start.
  int32_t FloatStart(const char16_t* Name, const VmTypePair& Type) const {
    // Both offsets start at -1, so a failed lookup returns a value that is no valid row. EXPECT is
    // used because the fatal ASSERT macros cannot appear in a function that returns a value.
    int32_t F = -1, I = -1;
    EXPECT_TRUE(SourceRuntime->DataSet->GetVariableOffsets(VmVariable(InternedName(Name), Type), F, I));
    return F;
  }

  // Must stay ahead of Owner: members are built in declaration order and destroyed in reverse, so
  // the test types are in place before any emitter exists and are put back after the emitters are
  // gone.
  ReaderTypesScope Types;
  TestEmitterOwner Owner;
  EmitterRuntime* SourceRuntime = nullptr;
  AttributeReaderProvider* Provider = nullptr;
  // Filled by InitPerInstanceData in SetUp. The tests pass its address as the handle input, the
  // way a script call would reach its instance data.
  AttributeReaderInstanceData Data;
};

using ReaderBody = void (*)(AttributeReaderProvider&, VmContext&, uint64_t);

// The body that takes two int inputs, the id's index and its tag. The last argument of the
// signature carries the attribute's name as one 64-bit word.
template <ReaderValueType Type>
constexpr ReaderBody ById = &ReadAttributeBody<Type, true>;
// The body that takes a single int input, the particle index, and so needs no tag to compare.
template <ReaderValueType Type>
constexpr ReaderBody ByIndex = &ReadAttributeBody<Type, false>;

TEST_F(AttributeReaderTest, TheFirstEmitterOfTheNameIsTheSourceAndItsDependency) {
  EXPECT_EQ(Data.SourceEmitter, SourceRuntime);
  EXPECT_EQ(Data.Instance, &Owner.Instance);
  DynArray<EmitterRuntime*> Dependencies;
  Provider->AppendEmitterDependencies(&Data, &Owner.Instance, Dependencies);
  ASSERT_EQ(Dependencies.GetCount(), 1);
  EXPECT_EQ(Dependencies[0], SourceRuntime);

  // A failed lookup must leave the source null, and a null source must add no dependency. The list
  // is emptied first because the provider appends to whatever it already holds.
  AttributeReaderInstanceData None;
  Provider->SourceEmitterName = String(u"Missing");
  EXPECT_FALSE(Provider->InitPerInstanceData(&None, &Owner.Instance));
  EXPECT_EQ(None.SourceEmitter, nullptr);
  Dependencies.Empty();
  Provider->AppendEmitterDependencies(&None, &Owner.Instance, Dependencies);
  EXPECT_EQ(Dependencies.GetCount(), 0);
  EXPECT_FALSE(Provider->InitPerInstanceData(&None, nullptr));
}

TEST_F(AttributeReaderTest, TheRenderRecordCarriesTheSourceUntilTheInstanceEnds) {
  auto* Proxy = static_cast<AttributeReaderProxy*>(Provider->GetRenderProxy());
  ASSERT_NE(Proxy->Records.Find(Owner.Instance.UniqueId), nullptr) << "the set-up adds the record";
  SourceRuntime->GpuRecord = reinterpret_cast<GpuEmitterRecord*>(uintptr_t(0x40));  // only compared
  ASSERT_EQ(Provider->GpuInstanceDataSize(), int32_t(sizeof(AttributeReaderRenderPayload)));
  alignas(AttributeReaderRenderPayload) uint8_t Block[sizeof(AttributeReaderRenderPayload)] = {};
  // The hand-over has two steps: the provider writes a payload into a raw block, then the proxy
  // takes that block into the record kept under the instance's id. Block is aligned for the
  // payload type because it is plain bytes.
  Provider->WriteGpuInstanceData(Block, &Data, Owner.Instance.UniqueId);
  Proxy->TakePerInstanceData(Block, &Owner.Instance.UniqueId);
  // Held by reference across the second hand-over below, so the checks there rely on the proxy
  // updating the existing entry in place.
  const AttributeReaderInstanceRecord& Record = *Proxy->Records.Find(Owner.Instance.UniqueId);
  EXPECT_EQ(Record.SourceContext, SourceRuntime->GpuRecord);
  EXPECT_EQ(std::u16string(Record.SourceName.GetText()), u"Source");

  // Without a source the record becomes empty.
  AttributeReaderInstanceData Sourceless;
  Provider->WriteGpuInstanceData(Block, &Sourceless, Owner.Instance.UniqueId);
  Proxy->TakePerInstanceData(Block, &Owner.Instance.UniqueId);
  EXPECT_EQ(Record.SourceContext, nullptr);
  EXPECT_TRUE(Record.SourceName.IsEmpty());
  // The made-up address must not outlast the test body, since the runtime itself lives on until
  // the fixture is destroyed.
  SourceRuntime->GpuRecord = nullptr;

  // Data is a fixture member whose destructor still runs later. It is therefore constructed anew
  // in place after the tear-down, so that this destructor meets a live object.
  Provider->DestroyPerInstanceData(&Data, &Owner.Instance);
  EXPECT_EQ(Proxy->Records.Find(Owner.Instance.UniqueId), nullptr) << "the tear-down removes the record";
  ::new (&Data) AttributeReaderInstanceData();
}

TEST_F(AttributeReaderTest, CountsSpawnedIdsAndTheIndexOfAnId) {
  VmCallHarness Count(2);
  Count.Handle(0, {&Data}).Outputs(1).Run([&](VmContext& Context) { GetNumParticlesBody(*Provider, Context); });
  EXPECT_EQ(Count.OutInt(0, 1), Particles);
  VmCallHarness Spawned(2);
  Spawned.Handle(0, {&Data}).Outputs(1).Run([&](VmContext& Context) { GetNumSpawnedParticlesBody(*Provider, Context); });
  EXPECT_EQ(Spawned.OutInt(0, 0), 2);
  VmCallHarness NoSource(1);
  // A null handle stands for a call with no instance data, and the count must then be 0.
  NoSource.Handle(0, {nullptr}).Outputs(1).Run([&](VmContext& Context) { GetNumParticlesBody(*Provider, Context); });
  EXPECT_EQ(NoSource.OutInt(0, 0), 0);

  VmCallHarness Ids(4);
  Ids.Handle(0, {&Data}).Ints({0, 1, 2, -1}).Outputs(3).Run(
      [&](VmContext& Context) { GetSpawnedIdAtIndexBody(*Provider, Context); });
  // Compares the operand codes the body read with those the harness laid out. A body that returned
  // early on the bad indices without stepping over its operands would leave the two unequal.
  EXPECT_EQ(Ids.Consumed, Ids.ExpectedCodes());
  // Each row is the valid flag, the id's index and its tag. With two spawned ids, indices 0 and 1
  // succeed, while 2 and -1 give zeros throughout.
  const int32_t Want[4][3] = {{VmTrue, 3, 5}, {VmTrue, 1, 5}, {0, 0, 0}, {0, 0, 0}};
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(Ids.OutInt(k, i), Want[i][k]) << i << k;
  }

  struct Case {
    const char* What;
    int32_t Index, Tag, Particle;
  };
  // The last number is the particle expected, or -1 when the id does not resolve. Id (2, 1) finds
  // slot 2, which leads to particle 1, but that particle's tag is 5, so the id is stale. Index 5
  // leads to 4, which is not below the particle count, and index 6 lies past the six-entry table.
  const Case Cases[] = {{"a live id", 2, 5, 1},       {"the last particle", 3, 5, 3},
                        {"a stale tag", 2, 1, -1},    {"a free slot", 4, 1, -1},
                        {"past the particles", 5, 1, -1}, {"past the table", 6, 1, -1},
                        {"a negative index", -1, 1, -1}};
  std::vector<int32_t> Index, Tag;
  for (const Case& C : Cases) Index.push_back(C.Index), Tag.push_back(C.Tag);
  // All the cases run as lanes of one call, so a bad id must not disturb the lanes beside it.
  VmCallHarness Resolve(int32_t(Index.size()));
  Resolve.Handle(0, {&Data}).Ints(Index).Ints(Tag).Outputs(1).Run(
      [&](VmContext& Context) { GetParticleIndexBody(*Provider, Context); });
  for (size_t i = 0; i < Index.size(); ++i) EXPECT_EQ(Resolve.OutInt(0, int32_t(i)), Cases[i].Particle) << Cases[i].What;
}

TEST_F(AttributeReaderTest, EveryTypeReadsItsRowsByIdAndByIndex) {
  struct Case {
    const char16_t* Name;
    ReaderBody Id, Index;
    int32_t Components;
    bool Ints;
    // The row of the first component, counted among the float rows or the int rows as Ints says.
    // The float rows are looked up, while the int rows follow from the order in SetUp.
    int32_t FirstRow;
  };
  const Case Cases[] = {
      {u"Life", ById<ReaderValueType::Float>, ByIndex<ReaderValueType::Float>, 1, false, FloatStart(u"Life", FloatTypePair)},
      {u"Kind", ById<ReaderValueType::Int>, ByIndex<ReaderValueType::Int>, 1, true, 2},
      {u"Alive", ById<ReaderValueType::Bool>, ByIndex<ReaderValueType::Bool>, 1, true, 3},
      {u"Offset", ById<ReaderValueType::Vector2>, ByIndex<ReaderValueType::Vector2>, 2, false,
       FloatStart(u"Offset", Vector2TypePair)},
      {u"Pos", ById<ReaderValueType::Vector3>, ByIndex<ReaderValueType::Vector3>, 3, false,
       FloatStart(u"Pos", Vector3TypePair)},
      {u"Tint", ById<ReaderValueType::Float4A>, ByIndex<ReaderValueType::Float4A>, 4, false,
       FloatStart(u"Tint", Float4ATypePair)},
      {u"Spin", ById<ReaderValueType::Float4B>, ByIndex<ReaderValueType::Float4B>, 4, false,
       FloatStart(u"Spin", Float4BTypePair)},
      {u"Extra", ById<ReaderValueType::Float4C>, ByIndex<ReaderValueType::Float4C>, 4, false,
       FloatStart(u"Extra", Float4CTypePair)},
      {ParticleIdAttributeName, ById<ReaderValueType::ParticleId>, ByIndex<ReaderValueType::ParticleId>, 2, true, 0}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::u16string(C.Name).size());
    const uint64_t Word = InternedName(C.Name).ToWord();
    // By id: particle 1 (id 2, tag 5), the last particle, a stale id.
    VmCallHarness Id(3);
    // Output 0 is the valid flag and the components follow it, hence 1 + Components. In the third
    // lane, tag 9 does not match the 5 stored for id index 2.
    Id.Handle(0, {&Data}).Ints({2, 3, 2}).Ints({5, 5, 9}).Outputs(1 + C.Components).Run(
        [&](VmContext& Context) { C.Id(*Provider, Context, Word); });
    EXPECT_EQ(Id.Consumed, Id.ExpectedCodes());
    // By index: 0, the last, one past the end.
    VmCallHarness Index(3);
    Index.Handle(0, {&Data}).Ints({0, 3, 4}).Outputs(1 + C.Components).Run(
        [&](VmContext& Context) { C.Index(*Provider, Context, Word); });
    // The particle each valid lane should reach, first by id and then by index. Id (2, 5) leads to
    // particle 1, not 2, which shows that the table is used.
    const int32_t Particle[2][2] = {{1, 3}, {0, 3}};
    VmCallHarness* Calls[2] = {&Id, &Index};
    for (int32_t Which = 0; Which < 2; ++Which) {
      for (int32_t Lane = 0; Lane < 2; ++Lane) {
        EXPECT_EQ(Calls[Which]->OutBits(0, Lane), ReaderTrueBits) << Which << Lane;
        for (int32_t c = 0; c < C.Components; ++c) {
          // For Kind read by id in lane 0 this gives 10 x 1 + 2 + 0 = 12.
          const int32_t Value = 10 * Particle[Which][Lane] + C.FirstRow + c;
          // Int row 0 belongs to the persistent id alone, whose rows do not follow the 10 x
          // particle pattern. Particle 1 must give 2 and then 5.
          if (C.Ints && C.FirstRow == 0) {
            // The id rows hold the ids themselves.
            const int32_t P = Particle[Which][Lane];
            EXPECT_EQ(Calls[Which]->OutInt(1 + c, Lane), c == 0 ? IdIndices[P] : IdTags[P]);
          } else if (C.Ints) {
            EXPECT_EQ(Calls[Which]->OutInt(1 + c, Lane), Value) << Which << Lane << c;
          } else {
            EXPECT_EQ(Calls[Which]->Out(1 + c, Lane), float(Value)) << Which << Lane << c;
          }
        }
      }
      EXPECT_EQ(Calls[Which]->OutBits(0, 2), 0u) << Which;
    }
  }
}

TEST_F(AttributeReaderTest, InvalidReadsGiveEachTypesDefault) {
  // A case fills either Floats or Ints and leaves the other empty. The filled one sets the number
  // of component outputs and decides how they are compared.
  struct Case {
    ReaderBody Id, Index;
    std::vector<float> Floats;
    std::vector<int32_t> Ints;
  };
  const Case Cases[] = {
      {ById<ReaderValueType::Int>, ByIndex<ReaderValueType::Int>, {}, {0}},
      {ById<ReaderValueType::Bool>, ByIndex<ReaderValueType::Bool>, {}, {0}},
      {ById<ReaderValueType::Float>, ByIndex<ReaderValueType::Float>, {0.0f}, {}},
      {ById<ReaderValueType::Vector2>, ByIndex<ReaderValueType::Vector2>, {DefaultVector2.x, DefaultVector2.y}, {}},
      {ById<ReaderValueType::Vector3>, ByIndex<ReaderValueType::Vector3>,
       {DefaultVector.x, DefaultVector.y, DefaultVector.z}, {}},
      {ById<ReaderValueType::Float4C>, ByIndex<ReaderValueType::Float4C>, {0, 0, 0, 0}, {}},
      {ById<ReaderValueType::Float4A>, ByIndex<ReaderValueType::Float4A>, {1, 1, 1, 1}, {}},
      {ById<ReaderValueType::Float4B>, ByIndex<ReaderValueType::Float4B>, {0, 0, 0, 1}, {}},
      {ById<ReaderValueType::ParticleId>, ByIndex<ReaderValueType::ParticleId>, {}, {-1, -1}}};
  // One attribute name serves all the reader types, because the particle is already invalid and
  // the default must come from the reader's type, not from the attribute.
  const uint64_t Word = InternedName(u"Life").ToWord();
  for (size_t k = 0; k < std::size(Cases); ++k) {
    const Case& C = Cases[k];
    const int32_t N = int32_t(C.Floats.size() + C.Ints.size());
    // An unknown id, an index past the end, and either through no source.
    for (void* Handle : {static_cast<void*>(&Data), static_cast<void*>(nullptr)}) {
      VmCallHarness Id(2);
      // Id index 7 is past the six-entry table and index 4 is the free slot, so the lanes fail by
      // different routes.
      Id.Handle(0, {Handle}).Ints({7, 4}).Ints({1, 1}).Outputs(1 + N).Run(
          [&](VmContext& Context) { C.Id(*Provider, Context, Word); });
      VmCallHarness Index(2);
      Index.Handle(0, {Handle}).Ints({-1, 4}).Outputs(1 + N).Run(
          [&](VmContext& Context) { C.Index(*Provider, Context, Word); });
      EXPECT_EQ(Id.Consumed, Id.ExpectedCodes());
      EXPECT_EQ(Index.Consumed, Index.ExpectedCodes());
      for (VmCallHarness* Call : {&Id, &Index}) {
        for (int32_t Lane = 0; Lane < 2; ++Lane) {
          EXPECT_EQ(Call->OutBits(0, Lane), 0u) << k;
          for (int32_t c = 0; c < N; ++c) {
            if (C.Ints.empty()) {
              EXPECT_EQ(Call->Out(1 + c, Lane), C.Floats[size_t(c)]) << k << " " << c;
            } else {
              EXPECT_EQ(Call->OutInt(1 + c, Lane), C.Ints[size_t(c)]) << k << " " << c;
            }
          }
        }
      }
    }
  }
}

TEST_F(AttributeReaderTest, AValidParticleWithoutUsableRowsGivesTheMissingValue) {
  // "Short" has fewer components than a vector; "Nothing" is not in the set.
  struct Case {
    const char16_t* Name;
    ReaderBody Body;
    bool ById;
    // The fourth number is padding for the vector cases, which compare three components.
    float Want[4];
  };
  // The flag stays true here, since the particle exists and just its attribute cannot be read. The
  // Float4C value depends on the route: {0, 0, 0, 1} by id but four zeros by index.
  const Case Cases[] = {
      {u"Short", ById<ReaderValueType::Vector3>, true, {DefaultVector.x, DefaultVector.y, DefaultVector.z, 0}},
      {u"Short", ByIndex<ReaderValueType::Vector3>, false, {DefaultVector.x, DefaultVector.y, DefaultVector.z, 0}},
      {u"Nothing", ById<ReaderValueType::Float4C>, true, {0, 0, 0, 1}},
      {u"Nothing", ByIndex<ReaderValueType::Float4C>, false, {0, 0, 0, 0}}};
  for (const Case& C : Cases) {
    const int32_t N = C.Name[0] == u'S' ? 3 : 4;
    VmCallHarness Call(1);
    // Both routes reach particle 1, as id (2, 5) or as index 1. The inputs are added piecemeal
    // because the tag belongs to the by-id form alone.
    Call.Handle(0, {&Data}).Ints({C.ById ? 2 : 1});
    if (C.ById) Call.Ints({5});
    Call.Outputs(1 + N).Run([&](VmContext& Context) { C.Body(*Provider, Context, InternedName(C.Name).ToWord()); });
    EXPECT_EQ(Call.OutBits(0, 0), ReaderTrueBits);
    for (int32_t c = 0; c < N; ++c) EXPECT_EQ(Call.Out(1 + c, 0), C.Want[c]) << C.ById << c;
  }
}

TEST_F(AttributeReaderTest, AGpuSourceOrAnEmptyBufferReadsNothing) {
  // Shows that the read succeeds first, so the failures below come from the changed target or
  // count and not from the set-up.
  VmCallHarness Before(1);
  Before.Handle(0, {&Data}).Ints({0}).Outputs(2).Run(
      [&](VmContext& Context) { ByIndex<ReaderValueType::Float>(*Provider, Context, InternedName(u"Life").ToWord()); });
  ASSERT_EQ(Before.OutBits(0, 0), ReaderTrueBits);

  SourceRuntime->Asset->SimulationTarget = SimulationTargetGpu;
  for (ReaderBody Body : {ById<ReaderValueType::Float>, ByIndex<ReaderValueType::Float>}) {
    VmCallHarness Call(1);
    Call.Handle(0, {&Data}).Ints({2});
    // The two bodies are told apart by function pointer, since the by-id form needs the tag as a
    // second input.
    if (Body == ById<ReaderValueType::Float>) Call.Ints({5});
    Call.Outputs(2).Run([&](VmContext& Context) { Body(*Provider, Context, InternedName(u"Life").ToWord()); });
    EXPECT_EQ(Call.Consumed, Call.ExpectedCodes());
    EXPECT_EQ(Call.OutBits(0, 0), 0u);
    EXPECT_EQ(Call.Out(1, 0), 0.0f);
  }
  SourceRuntime->Asset->SimulationTarget = SimulationTargetCpu;
  // The rows still hold their values and just the count drops, so index 0 must fail the range
  // check against 0.
  SourceRuntime->DataSet->CurrentBuffer->NumInstances = 0;
  VmCallHarness Empty(1);
  Empty.Handle(0, {&Data}).Ints({0}).Outputs(2).Run(
      [&](VmContext& Context) { ByIndex<ReaderValueType::Float>(*Provider, Context, InternedName(u"Life").ToWord()); });
  EXPECT_EQ(Empty.OutBits(0, 0), 0u);
  SourceRuntime->DataSet->CurrentBuffer->NumInstances = Particles;
}

TEST_F(AttributeReaderTest, TypedReadersBindOnlyToAnAttributeOfTheirType) {
  auto Bind = [&](int32_t Function, const char16_t* Attribute, void* Instance) {
    VmFunctionBindingRequest Request;
    // The enumerator doubles as the index into the name table, so the enum and the table must keep
    // the same order.
    Request.Name = AttributeReaderFunctionNames[Function];
    if (Attribute) Request.Specifiers.Add({AttributeSpecifierName(), InternedName(Attribute)});
    // A new binding for each call starts unbound, so IsBound reports this request alone.
    VmBoundFunction Out;
    Provider->BindExternalFunction(Request, Instance, Out);
    return Out.IsBound();
  };
  using F = ReaderFunction;
  struct Case {
    const char* What;
    F Function;
    const char16_t* Attribute;
    bool Bound;
  };
  const Case Cases[] = {{"a float by id", F::FloatById, u"Life", true},
                        {"a float by index", F::FloatByIndex, u"Life", true},
                        {"a colour", F::Float4AById, u"Tint", true},
                        {"the id itself", F::IdByIndex, ParticleIdAttributeName, true},
                        {"an int reader on a float", F::IntById, u"Life", false},
                        {"a quaternion reader on a colour", F::Float4BByIndex, u"Tint", false},
                        {"an attribute the source lacks", F::FloatById, u"Nothing", false},
                        {"no attribute named", F::FloatById, nullptr, false},
                        {"a plain function", F::GetNumParticles, nullptr, true},
                        {"spawned ids", F::GetSpawnedIdAtIndex, nullptr, true}};
  // Typed readers need Data because the binder checks the attribute against the source's layout.
  // Life is a float, so IntById is refused although the name exists.
  for (const Case& C : Cases) EXPECT_EQ(Bind(int32_t(C.Function), C.Attribute, &Data), C.Bound) << C.What;
  EXPECT_FALSE(Bind(int32_t(F::FloatById), u"Life", nullptr)) << "no source to check against";
  VmFunctionBindingRequest Foreign;
  // One letter longer than a real name, so a binder that matched by prefix would wrongly accept
  // it.
  Foreign.Name = InternedName(u"GetNumParticlesX");
  VmBoundFunction Out;
  Provider->BindExternalFunction(Foreign, &Data, Out);
  EXPECT_FALSE(Out.IsBound());

  DynArray<VmFunctionSignature> Signatures;
  Provider->GetFunctionSignatures(Signatures);
  EXPECT_EQ(Signatures.GetCount(), int32_t(ReaderFunction::Count));
}

}  // namespace
