#pragma once
#include "host/settings.h"
