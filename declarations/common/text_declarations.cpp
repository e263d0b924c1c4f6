/*
 * Runs declaration records that set up global names and texts. DeclareName and DeclareText each
 * switch on the record's form, build the value straight into the storage the record points at, and
 * for values that need destroying register an exit step afterwards. Some forms read globals that
 * other records set up, or raise a counter, so the order in which records run affects the result.
 * The helpers in between turn a literal of either character width into a name and build strings
 * with their room reserved up front.
 */
#include "declarations/common/text_declarations.h"

#include <cstring>
#include <new>

#include "host/startup/exit_list.h"
#include "host/text/text.h"
#include "launch/application.h"

namespace {

InternedName& MakeName(InternedName& Out, const void* Text, bool Narrow) {
  return InitNameFromDeclaredText(Out, Text, Narrow, NameMode::FindOrAdd);
}

// Runs destructors only, in ascending order, and never frees the storage, which belongs to the
// global. The void pointer parameter lets one exit-step signature serve every type.
template <typename T, int32_t Count = 1>
void DestroyEach(void* Global) {
  for (int32_t i = 0; i < Count; ++i) static_cast<T*>(Global)[i].~T();
}
// A group whose size only its record knows: the exit step is handed the
// record (constant data, there until the process ends).
template <typename T>
void DestroyGroup(void* Record) {
  const auto& R = *static_cast<const TextDeclaration*>(Record);
  for (int32_t i = 0; i < R.Count; ++i) static_cast<T*>(R.Global)[i].~T();
}

}  // namespace

// Narrow decides how the untyped Text is read, so it must match the literal's real unit width;
// nothing here can detect a mismatch.
InternedName& InitNameFromDeclaredText(InternedName& Out, const void* Text, bool Narrow, NameMode Mode) {
  return Narrow ? InternedName::InitFromNarrowText(Out, static_cast<const char*>(Text), Mode)
                : InternedName::InitFromWideText(Out, static_cast<const char16_t*>(Text), Mode);
}

void DeclareName(const NameDeclaration& Record) {
  switch (Record.Form) {
    case NameForm::Plain:
      MakeName(*static_cast<InternedName*>(Record.Global), Record.Text, Record.Narrow);
      return;
    // The text is read as narrow here whatever Record.Narrow says.
    case NameForm::NamedRef: {
      auto* Global = ::new (Record.Global) NamedSharedRef{};
      MakeName(Global->Name, Record.Text, true);
      RegisterExitStep(&DestroyEach<NamedSharedRef>, Record.Global);
      return;
    }
    case NameForm::WithInteger: {
      auto* Global = static_cast<NameWithInteger*>(Record.Global);
      MakeName(Global->Name, Record.Text, Record.Narrow);
      Global->Value = 0;
      return;
    }
    case NameForm::Table: {
      auto* Slots = static_cast<InternedName*>(Record.Global);
      const void* const* Texts = static_cast<const void* const*>(Record.Text);
      // A null From means every slot is made from its text. Otherwise a non-null From[i] copies
      // the name already stored at that address, so that global must be set up first. With From =
      // {null, &X}, slot 0 comes from Texts[0] and slot 1 takes X's name, leaving Texts[1] unread.
      for (int32_t i = 0; i < Record.Count; ++i) {
        const void* Copied = Record.From ? Record.From[i] : nullptr;
        if (Copied) {
          Slots[i] = *static_cast<const InternedName*>(Copied);
        } else {
          MakeName(Slots[i], Texts[i], Record.Narrow);
        }
      }
      return;
    }
    case NameForm::Temporary: {
      InternedName Temporary;
      MakeName(Temporary, Record.Text, Record.Narrow);
      // The name's bytes are copied whole, so no constructor or assignment runs on the global.
      std::memcpy(Record.Global, &Temporary, sizeof(Temporary));
      return;
    }
    case NameForm::Indexed: {
      InternedName Temporary;
      MakeName(Temporary, Record.Text, Record.Narrow);
      auto* Global = static_cast<IndexedName*>(Record.Global);
      // The index is the counter's value before the raise: a counter at 4 gives Index 4 and is
      // left at 5, and 255 wraps to 0. Records sharing a counter are therefore numbered in the
      // order they run.
      Global->Index = *Record.Counter;
      *Record.Counter = uint8_t(*Record.Counter + 1);
      Global->Name = Temporary;
      return;
    }
    case NameForm::NamedRefCopy:
      ::new (Record.Global) NamedSharedRef(*static_cast<const NamedSharedRef*>(Record.From[0]));
      RegisterExitStep(&DestroyEach<NamedSharedRef>, Record.Global);
      return;
  }
}

// Out is assigned to, so it must already be a constructed String; callers with raw storage create
// an empty one in place first.
void BuildMeasuredString(String& Out, const char16_t* Text) {
  // String's own construction from a text is this rule: nothing for null or
  // an empty text, else exactly the length plus the terminator.
  Out = String(Text);
}

String JoinAround(const String& First, const char16_t* Middle, int32_t Count, const String& Third) {
  // Room for the first two parts at once (7 units when the first is empty:
  // the terminator comes too).
  String Joined(String(First), First.IsEmpty() ? Count + 1 : Count);
  Joined.AppendText(Middle, Count);
  // Reached with nothing only when both First and Middle are empty; the result is then a plain
  // copy of Third.
  if (Joined.IsEmpty()) return Third;
  String Tail(std::move(Joined), Third.GetLength());
  Tail.Append(Third);
  return Tail;
}

const char16_t* GetHostNameBuffer() { return ProjectName; }

void DeclareText(const TextDeclaration& Record) {
  const char16_t* const* L = Record.Literals;
  switch (Record.Form) {
    case TextForm::Literal:
      ::new (Record.Global) String(L[0]);
      RegisterExitStep(&DestroyEach<String>, Record.Global);
      return;
    case TextForm::Measured:
      BuildMeasuredString(*::new (Record.Global) String, L[0]);
      RegisterExitStep(&DestroyEach<String>, Record.Global);
      return;
    // Both source Strings must have been constructed before this record runs, as their contents
    // are read here.
    case TextForm::Joined:
      ::new (Record.Global) String(JoinAround(*static_cast<const String*>(Record.Strings[0]), L[0], TextLength(L[0]),
                                             *static_cast<const String*>(Record.Strings[1])));
      RegisterExitStep(&DestroyEach<String>, Record.Global);
      return;
    case TextForm::HostGroup: {
      auto* Strings = static_cast<String*>(Record.Global);
      BuildMeasuredString(*::new (&Strings[0]) String, GetHostText());
      BuildMeasuredString(*::new (&Strings[1]) String, GetHostNameBuffer());
      ::new (&Strings[2]) String(L[0]);
      RegisterExitStep(&DestroyEach<String, 3>, Record.Global);
      return;
    }
    case TextForm::Group: {
      auto* Strings = static_cast<String*>(Record.Global);
      for (int32_t i = 0; i < Record.Count; ++i) ::new (&Strings[i]) String(L[i]);
      // The cast only fits the exit step's parameter type; DestroyGroup turns the pointer back to
      // const and just reads Count and Global.
      RegisterExitStep(&DestroyGroup<String>, const_cast<TextDeclaration*>(&Record));
      return;
    }
    case TextForm::DisplayFromString: {
      const String Temporary(L[0]);
      DisplayText::InitFromString(*::new (Record.Global) DisplayText, Temporary);
      RegisterExitStep(&DestroyEach<DisplayText>, Record.Global);
      return;
    }
    case TextForm::Display:
      DisplayText::InitFromLiterals(*::new (Record.Global) DisplayText, L[0], L[1], L[2]);
      RegisterExitStep(&DestroyEach<DisplayText>, Record.Global);
      return;
    case TextForm::DisplayGroup: {
      // The literals lie flat, three to a text: text 2 uses L[6], L[7] and L[8].
      auto* Texts = static_cast<DisplayText*>(Record.Global);
      for (int32_t i = 0; i < Record.Count; ++i) {
        DisplayText::InitFromLiterals(*::new (&Texts[i]) DisplayText, L[3 * i], L[3 * i + 1], L[3 * i + 2]);
      }
      RegisterExitStep(&DestroyGroup<DisplayText>, const_cast<TextDeclaration*>(&Record));
      return;
    }
    // L[0] is shared by all entries, and each entry's own three literals follow it. Entry 1 takes
    // L[4] to L[6] and Rates[2] and Rates[3]; its two texts differ only in their last literal.
    case TextForm::FrameRates: {
      auto* Entries = static_cast<FrameRateEntry*>(Record.Global);
      for (int32_t i = 0; i < CommonFrameRateCount; ++i) {
        DisplayText First, Second;
        const char16_t* const* Entry = L + 1 + 3 * i;
        DisplayText::InitFromLiterals(First, Entry[0], L[0], Entry[1]);
        DisplayText::InitFromLiterals(Second, Entry[0], L[0], Entry[2]);
        ::new (&Entries[i]) FrameRateEntry{Record.Rates[2 * i], Record.Rates[2 * i + 1], First, Second};
      }
      RegisterExitStep(&DestroyEach<FrameRateEntry, CommonFrameRateCount>, Record.Global);
      return;
    }
    case TextForm::NumberedNames: {
      auto* Records = static_cast<NamedSharedRef*>(Record.Global);
      for (int32_t i = 0; i < 10; ++i) {
        String Formatted;
        // The numbers run from 1 to 10, while the slots run from 0 to 9.
        FormatString(Formatted, L[0], i + 1);
        NamedSharedRef& Named = *::new (&Records[i]) NamedSharedRef{};
        InternedName::InitFromWideText(Named.Name, Formatted.GetText(), NameMode::FindOrAdd);
        Named.Target.Release();
      }
      return;  // they own nothing: no exit step
    }
    // The length is taken from Record.Count, not from a search for a terminator, so the count must
    // match the literal.
    case TextForm::Narrow:
      (::new (Record.Global) NarrowString())->assign(Record.NarrowLiteral, size_t(Record.Count));
      RegisterExitStep(&DestroyEach<NarrowString>, Record.Global);
      return;
    // Joins L[0], L[1] after a separator, the widened text and L[2], in that order.
    case TextForm::WidenedJoin: {
      // The 8-bit characters widened one unit each, whatever their length.
      const WideConversionBuffer Widened(Record.NarrowLiteral);
      const String First(Widened.GetData(), Widened.GetLength());
      String Second(L[0]);
      const int32_t SegmentLength = TextLength(L[1]);
      // One unit is for the separator, and a second for the terminator when Second has no buffer
      // yet: a segment of 3 units asks for 4, or 5 when Second is empty.
      const int32_t Room = SegmentLength + (Second.IsEmpty() ? 2 : 1);
      String Joined(std::move(Second), Room);
      Joined.AppendWithSeparator(L[1], SegmentLength);
      if (Joined.IsEmpty()) {
        Joined = First;
      } else {
        String Longer(std::move(Joined), First.GetLength());
        Longer.Append(First);
        Joined = std::move(Longer);
      }
      const int32_t TailLength = TextLength(L[2]);
      String Whole(std::move(Joined), TailLength);
      Whole.AppendText(L[2], TailLength);
      // The global is built afresh from the finished text, so it shares nothing with Whole, which
      // is destroyed on leaving this case.
      String::InitFromText(Record.Global, Whole.GetText());
      RegisterExitStep(&DestroyEach<String>, Record.Global);
      return;
    }
  }
}
