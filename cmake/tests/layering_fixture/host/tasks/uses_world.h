#pragma once
#include "host/world/world.h"
