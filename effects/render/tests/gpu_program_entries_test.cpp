/*
 * Checks the factories that create shader objects, the second names some of them go by, and the
 * two functions consulted around compilation: a filter that accepts or refuses a platform and a
 * hook that sets the thread group definition. Each factory is run twice, once normally and once
 * with its allocation made to fail.
 */
#include "effects/render/gpu_program_entries.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/render/render_programs.h"
#include "host/testing/counting_allocator.h"
#include "host/testing/platform_features_override.h"

namespace {

TEST(GpuProgramEntries, FactoriesZeroTheirMembersAndFailCleanly) {
  struct Case {
    ShaderObject* (*Create)();
    int32_t Zeroed;
  };
  // Zeroed counts the bytes checked from offset 280 on, so 24 covers bytes 280 to 303.
  const Case Cases[] = {{&SharedCreateInstance10, 24}, {&SharedCreateInstance16, 16},
                        {&SharedCreateInstance17, 26}, {&CreateProgramInstance304, 18},
                        {&CreateProgramInstance328, 42}, {&CreateProgramInstance336, 52}};
  for (const Case& C : Cases) {
    ShaderObject* Object = C.Create();
    ASSERT_NE(Object, nullptr);
    EXPECT_EQ(Object->Type, nullptr);  // the default base part
    const auto* Bytes = reinterpret_cast<const unsigned char*>(Object);
    EXPECT_TRUE(std::all_of(Bytes + 280, Bytes + 280 + C.Zeroed, [](unsigned char B) { return B == 0; }));
    delete Object;
    CountingAllocator Allocator;
    // The coming allocation fails, and the factory must answer with null.
    Allocator.FailAllocation(1);
    EXPECT_EQ(C.Create(), nullptr);
  }
  // The second names are the same functions.
  EXPECT_EQ(&CreateEffectProgram296, &SharedCreateInstance16);
  EXPECT_EQ(&CreateEffectProgram312, &SharedCreateInstance17);
  EXPECT_EQ(&CreateEffectProgram304B, &CreateProgramInstance304);
  EXPECT_EQ(&TestCompileParametersPlatform, &SharedCompileFilter8);
}

TEST(GpuProgramEntries, FilterAndHook) {
  ScopedPlatformFeatures Scope;
  // For platform 7 an entry of 3 is accepted and 2 refused; -1 and 26, given no entry here, are
  // refused too.
  Scope.SetEntry(7, 0, 3);
  EXPECT_TRUE(SharedCompileFilter8(ProgramPermutation{7, 0, 0}));
  Scope.SetEntry(7, 0, 2);
  EXPECT_FALSE(SharedCompileFilter8(ProgramPermutation{7, 0, 0}));
  EXPECT_FALSE(SharedCompileFilter8(ProgramPermutation{-1, 0, 0}));
  EXPECT_FALSE(SharedCompileFilter8(ProgramPermutation{26, 0, 0}));

  CompilationEnvironment Environment;
  // Set beforehand so that the hook has to replace a value: the count of 1 below shows that it
  // adds no second definition.
  Environment.SetDefineInt(ThreadGroupDefinitionName, 32);
  SetDefinitionTo64(ProgramPermutation{}, Environment);
  ASSERT_NE(Environment.FindDefine(ThreadGroupDefinitionName), nullptr);
  EXPECT_EQ(Environment.FindDefine(ThreadGroupDefinitionName)->Compare(String(u"64")), 0);
  EXPECT_EQ(Environment.GetDefineCount(), 1);
}

}  // namespace
