#pragma once
#include "host/world/world.h"
#include "host/text/names.h"
