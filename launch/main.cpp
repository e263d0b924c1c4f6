// The application's entry point: keeps the process's arguments for the
// platform layer, reads controllers through the hidraw nodes, and enters the
// system through ProcessEntry.
#include "launch/application.h"
#include "platform/command_line.h"
#include "platform/hidraw_source.h"

int main(int ArgumentCount, char** Arguments) {
  SetProcessArguments(ArgumentCount, Arguments);
  HidrawRawInputSource Controllers;
  SetRawInputDeviceSource(&Controllers);
  const int Result = ProcessEntry(nullptr, nullptr, nullptr, 0);
  SetRawInputDeviceSource(nullptr);
  return Result;
}
