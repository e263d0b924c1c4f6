#include "effects/runtime/provider_gpu_parameters.h"

StaticTypeLayout* GetProviderGpuParametersBaseLayout() {
  struct BaseLayout {
    StaticTypeLayout Pointer;
    StaticTypeLayout Layout;
    StaticTypeLayoutMember Word;
    BaseLayout() {
      BuildLeafLayout(Pointer, u"Pointer", sizeof(void*), alignof(void*));
      Word.Name = u"Reserved";
      Word.Type = &Pointer;
      Word.Position = 0;
      LinkStaticLayoutMembers(Layout, u"ProviderGpuParametersBase", sizeof(ProviderGpuParametersBase), 8, &Word, 1,
                              nullptr);
      // The base part joins the host's list at once: every provider layout
      // names it.
      StaticTypeLayout::Register(&Layout);
    }
  };
  static BaseLayout Base;
  return &Base.Layout;
}
