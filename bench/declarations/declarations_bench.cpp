/*
 * Times the running of declaration units and lookups in registries, each beside a baseline of
 * plain standard containers or, for process start, a probe program without declarations. The unit
 * benchmarks go through a full cycle per iteration, running the steps and then their exit steps.
 * The lookup benchmarks fill their tables once, outside the timed loop, and cycle through a fixed
 * scattered list of names or keys. ShaderFixture leaves all units declared, and its benchmarks are
 * registered after those that run and undo units.
 */
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/diagnostics.h"
#include "declarations/common/setting_declarations.h"
#include "declarations/gpu/declaration_runner.h"
#include "host/text/registry_text.h"
#include "host/startup/settings.h"
#include "host/render/render_programs.h"
#include "host/startup/exit_list.h"
#include "host/render/render_device.h"

namespace {

using UnitFilter = bool (*)(const DeclarationUnit&);
// The address also serves as a marker: RunDeclarationsOf compares Select with it to choose
// RunAllDeclarationUnits.
bool EveryUnit(const DeclarationUnit&) { return true; }
bool IsGpuUnit(const DeclarationUnit& Unit) { return Unit.Part == 0; }
bool IsModulePart(const DeclarationUnit& Unit) { return Unit.Part != 0; }

// Argument 0: every unit (the GPU units and the host modules' stretches);
// 1: the GPU units only, the 2,485 declarations of the rendering modules.
UnitFilter UnitsOfArgument(const benchmark::State& State) { return State.range(0) ? &IsGpuUnit : &EveryUnit; }

// Warnings of the holder-less settings registered again by every run (their
// entries stay registered for good) are not part of what is measured.
class QuietLog : public LogSink {
 public:
  void Write(const char16_t*, int32_t, const char16_t*) override {}
};

// Runs the units Select takes, with their exit steps, once per iteration
// against the process registries.
void RunDeclarationsOf(benchmark::State& State, UnitFilter Select) {
  InitializeGpuDevice();
  QuietLog Quiet;
  // Quiet is a local object, so the sink returned here has to be put back before the function
  // ends; otherwise the global log would keep a pointer to a dead sink.
  LogSink* Console = GetGlobalLogSink().ReplaceConsoleSink(&Quiet);
  const DeclarationUnitList List = GetDeclarationUnits();
  int64_t Declarations = 0;
  for (auto _ : State) {
    // The journal is opened before the first unit and run after the last, inside the loop, so the
    // exit steps count towards the measured time.
    OpenExitJournal();
    if (Select == &EveryUnit) {
      RunAllDeclarationUnits();
    } else {
      for (int32_t i = 0; i < List.Count; ++i) {
        if (Select(*List.Units[i])) RunDeclarationUnit(*List.Units[i]);
      }
    }
    RunExitJournal();
    ResetGpuDeviceCounters();
    for (int32_t i = 0; i < List.Count; ++i) Declarations += Select(*List.Units[i]) ? List.Units[i]->StepCount : 0;
  }
  GetGlobalLogSink().ReplaceConsoleSink(Console);
  State.SetItemsProcessed(Declarations);
}

void BM_RunDeclarations(benchmark::State& State) { RunDeclarationsOf(State, UnitsOfArgument(State)); }
BENCHMARK(BM_RunDeclarations)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same registrations into minimal registries: a map per kind keyed the
// way the host finds each (name or storage), a list of exit steps.
struct MapRegistries {
  std::unordered_map<std::u16string, const ProgramTypeRecord*> TypesByName;
  std::unordered_map<const void*, const ProgramTypeRecord*> TypesByStorage;
  std::unordered_map<std::u16string, std::vector<GpuParameterStructMember>> Structs;
  std::unordered_map<std::u16string, int32_t> Settings;
  std::unordered_map<const void*, std::vector<uint8_t>> States;
  std::unordered_map<const void*, int32_t> Others;
  // Each entry pairs a plain function with the pointer it receives as its second argument. The
  // lambdas stored here capture nothing, which is what lets them convert to this type.
  std::vector<std::pair<void (*)(MapRegistries&, const void*), const void*>> Exit;
};

// Step.Row selects the record within the unit's table for that kind. emplace keeps the first entry
// when a key repeats, yet each step still pushes an exit, so the second erase of such a key finds
// nothing and does no harm.
void RunBaselineStep(MapRegistries& R, const DeclarationUnit& U, const DeclarationStep& Step) {
  switch (Step.Kind) {
    case DeclarationKind::ProgramType: {
      const ProgramTypeRecord& P = U.Programs[Step.Row];
      R.TypesByName.emplace(P.Name, &P);
      R.TypesByStorage.emplace(P.Storage, &P);
      R.Exit.push_back({[](MapRegistries& M, const void* G) {
                          M.TypesByName.erase(static_cast<const ProgramTypeRecord*>(G)->Name);
                          M.TypesByStorage.erase(static_cast<const ProgramTypeRecord*>(G)->Storage);
                        },
                        &P});
      break;
    }
    case DeclarationKind::StructType: {
      const StructTypeRecord& S = U.Structs[Step.Row];
      std::vector<GpuParameterStructMember> Members;
      // The chain starts at the last member and leads back through Previous, so Members fills in
      // reverse; copying through rbegin and rend restores the order. Links C, B, A are stored as
      // A, B, C, and a null LastMember gives an empty list.
      for (const MemberAppenderLink* L = S.LastMember; L; L = L->Previous) {
        Members.push_back({MemberNames[L->NameIndex], L->KindText, L->MemberOffset, L->TypeCode, {}, L->MemberFlag,
                           1, L->ComponentCount, 0, nullptr});
      }
      R.Structs.emplace(S.Name, std::vector<GpuParameterStructMember>(Members.rbegin(), Members.rend()));
      R.Exit.push_back({[](MapRegistries& M, const void* G) {
                          M.Structs.erase(static_cast<const StructTypeRecord*>(G)->Name);
                        },
                        &S});
      break;
    }
    case DeclarationKind::StateObject: {
      const StateObjectRecord& S = U.States[Step.Row];
      // The map owns a copy of the Size bytes. The exit step below receives Storage itself, which
      // is the map's key, rather than the record.
      R.States.emplace(S.Storage, std::vector<uint8_t>(S.Bytes, S.Bytes + S.Size));
      R.Exit.push_back({[](MapRegistries& M, const void* G) { M.States.erase(G); }, S.Storage});
      break;
    }
    case DeclarationKind::Setting: {
      const SettingRecord& S = U.Settings[Step.Row];
      R.Settings.emplace(S.Name, S.IntDefault);
      R.Exit.push_back({[](MapRegistries& M, const void* G) {
                          M.Settings.erase(static_cast<const SettingRecord*>(G)->Name);
                        },
                        &S});
      break;
    }
    default:
      // Keyed by the step's own address, so two steps of the remaining kinds never collide.
      R.Others.emplace(&Step, int32_t(Step.Kind));
      R.Exit.push_back({[](MapRegistries& M, const void* G) { M.Others.erase(G); }, &Step});
      break;
  }
}

// One run of the units Select takes into the minimal registries, and their
// exit steps; returns the declarations run.
int64_t RunBaselineOnce(MapRegistries& Registries, bool (*Select)(const DeclarationUnit&)) {
  const DeclarationUnitList List = GetDeclarationUnits();
  int64_t Declarations = 0;
  for (int32_t u = 0; u < List.Count; ++u) {
    const DeclarationUnit& Unit = *List.Units[u];
    if (!Select(Unit)) continue;
    for (int32_t s = 0; s < Unit.StepCount; ++s) RunBaselineStep(Registries, Unit, Unit.Steps[s]);
    Declarations += Unit.StepCount;
  }
  // Exit steps run newest first. The pair is copied out before pop_back destroys it, and once the
  // list is used up the maps are empty again for the next iteration.
  while (!Registries.Exit.empty()) {
    auto Step = Registries.Exit.back();
    Registries.Exit.pop_back();
    Step.first(Registries, Step.second);
  }
  benchmark::DoNotOptimize(Registries.TypesByName.size());
  benchmark::DoNotOptimize(Registries.Settings.size());
  return Declarations;
}

void BM_RunDeclarationsMapBaseline(benchmark::State& State) {
  int64_t Declarations = 0;
  // Shared by all iterations: the maps are emptied after each run but keep their bucket arrays, so
  // the first iteration bears the cost of growing them.
  MapRegistries Registries;
  const UnitFilter Select = UnitsOfArgument(State);
  for (auto _ : State) Declarations += RunBaselineOnce(Registries, Select);
  State.SetItemsProcessed(Declarations);
}
BENCHMARK(BM_RunDeclarationsMapBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// --- From process start to main ---------------------------------------------------

int64_t MonotonicNanoseconds() {
  // This clock is the same for all processes of the system, so a reading taken here can be
  // subtracted from one printed by a child.
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return int64_t(Now.tv_sec) * 1000000000 + Now.tv_nsec;
}

// Starts Program and returns the nanoseconds from just before the start to
// the entry of its main (which prints the monotonic clock), or -1.
int64_t StartToMain(const char* Program) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return -1;
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  char* const Arguments[] = {const_cast<char*>(Program), nullptr};
  char* const Environment[] = {nullptr};
  const int64_t Before = MonotonicNanoseconds();
  pid_t Child = 0;
  const int Spawned = posix_spawn(&Child, Program, &Actions, nullptr, Arguments, Environment);
  posix_spawn_file_actions_destroy(&Actions);
  // The parent must drop its write end before reading. While it stays open, a child that exits
  // without printing would never cause an end of file, and read would wait for ever.
  close(Pipe[1]);
  char Text[32] = {};
  ssize_t Length = Spawned == 0 ? read(Pipe[0], Text, sizeof(Text) - 1) : -1;
  close(Pipe[0]);
  int Status = 0;
  if (Spawned == 0) waitpid(Child, &Status, 0);
  // After a failed spawn Status is still 0, which looks like a normal exit; Length, set to -1, is
  // what rejects that case.
  if (Length <= 0 || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0) return -1;
  return std::strtoll(Text, nullptr, 10) - Before;
}

// The program with every declaration run before main, against the same
// program without the declarations; the time is that of start to main.
void BM_StartToMain(benchmark::State& State) {
  const char* Program = State.range(0) ? STARTUP_PROBE : STARTUP_PROBE_BASELINE;
  for (auto _ : State) {
    const int64_t Nanoseconds = StartToMain(Program);
    if (Nanoseconds < 0) {
      State.SkipWithError("the probe did not start");
      break;
    }
    // With UseManualTime this figure, in seconds, replaces the library's own timing, so the pipe
    // set-up and the wait for the child's exit are left out.
    State.SetIterationTime(double(Nanoseconds) * 1e-9);
  }
  State.SetLabel(State.range(0) ? "baseline: BM_StartToMain/0" : "the probe without declarations (baseline)");
}
BENCHMARK(BM_StartToMain)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- The host modules' declarations -----------------------------------------------

void BM_RunModuleDeclarations(benchmark::State& State) { RunDeclarationsOf(State, &IsModulePart); }
BENCHMARK(BM_RunModuleDeclarations)->Unit(benchmark::kMicrosecond);

void BM_RunModuleDeclarationsMapBaseline(benchmark::State& State) {
  int64_t Declarations = 0;
  MapRegistries Registries;
  for (auto _ : State) Declarations += RunBaselineOnce(Registries, &IsModulePart);
  State.SetItemsProcessed(Declarations);
}
BENCHMARK(BM_RunModuleDeclarationsMapBaseline)->Unit(benchmark::kMicrosecond);

// --- The settings registry at the size the host modules give it ----------------------

// The names of every named registration of the host modules' declarations
// (1,628 of the 1,643 registrations: the change callbacks have none), in a
// fixed scattered order.
const std::vector<std::u16string>& ModuleSettingNames() {
  static const std::vector<std::u16string> Names = [] {
    std::vector<std::u16string> Result;
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t u = 0; u < List.Count; ++u) {
      const DeclarationUnit& Unit = *List.Units[u];
      if (!IsModulePart(Unit)) continue;
      int32_t Row = 0;
      for (int32_t s = 0; s < Unit.StepCount; ++s) {
        if (Unit.Steps[s].Kind != DeclarationKind::Setting) continue;
        // Row advances for change callbacks too, because the test for them follows. It counts
        // setting steps instead of reading Steps[s].Row, so the table has to be in step order.
        const SettingRecord& R = Unit.Settings[Row++];
        if (R.Kind == SettingDeclarationKind::ChangeCallback) continue;
        // When Extra supplies NameFrom, the name is read through that pointer at this moment and
        // R.Name is ignored.
        const char16_t* Name = R.Extra && R.Extra->NameFrom ? *R.Extra->NameFrom : R.Name;
        Result.emplace_back(Name);
      }
    }
    // Swapping only reorders, so no name is lost or doubled, and without random numbers the order
    // depends on the list alone. With 1,628 names, index 1 swaps with 7919 % 1628 = 1407. An empty
    // list never enters the loop, so the modulo never divides by zero.
    for (size_t i = 0; i < Result.size(); ++i) std::swap(Result[i], Result[(i * 7919) % Result.size()]);
    return Result;
  }();
  return Names;
}

// What a registry by name needs at the least: the entry's own copies of its
// texts and its value, found by name ignoring case.
struct BaselineEntry {
  std::u16string Name;
  std::u16string Help;
  int32_t Value;
  uint32_t Flags;
};
using BaselineRegistry = std::unordered_map<std::u16string, std::unique_ptr<BaselineEntry>, detail::IgnoreCaseHash,
                                            detail::IgnoreCaseEqual>;

void BM_SettingsRegistryRegister(benchmark::State& State) {
  const std::vector<std::u16string>& Names = ModuleSettingNames();
  SettingsRegistry Registry;
  std::vector<SettingEntry*> Entries(Names.size());
  for (auto _ : State) {
    // All names are registered before the first is unregistered, so the registry fills up in each
    // iteration. One registration together with its removal counts as one item.
    for (size_t i = 0; i < Names.size(); ++i) Entries[i] = Registry.RegisterInt32Setting(Names[i].c_str(), int32_t(i), u"help", 0);
    for (SettingEntry* Entry : Entries) Registry.Unregister(Entry, true);
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Names.size()));
}
BENCHMARK(BM_SettingsRegistryRegister)->Unit(benchmark::kMicrosecond);

void BM_SettingsRegistryRegisterMapBaseline(benchmark::State& State) {
  const std::vector<std::u16string>& Names = ModuleSettingNames();
  BaselineRegistry Map;
  for (auto _ : State) {
    for (size_t i = 0; i < Names.size(); ++i) {
      const char16_t* Name = Names[i].c_str();
      auto Entry = std::make_unique<BaselineEntry>(BaselineEntry{Name, u"help", int32_t(i), 0});
      // The map's key and the entry hold separate copies of the name. If two names match ignoring
      // case, emplace drops the later entry and the later erase finds nothing.
      Map.emplace(std::u16string(Name), std::move(Entry));
    }
    for (const std::u16string& Name : Names) Map.erase(Name);
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Names.size()));
}
BENCHMARK(BM_SettingsRegistryRegisterMapBaseline)->Unit(benchmark::kMicrosecond);

void BM_SettingsRegistryFindByName(benchmark::State& State) {
  const std::vector<std::u16string>& Names = ModuleSettingNames();
  SettingsRegistry Registry;
  for (size_t i = 0; i < Names.size(); ++i) Registry.RegisterInt32Setting(Names[i].c_str(), int32_t(i), u"help", 0);
  size_t i = 0;
  for (auto _ : State) benchmark::DoNotOptimize(Registry.FindByName(Names[i++ % Names.size()].c_str()));
}
BENCHMARK(BM_SettingsRegistryFindByName);

void BM_SettingsRegistryFindByNameMapBaseline(benchmark::State& State) {
  const std::vector<std::u16string>& Names = ModuleSettingNames();
  BaselineRegistry Map;
  for (size_t i = 0; i < Names.size(); ++i) {
    Map.emplace(Names[i], std::make_unique<BaselineEntry>(BaselineEntry{Names[i], u"help", int32_t(i), 0}));
  }
  size_t i = 0;
  for (auto _ : State) {
    // Callers hold a zero-terminated text, as they do with the registry.
    auto Found = Map.find(std::u16string(Names[i++ % Names.size()].c_str()));
    benchmark::DoNotOptimize(Found == Map.end() ? nullptr : Found->second.get());
  }
}
BENCHMARK(BM_SettingsRegistryFindByNameMapBaseline);

// --- FindShader ------------------------------------------------------------------

struct PairHash {
  // The standard library has no hash for pairs. A pointer hash of 1000 with permutation 2 gives
  // 31002; pairs that collide are still told apart by the map's equality test.
  size_t operator()(const std::pair<const void*, int32_t>& Key) const {
    return std::hash<const void*>()(Key.first) * 31 + size_t(Key.second);
  }
};

struct ShaderFixture {
  ShaderFixture() : Map(0) {
    InitializeGpuDevice();
    QuietLog Quiet;
    LogSink* Console = GetGlobalLogSink().ReplaceConsoleSink(&Quiet);
    RunAllDeclarationUnits();  // stays declared for the process
    GetGlobalLogSink().ReplaceConsoleSink(Console);
    // Comes after the units have run and before the first lookup, as Baseline records what
    // FindShader yields at this point.
    Map.CompileAll();
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t u = 0; u < List.Count; ++u) {
      const DeclarationUnit& Unit = *List.Units[u];
      for (int32_t s = 0; s < Unit.StepCount; ++s) {
        if (Unit.Steps[s].Kind != DeclarationKind::ProgramType) continue;
        const auto* Type = static_cast<const GpuProgramType*>(Unit.Programs[Unit.Steps[s].Row].Storage);
        // Adds one key per permutation: a type with PermutationCount 3 gives (Type, 0), (Type, 1)
        // and (Type, 2), and a count of 0 gives none.
        for (int32_t p = 0; p < Type->PermutationCount; ++p) {
          ShaderObject* Found = nullptr;
          ShaderMap::FindShader(Map, Found, Type, p);
          Keys.push_back({Type, p});
          Baseline.emplace(Keys.back(), Found);
        }
      }
    }
    // A fixed scattered order, the same for both.
    for (size_t i = 0; i < Keys.size(); ++i) std::swap(Keys[i], Keys[(i * 7919) % Keys.size()]);
  }
  ShaderMap Map;
  std::vector<std::pair<const void*, int32_t>> Keys;
  std::unordered_map<std::pair<const void*, int32_t>, ShaderObject*, PairHash> Baseline;
};

ShaderFixture& Shaders() {
  // Built on first use and never deleted, so runs that leave out the shader benchmarks skip its
  // cost, and no destructor runs for it at process exit.
  static ShaderFixture* Fixture = new ShaderFixture;
  return *Fixture;
}

void BM_FindShader(benchmark::State& State) {
  ShaderFixture& F = Shaders();
  size_t i = 0;
  for (auto _ : State) {
    const auto& Key = F.Keys[i++ % F.Keys.size()];
    ShaderObject* Found = nullptr;
    benchmark::DoNotOptimize(
        ShaderMap::FindShader(F.Map, Found, static_cast<const GpuProgramType*>(Key.first), Key.second));
  }
}
BENCHMARK(BM_FindShader);

void BM_FindShaderMapBaseline(benchmark::State& State) {
  ShaderFixture& F = Shaders();
  size_t i = 0;
  for (auto _ : State) {
    const auto& Key = F.Keys[i++ % F.Keys.size()];
    auto It = F.Baseline.find(Key);
    benchmark::DoNotOptimize(It == F.Baseline.end() ? nullptr : It->second);
  }
}
BENCHMARK(BM_FindShaderMapBaseline);

// The program-type array sorted by hashed name, looked up by its
// branch-free lower bound, against std::lower_bound on a plain array of the
// same keys. Argument: the number of types.
struct HashedTypes {
  explicit HashedTypes(int32_t Count) : Types(size_t(Count)) {
    // The seed is fixed, so the same Count yields the same names and both lookup benchmarks search
    // the same data.
    uint64_t State = 0x9E3779B97F4A7C15ull;
    for (GpuProgramType& Type : Types) {
      State = State * 6364136223846793005ull + 1442695040888963407ull;
      Type.HashedName = State;
      // Sorted keeps pointers into Types, which gets its full size in the constructor and must not
      // grow afterwards.
      InsertSortedProgramType(Sorted, &Type);
    }
    for (GpuProgramType* Type : Sorted) Keys.push_back(Type->HashedName);
    // An even i probes an existing key, an odd i the value one above it, which is normally absent.
    // With 13 types, i = 1 gives 7919 % 13 = 2 and so Keys[2] + 1, while i = 2 gives Keys[4].
    // Count must be above zero for the modulo.
    for (int32_t i = 0; i < 4096; ++i) Probes.push_back(Keys[size_t(i * 7919) % Keys.size()] + (i & 1));
  }
  std::vector<GpuProgramType> Types;
  DynArray<GpuProgramType*> Sorted;
  std::vector<uint64_t> Keys;
  std::vector<uint64_t> Probes;
};

void BM_SortedProgramTypeLookup(benchmark::State& State) {
  const HashedTypes Data(int32_t(State.range(0)));
  size_t i = 0;
  for (auto _ : State) {
    // The probe list has 4096 entries, a power of two, so the mask wraps the index without a
    // division.
    benchmark::DoNotOptimize(FindProgramTypeLowerBound(Data.Sorted, Data.Probes[i++ & 4095]));
  }
}
BENCHMARK(BM_SortedProgramTypeLookup)->Arg(13)->Arg(1574);

void BM_SortedProgramTypeLookupLowerBoundBaseline(benchmark::State& State) {
  const HashedTypes Data(int32_t(State.range(0)));
  size_t i = 0;
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::lower_bound(Data.Keys.begin(), Data.Keys.end(), Data.Probes[i++ & 4095]));
  }
}
BENCHMARK(BM_SortedProgramTypeLookupLowerBoundBaseline)->Arg(13)->Arg(1574);

}  // namespace

BENCHMARK_MAIN();
