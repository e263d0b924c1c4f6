/*
 * Builds user-facing texts as references to immutable blocks of three strings and reads them back.
 * The Init functions point the output at a new block or at none, and the readers treat a missing
 * block as empty text. Format expands a pattern by scanning it once, so braces inside an inserted
 * argument are not expanded again.
 */
#include "host/text/display_text.h"

DisplayText& DisplayText::InitEmpty(DisplayText& Out) {
  Out.Data.Reset();
  return Out;
}

DisplayText& DisplayText::InitFromLiterals(DisplayText& Out, const char16_t* Namespace, const char16_t* Key,
                                           const char16_t* Source) {
  Out.Data = SharedRef<const TextData>(new TextData{String(Namespace), String(Key), String(Source)});
  return Out;
}

DisplayText& DisplayText::InitFromString(DisplayText& Out, const String& Text) {
  Out.Data = SharedRef<const TextData>(new TextData{String(), String(), Text});
  return Out;
}

String DisplayText::ToString() const { return Data ? Data->Shown : String(); }

const char16_t* DisplayText::GetText() const { return Data ? Data->Shown.GetText() : SharedEmptyText; }

bool DisplayText::IsEmpty() const { return !Data || Data->Shown.IsEmpty(); }

const char16_t* DisplayText::GetNamespace() const { return Data ? Data->Namespace.GetText() : SharedEmptyText; }

const char16_t* DisplayText::GetKey() const { return Data ? Data->Key.GetText() : SharedEmptyText; }

bool DisplayText::Equals(const DisplayText& A, const DisplayText& B, uint32_t Flags) {
  // Copies settle here without comparing characters, and so do two texts that both hold no block.
  if (A.SharesDataWith(B)) return true;
  const String TextA = A.ToString();
  const String TextB = B.ToString();
  return TextA.Equals(TextB, (Flags & DisplayTextCompareIgnoreCase) ? SearchCase::IgnoreCase : SearchCase::CaseSensitive);
}

DisplayText DisplayText::Format(const DisplayText& Pattern, const DisplayText* Arguments, int32_t ArgumentCount) {
  const String Source = Pattern.ToString();
  const char16_t* Text = Source.GetText();
  const int32_t Length = Source.GetLength();
  String Out;
  for (int32_t i = 0; i < Length;) {
    // Tested before the placeholder, so "{{0}" gives "{0}" rather than an argument.
    if (Text[i] == u'{' && i + 1 < Length && Text[i + 1] == u'{') {
      Out.AppendChar(u'{');
      i += 2;
      continue;
    }
    if (Text[i] == u'{') {
      int32_t End = i + 1;
      int64_t Index = 0;
      // The bound on Index stops the digits long before overflow: "{12345678}" stops at 1234567,
      // finds "8" instead of "}" and stays literal.
      while (End < Length && Text[End] >= u'0' && Text[End] <= u'9' && Index < 1000000) {
        Index = Index * 10 + (Text[End] - u'0');
        ++End;
      }
      // With two arguments "{1}" is replaced, while "{2}", "{}" and "{x}" fall through and are
      // copied unit by unit.
      if (End > i + 1 && End < Length && Text[End] == u'}' && Index < ArgumentCount) {
        Out.Append(Arguments[Index].ToString());
        i = End + 1;
        continue;
      }
    }
    Out.AppendChar(Text[i]);
    ++i;
  }
  return FromString(Out);
}

namespace {
const char16_t* HostText = u"Realtime3D host (Linux)";
}  // namespace

const char16_t* GetHostText() { return HostText; }

// Keeps the pointer, not a copy, so the characters must outlive their use as the host text.
void SetHostText(const char16_t* Text) { HostText = Text; }

