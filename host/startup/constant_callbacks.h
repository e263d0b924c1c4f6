#pragma once
// Small operations handed out as callbacks, with one overload per callback
// type they are passed as, so that every user of one overload shares its one
// address: besides the forms without arguments, the environment hook and
// compile filter of GPU program types, the text-command handler and the
// script bytecode handler. Kept
// free of includes: tables of declarations name them by address.
struct ProgramPermutation;
class CompilationEnvironment;
class LogSink;
struct BytecodeFrame;

inline void DoNothing() {}
inline void DoNothing(const ProgramPermutation&, CompilationEnvironment&) {}
// The script bytecode handler of codes that do nothing.
inline void DoNothing(BytecodeFrame&) {}
// The construction hook shared references call: three arguments, no work.
inline void DoNothingThreeArguments(void*, void*, void*) {}
inline void* ReturnNull() { return nullptr; }
inline bool ReturnTrue() { return true; }
inline bool ReturnTrue(const ProgramPermutation&) { return true; }
inline bool ReturnFalse() { return false; }
inline bool ReturnFalse(const ProgramPermutation&) { return false; }
inline bool ReturnFalse(void*, const char16_t*, LogSink*) { return false; }
