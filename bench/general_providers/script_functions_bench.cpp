// The processor bodies of the script functions, over 1e5 instances per
// call, against plain baselines in the same binary:
//
//   SampleFloatLut            the float curve's table body (128 entries) of
//   Reference/FloatCurveEval  a 16-key cubic curve, against Curve::Evaluate
//                             of that curve per instance. Target: >= 5x.
//   SampleColourLut           the colour curve's table body, against
//   Reference/ColourCurveEval four Curve::Evaluate calls per instance.
//                             Target: >= 5x.
//   SampleCurlNoise           the curl noise body, against
//   Reference/CurlNoise       the plain-loop field of the tests (one corner
//                             and one formula at a time) and its curl.
//                             Target: >= 1.5x.
//   GetFloatById              the attribute reader's by-id float, against
//   Reference/GatherById      a plain id-table gather with the tag check.
//                             Target: within 2x.
//   QueryCollisionAsync/threads:T  queueing one query per instance from T
//                             threads, each into its own effect instance
//                             (reported, no target: the functions run one
//                             at a time under one lock).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "effects/providers/functions/function_providers.h"
#include "effects/providers/functions/provider_bodies.h"
#include "effects/providers/functions/trace_queries.h"
#include "effects/providers/general/attribute_reader.h"
#include "effects/providers/general/collision_query.h"
#include "effects/providers/general/curl_noise.h"
#include "effects/providers/general/general_providers.h"
#include "effects/providers/general/tests/curl_noise_reference.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/particle_data.h"
#include "effects/runtime/testing/component_type_pairs.h"
#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_type_registry.h"
#include "host/testing/vm_call_harness.h"

namespace {

constexpr int32_t Instances = 100000;

// Times of [-0.1, 1.1): the ends clamp, the rest spreads over the keys.
std::vector<float> CurveTimes() {
  std::vector<float> Times(static_cast<size_t>(Instances));
  uint32_t State = 12345;
  for (float& Time : Times) {
    State = State * 1664525u + 1013904223u;
    Time = float(State >> 8) * (1.2f / 16777216.0f) - 0.1f;
  }
  return Times;
}

void AddCubicKeys(Curve& Target, float Phase) {
  for (int32_t k = 0; k < 16; ++k) {
    const float Time = float(k) / 15.0f;
    Target.AddKey(Time, std::sin(6.0f * Time + Phase), CurveInterpCubic, std::cos(Time), std::cos(Time + 0.5f));
  }
}

// Runs Body over the harness's prepared operands once per iteration.
template <typename Body>
void TimeCalls(benchmark::State& State, VmCallHarness& Call, Body&& Run) {
  Call.Run([&](VmContext& Prepared) {
    for (auto _ : State) {
      VmContext Context = Prepared;
      Run(Context);
      benchmark::ClobberMemory();
    }
  });
  State.SetItemsProcessed(State.iterations() * Instances);
}

void SampleFloatLut(benchmark::State& State) {
  auto* Provider = ConstructObject<FloatCurveProvider>(GetDefaultObjectOwner());
  AddCubicKeys(Provider->FloatCurve, 0.0f);
  Provider->RebuildLookupTable();
  VmCallHarness Call(Instances);
  Call.Floats(CurveTimes()).Outputs(1);
  TimeCalls(State, Call, [&](VmContext& Context) { SampleFloatLutBody(*Provider, Context); });
  Provider->MarkForDisposal();
}
BENCHMARK(SampleFloatLut);

void ReferenceFloatCurveEval(benchmark::State& State) {
  Curve Keys;
  AddCubicKeys(Keys, 0.0f);
  const std::vector<float> Times = CurveTimes();
  std::vector<float> Out(Times.size());
  for (auto _ : State) {
    for (size_t i = 0; i < Times.size(); ++i) Out[i] = Keys.Evaluate(Times[i]);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Instances);
}
BENCHMARK(ReferenceFloatCurveEval)->Name("Reference/FloatCurveEval");

void SampleColourLutBench(benchmark::State& State) {
  auto* Provider = ConstructObject<ColourCurveProvider>(GetDefaultObjectOwner());
  for (int32_t c = 0; c < 4; ++c) AddCubicKeys(Provider->Curves[c], float(c));
  Provider->RebuildLookupTable();
  VmCallHarness Call(Instances);
  Call.Floats(CurveTimes()).Outputs(4);
  TimeCalls(State, Call, [&](VmContext& Context) { SampleColourLut(*Provider, Context); });
  Provider->MarkForDisposal();
}
BENCHMARK(SampleColourLutBench)->Name("SampleColourLut");

void ReferenceColourCurveEval(benchmark::State& State) {
  Curve Keys[4];
  for (int32_t c = 0; c < 4; ++c) AddCubicKeys(Keys[c], float(c));
  const std::vector<float> Times = CurveTimes();
  std::vector<float> Out[4];
  for (auto& Each : Out) Each.resize(Times.size());
  for (auto _ : State) {
    for (size_t i = 0; i < Times.size(); ++i) {
      for (int32_t c = 0; c < 4; ++c) Out[c][i] = Keys[c].Evaluate(Times[i]);
    }
    for (auto& Each : Out) benchmark::DoNotOptimize(Each.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Instances);
}
BENCHMARK(ReferenceColourCurveEval)->Name("Reference/ColourCurveEval");

// Positions spread over a few hundred lattice cells.
std::vector<float> NoiseAxis(uint32_t Seed) {
  std::vector<float> Axis(static_cast<size_t>(Instances));
  for (float& Value : Axis) {
    Seed = Seed * 1664525u + 1013904223u;
    Value = float(Seed >> 8) * (40.0f / 16777216.0f) - 20.0f;
  }
  return Axis;
}

void SampleCurlNoise(benchmark::State& State) {
  auto* Provider = ConstructObject<CurlNoiseProvider>(GetDefaultObjectOwner());
  VmCallHarness Call(Instances);
  Call.Floats(NoiseAxis(1)).Floats(NoiseAxis(2)).Floats(NoiseAxis(3)).Outputs(3);
  TimeCalls(State, Call, [&](VmContext& Context) { SampleCurlNoiseBody(*Provider, Context); });
  Provider->MarkForDisposal();
}
BENCHMARK(SampleCurlNoise);

void ReferenceCurlNoise(benchmark::State& State) {
  const std::vector<float> X = NoiseAxis(1), Y = NoiseAxis(2), Z = NoiseAxis(3);
  std::vector<Vector3> Out(X.size());
  for (auto _ : State) {
    for (size_t i = 0; i < X.size(); ++i) Out[i] = CurlOfJacobian(CurlNoiseReference::Evaluate({X[i], Y[i], Z[i]}));
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Instances);
}
BENCHMARK(ReferenceCurlNoise)->Name("Reference/CurlNoise");

// A source of 1e5 particles with persistent ids (particle p holds id
// Instances - 1 - p, tag 1) and one float attribute; the ids read are a
// shuffle of the live ones.
struct ReaderSource {
  ReaderSource() : SavedId(ParticleIdTypePair), Runtime(nullptr) {
    ParticleIdTypePair = {TestVmType(u"BenchVmParticleId", 8), VmTypeKindStruct, -1, -1};
    TestLayoutBuilder Builder(u"Particles");
    Builder.Add(ParticleIdAttributeName, ParticleIdTypePair.TypeObject, 0, 2);
    Builder.Record.Variables.Last().TypeKind = ParticleIdTypePair.TypeKind;
    Builder.Add(u"Life", FloatTypePair.TypeObject, 1, 0);
    Builder.Record.Variables.Last().TypeKind = FloatTypePair.TypeKind;
    Set.CopyAssign(Builder.Record);
    Set.BeginWriteBuffer(true);
    Set.PrepareDestinationBuffer(Instances, false);
    ParticleDataBuffer& Buffer = *Set.DestinationBuffer;
    Buffer.NumInstances = Instances;
    Buffer.IdToIndex.Empty();
    for (int32_t Id = 0; Id < Instances; ++Id) Buffer.IdToIndex.Add(Instances - 1 - Id);
    for (int32_t p = 0; p < Instances; ++p) {
      Buffer.GetIntRow(0)[p] = Instances - 1 - p;
      Buffer.GetIntRow(1)[p] = 1;
      Buffer.GetFloatRow(0)[p] = float(p);
    }
    Set.EndWriteBuffer(true);
    Runtime.DataSet = &Set;
    Data.SourceEmitter = &Runtime;
    uint32_t State = 99;
    for (int32_t i = 0; i < Instances; ++i) Ids.push_back(i);
    for (int32_t i = Instances - 1; i > 0; --i) {
      State = State * 1664525u + 1013904223u;
      std::swap(Ids[size_t(i)], Ids[size_t(State % uint32_t(i + 1))]);
    }
  }
  ~ReaderSource() {
    Runtime.DataSet = nullptr;
    ParticleIdTypePair = SavedId;
  }

  // The value types the layout's sizes come from.
  ComponentTypePairsScope Types;
  VmTypePair SavedId;
  ParticleDataSet Set;
  EmitterRuntime Runtime;
  AttributeReaderInstanceData Data;
  std::vector<int32_t> Ids;
};

void GetFloatById(benchmark::State& State) {
  ReaderSource Source;
  auto* Provider = ConstructObject<AttributeReaderProvider>(GetDefaultObjectOwner());
  const uint64_t Word = InternedName(u"Life").ToWord();
  VmCallHarness Call(Instances);
  Call.Handle(0, {&Source.Data}).Ints(Source.Ids).ConstantInt(1).Outputs(2);
  TimeCalls(State, Call, [&](VmContext& Context) {
    ReadAttributeBody<ReaderValueType::Float, true>(*Provider, Context, Word);
  });
  Provider->MarkForDisposal();
}
BENCHMARK(GetFloatById);

void ReferenceGatherById(benchmark::State& State) {
  ReaderSource Source;
  const ParticleDataBuffer& Buffer = *Source.Set.CurrentBuffer;
  const int32_t* Table = Buffer.IdToIndex.GetData();
  const int32_t* IdRow = Buffer.GetIntRow(0);
  const int32_t* TagRow = Buffer.GetIntRow(1);
  const float* Values = Buffer.GetFloatRow(0);
  std::vector<float> Out(static_cast<size_t>(Instances));
  std::vector<int32_t> Valid(static_cast<size_t>(Instances));
  for (auto _ : State) {
    for (size_t i = 0; i < Source.Ids.size(); ++i) {
      const int32_t Id = Source.Ids[i];
      const int32_t P = Id >= 0 && Id < Instances ? Table[Id] : -1;
      const bool Live = P >= 0 && IdRow[P] == Id && TagRow[P] == 1;
      Valid[i] = Live ? -1 : 0;
      Out[i] = Live ? Values[P] : 0.0f;
    }
    benchmark::DoNotOptimize(Out.data());
    benchmark::DoNotOptimize(Valid.data());
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * Instances);
}
BENCHMARK(ReferenceGatherById)->Name("Reference/GatherById");

void QueryCollisionAsync(benchmark::State& State) {
  constexpr int32_t Lanes = 1000;
  static CollisionQueryProvider* const Provider = ConstructObject<CollisionQueryProvider>(GetDefaultObjectOwner());
  // Each thread's own instance, answered by no world: the cost is the
  // queueing and the read of the previous frame.
  TraceQueryInstanceData Data;
  VmCallHarness Call(Lanes);
  std::vector<float> Velocity(static_cast<size_t>(Lanes));
  for (int32_t i = 0; i < Lanes; ++i) Velocity[size_t(i)] = 1.0f + float(i % 7);
  Call.Handle(0, {&Data}).ConstantInt(-1).Constant(0).Constant(0).Constant(0).Floats(Velocity).Constant(0)
      .Constant(1).Constant(0.1f).Constant(0.5f).Constant(0).Outputs(10);
  Call.Run([&](VmContext& Prepared) {
    for (auto _ : State) {
      VmContext Context = Prepared;
      QueryCollisionAsyncBody(*Provider, Context);
      TraceRequestList& Current = Data.State.RequestHalves[Data.State.CurrentHalf];
      ResetTraceRequestList(Current, Lanes);
    }
  });
  State.SetItemsProcessed(State.iterations() * Lanes);
}
BENCHMARK(QueryCollisionAsync)->Threads(1)->Threads(4)->UseRealTime();

// The same thousand requests (start, end from the velocity over the step,
// channel, parameters) appended to a reserved std::vector in a plain loop:
// the queueing without the provider's operand decoding and frame halves.
void ReferenceQueueRequests(benchmark::State& State) {
  constexpr int32_t Lanes = 1000;
  constexpr float Step = 0.1f;
  std::vector<float> Velocity(static_cast<size_t>(Lanes));
  for (int32_t i = 0; i < Lanes; ++i) Velocity[size_t(i)] = 1.0f + float(i % 7);
  const QueryParams Params{};
  std::vector<TraceRequest> Requests;
  Requests.reserve(size_t(Lanes));
  for (auto _ : State) {
    Requests.clear();
    for (int32_t i = 0; i < Lanes; ++i) {
      TraceRequest& Request = Requests.emplace_back();
      Request.ResultIndex = i;
      Request.Params = Params;
      Request.TraceStart = {0.0f, 0.0f, 0.0f};
      Request.TraceEnd = {Velocity[size_t(i)] * Step, 0.0f, 0.0f};
      Request.TraceChannel = 0;
    }
    benchmark::DoNotOptimize(Requests.data());
  }
  State.SetItemsProcessed(State.iterations() * Lanes);
}
BENCHMARK(ReferenceQueueRequests)->Name("Reference/QueueRequests")->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
