#pragma once
// The control messages of the lightweight links, their wire forms, the
// token handlers and the token status texts.
//
// A control message is a type byte followed by its fields, written through
// the host's Archive (int32 as four bytes, Strings in the archive's String
// form). Several messages may share one payload; a reader takes them in
// order until the payload ends or a message fails to read.
//
// Ids travel in the link id form: the id's kind name (a String), its byte
// count (int32, 0 to LinkIdMaxBytes) and its bytes. A received id is a
// LinkWireId, which names the same user as any id of that kind with the same
// bytes.
//
// The token of a Greeting travels in clear (the protocol asks it); it is
// never written to a log line, a description or a failure text.
#include <cstdint>
#include <memory>

#include "core/containers/delegates.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/io/archive.h"
#include "host/io/bit_stream.h"
#include "host/net/unique_id.h"
#include "online/actions/online_records.h"

class PlatformConnection;

enum class LinkMessage : uint8_t {
  Greeting = 0,           // client: uint8 platform flag, int32 version, String token
  VersionRejected = 2,    // host: int32 version
  RateAnnounce = 4,       // client: int32 rate
  Failure = 6,            // host: String reason
  TokenRequest = 21,      // host: none
  Challenge = 25,         // host: none
  JoinRequest = 26,       // client: String class name, id
  ObjectIdAssigned = 27,  // host: uint64 network object id (0: none)
  ObjectIdConfirmed = 28, // client: String class name
};

// The rate a RateAnnounce cannot go below.
inline constexpr int32_t LinkMinimumRate = 1800;
inline constexpr int32_t LinkIdMaxBytes = 256;

// A received id: its kind's name and its bytes.
class LinkWireId final : public OnlineUniqueIdBase {
 public:
  LinkWireId(const InternedName& Kind, const DynArray<uint8_t>& Data) : Kind(Kind), Data(Data) {}
  InternedName GetServiceName() const override { return Kind; }
  bool IsValid() const override { return !Data.IsEmpty(); }
  bool IsSameId(const OnlineUniqueIdBase& Other) const override { return EqualBytes(Other); }
  const uint8_t* GetBytes() const override { return Data.GetData(); }
  int32_t GetSize() const override { return Data.GetCount(); }

 private:
  InternedName Kind;
  DynArray<uint8_t> Data;
};

// Writes or reads Id in the link id form. A read of a count outside
// 0..LinkIdMaxBytes sets the archive's error; a count of 0 reads an empty id.
// A kind name the name table does not hold is not added (the id reads with
// the empty kind name).
void SerializeLinkId(Archive& Ar, SharedRefAndByteArray& Id);

// Writes a message of Type whose fields Fields writes (null: none) and sends
// it on the connection's control channel with the merge flag. Dropped when
// the channel is closing. False when it was not sent.
bool SendLinkMessage(PlatformConnection& Connection, LinkMessage Type, const std::function<void(Archive&)>& Fields);
// The host's refusal text.
bool SendLinkFailure(PlatformConnection& Connection, const String& Reason);

// ---- Token handlers (process-wide, each optional).

struct LinkTokenResult {
  // 1: success; any other value is a status code.
  uint8_t Status = 0;
  // Handed on unread.
  DynArray<uint8_t> Payload;
  // The id the check proved the token to belong to (empty: none proved).
  OnlineUniqueIdRef ProvedId;
  // A client's fetch: the token it made, which the Greeting carries (never
  // logged).
  String Token;
};
using LinkTokenCompletion = BoundFunction<void(const LinkTokenResult&)>;

class LinkTokenHandler {
 public:
  virtual ~LinkTokenHandler() = default;
  virtual bool IsReady() const = 0;
  // Host: checks Token; client: fetches one (Token empty). Done runs later
  // (or at once) on the main thread.
  virtual void Start(const String& Token, LinkTokenCompletion Done) = 0;
  // Host: the connection whose token proved Proved has gone; a proof is good
  // for one connection, and the handler may give it back. Nothing by default.
  virtual void Release(const OnlineUniqueIdRef& Proved) { (void)Proved; }
};

// The handler a host consults and the one a client consults. A client link
// whose Token is empty asks its handler for one before its Greeting, so the
// program's handlers (the online platform's, installed while its service
// runs) make the token path the default one.
std::shared_ptr<LinkTokenHandler>& HostLinkTokenHandler();
std::shared_ptr<LinkTokenHandler>& ClientLinkTokenHandler();

// Whether a client sends its token in its Greeting: "online.LinkSendToken"
// (1; 0 empties the token before the Greeting goes).
bool LinkTokenSending();

// The status texts of the codes 0 to 5; empty for every other code.
String TokenStatusText(uint8_t Status);
