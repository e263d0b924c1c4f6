// The reflected serialisation against hand-written Archive calls, in one
// run: saving and loading 10,000 objects of a 20-field class (sixteen
// numbers of six widths, two booleans, a name and a string). The
// hand-written form writes the same values in the same order with the
// archive's value operations, as a class's own Serialize would; the
// reflected form stores them through the declared fields (with its tags).
// Compare items_per_second of each Reflected / HandWritten pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/objects/objects.h"
#include "host/objects/reflected_serialization.h"

namespace {

// Times the same records through two serialisation paths, one written by hand and one driven by
// the declared field list. Records() makes the objects once, and the save cases share them. A bool
// template argument selects the path at compile time, so no branch on it runs inside the loops.
// Load first saves with the same argument, since each path reads only the layout it wrote. A new
// field belongs in the class, in SerializeByHand and in the macro list, or the two paths no longer
// do equal work.
class BenchRecord : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(BenchRecord, ReflectedObject)

 public:
  BenchRecord() = default;

  void SerializeByHand(Archive& Ar) {
    Ar.SerializeInt32(Id);
    Ar.SerializeInt32(Count);
    Ar.SerializeInt32(Flags);
    Ar.SerializeInt32(Group);
    Ar.SerializeFloat(X);
    Ar.SerializeFloat(Y);
    Ar.SerializeFloat(Z);
    Ar.SerializeFloat(Scale);
    Ar.SerializeFloat(Weight);
    Ar.SerializeFloat(Speed);
    Ar.SerializeInt64(Created);
    Ar.SerializeInt64(Owner);
    Ar.SerializeDouble(Time);
    Ar.SerializeDouble(Distance);
    Ar.SerializeUInt8(Layer);
    Ar.SerializeInt16(Priority);
    // Booleans travel as one byte each. The bytes are filled from the flags first so that saving
    // writes 0 or 1; they are copied back only on loading, where any non-zero byte reads as true.
    uint8_t VisibleByte = Visible ? 1 : 0;
    uint8_t LockedByte = Locked ? 1 : 0;
    Ar.SerializeUInt8(VisibleByte);
    Ar.SerializeUInt8(LockedByte);
    if (Ar.IsLoading()) {
      Visible = VisibleByte != 0;
      Locked = LockedByte != 0;
    }
    Ar.SerializeName(Tag);
    Ar.SerializeString(Label);
  }

  int32_t Id = 0, Count = 0, Flags = 0, Group = 0;
  float X = 0, Y = 0, Z = 0, Scale = 1, Weight = 0, Speed = 0;
  int64_t Created = 0, Owner = 0;
  double Time = 0, Distance = 0;
  uint8_t Layer = 0;
  int16_t Priority = 0;
  bool Visible = false, Locked = false;
  InternedName Tag;
  String Label;
};

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(BenchRecord, u"/Script/HostBench", 0,
    REFLECTED_FIELD(Id) REFLECTED_FIELD(Count) REFLECTED_FIELD(Flags) REFLECTED_FIELD(Group)
    REFLECTED_FIELD(X) REFLECTED_FIELD(Y) REFLECTED_FIELD(Z) REFLECTED_FIELD(Scale)
    REFLECTED_FIELD(Weight) REFLECTED_FIELD(Speed) REFLECTED_FIELD(Created) REFLECTED_FIELD(Owner)
    REFLECTED_FIELD(Time) REFLECTED_FIELD(Distance) REFLECTED_FIELD(Layer) REFLECTED_FIELD(Priority)
    REFLECTED_FIELD(Visible) REFLECTED_FIELD(Locked) REFLECTED_FIELD(Tag) REFLECTED_FIELD(Label))

constexpr int32_t ObjectCount = 10000;

// The vector holds plain pointers, which own nothing, so the records must outlive every case that
// uses them. Scale is the one field not set here and keeps its default of 1.
const std::vector<BenchRecord*>& Records() {
  static const std::vector<BenchRecord*> Made = [] {
    std::vector<BenchRecord*> Out;
    ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, u"/Bench/Records");
    SetObjectHeld(Package, true);
    const InternedName Tags[] = {InternedName(u"Alpha"), InternedName(u"Beta"), InternedName(u"Gamma")};
    for (int32_t i = 0; i < ObjectCount; ++i) {
      auto* R = ConstructObject<BenchRecord>(Package);
      R->Id = i;
      R->Count = i * 3;
      R->Flags = i & 0xFF;
      R->Group = i % 7;
      R->X = float(i) * 0.5f;
      R->Y = float(i) * 0.25f;
      R->Z = -float(i);
      R->Weight = 2.0f;
      R->Speed = 3.5f;
      // Widened before the shift because the result outgrows 32 bits: for i = 9999 it is
      // 10,484,711,424.
      R->Created = int64_t(i) << 20;
      R->Owner = i * 11;
      R->Time = i * 0.001;
      R->Distance = i * 2.5;
      R->Layer = uint8_t(i % 4);
      R->Priority = int16_t(i % 100);
      R->Visible = (i & 1) != 0;
      R->Locked = (i & 2) != 0;
      R->Tag = Tags[i % 3];
      R->Label = String(u"record");
      Out.push_back(R);
    }
    return Out;
  }();
  return Made;
}

template <bool Reflected>
void SaveAll(std::vector<uint8_t>& Bytes) {
  // Clearing keeps the vector's capacity, so later passes can reuse the room made by the first.
  Bytes.clear();
  MemoryWriter Writer(Bytes);
  for (BenchRecord* R : Records()) {
    if constexpr (Reflected) {
      R->Serialize(Writer);
    } else {
      R->SerializeByHand(Writer);
    }
  }
}

template <bool Reflected>
void Save(benchmark::State& State) {
  std::vector<uint8_t> Bytes;
  for (auto _ : State) {
    SaveAll<Reflected>(Bytes);
    benchmark::DoNotOptimize(Bytes.data());
  }
  State.SetItemsProcessed(State.iterations() * ObjectCount);
  // Each pass clears Bytes before writing, so its size here is that of one pass over all records,
  // whatever the iteration count.
  State.counters["bytes_per_object"] = double(Bytes.size()) / ObjectCount;
}

template <bool Reflected>
void Load(benchmark::State& State) {
  std::vector<uint8_t> Bytes;
  SaveAll<Reflected>(Bytes);
  // Each instantiation of Load has its own targets, built once and overwritten in every pass, so
  // constructing them stays out of the timing.
  static std::vector<BenchRecord> Targets(ObjectCount);
  for (auto _ : State) {
    MemoryReader Reader(Bytes);
    for (BenchRecord& R : Targets) {
      if constexpr (Reflected) {
        // The records lie back to back in one buffer, so this call must consume exactly what
        // Serialize wrote for each; one byte more or less would shift every record after it.
        SerializeReflectedFields(Reader, BenchRecord::StaticClass(), static_cast<ReflectedObject*>(&R));
      } else {
        R.SerializeByHand(Reader);
      }
    }
    if (Reader.HasError()) State.SkipWithError("load failed");
    benchmark::DoNotOptimize(Targets.data());
  }
  State.SetItemsProcessed(State.iterations() * ObjectCount);
}

void SaveReflected(benchmark::State& State) { Save<true>(State); }
void SaveHandWritten(benchmark::State& State) { Save<false>(State); }
void LoadReflected(benchmark::State& State) { Load<true>(State); }
void LoadHandWritten(benchmark::State& State) { Load<false>(State); }

// Without UseRealTime the item rates rest on the processor time of the calling thread.
BENCHMARK(SaveHandWritten)->Unit(benchmark::kMicrosecond);
BENCHMARK(SaveReflected)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadHandWritten)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadReflected)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
