/*
 * Keeps the process's arguments as UTF-16, joins them into one command line and splits such a line
 * again. SetProcessArguments fills one shared store, quoting through AppendCommandLineArgument,
 * and GetCommandLineW hands out the joined text. CommandLineToArgvW runs ReadArgument over a text,
 * falls back on the store or the executable's path when it finds no argument, and packs the result
 * into one block for LocalFree. Quoting and splitting mirror each other, so a change to one needs
 * the matching change in the other.
 */
#include "platform/command_line.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/utf_text.h"
#include "platform/handles.h"

namespace {

struct ProcessArguments {
  std::vector<std::u16string> Arguments;
  std::u16string Joined;
};

// A function-local static is built on first use, so even a caller running before main finds it
// constructed and empty.
ProcessArguments& Stored() {
  static ProcessArguments Arguments;
  return Arguments;
}

std::u16string ExecutablePath() {
  char Path[PATH_MAX];
  // readlink writes no terminating zero, so one byte of the buffer is held back for it.
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  if (Length <= 0) return {};
  Path[Length] = 0;
  return WidenUtf8(Path);
}

// Reads the argument starting at Cursor (not a blank) and moves past it.
std::u16string_view::size_type ReadArgument(std::u16string_view Text, size_t Cursor, std::u16string& Out) {
  Out.clear();
  bool Quoted = false;
  while (Cursor < Text.size()) {
    const char16_t Unit = Text[Cursor];
    if (!Quoted && IsCommandLineBlank(Unit)) break;
    if (Unit == u'\\') {
      size_t Backslashes = 0;
      while (Cursor < Text.size() && Text[Cursor] == u'\\') ++Backslashes, ++Cursor;
      if (Cursor < Text.size() && Text[Cursor] == u'"') {
        // Three backslashes and a quote give 3 / 2 = 1 backslash and a literal quote; two give one
        // backslash and leave the quote to toggle.
        Out.append(Backslashes / 2, u'\\');
        if (Backslashes % 2) {
          Out.push_back(u'"');
          ++Cursor;
        }
        // An even count leaves the quote to toggle on the next pass.
      } else {
        Out.append(Backslashes, u'\\');
      }
      continue;
    }
    if (Unit == u'"') {
      // Inside quotes, "a""b" reads as a"b. Outside, a lone pair opens and closes again, adding no
      // text.
      if (Quoted && Cursor + 1 < Text.size() && Text[Cursor + 1] == u'"') {
        Out.push_back(u'"');
        Cursor += 2;
        continue;
      }
      Quoted = !Quoted;
      ++Cursor;
      continue;
    }
    Out.push_back(Unit);
    ++Cursor;
  }
  return Cursor;
}

}  // namespace

void SetProcessArguments(int ArgumentCount, const char* const* Arguments) {
  ProcessArguments& Process = Stored();
  Process.Arguments.clear();
  Process.Joined.clear();
  for (int i = 0; i < ArgumentCount; ++i) {
    // A null entry ends the list even when ArgumentCount is larger.
    if (!Arguments[i]) break;
    Process.Arguments.push_back(WidenUtf8(Arguments[i]));
    if (i > 0) Process.Joined.push_back(u' ');
    AppendCommandLineArgument(Process.Joined, Process.Arguments.back());
  }
}

const char16_t* GetCommandLineW() { return Stored().Joined.c_str(); }

void AppendCommandLineArgument(std::u16string& Line, std::u16string_view Argument) {
  const bool NeedsQuotes = Argument.empty() || Argument.find_first_of(u" \t\"") != std::u16string_view::npos;
  if (!NeedsQuotes) {
    Line.append(Argument);
    return;
  }
  Line.push_back(u'"');
  size_t Backslashes = 0;
  for (const char16_t Unit : Argument) {
    if (Unit == u'\\') {
      ++Backslashes;
      continue;
    }
    if (Unit == u'"') {
      // One backslash before a quote becomes 1 * 2 + 1 = 3, which ReadArgument halves back to one
      // plus a literal quote.
      Line.append(Backslashes * 2 + 1, u'\\');
    } else {
      Line.append(Backslashes, u'\\');
    }
    Backslashes = 0;
    Line.push_back(Unit);
  }
  Line.append(Backslashes * 2, u'\\');
  Line.push_back(u'"');
}

char16_t** CommandLineToArgvW(const char16_t* CommandLine, int32_t* ArgumentCount) {
  if (!CommandLine || !ArgumentCount) {
    SetLastError(ErrorInvalidParameter);
    return nullptr;
  }
  const std::u16string_view Text(CommandLine);
  std::vector<std::u16string> Arguments;
  std::u16string Argument;
  for (size_t Cursor = 0;;) {
    while (Cursor < Text.size() && IsCommandLineBlank(Text[Cursor])) ++Cursor;
    if (Cursor == Text.size()) break;
    Cursor = ReadArgument(Text, Cursor, Argument);
    Arguments.push_back(Argument);
  }
  if (Arguments.empty()) {
    const ProcessArguments& Process = Stored();
    std::u16string Program = Process.Arguments.empty() ? ExecutablePath() : Process.Arguments.front();
    if (Program.empty()) {
      SetLastError(ErrorInvalidParameter);
      return nullptr;
    }
    Arguments.push_back(std::move(Program));
  }

  // One block: the pointer vector (with a null after the last), then the texts.
  size_t TextUnits = 0;
  for (const auto& Each : Arguments) TextUnits += Each.size() + 1;
  const size_t PointerBytes = (Arguments.size() + 1) * sizeof(char16_t*);
  // For the arguments ab and c with 8-byte pointers this is 3 * 8 = 24 bytes of pointers, then 5
  // units in 10 bytes. The pointers come first because they need the stricter alignment.
  void* Block = std::malloc(PointerBytes + TextUnits * sizeof(char16_t));
  if (!Block) {
    SetLastError(ErrorNotEnoughMemory);
    return nullptr;
  }
  auto** Vector = static_cast<char16_t**>(Block);
  auto* Texts = reinterpret_cast<char16_t*>(static_cast<char*>(Block) + PointerBytes);
  for (size_t i = 0; i < Arguments.size(); ++i) {
    Vector[i] = Texts;
    std::memcpy(Texts, Arguments[i].data(), Arguments[i].size() * sizeof(char16_t));
    Texts += Arguments[i].size();
    *Texts++ = 0;
  }
  Vector[Arguments.size()] = nullptr;
  *ArgumentCount = int32_t(Arguments.size());
  return Vector;
}

void* LocalFree(void* Block) {
  std::free(Block);
  return nullptr;
}
