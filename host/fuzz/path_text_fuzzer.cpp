// Feeds arbitrary texts through the path operations: the input is split at
// its first zero byte into a path and a base. Properties: MakeAbsolute
// gives an absolute path without "." or ".." components or repeated
// separators, and making that absolute again changes nothing; Combine
// keeps both parts; the last component, directory and extension are parts
// of the text. Nothing here touches the file system. Nothing may crash,
// leak or hit undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/fuzz/fuzz_input.h"
#include "host/io/paths.h"
#include "platform/utf_text.h"

namespace {

std::u16string Std(const String& Text) { return std::u16string(Text.GetText(), size_t(Text.GetLength())); }

bool HasDotComponent(std::u16string_view Path) {
  size_t Start = 0;
  while (Start <= Path.size()) {
    size_t End = Path.find(u'/', Start);
    if (End == std::u16string_view::npos) End = Path.size();
    const std::u16string_view Part = Path.substr(Start, End - Start);
    if (Part == u"." || Part == u"..") return true;
    Start = End + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  const size_t Zero = Bytes.find('\0');
  const std::u16string Text = FuzzText(Bytes.substr(0, Zero));
  const std::u16string Base = Zero == std::string_view::npos ? u"/base/dir" : FuzzText(Bytes.substr(Zero + 1));

  const std::u16string Absolute = Std(Path::MakeAbsolute(Base.c_str(), Text.c_str()));
  FuzzCheck(!Absolute.empty() && Absolute[0] == u'/');
  FuzzCheck(Absolute.find(u"//") == std::u16string::npos);
  FuzzCheck(Absolute.find(u'\\') == std::u16string::npos);
  FuzzCheck(!HasDotComponent(Absolute));
  FuzzCheck(!Path::IsRelative(Absolute.c_str()));
  FuzzCheck(Std(Path::MakeAbsolute(u"/elsewhere", Absolute.c_str())) == Absolute);

  const std::u16string Joined = Std(Path::Combine(Text.c_str(), Base.c_str()));
  FuzzCheck(Joined.size() >= Text.size() + Base.size());

  const std::u16string Name = Std(Path::GetBaseFilename(Text.c_str(), false));
  const std::u16string Stem = Std(Path::GetBaseFilename(Text.c_str(), true));
  const std::u16string Directory = Std(Path::GetDirectory(Text.c_str()));
  const std::u16string Extension = Std(Path::GetExtension(Text.c_str()));
  FuzzCheck(Stem.size() <= Name.size() && Name.size() <= Text.size());
  FuzzCheck(Directory.size() <= Text.size() && Extension.size() <= Name.size());

  Path::MakeRelativeTo(Text.c_str(), Base.c_str());
  return 0;
}
