/*
 * Opens the SDK's overlay pages and reports back when the overlay closes. The page requests that
 * take a completion store it in one slot per kind of page, and OnOverlayActivated later empties
 * those slots. A missing SDK interface does not fail a page request: it is still accepted and its
 * completion waits for the next close. The file also reads the own network location as text,
 * estimates the ping to another one, and answers unsupported requests at once.
 */
#include "online/platform/overlay_service.h"

#include "host/text/text.h"
#include "online/platform/platform_texts.h"
#include "online/platform/sdk_interfaces.h"

const char* const OverlayPageA = "Friends";
const char* const OverlayPageB = "Achievements";
const char* const ProfileOverlayPage = "profile";
const char* const MessageOverlayPage = "chat";
const char16_t* const WebPageScheme = u"https://";
const char16_t* const UnsupportedRequestText = u"Unsupported on this platform.";

OnlineInterfaceBase* MakeOverlayService(OnlinePlatformService& Service) {
  (void)Service;
  // The non-throwing form gives null when memory runs out, so the caller has to expect that.
  return new (std::nothrow) PlatformOverlayService();
}

namespace {

SdkSocialInterface* Social() { return GetSdkInterface<SdkSocialInterface>(SdkContext2); }

// A sign counts only as the first character: "+12" passes, "1-2" and an empty text do not.
bool IsDecimal(const String& Text) {
  if (Text.IsEmpty()) return false;
  for (int32_t Index = 0; Index < Text.GetLength(); ++Index) {
    const char16_t Unit = Text[Index];
    if (!(Unit >= u'0' && Unit <= u'9') && !(Index == 0 && (Unit == u'-' || Unit == u'+'))) return false;
  }
  return true;
}

}  // namespace

namespace {

// The own network location, or false while the SDK does not know it.
bool ReadNetworkLocation(char (&Buffer)[NetworkLocationTextBytes]) {
  auto* Utilities = GetSdkInterface<SdkUtilitiesInterface>(SdkContext3);
  return Utilities && Utilities->GetNetworkLocation(Buffer, NetworkLocationTextBytes);
}

}  // namespace

bool PlatformOverlayService::IsTextReady() {
  char Buffer[NetworkLocationTextBytes];
  return ReadNetworkLocation(Buffer);
}

String PlatformOverlayService::GetText() {
  char Buffer[NetworkLocationTextBytes];
  return ReadNetworkLocation(Buffer) ? SdkTextToString(Buffer) : String();
}

// Every failure becomes -1: no interface, an empty text, or any negative estimate, so -2 also
// gives -1. Zero is a valid result.
int32_t PlatformOverlayService::TextToMetric(const String& Text) {
  auto* Utilities = GetSdkInterface<SdkUtilitiesInterface>(SdkContext3);
  if (!Utilities || Text.IsEmpty()) return -1;
  // The named buffer owns the converted bytes and must live until the SDK call has returned.
  Utf8ConversionBuffer Location(Text.GetText());
  const int32_t Trip = Utilities->EstimatePingToLocation(Location.GetData() ? Location.GetData() : "");
  return Trip >= 0 ? Trip : -1;
}

bool PlatformOverlayService::ShowOverlayPageA() {
  if (auto* Sdk = Social()) Sdk->ShowOverlayPage(OverlayPageA);
  return true;
}

bool PlatformOverlayService::ShowOverlayPageB() {
  if (auto* Sdk = Social()) Sdk->ShowOverlayPage(OverlayPageB);
  return true;
}

// A completion still waiting from an earlier request is replaced and does not run.
bool PlatformOverlayService::ShowProfileOverlay(const PlatformUniqueId& User, const Done& Completion) {
  if (auto* Sdk = Social()) Sdk->ShowUserOverlayPage(ProfileOverlayPage, User.GetValue());
  ProfileCompletion = Completion;
  return true;
}

bool PlatformOverlayService::ShowMessageOverlay(const PlatformUniqueId& User, const String& Text,
                                                const FlagDone& Completion) {
  // Refused before anything is stored, so an earlier message's completion stays in place.
  if (!User.IsValid() || Text.IsEmpty()) return false;
  MessageCompletion = Completion;
  auto* Sdk = Social();
  Utf8ConversionBuffer Utf8(Text.GetText());
  // The outcome of the send is kept until the overlay closes, because the completion reports it
  // only then. The chat page opens even when the send failed.
  MessageSent = Sdk && Sdk->SendUserMessage(User.GetValue(), Utf8.GetData() ? Utf8.GetData() : "");
  if (Sdk) Sdk->ShowUserOverlayPage(MessageOverlayPage, User.GetValue());
  return true;
}

bool PlatformOverlayService::ShowStoreOverlay(const String& ItemText, bool AddToCart, const FlagDone& Completion) {
  // Filters the text before the conversion: "12a" is refused here, "0" by the test below. "480"
  // with AddToCart opens item 480 with flag 2, without it with flag 0.
  if (!IsDecimal(ItemText)) return false;
  const int32_t Item = DecimalTextToInt32(ItemText.GetText());
  if (Item == 0) return false;
  if (auto* Sdk = Social()) Sdk->ShowStorePage(uint32_t(Item), AddToCart ? 2 : 0);
  StoreCompletion = Completion;
  return true;
}

bool PlatformOverlayService::ShowWebPage(const String& Address, const TextDone& Completion) {
  String Page;
  // The scheme is matched in any letter case, and an address that has it is passed on unchanged.
  if (Address.StartsWith(WebPageScheme, SearchCase::IgnoreCase)) {
    Page = Address;
  } else {
    Page = String(WebPageScheme);
    Page.Append(Address);
  }
  Utf8ConversionBuffer Utf8(Page.GetText());
  if (auto* Sdk = Social()) Sdk->ShowWebPage(Utf8.GetData() ? Utf8.GetData() : "", 0);
  WebCompletion = Completion;
  return true;
}

// The completion has already run with false by the time the caller sees the result.
bool PlatformOverlayService::ReportUnsupported(const FlagDone& Completion) {
  Completion.ExecuteIfBound(false);
  return false;
}

bool PlatformOverlayService::ReportUnsupportedWithText(int32_t UserIndex, int32_t First, int32_t Second,
                                                       const UserRequestDone& Completion) {
  // ExecuteIfBound skips a completion whose object is gone.
  Completion.ExecuteIfBound(UserIndex, false, First, Second, String(UnsupportedRequestText));
  return false;
}

// Answers through the shared event instead of a completion of the call; Value is handed on
// unchanged.
bool PlatformOverlayService::ReportUnsupportedByCompletion(uint64_t Value) {
  UnsupportedRequestDone.TriggerEvent(Value, false);
  return false;
}

// Listeners of the event hear of every change first. Opening stops there; closing then runs the
// waiting completions in a fixed order: profile, message, store, web.
void PlatformOverlayService::OnOverlayActivated(bool Active) {
  OverlayActivated.TriggerEvent(Active);
  if (Active) return;
  // Each kept completion runs once; it is unbound before it runs, so a
  // completion that asks for another page keeps the new one.
  const Done Profile = ProfileCompletion;
  ProfileCompletion = Done();
  Profile.ExecuteIfBound();
  const FlagDone Message = MessageCompletion;
  // Copied before the reset, since the completion may send another message and so set MessageSent
  // anew.
  const bool Sent = MessageSent;
  MessageCompletion = FlagDone();
  MessageSent = false;
  Message.ExecuteIfBound(Sent);
  const FlagDone Store = StoreCompletion;
  StoreCompletion = FlagDone();
  // True is passed on every close, so it says nothing about what the user did in the store.
  Store.ExecuteIfBound(true);
  const TextDone Web = WebCompletion;
  WebCompletion = TextDone();
  // The web completion takes a text, and a close always hands it an empty one.
  String Out;
  Web.ExecuteIfBound(Out);
}
