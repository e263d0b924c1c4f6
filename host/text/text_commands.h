#pragma once
// Text-command handlers: start-up globals that each hold one handler
// function, asked in registration order whether it takes a command line.
// MakeTextKey: the 32-bit key of a text that keyed-text globals keep.
#include <cstdint>

#include "core/containers/string.h"

class LogSink;

// (context object, command text, output) -> true when the handler took it.
using TextCommandFunction = bool (*)(void* Context, const char16_t* Command, LogSink* Output);

class TextCommandHandler {
 public:
  // Builds the handler in Storage and adds it to the list.
  static TextCommandHandler* Construct(TextCommandHandler* Storage, TextCommandFunction Handler);
  // Takes it off the list.
  ~TextCommandHandler();

  TextCommandFunction Handler = nullptr;
};

// Asks every handler in order; true when one took the command. A handler
// without a function is skipped.
bool RunTextCommand(void* Context, const char16_t* Command, LogSink* Output);
int32_t GetTextCommandHandlerCount();

// The key of Text: FNV-1a over its code units, folded to lower case when
// IgnoreCase is non-zero, starting from Seed (0: the standard basis).
uint32_t MakeTextKey(const String& Text, uint8_t IgnoreCase, uint32_t Seed);

// A fixed text kept with its key: Text holds the literal's code units and
// its terminator in a block of exactly that size.
struct WideStringKey {
  uint32_t Key = 0;
  String Text;
};
// The key of *Text as wide-string keys keep it (Flag: letter case ignored).
inline uint32_t MakeWideStringKey(const String* Text, bool Flag, int32_t Seed) {
  return MakeTextKey(*Text, Flag, uint32_t(Seed));
}
