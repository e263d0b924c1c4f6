#pragma once
// Reads back what a provider's per-dispatch setting recorded on a command
// list: the view bound to each resource index, and the first word of every
// loose value set, in recording order.
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "host/render/render_commands.h"

// Index k holds the view of the last bind to resource index k (null: none
// bound); binds at or above IndexCount are left out.
inline std::vector<const GpuShaderView*> BoundResourceViews(const GpuCommandList& Commands, int32_t IndexCount) {
  std::vector<const GpuShaderView*> Views(size_t(IndexCount), nullptr);
  for (const GpuCommand& Command : Commands.GetCommands())
    if (const auto* Set = std::get_if<GpuSetResourceViewCommand>(&Command))
      if (Set->ResourceIndex >= 0 && Set->ResourceIndex < IndexCount) Views[size_t(Set->ResourceIndex)] = Set->View;
  return Views;
}

inline std::vector<uint32_t> ParameterValueWords(const GpuCommandList& Commands) {
  std::vector<uint32_t> Words;
  for (const GpuCommand& Command : Commands.GetCommands())
    if (const auto* Set = std::get_if<GpuSetParameterValueCommand>(&Command)) {
      uint32_t Word;
      std::memcpy(&Word, Commands.GetValueBytes(Set->ValueOffset), 4);
      Words.push_back(Word);
    }
  return Words;
}

// Every recorded command as its one-line text, in order.
inline std::vector<std::string> GpuCommandLines(const GpuCommandList& Commands) {
  std::vector<std::string> Lines;
  for (const GpuCommand& Command : Commands.GetCommands()) {
    const String Text = DescribeGpuCommand(Commands, Command);
    std::string Line;
    for (const char16_t* C = Text.GetText(); *C; ++C) Line += char(*C);
    Lines.push_back(Line);
  }
  return Lines;
}
