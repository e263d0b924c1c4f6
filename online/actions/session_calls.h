#pragma once
// Ending and destroying a named session of the default online service
// through its named-entry interface (whose entries are the sessions), with
// the completion handles kept until the interface answers.
#include <cstdint>

#include "core/containers/delegates.h"
#include "core/containers/hash_map.h"
#include "core/containers/shared_ref.h"
#include "host/text/names.h"
#include "online/base/online_commands.h"

class World;

class OnlineSessionCalls {
 public:
  OnlineSessionCalls() = default;
  // Takes the completions still waiting off their interface.
  ~OnlineSessionCalls();
  OnlineSessionCalls(const OnlineSessionCalls&) = delete;
  OnlineSessionCalls& operator=(const OnlineSessionCalls&) = delete;

  // Ends the session when the interface knows it in state 2 or 6; its
  // answer reaches OnSessionEnded. False when nothing was asked.
  bool EndSessionAndNotify(const World* InWorld, const InternedName& SessionName);
  // Destroys the session in state 2 or 6; Completion runs once with
  // (name, result) when the interface answers, or at once with false when
  // the interface or the session is missing or in another state.
  void DestroySessionWithCompletion(const World* InWorld, const InternedName& SessionName,
                                    const OnlineNameCompletion& Completion);

  // The session-ended step: runs with (name, success).
  OnlineNameCompletion OnSessionEnded;

  int32_t GetPendingDestroyCount() const { return PendingDestroys.GetCount(); }

 private:
  void SessionEnded(const InternedName& SessionName, bool Success);
  void SessionDestroyed(uint64_t Key, const OnlineNameCompletion& Completion, const InternedName& SessionName,
                        bool Result);

  // The interface the waiting completions are on.
  SharedRef<OnlineCacheCommands> Interface;
  uint64_t EndHandle = 0;
  // The destroy completions' handles, by the call's key.
  HashMap<uint64_t, uint64_t> PendingDestroys;
  uint64_t NextKey = 1;
};
