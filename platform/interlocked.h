#pragma once
// Interlocked operations on plain fields: each is one sequentially
// consistent atomic read-modify-write of *Target (through std::atomic_ref),
// so the field itself stays an ordinary integer or pointer member.
// Results follow the Windows convention: Increment, Decrement and Add return
// the new value; Exchange, ExchangeAdd and CompareExchange the value before.
// Trusted, not checked: Target is naturally aligned and every concurrent
// access to it goes through these operations.
#include <atomic>
#include <concepts>
#include <cstdint>

template <std::integral T>
T InterlockedIncrement(T* Target) {
  return std::atomic_ref<T>(*Target).fetch_add(1) + 1;
}

template <std::integral T>
T InterlockedDecrement(T* Target) {
  return std::atomic_ref<T>(*Target).fetch_sub(1) - 1;
}

template <std::integral T>
T InterlockedAdd(T* Target, T Value) {
  return std::atomic_ref<T>(*Target).fetch_add(Value) + Value;
}

template <std::integral T>
T InterlockedExchangeAdd(T* Target, T Value) {
  return std::atomic_ref<T>(*Target).fetch_add(Value);
}

// T is an integer or a pointer type.
template <typename T>
T InterlockedExchange(T* Target, T Value) {
  return std::atomic_ref<T>(*Target).exchange(Value);
}

// Stores Exchange when *Destination equals Comparand; returns what it held.
template <typename T>
T InterlockedCompareExchange(T* Destination, T Exchange, T Comparand) {
  std::atomic_ref<T>(*Destination).compare_exchange_strong(Comparand, Exchange);
  return Comparand;
}

inline int64_t InterlockedCompareExchange64(int64_t* Destination, int64_t Exchange, int64_t Comparand) {
  return InterlockedCompareExchange(Destination, Exchange, Comparand);
}

template <typename T>
T* InterlockedExchangePointer(T** Target, T* Value) {
  return InterlockedExchange(Target, Value);
}

template <typename T>
T* InterlockedCompareExchangePointer(T** Destination, T* Exchange, T* Comparand) {
  return InterlockedCompareExchange(Destination, Exchange, Comparand);
}

// A full fence, and a fence that keeps earlier stores before later ones.
inline void MemoryBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }
inline void StoreFence() { std::atomic_thread_fence(std::memory_order_release); }
