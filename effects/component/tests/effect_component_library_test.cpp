// The provider source setters: found by name and the provider's own class,
// ignored for anything else.
#include <gtest/gtest.h>

#include "effects/component/effect_component_library.h"
#include "effects/providers/functions/function_providers.h"
#include "effects/runtime/effect_component.h"
#include "host/render/texture.h"
#include "host/tasks/render_handoff.h"
#include "host/tests/task_test_support.h"
#include "platform/thread.h"

namespace {

// This thread is the main thread while the scope lasts; the providers'
// render-side pushes, queued from here, run when it ends.
struct InlineRenderWork {
  InlineRenderWork() {
    MainThreadIdIsSet.store(true);
    MainThreadId.store(GetCurrentThreadId());
    UseRenderThread.store(false);
  }
  ~InlineRenderWork() {
    RunMainThreadQueue();
    MainThreadIdIsSet.store(false);
  }
};

struct LibraryFixture {
  InlineRenderWork Render;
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
    Hold(u"User.Empty", Texture2dProvider::StaticClass(), nullptr);
  }
  ~LibraryFixture() {
    SetObjectHeld(&Component, false);
    Component.MarkForDisposal();
  }
  void Hold(const char16_t* Name, const ReflectedClass* Class, FunctionProvider* Provider) {
    int32_t Slot = -1;
    Component.OverrideParameters.AddVariable(VmVariable(InternedName(Name), Class, VmTypeKindObject), false, true,
                                             &Slot);
    ASSERT_GE(Slot, 0);
    ASSERT_LT(Slot, Component.OverrideParameters.ProviderObjects.GetCount());
    Component.OverrideParameters.ProviderObjects[Slot] = Provider;
  }
};

TEST(EffectComponentLibrary, ASourceReachesOnlyAProviderOfTheSettersClass) {
  LibraryFixture F;
  EffectComponentLibrary::SetProviderSourceD(&F.Component, String(u"User.Flat"), F.Texture);
  EXPECT_EQ(F.Flat->Source, F.Texture);
  EffectComponentLibrary::SetProviderSourceE(&F.Component, String(u"User.Volume"), F.Texture);
  EXPECT_EQ(F.Volume->Source, F.Texture);

  struct Case {
    const char* Name;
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
    LibraryFixture Fresh;
    C.Set(Fresh);
    EXPECT_EQ(Fresh.Flat->Source, nullptr) << C.Name;
    EXPECT_EQ(Fresh.Volume->Source, nullptr) << C.Name;
  }
  EXPECT_EQ(EffectComponentLibrary::FindOverrideProvider(&F.Component, String(u"User.Flat"),
                                                         Texture3dProvider::StaticClass()),
            nullptr)
      << "the class is part of the variable";
}

}  // namespace
