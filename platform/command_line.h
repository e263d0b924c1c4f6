#pragma once
// The process command line and its splitting into arguments.
//
// The process's arguments are kept from main (SetProcessArguments, UTF-8,
// converted to UTF-16 with malformed bytes read as U+FFFD). GetCommandLineW
// joins them into one text by the quoting rules below, and
// CommandLineToArgvW splits a text by the same rules, so splitting the joined
// text gives back the arguments exactly.
//
// Splitting rules (blanks are space and tab):
// - blanks outside quotes separate arguments; runs of blanks count as one,
//   and blanks before the first and after the last argument are ignored;
// - a double quote toggles quoting; inside quotes, two quotes in a row give
//   one literal quote and stay inside;
// - 2n backslashes before a quote give n backslashes and the quote toggles;
//   2n+1 backslashes before a quote give n backslashes and a literal quote;
// - backslashes not followed by a quote are literal;
// - an empty pair of quotes is an empty argument.
// The program path is split by the same rules as every other argument.
//
// Validated: everything (any text splits). Trusted: the arguments given to
// SetProcessArguments live while the call runs.
// Threads: SetProcessArguments runs once on the main thread before the
// others are called.
#include <cstdint>
#include <string>
#include <string_view>

// Keeps a copy of main's arguments (the first is the program path).
void SetProcessArguments(int ArgumentCount, const char* const* Arguments);

// The joined command line: the empty text until SetProcessArguments ran. The
// text lives until the next SetProcessArguments.
const char16_t* GetCommandLineW();

// Splits CommandLine into a vector of ArgumentCount zero-terminated texts,
// held in one block that the caller releases with LocalFree. An empty (or
// all-blank) text gives one argument, the program path (the first process
// argument, or the running executable's path). Null, with
// ErrorInvalidParameter, when CommandLine or ArgumentCount is null or the
// program path is unknown; ErrorNotEnoughMemory when the block cannot be
// made.
char16_t** CommandLineToArgvW(const char16_t* CommandLine, int32_t* ArgumentCount);

// Releases a block from CommandLineToArgvW; returns null (always succeeds).
void* LocalFree(void* Block);

// Appends Argument to Line so that splitting gives it back as one argument:
// unchanged when it is not empty and holds no blank and no quote, otherwise
// quoted, with every quote escaped and the backslashes before a quote (or
// before the closing quote) doubled.
void AppendCommandLineArgument(std::u16string& Line, std::u16string_view Argument);

// True for the two blanks that separate arguments.
inline bool IsCommandLineBlank(char16_t Unit) { return Unit == u' ' || Unit == u'\t'; }
