/*
 * Turns UTF-16 paths into UTF-8 at the edge of the system and does the work with std::filesystem
 * and C stdio, reporting failure through return values. Both searches split the pattern into a
 * directory and a name filter and share one template, which differs only in the iterator that
 * walks the directory. The functions that make or remove directories judge success by looking at
 * the disk afterwards, so a directory already in the wanted state counts as success.
 */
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

// Both tests follow symbolic links, so a link is listed as the kind of thing it points to. An
// entry whose kind cannot be read is left out.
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
      // The last '*' takes one more unit and the rest of the filter is tried again: for "a.b.png"
      // against "*.png" the try at ".b" fails, and the star grows to "a.b" before ".png" matches.
      Filter = StarFilter;
      Name = ++StarName;
    } else {
      return false;
    }
  }
  while (*Filter == u'*') ++Filter;
  // Stars left over match an empty run, so "a*" accepts "a"; other filter text left over, as in
  // "ab" against "a", is a mismatch.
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
  // A failed seek or tell arrives here as -1. The upper limit also keeps the size within the
  // int32_t count used below. An empty file skips the read and still counts as loaded.
  Loaded = Size >= 0 && Size <= MaxLoadedFileBytes && std::fseek(File, 0, SEEK_SET) == 0;
  if (Loaded && Size > 0) {
    Out.AddUninitialized(int32_t(Size));
    Loaded = std::fread(Out.GetData(), 1, size_t(Size), File) == size_t(Size);
  }
  std::fclose(File);
  if (!Loaded) Out.Empty();
  return Loaded;
}

bool CreateDirectory(const char16_t* DirectoryPath) {
  if (!DirectoryPath || !*DirectoryPath) return false;
  std::error_code Error;
  const std::filesystem::path Target = ToSystemPath(String(DirectoryPath));
  std::filesystem::create_directory(Target, Error);
  // The result of the creation is not used: a directory that existed before gives true, a regular
  // file of that name gives false.
  return std::filesystem::is_directory(Target, Error);
}

bool CreateDirectoryTree(const char16_t* DirectoryPath) {
  if (!DirectoryPath || !*DirectoryPath) return false;
  std::error_code Error;
  const std::filesystem::path Target = ToSystemPath(String(DirectoryPath));
  std::filesystem::create_directories(Target, Error);
  return std::filesystem::is_directory(Target, Error);
}

bool DeleteDirectory(const char16_t* DirectoryPath, bool Recursive) {
  if (!DirectoryPath || !*DirectoryPath) return false;
  std::error_code Error;
  const std::filesystem::path Target = ToSystemPath(String(DirectoryPath));
  // The status of the link itself is taken, not of its target, so a symbolic link to a directory
  // is refused below instead of being removed.
  const std::filesystem::file_status Status = std::filesystem::symlink_status(Target, Error);
  if (!std::filesystem::exists(Status)) return true;
  if (!std::filesystem::is_directory(Status)) return false;
  if (Recursive) std::filesystem::remove_all(Target, Error);
  else std::filesystem::remove(Target, Error);
  return !std::filesystem::exists(std::filesystem::symlink_status(Target, Error));
}

bool SaveBytes(const char16_t* FilePath, const DynArray<uint8_t>& Bytes) {
  if (!FilePath || !*FilePath) return false;
  std::FILE* File = std::fopen(ToSystemPath(String(FilePath)).c_str(), "wb");
  if (!File) return false;
  const size_t Count = size_t(Bytes.GetCount());
  const bool Written = Count == 0 || std::fwrite(Bytes.GetData(), 1, Count, File) == Count;
  // Buffered bytes may reach the disk only at the close, so its result counts too. The close comes
  // first in the expression so that it also runs after a failed write.
  return std::fclose(File) == 0 && Written;
}

bool SaveText(const char16_t* FilePath, const String& Text) {
  const std::string Utf8 = NarrowToUtf8(std::u16string_view(Text.GetText(), size_t(Text.GetLength())));
  DynArray<uint8_t> Bytes;
  Bytes.Append(reinterpret_cast<const uint8_t*>(Utf8.data()), int32_t(Utf8.size()));
  return SaveBytes(FilePath, Bytes);
}

}  // namespace FileSystem
