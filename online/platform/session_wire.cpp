#include "online/platform/session_wire.h"

#include "online/platform/platform_declarations.h"

void WriteSettingsRecord(PacketWriter& Writer, const OnlineSettingsRecord& Settings) {
  Writer.WriteUInt32BigEndian(uint32_t(Settings.CountFirst));
  Writer.WriteUInt32BigEndian(uint32_t(Settings.CountSecond));
  for (const int32_t Flag : WireFlagOrder) Writer.WriteUInt8(Settings.Flags[Flag]);
  Writer.WriteUInt32BigEndian(uint32_t(Settings.BuildNumber));
  int32_t Advertised = 0;
  for (const auto& Pair : Settings.Settings)
    if (Pair.Value.Tag >= 2) ++Advertised;
  Writer.WriteUInt32BigEndian(uint32_t(Advertised));
  for (const auto& Pair : Settings.Settings) {
    if (Pair.Value.Tag < 2) continue;
    Writer.WriteString(Pair.Key.ToString());
    Writer.WriteVariant(Pair.Value.Value);
    Writer.WriteUInt8(uint8_t(Pair.Value.Tag));
  }
}

void WriteSessionInfo(PacketWriter& Writer, const PlatformSessionInfo& Info) {
  DynArray<uint8_t> Raw;
  int32_t Port = 0;
  if (Info.HostAddress.IsValid()) {
    Raw = Info.HostAddress->GetRawIp();
    Port = Info.HostAddress->GetPort();
  }
  Writer.WriteUInt32BigEndian(uint32_t(Raw.GetCount()));
  Writer.WriteBytes(Raw.GetData(), Raw.GetCount());
  Writer.WriteUInt32BigEndian(uint32_t(Port));
  Writer.WriteUInt64BigEndian(Info.SessionId.GetValue());
}

bool WriteLanResultRecord(PacketWriter& Writer, const OnlineSettingsEntry& Entry) {
  // Held for the whole write.
  const SharedRef<PlatformUniqueId, RefMode::Plain> Owner = Entry.OwnerId;
  const SharedRef<PlatformSessionInfo, RefMode::Plain> Info = Entry.Info;
  if (!Owner.IsValid() || !Info.IsValid()) return false;
  Writer.WriteUInt64BigEndian(Owner->GetValue());
  Writer.WriteString(Entry.OwnerName);
  Writer.WriteUInt32BigEndian(uint32_t(Entry.OpenFirst));
  Writer.WriteUInt32BigEndian(uint32_t(Entry.OpenSecond));
  WriteSessionInfo(Writer, *Info);
  WriteSettingsRecord(Writer, Entry.Settings);
  return true;
}

bool ReadLanResultRecord(PacketReader& Reader, OnlineSettingsEntry& Entry) {
  uint64_t Owner = 0;
  Reader.ReadUint64(Owner);
  Entry.OwnerId = MakeShared<PlatformUniqueId, RefMode::Plain>(Owner);
  Reader.ReadString(Entry.OwnerName);
  Entry.OpenFirst = int32_t(Reader.ReadUInt32BigEndian());
  Entry.OpenSecond = int32_t(Reader.ReadUInt32BigEndian());

  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->SessionKind = SessionKindLan;
  Info->ConnectionKind = 1;
  SharedRef<InternetAddress> Made = GetSocketService().CreateInternetAddress();
  if (Made.IsValid()) {
    Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(*Made);
    Reader.ReadAddress(*Info->HostAddress);
  } else {
    InternetAddress Ignored;
    Reader.ReadAddress(Ignored);
  }
  uint64_t SessionId = 0;
  Reader.ReadUint64(SessionId);
  Info->SessionId = PlatformUniqueId(SessionId);
  Entry.Info = Info;

  OnlineSettingsRecord& Settings = Entry.Settings;
  Settings.CountFirst = int32_t(Reader.ReadUInt32BigEndian());
  Settings.CountSecond = int32_t(Reader.ReadUInt32BigEndian());
  for (const int32_t Flag : WireFlagOrder) Settings.Flags[Flag] = Reader.ReadUInt8() != 0 ? 1 : 0;
  Settings.BuildNumber = int32_t(Reader.ReadUInt32BigEndian());

  Settings.Settings.EmptyVariantElem48();
  const int32_t Count = int32_t(Reader.ReadUInt32BigEndian());
  const int32_t Kept = SessionSettingsPerAnswerSetting.GetAtLeast(1);
  // Every setting takes at least its name's count, a kind byte and a tag, so
  // a count beyond what remains ends the reader in error at the first
  // missing field; nothing is reserved up front. Every setting is read (the
  // record must end where it says), but a name this process does not know
  // is only looked up, never added to the name table, and its setting is
  // dropped, as is every setting past the answer's bound.
  for (int32_t Index = 0; Index < Count && !Reader.HasError(); ++Index) {
    String Name;
    Reader.ReadString(Name);
    TaggedVariant Record;
    Reader.ReadVariant(Record.Value);
    Record.Tag = Reader.ReadUInt8();
    if (Reader.HasError()) break;
    const InternedName Known(Name.GetText(), NameMode::FindOnly);
    if (Known.IsNone() || Settings.Settings.GetCount() >= Kept) continue;
    Settings.Settings.SetVariant(Known, Record);
  }
  if (Reader.HasError()) {
    Settings.Settings.EmptyVariantElem48();
    return false;
  }
  return true;
}

int32_t LobbyTypeFromSettings(const OnlineSettingsRecord& Settings) {
  const uint8_t* Flags = Settings.Flags;
  if (Flags[2] || !Flags[0]) return 0;
  if (Flags[8]) return 1;
  if (!Flags[5] || Flags[7]) return 2;
  return 0;
}
