#include "host/startup/config.h"

#include <fstream>
#include <unordered_map>

#include "host/io/paths.h"
#include "host/startup/setting_holder.h"
#include "host/text/registry_text.h"
#include "platform/command_line.h"

using detail::EqualsIgnoreCase;
using detail::ViewOf;

const char16_t* const DefaultConfigFileName = u"Engine";
ConfigStore* ConfigurationObject = nullptr;

namespace {

SettingHolder<int32_t> ConfigMaxFileBytes(
    DeclareInt32Setting(ConfigMaxFileBytesSettingName, ConfigDefaultMaxFileBytes,
                        u"The largest configuration file that is read, in bytes; a larger one is refused"));

// The size limit; the default while the setting is not registered yet (a
// file read by another global's initialiser).
int64_t MaxConfigFileBytes() {
  if (!ConfigMaxFileBytes.GetEntry()) return ConfigDefaultMaxFileBytes;
  return ConfigMaxFileBytes.GetAtLeast(0);
}

// Names that match ignoring case, in file order. A list longer than a few
// entries is also indexed by a hash table, so that loading stays linear in
// the file's size; a short one (most sections) is searched in place and
// costs no table. The entries live on the heap so that the table's keys
// (views of the entries' own names) stay valid while the list grows.
template <typename Entry>
class NamedList {
 public:
  Entry* Find(std::u16string_view Name) const {
    if (Index.empty()) {
      for (const auto& Each : Entries) {
        if (EqualsIgnoreCase(Each->Name, Name)) return Each.get();
      }
      return nullptr;
    }
    const auto Found = Index.find(Name);
    return Found == Index.end() ? nullptr : Found->second;
  }
  // A new entry keeps this first spelling.
  Entry& FindOrAdd(std::u16string_view Name) {
    if (Entry* Found = Find(Name)) return *Found;
    Entries.push_back(std::make_unique<Entry>());
    Entry& Added = *Entries.back();
    Added.Name.assign(Name);
    if (!Index.empty()) {
      Index.emplace(std::u16string_view(Added.Name), &Added);
    } else if (Entries.size() > SearchedInPlace) {
      Reindex();
    }
    return Added;
  }
  bool Remove(std::u16string_view Name) {
    const Entry* Target = Find(Name);
    if (!Target) return false;
    for (auto It = Entries.begin(); It != Entries.end(); ++It) {
      if (It->get() == Target) {
        if (!Index.empty()) Index.erase(std::u16string_view((*It)->Name));
        Entries.erase(It);
        break;
      }
    }
    return true;
  }
  void Clear() {
    Index.clear();
    Entries.clear();
  }
  const std::vector<std::unique_ptr<Entry>>& InOrder() const { return Entries; }

 private:
  static constexpr size_t SearchedInPlace = 8;
  void Reindex() {
    Index.reserve(Entries.size() * 2);
    for (const auto& Each : Entries) Index.emplace(std::u16string_view(Each->Name), Each.get());
  }

  std::vector<std::unique_ptr<Entry>> Entries;
  std::unordered_map<std::u16string_view, Entry*, detail::IgnoreCaseHash, detail::IgnoreCaseEqual> Index;
};

struct KeyValues {
  std::u16string Name;  // first spelling
  std::vector<std::u16string> Values;
};

struct Section {
  std::u16string Name;
  NamedList<KeyValues> Keys;
};

}  // namespace

struct ConfigStore::File {
  std::u16string Name;
  std::string DiskPath;  // empty when the file did not come from disk
  uint32_t LoadFlags = 0;
  bool Dirty = false;
  NamedList<Section> Sections;
};

namespace {

void LogMalformedLine(std::u16string_view FileName, int32_t LineNumber, std::u16string_view Reason) {
  std::u16string Line = u"Configuration file \"";
  Line += FileName;
  Line += u"\", line ";
  Line += WidenUtf8(std::to_string(LineNumber));
  Line += u": ";
  Line += Reason;
  Line += u"; the line is skipped";
  detail::LogWarning(Line);
}

// The quoted form: a text in double quotes, in which \" stands for a quote,
// \\ for a backslash, \n and \r for the line breaks. Any other backslash is
// kept as it is, so quoted values of older files (paths with backslashes)
// read as they always did.
std::u16string Unescape(std::u16string_view Inner) {
  std::u16string Out;
  Out.reserve(Inner.size());
  for (size_t i = 0; i < Inner.size(); ++i) {
    if (Inner[i] == u'\\' && i + 1 < Inner.size()) {
      const char16_t Next = Inner[i + 1];
      const char16_t Meant = Next == u'n' ? u'\n' : Next == u'r' ? u'\r' : Next;
      if (Next == u'"' || Next == u'\\' || Next == u'n' || Next == u'r') {
        Out.push_back(Meant);
        ++i;
        continue;
      }
    }
    Out.push_back(Inner[i]);
  }
  return Out;
}

void AppendQuoted(std::u16string& Out, std::u16string_view Text) {
  Out.push_back(u'"');
  for (const char16_t C : Text) {
    switch (C) {
      case u'"': Out += u"\\\""; break;
      case u'\\': Out += u"\\\\"; break;
      case u'\n': Out += u"\\n"; break;
      case u'\r': Out += u"\\r"; break;
      default: Out.push_back(C);
    }
  }
  Out.push_back(u'"');
}

bool HasLineBreak(std::u16string_view Text) { return Text.find_first_of(u"\r\n") != std::u16string_view::npos; }

bool HasOuterBlankOrQuote(std::u16string_view Text) {
  return !Text.empty() && (detail::IsBlank(Text.front()) || detail::IsBlank(Text.back()) || Text.front() == u'"' ||
                           Text.back() == u'"');
}

// A value in double quotes keeps its blanks; the quotes go.
std::u16string ReadValue(std::u16string_view Value) {
  if (Value.size() >= 2 && Value.front() == u'"' && Value.back() == u'"') {
    return Unescape(Value.substr(1, Value.size() - 2));
  }
  return std::u16string(Value);
}

// The value as the reader takes it back: as it is when it can be, else quoted.
void AppendValue(std::u16string& Out, std::u16string_view Value) {
  if (HasLineBreak(Value) || HasOuterBlankOrQuote(Value)) {
    AppendQuoted(Out, Value);
  } else {
    Out += Value;
  }
}

// A key is written quoted when it could not be read back plainly: empty,
// holding '=' or a line break, with outer blanks or quotes, or starting like
// a comment or a section header.
void AppendKey(std::u16string& Out, std::u16string_view Key) {
  const bool Plain = !Key.empty() && Key.find(u'=') == std::u16string_view::npos && !HasLineBreak(Key) &&
                     !HasOuterBlankOrQuote(Key) && Key.front() != u';' && Key.front() != u'#' &&
                     Key.front() != u'[';
  if (Plain) {
    Out += Key;
  } else {
    AppendQuoted(Out, Key);
  }
}

// A section name is written between its brackets as a value is.
void AppendSectionName(std::u16string& Out, std::u16string_view Name) {
  Out.push_back(u'[');
  AppendValue(Out, Name);
  Out += u"]\n";
}

// The end of the quoted text that starts at Text[0] (the index of its closing
// quote), or npos when it is not closed.
size_t ClosingQuote(std::u16string_view Text) {
  for (size_t i = 1; i < Text.size(); ++i) {
    if (Text[i] == u'\\' && i + 1 < Text.size() && (Text[i + 1] == u'"' || Text[i + 1] == u'\\')) {
      ++i;
    } else if (Text[i] == u'"') {
      return i;
    }
  }
  return std::u16string_view::npos;
}

}  // namespace

ConfigStore::ConfigStore() = default;
ConfigStore::~ConfigStore() = default;

ConfigStore::File* ConfigStore::FindFile(const char16_t* FileName) const {
  const std::u16string_view Name = FileName ? ViewOf(FileName) : ViewOf(DefaultConfigFileName);
  for (const auto& Entry : Files) {
    if (EqualsIgnoreCase(Entry->Name, Name)) return Entry.get();
  }
  return nullptr;
}

ConfigStore::File& ConfigStore::FindOrAddFile(const char16_t* FileName) {
  if (File* Found = FindFile(FileName)) return *Found;
  auto Added = std::make_unique<File>();
  Added->Name = FileName ? FileName : DefaultConfigFileName;
  Files.push_back(std::move(Added));
  return *Files.back();
}

bool ConfigStore::HasFile(const char16_t* FileName) const { return FindFile(FileName) != nullptr; }

int32_t ConfigStore::LoadFromText(const char16_t* FileName, std::string_view Utf8Text) {
  File& Target = FindOrAddFile(FileName);
  return Parse(Target, Utf8Text, Target.Name);
}

int32_t ConfigStore::Parse(File& Target, std::string_view Utf8Text, std::u16string_view ShownName) {
  Target.Sections.Clear();
  Target.Dirty = false;
  if (Utf8Text.size() >= 3 && Utf8Text.substr(0, 3) == "\xEF\xBB\xBF") Utf8Text.remove_prefix(3);
  const std::u16string Text = WidenUtf8(Utf8Text);

  int32_t Malformed = 0;
  const auto Skip = [&](int32_t LineNumber, std::u16string_view Reason) {
    LogMalformedLine(ShownName, LineNumber, Reason);
    ++Malformed;
  };
  Section* Current = nullptr;
  size_t Start = 0;
  int32_t LineNumber = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find(u'\n', Start);
    if (End == std::u16string::npos) End = Text.size();
    ++LineNumber;
    const std::u16string_view Line = detail::Trim(std::u16string_view(Text).substr(Start, End - Start));
    Start = End + 1;
    if (Line.empty() || Line.front() == u';' || Line.front() == u'#') continue;
    // Names are looked up as zero-terminated texts: a zero unit (binary
    // data) would make a key or section no one can find.
    if (Line.find(u'\0') != std::u16string_view::npos) {
      Skip(LineNumber, u"a zero character (binary data)");
      if (Line.front() == u'[') Current = nullptr;
      continue;
    }

    if (Line.front() == u'[') {
      if (Line.size() < 2 || Line.back() != u']') {
        Skip(LineNumber, u"a section header without its closing ']'");
        // Keys up to the next good header would land in the wrong section.
        Current = nullptr;
        continue;
      }
      Current = &Target.Sections.FindOrAdd(ReadValue(detail::Trim(Line.substr(1, Line.size() - 2))));
      continue;
    }
    std::u16string Key;
    std::u16string_view Rest;
    if (Line.front() == u'"') {
      const size_t Close = ClosingQuote(Line);
      if (Close == std::u16string_view::npos) {
        Skip(LineNumber, u"a quoted key without its closing quote");
        continue;
      }
      Key = Unescape(Line.substr(1, Close - 1));
      Rest = detail::Trim(Line.substr(Close + 1));
      if (Rest.empty() || Rest.front() != u'=') {
        Skip(LineNumber, u"no '=' after the key");
        continue;
      }
      Rest.remove_prefix(1);
    } else {
      const size_t Equals = Line.find(u'=');
      if (Equals == std::u16string_view::npos) {
        Skip(LineNumber, u"no '=' after the key");
        continue;
      }
      Key.assign(detail::Trim(Line.substr(0, Equals)));
      if (Key.empty()) {
        Skip(LineNumber, u"an empty key");
        continue;
      }
      Rest = Line.substr(Equals + 1);
    }
    if (!Current) {
      Skip(LineNumber, u"a key outside any section");
      continue;
    }
    Current->Keys.FindOrAdd(Key).Values.push_back(ReadValue(detail::Trim(Rest)));
  }
  return Malformed;
}

bool ConfigStore::LoadFile(const char16_t* FileName, const char16_t* Directory, uint32_t Flags,
                           int32_t Reserved) {
  (void)Reserved;
  std::string Path;
  if (Directory && *Directory) {
    Path = NarrowToUtf8(Directory);
    if (Path.back() != '/') Path.push_back('/');
  }
  Path += NarrowToUtf8(FileName ? ViewOf(FileName) : ViewOf(DefaultConfigFileName));
  Path += ".ini";

  const std::u16string ShownPath = WidenUtf8(Path);
  const auto KeepDefaults = [&](std::u16string_view Why) {
    detail::LogWarning(u"Configuration file \"" + ShownPath + u"\" " + std::u16string(Why) +
                       u"; its settings keep their defaults");
    File& Empty = FindOrAddFile(FileName);
    Empty.Sections.Clear();
    Empty.Dirty = false;
    Empty.DiskPath = Path;
    Empty.LoadFlags = Flags;
    return false;
  };
  // Only a regular file is read: a directory of that name opens as a stream
  // but yields nothing, which would pass for an empty file.
  std::ifstream Stream;
  if (::Path::FileExists(ShownPath.c_str())) Stream.open(Path, std::ios::binary | std::ios::ate);
  if (!Stream) return KeepDefaults(u"could not be read");
  // The size is checked before anything is read, and the read stops past the
  // limit in case the file grows meanwhile.
  const int64_t Limit = MaxConfigFileBytes();
  const std::streamoff Size = Stream.tellg();
  const auto TooLarge = [&](int64_t Bytes) {
    return KeepDefaults(u"is " + WidenUtf8(std::to_string(Bytes)) + u" bytes, more than " +
                        std::u16string(ConfigMaxFileBytesSettingName) + u" (" + WidenUtf8(std::to_string(Limit)) +
                        u"), and is not read");
  };
  if (Size < 0) return KeepDefaults(u"could not be read");
  if (int64_t(Size) > Limit) return TooLarge(int64_t(Size));
  std::string Contents(size_t(Size) + 1, '\0');
  Stream.seekg(0);
  Stream.read(Contents.data(), std::streamsize(Contents.size()));
  if (Stream.bad()) return KeepDefaults(u"could not be read");
  Contents.resize(size_t(Stream.gcount()));
  if (int64_t(Contents.size()) > Limit) return TooLarge(int64_t(Contents.size()));
  File& Loaded = FindOrAddFile(FileName);
  Parse(Loaded, Contents, ShownPath);  // lines are reported by path
  Loaded.DiskPath = Path;
  Loaded.LoadFlags = Flags;
  return true;
}

std::u16string ConfigStore::Write(const File& Source) {
  std::u16string Text;
  for (const auto& Part : Source.Sections.InOrder()) {
    AppendSectionName(Text, Part->Name);
    for (const auto& Entry : Part->Keys.InOrder()) {
      for (const std::u16string& Value : Entry->Values) {
        AppendKey(Text, Entry->Name);
        Text.push_back(u'=');
        AppendValue(Text, Value);
        Text.push_back(u'\n');
      }
    }
    Text += u"\n";
  }
  return Text;
}

bool ConfigStore::SaveToText(const char16_t* FileName, std::string& Utf8Text) const {
  const File* Source = FindFile(FileName);
  if (!Source) return false;
  Utf8Text = NarrowToUtf8(Write(*Source));
  return true;
}

bool ConfigStore::Flush(const char16_t* FileName) {
  File* Target = FindFile(FileName);
  if (!Target) return false;
  if (!Target->Dirty) return true;
  if (Target->DiskPath.empty()) return false;
  std::ofstream Stream(Target->DiskPath, std::ios::binary | std::ios::trunc);
  const std::string Utf8 = NarrowToUtf8(Write(*Target));
  Stream.write(Utf8.data(), std::streamsize(Utf8.size()));
  if (!Stream) return false;
  Target->Dirty = false;
  return true;
}

std::vector<std::u16string>& ConfigStore::ValuesToWrite(const char16_t* SectionName, const char16_t* Key,
                                                        const char16_t* FileName) {
  File& Target = FindOrAddFile(FileName);
  Target.Dirty = true;
  return Target.Sections.FindOrAdd(ViewOf(SectionName)).Keys.FindOrAdd(ViewOf(Key)).Values;
}

void ConfigStore::SetString(const char16_t* SectionName, const char16_t* Key, const char16_t* Value,
                            const char16_t* FileName) {
  ValuesToWrite(SectionName, Key, FileName).assign(1, std::u16string(ViewOf(Value)));
}

void ConfigStore::AddString(const char16_t* SectionName, const char16_t* Key, const char16_t* Value,
                            const char16_t* FileName) {
  ValuesToWrite(SectionName, Key, FileName).emplace_back(ViewOf(Value));
}

bool ConfigStore::RemoveKey(const char16_t* SectionName, const char16_t* Key,
                            const char16_t* FileName) {
  File* Target = FindFile(FileName);
  Section* Part = Target ? Target->Sections.Find(ViewOf(SectionName)) : nullptr;
  if (!Part || !Part->Keys.Remove(ViewOf(Key))) return false;
  Target->Dirty = true;
  return true;
}

const std::vector<std::u16string>* ConfigStore::FindValues(const char16_t* SectionName,
                                                          const char16_t* Key,
                                                          const char16_t* FileName) const {
  File* Target = FindFile(FileName);
  Section* Part = Target ? Target->Sections.Find(ViewOf(SectionName)) : nullptr;
  KeyValues* Entry = Part ? Part->Keys.Find(ViewOf(Key)) : nullptr;
  return Entry && !Entry->Values.empty() ? &Entry->Values : nullptr;
}

bool ConfigStore::GetSectionNames(DynArray<String>& Out, const char16_t* FileName) const {
  Out.Empty();
  const File* Source = FindFile(FileName);
  if (!Source) return false;
  for (const auto& Part : Source->Sections.InOrder()) Out.Add(String(Part->Name));
  return true;
}

bool ConfigStore::GetKeyNames(const char16_t* SectionName, DynArray<String>& Out, const char16_t* FileName) const {
  Out.Empty();
  const File* Source = FindFile(FileName);
  const Section* Part = Source ? Source->Sections.Find(ViewOf(SectionName)) : nullptr;
  if (!Part) return false;
  for (const auto& Entry : Part->Keys.InOrder()) Out.Add(String(Entry->Name));
  return true;
}

const std::u16string* ConfigStore::FindFirstValue(const char16_t* SectionName, const char16_t* Key,
                                                  const char16_t* FileName) const {
  const auto* Values = FindValues(SectionName, Key, FileName);
  return Values ? &Values->front() : nullptr;
}

bool ConfigStore::GetString(const char16_t* SectionName, const char16_t* Key, String& Out,
                            const char16_t* FileName) const {
  const std::u16string* Value = FindFirstValue(SectionName, Key, FileName);
  if (!Value) return false;
  Out = String(*Value);
  return true;
}

template <typename T>
bool ConfigStore::GetParsed(const char16_t* SectionName, const char16_t* Key, T& Out,
                            const char16_t* FileName,
                            bool (*Parse)(std::u16string_view, T&)) const {
  // The parsers write Out only when the whole value parses.
  const std::u16string* Value = FindFirstValue(SectionName, Key, FileName);
  return Value && Parse(*Value, Out);
}

bool ConfigStore::GetBool(const char16_t* SectionName, const char16_t* Key, bool& Out,
                          const char16_t* FileName) const {
  return GetParsed(SectionName, Key, Out, FileName, detail::ParseBool);
}

bool ConfigStore::GetInt(const char16_t* SectionName, const char16_t* Key, int32_t& Out,
                         const char16_t* FileName) const {
  return GetParsed(SectionName, Key, Out, FileName, detail::ParseInt32);
}

bool ConfigStore::GetFloat(const char16_t* SectionName, const char16_t* Key, float& Out,
                           const char16_t* FileName) const {
  return GetParsed(SectionName, Key, Out, FileName, detail::ParseFloat);
}

bool ConfigStore::GetDouble(const char16_t* SectionName, const char16_t* Key, double& Out,
                            const char16_t* FileName) const {
  return GetParsed(SectionName, Key, Out, FileName, detail::ParseDouble);
}

bool ConfigStore::GetStringArray(const char16_t* SectionName, const char16_t* Key,
                                 DynArray<String>& Out, const char16_t* FileName) const {
  Out.Empty();
  const auto* Values = FindValues(SectionName, Key, FileName);
  if (!Values) return false;
  for (const std::u16string& Value : *Values) Out.Add(String(Value));
  return true;
}

bool ConfigStore::GetVector(const char16_t* SectionName, const char16_t* Key, float (&Out)[3],
                            const char16_t* FileName) const {
  const std::u16string* Value = FindFirstValue(SectionName, Key, FileName);
  if (!Value) return false;
  std::u16string_view Text = detail::Trim(*Value);
  if (Text.size() < 2 || Text.front() != u'(' || Text.back() != u')') return false;
  Text = Text.substr(1, Text.size() - 2);
  float Parsed[3] = {0, 0, 0};
  bool Seen[3] = {false, false, false};
  // Every comma separates two components: an empty one (a trailing or a
  // doubled comma) makes the value malformed.
  for (bool More = true; More;) {
    const size_t Comma = Text.find(u',');
    const std::u16string_view Part = Text.substr(0, Comma);
    More = Comma != std::u16string_view::npos;
    if (More) Text.remove_prefix(Comma + 1);
    const size_t Equals = Part.find(u'=');
    if (Equals == std::u16string_view::npos) return false;
    const std::u16string_view Name = detail::Trim(Part.substr(0, Equals));
    if (Name.size() != 1) return false;
    const int Axis = detail::FoldCase(Name[0]) - u'X';
    if (Axis < 0 || Axis > 2 || Seen[Axis]) return false;
    if (!detail::ParseFloat(Part.substr(Equals + 1), Parsed[Axis])) return false;
    Seen[Axis] = true;
  }
  if (!Seen[0] || !Seen[1] || !Seen[2]) return false;
  for (int i = 0; i < 3; ++i) Out[i] = Parsed[i];
  return true;
}

// ---------------------------------------------------------------------------
// Command line.

namespace {

std::u16string& StoredCommandLine() {
  static std::u16string Text;
  return Text;
}

std::u16string_view SwitchName(const char16_t* Name) {
  std::u16string_view View = ViewOf(Name);
  if (!View.empty() && View.front() == u'-') View.remove_prefix(1);
  return View;
}

// Finds the value of the first -Key=Value token.
bool FindSwitchValue(const char16_t* CommandLine, const char16_t* Key, std::u16string& Value) {
  const std::u16string_view Wanted = SwitchName(Key);
  if (Wanted.empty()) return false;
  const char16_t* Cursor = CommandLine;
  std::u16string Token;
  while (ReadCommandLineArgument(Cursor, Token)) {
    if (Token.size() < Wanted.size() + 2 || Token[0] != u'-') continue;
    const std::u16string_view Body = std::u16string_view(Token).substr(1);
    if (Body[Wanted.size()] == u'=' && detail::StartsWithIgnoreCase(Body, Wanted)) {
      Value.assign(Body.substr(Wanted.size() + 1));
      return true;
    }
  }
  return false;
}

}  // namespace

bool CommandLineStore::Set(const char16_t* Text) {
  if (!Text) return false;
  const std::u16string_view View(Text);
  if (View.size() > size_t(MaxLength)) return false;
  StoredCommandLine().assign(View);
  return true;
}

const char16_t* GetCommandLineText() { return StoredCommandLine().c_str(); }

bool CommandLineHasSwitch(const char16_t* CommandLine, const char16_t* Name) {
  const std::u16string_view Wanted = SwitchName(Name);
  if (Wanted.empty()) return false;
  const char16_t* Cursor = CommandLine;
  std::u16string Token;
  while (ReadCommandLineArgument(Cursor, Token)) {
    if (Token.size() == Wanted.size() + 1 && Token[0] == u'-' &&
        EqualsIgnoreCase(std::u16string_view(Token).substr(1), Wanted)) {
      return true;
    }
  }
  return false;
}

bool CommandLineGetValue(const char16_t* CommandLine, const char16_t* Key, String& Out) {
  std::u16string Value;
  if (!FindSwitchValue(CommandLine, Key, Value)) return false;
  Out = String(Value);
  return true;
}

bool CommandLineGetInt(const char16_t* CommandLine, const char16_t* Key, int32_t& Out) {
  std::u16string Value;
  return FindSwitchValue(CommandLine, Key, Value) && detail::ParseInt32(Value, Out);
}

bool ParseCommandLineTokens(String& Out, const char16_t*& Cursor, int32_t Reserved) {
  (void)Reserved;
  std::u16string Token;
  if (!ReadCommandLineArgument(Cursor, Token)) return false;
  Out = String(Token);
  return true;
}
