/*
 * Detaches the scene components that show a rewritten source and attaches them again later, with
 * ComponentsBySource as the link between the two halves. The constructor fills that map with the
 * components it takes out, and the destructor works through just those. Both gather the scenes
 * they touch without duplicates and pass them to UpdateScenes in one call after their loop.
 */
#include "mesh/editable/component_render_state_context.h"

#include "host/render/render_component.h"
#include "host/render/render_frame.h"
#include "host/world/sampled_mesh.h"
#include "host/world/scene_component.h"

namespace {
void AddScene(DynArray<World*>& Scenes, World* Scene) {
  if (!Scene) return;
  for (World* Known : Scenes)
    if (Known == Scene) return;
  Scenes.Add(Scene);
}
}  // namespace

ComponentRenderStateContext::ComponentRenderStateContext(std::span<const void* const> Sources,
                                                         bool InRefreshOnRestore, bool InUpdateBoundsOnRestore)
    : RefreshOnRestore(InRefreshOnRestore), UpdateBoundsOnRestore(InUpdateBoundsOnRestore) {
  // Every source gets its entry before the scan, so Find tells listed sources from others, and the
  // pointers it returns stay good because the loop adds no keys.
  for (const void* Source : Sources) ComponentsBySource.FindOrAdd(Source);
  DynArray<ReflectedObject*> Components;
  CollectObjectsOfClass(SceneComponent::StaticClass(), Components, true, ObjectFlagClassDefault);
  DynArray<World*> Scenes;
  for (ReflectedObject* Object : Components) {
    if (!Object) continue;
    auto* Component = static_cast<SceneComponent*>(Object);
    const void* Shown = GetShownMesh(Component);
    DynArray<SceneComponent*>* Listed = Shown ? ComponentsBySource.Find(Shown) : nullptr;
    if (Listed) {
      // A component already outside a scene is not recorded, so the destructor will neither
      // refresh nor attach it.
      if (!Component->IsInScene()) continue;
      AddScene(Scenes, Component->GetScene());
      if (auto* Drawn = CastObject<RenderComponentBase>(Component)) Drawn->DetachFromScene();
      else Component->SetInScene(false);
      Listed->Add(Component);
    } else if (Component->IsRegistered() && (Component->GetRenderStateFlags() & RenderStateBoundsDirty) &&
               !IsTemplateObject(Component) && !Component->HasAnyFlags(ObjectFlagDying)) {
      Component->RequestRenderUpdate();
    }
  }
  UpdateScenes(Scenes);
  FlushRenderCommands();
}

ComponentRenderStateContext::~ComponentRenderStateContext() {
  DynArray<World*> Scenes;
  for (auto& Pair : ComponentsBySource) {
    for (SceneComponent* Component : Pair.Value) {
      if (RefreshOnRestore) Component->RefreshAfterEdit(true, false);
      if (UpdateBoundsOnRestore) Component->UpdateBounds();
      // Asked after the refresh and bounds update, so a component that is back in a scene by then
      // is not attached twice.
      if (Component->IsRegistered() && !Component->IsInScene()) {
        if (auto* Drawn = CastObject<RenderComponentBase>(Component)) Drawn->AttachToScene();
        else Component->SetInScene(true);
        AddScene(Scenes, Component->GetScene());
      }
    }
  }
  UpdateScenes(Scenes);
}
