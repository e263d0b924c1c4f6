/*
 * Keeps the declared input keys with their menu categories, records device events in order, and
 * offers platform messages to handlers. A key declaration is filled by Construct, copied in by
 * AddKey and later looked up by name. Each InputDeviceScope puts itself at the head of a
 * per-thread chain, and the recorder reads the device id from that head for each event.
 * PumpMessages gives the platform pump a callback that ends in DispatchMessage, where the first
 * handler to accept a message stops it.
 */
#include "host/startup/input_keys.h"

#include <algorithm>

#include "platform/raw_input.h"

InputKey& PointerAndSharedRef::CopyAssign(InputKey& Destination, const InputKey& Source) {
  if (&Destination == &Source) return Destination;
  Destination.KeyName = Source.KeyName;
  // The copy takes its reference before the old details go.
  SharedRef<InputKeyDetailsRecord, RefMode::Plain> Taken = Source.Details;
  Destination.Details = std::move(Taken);
  return Destination;
}

// Out must already be a constructed object, because its members are assigned over rather than
// built in raw memory.
InputKeyDetails& InputKeyDetails::Construct(InputKeyDetails& Out, const InputKey& Key, const DisplayText& Text,
                                            uint32_t Flags, const InternedName& MenuCategory,
                                            const DisplayText& ShortText) {
  PointerAndSharedRef::CopyAssign(Out.Record.Key, Key);
  Out.Record.Text = Text;
  Out.Record.Flags = Flags;
  Out.Record.MenuCategory = MenuCategory;
  Out.Record.ShortText = ShortText;
  return Out;
}

// Clears only what holds shared data. The name, flags and menu category stay, and the record
// remains a valid object whose destructor can still run.
void InputKeyDetails::Destroy(InputKeyDetails& Details) {
  Details.Record.ShortText = DisplayText();
  Details.Record.Text = DisplayText();
  Details.Record.Key.Details = nullptr;
}

void InputKeyRegistry::AddMenuCategory(const InternedName& Name, const DisplayText& Text,
                                       const InternedName& StyleName) {
  // A known name is overwritten in its slot, so categories keep the order in which they were first
  // added.
  for (Category& Each : Categories) {
    if (Each.Name == Name) {
      Each = Category{Name, Text, StyleName};
      return;
    }
  }
  Categories.push_back(Category{Name, Text, StyleName});
}

void InputKeyRegistry::AddKey(const InputKeyDetails& Details) {
  SharedRef<InputKeyDetailsRecord, RefMode::Plain> Copy(new InputKeyDetailsRecord(Details.Record));
  Copy->Key.Details = nullptr;  // a record never refers to itself
  for (auto& Each : Keys) {
    if (Each->Key.KeyName == Details.Record.Key.KeyName) {
      Each = Copy;
      return;
    }
  }
  Keys.push_back(Copy);
}

// The record belongs to the registry: the pointer can dangle once AddKey replaces that name or
// Reset runs.
const InputKeyDetailsRecord* InputKeyRegistry::FindKey(const InternedName& Name) const {
  for (const auto& Each : Keys) {
    if (Each->Key.KeyName == Name) return Each.Get();
  }
  return nullptr;
}

const InputKeyRegistry::Category* InputKeyRegistry::FindCategory(const InternedName& Name) const {
  for (const Category& Each : Categories) {
    if (Each.Name == Name) return &Each;
  }
  return nullptr;
}

void InputKeyRegistry::Reset() {
  Keys.clear();
  Categories.clear();
}

InputKeyRegistry& GetInputKeyRegistry() {
  static InputKeyRegistry Registry;
  return Registry;
}

RecordingInputEventHandler::RecordingInputEventHandler() { Events.reserve(Capacity); }

void RecordingInputEventHandler::Keep(const Event& E) {
  // At 4096 events the oldest is erased first, so the size drops to 4095 and the push never
  // exceeds the space reserved by the constructor.
  if (Events.size() == size_t(Capacity)) Events.erase(Events.begin());
  Events.push_back(E);
}

static int32_t CurrentDeviceId() {
  const InputDeviceScope* Scope = InputDeviceScope::GetCurrent();
  return Scope ? Scope->DeviceId : -1;
}

void RecordingInputEventHandler::OnAnalogValue(const InternedName& Key, int32_t Controller, float Value) {
  Keep(Event{Kind::Analog, Key, Controller, Value, false, CurrentDeviceId()});
}
void RecordingInputEventHandler::OnButtonPressed(const InternedName& Key, int32_t Controller, bool IsRepeat) {
  Keep(Event{Kind::Pressed, Key, Controller, 0.0f, IsRepeat, CurrentDeviceId()});
}
void RecordingInputEventHandler::OnButtonReleased(const InternedName& Key, int32_t Controller, bool IsRepeat) {
  Keep(Event{Kind::Released, Key, Controller, 0.0f, IsRepeat, CurrentDeviceId()});
}

namespace {
thread_local InputDeviceScope* InnermostScope = nullptr;
void* ActiveWindow = nullptr;
std::vector<PlatformMessageHandler*>& MessageHandlers() {
  static std::vector<PlatformMessageHandler*> Handlers;
  return Handlers;
}
// Context is the window handle that PumpMessages passes along with this function.
void DeliverToHandlers(void* Context, uint32_t Message, uint64_t WParam, uint64_t LParam) {
  NativeApplication::DispatchMessage(Context, Message, WParam, LParam);
}
}  // namespace

InputDeviceScope& InputDeviceScope::Construct(InputDeviceScope& Out, const void* Owner,
                                              const InternedName& ModuleName, int32_t DeviceId,
                                              const String& DeviceName) {
  Out.Owner = Owner;
  Out.ModuleName = ModuleName;
  Out.DeviceId = DeviceId;
  Out.DeviceName = &DeviceName;
  // Constructing an open scope again only updates its fields. Linking it twice could make Outer
  // point to the scope itself, and the destructor would then leave a dead scope as the innermost
  // one.
  if (!Out.Open) {
    Out.Outer = InnermostScope;
    InnermostScope = &Out;
    Out.Open = true;
  }
  return Out;
}

// Scopes must end in reverse order on the thread that opened them. With device 1 outside and
// device 2 inside, events carry 2, then 1 once the inner scope ends, then -1.
InputDeviceScope::~InputDeviceScope() {
  if (Open) InnermostScope = Outer;
}

const InputDeviceScope* InputDeviceScope::GetCurrent() { return InnermostScope; }

void* GetActiveTopLevelWindowHandle() { return ActiveWindow; }
void SetActiveTopLevelWindowHandle(void* Handle) { ActiveWindow = Handle; }

void NativeApplication::AddMessageHandler(PlatformMessageHandler& Handler) { MessageHandlers().push_back(&Handler); }

bool NativeApplication::RemoveMessageHandler(PlatformMessageHandler& Handler) {
  auto& Handlers = MessageHandlers();
  // Only the first match goes, so a handler added twice stays registered once.
  auto Found = std::find(Handlers.begin(), Handlers.end(), &Handler);
  if (Found == Handlers.end()) return false;
  Handlers.erase(Found);
  return true;
}

int32_t NativeApplication::GetMessageHandlerCount() { return int32_t(MessageHandlers().size()); }

void NativeApplication::DispatchMessage(void* Window, uint32_t Message, uint64_t WParam, uint64_t LParam) {
  // This walks the live list, so a handler must not add or remove handlers while it is being
  // called.
  for (PlatformMessageHandler* Each : MessageHandlers()) {
    if (Each->HandlePlatformMessage(Window, Message, WParam, LParam)) return;
  }
}

int32_t NativeApplication::PumpMessages() {
  return PumpRawInputMessages(&DeliverToHandlers, GetActiveTopLevelWindowHandle());
}
