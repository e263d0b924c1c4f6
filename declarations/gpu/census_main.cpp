// Runs every declaration (before main, through the start-up initializer),
// makes the GPU device so that the deferred state objects are created, and
// prints every registry the declarations filled, as stable text.
// With --check it prints nothing and fails when a declaration is missing from
// its registry; with --share it prints only what the declarations left in the
// registries (FormatDeclarationShare).
#include <cstdio>
#include <cstring>
#include <string>

#include "declarations/common/fill_once_tables.h"
#include "declarations/common/setting_declarations.h"
#include "declarations/common/text_declarations.h"
#include "declarations/gpu/declaration_runner.h"
#include "declarations/gpu/declaration_share.h"
#include "declarations/gpu/declared_globals.h"
#include "host/render/render_device.h"
#include "host/io/format_version.h"
#include "host/render/render_programs.h"
#include "host/startup/modules.h"
#include "host/startup/settings.h"

namespace {

// Keeps only the low byte of each code unit, so 0x0141 comes out as 0x41. That is enough for a
// printed listing, but two different texts can narrow to the same bytes, so the checks in main
// compare the original values instead.
std::string Narrow(const String& Text) {
  std::string Out;
  for (int32_t i = 0; i < Text.GetLength(); ++i) Out.push_back(char(Text[i]));
  return Out;
}

// Counts the steps of one kind over every unit by adding each comparison as 0 or 1. It counts what
// the tables declare, not what has run, which is why main can hold it against the registries' own
// counts.
int32_t CountSteps(DeclarationKind Kind) {
  int32_t Count = 0;
  const DeclarationUnitList List = GetDeclarationUnits();
  for (int32_t u = 0; u < List.Count; ++u) {
    for (int32_t s = 0; s < List.Units[u]->StepCount; ++s) Count += List.Units[u]->Steps[s].Kind == Kind;
  }
  return Count;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  // Only the first argument is looked at; any other word there gives the full listing.
  const bool Check = ArgumentCount > 1 && std::strcmp(Arguments[1], "--check") == 0;
  // What the declarations left in the registries (the program's census
  // prints the same text).
  if (ArgumentCount > 1 && std::strcmp(Arguments[1], "--share") == 0) {
    // Leaves before the device is made, so this text can't depend on the state objects' handles.
    std::fputs(FormatDeclarationShare().c_str(), stdout);
    return 0;
  }
  // Has to come before the loop, which counts a state object without a Handle as missing.
  InitializeGpuDevice();
  int32_t Missing = 0;
  const DeclarationUnitList List = GetDeclarationUnits();
  // Steps is the number of declarations that should have run; InPlace counts the program types
  // that have a ListHead.
  int32_t Steps = 0, InPlace = 0;
  for (int32_t u = 0; u < List.Count; ++u) {
    const DeclarationUnit& Unit = *List.Units[u];
    Steps += Unit.StepCount;
    for (int32_t s = 0; s < Unit.StepCount; ++s) {
      const DeclarationStep& Step = Unit.Steps[s];
      if (Step.Kind == DeclarationKind::ProgramType && Unit.Programs[Step.Row].ListHead) {
        // Built in place: found by its hashed name instead.
        ++InPlace;
        const auto* Type = static_cast<const GpuProgramType*>(Unit.Programs[Step.Row].Storage);
        // Compares addresses, so a different type found under the same hashed name counts as
        // missing too.
        if (GetProgramTypeNameMap().Find(Type->HashedName) != Type) ++Missing;
      } else if (Step.Kind == DeclarationKind::ProgramType &&
                 !FindGpuProgramTypeByStorage(Unit.Programs[Step.Row].Storage)) {
        ++Missing;
      }
      // Row is an index into the unit's table for the step's own kind, so the kind must be tested
      // before the row is read.
      if (Step.Kind == DeclarationKind::Setting && !IsSettingDeclared(Unit.Settings[Step.Row])) ++Missing;
      if (Step.Kind == DeclarationKind::BytecodeHandlerSlot) {
        const BytecodeHandlerDeclaration& H = Unit.Handlers[Step.Row];
        const BytecodeHandler InSlot = H.Table == 0 ? FindBytecodeHandler(uint8_t(H.Code))
                                                    : FindSecondaryBytecodeHandler(uint8_t(H.Code));
        // The slot and the name must both lead to the same handler. This covers the registration
        // by name as well, since BytecodeHandlerName steps get no test of their own here.
        if (InSlot != H.Handler || GetBytecodeHandlerClass()->Find(InternedName(H.Name)) != H.Handler) ++Missing;
      }
      if (Step.Kind == DeclarationKind::Name) {
        // A plain constant holds the name of its text.
        const NameDeclaration& N = Unit.Names[Step.Row];
        if (N.Form == NameForm::Plain) {
          InternedName Expected;
          // FindOnly, unlike the find-or-add of the declarations, keeps the check from entering
          // the very name it is looking for.
          InitNameFromDeclaredText(Expected, N.Text, N.Narrow, NameMode::FindOnly);
          if (!(*static_cast<const InternedName*>(N.Global) == Expected)) ++Missing;
        }
      }
      // The form is tested first because Global is a String only for some forms; the other text
      // forms are covered just by the step total.
      if (Step.Kind == DeclarationKind::Text && Unit.Texts[Step.Row].Form == TextForm::Literal &&
          !(*static_cast<const String*>(Unit.Texts[Step.Row].Global) == Unit.Texts[Step.Row].Literals[0])) {
        ++Missing;
      }
      if (Step.Kind == DeclarationKind::ValueType &&
          FindGpuValueType(Unit.ValueTypes[Step.Row].Name) != Unit.ValueTypes[Step.Row].Storage) {
        ++Missing;
      }
      if (Step.Kind == DeclarationKind::OtherGlobal && Unit.Others[Step.Row].Kind == OtherGlobalKind::FormatVersion) {
        // Looks the format up by its key; the null test must precede the read of Version.
        const FormatVersion* Found = FormatVersion::Find(*static_cast<const Guid*>(Unit.Others[Step.Row].Storage));
        if (!Found || Found->Version != Unit.Others[Step.Row].Number) ++Missing;
      }
      if (Step.Kind == DeclarationKind::PhaseCallback &&
          GetModuleRegistry().FindPhaseCallbackPhase(Unit.PhaseCallbacks[Step.Row].Token) != 5) {
        ++Missing;
      }
      if (Step.Kind == DeclarationKind::StateObject &&
          !static_cast<DeclaredStateObject*>(Unit.States[Step.Row].Storage)->Handle) {
        ++Missing;
      }
    }
  }
  // The registries also hold what modules linked here declare themselves
  // (the particle shader module's program and vertex-input types).
  if (GetDeclarationsRun() != Steps || GetGpuProgramTypeCount() < CountSteps(DeclarationKind::ProgramType) - InPlace ||
      GetProgramTypesSortedByHash().GetCount() != InPlace ||
      GetGpuProgramPipelineCount() != CountSteps(DeclarationKind::Pipeline) ||
      GetGpuValueTypeCount() < CountSteps(DeclarationKind::ValueType)) {
    // Adds one however many totals disagree. With 10 program type steps, 2 of them in place, the
    // registry needs at least 8 types and the sorted array exactly 2.
    ++Missing;
  }
  if (Check) {
    if (Missing) std::fprintf(stderr, "census: %d declarations are missing\n", Missing);
    return Missing ? 1 : 0;
  }
  std::printf("declarations %d\n", GetDeclarationsRun());
  std::printf("-- program types\n%s", Narrow(ListGpuProgramTypes()).c_str());
  std::printf("-- struct types\n%s", Narrow(ListGpuParameterStructTypes()).c_str());
  std::printf("-- pipelines\n%s", Narrow(ListGpuProgramPipelines()).c_str());
  std::printf("-- device states\n%s", Narrow(ListGpuStateJournal(*GpuDeviceInstance)).c_str());
  std::printf("-- settings\n");
  for (SettingEntry* Entry : GetSettingsRegistry().GetEntries()) {
    // The narrowed strings are temporaries that live until the printf call ends, so their c_str
    // pointers must not be kept beyond it.
    std::printf("%s flags=0x%X %s\n", Narrow(String(Entry->GetName())).c_str(), Entry->GetFlags(),
                Narrow(Entry->GetText()).c_str());
  }
  std::printf("-- phase callbacks %d\n", GetModuleRegistry().GetPhaseCallbackCount());
  std::printf("-- bytecode handlers by name %d\n", GetBytecodeHandlerClass()->GetCount());
  std::printf("-- name declarations %d, text declarations %d, names in the table %u\n",
              CountSteps(DeclarationKind::Name), CountSteps(DeclarationKind::Text), GetNameTableCount());
  // The full listing also reports a failed check through its exit code, though without a message.
  return Missing ? 1 : 0;
}
