#pragma once
// The name constants and text constants of the host modules: the globals'
// types, the records the generator writes for them and the procedures the
// runner runs, one per form.
//
// Names (every one made by the name table's find-or-add, mode 1; none has an
// exit step): a plain InternedName; a NamedSharedRef {Name from an 8-bit
// text, empty Target}, whose exit step releases Target; a name with an int32
// set to 0; a table of names, one find-or-add per slot in ascending order, a
// slot copied from an earlier constant of the module where the record says
// so; a name made into a temporary and copied; an indexed record taking the
// module counter's value (and raising the counter); a copy of an earlier
// NamedSharedRef sharing its target.
//
// Texts (each registers the one exit step of its global or group): String
// constants from a literal (count = characters + 1, capacity exactly that,
// quantised); a String measured at run time (null or empty: no block); a
// String joined from two String constants of the module around a literal;
// groups of Strings; display texts from a String or from three literals;
// the common frame-rate table; ten names formed from the numbers 1 to 10 (no
// exit step); 8-bit NarrowString constants; a String joined from UTF-16
// literals, one segment and 8-bit characters widened with '?' for bytes
// above 0x7F.
#include <cstdint>
#include <string>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "host/text/display_text.h"
#include "host/text/names.h"

// --- Name globals ------------------------------------------------------------------

// What a NamedSharedRef's target is: an object a host module hands out by name.
class NamedObject {
 public:
  virtual ~NamedObject() = default;
};
struct NamedSharedRef {
  InternedName Name;
  SharedRef<NamedObject, RefMode::Plain> Target;
};
struct NameWithInteger {
  InternedName Name;
  int32_t Value;
};
struct IndexedName {
  uint8_t Index;
  InternedName Name;
};

enum class NameForm : uint8_t { Plain, NamedRef, WithInteger, Table, Temporary, Indexed, NamedRefCopy };

struct NameDeclaration {
  void* Global;  // InternedName, NamedSharedRef, NameWithInteger, InternedName[Count] or IndexedName
  NameForm Form;
  bool Narrow;   // the text (or every text of a table) is 8-bit
  int32_t Count; // Table: its slots (1 otherwise)
  // The zero-terminated literal (char or char16_t); Table: an array of Count
  // of them, null where the slot is copied.
  const void* Text;
  // Table: per slot the earlier InternedName copied, or null; NamedRefCopy:
  // the NamedSharedRef copied (as From[0]).
  const void* const* From;
  uint8_t* Counter;  // Indexed: the module's index counter
};

void DeclareName(const NameDeclaration& Record);
// Out made from a declaration's literal: Text is char when Narrow, else
// char16_t (Mode as for InternedName's own initialisers). Returns Out.
InternedName& InitNameFromDeclaredText(InternedName& Out, const void* Text, bool Narrow, NameMode Mode);

// --- Text globals --------------------------------------------------------------------

struct FrameRateEntry {
  int32_t Numerator;
  int32_t Denominator;
  DisplayText First;
  DisplayText Second;
};
inline constexpr int32_t CommonFrameRateCount = 14;
using NarrowString = std::string;

enum class TextForm : uint8_t {
  Literal,        // String from Literals[0]
  Measured,       // String from Literals[0], measured at run time
  Joined,         // Strings[0] + Literals[0] (6 characters) + Strings[1]
  HostGroup,      // three Strings: GetHostText, the host name buffer, Literals[0]
  Group,          // Count Strings from Literals[0 .. Count-1]
  DisplayFromString,  // a DisplayText from a temporary String of Literals[0]
  Display,        // a DisplayText from Literals[0], [1], [2]
  DisplayGroup,   // Count DisplayTexts, Literals[3i .. 3i+2] each
  // CommonFrameRateCount FrameRateEntry from Rates; Literals[0] is every
  // text's second literal, then per entry its first literal and the third
  // literals of its two texts.
  FrameRates,
  NumberedNames,  // ten NamedSharedRef from Literals[0] formatted with 1 to 10
  Narrow,         // NarrowString from NarrowLiteral (Count characters)
  WidenedJoin,    // Literals[0] + segment Literals[1] + widened NarrowLiteral + Literals[2]
};

struct TextDeclaration {
  void* Global;  // String, String[Count], DisplayText[Count], FrameRateEntry[14], NamedSharedRef[10] or NarrowString
  TextForm Form;
  int32_t Count;  // strings or texts in the global; Narrow: characters
  const char16_t* const* Literals;
  const void* const* Strings;  // Joined: the storage of the two String constants it reads
  const char* NarrowLiteral;
  const int32_t* Rates;  // FrameRates: numerator, denominator per entry
};

void DeclareText(const TextDeclaration& Record);

// What the declarations build, also for tests: a String from a text
// measured at run time (null or empty: an empty String without a block);
// the joined String of two Strings around Count characters of Middle.
void BuildMeasuredString(String& Out, const char16_t* Text);
String JoinAround(const String& First, const char16_t* Middle, int32_t Count, const String& Third);
// The host's 64-unit name buffer that one declaration reads at start-up.
const char16_t* GetHostNameBuffer();
