#pragma once
// InlineCallable<R(Args...)>: a callable that is exactly a table of
// operations and one object pointer, kept in place. Binding, copying and
// calling never allocate, so a callback called once per particle costs one
// indirect call.
//
// A callable is bound from a source record {table, object}: BindObject
// writes the table and copies the object pointer into the out storage. The
// object is not owned; it must outlive every call.
#include <utility>

template <typename Signature>
class InlineCallable;

template <typename R, typename... Args>
class InlineCallable<R(Args...)> {
 public:
  struct Table {
    R (*Invoke)(void* Object, Args... Arguments);
  };
  struct Source {
    const Table* Callable = nullptr;
    void* Object = nullptr;
  };

  InlineCallable() = default;

  // Writes Source's table and object pointer into Out.
  static void BindObject(const Source& From, InlineCallable& Out) {
    Out.Callable = From.Callable;
    Out.Object = From.Object;
  }

  // The source record that calls (Object->*Method)(Arguments...).
  template <auto Method, typename T>
  static Source FromMethod(T* Object) {
    static constexpr Table MethodTable{[](void* Target, Args... Arguments) -> R {
      return (static_cast<T*>(Target)->*Method)(std::forward<Args>(Arguments)...);
    }};
    return {&MethodTable, Object};
  }
  // The source record of a plain function (no object).
  template <R (*Function)(Args...)>
  static Source FromFunction() {
    static constexpr Table FunctionTable{
        [](void*, Args... Arguments) -> R { return Function(std::forward<Args>(Arguments)...); }};
    return {&FunctionTable, nullptr};
  }

  bool IsBound() const { return Callable != nullptr; }
  explicit operator bool() const { return IsBound(); }
  void Reset() {
    Callable = nullptr;
    Object = nullptr;
  }
  void* GetObject() const { return Object; }

  // Must be bound.
  R operator()(Args... Arguments) const { return Callable->Invoke(Object, std::forward<Args>(Arguments)...); }

 private:
  const Table* Callable = nullptr;
  void* Object = nullptr;
};
