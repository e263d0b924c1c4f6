#pragma once
// The text form of a Guid: format 0 is its four words as 32 upper-case hex
// digits, first word first, without separators.
#include "core/containers/string.h"
#include "host/io/format_version.h"

String& GuidToString(const Guid& Id, String& Out, int32_t Format = 0);
