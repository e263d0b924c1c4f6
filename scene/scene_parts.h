#pragma once
// The parts of the scene (scene_engine.h), one maker each.
#include <memory>

#include "scene/scene_engine.h"

// The road of one effect: a component of an asset with a processor emitter
// (mesh sampling and curve calls) and a GPU-simulated one, and a component
// of an asset that is not valid.
std::unique_ptr<ScenePart> MakeEffectScenePart();
// The road of one online action on the platform service over the SDK's
// stand-in, with a peer on loopback.
std::unique_ptr<ScenePart> MakeOnlineScenePart();
// A cloth sheet settling on a sphere under gravity and wind, and a sprite
// flipbook ticked by the world.
std::unique_ptr<ScenePart> MakeSubsystemScenePart();
