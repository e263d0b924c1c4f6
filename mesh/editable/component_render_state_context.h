#pragma once
// ComponentRenderStateContext: while an asset's render data is rewritten,
// the scene components that draw it leave their scenes. Made with the list
// of source objects (the assets) being rewritten; on construction every
// scene component in a scene that shows one of them is taken out of its
// scene, and on destruction each is refreshed, has its bounds updated and,
// when it still wants to be in a scene and is not, is put back. Components
// that show other sources stay where they are (those asking for a bounds
// update get a render update instead).
//
// Main thread only. The listed components must outlive the context.
#include <span>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"

class SceneComponent;

class ComponentRenderStateContext {
 public:
  ComponentRenderStateContext(std::span<const void* const> Sources, bool RefreshOnRestore,
                              bool UpdateBoundsOnRestore);
  ~ComponentRenderStateContext();
  ComponentRenderStateContext(const ComponentRenderStateContext&) = delete;
  ComponentRenderStateContext& operator=(const ComponentRenderStateContext&) = delete;

  // The components taken out for Source (null when it is not listed).
  const DynArray<SceneComponent*>* GetDetached(const void* Source) const { return ComponentsBySource.Find(Source); }

  HashMap<const void*, DynArray<SceneComponent*>> ComponentsBySource;
  bool RefreshOnRestore;
  bool UpdateBoundsOnRestore;
};
