#pragma once
// Tests: the emitter of an effect-world harness made to simulate on the
// graphics processor with a compiled simulation program.
#include "effects/render/testing/compiled_script_program.h"
#include "effects/runtime/effect_script.h"
#include "effects/runtime/emitter_asset.h"
#include "effects/runtime/testing/effect_world.h"
#include "host/render/render_device.h"

// The harness's emitter becomes a GPU emitter whose script holds Compiled's
// program (the world takes a reference to its entry); its compiled code is
// present, and the asset's layout says it simulates on the graphics
// processor. Call before the components activate.
inline void MakeHarnessEmitterGpuSimulated(EffectWorld& World, CompiledScriptProgram& Compiled) {
  EmitterAsset* Emitter = World.Builder.Asset->Emitters[0].GetEmitterAsset();
  Emitter->SimulationTarget = SimulationTargetGpu;
  EffectScript* GpuScript = World.Builder.BuildScript(Emitter, "output 0, 0, r0, 0\n", EffectScriptUsageGpuCompute);
  GpuScript->GpuProgram.Program = &Compiled.Entry;
  Compiled.Entry.AddRef();
  GpuScript->ShaderMap = GpuDeviceInstance->CreateUniformBuffer("code", 4);
  Emitter->GpuScript = GpuScript;
  World.Builder.Asset->CompiledData[0]->Layout.GpuSimulation = 1;
}
