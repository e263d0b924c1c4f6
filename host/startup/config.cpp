#include "host/startup/config.h"

#include <fstream>
#include <sstream>

#include "host/io/paths.h"
#include "host/text/registry_text.h"
#include "platform/command_line.h"

using detail::EqualsIgnoreCase;
using detail::ViewOf;

const char16_t* const DefaultConfigFileName = u"Engine";
ConfigStore* ConfigurationObject = nullptr;

namespace {

struct KeyValues {
  std::u16string Key;  // first spelling
  std::vector<std::u16string> Values;
};

struct Section {
  std::u16string Name;
  std::vector<KeyValues> Keys;  // file order

  KeyValues* Find(std::u16string_view Key) {
    for (KeyValues& Entry : Keys) {
      if (EqualsIgnoreCase(Entry.Key, Key)) return &Entry;
    }
    return nullptr;
  }
  // A new key keeps this first spelling.
  KeyValues& FindOrAdd(std::u16string_view Key) {
    if (KeyValues* Found = Find(Key)) return *Found;
    Keys.push_back(KeyValues{std::u16string(Key), {}});
    return Keys.back();
  }
};

}  // namespace

struct ConfigStore::File {
  std::u16string Name;
  std::string DiskPath;  // empty when the file did not come from disk
  uint32_t LoadFlags = 0;
  bool Dirty = false;
  std::vector<Section> Sections;

  Section* FindSection(std::u16string_view SectionName) {
    for (Section& Entry : Sections) {
      if (EqualsIgnoreCase(Entry.Name, SectionName)) return &Entry;
    }
    return nullptr;
  }
  Section& FindOrAddSection(std::u16string_view SectionName) {
    if (Section* Found = FindSection(SectionName)) return *Found;
    Sections.push_back(Section{std::u16string(SectionName), {}});
    return Sections.back();
  }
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

// A value in double quotes keeps its blanks; the quotes go.
std::u16string_view Unquote(std::u16string_view Value) {
  if (Value.size() >= 2 && Value.front() == u'"' && Value.back() == u'"') {
    return Value.substr(1, Value.size() - 2);
  }
  return Value;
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
  Target.Sections.clear();
  Target.Dirty = false;
  if (Utf8Text.size() >= 3 && Utf8Text.substr(0, 3) == "\xEF\xBB\xBF") Utf8Text.remove_prefix(3);
  const std::u16string Text = WidenUtf8(Utf8Text);

  int32_t Malformed = 0;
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

    if (Line.front() == u'[') {
      if (Line.back() != u']') {
        LogMalformedLine(ShownName, LineNumber, u"a section header without its closing ']'");
        ++Malformed;
        // Keys up to the next good header would land in the wrong section.
        Current = nullptr;
        continue;
      }
      Current = &Target.FindOrAddSection(detail::Trim(Line.substr(1, Line.size() - 2)));
      continue;
    }
    const size_t Equals = Line.find(u'=');
    if (Equals == std::u16string_view::npos) {
      LogMalformedLine(ShownName, LineNumber, u"no '=' after the key");
      ++Malformed;
      continue;
    }
    const std::u16string_view Key = detail::Trim(Line.substr(0, Equals));
    if (Key.empty()) {
      LogMalformedLine(ShownName, LineNumber, u"an empty key");
      ++Malformed;
      continue;
    }
    if (!Current) {
      LogMalformedLine(ShownName, LineNumber, u"a key outside any section");
      ++Malformed;
      continue;
    }
    Current->FindOrAdd(Key).Values.emplace_back(Unquote(detail::Trim(Line.substr(Equals + 1))));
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

  // Only a regular file is read: a directory of that name opens as a stream
  // but yields nothing, which would pass for an empty file.
  const std::u16string ShownPath = WidenUtf8(Path);
  const bool Regular = ::Path::FileExists(ShownPath.c_str());
  std::ifstream Stream;
  if (Regular) Stream.open(Path, std::ios::binary);
  std::ostringstream Contents;
  if (Stream) Contents << Stream.rdbuf();
  if (!Regular || !Stream || Stream.bad()) {
    detail::LogWarning(u"Configuration file \"" + ShownPath +
                       u"\" could not be read; its settings keep their defaults");
    File& Empty = FindOrAddFile(FileName);
    Empty.Sections.clear();
    Empty.DiskPath = Path;
    Empty.LoadFlags = Flags;
    return false;
  }
  File& Loaded = FindOrAddFile(FileName);
  Parse(Loaded, Contents.str(), ShownPath);  // lines are reported by path
  Loaded.DiskPath = Path;
  Loaded.LoadFlags = Flags;
  return true;
}

bool ConfigStore::Flush(const char16_t* FileName) {
  File* Target = FindFile(FileName);
  if (!Target) return false;
  if (!Target->Dirty) return true;
  if (Target->DiskPath.empty()) return false;
  std::u16string Text;
  for (const Section& Part : Target->Sections) {
    Text += u"[" + Part.Name + u"]\n";
    for (const KeyValues& Entry : Part.Keys) {
      for (const std::u16string& Value : Entry.Values) {
        const bool NeedsQuotes = !Value.empty() && (detail::IsBlank(Value.front()) ||
                                                    detail::IsBlank(Value.back()));
        Text += Entry.Key + u"=" + (NeedsQuotes ? u"\"" + Value + u"\"" : Value) + u"\n";
      }
    }
    Text += u"\n";
  }
  std::ofstream Stream(Target->DiskPath, std::ios::binary | std::ios::trunc);
  const std::string Utf8 = NarrowToUtf8(Text);
  Stream.write(Utf8.data(), std::streamsize(Utf8.size()));
  if (!Stream) return false;
  Target->Dirty = false;
  return true;
}

std::vector<std::u16string>& ConfigStore::ValuesToWrite(const char16_t* SectionName, const char16_t* Key,
                                                        const char16_t* FileName) {
  File& Target = FindOrAddFile(FileName);
  Target.Dirty = true;
  return Target.FindOrAddSection(ViewOf(SectionName)).FindOrAdd(ViewOf(Key)).Values;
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
  Section* Part = Target ? Target->FindSection(ViewOf(SectionName)) : nullptr;
  if (!Part) return false;
  for (auto It = Part->Keys.begin(); It != Part->Keys.end(); ++It) {
    if (EqualsIgnoreCase(It->Key, ViewOf(Key))) {
      Part->Keys.erase(It);
      Target->Dirty = true;
      return true;
    }
  }
  return false;
}

const std::vector<std::u16string>* ConfigStore::FindValues(const char16_t* SectionName,
                                                          const char16_t* Key,
                                                          const char16_t* FileName) const {
  File* Target = FindFile(FileName);
  Section* Part = Target ? Target->FindSection(ViewOf(SectionName)) : nullptr;
  KeyValues* Entry = Part ? Part->Find(ViewOf(Key)) : nullptr;
  return Entry && !Entry->Values.empty() ? &Entry->Values : nullptr;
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
  while (!Text.empty()) {
    const size_t Comma = Text.find(u',');
    const std::u16string_view Part = Text.substr(0, Comma);
    Text = Comma == std::u16string_view::npos ? std::u16string_view() : Text.substr(Comma + 1);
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
