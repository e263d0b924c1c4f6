/*
 * Path handling in two layers: text functions that never touch the disk, and queries that convert
 * to UTF-8 and ask the system. The text functions accept both '/' and '\\' as separators and treat
 * null as empty text. MakeAbsolute is the normaliser, and MakeRelativeTo builds on it to compare
 * paths component by component. The host and standard directories are worked out once, on first
 * use, and kept; the working directory is asked for on each call.
 */
#include "host/io/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/utf_text.h"

namespace {

std::u16string_view ViewOf(const char16_t* Text) { return Text ? std::u16string_view(Text) : std::u16string_view(); }

bool IsSeparator(char16_t Unit) { return Unit == u'/' || Unit == u'\\'; }

size_t LastSeparator(std::u16string_view Text) {
  const size_t At = Text.find_last_of(u"/\\");
  return At;
}


// Info is filled only when this returns true, so callers must test the result before reading it.
bool StatPath(const char16_t* Text, struct stat& Info) {
  if (!Text || !Text[0]) return false;
  return stat(NarrowToUtf8(Text).c_str(), &Info) == 0;
}

}  // namespace

namespace Path {

// Only a leading separator makes a path absolute; null and empty text count as relative.
bool IsRelative(const char16_t* Text) { return !Text || !IsSeparator(Text[0]); }

String Combine(const char16_t* A, const char16_t* B) {
  String Out(A ? A : u"");
  const std::u16string_view Second = ViewOf(B);
  // A separator is added only between two non-empty parts where neither side brings one: "a" and
  // "b" give "a/b", and an empty A leaves B as it is.
  if (!Out.IsEmpty() && !Second.empty() && !IsSeparator(Out[Out.GetLength() - 1]) && !IsSeparator(Second[0])) {
    Out.AppendChar(u'/');
  }
  Out.AppendText(Second.data(), int32_t(Second.size()));
  return Out;
}

// Works on text alone, so symbolic links are not followed and nothing needs to exist. With Base
// "/data", the text "x/../y/" gives "/data/y/". Empty text gives Base itself, normalised.
String MakeAbsolute(const char16_t* Base, const char16_t* Text) {
  std::u16string Joined(ViewOf(Text));
  if (IsRelative(Text)) Joined = std::u16string(ViewOf(Base)) + (Joined.empty() ? u"" : u"/") + Joined;
  const bool TrailingSeparator = !Joined.empty() && IsSeparator(Joined.back());
  std::vector<std::u16string_view> Parts;
  const std::u16string_view View(Joined);
  // Start may equal the size, which yields one empty last part that is skipped; the step past End
  // then ends the loop.
  for (size_t Start = 0; Start <= View.size();) {
    size_t End = Start;
    while (End < View.size() && !IsSeparator(View[End])) ++End;
    const std::u16string_view Part = View.substr(Start, End - Start);
    if (Part == u"..") {
      // A ".." with nothing left to remove is dropped, so the result cannot climb above the root.
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Part.empty() && Part != u".") {
      Parts.push_back(Part);
    }
    Start = End + 1;
  }
  std::u16string Out;
  for (const auto& Part : Parts) {
    Out.push_back(u'/');
    Out.append(Part);
  }
  // No parts left means the root, written as a single '/'. Otherwise a separator at the end of the
  // input is kept.
  if (Out.empty() || (TrailingSeparator && !Parts.empty())) Out.push_back(u'/');
  return String(Out);
}

String GetBaseFilename(const char16_t* Text, bool RemoveExtension) {
  std::u16string_view View = ViewOf(Text);
  const size_t Separator = LastSeparator(View);
  if (Separator != std::u16string_view::npos) View.remove_prefix(Separator + 1);
  if (RemoveExtension) {
    const size_t Dot = View.find_last_of(u'.');
    // A dot in first place belongs to the name, so ".config" stays whole, while "b.tar.gz" loses
    // only ".gz".
    if (Dot != std::u16string_view::npos && Dot > 0) View = View.substr(0, Dot);
  }
  return String(View);
}

String GetDirectory(const char16_t* Text) {
  const std::u16string_view View = ViewOf(Text);
  const size_t Separator = LastSeparator(View);
  return Separator == std::u16string_view::npos ? String() : String(View.substr(0, Separator));
}

String GetExtension(const char16_t* Text) {
  const String Name = GetBaseFilename(Text, false);
  const std::u16string_view View(Name.GetText(), size_t(Name.GetLength()));
  const size_t Dot = View.find_last_of(u'.');
  return Dot == std::u16string_view::npos || Dot == 0 ? String() : String(View.substr(Dot + 1));
}

String ChangeExtension(const char16_t* Text, const char16_t* Extension) {
  std::u16string_view Whole = ViewOf(Text);
  const size_t Separator = LastSeparator(Whole);
  const size_t NameStart = Separator == std::u16string_view::npos ? 0 : Separator + 1;
  const size_t Dot = Whole.rfind(u'.');
  // The dot must come after the first unit of the last component. In "dir.v2/mesh" the dot belongs
  // to the directory, so adding "bin" gives "dir.v2/mesh.bin". An empty Extension just removes the
  // old one.
  if (Dot != std::u16string_view::npos && Dot > NameStart) Whole = Whole.substr(0, Dot);
  std::u16string Result(Whole);
  std::u16string_view Added = ViewOf(Extension);
  if (!Added.empty() && Added.front() == u'.') Added.remove_prefix(1);
  if (!Added.empty()) {
    Result += u'.';
    Result += Added;
  }
  return String(Result);
}

String SanitizeName(const char16_t* Text, char16_t Replacement) {
  std::u16string Result(ViewOf(Text));
  bool OnlyDots = true;
  for (char16_t& Unit : Result) {
    if (Unit < 0x20 || Unit == 0x7F || IsSeparator(Unit) || std::u16string_view(u":*?\"<>|").find(Unit) != std::u16string_view::npos) {
      Unit = Replacement;
    }
    if (Unit != u'.') OnlyDots = false;
  }
  // "." and ".." have a meaning of their own as path components, and an empty name names nothing,
  // so all three become one Replacement. Three or more dots are kept.
  if (OnlyDots && Result.size() <= 2) Result.assign(1, Replacement);
  return String(Result);
}

// Both paths are first made absolute against "/", so two relative paths compare as if they shared
// a root. From Base "/a/d", the text "/a/b/c" shares "a", climbs once and gives "../b/c". Equal
// paths give empty text.
String MakeRelativeTo(const char16_t* Text, const char16_t* Base) {
  const String From = MakeAbsolute(u"/", Base);
  const String To = MakeAbsolute(u"/", Text);
  auto Components = [](const String& Whole) {
    std::vector<std::u16string_view> Out;
    const std::u16string_view View(Whole.GetText(), size_t(Whole.GetLength()));
    for (size_t Start = 0; Start < View.size();) {
      size_t End = View.find(u'/', Start);
      if (End == std::u16string_view::npos) End = View.size();
      if (End > Start) Out.push_back(View.substr(Start, End - Start));
      Start = End + 1;
    }
    return Out;
  };
  const std::vector<std::u16string_view> BaseParts = Components(From);
  const std::vector<std::u16string_view> TextParts = Components(To);
  size_t Shared = 0;
  while (Shared < BaseParts.size() && Shared < TextParts.size() && BaseParts[Shared] == TextParts[Shared]) ++Shared;
  std::u16string Out;
  for (size_t i = Shared; i < BaseParts.size(); ++i) Out += Out.empty() ? u".." : u"/..";
  for (size_t i = Shared; i < TextParts.size(); ++i) {
    if (!Out.empty()) Out.push_back(u'/');
    Out.append(TextParts[i]);
  }
  return String(Out);
}

bool FileExists(const char16_t* Text) {
  struct stat Info;
  return StatPath(Text, Info) && S_ISREG(Info.st_mode);
}

bool DirectoryExists(const char16_t* Text) {
  struct stat Info;
  return StatPath(Text, Info) && S_ISDIR(Info.st_mode);
}

bool IsMissing(const char16_t* Text) {
  if (!Text || !Text[0]) return true;
  struct stat Info;
  if (stat(NarrowToUtf8(Text).c_str(), &Info) == 0) return false;
  // Only these two errors prove that nothing is there; ENOTDIR comes from a path such as "a.txt/b"
  // that runs through a file. After another failure, such as denied access, the answer is false
  // because the path may exist.
  return errno == ENOENT || errno == ENOTDIR;
}

String ResolveOnDisk(const char16_t* Text) {
  if (!Text || !Text[0]) return String();
  // With a null buffer realpath allocates the result, which must be freed here. It fails when a
  // component does not exist, and the caller then gets empty text.
  char* Resolved = realpath(NarrowToUtf8(Text).c_str(), nullptr);
  if (!Resolved) return String();
  String Out(WidenUtf8(std::string_view(Resolved)));
  free(Resolved);
  return Out;
}

}  // namespace Path

const String& GetHostBaseDirectory() {
  static const String Directory = [] {
    char Buffer[PATH_MAX];
    const ssize_t Length = readlink("/proc/self/exe", Buffer, sizeof(Buffer) - 1);
    // readlink does not terminate the buffer, so the text is bounded by the returned length.
    std::u16string Text = Length > 0 ? WidenUtf8(std::string_view(Buffer, size_t(Length))) : u"./";
    // Cuts after the last '/' and keeps it: "/opt/host/run" becomes "/opt/host/", and the fallback
    // "./" is unchanged.
    Text.erase(Text.find_last_of(u'/') + 1);
    return String(Text);
  }();
  return Directory;
}

String GetWorkingDirectory() {
  char Buffer[PATH_MAX];
  if (!getcwd(Buffer, sizeof(Buffer))) return GetHostBaseDirectory();
  std::u16string Text = WidenUtf8(std::string_view(Buffer));
  // Ends in a separator like the host directory, so that file names can be appended directly; the
  // root already has one.
  if (Text.empty() || Text.back() != u'/') Text.push_back(u'/');
  return String(Text);
}

const String& GetStandardDirectory() {
  static const String Directory = Path::Combine(GetHostBaseDirectory().GetText(), u"Content/");
  return Directory;
}
