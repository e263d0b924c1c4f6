/*
 * Turns each requested change into a bound function that Run later calls with the simulation, so a
 * request touches only the queue until then. All requests pass through Enqueue, which raises
 * Pending, and Run executes the entries first to last before lowering it. When two queued commands
 * set the same value, the later one therefore wins.
 */
#include "cloth/cloth_commands.h"

#include "cloth/cloth_simulation.h"
#include "core/diagnostics.h"

void ClothCommandQueue::Enqueue(Command&& Made) {
  if (!Made.IsBound()) {
    GetGlobalLogSink().Write(u"Cloth command queue: out of memory, a simulation change is lost",
                             LogVerbosity::Warning, u"Cloth");
  }
  Commands.Add(std::move(Made));
  Pending = 1;
}

void ClothCommandQueue::EnqueueRefreshAssets() {
  Enqueue(Command::CreateLambda([](ClothSimulation& Simulation, int32_t) { Simulation.RefreshAssets(); }));
}

void ClothCommandQueue::EnqueueRebuildCollision() {
  Enqueue(Command::CreateLambda([](ClothSimulation& Simulation, int32_t) { Simulation.RebuildAssetCollision(); }));
}

void ClothCommandQueue::EnqueueClearGravityOverride() {
  Enqueue(Command::CreateLambda(
      [](ClothSimulation& Simulation, int32_t) { Simulation.UseGravityOverrideCommand = 0; }));
}

// Gravity is captured by value, because the caller's vector may no longer exist when Run executes
// the command.
void ClothCommandQueue::EnqueueSetGravityOverride(const Vector3& Gravity) {
  Enqueue(Command::CreateLambda([Gravity](ClothSimulation& Simulation, int32_t) {
    Simulation.UseGravityOverrideCommand = 1;
    Simulation.CommandGravityOverride = Gravity;
  }));
}

void ClothCommandQueue::EnqueueSetMaterialScale(float Scale) {
  Enqueue(Command::CreateLambda([Scale](ClothSimulation& Simulation, int32_t) {
    for (float& Entry : Simulation.AssetMaterialScales) Entry = Scale;
  }));
}

void ClothCommandQueue::Run(ClothSimulation& Simulation, int32_t Frame) {
  for (const Command& Entry : Commands) {
    if (Entry.IsBound()) Entry.Execute(Simulation, Frame);
  }
  Commands.Reset();
  Pending = 0;
}
