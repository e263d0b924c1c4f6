/*
 * Keeps a process-wide table of named libraries and resolves loads and entry lookups against it.
 * Registration fills the table; a load finds a library by base name and raises its count; lookups
 * and frees accept a handle only while it is in the table with a count above zero. One mutex
 * guards the table, while the report target and the fail switch are atomics outside it. Failures
 * are reported after the mutex is released.
 */
#include "platform/dynamic_libraries.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/utf_text.h"

// The handle callers hold is the address of this object. A count of zero leaves it registered, so
// it can be loaded again.
struct DynamicLibrary {
  std::u16string FileName;
  std::vector<std::pair<std::string, void*>> Entries;
  int32_t References = 0;
};

namespace {

struct LibraryTable {
  std::mutex Lock;
  // Held by pointer so that handles stay valid when the vector grows or other libraries are
  // erased.
  std::vector<std::unique_ptr<DynamicLibrary>> Libraries;
  std::vector<std::u16string> Directories;
};

// Built on first use, so registrations from static initialisers work in whatever order they run.
LibraryTable& Table() {
  static LibraryTable* Instance = new LibraryTable;  // outlives every static user
  return *Instance;
}

std::atomic<DynamicLibraryReport> ReportTarget{nullptr};
std::atomic<bool> LoadsFail{false};

// Called without the table's lock: the target may call back into this table, and std::mutex is not
// re-entrant.
void Report(const std::u16string& Line) {
  // Loaded once, so a concurrent reset to null cannot slip in between the test and the call.
  if (DynamicLibraryReport Target = ReportTarget.load()) {
    Target(Line.c_str());
    return;
  }
  std::fprintf(stderr, "%s\n", NarrowToUtf8(Line).c_str());
}

std::u16string_view BaseName(std::u16string_view Path) {
  const size_t Slash = Path.find_last_of(u"/\\");
  return Slash == std::u16string_view::npos ? Path : Path.substr(Slash + 1);
}

bool SameFileName(std::u16string_view A, std::u16string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char16_t X = A[I], Y = B[I];
    if (X >= u'A' && X <= u'Z') X = char16_t(X + 32);
    if (Y >= u'A' && Y <= u'Z') Y = char16_t(Y + 32);
    if (X != Y) return false;
  }
  return true;
}

// Called under the table's lock.
DynamicLibrary* FindByName(LibraryTable& T, std::u16string_view FileName) {
  const std::u16string_view Name = BaseName(FileName);
  for (const auto& Library : T.Libraries)
    if (SameFileName(Library->FileName, Name)) return Library.get();
  return nullptr;
}

// Compares addresses without dereferencing Library, so it also answers for a handle whose library
// was unregistered.
bool IsKnown(LibraryTable& T, const DynamicLibrary* Library) {
  for (const auto& Entry : T.Libraries)
    if (Entry.get() == Library) return true;
  return false;
}

}  // namespace

void RegisterDynamicLibrary(const char16_t* FileName, const DynamicLibraryEntry* Entries, int32_t EntryCount) {
  if (!FileName) return;
  LibraryTable& T = Table();
  std::lock_guard<std::mutex> Guard(T.Lock);
  DynamicLibrary* Library = FindByName(T, FileName);
  if (!Library) {
    T.Libraries.push_back(std::make_unique<DynamicLibrary>());
    Library = T.Libraries.back().get();
    Library->FileName = std::u16string(BaseName(FileName));
  }
  // Replacing the entries keeps the object, so existing handles and their count carry over.
  Library->Entries.clear();
  for (int32_t I = 0; I < EntryCount; ++I)
    if (Entries[I].Name) Library->Entries.emplace_back(Entries[I].Name, Entries[I].Address);
}

bool UnregisterDynamicLibrary(const char16_t* FileName) {
  if (!FileName) return false;
  LibraryTable& T = Table();
  std::lock_guard<std::mutex> Guard(T.Lock);
  for (auto It = T.Libraries.begin(); It != T.Libraries.end(); ++It) {
    if (SameFileName((*It)->FileName, BaseName(FileName))) {
      // Destroys the library whatever its reference count.
      T.Libraries.erase(It);
      return true;
    }
  }
  return false;
}

DynamicLibrary* LoadDynamicLibrary(const char16_t* FileName) {
  const std::u16string Name = FileName ? FileName : u"";
  if (LoadsFail.load()) {
    Report(u"Dynamic library \"" + Name + u"\" failed to load (loads are set to fail)");
    return nullptr;
  }
  LibraryTable& T = Table();
  {
    std::lock_guard<std::mutex> Guard(T.Lock);
    if (DynamicLibrary* Library = FindByName(T, Name)) {
      // Repeated loads return the same handle and need as many frees.
      ++Library->References;
      return Library;
    }
  }
  Report(u"Dynamic library \"" + Name + u"\" is not available");
  return nullptr;
}

void* GetDynamicLibraryEntry(DynamicLibrary* Library, const char* EntryName) {
  if (!Library || !EntryName) return nullptr;
  LibraryTable& T = Table();
  std::u16string Name;
  {
    std::lock_guard<std::mutex> Guard(T.Lock);
    // IsKnown has to come first: only a library still in the table may be dereferenced.
    if (IsKnown(T, Library) && Library->References > 0) {
      for (const auto& Entry : Library->Entries)
        if (Entry.first == EntryName) return Entry.second;
      // Copied under the lock for the report below; for an unknown handle the name stays empty.
      Name = Library->FileName;
    }
  }
  Report(u"Dynamic library \"" + Name + u"\" has no entry \"" + WidenUtf8(EntryName) + u"\"");
  return nullptr;
}

void FreeDynamicLibrary(DynamicLibrary* Library) {
  if (!Library) return;
  LibraryTable& T = Table();
  {
    std::lock_guard<std::mutex> Guard(T.Lock);
    if (IsKnown(T, Library) && Library->References > 0) {
      --Library->References;
      return;
    }
  }
  Report(u"A dynamic library that is not loaded was freed");
}

int32_t GetDynamicLibraryReferenceCount(const char16_t* FileName) {
  if (!FileName) return 0;
  LibraryTable& T = Table();
  std::lock_guard<std::mutex> Guard(T.Lock);
  const DynamicLibrary* Library = FindByName(T, FileName);
  return Library ? Library->References : 0;
}

void PushLibraryDirectory(const char16_t* Directory) {
  LibraryTable& T = Table();
  std::lock_guard<std::mutex> Guard(T.Lock);
  // Null is pushed as an empty string, so that the matching pop still removes its own entry.
  T.Directories.emplace_back(Directory ? Directory : u"");
}

void PopLibraryDirectory() {
  LibraryTable& T = Table();
  std::lock_guard<std::mutex> Guard(T.Lock);
  if (!T.Directories.empty()) T.Directories.pop_back();
}

int32_t GetLibraryDirectoryDepth() {
  LibraryTable& T = Table();
  std::lock_guard<std::mutex> Guard(T.Lock);
  return int32_t(T.Directories.size());
}

void SetDynamicLibraryReport(DynamicLibraryReport Target) { ReportTarget.store(Target); }

void SetDynamicLibraryLoadsFail(bool Fail) { LoadsFail.store(Fail); }
