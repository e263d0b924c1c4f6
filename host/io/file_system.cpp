#include "host/io/file_system.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/io/paths.h"
#include "platform/utf_text.h"

namespace {

std::filesystem::path ToSystemPath(const String& Text) {
  return std::filesystem::path(NarrowToUtf8(std::u16string_view(Text.GetText(), size_t(Text.GetLength()))));
}

String FromSystemText(const std::string& Utf8) {
  const std::u16string Wide = WidenUtf8(Utf8);
  return String(Wide);
}

bool IsListed(const std::filesystem::directory_entry& Entry, bool Files, bool Directories) {
  std::error_code Error;
  if (Files && Entry.is_regular_file(Error)) return true;
  return Directories && Entry.is_directory(Error);
}

template <typename Iterator>
void FindWith(DynArray<String>& Out, const char16_t* Pattern, bool Files, bool Directories, bool FullPaths) {
  const String Directory = Path::GetDirectory(Pattern);
  const String Filter = Path::GetBaseFilename(Pattern, false);
  std::error_code Error;
  const std::filesystem::path Root = ToSystemPath(Directory.IsEmpty() ? String(u".") : Directory);
  for (Iterator It(Root, std::filesystem::directory_options::skip_permission_denied, Error), End;
       !Error && It != End; It.increment(Error)) {
    if (!IsListed(*It, Files, Directories)) continue;
    const String Name = FromSystemText(It->path().filename().string());
    if (!FileSystem::MatchesWildcard(Name.GetText(), Filter.GetText())) continue;
    Out.Add(FullPaths ? FromSystemText(It->path().string()) : Name);
  }
}

}  // namespace

namespace FileSystem {

bool MatchesWildcard(const char16_t* Name, const char16_t* Filter) {
  // Greedy match with one back-track point: the last '*' seen.
  const char16_t* StarFilter = nullptr;
  const char16_t* StarName = nullptr;
  while (*Name) {
    if (*Filter == u'*') {
      StarFilter = ++Filter;
      StarName = Name;
    } else if (*Filter == u'?' || *Filter == *Name) {
      ++Filter;
      ++Name;
    } else if (StarFilter) {
      Filter = StarFilter;
      Name = ++StarName;
    } else {
      return false;
    }
  }
  while (*Filter == u'*') ++Filter;
  return *Filter == 0;
}

void FindFiles(DynArray<String>& Out, const char16_t* Pattern, bool Files, bool Directories) {
  FindWith<std::filesystem::directory_iterator>(Out, Pattern, Files, Directories, false);
}

void FindFilesRecursive(DynArray<String>& Out, const char16_t* Pattern, bool Files, bool Directories) {
  FindWith<std::filesystem::recursive_directory_iterator>(Out, Pattern, Files, Directories, true);
}

bool LoadFileToArray(DynArray<uint8_t>& Out, const char16_t* FilePath) {
  Out.Empty();
  std::FILE* File = std::fopen(ToSystemPath(String(FilePath ? FilePath : u"")).c_str(), "rb");
  if (!File) return false;
  bool Loaded = std::fseek(File, 0, SEEK_END) == 0;
  const long Size = Loaded ? std::ftell(File) : -1;
  Loaded = Size >= 0 && Size <= MaxLoadedFileBytes && std::fseek(File, 0, SEEK_SET) == 0;
  if (Loaded && Size > 0) {
    Out.AddUninitialized(int32_t(Size));
    Loaded = std::fread(Out.GetData(), 1, size_t(Size), File) == size_t(Size);
  }
  std::fclose(File);
  if (!Loaded) Out.Empty();
  return Loaded;
}

}  // namespace FileSystem
