/*
 * Holds the process-wide handler in one atomic pointer, runs it on a bad parameter, and ends the
 * process if it returns.
 */
#include "platform/invalid_parameter.h"

#include <unistd.h>

#include <atomic>

namespace {
// constinit sets this before any dynamic initialiser runs, so a handler installed during start-up
// is not overwritten.
constinit std::atomic<InvalidParameterHandlerFunction> InstalledHandler{nullptr};
}  // namespace

InvalidParameterHandlerFunction SetInvalidParameterHandler(InvalidParameterHandlerFunction Handler) {
  return InstalledHandler.exchange(Handler);
}

InvalidParameterHandlerFunction GetInvalidParameterHandler() { return InstalledHandler.load(); }

void InvokeInvalidParameter(const char16_t* Expression, const char16_t* Function, const char16_t* File,
                            uint32_t Line) {
  if (InvalidParameterHandlerFunction Handler = InstalledHandler.load()) {
    Handler(Expression, Function, File, Line, 0);
  }
  static const char Message[] = "invalid parameter passed to a run-time function\n";
  [[maybe_unused]] const ssize_t Ignored = write(2, Message, sizeof(Message) - 1);
  // _exit skips atexit handlers and stream flushing.
  _exit(InvalidParameterExitCode);
}
