/*
 * Keeps named, lock-guarded lists of messages made of shared text tokens and forwards each added
 * message to the program log. GetMessageLog finds or creates a log by exact name, with its own
 * lock guarding the map of logs.
 */
#include "host/text/message_log.h"

#include <map>
#include <memory>
#include <string>

#include "core/diagnostics.h"

MessageTokenRef MessageTextToken::Create(const String& Text) {
  MessageTokenRef Token(new MessageTextToken());
  Token->Text = SharedRef<String>(new String(Text));
  // The token refers to itself weakly, since a strong reference would be a cycle that keeps it
  // alive for ever.
  Token->Self = Token;
  return Token;
}

MessageTokenRef MessageTextToken::OnActivated(BoundFunction<void()> NewActivation) {
  Activation = std::move(NewActivation);
  return Self.Pin();
}

void MessageTextToken::Activate() const {
  if (Activation.IsBound()) Activation.Execute();
}

String LoggedMessage::GetText() const {
  String Out;
  for (const MessageTokenRef& Token : Tokens)
    if (Token) Out += Token->GetText();
  return Out;
}

void MessageLog::AddMessage(int32_t Severity, DynArray<MessageTokenRef> Tokens) {
  LoggedMessage Message;
  Message.Severity = Severity;
  Message.Tokens = std::move(Tokens);
  // The text is joined before the message is moved into the list, and it is logged after the lock
  // is released, so logging does not hold up the list's other users.
  const String Text = Message.GetText();
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Messages.Add(std::move(Message));
  }
  LogMessage(Text.GetText(), Severity, Name.GetText());
}

DynArray<LoggedMessage> MessageLog::GetMessages() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Messages;
}

int32_t MessageLog::GetMessageCount() const {
  std::lock_guard<std::mutex> Guard(Lock);
  return Messages.GetCount();
}

void MessageLog::Clear() {
  std::lock_guard<std::mutex> Guard(Lock);
  Messages.Empty();
}

MessageLog& GetMessageLog(const char16_t* Name) {
  static std::mutex LogsLock;
  // Kept until exit: messages may be logged while statics go away.
  static auto* Logs = new std::map<std::u16string, std::unique_ptr<MessageLog>>();
  std::lock_guard<std::mutex> Guard(LogsLock);
  // A null name shares the log of the empty name. The map holds pointers, so returned references
  // stay valid as logs are added.
  std::unique_ptr<MessageLog>& Log = (*Logs)[std::u16string(Name ? Name : u"")];
  if (!Log) Log = std::make_unique<MessageLog>(Name ? Name : u"");
  return *Log;
}
