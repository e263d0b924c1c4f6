#pragma once
// CreateGuid: a new random 16-byte identifier (version 4 layout), distinct
// from every other one this process makes, never the zero Guid. Thread safe.
#include "host/format_version.h"

Guid CreateGuid();
