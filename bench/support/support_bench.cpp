// The scored object manager's update against the same scoring in a serial
// loop with std::stable_sort per tag, and the slot-row frame of 10,000
// participants on a steady frame and on one where a tenth change state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "host/world/engine_object.h"
#include "host/tasks/parallel_for.h"
#include "host/tasks/task_scheduler.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/world_testing.h"
#include "platform/crt_random.h"
#include "support/scored_object_manager.h"
#include "support/slot_rows.h"

// Carries just the location that BenchScore reads. The score function casts to this type
// unchecked, so each object registered with it must be one.
class BenchScoredTarget : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(BenchScoredTarget, ReflectedObject)

 public:
  BenchScoredTarget() = default;
  Vector3 Location{0.0f, 0.0f, 0.0f};
};
DEFINE_REFLECTED_CLASS(BenchScoredTarget, u"/Script/SupportBench", 0)

// A participant that carries the state its behaviour answers.
class BenchParticipant : public PlaceableObject {
  DECLARE_REFLECTED_CLASS(BenchParticipant, PlaceableObject)

 public:
  BenchParticipant() = default;
  uint8_t Wanted = 0;
};
DEFINE_REFLECTED_CLASS(BenchParticipant, u"/Script/SupportBench", 0)

class BenchBehaviour : public SlotRowBehaviour {
  DECLARE_REFLECTED_CLASS(BenchBehaviour, SlotRowBehaviour)

 public:
  BenchBehaviour() = default;
  // Behaviours are named by class in the setup and not built by the fixture, so the enumeration
  // reaches them through a static. It is null until SlotPopulation creates it, which must happen
  // before the manager is created.
  static EnumObject* States;
  EnumObject* GetStateEnumNative() override { return States; }
  // A plain field read, so the timing shows the manager's own work and not that of a costly
  // decision. The cast is unchecked: participants must be BenchParticipant objects.
  void ChooseStateNative(int32_t& OutState, PlaceableObject* Participant, uint8_t, uint8_t, bool& Apply) override {
    OutState = static_cast<BenchParticipant*>(Participant)->Wanted;
    Apply = true;
  }
};
EnumObject* BenchBehaviour::States = nullptr;
DEFINE_REFLECTED_CLASS(BenchBehaviour, u"/Script/SupportBench", ClassFlagNative)

namespace {

// The static's initializer runs once however often this is called, so repeated benchmark runs do
// not create a second pool.
void EnsureWorkerPool() {
  static const bool Made = [] {
    return GetTaskScheduler().CreateThreadPool(TaskThreadAny, GetDefaultWorkerThreadCount(), 0x20000, 5) != nullptr;
  }();
  (void)Made;
}

// Some work per viewpoint, as a real score (distance and facing) has.
float BenchScore(const ScoredObjectEntry& Entry, const Viewpoint& View) {
  const Vector3& P = static_cast<const BenchScoredTarget*>(Entry.Object)->Location;
  const float Dx = P.x - View.Location.x, Dy = P.y - View.Location.y, Dz = P.z - View.Location.z;
  const float Distance = std::sqrt(Dx * Dx + Dy * Dy + Dz * Dz) + 1.0f;
  const float Facing = (Dx * View.Forward.x + Dy * View.Forward.y + Dz * View.Forward.z) / Distance;
  // The 1 added to the distance keeps the divisor from reaching zero. With unit forward vectors
  // Facing stays between -1 and 1, so scores are positive: a target 3 units straight ahead gets
  // 1.75 / 4 = 0.4375, one 3 units behind 0.25 / 4 = 0.0625.
  return (1.0f + Facing) / Distance;
}

constexpr int32_t ScoredEntries = 100000;
constexpr int32_t ScoredTags = 8;

struct ScoredPopulation {
  ScoredObjectManager* Manager = nullptr;
  Viewpoint Views[4] = {{{0, 0, 0}, {1, 0, 0}}, {{500, 0, 0}, {0, 1, 0}}, {{0, 500, 0}, {-1, 0, 0}},
                        {{250, 250, 100}, {0, 0, 1}}};
  ScoredPopulation() {
    Manager = ConstructObject<ScoredObjectManager>(GetDefaultObjectOwner());
    SetObjectHeld(Manager, true);
    RandomGenerator15 Random(11);
    InternedName Tags[ScoredTags];
    // Names run from Tag0 to Tag7. The serial baseline reads the digit back from the fourth
    // character, so this scheme holds for at most ten tags.
    for (int32_t t = 0; t < ScoredTags; ++t) {
      String Text;
      Text.Append(u"Tag");
      Text.AppendChar(char16_t(u'0' + t));
      Tags[t] = InternedName(Text.GetText());
    }
    for (int32_t i = 0; i < ScoredEntries; ++i) {
      auto* Target = ConstructObject<BenchScoredTarget>(GetDefaultObjectOwner());
      Target->Location = {Random.NextFraction() * 1000.0f, Random.NextFraction() * 1000.0f, Random.NextFraction() * 50.0f};
      // Tags are dealt out in turn, so each of the eight gets 12,500 entries.
      Manager->RegisterObject(Target, Tags[i % ScoredTags], ScoreFunction::CreateFunction(&BenchScore),
                              PostScoreMode::None, PostScoreFunction());
    }
    Manager->Update(Views);
  }
};

// Creating 100,000 objects is slow, so one population serves both scoring benchmarks and their
// repeated runs.
ScoredPopulation& GetScoredPopulation() {
  static ScoredPopulation Population;
  return Population;
}

void ScoredManagerUpdate(benchmark::State& State) {
  EnsureWorkerPool();
  ScoredPopulation& P = GetScoredPopulation();
  P.Manager->Update(P.Views);
  int64_t Allocations = 0;
  for (auto _ : State) {
    // Counts on all threads, since the update may allocate on pool workers and not just on the
    // calling one. A fresh counter per pass keeps other allocations of the loop out of the sum.
    CountingAllocator Counter(CountingAllocator::Threads::All);
    P.Manager->Update(P.Views);
    Allocations += Counter.Allocations();
  }
  // What ParallelFor itself takes per call (its job and tasks), for telling
  // the manager's share apart.
  CountingAllocator LoopCounter(CountingAllocator::Threads::All);
  // The empty body leaves just the loop's own allocations. Ten calls are averaged, so 30
  // allocations would be reported as 3 per call.
  for (int32_t i = 0; i < 10; ++i) ParallelFor(ScoredEntries, [](int32_t) {});
  State.SetItemsProcessed(State.iterations() * ScoredEntries);
  State.counters["workers"] = double(GetParallelForWorkerCount());
  State.counters["allocs_per_update"] = double(Allocations) / double(State.iterations());
  State.counters["allocs_per_parallel_for"] = double(LoopCounter.Allocations()) / 10.0;
}

void SerialScoringWithStdStableSort(benchmark::State& State) {
  ScoredPopulation& P = GetScoredPopulation();
  std::vector<std::vector<ScoredObjectEntry*>> Lists(ScoredTags);
  DynArray<ScoredObjectEntry*> All;
  P.Manager->GetAllEntries(All, false);
  for (ScoredObjectEntry* Entry : All) {
    const String Text = Entry->Tag.ToString();
    Lists[size_t(Text.GetText()[3] - u'0')].push_back(Entry);
  }
  const std::span<const Viewpoint> Views(P.Views, 4);
  for (auto _ : State) {
    for (auto& List : Lists) {
      for (ScoredObjectEntry* Entry : List) Entry->ComputeScore(Views, false);
    }
    for (auto& List : Lists) {
      // Highest score first; the strict comparison leaves entries with equal scores in their
      // earlier order. Neither targets nor viewpoints move, so from the second pass on the lists
      // arrive already sorted.
      std::stable_sort(List.begin(), List.end(),
                       [](const ScoredObjectEntry* A, const ScoredObjectEntry* B) { return B->Score < A->Score; });
    }
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * ScoredEntries);
}

// ---------------------------------------------------------------------------
// Slot rows

constexpr int32_t SlotParticipants = 10000;
constexpr int32_t SlotRowSets = 4;
constexpr int32_t SlotStates = 3;

struct SlotPopulation {
  // Declared first so that it is built before the other members and destroyed after them. The
  // manager and participants below are plain pointers that this struct does not delete.
  TestWorldScope Scope;
  SampledMesh Mesh;
  AnimationAsset Animations[SlotStates] = {{String(u"Idle"), 2.0f}, {String(u"Walk"), 1.0f}, {String(u"Run"), 0.7f}};
  PerContextSlotRowManager* Manager = nullptr;
  std::vector<BenchParticipant*> Participants;
  int32_t NextChange = 0;

  SlotPopulation() {
    SetEngineObject(&Scope.GetEngine());
    // Two opposite corners stand for the whole mesh, spanning a box from (-1, -1, 0) to (1, 1, 2).
    const Vector3 Corners[] = {{-1, -1, 0}, {1, 1, 2}};
    MeshLodDescription Lod;
    Lod.Positions = Corners;
    Mesh.AddLod(Lod);
    Mesh.SetName(String(u"Crowd"));
    BenchBehaviour::States = ConstructObject<EnumObject>(GetDefaultObjectOwner(), u"BenchStates");
    SetObjectHeld(BenchBehaviour::States, true);
    for (const char16_t* Name : {u"Idle", u"Walk", u"Run"}) {
      // The current count is the next value, so Idle, Walk and Run become 0, 1 and 2. These must
      // match the order of Animations and the state numbers set below.
      BenchBehaviour::States->AddValue(InternedName(Name), BenchBehaviour::States->GetValueCount());
    }
    auto* Setup = ConstructObject<SlotRowSetup>(&Scope.GetWorld());
    Setup->Options.BlendComponentCount = 16;
    for (int32_t n = 0; n < SlotRowSets; ++n) {
      SlotRowSetupEntry Entry;
      // A new object per entry keeps the four keys distinct, although the entries are otherwise
      // set up alike.
      Entry.Key = ConstructObject<EnumObject>(&Scope.GetWorld());
      Entry.Mesh = &Mesh;
      Entry.BehaviourClass = BenchBehaviour::StaticClass();
      Entry.BlendInstanceClass = SlotBlendInstance::StaticClass();
      for (int32_t s = 0; s < SlotStates; ++s) {
        SlotStateSetup& State = Entry.States[Entry.States.AddDefaulted()];
        State.State = uint8_t(s);
        State.BlendDuration = 0.2f;
        SlotVariationSetup Variation;
        Variation.Animation = &Animations[s];
        Variation.Count = 4;
        State.Variations.Add(Variation);
      }
      Setup->Entries.Add(Entry);
    }
    PerContextSlotRowManager::CreateForContext(Setup, Setup);
    Manager = PerContextSlotRowManager::GetForContext(Setup);
    for (int32_t i = 0; i < SlotParticipants; ++i) {
      auto* Participant = static_cast<BenchParticipant*>(
          Scope.GetWorld().SpawnEntity(BenchParticipant::StaticClass()));
      ConstructObject<SampledMeshComponent>(Participant)->SetMesh(&Mesh);
      Participant->Wanted = uint8_t(i % SlotStates);
      // State goes by i % 3 and row set by i % 4. As 3 and 4 share no factor, each run of 12
      // participants covers all 12 pairs: participant 7 gets state 1 in set 3.
      Manager->RegisterParticipant(Participant, Manager->Keys[i % SlotRowSets]);
      Participants.push_back(Participant);
    }
    // 30 ticks of 1/60 second make 0.5 seconds, well over the blend duration of 0.2.
    for (int32_t i = 0; i < 30; ++i) Scope.GetWorld().Tick(1.0f / 60.0f);  // settle every blend
  }
  // A tenth of the participants, in turn, ask for the next state.
  void ChangeATenth() {
    // 1000 participants per call, carrying on from where the last call stopped, so ten calls reach
    // everyone once. States wrap, so 2 is followed by 0.
    for (int32_t k = 0; k < SlotParticipants / 10; ++k) {
      BenchParticipant* P = Participants[size_t(NextChange)];
      P->Wanted = uint8_t((P->Wanted + 1) % SlotStates);
      NextChange = (NextChange + 1) % SlotParticipants;
    }
  }
};

SlotPopulation& GetSlotPopulation() {
  static SlotPopulation Population;
  return Population;
}

void SlotRowSteadyFrame(benchmark::State& State) {
  SlotPopulation& P = GetSlotPopulation();
  // The population is shared and a run with state changes may have left blends under way, so they
  // are given time to finish again before measuring.
  for (int32_t i = 0; i < 30; ++i) P.Scope.GetWorld().Tick(1.0f / 60.0f);
  int64_t Allocations = 0;
  for (auto _ : State) {
    CountingAllocator Counter;
    P.Manager->Update();
    Allocations += Counter.Allocations();
  }
  State.SetItemsProcessed(State.iterations() * SlotParticipants);
  // The rate is items per second, and inverting it gives seconds per participant: a frame of 200
  // microseconds over 10,000 participants comes out as 20 ns.
  State.counters["ns_per_participant"] =
      benchmark::Counter(double(State.iterations()) * SlotParticipants, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  State.counters["allocs_per_frame"] = double(Allocations) / double(State.iterations());
  State.SetLabel("baseline: SlotRowPlainScanBaseline");
}

// The floor of a steady frame: the same participants visited in a plain
// loop, each one's wanted state compared with the one a std::vector keeps
// for it.
void SlotRowPlainScanBaseline(benchmark::State& State) {
  SlotPopulation& P = GetSlotPopulation();
  std::vector<uint8_t> Shown(P.Participants.size());
  // Starts out equal to the wanted states, and nothing changes them during the loop, so Changed
  // stays 0 as it would on a steady frame.
  for (size_t i = 0; i < Shown.size(); ++i) Shown[i] = P.Participants[i]->Wanted;
  for (auto _ : State) {
    int32_t Changed = 0;
    for (size_t i = 0; i < Shown.size(); ++i) {
      const uint8_t Wanted = P.Participants[i]->Wanted;
      Changed += Wanted != Shown[i];
      Shown[i] = Wanted;
    }
    benchmark::DoNotOptimize(Changed);
  }
  State.SetItemsProcessed(State.iterations() * SlotParticipants);
}

void SlotRowTenthChangeFrame(benchmark::State& State) {
  SlotPopulation& P = GetSlotPopulation();
  for (auto _ : State) {
    State.PauseTiming();
    P.ChangeATenth();
    State.ResumeTiming();
    // Each participant is asked to change again after ten frames, about 0.167 seconds, which is
    // less than the 0.2 second blend. A new request can therefore arrive while the previous blend
    // is still running.
    P.Scope.GetWorld().Tick(1.0f / 60.0f);
  }
  State.SetItemsProcessed(State.iterations() * SlotParticipants);
  State.SetLabel("baseline: SlotRowSteadyFrame, the frame without changes");
  State.counters["ns_per_participant"] =
      benchmark::Counter(double(State.iterations()) * SlotParticipants, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// Wall time, because work spread over pool threads would hardly show in the calling thread's CPU
// time. The serial version uses the same clock so that the two can be compared.
BENCHMARK(ScoredManagerUpdate)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SerialScoringWithStdStableSort)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SlotRowSteadyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(SlotRowTenthChangeFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(SlotRowPlainScanBaseline)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
