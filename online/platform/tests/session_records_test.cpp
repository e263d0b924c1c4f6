/*
 * Checks the forms a session description takes outside the process: the binary LAN record, the
 * text pairs of lobby data and server rules, and the connect and filter texts. MakeHostedEntry
 * supplies one filled entry; the wire tests write it, cut or rebuild its bytes, and read them
 * back. The reader tests put scripted lobbies into the SDK controller, or fill a ServerRulesAnswer
 * by hand, and look at which descriptions are accepted and what the entry then holds. The name
 * table outlives each test, so a test that counts names first makes those it expects to be known.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/net/sockets.h"
#include "host/startup/modules.h"
#include "host/testing/config_testing.h"
#include "host/testing/text_testing.h"
#include "host/text/text.h"
#include "online/base/online_config.h"
#include "online/platform/platform_declarations.h"
#include "online/platform/platform_service.h"
#include "online/platform/sdk_interfaces.h"
#include "online/platform/session_texts.h"
#include "online/platform/session_wire.h"
#include "online/sdk/online_sdk_controller.h"

namespace {

namespace Sdk = OnlineSdkController;

// A hosted-session entry as the LAN host writes it.
OnlineSettingsEntry MakeHostedEntry() {
  // The three settings carry tags 2, 3 and 1, so one entry shows both sides of the advertising
  // rule: tag 2 or more travels, tag 1 does not. The accents make UTF-8 byte counts differ from
  // character counts, and the alternating flags let a shifted flag show.
  OnlineSettingsEntry Entry;
  Entry.OwnerId = MakeShared<PlatformUniqueId, RefMode::Plain>(0x0110000100000042ull);
  Entry.OwnerName = String(u"H\u00f4te");
  Entry.OpenFirst = 3;
  Entry.OpenSecond = 1;
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->SessionKind = SessionKindLan;
  Info->ConnectionKind = 1;
  Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(0x0A000002u, 7777);
  Info->SessionId = PlatformUniqueId(0x1122334455667788ull);
  Entry.Info = Info;
  Entry.Settings.CountFirst = 8;
  Entry.Settings.CountSecond = 2;
  for (int32_t Flag = 0; Flag < 10; ++Flag) Entry.Settings.Flags[Flag] = uint8_t(Flag % 2);
  Entry.Settings.BuildNumber = 77;
  Entry.Settings.Settings.SetText(InternedName(u"TRACKTITLE"), String(u"caf\u00e9"), 2);
  Entry.Settings.Settings.SetInt32(InternedName(u"ROUNDS"), 5, 3);
  Entry.Settings.Settings.SetInt32(InternedName(u"LOCALONLY"), 9, 1);
  return Entry;
}

std::vector<uint8_t> WriteRecord(const OnlineSettingsEntry& Entry) {
  // The buffer starts at a whole packet's size and is cut to what the writer used. The tests that
  // drop bytes from the end rely on the vector ending exactly where the record ends.
  std::vector<uint8_t> Buffer(BeaconPacketBytes, 0);
  PacketWriter Writer(Buffer.data(), int32_t(Buffer.size()));
  // EXPECT rather than ASSERT: a gtest ASSERT returns without a value, which a function that
  // returns the bytes cannot do.
  EXPECT_TRUE(WriteLanResultRecord(Writer, Entry));
  EXPECT_FALSE(Writer.HasError());
  Buffer.resize(size_t(Writer.GetPosition()));
  return Buffer;
}

uint32_t BigEndian32(const std::vector<uint8_t>& Bytes, size_t At) {
  // Each of the high bytes is widened to 32 unsigned bits before its shift, since a byte promoted
  // to int and shifted by 24 could reach the sign bit. The caller must make sure that four bytes
  // are there from At on.
  return uint32_t(Bytes[At]) << 24 | uint32_t(Bytes[At + 1]) << 16 | uint32_t(Bytes[At + 2]) << 8 | Bytes[At + 3];
}

TEST(SessionWire, TheRecordCarriesTheFlagsInTheirWireOrderAndOnlyAdvertisedSettings) {
  OnlineSettingsRecord Settings;
  // Each flag holds its own index, so the bytes on the wire can be read as the order in which the
  // flags were written.
  for (int32_t Flag = 0; Flag < 10; ++Flag) Settings.Flags[Flag] = uint8_t(Flag);
  Settings.Settings.SetInt32(InternedName(u"HIDDEN"), 1, 0);
  Settings.Settings.SetInt32(InternedName(u"ALSOHIDDEN"), 1, 1);
  uint8_t Buffer[64] = {};
  PacketWriter Writer(Buffer, sizeof(Buffer));
  WriteSettingsRecord(Writer, Settings);
  // Two counts, ten flag bytes, the build number and the setting count make 26 bytes. The flags
  // therefore start at byte 8 and the setting count at 4 + 4 + 10 + 4 = 22.
  ASSERT_EQ(Writer.GetPosition(), 4 + 4 + 10 + 4 + 4);
  // Flag 1 is written after flag 4, and the other flags keep their order. A reader that took the
  // bytes straight in index order would mix up flags 1 to 4.
  const uint8_t Expected[10] = {0, 2, 3, 4, 1, 5, 6, 7, 8, 9};
  EXPECT_EQ(std::memcmp(Buffer + 8, Expected, 10), 0);
  EXPECT_EQ(Buffer[22] | Buffer[23] | Buffer[24] | Buffer[25], 0) << "no setting of tag 2 or more: count 0";
}

TEST(SessionWire, TextsAreCountedUtf8WithoutTerminator) {
  // The count is of UTF-8 bytes, not of characters: the single accented letter is written with
  // count 2, followed by 0xC3 0xA9. An empty text is still four bytes, a count of 0.
  struct Case {
    const char16_t* Text;
    std::vector<uint8_t> Bytes;
  } Cases[] = {{u"", {0, 0, 0, 0}}, {u"\u00e9", {0, 0, 0, 2, 0xC3, 0xA9}}, {u"ab", {0, 0, 0, 2, 'a', 'b'}}};
  for (const Case& Each : Cases) {
    uint8_t Buffer[16] = {};
    PacketWriter Writer(Buffer, sizeof(Buffer));
    Writer.WriteString(String(Each.Text));
    EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + Writer.GetPosition()), Each.Bytes);
  }
  // A writer that runs out of room stops and says so.
  uint8_t Small[5] = {};
  // The text needs 4 bytes of count and 3 of letters, 7 in all, and only 5 are there.
  PacketWriter Writer(Small, sizeof(Small));
  Writer.WriteString(String(u"abc"));
  EXPECT_TRUE(Writer.HasError());
}

TEST(SessionWire, ARecordReadsBackWhole) {
  const OnlineSettingsEntry Written = MakeHostedEntry();
  const std::vector<uint8_t> Bytes = WriteRecord(Written);
  OnlineSettingsEntry Read;
  PacketReader Reader(Bytes.data(), int32_t(Bytes.size()));
  ASSERT_TRUE(ReadLanResultRecord(Reader, Read));
  // Nothing left over means that reader and writer agree on the length of every field. A reader
  // that skipped a field at the end could still get the earlier values right.
  EXPECT_EQ(Reader.GetRemaining(), 0);
  // Fatal when it fails, because the lines below go through all three references.
  ASSERT_TRUE(Read.OwnerId.IsValid() && Read.Info.IsValid() && Read.Info->HostAddress.IsValid());
  EXPECT_EQ(Read.OwnerId->GetValue(), Written.OwnerId->GetValue());
  EXPECT_EQ(Text(Read.OwnerName), u"H\u00f4te");
  EXPECT_EQ(Read.OpenFirst, 3);
  EXPECT_EQ(Read.OpenSecond, 1);
  EXPECT_EQ(*Read.Info->HostAddress, InternetAddress(0x0A000002u, 7777));
  EXPECT_EQ(Read.Info->SessionId.GetValue(), 0x1122334455667788ull);
  EXPECT_EQ(Read.Info->SessionKind, SessionKindLan);
  EXPECT_EQ(Read.Settings.CountFirst, 8);
  EXPECT_EQ(Read.Settings.CountSecond, 2);
  for (int32_t Flag = 0; Flag < 10; ++Flag) EXPECT_EQ(Read.Settings.Flags[Flag], Flag % 2) << Flag;
  EXPECT_EQ(Read.Settings.BuildNumber, 77);
  String Map;
  ASSERT_TRUE(Read.Settings.Settings.GetText(InternedName(u"TRACKTITLE"), Map));
  EXPECT_EQ(Text(Map), u"caf\u00e9");
  int32_t Rounds = 0;
  EXPECT_TRUE(Read.Settings.Settings.GetInt32(InternedName(u"ROUNDS"), Rounds));
  EXPECT_EQ(Rounds, 5);
  // The tag travels with the setting, so ROUNDS comes back with 3 and not with the lowest
  // advertised tag.
  EXPECT_EQ(Read.Settings.Settings.FindRecord(InternedName(u"ROUNDS"))->Tag, 3);
  EXPECT_EQ(Read.Settings.Settings.FindRecord(InternedName(u"LOCALONLY")), nullptr) << "tag 1 is not advertised";
  // An entry without owner or information writes nothing.
  OnlineSettingsEntry Empty;
  // The refusal has to come before the first byte: a position of 0 shows that no half record is
  // left in the packet.
  uint8_t Buffer[16] = {};
  PacketWriter Writer(Buffer, sizeof(Buffer));
  EXPECT_FALSE(WriteLanResultRecord(Writer, Empty));
  EXPECT_EQ(Writer.GetPosition(), 0);
}

TEST(SessionWire, ShortOrNegativeRecordsEndWithoutSettings) {
  const std::vector<uint8_t> Whole = WriteRecord(MakeHostedEntry());
  // Where the setting count sits: after the fixed part.
  const size_t OwnerName = 4 + 5;  // "Hôte" is five UTF-8 bytes
  // The sum is 8 + 9 + 8 + 12 + 8 + 8 + 10 + 4 = 67. Its last three terms are the start of the
  // settings as the flag order test measures them: two counts, ten flags and the build number. A
  // change to the record's layout must be repeated here, and the next line stops the test if it
  // was not.
  const size_t CountAt = 8 + OwnerName + 8 + (4 + 4 + 4) + 8 + 8 + 10 + 4;
  ASSERT_EQ(BigEndian32(Whole, CountAt), 2u);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool Whole;
    int32_t Settings;
  };
  // Ends just before the setting count and gets 0xFFFFFFFE instead, which is -2 as a signed
  // number. Such a count is taken as no settings, and the record still counts as whole.
  std::vector<uint8_t> Negative(Whole.begin(), Whole.begin() + long(CountAt));
  for (uint8_t Byte : {0xFF, 0xFF, 0xFF, 0xFE}) Negative.push_back(Byte);
  // The same cut with 0x7FFFFFFF, the largest signed count, and no bytes after it. The reader has
  // to run out of bytes and report that, where the negative count ends quietly.
  std::vector<uint8_t> Huge(Whole.begin(), Whole.begin() + long(CountAt));
  for (uint8_t Byte : {0x7F, 0xFF, 0xFF, 0xFF}) Huge.push_back(Byte);
  // Whole is the result expected from the reader, Settings the number of settings left in the
  // entry. Three bytes off the end cut only into the last setting, yet none is kept, not even the
  // complete first one. Twelve bytes hold the owner id and the count of the name, but none of the
  // name's letters.
  const Case Cases[] = {
      {"whole", Whole, true, 2},
      {"cut inside the settings", std::vector<uint8_t>(Whole.begin(), Whole.end() - 3), false, 0},
      {"negative setting count", Negative, true, 0},
      {"count beyond the bytes", Huge, false, 0},
      {"cut in the fixed part", std::vector<uint8_t>(Whole.begin(), Whole.begin() + 12), false, 0},
      {"nothing", {}, false, 0},
  };
  for (const Case& Each : Cases) {
    // A new entry for each case, so that settings read by an earlier case cannot be counted here.
    OnlineSettingsEntry Read;
    PacketReader Reader(Each.Bytes.data(), int32_t(Each.Bytes.size()));
    EXPECT_EQ(ReadLanResultRecord(Reader, Read), Each.Whole) << Each.Name;
    EXPECT_EQ(Read.Settings.Settings.GetCount(), Each.Settings) << Each.Name;
  }
  // A record cut in the settings keeps the fixed fields it read.
  OnlineSettingsEntry Cut;
  // The same cut as in the table, read once more to look at the fixed fields. A caller that gets
  // false may therefore hold a partly filled entry.
  const std::vector<uint8_t> Short(Whole.begin(), Whole.end() - 3);
  PacketReader Reader(Short.data(), int32_t(Short.size()));
  ReadLanResultRecord(Reader, Cut);
  EXPECT_EQ(Cut.Settings.BuildNumber, 77);
  EXPECT_EQ(Text(Cut.OwnerName), u"H\u00f4te");
}

// A record whose settings are Names (each an int32 of tag 2), built byte by
// byte so that writing it adds no name to the table.
std::vector<uint8_t> RecordWithSettingNames(const std::vector<std::u16string>& Names) {
  OnlineSettingsEntry Entry = MakeHostedEntry();
  // Without settings the record ends in a four-byte count of 0. That count is cut off below, so
  // that the count and settings written by hand can take its place.
  Entry.Settings.Settings.EmptyVariantElem48();
  std::vector<uint8_t> Bytes = WriteRecord(Entry);
  Bytes.resize(Bytes.size() - 4);  // the setting count, 0
  // Four packets' worth of room, more than a beacon could send. The bytes go straight to the
  // reader, so a test can name more settings than one packet would hold.
  std::vector<uint8_t> Tail(BeaconPacketBytes * 4, 0);
  PacketWriter Writer(Tail.data(), int32_t(Tail.size()));
  Writer.WriteUInt32BigEndian(uint32_t(Names.size()));
  VariantValue Value;
  Value.SetInt32(7);
  // One setting on the wire is its name as a counted text, then its value, then one byte of tag.
  // The names stay plain texts here; making an InternedName of them would spoil the tests that
  // count the table.
  for (const std::u16string& Name : Names) {
    Writer.WriteString(String(Name.c_str()));
    Writer.WriteVariant(Value);
    Writer.WriteUInt8(2);
  }
  EXPECT_FALSE(Writer.HasError());
  Bytes.insert(Bytes.end(), Tail.begin(), Tail.begin() + Writer.GetPosition());
  return Bytes;
}

// A peer's setting names are looked up, never added: 1,000 answers that
// each name four settings this process never heard of leave the name table
// as it was; the known setting of each answer is kept, and the record still
// reads whole.
TEST(SessionWire, PeerSettingNamesAreFoundNeverAdded) {
  // Made before the first read, since a name the process does not know is dropped and the warming
  // read would then prove nothing.
  const InternedName Known(u"ROUNDS");
  // One read first: the services the reader makes on first use name
  // themselves then.
  {
    const std::vector<uint8_t> Bytes = RecordWithSettingNames({u"ROUNDS"});
    OnlineSettingsEntry Read;
    PacketReader Reader(Bytes.data(), int32_t(Bytes.size()));
    ASSERT_TRUE(ReadLanResultRecord(Reader, Read));
  }
  // Taken after the warming read, so the difference at the end comes from the 1,000 records alone.
  const uint32_t NamesBefore = GetNameTableCount();
  for (int32_t Record = 0; Record < 1000; ++Record) {
    std::vector<std::u16string> Names{u"ROUNDS"};
    for (int32_t Each = 0; Each < 4; ++Each) {
      std::u16string Unknown = u"PEERONLY";
      // Writes the number in base 26 with the lowest digit first: 27 gives B, then B, so
      // PEERONLYBB. The test for a size of 8, the length of the prefix, lets 0 still push one
      // letter and become PEERONLYA. All 4,000 numbers get different names.
      for (int32_t Digit = Record * 4 + Each; Digit > 0 || Unknown.size() == 8; Digit /= 26)
        Unknown.push_back(char16_t(u'A' + Digit % 26));
      Names.push_back(Unknown);
    }
    const std::vector<uint8_t> Bytes = RecordWithSettingNames(Names);
    OnlineSettingsEntry Read;
    PacketReader Reader(Bytes.data(), int32_t(Bytes.size()));
    ASSERT_TRUE(ReadLanResultRecord(Reader, Read)) << Record;
    EXPECT_EQ(Reader.GetRemaining(), 0);
    // Only ROUNDS is left of the five names, and the read was still reported as whole with no
    // bytes over. Dropping a setting must not stop the reader from stepping over its value and
    // tag.
    ASSERT_EQ(Read.Settings.Settings.GetCount(), 1) << Record;
    EXPECT_NE(Read.Settings.Settings.FindRecord(Known), nullptr);
  }
  EXPECT_EQ(GetNameTableCount(), NamesBefore) << "names added by 1,000 peer records";
}

// One answer keeps at most its bound of settings, however many it names.
TEST(SessionWire, AnAnswerKeepsAtMostItsBoundOfSettings) {
  std::vector<std::u16string> Names;
  // 36 names more than the bound, each with its own two letters: number 27 becomes BOUNDEDBB. They
  // are all made known first, so it is the bound that drops the surplus and not the lookup of
  // names.
  for (int32_t Each = 0; Each < DefaultSessionSettingsPerAnswer + 36; ++Each) {
    std::u16string Name = u"BOUNDED";
    Name.push_back(char16_t(u'A' + Each / 26));
    Name.push_back(char16_t(u'A' + Each % 26));
    (void)InternedName(Name.c_str());  // a setting this process knows
    Names.push_back(Name);
  }
  const std::vector<uint8_t> Bytes = RecordWithSettingNames(Names);
  ASSERT_LE(Bytes.size(), size_t(BeaconPacketBytes * 4));
  OnlineSettingsEntry Read;
  PacketReader Reader(Bytes.data(), int32_t(Bytes.size()));
  EXPECT_TRUE(ReadLanResultRecord(Reader, Read)) << "the whole record is read past the bound";
  EXPECT_EQ(Reader.GetRemaining(), 0);
  EXPECT_EQ(Read.Settings.Settings.GetCount(), DefaultSessionSettingsPerAnswer);
  EXPECT_NE(Read.Settings.Settings.FindRecord(InternedName(Names.front().c_str())), nullptr) << "the first are kept";
}

TEST(SessionWire, LobbyVisibility) {
  // The cases give these rules: without flag 0 the answer is 0, flag 0 alone gives 2, and flag 8
  // beside it gives 1. Flag 2 brings the answer back to 0 even with flag 8, and flag 5 does so too
  // unless flag 7 is set.
  struct Case {
    std::vector<int32_t> Flags;
    int32_t Expected;
  } Cases[] = {{{}, 0},         {{0, 8}, 1},       {{0}, 2},    {{0, 5}, 0},
               {{0, 5, 7}, 2}, {{0, 2, 8}, 0},    {{2}, 0},    {{8}, 0}};
  for (const Case& Each : Cases) {
    OnlineSettingsRecord Settings;
    for (int32_t Flag : Each.Flags) Settings.Flags[Flag] = 1;
    EXPECT_EQ(LobbyTypeFromSettings(Settings), Each.Expected) << "case " << &Each - Cases;
  }
}

// ---- Texts

std::u16string PairOf(const StringPairMap& Pairs, const char16_t* Key) {
  // A key that is not there gives a marker text, so that it cannot be confused with a key whose
  // value is empty.
  const String* Value = Pairs.Find(String(Key));
  return Value ? Text(*Value) : u"<missing>";
}

TEST(SessionTexts, SessionPairs) {
  OnlineSettingsEntry Entry = MakeHostedEntry();
  // This text and the bytes below have tag 2 and would be advertised, but neither gets a pair: an
  // empty text is left out, and so is a value of raw bytes. A number of 0 does get one.
  Entry.Settings.Settings.SetText(InternedName(u"EMPTYTEXT"), String(), 2);
  TaggedVariant Bytes;
  const uint8_t Raw[2] = {1, 2};
  Bytes.Value.SetBytes(2, Raw);
  Bytes.Tag = 2;
  Entry.Settings.Settings.SetVariant(InternedName(u"BLOB"), Bytes);
  Entry.Settings.Settings.SetInt32(InternedName(u"ZERO"), 0, 2);
  // Flags 0, 1 and 9 give 1 + 2 + 512 = 515. The loop clears the others, because MakeHostedEntry
  // has set every odd flag.
  Entry.Settings.Flags[0] = Entry.Settings.Flags[1] = Entry.Settings.Flags[9] = 1;
  for (int32_t Flag = 2; Flag < 9; ++Flag) Entry.Settings.Flags[Flag] = 0;
  const StringPairMap Pairs = SettingsKeyValueTexts(Entry);
  EXPECT_EQ(PairOf(Pairs, OwnerIdKey), Text(PlatformUniqueIdObject(PlatformUniqueId(0x0110000100000042ull)).ToString()));
  EXPECT_EQ(PairOf(Pairs, OwnerNameKey), u"H\u00f4te");
  EXPECT_EQ(PairOf(Pairs, OpenFirstKey), u"3");
  EXPECT_EQ(PairOf(Pairs, OpenSecondKey), u"1");
  EXPECT_EQ(PairOf(Pairs, HostIpKey), u"167772162");
  EXPECT_EQ(PairOf(Pairs, HostPortKey), u"7777");
  EXPECT_EQ(PairOf(Pairs, SessionKindKey), u"P2P");
  EXPECT_EQ(PairOf(Pairs, FlagsKey), u"515");
  EXPECT_EQ(PairOf(Pairs, CountFirstKey), u"8");
  EXPECT_EQ(PairOf(Pairs, CountSecondKey), u"2");
  EXPECT_EQ(PairOf(Pairs, SettingsIntKey), u"77");
  EXPECT_EQ(PairOf(Pairs, u"TRACKTITLE_s"), u"caf\u00e9");
  EXPECT_EQ(PairOf(Pairs, u"ZERO_i"), u"0");
  EXPECT_EQ(PairOf(Pairs, u"EMPTYTEXT_s"), u"<missing>");
  EXPECT_EQ(PairOf(Pairs, u"BLOB_b"), u"<missing>");
  EXPECT_EQ(PairOf(Pairs, u"LOCALONLY_i"), u"<missing>") << "tag 1 is not advertised";
  EXPECT_EQ(PairOf(Pairs, AuxTextKey), u"<missing>");
  StringPairMap Tagged;
  // Asks for tag 1 and gets that tag alone: the settings with tags 2 and 3 are in the same entry,
  // yet one pair comes out.
  AppendTaggedSettingPairs(Entry.Settings, Tagged, 1);
  EXPECT_EQ(Tagged.GetCount(), 1);
  EXPECT_EQ(PairOf(Tagged, u"LOCALONLY_i"), u"9");

  // Without information only the owner, open counts and settings.
  Entry.Info.Reset();
  const StringPairMap Bare = SettingsKeyValueTexts(Entry);
  EXPECT_EQ(PairOf(Bare, HostIpKey), u"<missing>");
  EXPECT_EQ(PairOf(Bare, SessionKindKey), u"<missing>");
  EXPECT_EQ(PairOf(Bare, OpenFirstKey), u"3");
}

TEST(SessionTexts, ServerInfoPairsWorkOutTheServerKindOnce) {
  ScopedConfigurationObject Config;
  // With no platform service the kind is shown as None but CachedKind stays 0, so a later call can
  // still work it out.
  PlatformServerInfo Info;
  Info.PeerAddress = MakeShared<SessionPeerAddress, RefMode::Plain>(SessionPeerAddress{PlatformUniqueId(0x0190000000000009ull), 27015});
  StringPairMap Pairs;
  AppendServerInfoPairs(Info, Pairs);
  EXPECT_EQ(Info.CachedKind, 0) << "no platform service: not worked out";
  EXPECT_EQ(PairOf(Pairs, SessionKindKey), u"None");
  EXPECT_EQ(PairOf(Pairs, PeerPortKey), u"27015");
  EXPECT_EQ(PairOf(Pairs, HostIpKey), u"<missing>");

  // Without the helper the plain key decides, and a key that is not set gives kind 1. With the
  // helper its own key decides and the plain one is not looked at: the last case has True under
  // the plain key and still gets 1. Helper without a key gives 2.
  struct Case {
    const char* Name;
    bool Helper;
    const char16_t* Plain;
    const char16_t* WithHelper;
    int32_t Kind;
  } Cases[] = {
      {"nothing configured", false, nullptr, nullptr, 1},
      {"configured dedicated", false, u"True", nullptr, 2},
      {"with the helper, nothing configured", true, nullptr, nullptr, 2},
      {"with the helper, configured not dedicated", true, u"True", u"False", 1},
  };
  // The instance is global to the process. It is reset at the end of the test, as other tests
  // count on finding none.
  PlatformServiceInstance = SharedRef<OnlinePlatformService>(
      new OnlinePlatformService(InternedName(u"Platform"), InternedName(u"Kinds")));
  for (const Case& Each : Cases) {
    ScopedConfigurationObject Values;
    if (Each.Plain)
      ConfigurationObject->SetString(OnlineBaseModuleName, ServerKindConfigKey, Each.Plain, DefaultConfigFileName);
    if (Each.WithHelper)
      ConfigurationObject->SetString(OnlineBaseModuleName, HelperServerKindConfigKey, Each.WithHelper,
                                     DefaultConfigFileName);
    PlatformServiceInstance->HelperRegistered = Each.Helper;
    PlatformServerInfo Server;
    StringPairMap Out;
    AppendServerInfoPairs(Server, Out);
    EXPECT_EQ(Server.CachedKind, Each.Kind) << Each.Name;
    EXPECT_EQ(PairOf(Out, SessionKindKey), Text(String(SessionKindText(Each.Kind)))) << Each.Name;
    // Kept: a changed configuration does not change it.
    PlatformServiceInstance->HelperRegistered = !Each.Helper;
    // The helper was switched just before, which would change the answer if it were worked out
    // again: the first case would go from 1 to 2. A CachedKind other than 0 is final for this
    // PlatformServerInfo.
    AppendServerInfoPairs(Server, Out);
    EXPECT_EQ(Server.CachedKind, Each.Kind) << Each.Name;
  }
  PlatformServiceInstance.Reset();
}

TEST(SessionTexts, ConnectStrings) {
  auto Info = MakeShared<PlatformSessionInfo, RefMode::Plain>();
  Info->HostAddress = MakeShared<InternetAddress, RefMode::Plain>(0x7F000001u, 7000);
  Info->PeerAddress = MakeShared<SessionPeerAddress, RefMode::Plain>(
      SessionPeerAddress{PlatformUniqueId(0x0110000100000042ull), 9});
  // Kind 1 takes the host address, kind 0 the peer address. Port 0 keeps the number stored in the
  // address, 7000 or 9; another port replaces it. The id in the text is 0x0110000100000042 in
  // decimal.
  struct Case {
    uint8_t ConnectionKind;
    int32_t Port;
    const char16_t* Expected;
  } Cases[] = {
      {1, 0, u"127.0.0.1:7000"},
      {1, 7777, u"127.0.0.1:7777"},
      {0, 0, u"p2pid:76561197960265794:9"},
      {0, 7777, u"p2pid:76561197960265794:7777"},
  };
  for (const Case& Each : Cases) {
    Info->ConnectionKind = Each.ConnectionKind;
    String Out;
    EXPECT_TRUE(FormatConnectString(Info, Out, Each.Port));
    EXPECT_EQ(Text(Out), Each.Expected);
  }
  // The last case left the connection kind at 0, so the peer address is needed. The host address
  // is still set but does not stand in for it, and a failed call leaves the output text alone.
  Info->PeerAddress.Reset();
  String Untouched(u"kept");
  EXPECT_FALSE(FormatConnectString(Info, Untouched, 0));
  EXPECT_EQ(Text(Untouched), u"kept");
  EXPECT_FALSE(FormatConnectString(SharedRef<PlatformSessionInfo, RefMode::Plain>(), Untouched, 0));
}

TEST(SessionTexts, ServerListFiltersAndComparisons) {
  SessionSearch Search;
  DynArray<SdkKeyValue> Pairs;
  BuildServerListFilterPairs(Search, Pairs);
  ASSERT_EQ(Pairs.GetCount(), 1) << "a search without the five settings gives the fixed pair";
  EXPECT_STREQ(Pairs[0].Key, ServerListFixedKey);
  Search.QuerySettings.SetText(InternedName(ServerFilterTextNameA), String(u"cr\u00eape"), 0);
  Search.QuerySettings.SetInt32(InternedName(ServerFilterSwitchNameB), 1, 0);
  Search.QuerySettings.SetText(InternedName(ServerFilterTextNameB), String(std::u16string(400, u'x')), 0);
  // The second call uses the array that already holds the fixed pair. Four pairs and not five show
  // that the builder empties it first: the fixed pair and three settings.
  BuildServerListFilterPairs(Search, Pairs);
  ASSERT_EQ(Pairs.GetCount(), 4);
  EXPECT_STREQ(Pairs[1].Key, "gametags");
  EXPECT_STREQ(Pairs[1].Value, "cr?pe");
  // The text of 400 letters comes before the switch although it was set after it, so the order of
  // the pairs is not the order of setting. The bound on strnlen keeps the check inside the field.
  EXPECT_EQ(strnlen(Pairs[2].Value, sizeof(Pairs[2].Value)), 255u) << "cut inside its field";
  EXPECT_STREQ(Pairs[3].Key, "noplayers");
  EXPECT_STREQ(Pairs[3].Value, ServerListSwitchValue);
  // Indexed by the comparison code, 0 to 6. Codes 0 and 6 both map to 0.
  const int32_t Expected[] = {0, 3, 1, 2, -1, -2, 0};
  for (int32_t Code = 0; Code <= 6; ++Code) EXPECT_EQ(ComparisonToSdkFilter(Code), Expected[Code]) << Code;
}

// ---- Readers

// The settings the readers' tests read back: names this process knows
// (a peer's name the process never made is dropped).
void MakeKnownSettingNames() {
  for (const char16_t* Name : {u"ROUNDS", u"LONG", u"MODE", u"TRACKTITLE"}) (void)InternedName(Name);
}

// Brings up the client side of the scripted SDK without starting the whole service, so the lobby
// reader can be called directly. The helpers build a complete set of pairs and change one thing at
// a time; ReadLobby stores the set as a lobby and reads it back in the same call, with no ticks
// between.
class SessionReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeKnownSettingNames();
    Sdk::Reset();
    Sdk::SetAllInterfacesPresent();
    Sdk::SetOwnId(0x0110000100000005ull);
    // The module is loaded before the client side is started, and the lobby interface is asked for
    // only after both.
    ASSERT_NE(GetModuleRegistry().Load(PlatformSdkModuleName), nullptr);
    ASSERT_TRUE(Service.StartClientSdk());
    Lobbies = GetSdkInterface<SdkLobbyInterface>(SdkContext5);
    ASSERT_NE(Lobbies, nullptr);
  }
  void TearDown() override {
    // The handle is let go while the module is still loaded; TearDown undoes the steps of SetUp
    // from the last to the first.
    Service.ClientStateHandle.Reset();
    GetModuleRegistry().Unload(PlatformSdkModuleName);
    Sdk::Reset();
  }
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  static std::string Key(const char16_t* Fixed) {
    // Keeps the low byte of each character, which is enough for keys of plain ASCII.
    std::string Out;
    for (const char16_t* At = Fixed; *At; ++At) Out.push_back(char(*At));
    return Out;
  }
  // Every mandatory key, the host pair and this build's number.
  static Pairs FullLobby() {
    return {{Key(CountFirstKey), "4"},
            {Key(CountSecondKey), "0"},
            {Key(FlagsKey), "515"},
            {Key(SettingsIntKey), std::to_string(GetConfiguredOnlineNumber())},
            {Key(OwnerIdKey), "76561202255233090"},
            {Key(OwnerNameKey), "H\xC3\xB4te"},
            {Key(OpenFirstKey), "0"},
            {Key(OpenSecondKey), "3"},
            {Key(SessionKindKey), "Direct"},
            {Key(HostIpKey), "2130706433"},
            {Key(HostPortKey), "7777"},
            {"ROUNDS_i", "3"}};
  }
  static Pairs Without(Pairs From, const char16_t* Fixed) {
    std::erase_if(From, [&](const auto& Pair) { return Pair.first == Key(Fixed); });
    return From;
  }
  static Pairs With(Pairs From, std::string K, std::string V) {
    // Adds without looking for the key, so a set can hold the same key twice. The case of the
    // repeated key needs that.
    From.emplace_back(std::move(K), std::move(V));
    return From;
  }
  static Pairs Replaced(Pairs From, const char16_t* Fixed, std::string V) {
    // Changes a pair that is there; a key that is not in the set is not added.
    for (auto& Pair : From)
      if (Pair.first == Key(Fixed)) Pair.second = V;
    return From;
  }
  bool ReadLobby(uint64_t Id, const Pairs& Data, OnlineSettingsEntry& Entry) {
    Sdk::LobbyScript Lobby;
    // The lobby's owner in the SDK is another account than the one under OwnerIdKey, so a test can
    // see that the entry's owner comes from the data.
    Lobby.Owner = 0x0110000100000077ull;
    Lobby.Members = {Lobby.Owner};
    Lobby.Data = Data;
    Sdk::AddLobby(Id, Lobby);
    return ReadSessionFromLobbyData(Lobbies, Id, Entry, nullptr);
  }

  OnlinePlatformService Service{InternedName(u"Platform"), InternedName(u"Readers")};
  SdkLobbyInterface* Lobbies = nullptr;
};

TEST_F(SessionReaderTest, LobbyReaderCases) {
  const Pairs Full = FullLobby();
  struct Case {
    const char* Name;
    Pairs Data;
    bool Accepted;
  };
  // One unusable key refuses the whole lobby. The repeated flags key keeps the number of pairs
  // right while one mandatory key is gone, so counting pairs is not enough for the reader. A host
  // port of 0 does not make an address, but a peer port of 0 does.
  const Case Cases[] = {
      {"every key", Full, true},
      {"owner id zero", Replaced(Full, OwnerIdKey, "0"), false},
      {"owner name empty", Replaced(Full, OwnerNameKey, ""), false},
      {"a missing mandatory key", Without(Full, OpenSecondKey), false},
      {"the missing key made up by a repeated one", With(Without(Full, OpenSecondKey), Key(FlagsKey), "1"), false},
      {"a zero host port and no peer", Replaced(Full, HostPortKey, "0"), false},
      {"peer keys only", With(With(Without(Without(Full, HostIpKey), HostPortKey), Key(PeerAddressKey),
                                   "p2pid:76561202255233090"), Key(PeerPortKey), "0"), true},
      {"another build", Replaced(Full, SettingsIntKey, std::to_string(GetConfiguredOnlineNumber() + 1)), false},
      {"an unknown type letter", With(Full, "ROUNDS_q", "3"), false},
      {"a typed key without underscore", With(Full, "ROUNDS", "3"), false},
  };
  uint64_t Id = 0x0186000000000100ull;
  for (const Case& Each : Cases) {
    OnlineSettingsEntry Entry;
    // Each case gets a lobby id of its own, so none reads the data of the case before it.
    EXPECT_EQ(ReadLobby(++Id, Each.Data, Entry), Each.Accepted) << Each.Name;
    EXPECT_EQ(Entry.Info.IsValid(), Each.Accepted) << Each.Name << ": a refused lobby keeps its information";
  }
}

TEST_F(SessionReaderTest, AnAcceptedLobbyFillsTheEntryAndReadsTheSameTwice) {
  OnlineSettingsEntry Entry;
  ASSERT_TRUE(ReadLobby(0x0186000000000200ull, FullLobby(), Entry));
  ASSERT_TRUE(Entry.Info.IsValid() && Entry.Info->HostAddress.IsValid());
  EXPECT_EQ(Entry.Info->SessionKind, SessionKindLobby);
  // The session id is the id of the lobby that was read; it is not among the pairs.
  EXPECT_EQ(Entry.Info->SessionId.GetValue(), 0x0186000000000200ull);
  EXPECT_EQ(Entry.Info->ConnectionKind, 1) << "the kind text";
  EXPECT_EQ(*Entry.Info->HostAddress, InternetAddress(0x7F000001u, 7777));
  EXPECT_FALSE(Entry.Info->PeerAddress.IsValid());
  EXPECT_EQ(Text(Entry.OwnerName), u"H\u00f4te") << "the name is UTF-8";
  EXPECT_EQ(Entry.OwnerId->GetValue(), 76561202255233090ull);
  const uint8_t Flags[10] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(Entry.Settings.Flags, Flags, 10), 0) << "515 sets flags 0, 1 and 9";
  EXPECT_EQ(Entry.Settings.CountFirst, 4);
  EXPECT_EQ(Entry.OpenSecond, 3);
  int32_t Rounds = 0;
  EXPECT_TRUE(Entry.Settings.Settings.GetInt32(InternedName(u"ROUNDS"), Rounds));
  EXPECT_EQ(Rounds, 3);
  // STALE is not in the lobby's data. After the second read ROUNDS alone is left, so an entry can
  // be read again without keeping settings the lobby no longer has.
  Entry.Settings.Settings.SetInt32(InternedName(u"STALE"), 1, 2);
  ASSERT_TRUE(ReadSessionFromLobbyData(Lobbies, 0x0186000000000200ull, Entry, nullptr));
  EXPECT_EQ(Entry.Settings.Settings.GetCount(), 1) << "the lobby reader empties the settings first";
}

TEST_F(SessionReaderTest, NonAsciiSettingsRoundTripThroughLobbyData) {
  // The session's own pairs, as the lobby creation writes them.
  OnlineSettingsEntry Hosted = MakeHostedEntry();
  // MakeHostedEntry writes build 77, and the reader takes only this process's own number.
  Hosted.Settings.BuildNumber = int32_t(GetConfiguredOnlineNumber());
  Pairs Data;
  for (const auto& Pair : SettingsKeyValueTexts(Hosted)) {
    Utf8ConversionBuffer K(Pair.Key.GetText());
    Utf8ConversionBuffer V(Pair.Value.GetText());
    // The conversion buffer may give a null pointer, and std::string must not be made from one.
    Data.emplace_back(K.GetData() ? K.GetData() : "", V.GetData() ? V.GetData() : "");
  }
  OnlineSettingsEntry Read;
  ASSERT_TRUE(ReadLobby(0x0186000000000300ull, Data, Read));
  String Map;
  ASSERT_TRUE(Read.Settings.Settings.GetText(InternedName(u"TRACKTITLE"), Map));
  EXPECT_EQ(Text(Map), u"caf\u00e9");
  EXPECT_EQ(Text(Read.OwnerName), u"H\u00f4te");
}

TEST_F(SessionReaderTest, TextsThatFillTheirBufferStayInsideIt) {
  Pairs Data = FullLobby();
  // The type letter is the last character of a key. Cut to the buffer, these 3,002 characters lose
  // it, and what is left is a typed key that cannot be parsed.
  std::string LongKey(3000, 'k');
  LongKey.append("_s");
  Data.emplace_back(LongKey, std::string(5000, 'v'));
  OnlineSettingsEntry Entry;
  // The cut key loses its type letter: the lobby is refused, safely.
  EXPECT_FALSE(ReadLobby(0x0186000000000400ull, Data, Entry));
  Data.back() = {"LONG_s", std::string(5000, 'v')};
  ASSERT_TRUE(ReadLobby(0x0186000000000401ull, Data, Entry));
  String Long;
  ASSERT_TRUE(Entry.Settings.Settings.GetText(InternedName(u"LONG"), Long));
  // One byte of the buffer goes to the terminator. LONG is among the names made in SetUp;
  // otherwise the setting would have been dropped and there would be no length to look at.
  EXPECT_EQ(Long.GetLength(), LobbyPairBufferBytes - 1);
}

// Typed keys a peer sends under names this process does not know are
// dropped without adding a name, and the description is still taken; one
// description keeps at most its bound of settings.
TEST_F(SessionReaderTest, UnknownSettingNamesAreDroppedAndSettingsBounded) {
  OnlineSettingsEntry Entry;
  ASSERT_TRUE(ReadLobby(0x01860000000004FFull, FullLobby(), Entry)) << "first use out of the count";
  const uint32_t NamesBefore = GetNameTableCount();
  Pairs Data = FullLobby();
  // One name for each of the type letters i, s and b. The keys can be parsed, so unlike an unknown
  // letter they do not refuse the lobby.
  for (const char* Unknown : {"PEERONLYQZX_i", "PEERONLYQZY_s", "PEERONLYQZZ_b"}) Data.emplace_back(Unknown, "1");
  ASSERT_TRUE(ReadLobby(0x0186000000000500ull, Data, Entry));
  EXPECT_EQ(Entry.Settings.Settings.GetCount(), 1) << "ROUNDS alone";
  EXPECT_EQ(GetNameTableCount(), NamesBefore);

  StringPairMap Rules;
  for (const auto& Pair : {std::pair{FlagsKey, u"128"}, std::pair{OwnerIdKey, u"76561202255233090"},
                           std::pair{OwnerNameKey, u"Server"}, std::pair{SessionKindKey, u"P2P"},
                           std::pair{u"MODE_s", u"x"}, std::pair{u"PEERONLYQZW_s", u"y"}})
    Rules.Add(String(Pair.first), String(Pair.second));
  OnlineSettingsEntry Server;
  // The rules reader has to keep the same rule about names. It gets the four mandatory keys and a
  // host address, so that only the two typed keys are in question.
  ServerRulesAnswer Answer;
  Answer.HostAddress = MakeShared<InternetAddress, RefMode::Plain>(0x7F000001u, 27015);
  Answer.Rules = Rules;
  Answer.Entry = &Server;
  ASSERT_TRUE(ReadSessionFromServerRules(Answer));
  EXPECT_EQ(Server.Settings.Settings.GetCount(), 1) << "MODE alone";
  EXPECT_EQ(GetNameTableCount(), NamesBefore);

  Pairs Many = FullLobby();
  // Together with ROUNDS this gives eleven known settings more than the bound. The lobby is
  // accepted all the same, with the surplus left out.
  for (int32_t Each = 0; Each < DefaultSessionSettingsPerAnswer + 10; ++Each) {
    std::string Name = "LOBBYBOUND";
    Name.push_back(char('A' + Each / 26));
    Name.push_back(char('A' + Each % 26));
    (void)InternedName(String(std::u16string(Name.begin(), Name.end()).c_str()).GetText());
    Many.emplace_back(Name + "_i", "1");
  }
  ASSERT_TRUE(ReadLobby(0x0186000000000501ull, Many, Entry));
  EXPECT_EQ(Entry.Settings.Settings.GetCount(), DefaultSessionSettingsPerAnswer);
}

TEST(SessionRulesReader, RulesCases) {
  // This test uses no fixture: the rules reader works from the answer alone, without an SDK or a
  // service. The names must therefore be made known here.
  MakeKnownSettingNames();
  const auto Rules = [](std::initializer_list<std::pair<const char16_t*, const char16_t*>> List) {
    StringPairMap Out;
    for (const auto& Pair : List) Out.Add(String(Pair.first), String(Pair.second));
    return Out;
  };
  const auto Mandatory = {std::pair{FlagsKey, u"128"}, std::pair{OwnerIdKey, u"76561202255233090"},
                          std::pair{OwnerNameKey, u"Server"}, std::pair{SessionKindKey, u"P2P"}};
  StringPairMap Full;
  for (const auto& Pair : Mandatory) Full.Add(String(Pair.first), String(Pair.second));
  Full.Add(String(u"MODE_s"), String(u"\u00e9quipe"));
  struct Case {
    const char* Name;
    StringPairMap Rules;
    bool HostValid;
    bool Accepted;
  };
  StringPairMap NoOwner = Full;
  NoOwner.Remove(String(OwnerIdKey));
  // The peer address is plain digits here, while the lobby case has it behind a prefix; both are
  // taken. Its port of 0 does not refuse it.
  StringPairMap PeerOnly = Full;
  PeerOnly.Add(String(PeerAddressKey), String(u"76561202255233090"));
  PeerOnly.Add(String(PeerPortKey), String(u"0"));
  StringPairMap BadKey = Full;
  BadKey.Add(String(u"ODD_z"), String(u"1"));
  const Case Cases[] = {
      {"all four and a host", Full, true, true},
      {"no usable address", Full, false, false},
      {"a peer address instead", PeerOnly, false, true},
      {"no owner id", NoOwner, true, false},
      {"an unparsable typed key", BadKey, true, false},
      {"nothing", Rules({}), true, false},
  };
  for (const Case& Each : Cases) {
    OnlineSettingsEntry Entry;
    ServerRulesAnswer Answer;
    Answer.AccountId = 0x0190000000000009ull;
    if (Each.HostValid) Answer.HostAddress = MakeShared<InternetAddress, RefMode::Plain>(0x7F000001u, 27015);
    Answer.Rules = Each.Rules;
    Answer.Entry = &Entry;
    EXPECT_EQ(ReadSessionFromServerRules(Answer), Each.Accepted) << Each.Name;
    // A refused answer ends here, because the checks below go through the entry's information.
    if (!Each.Accepted) continue;
    EXPECT_EQ(Entry.Info->SessionKind, SessionKindFoundServer);
    EXPECT_EQ(Entry.Info->SessionId.GetValue(), 0x0190000000000009ull);
    // The address kind is 2 for these rules, and the session id is the account id of the answer.
    // The flags value 128 is the bit of flag 7.
    EXPECT_EQ(Entry.Info->ConnectionKind, 2);
    EXPECT_EQ(Entry.Settings.Flags[7], 1);
    String Mode;
    EXPECT_TRUE(Entry.Settings.Settings.GetText(InternedName(u"MODE"), Mode));
    EXPECT_EQ(Text(Mode), u"\u00e9quipe");
  }
  // The rules reader adds to the settings that are there.
  OnlineSettingsEntry Entry;
  // KEPT and MODE make two. The lobby reader would have emptied the entry first, so the caller of
  // this one decides whether old settings stay.
  Entry.Settings.Settings.SetInt32(InternedName(u"KEPT"), 1, 2);
  ServerRulesAnswer Answer;
  Answer.HostAddress = MakeShared<InternetAddress, RefMode::Plain>(0x7F000001u, 27015);
  Answer.Rules = Full;
  Answer.Entry = &Entry;
  ASSERT_TRUE(ReadSessionFromServerRules(Answer));
  EXPECT_EQ(Entry.Settings.Settings.GetCount(), 2);
}

}  // namespace
