// The provider base's after-load hook and the target question over a
// script's provider parameters.
#include "effects/runtime/function_provider.h"

#include <gtest/gtest.h>

#include "effects/runtime/testing/data_set_layouts.h"
#include "effects/runtime/vm_variable.h"
#include "host/objects/field_declarations.h"
#include "host/objects/objects.h"

namespace {

// A provider that serves the GPU target.
class TargetedProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(TargetedProvider, FunctionProvider)

 public:
  // The answer depends on the target code alone: 1 gives true and every other value false, so the
  // rows below can get both answers from one class.
  bool CanExecuteOnTarget(uint8_t Target) const override { return Target == 1; }
};

}  // namespace

DEFINE_REFLECTED_CLASS(TargetedProvider, u"/Script/EffectsTests", 0)

namespace {

TEST(FunctionProviderBase, AfterLoadSetsBitZeroWhateverItWas) {
  FunctionProvider* const Provider = ConstructObject<TargetedProvider>(GetDefaultObjectOwner());
  ASSERT_NE(Provider, nullptr);
  // The bit is cleared first, so the check below can pass only if AfterLoad sets it. The second
  // call then starts from a set bit, which a toggle would clear.
  Provider->ClearFlags(1);
  Provider->AfterLoad();
  EXPECT_EQ(Provider->GetFlags() & 1u, 1u);
  Provider->AfterLoad();
  EXPECT_EQ(Provider->GetFlags() & 1u, 1u);
  Provider->MarkForDisposal();
}

TEST(FunctionProviderBase, EntriesServeATargetOnlyThroughAProviderDefaultObject) {
  // The first row is the one that serves. Each later row differs from it in a single input
  // (target, kind, type or provider class), so a wrong answer points at the condition on that
  // input.
  const struct {
    const char* Label;
    VmVariable Variable;
    uint8_t Target;
    bool Serves;
  } Cases[] = {
      {"provider class serving the target",
       VmVariable(InternedName(u"P"), TargetedProvider::StaticClass(), VmTypeKindObject), 1, true},
      {"another target", VmVariable(InternedName(u"P"), TargetedProvider::StaticClass(), VmTypeKindObject), 0,
       false},
      {"not an object reference",
       VmVariable(InternedName(u"P"), TargetedProvider::StaticClass(), VmTypeKindStruct), 1, false},
      {"a value type", VmVariable(InternedName(u"P"), TestFloatType(), VmTypeKindObject), 1, false},
      {"no type", VmVariable(InternedName(u"P"), nullptr, VmTypeKindObject), 1, false},
      {"the base answers no", VmVariable(InternedName(u"P"), FunctionProvider::StaticClass(), VmTypeKindObject), 1,
       false},
  };
  // The checks are EXPECT, so one failing row is reported by its label and the rows after it still
  // run.
  for (const auto& Case : Cases) {
    EXPECT_EQ(ProviderEntryCanServeTarget(Case.Variable, Case.Target), Case.Serves) << Case.Label;
  }
}

}  // namespace
