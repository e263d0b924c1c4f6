#pragma once
// Host text as standard strings, for comparisons and failure messages in
// tests. Every test binary shares these, so no test file defines its own:
// in a unity batch two file-local copies would collide.
#include <string>
#include <string_view>

#include "core/containers/string.h"
#include "host/text/names.h"

// All units of the text, embedded nulls included.
inline std::u16string Text(const String& Value) {
  return std::u16string(Value.GetText(), size_t(Value.GetLength()));
}
inline std::u16string Text(const InternedName& Name) { return Text(Name.ToString()); }

// Each unit cut to its low byte: enough for the ASCII texts tests compare.
inline std::string Narrow(const String& Value) {
  std::string Out;
  Out.reserve(size_t(Value.GetLength()));
  for (int32_t i = 0; i < Value.GetLength(); ++i) Out += char(Value[i]);
  return Out;
}
inline std::string Narrow(std::u16string_view Value) {
  std::string Out;
  Out.reserve(Value.size());
  for (char16_t Unit : Value) Out += char(Unit);
  return Out;
}

// Tests name things often; the short form keeps their tables readable.
inline InternedName Name(const char16_t* Value) { return InternedName(Value); }
