#include "effects/runtime/provider_gpu_parameters.h"

StaticTypeLayout* GetProviderGpuParametersBaseLayout() {
  struct BaseLayout {
    StaticTypeLayout Pointer;
    StaticTypeLayout Layout;
    StaticTypeLayoutMember Word;
    BaseLayout() {
      BuildLeafLayout(Pointer, u"Pointer", sizeof(void*), alignof(void*));
      Layout.Name = u"ProviderGpuParametersBase";
      Layout.Size = sizeof(ProviderGpuParametersBase);
      Layout.Alignment = 8;
      Word.Name = u"Reserved";
      Word.Type = &Pointer;
      Word.Position = 0;
      Layout.AddMember(Word);
      StaticTypeLayout::Initialize(Layout);
      // The base part joins the host's list at once: every provider layout
      // names it.
      StaticTypeLayout::Register(&Layout);
    }
  };
  static BaseLayout Base;
  return &Base.Layout;
}
