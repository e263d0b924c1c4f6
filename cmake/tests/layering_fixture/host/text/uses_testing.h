#pragma once
#include "host/testing/log_capture.h"
