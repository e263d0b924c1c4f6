/*
 * Maps interned names to bytecode handler functions in one lazily created, lock-guarded table,
 * searched linearly, and supplies the default handler, which only counts.
 */
#include "host/vm/bytecode_handlers.h"

void DefaultBytecodeHandler(BytecodeFrame& Frame) { ++Frame.UnhandledCodes; }

bool BytecodeHandlerClass::Register(InternedName Name, BytecodeHandler Handler) {
  std::lock_guard<std::mutex> Guard(Lock);
  for (Entry& E : Entries) {
    if (E.Name == Name) {
      // Replaced in place, so the count stays the same and false means an update here, not a
      // failure.
      E.Handler = Handler;
      return false;
    }
  }
  Entries.push_back({Name, Handler});
  return true;
}

BytecodeHandler BytecodeHandlerClass::Find(InternedName Name) const {
  std::lock_guard<std::mutex> Guard(Lock);
  for (const Entry& E : Entries) {
    if (E.Name == Name) return E.Handler;
  }
  return nullptr;
}

int32_t BytecodeHandlerClass::GetCount() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return int32_t(Entries.size());
}

BytecodeHandlerClass* GetBytecodeHandlerClass() {
  // Never destroyed: handlers may be looked up by exit code.
  static BytecodeHandlerClass* const Class = new BytecodeHandlerClass;
  return Class;
}

bool RegisterHandlerByName(BytecodeHandlerClass* Class, const char16_t* Name, BytecodeHandler Handler) {
  // False here means nothing was stored; a replaced handler gives the same value, so the result
  // alone does not tell the two apart.
  if (Class == nullptr || Name == nullptr || Name[0] == 0) return false;
  InternedName Key;
  InternedName::InitFromWideText(Key, Name, NameMode::FindOrAdd);
  return Class->Register(Key, Handler);
}
