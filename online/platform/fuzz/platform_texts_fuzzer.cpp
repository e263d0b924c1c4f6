// libFuzzer target of the platform's address, key and session-kind texts:
// arbitrary UTF-16 through the address parser, the typed-key reader, the
// session-kind reader and the split. Never a crash; a parsed address has a
// valid id; a typed key's name is at most 1022 characters (the key is read
// from its first 1023); a split's halves and separator make the source.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/fuzz/fuzz_input.h"
#include "online/platform/platform_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::u16string Units(Size / 2, u'\0');
  std::memcpy(Units.data(), Data, Units.size() * 2);
  for (char16_t& Unit : Units)
    if (Unit == 0) Unit = u'_';
  // The value text: the raw bytes up to the first zero.
  std::string Value(reinterpret_cast<const char*>(Data), Size);
  Value = Value.substr(0, Value.find('\0'));

  PlatformAddress Address;
  if (ParsePlatformAddressText(Address, Units.c_str())) FuzzCheck(Address.Id.IsValid());

  InternedName Name;
  VariantValue Parsed;
  const bool Read = ParseTypedSettingKey(Units.c_str(), Value.c_str(), Name, Parsed);
  if (Read) {
    FuzzCheck(Name.ToString().GetLength() <= TypedKeyLimit - 1);
    String Key;
    if (TypedKeyText(Name, Parsed, Key)) {
      InternedName Again;
      VariantValue Back;
      FuzzCheck(ParseTypedKeyValue(Key.GetText(), "0", Again, Back));
    }
  }

  const String Source(Units.c_str());
  const int32_t Code = ParseSessionKindText(Source);
  FuzzCheck(Code >= 0 && Code <= 3);

  if (!Units.empty()) {
    const size_t SeparatorLength = 1 + Units.size() % 3;
    const String Separator(Units.substr(0, SeparatorLength).c_str());
    String Left, Right;
    for (SearchDirection Direction : {SearchDirection::FromStart, SearchDirection::FromEnd}) {
      if (SplitStringAtText(Source, Separator, &Left, &Right, SearchCase::CaseSensitive, Direction))
        FuzzCheck(Left.GetLength() + Separator.GetLength() + Right.GetLength() == Source.GetLength());
    }
  }
  return 0;
}
