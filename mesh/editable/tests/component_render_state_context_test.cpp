#include <gtest/gtest.h>

#include "host/testing/world_testing.h"
#include "host/world/sampled_mesh.h"
#include "mesh/editable/component_render_state_context.h"
#include "mesh/editable/tests/component_mesh_testing.h"

namespace {

class RenderStateContext : public ::testing::Test {
 protected:
  TestWorldScope Scope;
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  StaticMesh Edited, Other;

  RenderStateContext() {
    BuildQuadMesh(Edited, {});
    BuildQuadMesh(Other, {});
  }
  MeshComponent* Show(StaticMesh& Asset, bool Registered) {
    auto* C = ConstructObject<MeshComponent>(Owner);
    C->SetMesh(&Asset);
    if (Registered) C->RegisterWithWorld(&Scope.GetWorld());
    return C;
  }
};

TEST_F(RenderStateContext, TakesOutOnlyTheComponentsInASceneThatShowTheSource) {
  MeshComponent* Drawing = Show(Edited, true);
  MeshComponent* Unregistered = Show(Edited, false);
  MeshComponent* Foreign = Show(Other, true);
  const int32_t UpdatesBefore = Scope.GetWorld().SceneUpdates;
  {
    const void* Sources[1] = {&Edited};
    ComponentRenderStateContext Context(Sources, true, true);
    EXPECT_FALSE(Drawing->IsInScene());
    EXPECT_TRUE(Foreign->IsInScene());
    const DynArray<SceneComponent*>* Listed = Context.GetDetached(&Edited);
    ASSERT_NE(Listed, nullptr);
    ASSERT_EQ(Listed->GetCount(), 1);
    EXPECT_EQ((*Listed)[0], Drawing);
    EXPECT_EQ(Scope.GetWorld().SceneUpdates, UpdatesBefore + 1);
  }
  EXPECT_TRUE(Drawing->IsInScene());
  EXPECT_EQ(Drawing->GetRefreshAfterEditCount(), 1);
  EXPECT_FALSE(Unregistered->IsInScene());
  EXPECT_EQ(Unregistered->GetRefreshAfterEditCount(), 0);
  EXPECT_EQ(Foreign->GetRefreshAfterEditCount(), 0);
  EXPECT_EQ(Scope.GetWorld().SceneUpdates, UpdatesBefore + 2);
}

TEST_F(RenderStateContext, AComponentBackInItsSceneIsRefreshedButNotAttachedAgain) {
  MeshComponent* Drawing = Show(Edited, true);
  const int32_t UpdatesBefore = Scope.GetWorld().SceneUpdates;
  {
    const void* Sources[1] = {&Edited};
    ComponentRenderStateContext Context(Sources, true, false);
    Drawing->SetInScene(true);
  }
  EXPECT_EQ(Drawing->GetRefreshAfterEditCount(), 1);
  // The destruction had no scene to update.
  EXPECT_EQ(Scope.GetWorld().SceneUpdates, UpdatesBefore + 1);
}

}  // namespace
