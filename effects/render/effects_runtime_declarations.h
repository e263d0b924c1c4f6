#pragma once
// The start-up declarations of the effects runtime module: its factory, its
// settings, its name constants, its wide-string constants and its lock, all
// from one table that a static initializer walks before main (so that the
// table can be counted). The two console commands of the component code
// are declared with their handlers.
#include <cstdint>

#include "core/containers/string.h"
#include "host/text/names.h"

class SettingEntry;
class World;

enum class EffectsDeclarationKind : uint8_t {
  ModuleRegistration,
  Lock,
  NarrowName,   // an InternedName from 8-bit text
  WideName,     // an InternedName from UTF-16 text
  WideString,   // a String global
  BoundInt32,
  BoundFloat,
  Int32Setting, // with a default, read through its live-value pointer
  Command,
  WorldCommand,  // a command with the world as its argument
};

struct EffectsDeclaration {
  EffectsDeclarationKind Kind;
  const char16_t* Name;      // setting, command or module name; wide texts
  const char* NarrowText;    // narrow names
  uint32_t Flags;
  const char16_t* Help;
  void* Target;              // the bound variable, name, string, lock or live-pointer slot
  void (*Changed)(SettingEntry& Entry);
  void (*Command)();
  int32_t Default;           // Int32Setting
  bool OutsideReaders;       // read by code outside the effects runtime
  void (*WorldCommand)(World* Scene);
};

extern const EffectsDeclaration EffectsRuntimeDeclarations[];
extern const int32_t EffectsRuntimeDeclarationCount;

// Name and string constants the table fills.
extern InternedName TraceSecondTag;
extern InternedName WaveformSampleFunctionName;
extern InternedName WaveformChannelCountFunctionName;
extern InternedName SpectrumSampleFunctionName;
extern InternedName SpectrumChannelCountFunctionName;
extern String AudioParameterPrefixes[5];
inline constexpr int32_t ForceDragFunctionCount = 7;
extern InternedName ForceDragFunctionNames[ForceDragFunctionCount];
extern InternedName PreviewGridEventNames[4];
extern InternedName ProviderRecordsEventName;
