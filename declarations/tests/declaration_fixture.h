#pragma once
// Runs declarations against fresh registries: the exit journal is open while
// a test runs, and its teardown takes every global the test declared down
// again (in reverse order), so the registries are as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "declarations/gpu/declaration_runner.h"
#include "declarations/gpu/declared_globals.h"
#include "declarations/common/text_declarations.h"
#include "host/text/display_text.h"
#include "host/render/render_device.h"
#include "host/render/render_programs.h"
#include "host/startup/exit_list.h"

// A program type's entries as plain addresses, for counting who shares one.
inline const void* CreateOf(const GpuProgramType& T) { return reinterpret_cast<const void*>(T.CreateInstance); }
inline const void* CompiledOf(const GpuProgramType& T) { return reinterpret_cast<const void*>(T.CreateCompiled); }
inline const void* HookOf(const GpuProgramType& T) { return reinterpret_cast<const void*>(T.EnvironmentHook); }
inline const void* FilterOf(const GpuProgramType& T) { return reinterpret_cast<const void*>(T.CompileFilter); }
inline const void* FifthOf(const GpuProgramType& T) { return reinterpret_cast<const void*>(T.FifthCallback); }
inline const void* SecondOf(const GpuProgramType& T) { return T.SecondTextSource; }
inline const void* ThirdOf(const GpuProgramType& T) { return T.ThirdTextSource; }

// A text declaration's global as the form it declares, the Index-th of its
// array (a single global is index 0).
inline const String& StringOf(const TextDeclaration& R, int32_t Index = 0) {
  return static_cast<const String*>(R.Global)[Index];
}
inline const DisplayText& DisplayOf(const TextDeclaration& R, int32_t Index = 0) {
  return static_cast<const DisplayText*>(R.Global)[Index];
}

class DeclarationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeGpuDevice();
    ResetGpuDeviceCounters();
    OpenExitJournal();
  }
  void TearDown() override {
    RunExitJournal();
    GpuDeviceReadyFlags[0] = GpuDeviceReadyFlags[1] = 1;
  }

  static const DeclarationUnit& Unit(int32_t Number) {
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t i = 0; i < List.Count; ++i) {
      if (List.Units[i]->Number == Number) return *List.Units[i];
    }
    ADD_FAILURE() << "no unit " << Number;
    return *List.Units[0];
  }
  // Runs a unit (or every unit) against the journal.
  static void Run(int32_t Number) { RunDeclarationUnit(Unit(Number)); }
  static void RunAll() { RunAllDeclarationUnits(); }

  // Runs every unit of a module part (1 or 2) in start-up order and hands
  // each setting record of it, with its unit, to Visit.
  template <typename F>
  static void RunPartSettings(int32_t Part, F&& Visit) {
    RunPartSteps(Part, [&Visit](const DeclarationUnit& U, int32_t s) {
      if (U.Steps[s].Kind == DeclarationKind::Setting) Visit(U, U.Settings[U.Steps[s].Row]);
    });
  }

  // Runs every unit of a module part (1 or 2) in start-up order and hands
  // each of its steps to Visit as (unit, step index), once the unit has run.
  template <typename F>
  static void RunPartSteps(int32_t Part, F&& Visit) {
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t i = 0; i < List.Count; ++i) {
      const DeclarationUnit& U = *List.Units[i];
      if (U.Part != Part) continue;
      RunDeclarationUnit(U);
      for (int32_t s = 0; s < U.StepCount; ++s) Visit(U, s);
    }
  }

  // Hands Visit the row of every step of Kind in a module part (1 or 2), as
  // (unit, row), in start-up order, without running anything.
  template <typename F>
  static void VisitPartSteps(int32_t Part, DeclarationKind Kind, F&& Visit) {
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t u = 0; u < List.Count; ++u) {
      const DeclarationUnit& U = *List.Units[u];
      if (U.Part != Part) continue;
      for (int32_t s = 0; s < U.StepCount; ++s) {
        if (U.Steps[s].Kind == Kind) Visit(U, U.Steps[s].Row);
      }
    }
  }

  // Runs every step of every module unit (either part) on its own, in
  // start-up order, and hands each to Visit as (unit, step index, the exit
  // steps it registered).
  template <typename F>
  static void RunModuleStepsOneByOne(F&& Visit) {
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t u = 0; u < List.Count; ++u) {
      const DeclarationUnit& U = *List.Units[u];
      if (!U.Part) continue;
      for (int32_t s = 0; s < U.StepCount; ++s) {
        const size_t Before = GetExitJournal().size();
        RunDeclarationStep(U, U.Steps[s]);
        Visit(U, s, GetExitJournal().size() - Before);
      }
    }
  }

  // The one unit that declares the steps of the given kinds, with those
  // steps in declaration order (a failure, and null, when none or several
  // units do).
  static const DeclarationUnit* OnlyUnitOf(std::initializer_list<DeclarationKind> Kinds,
                                           std::vector<DeclarationStep>& Steps) {
    const DeclarationUnit* Found = nullptr;
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t i = 0; i < List.Count; ++i) {
      const DeclarationUnit& U = *List.Units[i];
      for (int32_t s = 0; s < U.StepCount; ++s) {
        if (std::find(Kinds.begin(), Kinds.end(), U.Steps[s].Kind) == Kinds.end()) continue;
        if (Found != nullptr && Found != &U) {
          ADD_FAILURE() << "two units declare these steps";
          return nullptr;
        }
        Found = &U;
        Steps.push_back(U.Steps[s]);
      }
    }
    if (Found == nullptr) ADD_FAILURE() << "no unit declares these steps";
    return Found;
  }

  // The program type of a unit by its position (from 1) in declaration order.
  static GpuProgramType* Program(int32_t UnitNumber, int32_t Position) {
    return FindGpuProgramTypeByStorage(Unit(UnitNumber).Programs[Position - 1].Storage);
  }
};
