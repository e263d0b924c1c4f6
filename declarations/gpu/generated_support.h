#pragma once
// What the generated declaration sources include, kept light: the records
// and the runner's generic callback bodies, the constant callbacks their
// declarations pass and the effect module's shared program entries.
#include "declarations/gpu/declaration_runner.h"
#include "effects/render/gpu_program_entries.h"
#include "host/startup/constant_callbacks.h"
#include "declarations/common/derived_colors.h"
#include "declarations/common/module_factories.h"
#include "declarations/common/text_declarations.h"
#include "host/text/declared_texts.h"
#include "host/vm/bytecode_handlers.h"
#include "host/startup/host_steps.h"
#include "host/startup/startup_variables.h"

#include <string>

// The text the members of type code 6 share.
inline constexpr char16_t KindTextOfType6[] = u"ResourceBinding";
