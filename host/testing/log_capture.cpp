#include "host/testing/log_capture.h"

namespace detail {
extern std::vector<std::u16string>* CapturedWarnings;
}

ScopedWarningCapture::ScopedWarningCapture() : Previous(detail::CapturedWarnings) {
  detail::CapturedWarnings = &Captured;
}

ScopedWarningCapture::~ScopedWarningCapture() { detail::CapturedWarnings = Previous; }

bool ScopedWarningCapture::Contains(std::u16string_view Text) const {
  for (const std::u16string& Line : Captured) {
    if (Line.find(Text) != std::u16string::npos) return true;
  }
  return false;
}
