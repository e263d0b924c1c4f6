#pragma once
// The platform's identity service: the local users' ids, login state and
// login, nicknames and the authentication token. The SDK knows one local
// user, so every slot 0..3 answers with that user; a slot of 4 or more
// answers as no user. A negative index passes the signed test against 4 and
// is answered like slot 0. Main thread, no locks.
#include <cstdint>

#include "core/containers/string.h"
#include "online/base/online_commands.h"
#include "online/platform/platform_unique_id.h"
#include "online/platform/service_events.h"

class OnlinePlatformService;
class SdkUserInterface;
class SdkSocialInterface;

// The login-status texts, by status (0, 1, 2, then any other value).
extern const char16_t* const LoginStatusTexts[4];
// What a failed login reports (49 characters).
extern const char16_t* const LoginFailedText;
// What LogInLocalUser reports: the format for a slot of 4 or more (filled
// with the index) and the text for a logged-off user (31 characters).
extern const char16_t* const LogInBadIndexText;
extern const char16_t* const LogInLoggedOffText;
// How long GetAuthToken keeps its caller waiting after a ticket was made.
inline constexpr double AuthTokenDelaySeconds = 0.05;
// The room of an authentication ticket the SDK is asked for.
inline constexpr int32_t AuthTicketRoom = 1024;

class PlatformIdentityService final : public OnlineIdentityCommands {
 public:
  explicit PlatformIdentityService(OnlinePlatformService* Owner);
  ~PlatformIdentityService() override;

  // A fresh id object of the SDK's local user for slots below 4; empty for
  // 4 or more or without the local-user interface.
  PlatformUniqueIdRef GetUniquePlayerId(int32_t LocalUserIndex);
  OnlineUserIdRef GetLocalUserId(int32_t LocalUserIndex) override { return GetUniquePlayerId(LocalUserIndex); }
  // An id from the first token's decimal text (empty without tokens).
  OnlineUserIdRef MakeUserId(const DynArray<String>& Tokens) override;
  OnlineUserIdRef MakeUserIdFromText(const String& Text) override { return CreateUniqueIdFromText(Text); }
  // 2 when the SDK's user is logged on (slots below 4), else 0.
  int32_t GetLoginStatus(int32_t LocalUserIndex) override;
  String GetLoginStatusText(int32_t LocalUserIndex);
  // The first slot whose id names Id's user; -1 when none does.
  int32_t GetLocalUserIndex(const OnlineUniqueIdBase& Id);
  // The SDK user's display name (UTF-8 from the SDK); empty for slots of 4
  // or more or without the social interface. The by-id form does not look
  // at the id.
  String GetPlayerNickname(int32_t LocalUserIndex);
  String GetPlayerNickname(const OnlineUniqueIdBase& Id);
  // The SDK's ticket as upper-case hexadecimal text, then a wait of
  // AuthTokenDelaySeconds on the calling thread; empty (and no wait) for a
  // slot of 4 or more, a logged-out user or a refused ticket. The ticket's
  // handle goes to the owner's ticket service (AddIssuedTicket), which
  // gives it back at the shutdown, so no token outlives the service.
  String GetAuthToken(int32_t LocalUserIndex);

  // Reports the login through LoginComplete: the index, true, the user's id
  // and an empty text when the SDK's user is logged on; else a failure for
  // slot 0 (whatever the index) with LoginFailedText.
  bool Login(int32_t LocalUserIndex);
  // The request form: a slot of 4 or more reports LogInBadIndexText with
  // the index; a logged-out user reports LogInLoggedOffText for its slot.
  // A login that succeeds first marks its slot's user (LoginStatusChanged).
  bool LogInLocalUser(int32_t LocalUserIndex);

  // The account interface's local-user request and check: completions are
  // kept per slot and run once per request with (index, success). The
  // request is LogInLocalUser (its texts are not read); the check asks the
  // login status (logged in, status 2). A slot outside 0..3 has no user:
  // its request or check answers false and runs that index's completions
  // at once with (index, false), so a caller waiting for the completion is
  // never left waiting.
  uint64_t AddLocalUserRequestCompletion(int32_t LocalUserIndex, const OnlineIndexCompletion& Completion) override {
    return LocalUserRequestComplete.Add(LocalUserIndex, Completion);
  }
  bool RequestLocalUser(int32_t LocalUserIndex, const OnlineLocalUserRequest& Request) override;
  void RemoveLocalUserRequestCompletion(int32_t LocalUserIndex, uint64_t Handle) override {
    LocalUserRequestComplete.Remove(LocalUserIndex, Handle);
  }
  bool HasLocalUserRequestFor(int32_t LocalUserIndex, const void* Object) const override {
    return LocalUserRequestComplete.Holds(LocalUserIndex, Object);
  }
  uint64_t AddLocalUserCheckCompletion(int32_t LocalUserIndex, const OnlineIndexCompletion& Completion) override {
    return LocalUserCheckComplete.Add(LocalUserIndex, Completion);
  }
  bool CheckLocalUser(int32_t LocalUserIndex) override;
  void RemoveLocalUserCheckCompletion(int32_t LocalUserIndex, uint64_t Handle) override {
    LocalUserCheckComplete.Remove(LocalUserIndex, Handle);
  }
  bool HasLocalUserCheckFor(int32_t LocalUserIndex, const void* Object) const override {
    return LocalUserCheckComplete.Holds(LocalUserIndex, Object);
  }

  // The completions of one of the two: per slot 0..3 on a per-user event,
  // and apart, with the index each was added for, for any other index.
  // Complete for another index takes that index's completions out before it
  // runs them (with failure), so a completion that removes itself or adds
  // another is safe.
  class LocalUserCompletions {
   public:
    uint64_t Add(int32_t LocalUserIndex, const OnlineIndexCompletion& Completion);
    void Remove(int32_t LocalUserIndex, uint64_t Handle);
    bool Holds(int32_t LocalUserIndex, const void* Object) const;
    void Complete(int32_t LocalUserIndex, bool Success);
    void Clear();

   private:
    struct Kept {
      int32_t LocalUserIndex = 0;
      OnlineIndexCompletion Completion;
    };
    PerUserServiceEvent<bool> InSlot;
    DynArray<Kept> OutOfSlot;
  };

  // Receivers get (index, succeeded, id, error text).
  PerUserServiceEvent<bool, const OnlineUserIdRef&, const String&> LoginComplete;
  // A slot's user logged in (no arguments).
  PerUserPlainEvent LoginStatusChanged;
  // The request's and the check's completions (index, success).
  LocalUserCompletions LocalUserRequestComplete;
  LocalUserCompletions LocalUserCheckComplete;

  OnlinePlatformService* Owner;  // not owned
  SdkUserInterface* LocalUserInterface = nullptr;
  SdkSocialInterface* UsersInterface = nullptr;
};
