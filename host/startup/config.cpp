#include "host/startup/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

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

SettingHolder<int32_t> ConfigMaxLineWarnings(
    DeclareInt32Setting(ConfigMaxLineWarningsSettingName, ConfigDefaultMaxLineWarnings,
                        u"The malformed lines of one configuration file that get a warning each; the rest are "
                        u"counted in one line"));

// A limit's value, 0 or more; Default while the setting is not registered
// yet (a file read by another global's initialiser).
int32_t LimitOf(const SettingHolder<int32_t>& Limit, int32_t Default) {
  if (!Limit.GetEntry()) return Default;
  return Limit.GetAtLeast(0);
}

int64_t MaxConfigFileBytes() { return LimitOf(ConfigMaxFileBytes, ConfigDefaultMaxFileBytes); }
int32_t MaxLineWarnings() { return LimitOf(ConfigMaxLineWarnings, ConfigDefaultMaxLineWarnings); }

// What a file holds is a small multiple of its size: every name and value
// lives in one pool of text per file, and sections, keys and values are
// small records that refer into it, so that a key costs a few words and no
// allocation of its own, and loading is one pass.
// Gives back what growth left over: capacity past a quarter more than the
// size, and Slack more.
template <typename Container>
void ShrinkWhenWasteful(Container& Items, size_t Slack) {
  if (Items.capacity() > Items.size() + Items.size() / 4 + Slack) Items.shrink_to_fit();
}

struct TextRef {
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

class TextPool {
 public:
  // Text must not be a view of this pool.
  TextRef Add(std::u16string_view Text) {
    const TextRef Added{uint32_t(Units.size()), uint32_t(Text.size())};
    Units.append(Text);
    return Added;
  }
  // Valid until the next Add.
  std::u16string_view View(TextRef Text) const { return std::u16string_view(Units).substr(Text.Offset, Text.Length); }
  size_t Size() const { return Units.size(); }
  void Reserve(size_t Count) { Units.reserve(Count); }
  void ShrinkWhenWasteful() { ::ShrinkWhenWasteful(Units, 64); }
  void Clear() { std::u16string().swap(Units); }
  void Swap(TextPool& Other) { Units.swap(Other.Units); }

 private:
  std::u16string Units;
};

uint32_t NameHash(std::u16string_view Name) { return uint32_t(detail::IgnoreCaseHash()(Name)); }

// Entries (each with a Name in the pool and its Hash) whose names match
// ignoring case, in file order. A list longer than a few entries is also
// indexed by an open-addressing table of entry numbers, so that loading
// stays linear in the file's size; a short one (most sections) is searched
// in place and costs no table. A reference to an entry holds until the
// next entry is added.
template <typename Entry>
class NamedList {
 public:
  const Entry* Find(const TextPool& Pool, std::u16string_view Name) const {
    const int32_t At = IndexOf(Pool, Name, NameHash(Name));
    return At < 0 ? nullptr : &Entries[size_t(At)];
  }
  Entry* Find(const TextPool& Pool, std::u16string_view Name) {
    const int32_t At = IndexOf(Pool, Name, NameHash(Name));
    return At < 0 ? nullptr : &Entries[size_t(At)];
  }
  // A new entry keeps this first spelling.
  Entry& FindOrAdd(TextPool& Pool, std::u16string_view Name) {
    const uint32_t Hash = NameHash(Name);
    const int32_t At = IndexOf(Pool, Name, Hash);
    if (At >= 0) return Entries[size_t(At)];
    Entries.emplace_back();
    Entries.back().Name = Pool.Add(Name);
    Entries.back().Hash = Hash;
    if (!Slots.empty() ? Entries.size() * 2 > Slots.size() : Entries.size() > SearchedInPlace) {
      Reindex();
    } else if (!Slots.empty()) {
      Insert(int32_t(Entries.size() - 1));
    }
    return Entries.back();
  }
  // Removes the entry at Index (of InOrder).
  void RemoveAt(size_t Index) {
    Entries.erase(Entries.begin() + std::ptrdiff_t(Index));
    if (!Slots.empty()) Reindex();
  }
  void Clear() {
    std::vector<Entry>().swap(Entries);
    std::vector<uint64_t>().swap(Slots);
  }
  void ShrinkWhenWasteful() { ::ShrinkWhenWasteful(Entries, 4); }
  const std::vector<Entry>& InOrder() const { return Entries; }
  std::vector<Entry>& InOrder() { return Entries; }

 private:
  static constexpr size_t SearchedInPlace = 8;
  int32_t IndexOf(const TextPool& Pool, std::u16string_view Name, uint32_t Hash) const {
    const auto Matches = [&](const Entry& Each) {
      return Each.Hash == Hash && EqualsIgnoreCase(Pool.View(Each.Name), Name);
    };
    if (Slots.empty()) {
      for (size_t i = 0; i < Entries.size(); ++i)
        if (Matches(Entries[i])) return int32_t(i);
      return -1;
    }
    // A probe compares the hashes kept in the table, and looks at an entry
    // only when they are equal.
    const size_t Mask = Slots.size() - 1;
    for (size_t i = Hash & Mask; Slots[i] != 0; i = (i + 1) & Mask) {
      if (uint32_t(Slots[i] >> 32) != Hash) continue;
      const int32_t At = int32_t(uint32_t(Slots[i]) - 1);
      if (Matches(Entries[size_t(At)])) return At;
    }
    return -1;
  }
  void Insert(int32_t Index) {
    const size_t Mask = Slots.size() - 1;
    const uint32_t Hash = Entries[size_t(Index)].Hash;
    size_t i = Hash & Mask;
    while (Slots[i] != 0) i = (i + 1) & Mask;
    Slots[i] = uint64_t(Hash) << 32 | uint64_t(uint32_t(Index) + 1);
  }
  // A table at most half full.
  void Reindex() {
    size_t Count = 32;
    while (Count < Entries.size() * 2) Count *= 2;
    Slots.assign(Count, 0);
    for (size_t i = 0; i < Entries.size(); ++i) Insert(int32_t(i));
  }

  std::vector<Entry> Entries;
  std::vector<uint64_t> Slots;  // the entry's hash, then its number + 1; 0 for an empty slot
};

// One value of a key; a key's values are linked in file order.
struct ValueNode {
  TextRef Text;
  int32_t Next = -1;
};

struct KeyValues {
  TextRef Name;  // first spelling
  uint32_t Hash = 0;
  int32_t First = -1;  // value nodes, -1 for none
  int32_t Last = -1;
};

struct Section {
  TextRef Name;
  uint32_t Hash = 0;
  NamedList<KeyValues> Keys;
};

}  // namespace

struct ConfigStore::File {
  std::u16string Name;
  std::string DiskPath;  // empty when the file did not come from disk
  uint32_t LoadFlags = 0;
  bool Dirty = false;
  TextPool Pool;
  std::vector<ValueNode> Values;
  NamedList<Section> Sections;
  // Pool units and value nodes no key refers to any more (values set again,
  // keys removed): past half of what is held, the pool is built anew.
  size_t Garbage = 0;

  void Clear() {
    Sections.Clear();
    std::vector<ValueNode>().swap(Values);
    Pool.Clear();
    Garbage = 0;
  }
  const KeyValues* FindKey(std::u16string_view SectionName, std::u16string_view Key) const {
    const Section* Part = Sections.Find(Pool, SectionName);
    return Part ? Part->Keys.Find(Pool, Key) : nullptr;
  }
  // The key (section and key made when missing), the file marked as
  // changed: what SetString and AddString write into.
  KeyValues& KeyToWrite(std::u16string_view SectionName, std::u16string_view Key) {
    Dirty = true;
    return Sections.FindOrAdd(Pool, SectionName).Keys.FindOrAdd(Pool, Key);
  }
  template <typename Visit>
  void ForEachValue(const KeyValues& Key, const Visit& Each) const {
    for (int32_t At = Key.First; At >= 0; At = Values[size_t(At)].Next) Each(Pool.View(Values[size_t(At)].Text));
  }
  void AddValue(KeyValues& Key, TextRef Text) { AppendValue(Values, Key, Text); }
  // Links a new node of Nodes holding Text after Key's last value.
  static void AppendValue(std::vector<ValueNode>& Nodes, KeyValues& Key, TextRef Text) {
    const int32_t Added = int32_t(Nodes.size());
    Nodes.push_back(ValueNode{Text, -1});
    if (Key.Last >= 0) {
      Nodes[size_t(Key.Last)].Next = Added;
    } else {
      Key.First = Added;
    }
    Key.Last = Added;
  }
  void DropValues(KeyValues& Key) {
    for (int32_t At = Key.First; At >= 0; At = Values[size_t(At)].Next) Garbage += Values[size_t(At)].Text.Length + 1;
    Key.First = Key.Last = -1;
  }
  bool RemoveKey(std::u16string_view SectionName, std::u16string_view Key) {
    Section* Part = Sections.Find(Pool, SectionName);
    KeyValues* Entry = Part ? Part->Keys.Find(Pool, Key) : nullptr;
    if (!Entry) return false;
    DropValues(*Entry);
    Garbage += Entry->Name.Length;
    Part->Keys.RemoveAt(size_t(Entry - Part->Keys.InOrder().data()));
    return true;
  }
  // Builds the pool and the value nodes anew from what the keys refer to
  // when most of them are garbage.
  void CompactWhenWasteful() {
    if (Garbage < 4096 || Garbage * 2 < Pool.Size() + Values.size()) return;
    TextPool Fresh;
    std::vector<ValueNode> FreshValues;
    for (Section& Part : Sections.InOrder()) {
      Part.Name = Fresh.Add(Pool.View(Part.Name));
      for (KeyValues& Entry : Part.Keys.InOrder()) {
        Entry.Name = Fresh.Add(Pool.View(Entry.Name));
        const int32_t OldFirst = Entry.First;
        Entry.First = Entry.Last = -1;
        for (int32_t At = OldFirst; At >= 0; At = Values[size_t(At)].Next) {
          AppendValue(FreshValues, Entry, Fresh.Add(Pool.View(Values[size_t(At)].Text)));
        }
      }
    }
    Pool.Swap(Fresh);
    Values.swap(FreshValues);
    Garbage = 0;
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

bool IsQuoted(std::u16string_view Value) { return Value.size() >= 2 && Value.front() == u'"' && Value.back() == u'"'; }

// A value in double quotes keeps its blanks; the quotes go.
std::u16string ReadValue(std::u16string_view Value) {
  if (IsQuoted(Value)) return Unescape(Value.substr(1, Value.size() - 2));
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
  Target.Clear();
  Target.Dirty = false;
  if (Utf8Text.size() >= 3 && Utf8Text.substr(0, 3) == "\xEF\xBB\xBF") Utf8Text.remove_prefix(3);
  const std::u16string Text = WidenUtf8(Utf8Text);
  // Every name and value is a piece of the text (unquoting only shortens
  // it), so the pool never grows past this.
  Target.Pool.Reserve(Text.size());

  // A file of nothing but bad lines must not cost a line of output for each:
  // the first ones are reported, the rest only counted.
  const int32_t Reported = MaxLineWarnings();
  int32_t Malformed = 0;
  const auto Skip = [&](int32_t LineNumber, std::u16string_view Reason) {
    if (Malformed < Reported) LogMalformedLine(ShownName, LineNumber, Reason);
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
      const std::u16string_view Name = detail::Trim(Line.substr(1, Line.size() - 2));
      Current = IsQuoted(Name) ? &Target.Sections.FindOrAdd(Target.Pool, ReadValue(Name))
                               : &Target.Sections.FindOrAdd(Target.Pool, Name);
      continue;
    }
    std::u16string QuotedKey;
    std::u16string_view Key;
    std::u16string_view Rest;
    if (Line.front() == u'"') {
      const size_t Close = ClosingQuote(Line);
      if (Close == std::u16string_view::npos) {
        Skip(LineNumber, u"a quoted key without its closing quote");
        continue;
      }
      QuotedKey = Unescape(Line.substr(1, Close - 1));
      Key = QuotedKey;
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
      Key = detail::Trim(Line.substr(0, Equals));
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
    KeyValues& Entry = Current->Keys.FindOrAdd(Target.Pool, Key);
    const std::u16string_view Value = detail::Trim(Rest);
    Target.AddValue(Entry, Target.Pool.Add(IsQuoted(Value) ? std::u16string_view(ReadValue(Value)) : Value));
  }
  // What growth left over goes.
  Target.Pool.ShrinkWhenWasteful();
  ShrinkWhenWasteful(Target.Values, 4);
  Target.Sections.ShrinkWhenWasteful();
  for (Section& Part : Target.Sections.InOrder()) Part.Keys.ShrinkWhenWasteful();
  if (Malformed > Reported) {
    std::u16string Line = u"Configuration file \"";
    Line += ShownName;
    Line += u"\": ";
    Line += WidenUtf8(std::to_string(Malformed - Reported));
    Line += u" more malformed lines were skipped without a warning (";
    Line += WidenUtf8(std::to_string(Malformed));
    Line += u" in all; ";
    Line += ConfigMaxLineWarningsSettingName;
    Line += u" is ";
    Line += WidenUtf8(std::to_string(Reported));
    Line += u")";
    detail::LogWarning(Line);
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
    Empty.Clear();
    Empty.Dirty = false;
    Empty.DiskPath = Path;
    Empty.LoadFlags = Flags;
    return false;
  };
  const auto CouldNotReadWithReason = [&] {
    return KeepDefaults(u"could not be read (" + WidenUtf8(std::string_view(std::strerror(errno))) + u")");
  };
  // Only a regular file is read: a directory of that name would pass for an
  // empty file, and opening a named pipe or a device could block the start
  // or read without end. The kind is checked before the open and again on
  // what was opened (without blocking), in case the name changed between.
  struct stat Info;
  if (stat(Path.c_str(), &Info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return KeepDefaults(u"could not be read");
    return CouldNotReadWithReason();
  }
  const auto NotRegular = [&] { return KeepDefaults(u"is not a regular file and is not read"); };
  if (!S_ISREG(Info.st_mode)) return NotRegular();
  const int Descriptor = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (Descriptor < 0) return CouldNotReadWithReason();
  struct CloseOnExit {
    int Descriptor;
    ~CloseOnExit() { ::close(Descriptor); }
  } Closer{Descriptor};
  if (fstat(Descriptor, &Info) != 0) return KeepDefaults(u"could not be read");
  if (!S_ISREG(Info.st_mode)) return NotRegular();
  // The size is checked before anything is read, and the read stops past the
  // limit in case the file grows meanwhile.
  const int64_t Limit = MaxConfigFileBytes();
  const auto TooLarge = [&](int64_t Bytes) {
    return KeepDefaults(u"is " + WidenUtf8(std::to_string(Bytes)) + u" bytes, more than " +
                        std::u16string(ConfigMaxFileBytesSettingName) + u" (" + WidenUtf8(std::to_string(Limit)) +
                        u"), and is not read");
  };
  if (int64_t(Info.st_size) > Limit) return TooLarge(int64_t(Info.st_size));
  std::string Contents(size_t(Info.st_size) + 1, '\0');
  size_t Used = 0;
  while (Used < Contents.size()) {
    const ssize_t Got = ::read(Descriptor, Contents.data() + Used, Contents.size() - Used);
    if (Got < 0 && errno == EINTR) continue;
    if (Got < 0) return KeepDefaults(u"could not be read");
    if (Got == 0) break;
    Used += size_t(Got);
    // A file that grew: read one unit past the limit, enough to refuse it.
    if (Used == Contents.size() && int64_t(Used) <= Limit) Contents.resize(size_t(std::min<int64_t>(Limit + 1, int64_t(Used) * 2)));
  }
  Contents.resize(Used);
  if (int64_t(Contents.size()) > Limit) return TooLarge(int64_t(Contents.size()));
  File& Loaded = FindOrAddFile(FileName);
  Parse(Loaded, Contents, ShownPath);  // lines are reported by path
  Loaded.DiskPath = Path;
  Loaded.LoadFlags = Flags;
  return true;
}

std::u16string ConfigStore::Write(const File& Source) {
  std::u16string Text;
  for (const Section& Part : Source.Sections.InOrder()) {
    AppendSectionName(Text, Source.Pool.View(Part.Name));
    for (const KeyValues& Entry : Part.Keys.InOrder()) {
      Source.ForEachValue(Entry, [&](std::u16string_view Value) {
        AppendKey(Text, Source.Pool.View(Entry.Name));
        Text.push_back(u'=');
        AppendValue(Text, Value);
        Text.push_back(u'\n');
      });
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

void ConfigStore::SetString(const char16_t* SectionName, const char16_t* Key, const char16_t* Value,
                            const char16_t* FileName) {
  File& Target = FindOrAddFile(FileName);
  KeyValues& Entry = Target.KeyToWrite(ViewOf(SectionName), ViewOf(Key));
  Target.DropValues(Entry);
  Target.AddValue(Entry, Target.Pool.Add(ViewOf(Value)));
  Target.CompactWhenWasteful();
}

void ConfigStore::AddString(const char16_t* SectionName, const char16_t* Key, const char16_t* Value,
                            const char16_t* FileName) {
  File& Target = FindOrAddFile(FileName);
  KeyValues& Entry = Target.KeyToWrite(ViewOf(SectionName), ViewOf(Key));
  Target.AddValue(Entry, Target.Pool.Add(ViewOf(Value)));
}

bool ConfigStore::RemoveKey(const char16_t* SectionName, const char16_t* Key,
                            const char16_t* FileName) {
  File* Target = FindFile(FileName);
  if (!Target || !Target->RemoveKey(ViewOf(SectionName), ViewOf(Key))) return false;
  Target->Dirty = true;
  Target->CompactWhenWasteful();
  return true;
}

bool ConfigStore::GetSectionNames(DynArray<String>& Out, const char16_t* FileName) const {
  Out.Empty();
  const File* Source = FindFile(FileName);
  if (!Source) return false;
  for (const Section& Part : Source->Sections.InOrder()) Out.Add(String(Source->Pool.View(Part.Name)));
  return true;
}

bool ConfigStore::GetKeyNames(const char16_t* SectionName, DynArray<String>& Out, const char16_t* FileName) const {
  Out.Empty();
  const File* Source = FindFile(FileName);
  const Section* Part = Source ? Source->Sections.Find(Source->Pool, ViewOf(SectionName)) : nullptr;
  if (!Part) return false;
  for (const KeyValues& Entry : Part->Keys.InOrder()) Out.Add(String(Source->Pool.View(Entry.Name)));
  return true;
}

bool ConfigStore::FindFirstValue(const char16_t* SectionName, const char16_t* Key, const char16_t* FileName,
                                 std::u16string_view& Out) const {
  const File* Source = FindFile(FileName);
  const KeyValues* Entry = Source ? Source->FindKey(ViewOf(SectionName), ViewOf(Key)) : nullptr;
  if (!Entry || Entry->First < 0) return false;
  Out = Source->Pool.View(Source->Values[size_t(Entry->First)].Text);
  return true;
}

bool ConfigStore::GetString(const char16_t* SectionName, const char16_t* Key, String& Out,
                            const char16_t* FileName) const {
  std::u16string_view Value;
  if (!FindFirstValue(SectionName, Key, FileName, Value)) return false;
  Out = String(Value);
  return true;
}

template <typename T>
bool ConfigStore::GetParsed(const char16_t* SectionName, const char16_t* Key, T& Out,
                            const char16_t* FileName,
                            bool (*Parse)(std::u16string_view, T&)) const {
  // The parsers write Out only when the whole value parses.
  std::u16string_view Value;
  return FindFirstValue(SectionName, Key, FileName, Value) && Parse(Value, Out);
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
  const File* Source = FindFile(FileName);
  const KeyValues* Entry = Source ? Source->FindKey(ViewOf(SectionName), ViewOf(Key)) : nullptr;
  if (!Entry || Entry->First < 0) return false;
  Source->ForEachValue(*Entry, [&](std::u16string_view Value) { Out.Add(String(Value)); });
  return true;
}

bool ConfigStore::GetVector(const char16_t* SectionName, const char16_t* Key, float (&Out)[3],
                            const char16_t* FileName) const {
  std::u16string_view Value;
  if (!FindFirstValue(SectionName, Key, FileName, Value)) return false;
  std::u16string_view Text = detail::Trim(Value);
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
