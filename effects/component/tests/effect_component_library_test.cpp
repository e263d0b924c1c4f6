// The provider source setters: found by name and the provider's own class,
// ignored for anything else.
#include <gtest/gtest.h>

#include "effects/component/effect_component_library.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/providers/mesh_sampling/skeletal_mesh_provider.h"
#include "effects/runtime/effect_component.h"
#include "host/render/texture.h"
#include "host/tasks/render_handoff.h"
#include "host/tests/task_test_support.h"
#include "host/world/sampled_mesh.h"
#include "host/world/scene_component.h"
#include "host/world/world.h"
#include "platform/thread.h"

namespace {

// This thread is the main thread while the scope lasts; the providers'
// render-side pushes, queued from here, run when it ends.
struct InlineRenderWork {
  // Marks the calling thread as the main thread and turns the render thread off, so that work
  // handed over from here waits in the main-thread queue.
  InlineRenderWork() {
    MainThreadIdIsSet.store(true);
    MainThreadId.store(GetCurrentThreadId());
    UseRenderThread.store(false);
  }
  ~InlineRenderWork() {
    // The queue is drained while this thread still counts as the main thread; clearing the mark
    // first would run the work without it.
    RunMainThreadQueue();
    MainThreadIdIsSet.store(false);
  }
};

// Puts Provider into Component's overrides under a provider variable of
// Class named Name.
void HoldProvider(EffectComponent& Component, const char16_t* Name, const ReflectedClass* Class,
                  FunctionProvider* Provider) {
  // Starts at -1 so that the first check below fails if AddVariable does not report a slot.
  int32_t Slot = -1;
  Component.OverrideParameters.AddVariable(VmVariable(InternedName(Name), Class, VmTypeKindObject), false, true,
                                           &Slot);
  // A failed ASSERT leaves only this helper, not the calling test, so the fixture carries on
  // without the provider.
  ASSERT_GE(Slot, 0);
  ASSERT_LT(Slot, Component.OverrideParameters.ProviderObjects.GetCount());
  Component.OverrideParameters.ProviderObjects[Slot] = Provider;
}

struct LibraryFixture {
  // Declared first and therefore destroyed last: the queued work runs after the fixture's
  // destructor body has released the component.
  InlineRenderWork Render;
  // Declared ahead of the providers because they are constructed with it as their owner, and
  // members initialize in declaration order.
  EffectComponent& Component = *ConstructObject<EffectComponent>(GetDefaultObjectOwner());
  Texture2dProvider* Flat = ConstructObject<Texture2dProvider>(&Component);
  Texture3dProvider* Volume = ConstructObject<Texture3dProvider>(&Component);
  Texture2D* Texture = ConstructObject<Texture2D>(GetDefaultObjectOwner());

  LibraryFixture() {
    SetObjectHeld(&Component, true);
    Hold(u"User.Flat", Texture2dProvider::StaticClass(), Flat);
    Hold(u"User.Volume", Texture3dProvider::StaticClass(), Volume);
    // A slot of the right class whose object is of another.
    Hold(u"User.Mixed", Texture2dProvider::StaticClass(), Volume);
    // The variable exists with the right class but has a null provider, which separates this case
    // from an unknown name.
    Hold(u"User.Empty", Texture2dProvider::StaticClass(), nullptr);
  }
  ~LibraryFixture() {
    // The hold taken in the constructor is given back before the component is marked for disposal.
    SetObjectHeld(&Component, false);
    Component.MarkForDisposal();
  }
  void Hold(const char16_t* Name, const ReflectedClass* Class, FunctionProvider* Provider) {
    HoldProvider(Component, Name, Class, Provider);
  }
};

// First shows that each setter reaches its own kind of provider, then that calls with one thing
// wrong leave both providers untouched. The accepted calls come first because without them the
// null checks would also pass for setters that do nothing.
TEST(EffectComponentLibrary, ASourceReachesOnlyAProviderOfTheSettersClass) {
  LibraryFixture F;
  EffectComponentLibrary::SetProviderSourceD(&F.Component, String(u"User.Flat"), F.Texture);
  EXPECT_EQ(F.Flat->Source, F.Texture);
  // The volume provider takes the same Texture2D object: the setter selects by the provider's
  // class, not by the kind of texture.
  EffectComponentLibrary::SetProviderSourceE(&F.Component, String(u"User.Volume"), F.Texture);
  EXPECT_EQ(F.Volume->Source, F.Texture);

  struct Case {
    const char* Name;
    // A plain function pointer is enough because the lambdas below capture nothing and receive
    // their fixture as an argument.
    void (*Set)(LibraryFixture&);
  };
  const Case Cases[] = {
      {"null component", [](LibraryFixture& F) { EffectComponentLibrary::SetProviderSourceD(nullptr, String(u"User.Flat"), F.Texture); }},
      {"null value", [](LibraryFixture& F) { EffectComponentLibrary::SetProviderSourceD(&F.Component, String(u"User.Flat"), nullptr); }},
      {"unknown name", [](LibraryFixture& F) { EffectComponentLibrary::SetProviderSourceD(&F.Component, String(u"User.None"), F.Texture); }},
      {"a provider of the other class", [](LibraryFixture& F) { EffectComponentLibrary::SetProviderSourceE(&F.Component, String(u"User.Flat"), F.Texture); }},
      {"an object of another class in the slot", [](LibraryFixture& F) { EffectComponentLibrary::SetProviderSourceD(&F.Component, String(u"User.Mixed"), F.Texture); }},
      {"no provider in the slot", [](LibraryFixture& F) { EffectComponentLibrary::SetProviderSourceD(&F.Component, String(u"User.Empty"), F.Texture); }},
  };
  for (const Case& C : Cases) {
    // Each case gets new providers with null sources, so neither the accepted calls above nor an
    // earlier case can affect the result.
    LibraryFixture Fresh;
    C.Set(Fresh);
    EXPECT_EQ(Fresh.Flat->Source, nullptr) << C.Name;
    // Volume also sits in the User.Mixed slot, so a setter that trusted the slot's class and wrote
    // to the object there would show up here.
    EXPECT_EQ(Fresh.Volume->Source, nullptr) << C.Name;
  }
  // The name alone would match a variable; asking for it with the other provider class must give
  // null rather than the 2D provider.
  EXPECT_EQ(EffectComponentLibrary::FindOverrideProvider(&F.Component, String(u"User.Flat"),
                                                         Texture3dProvider::StaticClass()),
            nullptr)
      << "the class is part of the variable";
}

// The mesh sources: a skeletal mesh provider takes a component and its owner;
// a mesh-level provider takes either a mesh or a component with its owner,
// each clearing the other. Every accepted source raises the change counter
// once, and a provider of the other class under the same name is left alone.
struct MeshSourceFixture {
  // As in the fixture above, first in and last out, so queued work runs after the destructor body.
  InlineRenderWork Render;
  EffectComponent& Component = *ConstructObject<EffectComponent>(GetDefaultObjectOwner());
  SkeletalMeshProvider* Skeletal = ConstructObject<SkeletalMeshProvider>(&Component);
  MeshLodProvider* Levels = ConstructObject<MeshLodProvider>(&Component);
  PlaceableObject* Holder = ConstructObject<PlaceableObject>(GetDefaultObjectOwner());
  // Constructed inside Holder, which makes Holder the owner that the setters are expected to pass
  // on.
  SceneComponent* Source = ConstructObject<SceneComponent>(Holder);
  MeshRecord Mesh;

  MeshSourceFixture() {
    SetObjectHeld(&Component, true);
    SetObjectHeld(Holder, true);
    Hold(u"User.Skin", SkeletalMeshProvider::StaticClass(), Skeletal);
    // Levels is held in two slots, here under its own class and below under the skeletal class, so
    // one set of checks on it covers both.
    Hold(u"User.Levels", MeshLodProvider::StaticClass(), Levels);
    // A skeletal slot holding a mesh-level provider.
    Hold(u"User.WrongSkin", SkeletalMeshProvider::StaticClass(), Levels);
  }
  ~MeshSourceFixture() {
    SetObjectHeld(&Component, false);
    SetObjectHeld(Holder, false);
    Component.MarkForDisposal();
    Holder->MarkForDisposal();
  }
  void Hold(const char16_t* Name, const ReflectedClass* Class, FunctionProvider* Provider) {
    HoldProvider(Component, Name, Class, Provider);
  }
};

// Follows the accepted calls on one fixture, where their order matters for the counters and for
// the replacement check, then tries rejected calls on a new fixture each time.
TEST(EffectComponentLibrary, MeshSourcesReachTheirProviderAndRaiseItsChangeCounter) {
  {
    MeshSourceFixture F;
    // Checked first because the owner comparisons below mean nothing unless the source really
    // belongs to Holder.
    ASSERT_EQ(F.Source->GetOwner(), F.Holder);
    EffectComponentLibrary::SetProviderSourceA(&F.Component, String(u"User.Skin"), F.Source);
    EXPECT_EQ(F.Skeletal->SourceComponent, F.Source);
    // The field is called SourceMesh, but what it receives is the owner of the source component.
    EXPECT_EQ(F.Skeletal->SourceMesh, F.Holder);
    EXPECT_EQ(F.Skeletal->ChangeCounter, 1);

    // The component goes in before the mesh so that the next call has a source component and an
    // owner to clear.
    EffectComponentLibrary::SetProviderSourceC(&F.Component, String(u"User.Levels"), F.Source);
    EXPECT_EQ(F.Levels->SourceComponent, F.Source);
    EXPECT_EQ(F.Levels->SourceActor, F.Holder);
    EXPECT_EQ(F.Levels->DefaultMesh, nullptr);
    EffectComponentLibrary::SetProviderSourceB(&F.Component, String(u"User.Levels"), &F.Mesh);
    EXPECT_EQ(F.Levels->DefaultMesh, &F.Mesh);
    EXPECT_EQ(F.Levels->SourceComponent, nullptr) << "a mesh replaces the component";
    EXPECT_EQ(F.Levels->SourceActor, nullptr);
    // One for the component and one for the mesh: clearing the other source does not count as a
    // further change.
    EXPECT_EQ(F.Levels->ChangeCounter, 2);
  }

  struct Case {
    const char* Name;
    void (*Set)(MeshSourceFixture&);
  };
  // Each entry breaks one condition: a null argument, a name with no variable, a name whose
  // variable has another class, or a slot whose object is not of the slot's class.
  const Case Ignored[] = {
      {"A: null component", [](MeshSourceFixture& F) { EffectComponentLibrary::SetProviderSourceA(nullptr, String(u"User.Skin"), F.Source); }},
      {"A: null source", [](MeshSourceFixture& F) { EffectComponentLibrary::SetProviderSourceA(&F.Component, String(u"User.Skin"), nullptr); }},
      {"A: a mesh-level provider's name", [](MeshSourceFixture& F) { EffectComponentLibrary::SetProviderSourceA(&F.Component, String(u"User.Levels"), F.Source); }},
      {"A: a mesh-level provider in a skeletal slot", [](MeshSourceFixture& F) { EffectComponentLibrary::SetProviderSourceA(&F.Component, String(u"User.WrongSkin"), F.Source); }},
      {"B: null mesh", [](MeshSourceFixture& F) { EffectComponentLibrary::SetProviderSourceB(&F.Component, String(u"User.Levels"), nullptr); }},
      {"B: a skeletal provider's name", [](MeshSourceFixture& F) { EffectComponentLibrary::SetProviderSourceB(&F.Component, String(u"User.Skin"), &F.Mesh); }},
      {"B: unknown name", [](MeshSourceFixture& F) { EffectComponentLibrary::SetProviderSourceB(&F.Component, String(u"User.None"), &F.Mesh); }},
      {"C: null source", [](MeshSourceFixture& F) { EffectComponentLibrary::SetProviderSourceC(&F.Component, String(u"User.Levels"), nullptr); }},
      {"C: a skeletal provider's name", [](MeshSourceFixture& F) { EffectComponentLibrary::SetProviderSourceC(&F.Component, String(u"User.Skin"), F.Source); }},
  };
  for (const Case& C : Ignored) {
    MeshSourceFixture F;
    C.Set(F);
    // Counters are checked as well as sources, since a rejected call that still raised one would
    // announce a change that did not happen.
    EXPECT_EQ(F.Skeletal->ChangeCounter, 0) << C.Name;
    EXPECT_EQ(F.Skeletal->SourceComponent, nullptr) << C.Name;
    // In the wrong-slot case the object found is Levels, so a mistaken write would land on this
    // provider and not on Skeletal.
    EXPECT_EQ(F.Levels->ChangeCounter, 0) << C.Name;
    EXPECT_EQ(F.Levels->SourceComponent, nullptr) << C.Name;
    EXPECT_EQ(F.Levels->DefaultMesh, nullptr) << C.Name;
  }
}

}  // namespace
