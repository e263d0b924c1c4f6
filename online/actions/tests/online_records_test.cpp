/*
 * Checks the id-holding records and the records stored as JSON. The first half pins down what
 * copying, searching, removing and mapping do to ids, using RecordTestId objects whose reference
 * counts show who still holds them. The second half writes records with WriteRecord and reads them
 * back through FromJson, then feeds in documents of unexpected shape. No world or online service
 * is involved, so each test can run alone.
 */
#include "online/actions/online_records.h"

#include <gtest/gtest.h>

#include <string>

#include "online/base/json_reader.h"
#include "online/base/json_writer.h"

namespace {

// An id that is just a number, with 0 as the invalid one. Separate objects with the same number
// count as the same id, which lets the tests tell equality of value from sharing of one object.
class RecordTestId final : public OnlineUniqueIdBase {
 public:
  explicit RecordTestId(uint32_t Value) : Value(Value) {}
  InternedName GetServiceName() const override { return InternedName(u"RecordTests"); }
  bool IsValid() const override { return Value != 0; }
  bool IsSameId(const OnlineUniqueIdBase& Other) const override { return EqualBytes(Other); }
  // Points into the object itself, so the bytes are valid only while the id lives. GetSize must go
  // on matching the size of Value.
  const uint8_t* GetBytes() const override { return reinterpret_cast<const uint8_t*>(&Value); }
  int32_t GetSize() const override { return 4; }
  uint32_t Value;
};

OnlineUniqueIdRef MakeRecordId(uint32_t Value) { return OnlineUniqueIdRef(new RecordTestId(Value)); }

SharedRefAndByteArray HolderWithBytes(uint32_t Value) {
  SharedRefAndByteArray Holder(MakeRecordId(Value));
  // Two bytes are enough to tell a kept array, count 2, from a dropped one, count 0.
  Holder.Bytes.Add(uint8_t(Value));
  Holder.Bytes.Add(0xAB);
  // The bytes must survive this return for the count of 2 checked below, whereas copy construction
  // drops them. Returning the plain local lets the compiler build it in place or move it.
  return Holder;
}

TEST(OnlineIdRecords, CopyConstructionDropsTheBytesAndAssignmentKeepsThem) {
  const SharedRefAndByteArray Source = HolderWithBytes(3);
  const SharedRefAndByteArray Constructed(Source);
  EXPECT_TRUE(UniqueIdRefEquals(Constructed.Id, Source.Id));
  EXPECT_EQ(Constructed.Bytes.GetCount(), 0);
  SharedRefAndByteArray Assigned;
  Assigned = Source;
  EXPECT_EQ(Assigned.Bytes.GetCount(), 2);
  // Reaching the object through a reference makes the next line a self-assignment that the
  // compiler does not see as one written by name.
  const SharedRefAndByteArray& Self = Assigned;
  Assigned = Self;  // self-assignment keeps both
  EXPECT_EQ(Assigned.Bytes.GetCount(), 2);
  // Source, Constructed and Assigned each hold one reference. A self-assignment that released
  // before taking, or took twice, would show here.
  EXPECT_EQ(Assigned.Id.GetSharedReferenceCount(), 3);

  // Records copy their holder by construction, alone and through arrays.
  OnlineIdTextRecord Record;
  Record.Id = HolderWithBytes(4);
  Record.Text1 = String(u"a");
  Record.AbsentTime = 1.5f;
  const OnlineIdTextRecord Copied(Record);
  EXPECT_EQ(Copied.Id.Bytes.GetCount(), 0);
  EXPECT_EQ(Copied.Text1, String(u"a"));
  EXPECT_EQ(Copied.AbsentTime, 1.5f);
  DynArray<OnlineIdTextRecord> Records;
  Records.Add(Record);
  const DynArray<OnlineIdTextRecord> ArrayCopy(Records);
  DynArray<OnlineIdTextRecord> ArrayAssigned;
  ArrayAssigned = Records;
  // Add copy-constructs its element, so the bytes are already gone in Records itself, and both
  // array copies start from that.
  EXPECT_EQ(Records[0].Id.Bytes.GetCount(), 0);
  EXPECT_EQ(ArrayCopy[0].Id.Bytes.GetCount(), 0);
  EXPECT_EQ(ArrayAssigned[0].Id.Bytes.GetCount(), 0);
  const DynArray<OnlineIdTextRecord>& SelfArray = ArrayAssigned;
  ArrayAssigned = SelfArray;
  EXPECT_EQ(ArrayAssigned.GetCount(), 1);
}

TEST(OnlineIdRecords, LookupsByIdTakeTheFirstMatchAndReleaseTheirKey) {
  DynArray<OnlineIdTextRecord> Records;
  SharedRefAndByteArray Key(MakeRecordId(9));
  EXPECT_EQ(FindRecordById(Records, Key), nullptr);
  // The count is still 1, so the search kept no reference to the key, even with nothing to search.
  // The same is checked after a hit below.
  EXPECT_EQ(Key.Id.GetSharedReferenceCount(), 1);
  for (const uint32_t Value : {1u, 9u, 9u}) {
    OnlineIdTextRecord Record;
    Record.Id = SharedRefAndByteArray(MakeRecordId(Value));
    Records.Add(Record);
  }
  // Records 1 and 2 both hold id 9 and the lower index wins. They are different objects from the
  // key, so the match is by value.
  EXPECT_EQ(FindRecordById(Records, Key), &Records[1]);
  EXPECT_EQ(Key.Id.GetSharedReferenceCount(), 1);

  DynArray<OnlineUniqueIdRef> Ids;
  Ids.Add(MakeRecordId(5));
  // An empty reference among the ids must be passed over without being followed, yet it still
  // takes up an index: the first 6 is at 2.
  Ids.Add(OnlineUniqueIdRef());
  Ids.Add(MakeRecordId(6));
  Ids.Add(MakeRecordId(6));
  EXPECT_EQ(FindIdIndex(Ids, RecordTestId(6)), 2);
  EXPECT_EQ(FindIdIndex(Ids, RecordTestId(7)), -1);
}

TEST(OnlineIdRecords, RemoveEmptyReservationsKeepsTheOthersInOrder) {
  const int32_t MemberCounts[] = {2, 0, 0, 3, 0};
  DynArray<OnlineIdTextRecordLists> Reservations;
  for (int32_t I = 0; I < 5; ++I) {
    OnlineIdTextRecordLists Reservation;
    Reservation.Team = I;
    // Leader ids start at 1 because 0 would be an invalid id.
    Reservation.Leader = SharedRefAndByteArray(MakeRecordId(uint32_t(I + 1)));
    for (int32_t M = 0; M < MemberCounts[I]; ++M) Reservation.Members.AddDefaulted();
    Reservations.Add(std::move(Reservation));
  }
  // Read once the array is filled, so that an unchanged value later shows the removal shrank
  // nothing.
  const int32_t Capacity = Reservations.GetCapacity();
  const OnlineUniqueIdRef SecondLeader = Reservations[1].Leader.Id;
  // Indices 1, 2 and 4 have no members and go. Teams 0 and 3 close up in their old order, so the
  // neighbouring empties 1 and 2 must both be caught although the entries after them shift.
  EXPECT_EQ(RemoveEmptyReservations(Reservations), 3);
  ASSERT_EQ(Reservations.GetCount(), 2);
  EXPECT_EQ(Reservations[0].Team, 0);
  EXPECT_EQ(Reservations[1].Team, 3);
  EXPECT_EQ(Reservations[1].Members.GetCount(), 3);
  EXPECT_EQ(Reservations.GetCapacity(), Capacity);
  // The removed reservations released their leader's reference.
  EXPECT_EQ(SecondLeader.GetSharedReferenceCount(), 1);
  DynArray<OnlineIdTextRecordLists> Empty;
  EXPECT_EQ(RemoveEmptyReservations(Empty), 0);
}

TEST(OnlineIdRecords, TheIdPairMapFindsEqualIdsAndAddsZeroPairs) {
  UniqueIdPairMap Map;
  OnlineIdWordPair& First = FindOrAddIdPair(Map, UniqueIdKey(MakeRecordId(1)));
  EXPECT_EQ(First.First, 0u);
  EXPECT_EQ(First.Second, 0u);
  // Written before more entries are added. The later check looks the id up again and does not use
  // this reference, which an insertion might leave dangling.
  First.First = 11;
  for (uint32_t Value = 2; Value < 40; ++Value) FindOrAddIdPair(Map, UniqueIdKey(MakeRecordId(Value))).Second = Value;
  // A different object naming the same user finds the same entry.
  EXPECT_EQ(FindOrAddIdPair(Map, UniqueIdKey(MakeRecordId(1))).First, 11u);
  EXPECT_EQ(FindOrAddIdPair(Map, UniqueIdKey(MakeRecordId(17))).Second, 17u);
  // Id 1 plus ids 2 to 39 make 39 entries, and the two repeated lookups above added none.
  EXPECT_EQ(Map.GetCount(), 39);
  // Invalid ids are all one key.
  FindOrAddIdPair(Map, UniqueIdKey(OnlineUniqueIdRef())).First = 5;
  // The 5 was stored under an empty reference. An id object with the value 0 is invalid too and
  // finds that same entry.
  EXPECT_EQ(FindOrAddIdPair(Map, UniqueIdKey(MakeRecordId(0))).First, 5u);
}

// Returns the record's JSON text. The writer appends to Out through a pointer, so it is closed
// before Out is returned.
String WriteRecord(JsonSerializable& Record, bool Flat) {
  String Out;
  JsonWriterRef Writer = JsonWriter::CreateToString(&Out, 0);
  // In the flat form the record writes only its fields, so the enclosing braces have to come from
  // here. In the nested form it writes its own.
  if (Flat) Writer->WriteObjectStart(JsonLayout::Compact);
  Record.WriteToCompact(Writer, Flat);
  if (Flat) Writer->WriteObjectEnd(JsonLayout::Compact);
  Writer->Close();
  return Out;
}

TEST(OnlineJsonRecords, FlatAndNestedFormsReadBackEqual) {
  OnlineJsonListB List;
  List.Name = String(u"party");
  List.Owner = String(u"host");
  List.Revision = 4;
  for (int32_t I = 0; I < 3; ++I) {
    // The reference is used only within this pass, because the next AddDefaulted may move the
    // items.
    OnlineJsonEntry& Entry = List.Items[List.Items.AddDefaulted()];
    const char16_t Name[] = {u'n', char16_t(u'0' + I), 0};
    Entry.Name = String(Name);
    Entry.Value = String(u"v");
  }
  for (const bool Flat : {false, true}) {
    SCOPED_TRACE(Flat);
    const String Text = WriteRecord(List, Flat);
    OnlineJsonListB Back;
    ASSERT_TRUE(Back.FromJson(Text));
    EXPECT_EQ(Back.Name, List.Name);
    EXPECT_EQ(Back.Owner, List.Owner);
    EXPECT_EQ(Back.Revision, 4);
    ASSERT_EQ(Back.Items.GetCount(), 3);
    EXPECT_EQ(Back.Items[2].Name, String(u"n2"));
    EXPECT_EQ(Back.Items[1].Value, String(u"v"));
    // Writing the copy again must give the same text, which also covers fields not compared one by
    // one above.
    EXPECT_EQ(WriteRecord(Back, Flat), Text);
  }
  // Flat writes the fields straight into the object the caller opened.
  OnlineJsonEntry Entry;
  Entry.Name = String(u"a");
  EXPECT_EQ(WriteRecord(Entry, true), WriteRecord(Entry, false));
  String Inside;
  JsonWriterRef Writer = JsonWriter::CreateToString(&Inside, 0);
  Writer->WriteObjectStart(JsonLayout::Compact);
  Writer->WriteNamedString(JsonLayout::Compact, JsonText(u"outer"), JsonText(u"x"));
  Entry.WriteToCompact(Writer, true);
  Writer->WriteObjectEnd(JsonLayout::Compact);
  Writer->Close();
  const std::u16string Written(Inside.GetText());
  // The search starts at 1 to skip the caller's own opening brace, so a second one would mean that
  // the entry had nested itself.
  EXPECT_EQ(Written.find(u'{', 1), std::u16string::npos);
  EXPECT_NE(Written.find(u"\"name\""), std::u16string::npos);
}

TEST(OnlineJsonRecords, DocumentsOfTheWrongShapeLeaveTheRecordAsItWas) {
  struct Case {
    const char* Name;
    const char16_t* Document;
    bool Parses;
    int32_t ItemsAfter;
    // Two rules show in the table. Items read are appended to those present, so one good element
    // takes the count from 1 to 2. Fields are judged one by one: a list of the wrong kind still
    // lets the title through, and an element with a bad key is still added.
    const char16_t* TitleAfter;
  } const Cases[] = {
      {"list key holding a number", u"{\"title\":\"t\",\"entryRecords\":5}", true, 1, u"t"},
      {"list key holding text", u"{\"entryRecords\":\"x\"}", true, 1, u"old"},
      {"list key holding an object", u"{\"entryRecords\":{\"key\":\"k\"}}", true, 1, u"old"},
      {"elements that are not objects add nothing", u"{\"entryRecords\":[1,\"a\",null,{\"key\":\"k\"}]}", true, 2,
       u"old"},
      {"a key of another case still names the list", u"{\"ENTRYRECORDS\":[{\"key\":\"k\"}]}", true, 2, u"old"},
      {"a field of the wrong kind is skipped", u"{\"title\":7,\"entryRecords\":[{\"key\":3,\"value\":\"v\"}]}", true,
       2, u"old"},
      {"a document that does not parse", u"{\"title\":\"t\",", false, 1, u"old"},
      {"an array document", u"[{\"key\":\"k\"}]", false, 1, u"old"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    OnlineJsonListA List;
    List.Title = String(u"old");
    // One item is present beforehand, so that clearing or overwriting the list would be noticed.
    List.Items.AddDefaulted();
    List.Items[0].Key = String(u"first");
    // The answer tells only whether the text parsed to an object, not whether its fields fitted.
    // In the cut-off document even the complete title is not applied, so nothing is stored before
    // parsing has succeeded.
    EXPECT_EQ(List.FromJson(String(C.Document)), C.Parses);
    EXPECT_EQ(List.Items.GetCount(), C.ItemsAfter);
    EXPECT_EQ(List.Title, String(C.TitleAfter));
    EXPECT_EQ(List.Items[0].Key, String(u"first"));
  }
}

}  // namespace
