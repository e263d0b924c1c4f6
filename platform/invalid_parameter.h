#pragma once
// The run-time's invalid-parameter handler.
//
// The run-time's checked helpers (the buffer and stream printers of the
// launch module, for example) call InvokeInvalidParameter when a caller hands
// them a parameter they cannot work with (a null format, a null buffer with a
// non-zero capacity). That calls the installed handler with the expression,
// function and file texts (any of them may be null) and the line; when no
// handler is installed, or the handler returns, the process ends at once
// with exit status InvalidParameterExitCode and no core dump, as the
// run-time's default does. Tests install a handler that throws to leave the
// failing call.
// Threads: the handler is one process-wide pointer, read and swapped
// atomically; install it at start-up.
#include <cstdint>

using InvalidParameterHandlerFunction = void (*)(const char16_t* Expression, const char16_t* Function,
                                                 const char16_t* File, uint32_t Line, uintptr_t Reserved);

inline constexpr int InvalidParameterExitCode = 4;

// Installs Handler (null: the default) and returns the previous one.
InvalidParameterHandlerFunction SetInvalidParameterHandler(InvalidParameterHandlerFunction Handler);
InvalidParameterHandlerFunction GetInvalidParameterHandler();

[[noreturn]] void InvokeInvalidParameter(const char16_t* Expression, const char16_t* Function,
                                         const char16_t* File, uint32_t Line);
