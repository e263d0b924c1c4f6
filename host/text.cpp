#include "host/text.h"

#include <utility>

#include "core/diagnostics.h"

String& FormatStringArgs(String& Out, const char16_t* Format, const FormatArgument* Args, size_t ArgCount) {
  // Formatted aside first, so that Out may also be one of the arguments.
  InlineFormatBuffer<256> Buffer;
  FormatTextInto(Buffer, Format, Args, ArgCount);
  if (Buffer.Truncated() || Buffer.Count >= size_t(INT32_MAX)) {
    ReportFatalError(__FILE__, __LINE__, u"FormatString: out of memory for %llu characters", Buffer.Needed);
    BreakAfterFatalError();
    Out.Empty();
    return Out;
  }
  Out = String(Buffer.Data, int32_t(Buffer.Count));
  return Out;
}
