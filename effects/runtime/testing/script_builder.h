#pragma once
// Builds compiled scripts for tests and test assets from assembler text and
// a declarative description: the executable (bytecode, literal constants,
// op count, one call entry per call site) and the parameter stores, as the
// script contexts read them.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "effects/runtime/effect_script.h"
#include "host/vm/vm_assembler.h"

struct TestScriptProvider {
  const char16_t* Name = u"";
  ReflectedClass* Class = nullptr;
  int32_t UserDataSlot = -1;
  uint64_t ProviderId = 0;
};

struct TestScriptFunction {
  const char16_t* Name = u"";
  uint64_t ProviderId = 0;  // 0: a built-in function
};

struct TestScriptDescription {
  uint8_t Usage = 0;
  bool Compiled = true;  // ExecutableFlag
  std::vector<VmVariable> Parameters;  // with their values
  std::vector<TestScriptProvider> Providers;
  std::vector<TestScriptFunction> Functions;  // by the names of the call sites
  int32_t UserDataSlotCount = -1;  // -1: one past the largest provider slot
};

// Fills Script from Text and Description; false (with Error) when the text
// does not assemble or a call site names no declared function.
inline bool BuildTestScript(EffectScript& Script, std::string_view Text, const TestScriptDescription& Description,
                            VmAssemblyError* Error = nullptr) {
  VmAssembledScript Assembled;
  if (!AssembleVmScript(Text, Assembled, Error)) return false;
  ScriptVmExecutable& Vm = Script.Executable;
  Vm.ByteCode = std::move(Assembled.ByteCode);
  Vm.Constants = std::move(Assembled.Constants);
  Vm.OpCount = Assembled.OpCount;
  Vm.ExecutableFlag = Description.Compiled ? 1 : 0;
  Vm.CallEntries.Reset();
  for (const VmFunctionBindingRequest& Call : Assembled.Calls) {
    ScriptCallEntry& Entry = Vm.CallEntries[Vm.CallEntries.AddDefaulted()];
    Entry.Name = Call.Name;
    Entry.ConstantInputs = Call.ConstantInputs;
    Entry.NumOutputs = Call.NumOutputs;
    Entry.Specifiers = Call.Specifiers;
    bool Declared = false;
    for (const TestScriptFunction& Function : Description.Functions) {
      if (InternedName(Function.Name) == Call.Name) {
        Entry.ProviderId = Function.ProviderId;
        Declared = true;
      }
    }
    if (!Declared) {
      if (Error) {
        Error->Line = 0;
        std::snprintf(Error->Text, sizeof(Error->Text), "a call site names an undeclared function");
      }
      return false;
    }
  }
  int32_t Slots = 0;
  Vm.DataInterfaceInfo.Reset();
  for (const TestScriptProvider& Provider : Description.Providers) {
    ScriptProviderInfo& Info = Vm.DataInterfaceInfo[Vm.DataInterfaceInfo.AddDefaulted()];
    Info.Name = InternedName(Provider.Name);
    Info.Class = Provider.Class;
    Info.UserDataSlot = Provider.UserDataSlot;
    Info.ProviderId = Provider.ProviderId;
    if (Provider.UserDataSlot + 1 > Slots) Slots = Provider.UserDataSlot + 1;
    Script.ScriptParameters.AddVariable(VmVariable(Info.Name, Provider.Class, VmTypeKindObject), false, false);
  }
  Vm.UserDataSlotCount = Description.UserDataSlotCount >= 0 ? Description.UserDataSlotCount : Slots;
  for (const VmVariable& Parameter : Description.Parameters) {
    Script.Parameters.AddVariable(Parameter, false, false);
    Script.ScriptParameters.AddVariable(Parameter, false, false);
  }
  Script.Parameters.AddVariableSpace();
  Script.ScriptParameters.AddVariableSpace();
  Script.Usage = Description.Usage;
  return true;
}
