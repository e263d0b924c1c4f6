#pragma once
// Runs declaration units: each step by the procedure of its kind, then the
// global's exit step (host/startup/exit_list.h), so globals go at exit in the reverse
// order of their declaration.
//
// GetDeclarationUnits lists every generated unit in start-up order (the
// stretch first, then the unit number), whatever the link order; the
// start-up initializer (declaration_startup.cpp) runs them all once before
// main. Tests run them against fresh registries: open the exit journal, run,
// inspect, then RunExitJournal takes every global down again.
#include <cstdint>

#include "declarations/gpu/declaration_records.h"

void RunDeclarationStep(const DeclarationUnit& Unit, const DeclarationStep& Step);
void RunDeclarationUnit(const DeclarationUnit& Unit);

struct DeclarationUnitList {
  const DeclarationUnit* const* Units;
  int32_t Count;
};
// Every generated unit in start-up order.
DeclarationUnitList GetDeclarationUnits();
void RunAllDeclarationUnits();

// The module registry module registrations go to: the process's (null, the
// default) or the given one (tests).
class ModuleRegistry;
void SetDeclarationModuleRegistry(ModuleRegistry* Registry);

// Declarations run since the process started (every step counts once).
int32_t GetDeclarationsRun();

// The generic bodies of the generated callbacks.
// A value type's operation of a module: records that it ran (its seed).
void RecordValueOperation(uint32_t Seed);
// CreateInstance: an instance of Size bytes, base part built, bytes from 280
// on zeroed; null when the allocation fails.
ShaderObject* CreateZeroedProgramInstance(int32_t Size);
// One member a CreateCompiled binds by name: Width 6 (value), 4 (resource),
// 2 (buffer slot) or 8 (a resource pair, the second under "Pr_" + name).
struct CompiledMemberBinding {
  uint16_t Offset;
  uint8_t Width;
  const char16_t* Name;
};
ShaderObject* CreateBoundProgramInstance(const CompiledProgramInitializer& Initializer, int32_t Size,
                                         const CompiledMemberBinding* Members, int32_t MemberCount);
// The prefix of the second name of a resource pair.
inline constexpr char16_t ResourcePairPrefix[] = u"Pr_";
// EnvironmentHook: defines Name as Value, or as the permutation's platform-
// dependent thread-group size (ValueKind 1: 64 on platform codes below 16,
// else 32) or its index modulo Value (ValueKind 2).
struct DefinitionRule {
  const char16_t* Name;
  uint8_t ValueKind;
  int32_t Value;
};
void ApplyDefinitionRule(const DefinitionRule& Rule, const ProgramPermutation& Permutation,
                         CompilationEnvironment& Environment);
// CompileFilter: accepts the permutation's platform when its bit is set in
// Mask (codes 0 to 63), and when RequireSupport also IsPlatformFeatureSupported.
bool AcceptPlatform(uint64_t Mask, bool RequireSupport, const ProgramPermutation& Permutation);
