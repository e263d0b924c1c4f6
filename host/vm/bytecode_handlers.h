#pragma once
// The object-script interpreter's handler functions. Each bytecode has a
// handler found by its code (the handler tables start-up fills) and by name
// on the handler class, where start-up registers every declared handler.
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/text/names.h"

// What a handler works on: the code stream, the object the script runs on,
// and a count of codes that had no handler of their own.
struct BytecodeFrame {
  const uint8_t* Code = nullptr;
  void* Object = nullptr;
  int32_t UnhandledCodes = 0;
  int32_t LastHandler = -1;  // set by handlers that identify themselves
};
using BytecodeHandler = void (*)(BytecodeFrame& Frame);

// The handler of a code that has none of its own: it counts the code as
// unhandled and does nothing else.
void DefaultBytecodeHandler(BytecodeFrame& Frame);

// Handlers by name. A name registered again takes the later handler.
class BytecodeHandlerClass {
 public:
  // Whether the name was new.
  bool Register(InternedName Name, BytecodeHandler Handler);
  // The handler registered under Name, or null.
  BytecodeHandler Find(InternedName Name) const;
  int32_t GetCount() const;

 private:
  struct Entry {
    InternedName Name;
    BytecodeHandler Handler;
  };
  mutable std::mutex Lock;
  std::vector<Entry> Entries;
};

// The one class object of the object-script interpreter (made on first use).
BytecodeHandlerClass* GetBytecodeHandlerClass();
// Registers Handler under the zero-terminated Name (find-or-add); whether
// the name was new. A null class or name registers nothing.
bool RegisterHandlerByName(BytecodeHandlerClass* Class, const char16_t* Name, BytecodeHandler Handler);
