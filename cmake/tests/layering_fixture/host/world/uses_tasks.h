#pragma once
#include "host/tasks/task_graph.h"
#include "host/text/names.h"
