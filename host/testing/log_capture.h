#pragma once
// Captures the warnings the registries of host/ log, for tests that check a
// log line (for example the file and line of a malformed configuration line).
#include <string>
#include <vector>

class ScopedWarningCapture {
 public:
  ScopedWarningCapture();
  ~ScopedWarningCapture();
  ScopedWarningCapture(const ScopedWarningCapture&) = delete;
  ScopedWarningCapture& operator=(const ScopedWarningCapture&) = delete;

  const std::vector<std::u16string>& Lines() const { return Captured; }
  // True when some captured line contains Text.
  bool Contains(std::u16string_view Text) const;

 private:
  std::vector<std::u16string> Captured;
  std::vector<std::u16string>* Previous;
};
