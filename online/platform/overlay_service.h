#pragma once
// The platform's overlay pages (the interface of getter 14): the SDK's
// overlay with fixed pages, a user's profile, a message page, a store page
// and web pages. Each request calls the SDK at once; the completions of the
// profile, message, store and web requests are kept until the overlay
// reports it closed (event 331 with its flag clear), which runs each kept
// completion once. Main thread only.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/string.h"
#include "online/base/online_interfaces.h"
#include "online/base/online_service_base.h"
#include "online/base/platform_id.h"
#include "online/platform/service_events.h"

class OnlinePlatformService;

// It is the auxiliary interface callers fetch by number 14 (and the session
// readers by 64), so its class is the one they cast to; its requests for a
// local user's id are refused.
class PlatformOverlayService final : public OnlineAuxiliaryInterface {
 public:
  using Done = BoundFunction<void()>;
  using FlagDone = BoundFunction<void(bool)>;
  using TextDone = BoundFunction<void(String&)>;
  // (user index, succeeded, the two request values, error text).
  using UserRequestDone = BoundFunction<void(int32_t, bool, int32_t, int32_t, const String&)>;

  bool ShowOverlayPageA();
  bool ShowOverlayPageB();
  bool ShowProfileOverlay(const PlatformUniqueId& User, const Done& Completion);
  // Sends Text to a valid user and shows the message page; false (nothing
  // sent) for an invalid user or an empty text. The SDK's answer to the
  // message is kept for the completion.
  bool ShowMessageOverlay(const PlatformUniqueId& User, const String& Text, const FlagDone& Completion);
  // The store page of a decimal item number that is not 0; false (nothing
  // called) otherwise.
  bool ShowStoreOverlay(const String& ItemText, bool AddToCart, const FlagDone& Completion);
  // Addresses without the scheme get it in front. An unbound completion
  // clears the kept one.
  bool ShowWebPage(const String& Address, const TextDone& Completion);
  // Requests this platform does not have: the completion with false.
  static bool ReportUnsupported(const FlagDone& Completion);
  // A per-user request this platform does not have: a bound completion runs
  // with the values unchanged, false and UnsupportedRequestText. False.
  static bool ReportUnsupportedWithText(int32_t UserIndex, int32_t First, int32_t Second,
                                        const UserRequestDone& Completion);
  // The same for a request that reports through this object's own event:
  // UnsupportedRequestDone fires with (Value, false). False.
  bool ReportUnsupportedByCompletion(uint64_t Value);

  // The sessions' texts: this machine's network location as the SDK's
  // utilities know it (ready once they do), and the round trip the SDK
  // estimates to a found session's location (-1 for a text that is none).
  bool IsTextReady() override;
  String GetText() override;
  int32_t TextToMetric(const String& Text) override;

  // Event 331: the overlay opened (true) or closed (false). Closing runs
  // the kept completions.
  void OnOverlayActivated(bool Active);

  ServiceEvent<bool> OverlayActivated;
  ServiceEvent<uint64_t, bool> UnsupportedRequestDone;
  Done ProfileCompletion;
  FlagDone MessageCompletion;
  bool MessageSent = false;
  FlagDone StoreCompletion;
  TextDone WebCompletion;
};

// The room a network location's text gets (terminator included).
inline constexpr int32_t NetworkLocationTextBytes = 64;

extern const char* const OverlayPageA;
extern const char* const OverlayPageB;
extern const char* const ProfileOverlayPage;  // 7 characters
extern const char* const MessageOverlayPage;  // 4 characters
extern const char16_t* const WebPageScheme;
extern const char16_t* const UnsupportedRequestText;  // 29 characters

OnlineInterfaceBase* MakeOverlayService(OnlinePlatformService& Service);
