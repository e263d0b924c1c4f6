#pragma once
// The platform's user ids as the online layers see them. The 64-bit id
// value itself (PlatformUniqueId) is the base layer's.
#include <cstdint>

#include "core/containers/shared_ref.h"
#include "core/containers/string.h"
#include "online/base/online_service_base.h"
#include "online/base/platform_id.h"

// ---- The polymorphic id object

// A platform user id as the online layers see ids: it belongs to the
// platform service, is valid by PlatformUniqueId's rule, names the same user
// as another platform id object with the same value (or an id of its kind
// with its bytes, such as a link's wire id), and reads as its 8 bytes (in
// memory order) or its decimal text.
class PlatformUniqueIdObject final : public OnlineUniqueIdBase {
 public:
  PlatformUniqueIdObject() = default;
  explicit PlatformUniqueIdObject(PlatformUniqueId Id) : Id(Id) {}

  InternedName GetServiceName() const override;
  bool IsValid() const override { return Id.IsValid(); }
  bool IsSameId(const OnlineUniqueIdBase& Other) const override;
  const uint8_t* GetBytes() const override { return reinterpret_cast<const uint8_t*>(&Id); }
  int32_t GetSize() const override { return int32_t(sizeof(Id)); }
  String ToString() const override;
  // The id as a log shows it. The decimal number is shown whole when the
  // platform service takes the id for one of its own; otherwise only its
  // first and last five digits ("12345...67890"), or "(short id)" for a
  // number of 10 digits or fewer. It follows a kind prefix: "Lobby" for a
  // lobby id, "Server" for a kind-4 id, "<display name> [<number>]" for a
  // user id (the SDK's name of the user, "(unknown name)" without one),
  // "(no id)" for anything else.
  String ToDebugText() const;

  PlatformUniqueId GetId() const { return Id; }

 private:
  PlatformUniqueId Id;  // standard layout: its bytes are the value's
};
using PlatformUniqueIdRef = SharedRef<const PlatformUniqueIdObject>;

// The identity factories. From text: an empty reference for an empty text,
// else the id the text reads as (the run-time's decimal conversion: leading
// blanks and a sign, digits up to the first other character, saturating; a
// text that is no number reads 0). The Always form makes an id for any
// text, an empty one reading 0. From bytes: an id only for 8 bytes (in
// memory order) that make a valid id, else an empty reference.
PlatformUniqueIdRef CreateUniqueIdFromText(const String& Text);
PlatformUniqueIdRef CreateUniqueIdFromTextAlways(const String& Text);
PlatformUniqueIdRef CreateUniqueIdFromBytes(const uint8_t* Bytes, int32_t Size);
// The value of an id object of 8 bytes (in memory order) into Out; false,
// Out untouched, for an id of another size.
bool ReadPlatformIdValue(const OnlineUniqueIdBase& Id, PlatformUniqueId& Out);
