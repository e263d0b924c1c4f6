#pragma once
// The contents of the scene (scene_engine.h), one maker each.
#include <memory>

#include "scene/scene_engine.h"

// An effect from activation to the render side: a component of an asset with a processor emitter
// (mesh sampling and curve calls) and a GPU-simulated one, and a component
// of an asset that is not valid.
std::unique_ptr<SceneContent> MakeEffectSceneContent();
// An online action on the platform service over the SDK's
// stand-in, with a peer on loopback.
std::unique_ptr<SceneContent> MakeOnlineSceneContent();
// The subsystems the world ticks: a cloth sheet settling on a sphere under
// gravity and wind, a sprite flipbook and a tile map's collision, a
// geometry sequence on its timeline section, the scored object manager and
// the shared-pose slot rows.
std::unique_ptr<SceneContent> MakeSubsystemSceneContent();
// The subsystems driven from outside the world's tick: an image-sequence
// media player, an editable mesh edited, undone and converted to the
// sectioned mesh component, and a raw input device on a scripted source.
std::unique_ptr<SceneContent> MakePlayerSceneContent();
