#pragma once
// Text services on String: printf-style formatting and the comparison rule.
//
// FormatString(Out, format, values...) formats with the host formatter (see
// core/format.h for the conversions) and replaces Out's text with the
// result, sized exactly; it returns Out. A String passes as its text (%s),
// and Out may itself be one of the values. A null format gives an empty text.
#include "core/format.h"
#include "core/text_compare.h"
#include "core/containers/string.h"


String& FormatStringArgs(String& Out, const char16_t* Format, const FormatArgument* Args, size_t ArgCount);

template <typename... Values>
String& FormatString(String& Out, const char16_t* Format, const Values&... Arguments) {
  const FormatArgument Args[] = {FormatArgument(Arguments)..., FormatArgument()};
  return FormatStringArgs(Out, Format, Args, sizeof...(Values));
}
