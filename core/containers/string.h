#pragma once
// String: the system's text type, a DynArray of UTF-16 code units (char16_t)
// that keeps its terminating zero inside the array.
//
// - Count includes the terminator; an empty string has Count 0 and reads as
//   SharedEmptyText, so GetText() never returns null.
// - Copies reserve exactly (ReserveForCopyElem) and a copy assignment never
//   shrinks the destination's block; moves never allocate and leave the
//   source {null, 0, 0}.
// - Appending grows by the DynArray rule and keeps the terminator.
// - "Ignore case" folds the ASCII letters a..z only, as the key hash does;
//   the case-sensitive comparison is the host's text comparison
//   (CompareWideText, ordinal), which String keys of HashSet/HashMap use.
// Trusted, checked only in debug builds: indices and counts passed in; texts
// passed as pointers are zero-terminated.
#include "core/containers/dyn_array.h"
#include "core/containers/hashing.h"

#include <cstdint>
#include <cstring>
#include <string_view>

// The process-wide empty text that an empty String reads as.
inline constexpr char16_t SharedEmptyText[1] = {0};

enum class SearchCase { CaseSensitive, IgnoreCase };
enum class SearchDirection { FromStart, FromEnd };

// The number of units before the terminator (0 for null).
int32_t TextLength(const char16_t* Text);

// Compares two zero-terminated texts: < 0, 0 (equal) or > 0. Case-sensitive
// comparison is the host's text comparison (CompareWideText); ignoring case
// folds a..z first.
int32_t CompareText(const char16_t* A, const char16_t* B, SearchCase Case);

class String {
 public:
  String() = default;
  // From a zero-terminated text: null or empty gives an empty string, else
  // the capacity is exactly (quantised) the length plus the terminator.
  String(const char16_t* Text);  // NOLINT: texts convert like literals
  String(const char16_t* Text, int32_t Length);
  explicit String(std::u16string_view Text) : String(Text.data(), int32_t(Text.size())) {}
  String(const String&) = default;
  String(String&&) noexcept = default;
  // Takes Other over to append to it: the capacity becomes exactly Count +
  // ExtraSlack when that is more than the block holds.
  String(String&& Other, int32_t ExtraSlack);
  String& operator=(const String&) = default;
  String& operator=(String&&) noexcept = default;
  // Assigns a text; the block is kept when it holds the text.
  String& operator=(const char16_t* Text);

  const char16_t* GetText() const { return Chars.GetCount() ? Chars.GetData() : SharedEmptyText; }
  int32_t GetLength() const { return Chars.GetCount() ? Chars.GetCount() - 1 : 0; }
  bool IsEmpty() const { return GetLength() == 0; }
  char16_t operator[](int32_t Index) const { return Chars[Index]; }
  char16_t& operator[](int32_t Index) { return Chars[Index]; }
  // The code units with the terminator (Count 0 when empty).
  const DynArray<char16_t>& GetCharArray() const { return Chars; }

  // Appends Count units of Text (which may lie in this string).
  String& AppendText(const char16_t* Text, int32_t Count);
  String& Append(const String& Other) { return AppendText(Other.GetText(), Other.GetLength()); }
  String& Append(const char16_t* Text) { return AppendText(Text, TextLength(Text)); }
  String& AppendChar(char16_t Unit) { return AppendText(&Unit, 1); }
  String& operator+=(const String& Other) { return Append(Other); }
  String& operator+=(const char16_t* Text) { return Append(Text); }
  String& operator+=(char16_t Unit) { return AppendChar(Unit); }
  // Appends Component as a path component: one '/' between the two texts
  // (a '\\' or '/' already ending this text or starting Component counts as
  // it); an empty Component leaves the text alone, and an empty text takes
  // Component as it is.
  String& AppendPathComponent(const char16_t* Component, int32_t Count);
  String& AppendPathComponent(const String& Component) {
    return AppendPathComponent(Component.GetText(), Component.GetLength());
  }

  // Removes Removed units from Index (within the text; the terminator stays).
  void RemoveAt(int32_t Index, int32_t Removed = 1, bool AllowShrink = true);
  // Count 0 with room for Slack units (0 frees the block).
  void Empty(int32_t Slack = 0) { Chars.Empty(Slack); }
  // Count 0, keeping the block.
  void Reset() { Chars.Reset(); }

  // The index of Sub (−1 when absent or Sub is empty). From the start the
  // match begins at or after StartPosition (−1: 0); from the end it begins
  // before StartPosition (−1: anywhere).
  int32_t Find(const char16_t* Sub, SearchCase Case = SearchCase::CaseSensitive,
               SearchDirection Direction = SearchDirection::FromStart,
               int32_t StartPosition = -1) const;
  int32_t Find(const String& Sub, SearchCase Case = SearchCase::CaseSensitive,
               SearchDirection Direction = SearchDirection::FromStart,
               int32_t StartPosition = -1) const {
    return Find(Sub.GetText(), Case, Direction, StartPosition);
  }
  bool StartsWith(const char16_t* Prefix, SearchCase Case = SearchCase::CaseSensitive) const;
  bool StartsWith(const String& Prefix, SearchCase Case = SearchCase::CaseSensitive) const {
    return StartsWith(Prefix.GetText(), Case);
  }
  int32_t Compare(const String& Other, SearchCase Case = SearchCase::CaseSensitive) const {
    return CompareText(GetText(), Other.GetText(), Case);
  }
  bool Equals(const String& Other, SearchCase Case = SearchCase::CaseSensitive) const {
    const int32_t Length = GetLength();
    // Both comparisons go unit by unit, so texts of different lengths differ
    // and identical units are equal; the comparison decides the rest.
    if (Length != Other.GetLength()) return false;
    if (std::memcmp(GetText(), Other.GetText(), size_t(Length) * sizeof(char16_t)) == 0) return true;
    return CompareText(GetText(), Other.GetText(), Case) == 0;
  }

  // Splits at the first occurrence of Separator (by Case and Direction):
  // Left gets the text before it, Right the text after it; either may be
  // null or this string. False, leaving both untouched, when Separator does
  // not occur (an empty separator never does).
  bool Split(const String& Separator, String* Left, String* Right, SearchCase Case = SearchCase::CaseSensitive,
             SearchDirection Direction = SearchDirection::FromStart) const {
    const int32_t At = Find(Separator, Case, Direction);
    if (At < 0) return false;
    const int32_t After = At + Separator.GetLength();
    String Before(GetText(), At);
    String Rest(GetText() + After, GetLength() - After);
    if (Left) *Left = std::move(Before);
    if (Right) *Right = std::move(Rest);
    return true;
  }

  // --- Segments and in-place construction ---------------------------------
  // Appends Count units of Text as a further segment: SegmentSeparator, then
  // the text. The separator comes first even when this string is empty, so
  // callers reserve Count + 1 units (+ 1 for a terminator when empty). Text
  // may lie in this string. A null or empty Text still adds the separator.
  static constexpr char16_t SegmentSeparator = u' ';
  String& AppendWithSeparator(const char16_t* Text, int32_t Count);
  // Constructs, in Storage, a String holding a copy of the zero-terminated
  // Text (null or empty: an empty String, no block); returns it.
  static String* InitFromText(void* Storage, const char16_t* Text);

  friend bool operator==(const String& A, const String& B) { return A.Equals(B); }
  friend bool operator==(const String& A, const char16_t* B) {
    return CompareText(A.GetText(), B ? B : SharedEmptyText, SearchCase::CaseSensitive) == 0;
  }

 private:
  DynArray<char16_t> Chars;
};

template <>
struct IsTriviallyRelocatable<String> : std::true_type {};

// String keys hash case-insensitively over the text without its terminator.
inline uint32_t GetKeyHash(const String& Key) {
  return HashStringIgnoreCase(Key.GetLength(), Key.GetText());
}

// Lets the formatter (core/format.h) take a String as its text.
inline const char16_t* FormatTextOf(const String& Text) { return Text.GetText(); }
