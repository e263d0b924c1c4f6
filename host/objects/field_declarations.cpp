/*
 * Builds the bit field and function records the declaration macros ask for, and registers
 * enumerations from macro text. Finished fields go through Add to the ordinary or the extra list
 * of the struct being declared.
 */
#include "host/objects/field_declarations.h"

#include <string>

#include "host/text/registry_text.h"

void MemberDeclarer::BitField(const char16_t* Name, size_t Offset, uint8_t Mask, uint64_t Flags) {
  auto* Made = new ReflectedField();
  Made->Name = InternedName(Name);
  Made->Offset = int32_t(Offset);
  Made->Class = GetBoolFieldClass();
  Made->ElementSize = 1;
  // A zero Mask falls back to the lowest bit.
  Made->BoolMask = Mask ? Mask : 0x1;
  Made->ValueOps = detail::ValueOperationsOf<uint8_t>();
  Made->Flags = Flags | FieldFlagNoDestructor;
  Add(Made, false);
}

void MemberDeclarer::Function(const char16_t* Name, const ReflectedStruct* Parameters, NativeFunction Native) {
  if (!Class) return;
  // Every field of a parameter block is a parameter.
  for (const ReflectedStruct* Walk = Parameters; Walk; Walk = Walk->GetSuperStruct()) {
    for (ReflectedField* Field : Walk->GetOwnFields()) Field->Flags |= FieldFlagParameter;
  }
  Class->AddFunction(new ReflectedFunction(InternedName(Name), Class, Parameters, Native));
}

void MemberDeclarer::Add(ReflectedField* Field, bool Extra) {
  if (Extra) {
    Struct.AddExtraField(Field);
  } else {
    Struct.AddField(Field);
  }
}

namespace detail {

const ReflectedEnum* RegisterEnumEntries(const char16_t* EnumName, const char16_t* EntryListText,
                                         const int64_t* Values, int32_t Count) {
  // The list is the macro's argument text: entries separated by commas, each
  // possibly qualified by its enum's name.
  std::vector<std::u16string> Names;
  const std::u16string_view List = ViewOf(EntryListText);
  size_t Start = 0;
  // The loop also runs when Start equals the size, so a trailing comma yields an empty last name.
  // For "A, E::B" (size 7) Start goes 0, 2, 8 and the names are A and B.
  while (Start <= List.size()) {
    size_t End = List.find(u',', Start);
    if (End == std::u16string_view::npos) End = List.size();
    std::u16string_view Entry = Trim(List.substr(Start, End - Start));
    const size_t Scope = Entry.rfind(u"::");
    if (Scope != std::u16string_view::npos) Entry = Entry.substr(Scope + 2);
    Names.emplace_back(Entry);
    Start = End + 1;
  }
  std::vector<const char16_t*> Texts;
  for (const std::u16string& Name : Names) Texts.push_back(Name.c_str());
  // Names and values pair by position, and the smaller count bounds both arrays: two values with
  // the text "A, B," give three names, of which two are used.
  const int32_t Used = std::min(Count, int32_t(Texts.size()));
  return RegisterReflectedEnum(EnumName, Texts.data(), Values, Used);
}

}  // namespace detail
