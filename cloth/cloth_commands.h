#pragma once
// Changes to a running cloth simulation, queued where they are requested and
// applied in order by the simulation's owner, on the thread that steps it:
// refresh the assets, rebuild the collision particles, set or clear the
// gravity override, set the material scale.
//
// Each command is a bound function in its own heap block. A command whose
// block cannot be allocated leaves an empty entry, which Run skips; the
// failure is logged as a warning so that a lost request is not silent.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"

class ClothSimulation;

class ClothCommandQueue {
 public:
  // The second argument of every command: the owner's frame number. No
  // command reads it; it identifies the frame in a debugger.
  using Command = BoundFunction<void(ClothSimulation&, int32_t)>;

  void EnqueueRefreshAssets();
  void EnqueueRebuildCollision();
  void EnqueueClearGravityOverride();
  void EnqueueSetGravityOverride(const Vector3& Gravity);
  void EnqueueSetMaterialScale(float Scale);

  // Applies every queued command in order, then empties the queue (its
  // storage kept) and clears Pending.
  void Run(ClothSimulation& Simulation, int32_t Frame);

  uint8_t Pending = 0;
  DynArray<Command> Commands;

 private:
  void Enqueue(Command&& Made);
};
