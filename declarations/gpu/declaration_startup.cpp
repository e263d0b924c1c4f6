// The one start-up initializer of the declarations: runs every unit, in the
// start-up order of the unit list, before main. Its priority puts it ahead
// of every initializer of default priority whatever the link order; it runs
// after the host tables that are filled with a higher priority
// (host/render/platform_features.cpp). Every registry it reaches is made on first
// use.
#include "declarations/gpu/declaration_runner.h"

namespace {
struct RunDeclarations {
  RunDeclarations() { RunAllDeclarationUnits(); }
} Declarations __attribute__((init_priority(200)));
}  // namespace
