#pragma once
#include "platform/thread.h"
#include "core/uses_host.h"
