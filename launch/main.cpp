// The application's entry point: keeps the process's arguments for the
// platform layer, starts every module the program links, reads controllers
// through the hidraw nodes, and enters the system through ProcessEntry.
#include "launch/application.h"
#include "launch/startup_modules.h"
#include "platform/command_line.h"
#include "platform/hidraw_source.h"

int main(int ArgumentCount, char** Arguments) {
  SetProcessArguments(ArgumentCount, Arguments);
  // The program starts every module it links.
  SetStartsEveryModule(true);
  HidrawRawInputSource Controllers;
  SetRawInputDeviceSource(&Controllers);
  const int Result = ProcessEntry(nullptr, nullptr, nullptr, 0);
  SetRawInputDeviceSource(nullptr);
  return Result;
}
