#pragma once
#include "host/startup/settings.h"
