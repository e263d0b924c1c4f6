/*
 * Writes and reads the two connection authentication messages on bit streams. Both writers put
 * down the same header first, and the field readers start right behind it, so ReadAuthMessageType
 * has to run before the reader that its answer selects. No field is checked on its own: the stream
 * keeps an error state, which the functions test after their last field.
 */
#include "online/platform/auth_messages.h"

#include "core/diagnostics.h"

namespace {

void WriteAuthHeader(BitWriter& Writer, uint8_t Type) {
  Writer.WriteBit(true);
  Writer.Serialize(&Type, 1);
}

}  // namespace

bool WriteAuthTicketMessage(BitWriter& Writer, const AuthTicketMessage& Message) {
  WriteAuthHeader(Writer, AuthTicketMessageType);
  // The archive's calls take a reference that a reader would fill, so the const message's fields
  // pass through local copies.
  String Ticket = Message.Ticket;
  Writer.SerializeString(Ticket);
  uint64_t Id = Message.Id;
  Writer.SerializeUInt64(Id);
  if (!Writer.HasError()) return true;
  LogMessage(u"Authentication: the ticket does not fit its message; authentication fails", LogVerbosity::Warning);
  return false;
}

bool WriteAuthResultMessage(BitWriter& Writer, const AuthResultMessage& Message) {
  WriteAuthHeader(Writer, AuthResultMessageType);
  int32_t Result = Message.Result;
  Writer.SerializeInt32(Result);
  if (!Writer.HasError()) return true;
  LogMessage(u"Authentication: the result does not fit its message", LogVerbosity::Warning);
  return false;
}

uint8_t ReadAuthMessageType(BitReader& Reader) {
  if (!Reader.ReadBit()) {
    Reader.SetError();
    return 0;
  }
  uint8_t Type = 0;
  Reader.Serialize(&Type, 1);
  return Reader.HasError() ? 0 : Type;
}

bool ReadAuthTicketMessage(BitReader& Reader, AuthTicketMessage& Out) {
  Reader.SerializeString(Out.Ticket);
  Reader.SerializeUInt64(Out.Id);
  if (!Reader.HasError()) return true;
  Out = AuthTicketMessage{};
  return false;
}

bool ReadAuthResultMessage(BitReader& Reader, AuthResultMessage& Out) {
  Reader.SerializeInt32(Out.Result);
  if (!Reader.HasError()) return true;
  Out = AuthResultMessage{};
  return false;
}
