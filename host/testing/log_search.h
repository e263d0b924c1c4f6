#pragma once
// Looks for a text in the lines a LogCapture kept.
#include <string>
#include <string_view>

#include "host/testing/log_capture.h"

inline bool LogContains(const LogCapture& Capture, std::u16string_view Text) {
  for (const std::u16string& Line : Capture.Texts()) {
    if (Line.find(Text) != std::u16string::npos) return true;
  }
  return false;
}
