#pragma once
// BitArray: a growable array of bits, 128 of them inside the owner, more in
// heap words. Bit i lives in word i / 32 at position i % 32.
//
// - Reserve(n) grows the word capacity by the array rule applied to words
//   (4 words while they fit inline) and zeroes the new words.
// - Empty(e) clears every bit and keeps or resizes the storage for e bits; a
//   heap-held array is always resized, back inline when e <= 128.
// Bits at or above GetNumBits() carry no meaning; every bit below it was
// written by Add or Set.
//
// BitIterator walks the set bits in increasing index order.
#include "core/containers/array_storage.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

class BitArray {
 public:
  BitArray() = default;
  BitArray(const BitArray& Other) { CopyFrom(Other); }
  BitArray(BitArray&& Other) noexcept { TakeFrom(Other); }
  BitArray& operator=(const BitArray& Other) {
    if (this != &Other) {
      Empty(Other.NumBits);
      CopyFrom(Other);
    }
    return *this;
  }
  BitArray& operator=(BitArray&& Other) noexcept {
    if (this != &Other) {
      Words.Resize(0, 0);
      TakeFrom(Other);
    }
    return *this;
  }

  int32_t GetNumBits() const { return NumBits; }
  int32_t GetMaxBits() const { return MaxBits; }
  bool UsesInlineStorage() const { return !Words.IsOnHeap(); }
  const uint32_t* GetWords() const { return Words.GetData(); }

  bool operator[](int32_t Index) const {
    assert(uint32_t(Index) < uint32_t(NumBits));
    return (Words.GetData()[Index >> 5] >> (Index & 31)) & 1u;
  }
  void Set(int32_t Index, bool Value) {
    assert(uint32_t(Index) < uint32_t(NumBits));
    uint32_t& Word = Words.GetData()[Index >> 5];
    const uint32_t Mask = 1u << (Index & 31);
    Word = Value ? (Word | Mask) : (Word & ~Mask);
  }
  // Appends one bit; returns its index.
  int32_t Add(bool Value) {
    const int32_t Index = NumBits;
    const int32_t NewNumBits = detail::RaisedCount(NumBits, 1);
    if (NewNumBits > MaxBits) Reserve(NewNumBits);
    NumBits = NewNumBits;
    Set(Index, Value);
    return Index;
  }

  // Appends Count bits, all Value; returns the index of the first one. A
  // Count of 0 or less changes nothing and returns the bit count.
  int32_t AddRange(bool Value, int32_t Count) {
    const int32_t First = NumBits;
    if (Count <= 0) return First;
    const int32_t NewNumBits = detail::RaisedCount(NumBits, Count);
    if (NewNumBits > MaxBits) Reserve(NewNumBits);
    NumBits = NewNumBits;
    for (int32_t Index = First; Index < NewNumBits; ++Index) Set(Index, Value);
    return First;
  }

  // Makes room for Bits bits; nothing when they fit.
  void Reserve(int32_t Bits) {
    if (MaxBits >= Bits) return;
    const uint32_t WordsNeeded = (uint32_t(Bits) + 31) / 32;
    int64_t Capacity = WordsNeeded <= 4 ? 4 : detail::QuantizedCapacity(detail::GrowthWish(int32_t(WordsNeeded)), WordsNeeded, 4);
    if (Capacity > MaxWordCapacity) Capacity = MaxWordCapacity;
    if (Capacity * 32 < Bits) detail::ReportContainerFailure("bit count overflow", size_t(Bits));
    MaxBits = int32_t(Capacity * 32);
    ClearWordsFrom(NumBits);
  }
  // Clears every bit (NumBits 0) and keeps the storage as it is.
  void Reset() {
    std::memset(Words.GetData(), 0, size_t(UsedWords()) * sizeof(uint32_t));
    NumBits = 0;
  }
  // Clears every bit (NumBits 0), keeping or resizing storage for ExpectedBits.
  void Empty(int32_t ExpectedBits = 0) {
    const int64_t Rounded = (int64_t(ExpectedBits < 0 ? 0 : ExpectedBits) + 31) / 32 * 32;
    if (Rounded > MaxBits || MaxBits > InlineBits) {
      MaxBits = int32_t(Rounded > InlineBits ? Rounded : InlineBits);
      ClearWordsFrom(0);
    } else {
      std::memset(Words.GetData(), 0, size_t(UsedWords()) * sizeof(uint32_t));
    }
    NumBits = 0;
  }

 private:
  static constexpr int32_t InlineBits = 128;
  static constexpr int64_t MaxWordCapacity = INT32_MAX / 32;

  int32_t UsedWords() const { return int32_t((uint32_t(NumBits) + 31) / 32); }
  // Resizes the words to MaxBits / 32 keeping the words of the first
  // KeepBits bits, and zeroes every word after those.
  void ClearWordsFrom(int32_t KeepBits) {
    const int32_t Keep = int32_t((uint32_t(KeepBits) + 31) / 32);
    const int32_t Capacity = MaxBits / 32;
    Words.Resize(Keep, Capacity);
    std::memset(Words.GetData() + Keep, 0, size_t(Capacity - Keep) * sizeof(uint32_t));
  }
  void CopyFrom(const BitArray& Other) {
    Reserve(Other.NumBits);
    std::memcpy(Words.GetData(), Other.Words.GetData(), size_t(Other.UsedWords()) * sizeof(uint32_t));
    NumBits = Other.NumBits;
  }
  void TakeFrom(BitArray& Other) {
    Words.TakeFrom(Other.Words, InlineBits / 32);
    NumBits = Other.NumBits;
    MaxBits = Other.MaxBits;
    std::memset(Other.Words.GetData(), 0, InlineBits / 8);
    Other.NumBits = 0;
    Other.MaxBits = InlineBits;
  }

  InlineStorage<uint32_t, 4> Words;
  int32_t NumBits = 0;
  int32_t MaxBits = InlineBits;

  friend class BitIterator;
};

// Walks the set bits of a BitArray in increasing index order:
//   for (BitIterator It(Bits); It; ++It) Use(It.GetIndex());
// The array must not change while it is walked.
class BitIterator {
 public:
  explicit BitIterator(const BitArray& Bits) : Array(&Bits) { Advance(); }
  explicit operator bool() const { return CurrentIndex < Array->NumBits; }
  int32_t GetIndex() const { return CurrentIndex; }
  BitIterator& operator++() {
    UnvisitedMask &= ~LowestBitMask;
    Advance();
    return *this;
  }

 private:
  void Advance() {
    const uint32_t* Words = Array->Words.GetData();
    const int32_t LastWord = (Array->NumBits - 1) / 32;
    uint32_t Word = Words[WordIndex] & UnvisitedMask;
    while (Word == 0) {
      WordBaseIndex += 32;
      ++WordIndex;
      if (WordIndex > LastWord) {
        CurrentIndex = Array->NumBits;
        return;
      }
      Word = Words[WordIndex];
      UnvisitedMask = ~0u;
    }
    LowestBitMask = Word & (0u - Word);
    const int32_t Index = WordBaseIndex + std::countr_zero(Word);
    CurrentIndex = Index < Array->NumBits ? Index : Array->NumBits;
  }

  int32_t WordIndex = 0;
  uint32_t LowestBitMask = 1;
  const BitArray* Array;
  uint32_t UnvisitedMask = ~0u;
  int32_t CurrentIndex = 0;
  int32_t WordBaseIndex = 0;
};

template <>
struct IsTriviallyRelocatable<BitArray> : std::true_type {};
