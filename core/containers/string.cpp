/*
 * Builds, appends to, compares and searches UTF-16 text held in one array that counts its
 * terminating zero. The constructors and the text assignment leave an empty text at Count 0 with
 * no terminator, and appending handles that state separately. Path and separator appends go
 * through AppendText, which writes the text and restores the terminator. A source inside the
 * string's own block is either located again by offset after growth or copied first, because
 * growth can move the block.
 */
#include "core/containers/string.h"

#include "core/text_compare.h"

#include <cstring>
#include <new>

namespace {

char16_t FoldAsciiCase(char16_t Unit) {
  // The subtraction is unsigned, so units below 'a' wrap to huge values and one comparison checks
  // both ends of a..z: 0x61 becomes 0x41, while 0x60 and 0x7B stay.
  return char16_t(Unit - 0x61u < 26u ? Unit - 0x20 : Unit);
}

// Stops at Count, not at a terminator, so callers must first ensure that both texts hold Count
// units.
bool UnitsMatch(const char16_t* A, const char16_t* B, int32_t Count, SearchCase Case) {
  if (Case == SearchCase::CaseSensitive) {
    return std::memcmp(A, B, size_t(Count) * sizeof(char16_t)) == 0;
  }
  for (int32_t i = 0; i < Count; ++i) {
    if (FoldAsciiCase(A[i]) != FoldAsciiCase(B[i])) return false;
  }
  return true;
}

}  // namespace

int32_t TextLength(const char16_t* Text) {
  if (!Text) return 0;
  const char16_t* End = Text;
  while (*End) ++End;
  return int32_t(End - Text);
}

int32_t CompareText(const char16_t* A, const char16_t* B, SearchCase Case) {
  if (Case == SearchCase::CaseSensitive) return CompareWideText(A, B);
  for (;; ++A, ++B) {
    const char16_t UnitA = FoldAsciiCase(*A);
    const char16_t UnitB = FoldAsciiCase(*B);
    // Letters compare as capitals, so 'a' (0x41 once folded) sorts before '_' (0x5F). A text that
    // ends first supplies 0 here and sorts before the longer one.
    if (UnitA != UnitB) return UnitA < UnitB ? -1 : 1;
    if (UnitA == 0) return 0;
  }
}

String::String(const char16_t* Text) : String(Text, TextLength(Text)) {}

String::String(const char16_t* Text, int32_t Length) {
  if (!Text || Length <= 0) return;
  Chars.SetCapacityElem(Length + 1);
  const int32_t Index = Chars.AddUninitialized(Length + 1);
  CopyBytes(Chars.GetData() + Index, Text, size_t(Length) * sizeof(char16_t));
  Chars[Length] = 0;
}

String::String(String&& Other, int32_t ExtraSlack) : Chars(std::move(Other.Chars)) {
  const int64_t Wanted = int64_t(Chars.GetCount()) + ExtraSlack;
  if (Wanted > Chars.GetCapacity()) Chars.SetCapacityElem(detail::RaisedCount(Chars.GetCount(), ExtraSlack));
}

String& String::operator=(const char16_t* Text) {
  const int32_t Length = TextLength(Text);
  // An empty text takes no units, not even a terminator; otherwise the extra unit makes the move
  // copy the source's terminator too.
  const int32_t Units = Length ? Length + 1 : 0;
  // The text may lie in this string's block: the block is kept whenever it
  // is large enough, so the move below stays valid.
  Chars.Reset();
  Chars.ReserveForCopyElem(Units, Chars.GetCapacity());
  if (Units) {
    Chars.AddUninitialized(Units);
    std::memmove(Chars.GetData(), Text, size_t(Units) * sizeof(char16_t));
  }
  return *this;
}

String& String::AppendText(const char16_t* Text, int32_t Count) {
  if (!Text || Count <= 0) return *this;
  const char16_t* Own = Chars.GetData();
  const bool FromThisString = Own && Text >= Own && Text < Own + Chars.GetCapacity();
  const ptrdiff_t Offset = FromThisString ? Text - Own : 0;
  const int32_t OldCount = Chars.GetCount();
  const int32_t Start = OldCount ? OldCount - 1 : 0;  // over the old terminator
  // A non-empty string already counts its terminator. Appending 3 units to "ab" (Count 3) gives
  // Count 6: text at 2 to 4, zero at 5.
  Chars.AddUninitialized(OldCount ? Count : Count + 1);
  if (FromThisString) Text = Chars.GetData() + Offset;
  std::memmove(Chars.GetData() + Start, Text, size_t(Count) * sizeof(char16_t));
  Chars[Start + Count] = 0;
  return *this;
}

String& String::AppendPathComponent(const char16_t* Component, int32_t Count) {
  if (!Component || Count <= 0) return *this;
  auto IsSeparator = [](char16_t Unit) { return Unit == u'/' || Unit == u'\\'; };
  const int32_t Length = GetLength();
  if (Length == 0) return AppendText(Component, Count);
  if (Component >= GetText() && Component <= GetText() + Length) {
    const String Copy(Component, Count);  // the separator may move this block
    return AppendPathComponent(Copy);
  }
  const bool EndsWithSeparator = IsSeparator(Chars[Length - 1]);
  const bool StartsWithSeparator = IsSeparator(Component[0]);
  // "a/" plus "/b" drops one separator and gives "a/b"; a lone "/" leaves Count 0, which
  // AppendText ignores.
  if (EndsWithSeparator && StartsWithSeparator) return AppendText(Component + 1, Count - 1);
  if (!EndsWithSeparator && !StartsWithSeparator) AppendChar(u'/');
  return AppendText(Component, Count);
}

String& String::AppendWithSeparator(const char16_t* Text, int32_t Count) {
  // AppendText's own overlap check would come too late, since AppendChar runs before it and may
  // already have left Text dangling.
  if (Text && Count > 0 && Chars.GetData() && Text >= Chars.GetData() &&
      Text < Chars.GetData() + Chars.GetCapacity()) {
    const String Copy(Text, Count);  // the separator may move this block
    return AppendWithSeparator(Copy.GetText(), Copy.GetLength());
  }
  AppendChar(SegmentSeparator);
  return AppendText(Text, Count);
}

String* String::InitFromText(void* Storage, const char16_t* Text) { return ::new (Storage) String(Text); }

void String::RemoveAt(int32_t Index, int32_t Removed, bool AllowShrink) {
  if (Removed <= 0) return;
  assert(Index >= 0 && Index + Removed <= GetLength());
  // Removing the whole text leaves Count 1, just the terminator, which still reads as length 0.
  Chars.RemoveAt(Index, Removed, AllowShrink);
}

int32_t String::Find(const char16_t* Sub, SearchCase Case, SearchDirection Direction,
                     int32_t StartPosition) const {
  const int32_t SubLength = TextLength(Sub);
  const int32_t Length = GetLength();
  if (SubLength == 0 || SubLength > Length) return -1;
  const char16_t* Text = GetText();
  const int32_t LastStart = Length - SubLength;
  if (Direction == SearchDirection::FromStart) {
    for (int32_t i = StartPosition < 0 ? 0 : StartPosition; i <= LastStart; ++i) {
      if (UnitsMatch(Text + i, Sub, SubLength, Case)) return i;
    }
  } else {
    // Searching "abcabc" for "abc" from the end starts at 3 by default; StartPosition 3 starts at
    // 2 and finds 0, and StartPosition 0 finds nothing.
    int32_t First = StartPosition < 0 ? LastStart : StartPosition - 1;
    if (First > LastStart) First = LastStart;
    for (int32_t i = First; i >= 0; --i) {
      if (UnitsMatch(Text + i, Sub, SubLength, Case)) return i;
    }
  }
  return -1;
}

bool String::StartsWith(const char16_t* Prefix, SearchCase Case) const {
  const int32_t PrefixLength = TextLength(Prefix);
  return PrefixLength <= GetLength() && UnitsMatch(GetText(), Prefix, PrefixLength, Case);
}
