#pragma once
// DisplayText: user-facing text, immutable and shared. Copies share one
// block of data (a thread-safe reference), so handing a text around never
// copies its characters.
//
// A text made from literals keeps its namespace and key (for a later
// translation table) and shows its source text; a text made from a String
// shows that string. An empty text (InitEmpty, or a default-constructed one)
// shows nothing; IsEmpty is true when the shown text has no characters.
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"

class DisplayText {
 public:
  DisplayText() = default;

  static DisplayText& InitEmpty(DisplayText& Out);
  // Namespace and key identify the text; Source is what it shows.
  static DisplayText& InitFromLiterals(DisplayText& Out, const char16_t* Namespace, const char16_t* Key,
                                       const char16_t* Source);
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
  // True when both texts share one block of data.
  bool SharesDataWith(const DisplayText& Other) const { return Data.Get() == Other.Data.Get(); }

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
