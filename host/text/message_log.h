#pragma once
// The message log: named logs of messages, each a severity and a row of
// text tokens (a token may carry an activation callable, run when the
// message's reader activates it, as a link to the object it names). Each
// message also goes to the program log as the joined texts of its tokens,
// under the log's name as the category.
//
// A token is shared: it is owned through a plain-counted SharedRef (made by
// MessageTextToken::Create, which also gives the token a weak reference to
// itself) and holds its text through a thread-safe shared reference.
//
// Threads: a log may be written from any thread (a lock guards its list);
// a token is used by one thread at a time.
#include <cstdint>
#include <mutex>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "core/diagnostics.h"

class MessageTextToken;
using MessageTokenRef = SharedRef<MessageTextToken, RefMode::Plain>;

class MessageTextToken {
 public:
  static MessageTokenRef Create(const String& Text);

  const String& GetText() const { return *Text; }
  // Stores Activation (an unbound function clears it) and returns a strong
  // reference to this token.
  MessageTokenRef OnActivated(BoundFunction<void()> Activation);
  bool HasActivation() const { return Activation.IsBound(); }
  // Runs the activation callable, if there is one.
  void Activate() const;

 private:
  MessageTextToken() = default;
  SharedRef<String> Text;
  BoundFunction<void()> Activation;
  WeakRef<MessageTextToken, RefMode::Plain> Self;
};

// Severities: the program log's verbosity levels the messages go out at.
inline constexpr int32_t MessageSeverityError = LogVerbosity::Error;
inline constexpr int32_t MessageSeverityWarning = LogVerbosity::Warning;
inline constexpr int32_t MessageSeverityInfo = LogVerbosity::Log;

struct LoggedMessage {
  int32_t Severity = MessageSeverityInfo;
  DynArray<MessageTokenRef> Tokens;
  // The tokens' texts joined.
  String GetText() const;
};

class MessageLog {
 public:
  explicit MessageLog(const char16_t* InName) : Name(InName) {}
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  void AddMessage(int32_t Severity, DynArray<MessageTokenRef> Tokens);
  void Warning(DynArray<MessageTokenRef> Tokens) { AddMessage(MessageSeverityWarning, std::move(Tokens)); }
  // A copy of the messages so far.
  DynArray<LoggedMessage> GetMessages() const;
  int32_t GetMessageCount() const;
  void Clear();
  const String& GetName() const { return Name; }

 private:
  String Name;
  mutable std::mutex Lock;
  DynArray<LoggedMessage> Messages;
};

// The log of that name, made on first use and kept until exit.
MessageLog& GetMessageLog(const char16_t* Name);
