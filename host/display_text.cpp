/*
 * Creates texts and reads them back. Initialising never edits an existing block: it points Data at
 * a new one or drops it, so copies sharing the old block keep their text. The readers treat a
 * missing block as empty text.
 */
#include "host/display_text.h"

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

// The pointer leads into the shared block, so it must not outlive the last text holding that
// block.
const char16_t* DisplayText::GetText() const { return Data ? Data->Shown.GetText() : SharedEmptyText; }

bool DisplayText::IsEmpty() const { return !Data || Data->Shown.IsEmpty(); }

const char16_t* DisplayText::GetNamespace() const { return Data ? Data->Namespace.GetText() : SharedEmptyText; }

const char16_t* DisplayText::GetKey() const { return Data ? Data->Key.GetText() : SharedEmptyText; }
