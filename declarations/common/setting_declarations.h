#pragma once
// The further shapes of the host modules' setting and command declarations:
// console commands of every callable kind, change callbacks, registered
// settings, the service object's command, settings whose help text is a
// display text or formatted at start-up, names read from module globals,
// callbacks set on bound entries, String defaults widened from 8-bit text or
// taken from a module constant, and the holder-less forms. A record names
// what the declaration passes; DeclareModuleSetting runs it.
#include <cstdint>

#include "declarations/gpu/declaration_records.h"
#include "host/startup/settings.h"

enum class SettingHelpForm : uint8_t {
  Literal,    // Help as it is (null: the shared empty text)
  Display,    // a display text of Help, HelpShared and HelpShown; the registry gets its shown text
  Formatted,  // Help formatted with FormatValue into a temporary String
};

enum class CommandCallableForm : uint8_t {
  Function,   // the operation's Run function
  Lambda,     // MakeLambda builds a lambda of the module into the callable
  DoNothing,  // a function that ignores its arguments
};

struct SettingExtraRecord {
  SettingHelpForm HelpForm;
  const char16_t* HelpShared;
  const char16_t* HelpShown;
  double FormatValue;
  const char16_t* const* NameFrom;  // non-null: the name is the text this module global points at
  uint8_t Operation;                // commands 14 to 19, change callbacks 11
  CommandCallableForm Callable;
  void (*Run19)();
  void (*Run18)(const DynArray<String>&);
  void (*Run17)(World*);
  void (*Run16)(const DynArray<String>&, World*);
  void (*Run15)(const SettingCommandArgs&);
  void (*Run14)(LogSink*);
  void (*MakeLambda)(void* Callable);     // into the BoundFunction of Operation's signature
  void (*EntryCallback)(SettingEntry&);   // set on the entry right after its registration
  int32_t Value;                          // registered settings: the four numbers
  int32_t Second;
  int32_t Third;
  uint8_t Flag;
  const char* NarrowDefault;  // a String default widened from these bytes (NarrowCount, zero included)
  int32_t NarrowCount;
  void* StringStorage;     // a module String: the constant passed as the default, or the bound variable
  uint64_t* OutHandle;     // the setting-and-callback shape: where the callback's handle goes
  void* CallableStorage;   // its BoundFunction, kept for the whole process
  uint8_t WithOperation;   // its setting: 7 binds IntVariable, 3 takes IntDefaultFrom's content
  int32_t* Runs;           // what the module's function, lambda or callback counts its calls in
  // A bound float's change callback held by a bound-call global of its
  // module (a SettingEntryCallback, built before this declaration): the
  // entry keeps a copy of it. Null: EntryCallback, or none.
  const void* EntryCallbackObject = nullptr;
};

// Storage of the setting-and-callback shape's callable and of a module
// String (a RegisteredSetting's is RegisteredSettingStorageSize).
inline constexpr int32_t CallableStorageSize = 16;
inline constexpr int32_t StringConstantStorageSize = 16;

// Runs a declaration of the kinds from BindString on, or one of the earlier
// kinds that carries an Extra record.
void DeclareModuleSetting(const SettingRecord& Record);

// True when what the record declared is in the process registry: its
// entry by name, or a change callback by its handle.
bool IsSettingDeclared(const SettingRecord& Record);

// The service object behind the one service-object command: a cleared
// field, two callables bound to the object itself, two cleared words.
class CommandServiceObject {
 public:
  CommandServiceObject();
  void Refresh();
  void Reset();
  void HandleCommand(const DynArray<String>& Arguments);

  uint8_t Cleared[16] = {};
  CommandNoArguments RefreshCallable;
  CommandNoArguments ResetCallable;
  uint64_t Words[2] = {};
  int32_t CommandCalls = 0;
  int32_t Refreshes = 0;
};
// The object, made by the first declaration that needs it (null before).
CommandServiceObject* GetCommandServiceObject();
