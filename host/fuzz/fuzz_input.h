#pragma once
// What the fuzz targets of outside texts share: the input as a
// zero-terminated UTF-16 text, the property check, a quiet log (the readers
// report refused input there) and a held package for objects to live in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "host/objects/objects.h"
#include "platform/utf_text.h"

// A property that does not hold ends the run as a crash.
inline void FuzzCheck(bool Condition) {
  if (!Condition) std::abort();
}

// The bytes as UTF-8 text, cut at the first zero unit (the readers take
// zero-terminated texts).
inline std::u16string FuzzText(std::string_view Bytes) {
  std::u16string Text = WidenUtf8(Bytes);
  Text.resize(std::min(Text.size(), Text.find(u'\0')));
  return Text;
}
inline std::u16string FuzzText(const uint8_t* Data, size_t Size) {
  return FuzzText(std::string_view(reinterpret_cast<const char*>(Data), Size));
}

// Keeps the console quiet from the first call on: refused input is logged.
inline void QuietFuzzLog() {
  static const bool Quiet = (GetGlobalLogSink().ReplaceConsoleSink(nullptr), true);
  (void)Quiet;
}

// A new package named Name, held for the whole run.
inline ReflectedObject* MakeHeldFuzzPackage(const char16_t* Name) {
  ReflectedObject* Package = ConstructObject(GetModuleRootClass(), nullptr, Name);
  SetObjectHeld(Package, true);
  return Package;
}
