/*
 * Tallies each step of each declaration unit under its kind and, for five kinds, asks the matching
 * registry whether it still holds that declaration. The result becomes one line with the run
 * count, then one line per kind in enum order. Nothing is registered here, so the text reflects
 * whatever the declarations and other start-up code left behind by the time of the call.
 */
#include "declarations/gpu/declaration_share.h"

#include <cstdio>

#include "declarations/common/fill_once_tables.h"
#include "declarations/common/setting_declarations.h"
#include "declarations/common/text_declarations.h"
#include "declarations/gpu/declaration_records.h"
#include "declarations/gpu/declaration_runner.h"
#include "host/vm/bytecode_handlers.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/render/render_programs.h"

namespace {

// A module row's registration keys on the row's own name literal (its
// address, and a hash of Length units of it), so the row holds when an entry
// carries that very address: an entry of another row under the same text is
// not this row's registration.
bool ModuleIsRegistered(const ModuleDeclaration& Record) {
  for (const ModuleRegistration& Entry : GetModuleRegistry().Registrations) {
    if (Entry.GetName() == Record.Name) return true;
  }
  return false;
}

// The slot and the name lookup must both give the declared handler, so a takeover of either one
// makes this false. Table 0 is the primary table and any other number the secondary one.
bool HandlerIsInPlace(const BytecodeHandlerDeclaration& H) {
  const BytecodeHandler InSlot =
      H.Table == 0 ? FindBytecodeHandler(uint8_t(H.Code)) : FindSecondaryBytecodeHandler(uint8_t(H.Code));
  return InSlot == H.Handler && GetBytecodeHandlerClass()->Find(InternedName(H.Name)) == H.Handler;
}

// Names of another form pass unexamined and still count as found. FindOnly keeps the check from
// adding the text to the name table.
bool PlainNameHolds(const NameDeclaration& N) {
  if (N.Form != NameForm::Plain) return true;
  InternedName Expected;
  InitNameFromDeclaredText(Expected, N.Text, N.Narrow, NameMode::FindOnly);
  return *static_cast<const InternedName*>(N.Global) == Expected;
}

}  // namespace

std::string FormatDeclarationShare() {
  int32_t Declared[DeclarationKindCount] = {};
  int32_t Found[DeclarationKindCount] = {};
  bool Asked[DeclarationKindCount] = {};
  const DeclarationUnitList List = GetDeclarationUnits();
  for (int32_t u = 0; u < List.Count; ++u) {
    const DeclarationUnit& Unit = *List.Units[u];
    for (int32_t s = 0; s < Unit.StepCount; ++s) {
      const DeclarationStep& Step = Unit.Steps[s];
      const int32_t Kind = int32_t(Step.Kind);
      ++Declared[Kind];
      bool Holds = true;
      switch (Step.Kind) {
        case DeclarationKind::ModuleRegistration: Holds = ModuleIsRegistered(Unit.Modules[Step.Row]); break;
        case DeclarationKind::ProgramType: Holds = FindGpuProgramTypeByStorage(Unit.Programs[Step.Row].Storage); break;
        case DeclarationKind::Setting: Holds = IsSettingDeclared(Unit.Settings[Step.Row]); break;
        case DeclarationKind::BytecodeHandlerSlot: Holds = HandlerIsInPlace(Unit.Handlers[Step.Row]); break;
        case DeclarationKind::Name: Holds = PlainNameHolds(Unit.Names[Step.Row]); break;
        // This continues the step loop, not the switch, so an unqueried kind never sets Asked and
        // its line shows the declared number alone.
        default: continue;
      }
      Asked[Kind] = true;
      Found[Kind] += Holds;
    }
  }
  std::string Text;
  char Line[128];
  std::snprintf(Line, sizeof(Line), "declarations run %d\n", GetDeclarationsRun());
  Text += Line;
  for (int32_t Kind = 0; Kind < DeclarationKindCount; ++Kind) {
    const char* Name = GetDeclarationKindName(DeclarationKind(Kind));
    if (Asked[Kind]) {
      std::snprintf(Line, sizeof(Line), "%s declared %d, in their registry %d\n", Name, Declared[Kind], Found[Kind]);
    } else {
      std::snprintf(Line, sizeof(Line), "%s declared %d\n", Name, Declared[Kind]);
    }
    Text += Line;
  }
  return Text;
}
