/*
 * Turns setting records into registry calls and builds the object holding each result in the
 * storage the record names. DeclareModuleSetting resolves name, default and help text, then
 * branches on the record's kind; commands leave early through a path that picks the registry
 * operation by number. Holders with a destructor get an exit step to run it, while plain pointer
 * globals get none. IsSettingDeclared resolves the name by the same rule and asks the registry
 * whether the declaration took effect. One command service object, made on first need, is shared
 * by the records that use it.
 */
#include "declarations/common/setting_declarations.h"

#include <new>

#include "host/text/display_text.h"
#include "host/startup/exit_list.h"
#include "host/text/names.h"
#include "host/startup/setting_holder.h"
#include "host/text/text.h"
#include "host/startup/constant_callbacks.h"

// Records supply raw storage of fixed sizes and the objects are placed into it, so a type that
// grows too large must fail here and not overwrite its neighbours.
static_assert(sizeof(RegisteredSetting) <= RegisteredSettingStorageSize);
static_assert(sizeof(SettingsCallback) <= CallableStorageSize);
static_assert(sizeof(String) <= StringConstantStorageSize);
static_assert(sizeof(ChangeCallbackHolder) <= SettingHolderSize);
static_assert(sizeof(SettingHolder<bool>) <= SettingHolderSize);
static_assert(sizeof(SettingEntry*) <= SettingHolderSize && sizeof(float*) <= SettingHolderSize);

namespace {

// Runs the destructor and frees nothing, because the storage belongs to the record. T must be the
// type that was built there, as the void pointer cannot be checked.
template <typename T>
void DestroyModuleGlobal(void* Global) {
  static_cast<T*>(Global)->~T();
}

// The commands bound to the do-nothing function take their operation's
// arguments and leave them alone.
template <typename... Arguments>
void IgnoreCommandArguments(Arguments...) {}

// The temporary callable of a command: the module's function, the
// do-nothing one, or the module's lambda. Left empty when its block cannot
// be allocated; the registry then keeps an empty command.
template <typename CallableType, typename Function>
CallableType MakeCommandCallable(const SettingExtraRecord& Extra, Function Run, Function Ignore) {
  CallableType Callable;
  switch (Extra.Callable) {
    case CommandCallableForm::Function: Callable = CallableType::CreateFunction(Run); break;
    case CommandCallableForm::DoNothing: Callable = CallableType::CreateFunction(Ignore); break;
    case CommandCallableForm::Lambda:
      // A record without a lambda maker also leaves the callable empty, and the command is
      // registered all the same.
      if (Extra.MakeLambda) Extra.MakeLambda(&Callable);
      break;
  }
  return Callable;
}

// Registers a command through its operation; the temporary callable is
// destroyed right after the call (the registry keeps its own copy).
template <typename CallableType, typename Function>
SettingEntry* RegisterThrough(SettingEntry* (SettingsRegistry::*Operation)(const char16_t*, const char16_t*,
                                                                            const CallableType&, uint32_t),
                              SettingsRegistry& Registry, const char16_t* Name, const char16_t* Help,
                              const SettingExtraRecord& Extra, Function Run, Function Ignore, uint32_t Flags) {
  CallableType Callable = MakeCommandCallable<CallableType>(Extra, Run, Ignore);
  SettingEntry* Entry = (Registry.*Operation)(Name, Help, Callable, Flags);
  Callable.Destroy();
  return Entry;
}

SettingEntry* RegisterModuleCommand(SettingsRegistry& Registry, const char16_t* Name, const char16_t* Help,
                                    const SettingExtraRecord& Extra, uint32_t Flags) {
  // The number settles three things that must agree: the registry method, the Run field read from
  // the record and the arguments the ignoring function accepts. A record with 18 uses Run18 and
  // its other Run fields are not read. A number outside 14 to 18 registers a command without
  // arguments from Run19.
  switch (Extra.Operation) {
    case 14:
      return RegisterThrough(&SettingsRegistry::RegisterCommandWithOutput, Registry, Name, Help, Extra, Extra.Run14,
                             &IgnoreCommandArguments<LogSink*>, Flags);
    case 15:
      return RegisterThrough(&SettingsRegistry::RegisterCommandWithAll, Registry, Name, Help, Extra, Extra.Run15,
                             &IgnoreCommandArguments<const SettingCommandArgs&>, Flags);
    case 16:
      return RegisterThrough(&SettingsRegistry::RegisterCommandWithArgumentsAndWorld, Registry, Name, Help, Extra,
                             Extra.Run16, &IgnoreCommandArguments<const DynArray<String>&, World*>, Flags);
    case 17:
      return RegisterThrough(&SettingsRegistry::RegisterCommandWithWorld, Registry, Name, Help, Extra, Extra.Run17,
                             &IgnoreCommandArguments<World*>, Flags);
    case 18:
      return RegisterThrough(&SettingsRegistry::RegisterCommandWithArguments, Registry, Name, Help, Extra, Extra.Run18,
                             &IgnoreCommandArguments<const DynArray<String>&>, Flags);
    default:
      // Run and Ignore share one template parameter, so the cast gives DoNothing exactly the type
      // void (*)().
      return RegisterThrough(&SettingsRegistry::RegisterCommand, Registry, Name, Help, Extra, Extra.Run19,
                             static_cast<void (*)()>(&DoNothing), Flags);
  }
}

// The help text a declaration passes, valid while it registers: a display
// text's shown text, or a text formatted at start-up; an empty one is the
// shared empty text, never null.
class DeclarationHelp {
 public:
  DeclarationHelp(const SettingRecord& Record, const SettingExtraRecord* Extra) {
    // A missing extra record selects Literal, which is why the two other branches can read Extra
    // without testing it.
    const SettingHelpForm Form = Extra ? Extra->HelpForm : SettingHelpForm::Literal;
    if (Form == SettingHelpForm::Display) {
      DisplayText::InitFromLiterals(Display, TextOrEmpty(Record.Help), TextOrEmpty(Extra->HelpShared),
                                    TextOrEmpty(Extra->HelpShown));
      // Made owns the characters that Text points into, so this object has to stay alive and in
      // place until the registry call returns.
      Made = Display.ToString();
      Text = Made.GetLength() ? Made.GetText() : SharedEmptyText;
    } else if (Form == SettingHelpForm::Formatted) {
      // Here the record's help is the format and FormatValue its one argument.
      FormatString(Made, TextOrEmpty(Record.Help), Extra->FormatValue);
      Text = Made.GetLength() ? Made.GetText() : SharedEmptyText;
    } else {
      Text = TextOrEmpty(Record.Help);
    }
  }
  const char16_t* Get() const { return Text; }

 private:
  static const char16_t* TextOrEmpty(const char16_t* Value) { return Value ? Value : SharedEmptyText; }
  DisplayText Display;
  String Made;
  const char16_t* Text = SharedEmptyText;
};

// A String default widened from an 8-bit literal: one unit per byte, a byte
// with its top bit set becoming '?'.
String WidenedDefault(const SettingExtraRecord& Extra) {
  // NarrowCount includes the terminator: a three-letter literal has 4, and the String gets 3
  // units. A count of 40 is cut to 32 and gives 31 units. A count of 1 or less, or a failed
  // widening, gives an empty String.
  constexpr int32_t MostUnits = 32;
  char16_t Units[MostUnits] = {};
  const int32_t Count = Extra.NarrowCount < MostUnits ? Extra.NarrowCount : MostUnits;
  if (Count <= 1 || !WidenNarrowChars(Units, Count, Extra.NarrowDefault, Count, u'?')) return String();
  return String(Units, Count - 1);
}

// Raw aligned storage delays construction until a service command is declared. The pointer below
// is both the access path and the mark that the object exists.
alignas(CommandServiceObject) unsigned char ServiceObjectStorage[sizeof(CommandServiceObject)];
CommandServiceObject* ServiceObject = nullptr;

CommandServiceObject& MakeCommandServiceObject() {
  if (!ServiceObject) {
    ServiceObject = ::new (ServiceObjectStorage) CommandServiceObject();
    // The step ignores its argument and works on the pointer, so null is passed. Clearing the
    // pointer afterwards lets a later declaration build the object again in the same storage.
    RegisterExitStep(
        [](void*) {
          ServiceObject->~CommandServiceObject();
          ServiceObject = nullptr;
        },
        nullptr);
  }
  return *ServiceObject;
}

}  // namespace

// Both callables hold this object's address, so it must not be copied or moved; building it in
// static storage keeps the address fixed.
CommandServiceObject::CommandServiceObject()
    : RefreshCallable(CommandNoArguments::CreateObject(this, &CommandServiceObject::Refresh)),
      ResetCallable(CommandNoArguments::CreateObject(this, &CommandServiceObject::Reset)) {}

void CommandServiceObject::Refresh() { ++Refreshes; }
void CommandServiceObject::Reset() { Refreshes = 0; }
void CommandServiceObject::HandleCommand(const DynArray<String>& Arguments) {
  // Counts each command, whichever branch follows. Two refreshing commands and then a reset add 3
  // to CommandCalls and leave Refreshes at 0.
  ++CommandCalls;
  // "reset" clears the count the refresh callable keeps; anything else refreshes.
  if (Arguments.GetCount() > 0 && Arguments[0] == u"reset") {
    ResetCallable.ExecuteIfBound();
  } else {
    RefreshCallable.ExecuteIfBound();
  }
}

// Null until the first service command is declared, and again after the exit step has run.
CommandServiceObject* GetCommandServiceObject() { return ServiceObject; }

bool IsSettingDeclared(const SettingRecord& Record) {
  SettingsRegistry& Registry = GetSettingsRegistry();
  // This kind has no name to look up; the handle kept in its built holder identifies it.
  if (Record.Kind == SettingDeclarationKind::ChangeCallback) {
    return Registry.HasCallback(static_cast<const ChangeCallbackHolder*>(Record.Holder)->GetHandle());
  }
  const char16_t* Name = Record.Extra && Record.Extra->NameFrom ? *Record.Extra->NameFrom : Record.Name;
  if (!Registry.FindByName(Name)) return false;
  // The setting alone is not enough for this kind: its callback must be registered too, under the
  // handle that the declaration wrote to OutHandle. Such a record must therefore have an extra
  // record.
  return Record.Kind != SettingDeclarationKind::SettingWithCallback || Registry.HasCallback(*Record.Extra->OutHandle);
}

void DeclareModuleSetting(const SettingRecord& Record) {
  // Stands in for a missing extra record, so the code below can read its fields without null tests
  // and finds them empty.
  static const SettingExtraRecord NoExtra{};
  const SettingExtraRecord& Extra = Record.Extra ? *Record.Extra : NoExtra;
  const char16_t* Name = Extra.NameFrom ? *Extra.NameFrom : Record.Name;
  // The source variable is read now, once, so it must have its value before this declaration runs.
  // Later changes to it do not alter the default.
  const int32_t IntDefault = Record.IntDefaultFrom ? *Record.IntDefaultFrom : Record.IntDefault;
  // A command's callable is made before its help text, as the module does.
  if (Record.Kind == SettingDeclarationKind::Command) {
    const DeclarationHelp Help(Record, Record.Extra);
    SettingsRegistry& Registry = GetSettingsRegistry();
    ::new (Record.Holder) SettingRegistration(RegisterModuleCommand(Registry, Name, Help.Get(), Extra, Record.Flags));
    RegisterExitStep(&DestroyModuleGlobal<SettingRegistration>, Record.Holder);
    return;
  }
  // Lives to the end of the function, so the text stays valid through whichever registry call the
  // switch makes.
  const DeclarationHelp Help(Record, Record.Extra);
  SettingsRegistry& Registry = GetSettingsRegistry();
  // A case that breaks has built a SettingRegistration and shares the exit step after the switch.
  // A case that returns has dealt with its own holder. A new kind with another holder type must
  // return, or the wrong destructor would run on it at exit.
  switch (Record.Kind) {
    case SettingDeclarationKind::Int:
      ::new (Record.Holder) SettingHolder<int32_t>(Registry.RegisterInt32Setting(Name, IntDefault, Help.Get(), Record.Flags));
      RegisterExitStep(&DestroyModuleGlobal<SettingHolder<int32_t>>, Record.Holder);
      return;
    // Registers the same integer setting as the case above, but the holder is a plain
    // registration.
    case SettingDeclarationKind::IntEntry:
      ::new (Record.Holder) SettingRegistration(Registry.RegisterInt32Setting(Name, IntDefault, Help.Get(), Record.Flags));
      break;
    case SettingDeclarationKind::IntEntryPointer:
      // A plain global: nothing removes the entry at exit.
      *static_cast<SettingEntry**>(Record.Holder) = Registry.RegisterInt32Setting(Name, IntDefault, Help.Get(), Record.Flags);
      return;
    // Stores the address of the entry's float, so readers reach the value without a lookup. The
    // global is a bare pointer and needs no exit step.
    case SettingDeclarationKind::FloatValuePointer:
      *static_cast<float**>(Record.Holder) =
          Registry.RegisterFloatSetting(Name, Record.FloatDefault, Help.Get(), Record.Flags)->GetFloatPointer();
      return;
    case SettingDeclarationKind::Float:
      ::new (Record.Holder) SettingHolder<float>(Registry.RegisterFloatSetting(Name, Record.FloatDefault, Help.Get(), Record.Flags));
      RegisterExitStep(&DestroyModuleGlobal<SettingHolder<float>>, Record.Holder);
      return;
    // The integer default doubles as the flag: 0 gives 0, and any other value, such as 5, gives 1.
    case SettingDeclarationKind::Bool:
      ::new (Record.Holder)
          SettingHolder<bool>(Registry.RegisterBoolSetting(Name, uint8_t(IntDefault != 0), Help.Get(), Record.Flags));
      RegisterExitStep(&DestroyModuleGlobal<SettingHolder<bool>>, Record.Holder);
      return;
    case SettingDeclarationKind::String: {
      SettingEntry* Entry = nullptr;
      if (Extra.StringStorage) {
        // The module's constant, filled with the empty name's text just
        // before: the registry gets it by address and keeps a copy.
        String* Constant = ::new (Extra.StringStorage) String();
        InternedName().ToString(*Constant);
        RegisterExitStep(&DestroyModuleGlobal<String>, Extra.StringStorage);
        Entry = Registry.RegisterStringSetting(Name, Constant, Help.Get(), Record.Flags);
      } else {
        // The sources rank in this order: the module's own storage above, then the 8-bit literal,
        // then the 16-bit default, then an empty String. A record that sets both literals uses the
        // 8-bit one.
        const String Default = Extra.NarrowDefault ? WidenedDefault(Extra)
                               : Record.StringDefault ? String(Record.StringDefault)
                                                      : String();
        // Default ends with this block, so its address serves for the call alone and the registry
        // must copy the text.
        Entry = Registry.RegisterStringSetting(Name, &Default, Help.Get(), Record.Flags);
      }
      ::new (Record.Holder) SettingHolder<String>(Entry);
      RegisterExitStep(&DestroyModuleGlobal<SettingHolder<String>>, Record.Holder);
      return;
    }
    case SettingDeclarationKind::Text:
      ::new (Record.Holder) SettingRegistration(Registry.RegisterTextSetting(
          Name, Record.StringDefault ? Record.StringDefault : SharedEmptyText, Help.Get(), Record.Flags));
      break;
    case SettingDeclarationKind::BindInt:
    case SettingDeclarationKind::BindFloat:
    // The kind decides which variable pointer is read, so the record must fill the one that
    // matches. The registry is given the variable's address and not a value, so the variable must
    // outlive the binding.
    case SettingDeclarationKind::BindBool: {
      SettingEntry* Entry =
          Record.Kind == SettingDeclarationKind::BindInt ? Registry.BindInt32Variable(Name, Record.IntVariable, Help.Get(), Record.Flags)
          : Record.Kind == SettingDeclarationKind::BindFloat
              ? Registry.BindFloatVariable(Name, Record.FloatVariable, Help.Get(), Record.Flags)
              : Registry.BindBoolVariable(Name, Record.BoolVariable, Help.Get(), Record.Flags);
      ::new (Record.Holder) SettingRegistration(Entry);
      // A callback object wins over a plain function when a record gives both; with neither, the
      // entry's callback is left alone.
      if (Extra.EntryCallbackObject) {
        // The module's own holder: the entry copies its callable (nothing
        // when the holder could not be given one).
        Entry->SetCallback(*static_cast<const SettingEntryCallback*>(Extra.EntryCallbackObject));
      } else if (Extra.EntryCallback) {
        // The entry keeps its own copy; the temporary goes right away.
        SettingEntryCallback Callback = SettingEntryCallback::CreateFunction(Extra.EntryCallback);
        Entry->SetCallback(Callback);
        Callback.Destroy();
      }
      break;
    }
    // The String is built before its address is bound, so the registry does not see raw storage.
    // Two exit steps result: one for the String here and the shared one for the registration.
    case SettingDeclarationKind::BindString: {
      // The module's String variable: empty until something assigns it.
      String* Variable = ::new (Extra.StringStorage) String();
      RegisterExitStep(&DestroyModuleGlobal<String>, Extra.StringStorage);
      ::new (Record.Holder) SettingRegistration(Registry.BindStringVariable(Name, Variable, Help.Get(), Record.Flags));
      break;
    }
    case SettingDeclarationKind::ChangeCallback:
      // Stays registered for good; the holder's destruction leaves it.
      ::new (Record.Holder) ChangeCallbackHolder(Extra.Run19);
      RegisterExitStep(&DestroyModuleGlobal<ChangeCallbackHolder>, Record.Holder);
      return;
    case SettingDeclarationKind::Registered:
      // Construct is given the holder storage and builds the object there, so no placement new
      // appears. Record.Flags plays no part in this kind.
      RegisteredSetting::Construct(Record.Holder, Name, Help.Get(), Extra.Value, Extra.Second, Extra.Third, Extra.Flag);
      RegisterExitStep(&DestroyModuleGlobal<RegisteredSetting>, Record.Holder);
      return;
    case SettingDeclarationKind::ServiceCommand: {
      // The service must exist before the callable is made, because the callable stores its
      // address. Further records of this kind reuse the same object.
      CommandServiceObject& Service = MakeCommandServiceObject();
      CommandWithArguments Callable = CommandWithArguments::CreateObject(&Service, &CommandServiceObject::HandleCommand);
      ::new (Record.Holder) SettingRegistration(Registry.RegisterCommandWithArguments(Name, Help.Get(), Callable, Record.Flags));
      Callable.Destroy();
      break;
    }
    // Operation 7 binds the record's variable; any other number registers an integer setting with
    // its own default. Both pass 0 as flags, whatever Record.Flags holds.
    case SettingDeclarationKind::SettingWithCallback: {
      // The setting first, then its callback, whose callable lives as long
      // as the process.
      SettingEntry* Entry = Extra.WithOperation == 7 ? Registry.BindInt32Variable(Name, Record.IntVariable, Help.Get(), 0)
                                                     : Registry.RegisterInt32Setting(Name, IntDefault, Help.Get(), 0);
      ::new (Record.Holder) SettingRegistration(Entry);
      RegisterExitStep(&DestroyModuleGlobal<SettingRegistration>, Record.Holder);
      // Built in the module's storage and not as a temporary, unlike the command callables.
      // Without a lambda maker it stays empty and is registered that way.
      auto* Callable = ::new (Extra.CallableStorage) SettingsCallback();
      if (Extra.MakeLambda) Extra.MakeLambda(Callable);
      RegisterExitStep(&DestroyModuleGlobal<SettingsCallback>, Extra.CallableStorage);
      // Comes after the setting exists and fills the handle that IsSettingDeclared later checks.
      Registry.RegisterCallback(Extra.OutHandle, *Callable);
      return;
    }
    // An unknown kind registers nothing. Returning here also skips the shared exit step, which
    // would destroy a holder that was not built.
    default:
      return;
  }
  RegisterExitStep(&DestroyModuleGlobal<SettingRegistration>, Record.Holder);
}
