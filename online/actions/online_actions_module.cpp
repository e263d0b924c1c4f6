/*
 * Ties the online actions module to the host. Startup makes one service object and hooks it to the
 * base layer's creation broadcast, Shutdown destroys it, and the module-level queries reach it
 * through the module registry, answering 0 or the null name while there is none. The voice
 * commands and the console handler bypass that object: they look up an online service on each
 * call, the null name standing for the default one. Console text is consumed from the front by a
 * cursor that moves only when a word matches.
 */
#include "online/actions/online_actions_module.h"

#include <string_view>

#include "core/diagnostics.h"
#include "host/net/named_services.h"
#include "host/text/registry_text.h"
#include "host/world/engine_object.h"
#include "online/base/online_interfaces.h"
#include "online/base/online_services_module.h"

const char16_t* const OnlineActionsModuleName = u"OnlineActionsModule_";
static_assert(std::char_traits<char16_t>::length(u"OnlineActionsModule_") == 20);

namespace {

constexpr const char16_t* OnlineActionsLogCategory = u"OnlineActions";
// What follows each word of a voice command.
constexpr char16_t VoiceWordSeparator = u' ';

constexpr std::u16string_view CommandKeyword = u"ONLINE";
// The selector forms, tried in this order.
constexpr std::u16string_view ServiceKeys[] = {u"SVC=", u"SERVICEID="};
constexpr std::u16string_view PlatformKeyword = u"PLATFORM";
constexpr std::u16string_view FallbackKeyword = u"ACTIONS";

const char16_t* SkipSpaces(const char16_t* Cursor) {
  while (*Cursor == u' ' || *Cursor == u'\t') ++Cursor;
  return Cursor;
}

// Takes Word from the front of Cursor (letter case ignored) when it is
// there and ends at a space, an end or (for a key) right after it.
bool TakeWord(const char16_t*& Cursor, std::u16string_view Word) {
  // Matching works on a local position, so a failed match leaves the caller's cursor where it was,
  // spaces included, and another word can be tried from there.
  const char16_t* Start = SkipSpaces(Cursor);
  if (!detail::StartsWithIgnoreCase(std::u16string_view(Start), Word)) return false;
  // The match guarantees that Start holds at least Word.size() characters, so this index reaches
  // the terminating zero at the furthest.
  const char16_t After = Start[Word.size()];
  // "ONLINEX" must not pass for "ONLINE", whereas a key such as "SVC=" is followed directly by its
  // value.
  if (Word.back() != u'=' && After != 0 && After != u' ' && After != u'\t') return false;
  Cursor = Start + Word.size();
  return true;
}

void RunVoiceCommand(const DynArray<String>& Arguments, bool Flagged) {
  OnlineServiceBase* Service = GetOnlineService(InternedName());
  if (!Service) {
    LogMessage(u"Voice command: no online service is running", LogVerbosity::Warning, OnlineActionsLogCategory);
    return;
  }
  const SharedRef<OnlineVoiceInterface> Voice = GetVoiceInterface(*Service);
  if (!Voice) {
    LogMessage(u"Voice command: the online service has no voice interface", LogVerbosity::Warning,
               OnlineActionsLogCategory);
    return;
  }
  // The number of arguments decides, not their text: a single empty argument still counts and is
  // passed on as one space.
  if (Arguments.GetCount() == 0) {
    Voice->RunVoiceCommandWithoutWords();
    return;
  }
  const String Words = JoinVoiceCommandWords(Arguments);
  if (Flagged) {
    Voice->RunVoiceCommandFlagged(Words, true);
  } else {
    Voice->RunVoiceCommand(Words);
  }
}

}  // namespace

OnlineActionsService::OnlineActionsService() = default;

OnlineActionsService::~OnlineActionsService() {
  // The broadcast calls a method on this object, so the listener has to go before the object does.
  if (ListenerHandle != 0) OnlineServiceCreatedListeners.RemoveByHandle(ListenerHandle);
}

uint64_t* OnlineActionsService::ReadValue(uint64_t* Out, uint64_t Key, uint64_t Default) {
  (void)Key;
  *Out = Default;
  return Out;
}

uint8_t OnlineActionsService::FindNumberByName(const InternedName& Name) const { return Names.FindNumber(Name); }

InternedName* OnlineActionsService::FindNameByNumber(InternedName* Out, uint8_t Number) const {
  const InternedName* Found = Names.FindName(Number);
  *Out = Found ? *Found : InternedName();
  return Out;
}

DEFINE_REFLECTED_CLASS(OnlineActionsFunctionLibrary, u"/Script/OnlineActions", 0)

OnlineSharedNamedValueRef& OnlineActionsService::MakeNamedValue(const void* Owner, OnlineSharedNamedValueRef& Out,
                                                                 const String& Text, uint64_t Value) {
  (void)Owner;
  // The record and its counts in one block.
  Out = MakeSharedInOneBlock<OnlineSharedNamedValue, RefMode::Plain>();
  Out->Text = Text;
  Out->Value = Value;
  // Self is weak because a strong reference from the record to itself would keep it from ever
  // being freed.
  if (!Out->Self.Pin()) Out->Self = WeakRef<OnlineSharedNamedValue, RefMode::Plain>(Out);
  return Out;
}

void OnlineActionsService::OnServiceCreated(OnlineServiceBase* Service) {
  // A service created while nothing is bound is not remembered for a later binding.
  if (OnServiceEvent.IsBound()) OnServiceEvent.Execute(Service);
}

void OnlineActionsService::Subscribe() {
  // Subscribing twice would pass on each creation twice and overwrite the first handle, which the
  // destructor then could not remove.
  if (ListenerHandle != 0) return;
  ListenerHandle = OnlineServiceCreatedListeners.AddObject(this, &OnlineActionsService::OnServiceCreated);
}

// Covers a module destroyed without Shutdown; after Shutdown the pointer is null and the delete
// does nothing.
OnlineActionsModule::~OnlineActionsModule() { delete OwnedObject; }

void OnlineActionsModule::Startup() {
  auto* Service = new OnlineActionsService();
  Service->Subscribe();
  // The new service is in place before the earlier one is deleted, so GetService does not answer a
  // deleted object in between.
  OnlineActionsService* Earlier = OwnedObject;
  OwnedObject = Service;
  delete Earlier;
}

void OnlineActionsModule::Shutdown() {
  OnlineActionsService* Service = OwnedObject;
  // Cleared first, so that a look-up made during the destruction finds null, not a service half
  // torn down.
  OwnedObject = nullptr;
  delete Service;
}

ModuleInterface* CreateOnlineActionsModule(void*) { return new OnlineActionsModule(); }

OnlineActionsService* GetOnlineActionsModuleObject() {
  // The cast is unchecked: it relies on the module registered under this name being an
  // OnlineActionsModule.
  auto* Module = static_cast<OnlineActionsModule*>(GetModuleRegistry().FindLoaded(OnlineActionsModuleName));
  return Module ? Module->GetService() : nullptr;
}

uint64_t* ModuleObjectQueryA(uint64_t* Out, uint64_t Key) {
  OnlineActionsService* Service = GetOnlineActionsModuleObject();
  if (!Service) {
    *Out = 0;
    return Out;
  }
  return Service->ReadValue(Out, Key, 0);
}

uint8_t ModuleObjectQueryB(const InternedName& Name) {
  const OnlineActionsService* Service = GetOnlineActionsModuleObject();
  // Names are numbered from 1, so 0 can mean either an unknown name or no service; callers cannot
  // tell the two apart.
  return Service ? Service->FindNumberByName(Name) : 0;
}

InternedName* ModuleObjectCallC(InternedName* Out, uint8_t Number) {
  const OnlineActionsService* Service = GetOnlineActionsModuleObject();
  if (!Service) {
    *Out = InternedName();
    return Out;
  }
  return Service->FindNameByNumber(Out, Number);
}

ReflectedObject* GetEngineSubsystemIfOfClass() {
  const EngineObject* Engine = GetEngineObject();
  if (!Engine || !Engine->IsA(GetEngineBaseClass())) return nullptr;
  return Engine->GetRunningInstance();
}

OnlineServiceBase* GetOnlineServiceIfEngineOfClass() {
  // The instance is only a gate; the look-up below does not use it.
  if (!GetEngineSubsystemIfOfClass()) return nullptr;
  return GetOnlineService(InternedName());
}

InternedName* GetDefaultOnlineServiceName(InternedName* Out) {
  const OnlineServiceBase* Service = GetOnlineService(InternedName());
  *Out = Service ? Service->GetServiceName() : InternedName();
  return Out;
}

bool IsOnlineModuleEnabledFor(const InternedName& Identifier) { return QueryOnlineModuleFlag(Identifier); }

void* FindNamedService() { return FindServiceByName(InternedName()); }

String JoinVoiceCommandWords(const DynArray<String>& Arguments) {
  String Words;
  // The last word gets its space too: "mute" and "all" become "mute all ", 9 characters.
  for (const String& Word : Arguments) {
    Words += Word;
    Words += VoiceWordSeparator;
  }
  return Words;
}

void OnlineVoiceCommandA(const DynArray<String>& Arguments) { RunVoiceCommand(Arguments, false); }
void OnlineVoiceCommandB(const DynArray<String>& Arguments) { RunVoiceCommand(Arguments, true); }

// For "ONLINE SVC=Main ACTIONS list" the service named "Main" is first offered "ACTIONS list"; if
// it declines, its fallback step gets "list".
bool OnlineServiceCommand(void* Context, const char16_t* Command, LogSink* Output) {
  if (!Command) return false;
  World* InWorld = static_cast<World*>(Context);
  const char16_t* Cursor = Command;
  if (!TakeWord(Cursor, CommandKeyword)) return false;
  // The selected service's name: the value after a key, up to a space.
  String ServiceName;
  for (const std::u16string_view Key : ServiceKeys) {
    if (TakeWord(Cursor, Key)) {
      // No spaces are skipped after the key: "SVC= Main" gives an empty name, so the default
      // service is selected and "Main" stays in the command text.
      const char16_t* ValueEnd = Cursor;
      while (*ValueEnd != 0 && *ValueEnd != u' ' && *ValueEnd != u'\t') ++ValueEnd;
      ServiceName = String(std::u16string_view(Cursor, size_t(ValueEnd - Cursor)));
      Cursor = ValueEnd;
      // One selector at most is taken; a second one stays in the text handed to the service.
      break;
    }
  }
  Cursor = SkipSpaces(Cursor);
  InternedName Identifier;
  // Without a value Identifier stays the null name, which selects the default service.
  if (!ServiceName.IsEmpty()) InternedName::InitFromWideText(Identifier, ServiceName.GetText(), NameMode::FindOrAdd);
  OnlineServiceBase* Service = GetOnlineService(Identifier);
  if (!Service) return false;
  if (Service->HandleCommand(InWorld, Cursor, Output)) return true;
  // The keywords are tested on a copy, so each test starts from the text the service has just
  // declined.
  const char16_t* Rest = Cursor;
  if (TakeWord(Rest, PlatformKeyword)) return false;
  Rest = Cursor;
  if (!TakeWord(Rest, FallbackKeyword)) return false;
  Rest = SkipSpaces(Rest);
  return Service->HandleFallbackCommand(InWorld, Rest, Output);
}
