/*
 * Small free functions over the online service, the transport records, the engine and the packet
 * handler. The query functions walk a chain of objects and give up with false or 0 at the first
 * missing link, so callers need no checks of their own before asking. State is kept just by the
 * event pair: a target's non-zero Handle means that a listener in OnlineServiceCreatedListeners
 * points at that target, and registering, unregistering and destruction keep the two in step.
 */
#include "online/actions/module_operations.h"

#include <algorithm>

#include "core/diagnostics.h"
#include "host/text/text.h"
#include "host/text/text_parsing.h"
#include "host/world/engine_object.h"
#include "online/actions/online_actions_module.h"
#include "online/actions/transport/platform_transport.h"
#include "online/base/online_interfaces.h"
#include "online/base/online_services_module.h"

const char16_t* const FixedReportText = u"No text present";
const char* const EngineNumberOptionMarker = ":";

namespace {

constexpr const char* UnavailableSource = "online_actions_module.cpp";

}  // namespace

// The registered listener holds this object's plain address, so it has to leave the list before
// the memory goes.
OnlineModuleEventTarget::~OnlineModuleEventTarget() { UnregisterModuleEvent(*this); }

uint64_t RegisterModuleEvent(OnlineModuleEventTarget& Object, const BoundFunction<void(OnlineServiceBase*)>& Callback) {
  // The callback is stored before the module check, so it stays in Event even when 0 is returned
  // and nothing is registered.
  Object.Event = Callback;
  UnregisterModuleEvent(Object);
  if (!FindOnlineServicesModule()) return 0;
  OnlineModuleEventTarget* Target = &Object;
  // The lambda captures the target's address and not the callback, so a later change to Event
  // takes effect without registering again. The target must therefore stay at one address while
  // registered.
  Object.Handle = OnlineServiceCreatedListeners.AddLambda([Target](OnlineServiceBase* Service) {
    Target->Event.ExecuteIfBound(Service);
  });
  return Object.Handle;
}

void UnregisterModuleEvent(OnlineModuleEventTarget& Object) {
  if (Object.Handle == 0) return;
  OnlineServiceCreatedListeners.RemoveByHandle(Object.Handle);
  // Clearing the handle makes a second call a no-op, which lets the destructor run after an
  // explicit unregister.
  Object.Handle = 0;
}

bool GetLocalUserDisplayName(int32_t LocalUserIndex, String& Out) {
  OnlineServiceBase* Service = GetOnlineService(InternedName());
  if (!Service) return false;
  const SharedRef<OnlineIdentityCommands> Account = GetAccountInterface(*Service);
  if (!Account) return false;
  // The account's answer replaces Out, an empty one (no such user, no name)
  // included.
  String Name;
  const OnlineUserIdRef User = Account->GetLocalUserId(LocalUserIndex);
  // A failed look-up may have left text in Name, so it is reset. Without a valid user the look-up
  // is skipped and Name is still empty.
  if (User && User->IsValid() && !Account->GetDisplayName(Name, *User)) Name = String();
  Out = Name;
  return !Out.IsEmpty();
}

uint8_t FindTransportRecordFlag(const void* Ignored, const TransportRecord& Record) {
  (void)Ignored;
  if (!Record.Connection) return 0;
  const PlatformTransport& Transport = Record.Connection->GetTransport();
  return Transport.GetObjectIds().FindFlag(Record.Key, Transport.GetServerConnection() != nullptr);
}

bool NoServerConnectionAndNotState1(const TransportRecord& Record) {
  if (!Record.Connection) return false;
  return !Record.Connection->GetTransport().GetServerConnection() &&
         Record.Connection->GetSocketState() != ConnectionSocketClosed;
}

void ReportFixedText(int64_t A, const BoundFunction<void(int64_t, int32_t, const char16_t*)>& Callback) {
  Callback.ExecuteIfBound(A, 0, FixedReportText);
}

int32_t GetEngineNumberOption() {
  // This test comes first because Engine is dereferenced below without a null check.
  if (!GetEngineSubsystemIfOfClass()) return 0;
  const EngineObject* Engine = GetEngineObject();
  const auto* Connection = CastObject<EngineConnectionObject>(
      Engine->FindInstanceObject(InternedName(PredefinedName::GameConnection)));
  if (!Connection || Connection->GetConnectionMode() >= EngineConnectionObject::ModeClosing) return 0;
  const String& Text = Connection->GetConnectionText();
  WideConversionBuffer Marker(EngineNumberOptionMarker);
  // From the end: an address text with colons of its own ("[::1]:7777")
  // still gives its port.
  const int32_t At = Text.Find(Marker.GetData(), SearchCase::CaseSensitive, SearchDirection::FromEnd);
  if (At < 0) return 0;
  // For "[::1]:7777" the last colon is at index 5, so After is 6 and the digits parsed are "7777".
  // A text ending in the colon gives After equal to the length, and the next line answers 0.
  const int32_t After = std::min(At + 1, Text.GetLength());
  if (After >= Text.GetLength()) return 0;
  return WideToInt32(Text.GetText() + After);
}

bool QueryOrEngineFallback(WorldNoticeHandler& Object, World* InWorld, void* WorldMember) {
  if (Object.HandleWorldNotice(InWorld, WorldMember)) return true;
  EngineObject* Engine = GetEngineObject();
  return Engine && Engine->HandleWorldNotice(InWorld, WorldMember);
}

uint32_t PacketHandlerReservedBits(uint32_t InnerValue, int32_t OwnOverhead) {
  // The sum is unsigned and cut to 16 bits so that a carry cannot reach the upper half: 0x0001FFFF
  // with an overhead of 1 gives a low part of 0x0002 and a result of 0x00010002.
  const uint32_t Low = (InnerValue + uint32_t(OwnOverhead) + 2u) & 0xFFFFu;
  return (InnerValue & 0xFFFF0000u) | Low;
}

int32_t OnlineActionsUnavailableOperationA() {
  ReportFatalError(UnavailableSource, 47, u"This online actions operation is not available");
  BreakAfterFatalError();
  return 0;
}

int32_t OnlineActionsUnavailableOperationB() {
  ReportFatalError(UnavailableSource, 41, u"This online actions operation is not available");
  BreakAfterFatalError();
  return 0;
}
