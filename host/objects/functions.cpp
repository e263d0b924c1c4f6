/*
 * Builds reflected functions over their parameter structs, prepares parameter blocks and carries
 * calls to native code. A caller finds a function through the object's class chain, fills a
 * ScriptParameterBlock laid out by that function, and hands its data to CallScriptFunction, which
 * checks the arguments and the thread's nesting depth before running the native function. The
 * block stays the caller's, so outputs can be read from it after the call and before it is
 * destroyed.
 */
#include "host/objects/functions.h"

#include <cstring>
#include <string>

#include "core/diagnostics.h"
#include "core/memory.h"
#include "host/text/registry_text.h"

namespace {

// Thread-local, so each thread has its own nesting count and the depth test needs no lock.
thread_local int32_t ScriptDepth = 0;


}  // namespace

ReflectedFunction::ReflectedFunction(InternedName Name, ReflectedClass* InOwnerClass, const ReflectedStruct* Parameters,
                                     NativeFunction InNative)
    : OwnerClass(InOwnerClass), Native(InNative) {
  const String Text = Name.ToString();
  // A null Parameters gives size 0 and alignment 1; CallScriptFunction reads that size of 0 as no
  // block being needed.
  ReflectedStructRegistrar::InitializeClassStruct(*this, Text.GetText(), Parameters,
                                                  Parameters ? Parameters->GetStructSize() : 0,
                                                  Parameters ? Parameters->GetMinAlignment() : 1);
}

const ReflectedField* ReflectedFunction::GetReturnField() const {
  for (ReflectedFieldIterator It(this); It; ++It) {
    if (It->HasAnyFlags(FieldFlagReturnParameter)) return *It;
  }
  return nullptr;
}

ScriptCallGuard::ScriptCallGuard() { ++ScriptDepth; }
ScriptCallGuard::~ScriptCallGuard() { --ScriptDepth; }
int32_t ScriptCallGuard::GetDepth() { return ScriptDepth; }

ScriptParameterBlock::ScriptParameterBlock(const ReflectedFunction* InFunction) : Function(InFunction) {
  if (!Function || Function->GetParametersSize() <= 0) return;
  const int32_t Size = Function->GetParametersSize();
  Data = AllocateMemory(size_t(Size), 16);
  std::memset(Data, 0, size_t(Size));
  // The memory is already zero, so a parameter flagged FieldFlagZeroConstructor is ready as it is;
  // the others must be constructed before the second pass imports text into them.
  for (ReflectedFieldIterator It(Function, true, true); It; ++It) {
    if (It->HasAnyFlags(FieldFlagParameter) && !It->HasAnyFlags(FieldFlagZeroConstructor)) {
      It->InitializeInContainer(Data);
    }
  }
  for (ReflectedFieldIterator It(Function, true, true); It; ++It) {
    if (It->HasAnyFlags(FieldFlagOutParameter | FieldFlagReturnParameter)) continue;
    if (It->DefaultValueText.IsEmpty() || !It->CanImportText()) continue;
    if (!It->ImportText(It->DefaultValueText.GetText(), It->ContainerToValue(Data), 0x8000000)) {
      const String Name = It->Name.ToString();
      detail::LogWarning(u"The default value of parameter \"" + std::u16string(Name.GetText()) +
                         u"\" does not fit its type");
    }
  }
}

ScriptParameterBlock::~ScriptParameterBlock() {
  if (!Data) return;
  for (ReflectedFieldIterator It(Function, true, true); It; ++It) {
    if (It->HasAnyFlags(FieldFlagParameter) && !It->HasAnyFlags(FieldFlagNoDestructor)) It->DestroyInContainer(Data);
  }
  FreeMemory(Data);
}

bool CallScriptFunction(ReflectedObject* Object, ReflectedFunction* Function, void* Parameters) {
  if (!Object || !Function || !Function->GetNative()) return false;
  // A function without an owner class skips this test and may run on an object of any class.
  if (Function->GetOwnerClass() && !Object->IsA(Function->GetOwnerClass())) return false;
  if (Function->GetParametersSize() > 0 && !Parameters) return false;
  // Tested before the guard is made, so a refused call leaves the depth alone. With the limit at
  // 250, a call made at depth 249 runs and raises it to 250; a call made from inside that one is
  // refused.
  if (ScriptCallGuard::GetDepth() >= ScriptCallDepthLimit) {
    const String Name = Function->GetName().ToString();
    detail::LogWarning(u"Script call \"" + std::u16string(Name.GetText()) +
                       u"\" refused: the script call depth limit is reached");
    return false;
  }
  // Must be alive while the native function runs, so that script calls made from it see the raised
  // depth.
  ScriptCallGuard Guard;
  Function->GetNative()(*Object, Parameters);
  return true;
}

bool CallScriptEventByName(ReflectedObject* Object, InternedName Name, void* Parameters) {
  ReflectedFunction* Function = Object ? Object->FindFunctionIfPresent(Name) : nullptr;
  return Function && CallScriptFunction(Object, Function, Parameters);
}

// ---------------------------------------------------------------------------
// The class and object side.

void ReflectedClass::AddFunction(ReflectedFunction* Function) {
  if (Function) Functions.Add(Function);
}

ReflectedFunction* ReflectedClass::FindFunction(const ReflectedClass* Class, InternedName Name, bool IncludeSuper) {
  if (Name.IsNone()) return nullptr;
  // Starts at Class itself, so a function declared on a subclass hides one of the same name on a
  // parent. Without IncludeSuper the walk ends after one class.
  for (const ReflectedClass* Walk = Class; Walk; Walk = IncludeSuper ? Walk->GetParent() : nullptr) {
    for (ReflectedFunction* Function : Walk->Functions) {
      if (Function->GetName() == Name) return Function;
    }
  }
  return nullptr;
}

const ReflectedField* ReflectedClass::FindFieldChecked(const ReflectedClass* Class, InternedName Name) {
  // A null class or an empty name returns null quietly; a real name missing from the whole chain
  // is fatal.
  if (!Class || Name.IsNone()) return nullptr;
  for (const ReflectedStruct* Walk = Class; Walk; Walk = Walk->GetSuperStruct()) {
    for (const ReflectedField* Field : Walk->GetOwnFields()) {
      if (Field->Name.ToWord() == Name.ToWord()) return Field;
    }
  }
  const String Text = Name.ToString();
  ReportFatalError(__FILE__, __LINE__, u"Class \"%s\" has no field \"%s\"", Class->GetName(), Text.GetText());
  BreakAfterFatalError();
  return nullptr;
}

ReflectedFunction* ReflectedObject::FindFunctionIfPresent(InternedName Name) const {
  return ReflectedClass::FindFunction(GetClass(), Name, true);
}

ReflectedFunction* ReflectedObject::FindFunctionChecked(InternedName Name) const {
  ReflectedFunction* Function = FindFunctionIfPresent(Name);
  if (!Function) {
    const String Text = Name.ToString();
    ReportFatalError(__FILE__, __LINE__, u"Object \"%s\" has no function \"%s\"", GetName(), Text.GetText());
    BreakAfterFatalError();
  }
  return Function;
}

bool ReflectedObject::CallFunction(ReflectedFunction* Function, void* Parameters) {
  return CallScriptFunction(this, Function, Parameters);
}
