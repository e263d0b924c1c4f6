#pragma once
// The connection authentication's control messages: a single 1 bit, the
// type byte, then the fields. The ticket message (type 1) carries the
// ticket as hexadecimal text (the archive's string form) and the sender's
// claimed 64-bit id, in a fixed writer of AuthTicketMessageBits; the result
// message (type 2) a 4-byte result (any non-zero value reads as accepted),
// in a growable writer of AuthResultMessageBits.
//
// The ticket is a credential carried as clear text because peers speak
// that form: it never reaches a log line, and a message that does not fit
// its writer is refused, never sent cut short.
#include <cstdint>

#include "core/containers/string.h"
#include "host/io/bit_stream.h"

inline constexpr int64_t AuthTicketMessageBits = 8705;
inline constexpr int64_t AuthResultMessageBits = 193;
inline constexpr uint8_t AuthTicketMessageType = 1;
inline constexpr uint8_t AuthResultMessageType = 2;

struct AuthTicketMessage {
  String Ticket;
  uint64_t Id = 0;
};
struct AuthResultMessage {
  int32_t Result = 0;  // 1 accepted, 0 refused
  bool IsAccepted() const { return Result != 0; }
};

// Writes the message into Writer (made by the caller with the size above);
// false, with a warning that names no part of the ticket, when it does not
// fit: the writer then holds nothing to send.
bool WriteAuthTicketMessage(BitWriter& Writer, const AuthTicketMessage& Message);
bool WriteAuthResultMessage(BitWriter& Writer, const AuthResultMessage& Message);

// The type of the message at the reader (0 for a stream without the
// leading 1 bit or too short); the reader is past the type byte.
uint8_t ReadAuthMessageType(BitReader& Reader);
// The fields after the type byte; false (Out empty) when the reader is or
// ends in error. A reader in error stays in error.
bool ReadAuthTicketMessage(BitReader& Reader, AuthTicketMessage& Out);
bool ReadAuthResultMessage(BitReader& Reader, AuthResultMessage& Out);
