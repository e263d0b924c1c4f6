#pragma once
// Command objects: a class whose name ends with "Commandlet", derived from
// CommandObject, runs once instead of the frame loop when the command line
// names it (-Run=<Name> or a plain token <Name>Commandlet).
//
// The class default object's Flags tell how start-up treats the command:
// bit 0 and bit 1 are copied into CommandRunFlagB and CommandRunFlagA,
// bit 2 ends start-up at once, bit 3 keeps the console output detached, and
// CommandFlagExamineMessages (0x10) makes a result of 0 become 1 when an
// error was logged (from any thread) while the command ran; its errors and
// warnings are gathered into StartupErrorReporter's lists.
#include <cstdint>

#include "host/objects/objects.h"
#include "core/containers/string.h"

inline constexpr uint32_t CommandFlagRunFlagB = 0x1;
inline constexpr uint32_t CommandFlagRunFlagA = 0x2;
inline constexpr uint32_t CommandFlagEndStartup = 0x4;
inline constexpr uint32_t CommandFlagDetachedConsole = 0x8;
inline constexpr uint32_t CommandFlagExamineMessages = 0x10;

class CommandObject : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(CommandObject, ReflectedObject)

 public:
  CommandObject() = default;

  // Called on the class default object with the command text.
  virtual void InitializeCommand(const String& CommandText) { (void)CommandText; }
  // Runs the command; the result becomes the process result.
  virtual int32_t Run(const String& CommandText) {
    (void)CommandText;
    return 0;
  }

  uint32_t Flags = 0;
};
