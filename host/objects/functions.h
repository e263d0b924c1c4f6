#pragma once
// Reflected functions: functions a class declares by name, with their
// parameters as reflected fields, found through the class chain and called
// with a parameter block. Script code reaches an object's functions (and its
// overridable events) this way.
//
// A function's parameter block is a reflected struct (host/objects/fields.h) whose
// fields are the parameters in order, each flagged FieldFlagParameter, the
// outputs FieldFlagOutParameter and the result FieldFlagReturnParameter; a
// parameter may carry its default value as text. The function is a struct
// whose parent is that block, so walking the function with ancestors walks
// its parameters. Functions are declared with REFLECTED_FUNCTION
// (host/objects/field_declarations.h).
//
// Calls run inside a ScriptCallGuard, which counts the depth of nested
// script calls on the thread; a call beyond ScriptCallDepthLimit is refused
// (logged) rather than run into the stack's end.
#include <cstdint>

#include "host/objects/fields.h"
#include "host/text/names.h"
#include "host/objects/objects.h"

using NativeFunction = void (*)(ReflectedObject& Object, void* Parameters);

class ReflectedFunction final : public ReflectedStruct {
 public:
  ReflectedFunction(InternedName Name, ReflectedClass* OwnerClass, const ReflectedStruct* Parameters,
                    NativeFunction Native);

  InternedName GetName() const { return GetStructName(); }
  ReflectedClass* GetOwnerClass() const { return OwnerClass; }
  NativeFunction GetNative() const { return Native; }
  const ReflectedStruct* GetParameterStruct() const { return GetSuperStruct(); }
  // The size of a parameter block (0 without parameters).
  int32_t GetParametersSize() const { return GetStructSize(); }
  // The result field, or null.
  const ReflectedField* GetReturnField() const;
  // The parameter named Name, or null.
  const ReflectedField* FindParameter(InternedName Name) const { return FindFieldByName(this, Name); }

 private:
  ReflectedClass* OwnerClass;
  NativeFunction Native;
};

inline constexpr int32_t ScriptCallDepthLimit = 250;

class ScriptCallGuard {
 public:
  ScriptCallGuard();
  ~ScriptCallGuard();
  ScriptCallGuard(const ScriptCallGuard&) = delete;
  ScriptCallGuard& operator=(const ScriptCallGuard&) = delete;

  // The number of guards alive on the calling thread.
  static int32_t GetDepth();
  static bool IsInScriptCall() { return GetDepth() > 0; }
};

// A parameter block for one call: zeroed, 16-byte aligned; each parameter
// without FieldFlagZeroConstructor initialised, then each input parameter
// with a default text given that text (when the field takes text). The
// destructor destroys the parameters that lack FieldFlagNoDestructor.
class ScriptParameterBlock {
 public:
  explicit ScriptParameterBlock(const ReflectedFunction* Function);
  ~ScriptParameterBlock();
  ScriptParameterBlock(const ScriptParameterBlock&) = delete;
  ScriptParameterBlock& operator=(const ScriptParameterBlock&) = delete;

  void* GetData() { return Data; }
  // The parameter named Name as a T, or null when there is no such
  // parameter or its element size is not sizeof(T).
  template <typename T>
  T* GetParameter(const char16_t* Name) {
    const ReflectedField* Field = Function ? FindFieldByNameText(Function, Name) : nullptr;
    return Field && Field->ElementSize == int32_t(sizeof(T)) ? static_cast<T*>(Field->ContainerToValue(Data))
                                                            : nullptr;
  }

 private:
  const ReflectedFunction* Function;
  void* Data = nullptr;
};

// Calls Function on Object with Parameters (a block of the function's
// parameter struct; may be null when it has none) inside a ScriptCallGuard.
// False, with nothing called, when Object or Function is null, Object is
// not of the function's class, the function has parameters but no block was
// given, or the depth limit is reached.
bool CallScriptFunction(ReflectedObject* Object, ReflectedFunction* Function, void* Parameters);

// Finds the function (or overridable event) Name of Object's class and
// calls it; false when there is none (nothing is reported) or the call was
// refused.
bool CallScriptEventByName(ReflectedObject* Object, InternedName Name, void* Parameters);
