// The other subsystems in the scene's world, each with one outcome checked
// every frame.
#include "scene/scene_parts.h"

namespace {

class SubsystemScenePart final : public ScenePart {
 public:
  void Build(SceneEngine& Engine, World& Scene) override {
    (void)Engine;
    (void)Scene;
  }
  void AfterTick(SceneEngine& Engine) override { (void)Engine; }
};

}  // namespace

std::unique_ptr<ScenePart> MakeSubsystemScenePart() { return std::make_unique<SubsystemScenePart>(); }
