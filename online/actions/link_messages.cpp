/*
 * Turns ids and control messages into bytes for the lightweight links, and reads ids back.
 * SendLinkMessage writes the type byte, lets the caller's Fields add the rest and hands the result
 * to the control channel; SerializeLinkId works in both directions, as the archive decides. The
 * token handlers are function-local statics returned by reference, so assigning through that
 * reference installs one.
 */
#include "online/actions/link_messages.h"

#include "online/actions/online_actions_declarations.h"
#include "online/actions/transport/platform_transport.h"

void SerializeLinkId(Archive& Ar, SharedRefAndByteArray& Id) {
  if (Ar.IsSaving()) {
    const bool Valid = Id.Id.IsValid() && Id.Id->IsValid();
    String Kind = Valid ? Id.Id->GetTypeName().ToString() : String();
    int32_t Count = Valid ? Id.Id->GetSize() : 0;
    // A size out of range is sent as 0, not cut: 300 bytes go out as an empty id, since a
    // shortened one could name another user.
    if (Count < 0 || Count > LinkIdMaxBytes) Count = 0;
    Ar.SerializeString(Kind);
    Ar.SerializeInt32(Count);
    if (Count > 0) Ar.Serialize(const_cast<uint8_t*>(Id.Id->GetBytes()), Count);
    return;
  }
  String Kind;
  int32_t Count = 0;
  Ar.SerializeString(Kind);
  Ar.SerializeInt32(Count);
  if (Ar.HasError()) return;
  // The count comes from the peer, so it is checked before it sizes the buffer: 256 passes, while
  // 257 or -1 sets the error and leaves Id unchanged.
  if (Count < 0 || Count > LinkIdMaxBytes) {
    Ar.SetError();
    return;
  }
  DynArray<uint8_t> Bytes;
  Bytes.SetCountZeroedElem(Count, false);
  if (Count > 0) Ar.Serialize(Bytes.GetData(), Count);
  if (Ar.HasError()) return;
  Id.Bytes = Bytes;
  if (Count == 0) {
    Id.Id.Reset();
    return;
  }
  // The kind text comes from the peer: looked up, never added to the name
  // table. A kind this process does not know reads as the empty name, which
  // no id of its own carries.
  const InternedName KindName(Kind.GetText(), NameMode::FindOnly);
  Id.Id = OnlineUniqueIdRef(new LinkWireId(KindName, Bytes));
}

bool SendLinkMessage(PlatformConnection& Connection, LinkMessage Type, const std::function<void(Archive&)>& Fields) {
  ControlChannel& Channel = Connection.GetControlChannel();
  if (Channel.IsClosing()) return false;
  std::unique_ptr<BitWriter> Writer = MakeControlWriter();
  uint8_t TypeByte = uint8_t(Type);
  Writer->SerializeUInt8(TypeByte);
  if (Fields) Fields(*Writer);
  return Channel.Send(*Writer, true);
}

bool SendLinkFailure(PlatformConnection& Connection, const String& Reason) {
  String Text = Reason;
  return SendLinkMessage(Connection, LinkMessage::Failure, [&Text](Archive& Ar) { Ar.SerializeString(Text); });
}

std::shared_ptr<LinkTokenHandler>& HostLinkTokenHandler() {
  // Starts out empty, so a caller has to test the pointer before using it.
  static std::shared_ptr<LinkTokenHandler> Handler;
  return Handler;
}

std::shared_ptr<LinkTokenHandler>& ClientLinkTokenHandler() {
  static std::shared_ptr<LinkTokenHandler> Handler;
  return Handler;
}

bool LinkTokenSending() { return LinkSendTokenSetting.Get() != 0; }

String TokenStatusText(uint8_t Status) {
  static const char16_t* const Texts[6] = {
      u"The token check did not complete.",  u"The token was accepted.",
      u"The token has expired.",             u"The token is not valid for this host.",
      u"The token service is unavailable.",  u"The token was refused.",
  };
  return Status < 6 ? String(Texts[Status]) : String();
}
