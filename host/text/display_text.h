#pragma once
// DisplayText: user-facing text, immutable and shared. Copies share one
// block of data (a thread-safe reference), so handing a text around never
// copies its characters.
//
// A text made from literals keeps its namespace and key (for a later
// translation table) and shows its source text; a text made from a String
// shows that string. An empty text (InitEmpty, or a default-constructed one)
// shows nothing; IsEmpty is true when the shown text has no characters.
#include <cstdint>
#include <initializer_list>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"

inline constexpr uint32_t DisplayTextCompareIgnoreCase = 0x1;

class DisplayText {
 public:
  DisplayText() = default;

  static DisplayText& InitEmpty(DisplayText& Out);
  // Namespace and key identify the text; Source is what it shows.
  static DisplayText& InitFromLiterals(DisplayText& Out, const char16_t* Namespace, const char16_t* Key,
                                       const char16_t* Source);
  static DisplayText FromLiterals(const char16_t* Namespace, const char16_t* Key, const char16_t* Source) {
    DisplayText Out;
    return InitFromLiterals(Out, Namespace, Key, Source);
  }
  static DisplayText& InitFromString(DisplayText& Out, const String& Text);
  static DisplayText FromString(const String& Text) {
    DisplayText Out;
    return InitFromString(Out, Text);
  }

  // The shown text.
  String ToString() const;
  const char16_t* GetText() const;
  bool IsEmpty() const;
  const char16_t* GetNamespace() const;
  const char16_t* GetKey() const;
  // True when both show the same text: unit for unit, or with
  // DisplayTextCompareIgnoreCase in Flags ignoring the case of a..z. Two
  // empty texts are equal.
  static bool Equals(const DisplayText& A, const DisplayText& B, uint32_t Flags = 0);
  // The pattern's text with each "{N}" replaced by the shown text of
  // Arguments[N]; a placeholder whose N names no argument stays as it is,
  // and "{{" gives "{". The result keeps no namespace or key.
  static DisplayText Format(const DisplayText& Pattern, const DisplayText* Arguments, int32_t ArgumentCount);
  static DisplayText Format(const DisplayText& Pattern, std::initializer_list<DisplayText> Arguments) {
    return Format(Pattern, Arguments.begin(), int32_t(Arguments.size()));
  }

  // True when both texts share one block of data.
  bool SharesDataWith(const DisplayText& Other) const { return Data.Get() == Other.Data.Get(); }
  // The texts holding this one's block (a copy adds one, atomically; 0 when
  // the text is empty).
  int32_t GetSharedReferenceCount() const { return Data.GetSharedReferenceCount(); }

 private:
  struct TextData {
    String Namespace;
    String Key;
    String Shown;
  };
  SharedRef<const TextData> Data;
};

template <>
struct IsTriviallyRelocatable<DisplayText> : std::true_type {};

// --- Host texts ------------------------------------------------------------------
// The host's own descriptive text (its build line: product, platform), a
// zero-terminated static text, or null when the host gives none.
const char16_t* GetHostText();
// Replaces it (null: none). The host sets it while it configures itself;
// tests use it to see both answers.
void SetHostText(const char16_t* Text);

