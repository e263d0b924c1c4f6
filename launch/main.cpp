// The application's entry point: keeps the process's arguments for the
// platform layer and enters the system through ProcessEntry.
#include "launch/application.h"
#include "platform/command_line.h"

int main(int ArgumentCount, char** Arguments) {
  SetProcessArguments(ArgumentCount, Arguments);
  return ProcessEntry(nullptr, nullptr, nullptr, 0);
}
