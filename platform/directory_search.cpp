/*
 * Reads a whole directory up front, keeps the entries that match the pattern, and hands them out
 * one at a time. The first call does all the file system work and stores a sorted snapshot in a
 * heap object behind the handle; later calls only advance an index in it, so changes on disk after
 * the first call are not seen. The object lives until FindClose deletes it.
 */
#include "platform/directory_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf_text.h"

namespace {

struct FoundEntry {
  std::u16string Name;
  uint32_t Attributes;
  uint64_t Size;
};

// PlatformObject is the base so that the kind can be read through the opaque handle before it is
// cast to this type.
struct SearchObject : PlatformObject {
  std::vector<FoundEntry> Entries;
  size_t Next = 0;
};

char16_t FoldAscii(char16_t Unit) { return (Unit >= u'A' && Unit <= u'Z') ? char16_t(Unit + 32) : Unit; }

// Wildcard match with backtracking to the last '*'.
bool MatchesPattern(std::u16string_view Name, std::u16string_view Pattern) {
  // StarP stays npos until a star has been met; StarN is where the name resumes after the run that
  // star covers.
  size_t N = 0, P = 0, StarP = std::u16string_view::npos, StarN = 0;
  while (N < Name.size()) {
    if (P < Pattern.size() && (Pattern[P] == u'?' || FoldAscii(Pattern[P]) == FoldAscii(Name[N]))) {
      ++N, ++P;
    } else if (P < Pattern.size() && Pattern[P] == u'*') {
      StarP = P++;
      StarN = N;
    } else if (StarP != std::u16string_view::npos) {
      // Lets the last star take one more unit and retries. For "*.txt" on "a.t.txt" the try at the
      // first dot fails at the second dot, and the retry from there succeeds.
      P = StarP + 1;
      N = ++StarN;
    } else {
      return false;
    }
  }
  while (P < Pattern.size() && Pattern[P] == u'*') ++P;
  return P == Pattern.size();
}

void Fill(const FoundEntry& Entry, FindFileData* Out) {
  Out->FileAttributes = Entry.Attributes;
  Out->FileSize = Entry.Size;
  // Longer names are cut to 259 units, leaving room for the terminating zero.
  const size_t Units = std::min(Entry.Name.size(), size_t(MaxFindFileName - 1));
  std::memcpy(Out->FileName, Entry.Name.data(), Units * sizeof(char16_t));
  Out->FileName[Units] = 0;
}

}  // namespace

PlatformHandle FindFirstFileW(const char16_t* Path, FindFileData* Out) {
  if (!Path || !Out) {
    SetLastError(ErrorInvalidParameter);
    return InvalidHandleValue;
  }
  const std::u16string_view Text(Path);
  if (Text.empty()) {
    SetLastError(ErrorPathNotFound);
    return InvalidHandleValue;
  }
  // "saves\*.sav" splits into directory "saves" and pattern "*.sav". A trailing separator leaves
  // an empty pattern, which matches no entry.
  const size_t Split = Text.find_last_of(u"/\\");
  const std::u16string_view Pattern = Split == std::u16string_view::npos ? Text : Text.substr(Split + 1);
  std::string Directory = Split == std::u16string_view::npos ? std::string(".")
                          : Split == 0                       ? std::string("/")
                                                             : NarrowToUtf8(Text.substr(0, Split));
  std::replace(Directory.begin(), Directory.end(), '\\', '/');

  DIR* Listing = opendir(Directory.c_str());
  if (!Listing) {
    SetLastError(ErrorPathNotFound);
    return InvalidHandleValue;
  }
  auto* Search = new (std::nothrow) SearchObject;
  if (!Search) {
    closedir(Listing);
    SetLastError(ErrorNotEnoughMemory);
    return InvalidHandleValue;
  }
  Search->Kind = PlatformObjectKind::DirectorySearch;
  while (const dirent* Entry = readdir(Listing)) {
    std::u16string Name = WidenUtf8(Entry->d_name);
    if (!MatchesPattern(Name, Pattern)) continue;
    struct stat Info;
    const std::string Full = Directory + "/" + Entry->d_name;
    FoundEntry Found{std::move(Name), FileAttributeNormal, 0};
    // A failed stat, as for a dangling link, still lists the entry, as a normal file of size 0.
    if (stat(Full.c_str(), &Info) == 0) {
      if (S_ISDIR(Info.st_mode)) {
        Found.Attributes = FileAttributeDirectory;
      } else {
        Found.Size = uint64_t(Info.st_size);
      }
      if (!(Info.st_mode & S_IWUSR)) Found.Attributes |= FileAttributeReadOnly;
    }
    Search->Entries.push_back(std::move(Found));
  }
  closedir(Listing);
  if (Search->Entries.empty()) {
    delete Search;
    SetLastError(ErrorFileNotFound);
    return InvalidHandleValue;
  }
  // readdir promises no order. The comparison is by code unit, so "B" comes before "a".
  std::sort(Search->Entries.begin(), Search->Entries.end(),
            [](const FoundEntry& A, const FoundEntry& B) { return A.Name < B.Name; });
  Fill(Search->Entries[0], Out);
  Search->Next = 1;
  return Search;
}

bool FindNextFileW(PlatformHandle Handle, FindFileData* Out) {
  // The null and InvalidHandleValue tests must come before Kind is read through the pointer.
  if (!Handle || Handle == InvalidHandleValue || !Out ||
      static_cast<PlatformObject*>(Handle)->Kind != PlatformObjectKind::DirectorySearch) {
    SetLastError(ErrorInvalidHandle);
    return false;
  }
  auto* Search = static_cast<SearchObject*>(Handle);
  if (Search->Next >= Search->Entries.size()) {
    SetLastError(ErrorNoMoreFiles);
    return false;
  }
  Fill(Search->Entries[Search->Next++], Out);
  return true;
}

bool FindClose(PlatformHandle Handle) {
  if (!Handle || Handle == InvalidHandleValue ||
      static_cast<PlatformObject*>(Handle)->Kind != PlatformObjectKind::DirectorySearch) {
    SetLastError(ErrorInvalidHandle);
    return false;
  }
  // The cast to the full type matters: PlatformObject has no virtual destructor, so deleting
  // through it would not release Entries.
  delete static_cast<SearchObject*>(Handle);
  return true;
}
