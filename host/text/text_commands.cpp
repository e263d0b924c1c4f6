/*
 * Offers a command line to a shared list of handlers until one accepts it, and separately hashes
 * texts into 32-bit keys.
 */
#include "host/text/text_commands.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {
// Made on first use and never destroyed: handlers leave it at exit.
std::vector<TextCommandHandler*>& Handlers() {
  static auto* List = new std::vector<TextCommandHandler*>;
  return *List;
}
}  // namespace

TextCommandHandler* TextCommandHandler::Construct(TextCommandHandler* Storage, TextCommandFunction Handler) {
  // The list keeps this address, so the object must stay in Storage until its destructor runs.
  auto* Built = ::new (Storage) TextCommandHandler;
  Built->Handler = Handler;
  Handlers().push_back(Built);
  return Built;
}

TextCommandHandler::~TextCommandHandler() {
  std::vector<TextCommandHandler*>& List = Handlers();
  List.erase(std::remove(List.begin(), List.end(), this), List.end());
}

bool RunTextCommand(void* Context, const char16_t* Command, LogSink* Output) {
  // Walks the live list, so a handler must not construct or destroy handlers while it runs.
  for (TextCommandHandler* Handler : Handlers()) {
    if (Handler->Handler && Handler->Handler(Context, Command, Output)) return true;
  }
  return false;
}

int32_t GetTextCommandHandlerCount() { return int32_t(Handlers().size()); }

uint32_t MakeTextKey(const String& Text, uint8_t IgnoreCase, uint32_t Seed) {
  uint32_t Hash = Seed ? Seed : 2166136261u;
  for (int32_t i = 0; i < Text.GetLength(); ++i) {
    char16_t Unit = Text[i];
    if (IgnoreCase && Unit >= u'A' && Unit <= u'Z') Unit = char16_t(Unit - u'A' + u'a');
    // Mixes a whole 16-bit unit per step, not its two bytes; an empty text returns the starting
    // value unchanged.
    Hash = (Hash ^ uint32_t(Unit)) * 16777619u;
  }
  return Hash;
}
