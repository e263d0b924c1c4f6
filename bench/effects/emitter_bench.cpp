// The emitter runtime's hot paths against their baselines; see README.md.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "effects/runtime/testing/emitter_test_owner.h"
#include "effects/runtime/triangle_bucket_cache.h"

namespace {

// ---------------------------------------------------------------------------
// Particles updated per second.

// The counts run: 1e3 to 1e6 particles, so that a cost growing faster than
// the count shows against the loop's.
constexpr int32_t UpdateCounts[] = {1000, 10000, 100000, 1000000};
// Also the value written to the scripts' p0, so the interpreter and the plain loop step by the
// same bits.
constexpr float FrameTime = 1.0f / 60.0f;
// Must equal the -9.8 literal in MotionUpdateScript, or CheckUpdatePathsAgree stops the program.
constexpr float Gravity = -9.8f;

// The order of the Add calls fixes the row numbers that the script, FillMotion and UpdateWithLoop
// use, so a change here has to be made in all of them.
NamedArraySetRecord MotionLayout() {
  return TestLayoutBuilder(u"Motion")
      .Add(u"Position", TestVector3Type(), 3, 0)
      .Add(u"Velocity", TestVector3Type(), 3, 0)
      .Add(u"Age", TestFloatType(), 1, 0)
      .Add(u"Lifetime", TestFloatType(), 1, 0)
      .Record;
}

// Rows 0-2 position, 3-5 velocity, 6 age, 7 lifetime; p0 the delta time.
constexpr const char* MotionUpdateScript =
    "input r0, 0, 0\n"
    "input r1, 0, 1\n"
    "input r2, 0, 2\n"
    "input r3, 0, 3\n"
    "input r4, 0, 4\n"
    "input r5, 0, 5\n"
    "input r6, 0, 6\n"
    "input r7, 0, 7\n"
    "add r6, r6, p0\n"
    "mul r8, p0, -9.8\n"
    "add r5, r5, r8\n"
    "mul r9, r3, p0\n"
    "add r0, r0, r9\n"
    "mul r10, r4, p0\n"
    "add r1, r1, r10\n"
    "mul r11, r5, p0\n"
    "add r2, r2, r11\n"
    "cmplt r12, r6, r7\n"
    "outputindex r13, 0, r12\n"
    "output 0, 0, r13, r0\n"
    "output 0, 1, r13, r1\n"
    "output 0, 2, r13, r2\n"
    "output 0, 3, r13, r3\n"
    "output 0, 4, r13, r4\n"
    "output 0, 5, r13, r5\n"
    "output 0, 6, r13, r6\n"
    "output 0, 7, r13, r7\n";

void FillMotion(ParticleDataBuffer& Buffer, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    // Positions and velocities repeat within 0 to 1.00: particle 10 in row 2 gets (70 + 26) % 101
    // = 96, so 0.96.
    for (uint32_t Row = 0; Row < 6; ++Row) Buffer.GetFloatRow(Row)[i] = float((i * 7 + Row * 13) % 101) * 0.01f;
    Buffer.GetFloatRow(6)[i] = 0.0f;
    Buffer.GetFloatRow(7)[i] = 1.0e9f;  // nobody dies while measured
  }
  Buffer.NumInstances = Count;
}

// The same update as a plain loop: read the current buffer, write the
// survivors compacted into the destination.
int32_t UpdateWithLoop(const ParticleDataBuffer& In, ParticleDataBuffer& Out, float DeltaTime) {
  const int32_t Count = In.NumInstances;
  const float *Px = In.GetFloatRow(0), *Py = In.GetFloatRow(1), *Pz = In.GetFloatRow(2);
  const float *Vx = In.GetFloatRow(3), *Vy = In.GetFloatRow(4), *Vz = In.GetFloatRow(5);
  const float *Age = In.GetFloatRow(6), *Life = In.GetFloatRow(7);
  float *OPx = Out.GetFloatRow(0), *OPy = Out.GetFloatRow(1), *OPz = Out.GetFloatRow(2);
  float *OVx = Out.GetFloatRow(3), *OVy = Out.GetFloatRow(4), *OVz = Out.GetFloatRow(5);
  float *OAge = Out.GetFloatRow(6), *OLife = Out.GetFloatRow(7);
  // The next free output slot, which never passes i. If particle 1 of three expires, particle 2 is
  // written to slot 1. Out needs room for all Count particles, as none may expire.
  int32_t Kept = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const float NewAge = Age[i] + DeltaTime;
    // The new velocity, not the old one, moves the position below, as in the script. The product
    // is formed before the sum there too; another order could round differently and fail the
    // bitwise comparison.
    const float NewVz = Vz[i] + DeltaTime * Gravity;
    // Written as a negated less-than so that a NaN age or lifetime drops the particle.
    if (!(NewAge < Life[i])) continue;
    OPx[Kept] = Px[i] + Vx[i] * DeltaTime;
    OPy[Kept] = Py[i] + Vy[i] * DeltaTime;
    OPz[Kept] = Pz[i] + NewVz * DeltaTime;
    OVx[Kept] = Vx[i];
    OVy[Kept] = Vy[i];
    OVz[Kept] = NewVz;
    OAge[Kept] = NewAge;
    OLife[Kept] = Life[i];
    ++Kept;
  }
  Out.NumInstances = Kept;
  return Kept;
}

// Owner's one emitter, made from Options; a script that does not assemble
// stops the program.
EmitterRuntime& CreateSingleEmitter(TestEmitterOwner& Owner, const TestEmitterOptions& Options) {
  // Only the first build error is printed before the program stops, since timings of a script that
  // failed to assemble would mean nothing.
  EmitterRuntime& Emitter = Owner.CreateSingle(Options);
  if (!Owner.BuildErrors.empty()) {
    std::fprintf(stderr, "script: %s\n", Owner.BuildErrors[0].c_str());
    std::abort();
  }
  return Emitter;
}

// One CPU emitter holding Count live particles and spawning none.
struct UpdateFixture {
  TestEmitterOwner Owner;
  EmitterRuntime* Emitter = nullptr;
  explicit UpdateFixture(int32_t Count) {
    TestEmitterOptions Options;
    Options.UpdateText = MotionUpdateScript;
    Options.Layout = MotionLayout();
    Emitter = &CreateSingleEmitter(Owner, Options);
    // The first prepare after Init's reset drops the particles; fill after it.
    Emitter->PrepareScripts();
    ParticleDataSet& Set = *Emitter->DataSet;
    // The usual write cycle: open, make room, fill with the count, then commit, after which the
    // particles are the current buffer that the first Tick updates.
    Set.BeginWriteBuffer(true);
    Set.PrepareDestinationBuffer(Count, false);
    FillMotion(*Set.DestinationBuffer, Count);
    Set.EndWriteBuffer(true);
    // The start of the global parameters is what the script reads as p0. It is written once,
    // because Tick drives the emitter alone and does not refill the instance's parameters.
    std::memcpy(Owner.Instance.GlobalParameters[Owner.Instance.CurrentParity()], &FrameTime, 4);
  }
  // The constructor has already prepared the scripts, so a tick steps first and then prepares for
  // the next one. SpawnFixture prepares at the start of its tick instead, as its constructor does
  // not.
  void Tick() {
    Emitter->PreTickSpawn(FrameTime);
    Emitter->PrepareScripts();
  }
};

// Both paths give the same rows for one tick (checked once).
void CheckUpdatePathsAgree() {
  // The library calls a benchmark function repeatedly while it settles the iteration count, and
  // once more for each argument; the flag keeps the check to the first call.
  static bool Checked = false;
  if (Checked) return;
  Checked = true;
  UpdateFixture Fixture(1000);
  ParticleDataSet Reference(MotionLayout());
  Reference.ResetBuffers();
  Reference.BeginWriteBuffer(true);
  Reference.PrepareDestinationBuffer(1000, false);
  ParticleDataBuffer* Out = Reference.DestinationBuffer;
  // The loop has to run before the tick, while the emitter's current buffer still holds the
  // particles as they were filled in.
  UpdateWithLoop(*Fixture.Emitter->DataSet->CurrentBuffer, *Out, FrameTime);
  Fixture.Tick();
  const ParticleDataBuffer& Script = *Fixture.Emitter->DataSet->CurrentBuffer;
  // Equal counts are tested first, so that the row comparison reads the same length on both sides.
  // The rows must then match bit for bit: even a difference in the last bit of one float counts as
  // a disagreement.
  bool Same = Script.NumInstances == Out->NumInstances;
  for (uint32_t Row = 0; Same && Row < 8; ++Row) {
    Same = std::memcmp(Script.GetFloatRow(Row), Out->GetFloatRow(Row), size_t(Out->NumInstances) * 4) == 0;
  }
  Reference.EndWriteBuffer(false);
  if (!Same) {
    std::fprintf(stderr, "the interpreter and the plain loop disagree\n");
    std::abort();
  }
}

void BM_EmitterUpdateThroughSpawnStep(benchmark::State& State) {
  CheckUpdatePathsAgree();
  const int32_t Count = int32_t(State.range(0));
  UpdateFixture Fixture(Count);
  for (auto _ : State) Fixture.Tick();
  // The item count assumes that each tick updated Count particles, which holds only if none
  // expired or was added.
  if (Fixture.Emitter->DataSet->CurrentBuffer->NumInstances != Count) State.SkipWithError("count changed");
  State.SetItemsProcessed(State.iterations() * Count);
  State.SetLabel("baseline: BM_EmitterUpdatePlainLoop");
}

void BM_EmitterUpdatePlainLoop(benchmark::State& State) {
  const int32_t Count = int32_t(State.range(0));
  ParticleDataSet Set(MotionLayout());
  Set.ResetBuffers();
  Set.BeginWriteBuffer(true);
  Set.PrepareDestinationBuffer(Count, false);
  FillMotion(*Set.DestinationBuffer, Count);
  Set.EndWriteBuffer(true);
  // Opening, sizing and committing the buffer are timed with the loop, since the emitter's step
  // has to do this work as well. The commit makes each result the next iteration's input.
  for (auto _ : State) {
    Set.BeginWriteBuffer(true);
    Set.PrepareDestinationBuffer(Count, false);
    benchmark::DoNotOptimize(UpdateWithLoop(*Set.CurrentBuffer, *Set.DestinationBuffer, FrameTime));
    Set.EndWriteBuffer(true);
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

// Each count's step and its loop side by side, in turn.
void RegisterUpdateBenchmarks() {
  // The pairs are registered by count, so the two results to compare at each count stand next to
  // each other in the report.
  for (const int32_t Count : UpdateCounts) {
    benchmark::RegisterBenchmark("BM_EmitterUpdateThroughSpawnStep", BM_EmitterUpdateThroughSpawnStep)->Arg(Count);
    benchmark::RegisterBenchmark("BM_EmitterUpdatePlainLoop", BM_EmitterUpdatePlainLoop)->Arg(Count);
  }
}
// Initialising this constant runs the registration before main, so the benchmarks are known when
// BENCHMARK_MAIN starts them. The comma operator drops the void result and stores true.
const bool UpdateBenchmarksRegistered = (RegisterUpdateBenchmarks(), true);

// ---------------------------------------------------------------------------
// The spawn step against its two script runs.

constexpr int32_t SpawnPerTick = 1000;

// Ten ops each. Particles live Live / SpawnPerTick ticks (lifetime from
// p576, the spawn parameter), so the count stays at Live.
constexpr const char* TenOpSpawnScript =
    "mov r0, 0.0\n"
    "mul r1, p576, 1.0\n"
    "mov r2, 0.5\n"
    "add r3, r2, 0.25\n"
    "outputindex r4, 0, -1\n"
    "output 0, 0, r4, r0\n"
    "output 0, 1, r4, r1\n"
    "output 0, 2, r4, r2\n"
    "output 0, 3, r4, r3\n"
    "mul r5, r3, r2\n";
// Three inputs, an add, a compare, an output index and four outputs make the ten ops. Slots go
// only to particles whose new age is below their lifetime, so the survivors close up.
constexpr const char* TenOpUpdateScript =
    "input r0, 0, 0\n"
    "input r1, 0, 1\n"
    "input r2, 0, 2\n"
    "add r0, r0, p0\n"
    "cmplt r3, r0, r1\n"
    "outputindex r4, 0, r3\n"
    "output 0, 0, r4, r0\n"
    "output 0, 1, r4, r1\n"
    "output 0, 2, r4, r2\n"
    "output 0, 3, r4, r2\n";

// Brings an emitter to a steady state in which each tick spawns a thousand particles and drops a
// thousand. Live should be a multiple of SpawnPerTick, as the division below discards a remainder
// and the count would settle lower.
struct SpawnFixture {
  TestEmitterOwner Owner;
  EmitterRuntime* Emitter = nullptr;
  explicit SpawnFixture(int32_t Live) {
    TestEmitterOptions Options;
    Options.SpawnText = TenOpSpawnScript;
    Options.UpdateText = TenOpUpdateScript;
    Options.Layout = TestLayoutBuilder(u"Spawned")
                         .Add(u"Age", TestFloatType(), 1, 0)
                         .Add(u"Lifetime", TestFloatType(), 1, 0)
                         .Add(u"A", TestFloatType(), 1, 0)
                         .Add(u"B", TestFloatType(), 1, 0)
                         .Record;
    Emitter = &CreateSingleEmitter(Owner, Options);
    Emitter->SpawnInfos[0].Count = SpawnPerTick;
    // For 10000 live this is 9.5 frames: a particle passes its ninth update and goes at its tenth,
    // which leaves ten groups of a thousand, aged 0 to 9 frames. The half frame keeps rounding in
    // the summed age from moving the expiry by a tick.
    Emitter->SpawnInfos[0].Parameter1 = FrameTime * (float(Live / SpawnPerTick) - 0.5f);
    std::memcpy(Owner.Instance.GlobalParameters[Owner.Instance.CurrentParity()], &FrameTime, 4);
    // For 10000 live, 12 ticks: ten to fill the set and two more in which spawning and expiry
    // already balance.
    for (int32_t Tick = 0; Tick < Live / SpawnPerTick + 2; ++Tick) this->Tick();
  }
  void Tick() {
    Emitter->PrepareScripts();
    Emitter->PreTickSpawn(FrameTime);
  }
};

void BM_SpawnStep(benchmark::State& State) {
  const int32_t Live = int32_t(State.range(0));
  SpawnFixture Fixture(Live);
  for (auto _ : State) Fixture.Tick();
  // A count other than Live means the spawns and expiries did not balance, and the result would be
  // for another load than the one named.
  if (Fixture.Emitter->DataSet->CurrentBuffer->NumInstances != Live) State.SkipWithError("count not steady");
  State.SetLabel("baseline: BM_SpawnStepScriptsAlone");
}
BENCHMARK(BM_SpawnStep)->Arg(10000)->Arg(100000);

void BM_SpawnStepScriptsAlone(benchmark::State& State) {
  const int32_t Live = int32_t(State.range(0));
  SpawnFixture Fixture(Live);
  EmitterRuntime& Emitter = *Fixture.Emitter;
  ParticleDataSet& Set = *Emitter.DataSet;
  ConstantChunkList UpdateChunks, SpawnChunks;
  // The constants are gathered once, ahead of the loop, so that only binding the output and
  // running the scripts are timed.
  Emitter.BuildConstantChunks(Emitter.UpdateContext, UpdateChunks);
  Emitter.BuildConstantChunks(Emitter.SpawnContext, SpawnChunks);
  // The step updates every live particle (the update then removes the
  // oldest thousand) and spawns a thousand after them.
  const int32_t Existing = Set.CurrentBuffer->NumInstances;
  Set.BeginWriteBuffer(true);
  // Room for both scripts' output without overlap: with 10000 existing particles, 11000 slots.
  Set.PrepareDestinationBuffer(Existing + SpawnPerTick, false);
  for (auto _ : State) {
    Emitter.UpdateContext.SetDataSetBinding(0, Set, 0, true);
    Emitter.UpdateContext.Execute(Existing, UpdateChunks);
    // Spawning starts at the fixed slot Existing, however many particles the update kept. Nothing
    // is committed inside the loop, so each iteration reads the same current buffer and does equal
    // work.
    Emitter.SpawnContext.SetDataSetBinding(0, Set, Existing, true);
    Emitter.SpawnContext.Execute(SpawnPerTick, SpawnChunks);
  }
  Set.EndWriteBuffer(false);
}
BENCHMARK(BM_SpawnStepScriptsAlone)->Arg(10000)->Arg(100000);

// ---------------------------------------------------------------------------
// Triangle tables.

constexpr int32_t BucketTriangles = 100000;

// A mesh of 100000 triangles with random corners and random vertex reds. Data points at the Mesh
// member, so the fixture must stay where it was built: a copy would still refer to the first one's
// mesh.
struct BucketMeshFixture {
  StaticMesh Mesh;
  MeshLodInstanceData Data;
  std::vector<int32_t> Indices;
  std::vector<uint32_t> Colors;
  BucketMeshFixture() {
    std::mt19937 Random(11);
    const int32_t Vertices = 60000;
    std::vector<Vector3> Positions(size_t(Vertices), Vector3{0, 0, 0});
    // Only bits 16 to 23 are set, the red that the counting sort reads back as byte 2 of each
    // four-byte colour.
    for (int32_t v = 0; v < Vertices; ++v) Colors.push_back(uint32_t(Random() & 0xFF) << 16);
    for (int32_t i = 0; i < 3 * BucketTriangles; ++i) Indices.push_back(int32_t(Random() % uint32_t(Vertices)));
    // Two halves given as first index and triangle count; the second begins at index 3 x 50000 =
    // 150000.
    const MeshRenderSection Sections[2] = {{0, BucketTriangles / 2}, {3 * (BucketTriangles / 2), BucketTriangles / 2}};
    MeshLodDescription Lod;
    Lod.Indices = Indices;
    Lod.Positions = Positions;
    Lod.Colors = Colors;
    Lod.Sections = Sections;
    if (Mesh.AddLod(Lod) != MeshDataFault::None) std::abort();
    Data.Mesh = &Mesh;
    // Section 1 comes before section 0, so the triangles are not taken in index order. The
    // baseline walks its sections as {1, 0} to match, and the two lists must be changed together.
    Data.Sections.Add(1);
    Data.Sections.Add(0);
  }
};

void BM_TriangleBucketTableBuild(benchmark::State& State) {
  BucketMeshFixture Fixture;
  // The table outlives the loop, so from the second iteration on Build works on a table that is
  // already filled.
  TriangleBucketTable Table;
  for (auto _ : State) {
    TriangleBucketTable::Build(Table, Fixture.Data);
    benchmark::DoNotOptimize(Table.TriangleStarts.GetData());
  }
  State.SetItemsProcessed(State.iterations() * BucketTriangles);
  State.SetLabel("baseline: BM_TriangleCountingSort");
}
BENCHMARK(BM_TriangleBucketTableBuild);

// One counting pass over precomputed buckets, then the placement.
void BM_TriangleCountingSort(benchmark::State& State) {
  BucketMeshFixture Fixture;
  const MeshLodResource& Lod = *Fixture.Mesh.GetLod(0);
  const MeshIndexData Indices = Lod.GetIndexData();
  const uint8_t* Colors = Lod.GetColorBuffer().Base;
  // Allocated once outside the loop, so the baseline's time is the sort alone.
  std::vector<int32_t> Starts(BucketTriangles);
  for (auto _ : State) {
    int32_t Counts[257] = {};
    // Visits each triangle with the highest red of its three corners and its first index. Both
    // passes go through it and work the red out afresh; they must see the same triangles, or the
    // counts would not fit the placements.
    auto EachTriangle = [&](auto&& Visit) {
      for (int32_t Section : {1, 0}) {
        const MeshRenderSection& Run = Lod.GetSections()[Section];
        for (uint32_t t = 0; t < Run.TriangleCount; ++t) {
          const uint32_t First = Run.FirstIndex + 3 * t;
          uint8_t Red = Colors[Indices.Get(int32_t(First)) * 4 + 2];
          Red = std::max(Red, Colors[Indices.Get(int32_t(First + 1)) * 4 + 2]);
          Red = std::max(Red, Colors[Indices.Get(int32_t(First + 2)) * 4 + 2]);
          Visit(Red, First);
        }
      }
    };
    // Counting one place up leaves room for the running sum to turn counts into starts. Reds 2, 0,
    // 2 give Counts[1] = 1 and Counts[3] = 2; after the sum, red 0 starts at Counts[0] = 0 and red
    // 2 at Counts[2] = 1. Red 255 uses entry 256, hence the 257 entries.
    EachTriangle([&](uint8_t Red, uint32_t) { ++Counts[Red + 1]; });
    for (int32_t v = 1; v < 257; ++v) Counts[v] += Counts[v - 1];
    // Each placement moves its bucket's start on by one, so triangles of equal red keep the order
    // in which they were visited. In the example the three go to slots 1, 0 and 2.
    EachTriangle([&](uint8_t Red, uint32_t First) { Starts[size_t(Counts[Red]++)] = int32_t(First); });
    benchmark::DoNotOptimize(Starts.data());
  }
  State.SetItemsProcessed(State.iterations() * BucketTriangles);
}
BENCHMARK(BM_TriangleCountingSort);

}  // namespace

BENCHMARK_MAIN();
