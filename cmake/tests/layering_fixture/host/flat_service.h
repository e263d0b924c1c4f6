#pragma once
#include "host/text/names.h"
