#pragma once
// CallableRecord<R(Args...)>: one callable with small inline storage, used for
// host callback registrations, lazy factories and task payloads.
//
// A functor whose captures fit InlineBytes (16 by default; at most 16-byte
// alignment, nothrow movable) lives inside the record; a larger one is held
// on the heap. The functor's table of operations answers copy-into-target
// (returning the address of the copy's captures), run and destroy, plus a
// move used when records move. Copying a record copies its functor; an empty
// record (no functor) must not be run.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

template <typename Signature, size_t InlineBytes = 16>
class CallableRecord;

template <typename R, typename... Args, size_t InlineBytes>
class CallableRecord<R(Args...), InlineBytes> {
  struct Operations {
    void* (*CopyInto)(const CallableRecord& Source, CallableRecord& Target);
    void (*MoveInto)(CallableRecord& Source, CallableRecord& Target);
    R (*Run)(void* Captures, Args&&... Arguments);
    void (*Destroy)(CallableRecord& Record);
  };

  template <typename F>
  static constexpr bool FitsInline = sizeof(F) <= InlineBytes && alignof(F) <= 16 &&
                                     std::is_nothrow_move_constructible_v<F>;

 public:
  CallableRecord() = default;
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, CallableRecord> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  CallableRecord(F&& Functor) {  // NOLINT: any callable converts
    using Stored = std::decay_t<F>;
    if constexpr (FitsInline<Stored>) {
      ::new (static_cast<void*>(InlineCaptures)) Stored(std::forward<F>(Functor));
    } else {
      HeapFunctor = new Stored(std::forward<F>(Functor));
    }
    Ops = &OperationsOf<Stored>;
  }
  CallableRecord(const CallableRecord& Other) {
    if (Other.Ops) Other.Ops->CopyInto(Other, *this);
  }
  CallableRecord(CallableRecord&& Other) noexcept {
    if (Other.Ops) Other.Ops->MoveInto(Other, *this);
  }
  CallableRecord& operator=(const CallableRecord& Other) {
    if (this != &Other) {
      CallableRecord Copy(Other);
      *this = std::move(Copy);
    }
    return *this;
  }
  CallableRecord& operator=(CallableRecord&& Other) noexcept {
    if (this != &Other) {
      Reset();
      if (Other.Ops) Other.Ops->MoveInto(Other, *this);
    }
    return *this;
  }
  ~CallableRecord() { Reset(); }

  bool IsSet() const { return Ops != nullptr; }
  explicit operator bool() const { return IsSet(); }
  R operator()(Args... Arguments) { return Ops->Run(Captures(), std::forward<Args>(Arguments)...); }
  // Destroys the functor; the record becomes empty.
  void Reset() {
    if (Ops) Ops->Destroy(*this);
  }
  // True while the functor lives inside the record.
  bool IsInline() const { return Ops && !HeapFunctor; }

 private:
  void* Captures() { return HeapFunctor ? HeapFunctor : static_cast<void*>(InlineCaptures); }
  const void* Captures() const { return HeapFunctor ? HeapFunctor : static_cast<const void*>(InlineCaptures); }

  template <typename F>
  static void* CopyFunctor(const CallableRecord& Source, CallableRecord& Target) {
    const F& Functor = *std::launder(static_cast<const F*>(Source.Captures()));
    if constexpr (FitsInline<F>) {
      ::new (static_cast<void*>(Target.InlineCaptures)) F(Functor);
    } else {
      Target.HeapFunctor = new F(Functor);
    }
    Target.Ops = Source.Ops;
    return Target.Captures();
  }
  template <typename F>
  static void MoveFunctor(CallableRecord& Source, CallableRecord& Target) {
    if constexpr (FitsInline<F>) {
      F& Functor = *std::launder(reinterpret_cast<F*>(Source.InlineCaptures));
      ::new (static_cast<void*>(Target.InlineCaptures)) F(std::move(Functor));
      Functor.~F();
    } else {
      Target.HeapFunctor = Source.HeapFunctor;
      Source.HeapFunctor = nullptr;
    }
    Target.Ops = Source.Ops;
    Source.Ops = nullptr;
  }
  template <typename F>
  static R RunFunctor(void* Captures, Args&&... Arguments) {
    return (*std::launder(static_cast<F*>(Captures)))(std::forward<Args>(Arguments)...);
  }
  template <typename F>
  static void DestroyFunctor(CallableRecord& Record) {
    if constexpr (FitsInline<F>) {
      std::launder(reinterpret_cast<F*>(Record.InlineCaptures))->~F();
    } else {
      delete static_cast<F*>(Record.HeapFunctor);
      Record.HeapFunctor = nullptr;
    }
    Record.Ops = nullptr;
  }

  template <typename F>
  static constexpr Operations OperationsOf = {&CopyFunctor<F>, &MoveFunctor<F>, &RunFunctor<F>, &DestroyFunctor<F>};

  void* HeapFunctor = nullptr;     // null while the functor is inline
  const Operations* Ops = nullptr;  // null when empty
  alignas(16) unsigned char InlineCaptures[InlineBytes];
};
