/*
 * Builds the particles, emitter runtime, renderer and request that a sort needs, and gives the
 * same particles' depths to sorts it is compared with. The constructor commits the particle set,
 * puts it in place of the runtime's own one and then makes the renderer from the runtime.
 * ForEachViewDepth reads the committed buffer and the request, so it follows later changes to
 * either.
 */
#pragma once
// A renderer C over a processor-simulated data set of Count particles at
// random positions, with a far-first depth sort request: what the sort
// benchmarks run on.
#include <cstdint>
#include <memory>
#include <random>

#include "effects/render/effect_renderer.h"
#include "effects/render/effect_renderer_settings.h"
#include "effects/runtime/emitter_runtime.h"
#include "effects/runtime/testing/data_set_layouts.h"

struct CardScene {
  explicit CardScene(int32_t Count)
      : Set(TestLayoutBuilder(u"Cards").Add(u"Pos", TestVector3Type(), 3, 0).Record) {
    // Kept for the destructor to put back: Set is declared after Runtime and so destroyed before
    // it, and the runtime must not be left pointing at it.
    Own = Runtime.DataSet;
    Runtime.DataSet = &Set;
    Runtime.Asset = &Asset;
    ParticleDataBuffer* Buffer = Set.BeginWriteBuffer(true);
    Set.PrepareDestinationBuffer(Count, false);
    // The fixed seed repeats the same positions on each run, so timings compare like with like.
    std::mt19937 Random(5);
    std::uniform_real_distribution<float> Value(-1000.0f, 1000.0f);
    for (int32_t Row = 0; Row < 3; ++Row) {
      for (int32_t I = 0; I < Count; ++I) Buffer->GetFloatRow(uint32_t(Row))[I] = Value(Random);
    }
    Buffer->NumInstances = Count;
    Set.EndWriteBuffer(true);
    Settings = static_cast<EffectRendererSettingsC*>(
        ConstructObject(EffectRendererSettingsC::StaticClass(), nullptr, nullptr, 0, nullptr));
    Settings->ModeByteC = 1;
    Settings->Bindings[0].DataSet = VmVariable(InternedName(u"Pos"), TestVector3Type(), VmTypeKindStruct);
    Renderer = std::make_unique<EffectRendererC>(0, *Settings, Runtime);
    Request.Count = Count;
    Request.SortMode = 1;
    Request.ViewPosition = Vector3{10, 20, 30};
    Request.ViewDirection = Vector3{0.6f, 0.8f, 0.0f};
  }
  // Calls Emit(I, Depth) for each particle with its depth along the request's
  // view direction: the keys the baselines sort.
  template <class EmitFn>
  void ForEachViewDepth(EmitFn&& Emit) const {
    // The direction has length 1 (0.36 + 0.64), so the dot product is a distance: a particle at
    // (20, 30, z) gets 10 x 0.6 + 10 x 0.8 = 14 whatever its z.
    const ParticleDataBuffer& Buffer = *Set.CurrentBuffer;
    const float* X = Buffer.GetFloatRow(0);
    const float* Y = Buffer.GetFloatRow(1);
    const float* Z = Buffer.GetFloatRow(2);
    const ParticleSortRequest& R = Request;
    for (int32_t I = 0; I < Buffer.NumInstances; ++I) {
      Emit(I, (X[I] - R.ViewPosition.x) * R.ViewDirection.x + (Y[I] - R.ViewPosition.y) * R.ViewDirection.y +
                  (Z[I] - R.ViewPosition.z) * R.ViewDirection.z);
    }
  }
  ~CardScene() {
    Renderer.reset();
    Runtime.DataSet = Own;
    Runtime.Asset = nullptr;
    Settings->MarkForDisposal();
  }
  EmitterAsset Asset;
  EmitterRuntime Runtime{nullptr};
  ParticleDataSet Set;
  EffectRendererSettingsC* Settings = nullptr;
  std::unique_ptr<EffectRendererC> Renderer;
  ParticleSortRequest Request;
  ParticleDataSet* Own = nullptr;
};
