#pragma once
// The particle module's static tables about its 75 well-known attributes:
// five lists, an alias map, two description maps, the default texts and
// default-valued variables, the suffixed counterparts and a metadata record
// per listed attribute. They live for the whole process; the builder fills
// each table once, only while it is empty.
#include "effects/runtime/keyed_maps.h"
#include "effects/runtime/vm_variable.h"

extern VmVariableArray StaticAttributeListA;  // 38 engine, owner and system attributes
extern VmVariableArray StaticAttributeListB;  // 1: the emitter's spawn info
extern VmVariableArray StaticAttributeListC;  // 5: system state flags and the emitter's state
extern VmVariableArray StaticAttributeListD;  // 28 particle attributes
extern VmVariableArray StaticAttributeListE;  // 2: position, then the identifier

extern NameVariableMap AttributeAliasMap;
extern VariableTextMap AttributeDescriptionMapA;
extern VariableTextMap AttributeDescriptionMapD;
extern VariableStringMap AttributeDefaultTextMap;
extern VariablePairMap AttributeDefaultValueMap;
extern VariablePairMap AttributeCounterpartMap;
extern VariableMetadataMap AttributeMetadataMap;

// The text every counterpart's name ends in.
inline constexpr const char16_t* AttributeCounterpartSuffix = u"Value";

// A copy of Source (name, type pair, value) whose name is Source's name text
// followed by AttributeCounterpartSuffix.
VmVariable& CopyVariableWithNameSuffix(VmVariable& Out, const VmVariable& Source);

// Fills every empty table from the well-known attributes; nothing while
// they have no names yet. Safe from several threads at once: the first
// complete call builds, the others wait for it, and later calls return at
// once.
void BuildStaticAttributeVariableMaps();
// Empties every table, so that the next call builds them again (for tests
// that change the VM's type pairs under the attributes).
void ResetStaticAttributeTables();
