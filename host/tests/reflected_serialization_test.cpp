// Saving and loading declared fields, and what a load does with bad data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/objects/reflected_serialization.h"
#include "host/testing/archive_testing.h"
#include "host/testing/reflection_testing.h"

namespace {

// An older form of ReflectTestPoint: X was an int32, and a field "Gone"
// existed that the current form no longer has.
struct OldPoint {
  // The DEFINE_REFLECTED_STRUCT_NAMED block further down lists the fields that are saved. They are
  // matched by name on loading, so Y and Label must be spelled as in ReflectTestPoint for their
  // values to arrive there.
  REFLECTED_STRUCT_BODY(OldPoint)
  int32_t X = 0;
  // Stands between fields that are still known, so a load has to skip exactly its bytes to reach
  // Y.
  int32_t Gone = 0;
  float Y = 0;
  InternedName Label;
};

// A newer form of ReflectTestPoint: one field more.
struct NewerPoint {
  REFLECTED_STRUCT_BODY(NewerPoint)
  float X = 0;
  // Placed before Y and Label so that the load of both depends on this field being passed over
  // correctly.
  int32_t Added = 0;
  float Y = 0;
  InternedName Label;
};

struct OldInner {
  // Count comes before the changed array and Note after it, which shows that a load works on both
  // sides of a field it can't take.
  REFLECTED_STRUCT_BODY(OldInner)
  int32_t Count = 0;
  DynArray<int32_t> Points;  // was an array of numbers
  String Note;
};

DEFINE_REFLECTED_STRUCT_NAMED(OldPoint, u"ReflectionTestOldPoint",
    REFLECTED_FIELD(X)
    REFLECTED_FIELD(Gone)
    REFLECTED_FIELD(Y)
    REFLECTED_FIELD(Label))

DEFINE_REFLECTED_STRUCT_NAMED(NewerPoint, u"ReflectionTestNewerPoint",
    REFLECTED_FIELD(X)
    REFLECTED_FIELD(Added)
    REFLECTED_FIELD(Y)
    REFLECTED_FIELD(Label))

DEFINE_REFLECTED_STRUCT_NAMED(OldInner, u"ReflectionTestOldInner",
    REFLECTED_FIELD(Count)
    REFLECTED_FIELD(Points)
    REFLECTED_FIELD(Note))

// Type references of every form.
struct TypeReferences {
  REFLECTED_STRUCT_BODY(TypeReferences)
  const ReflectedStruct* Single = nullptr;
  // A ReflectedStruct pointer can refer to a struct or a class, and the tests put both kinds and a
  // null into this list.
  DynArray<const ReflectedStruct*> Listed;
};

DEFINE_REFLECTED_STRUCT_NAMED(TypeReferences, u"ReflectionTestTypeReferences",
    REFLECTED_FIELD(Single)
    REFLECTED_FIELD(Listed))

// Sets of numbers and of objects, and an older form whose numbers were
// names.
struct SetFields {
  REFLECTED_STRUCT_BODY(SetFields)
  HashSet<int32_t> Numbers;
  // Elements are references, so the objects put in here must still exist when the data is loaded.
  HashSet<ReflectedObject*> Objects;
};
struct OldSetFields {
  REFLECTED_STRUCT_BODY(OldSetFields)
  HashSet<InternedName> Numbers;
};

DEFINE_REFLECTED_STRUCT_NAMED(SetFields, u"ReflectionTestSetFields",
    REFLECTED_FIELD(Numbers)
    REFLECTED_FIELD(Objects))
DEFINE_REFLECTED_STRUCT_NAMED(OldSetFields, u"ReflectionTestOldSetFields",
    REFLECTED_FIELD(Numbers))

std::string NarrowName(InternedName Name) {
  // Each char16_t is cut down to one char, which is enough for the ASCII field names printed in
  // failure messages.
  const String Text = Name.ToString();
  return std::string(Text.GetText(), Text.GetText() + Text.GetLength());
}

// Gives the tests objects that are cleaned up after them. Objects made without an Outer are
// recorded in Made, marked for disposal in TearDown and then collected together, so one test's
// named objects don't stay around for the next.
class ReflectedSerializationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const WeakObjectReference& Object : Made) {
      // Get returns null for an object that the test has already collected, and such an entry is
      // skipped.
      if (ReflectedObject* Live = Object.Get()) Live->MarkForDisposal();
    }
    CollectGarbage();
  }
  template <typename T>
  T* Make(const char16_t* Name = nullptr, ReflectedObject* Outer = nullptr) {
    T* Object = ConstructObject<T>(Outer ? Outer : GetDefaultObjectOwner(), Name);
    // An object with an Outer of its own is not recorded, so TearDown does not mark it.
    if (!Outer) Made.push_back(Object);
    return Object;
  }
  // Serialize handles both directions and the archive decides which, so the object is taken as
  // non-const even for saving.
  static std::vector<uint8_t> Save(ReflectedObject& Object) {
    std::vector<uint8_t> Bytes;
    MemoryWriter Writer(Bytes);
    Object.Serialize(Writer);
    return Bytes;
  }
  // Weak: a test may collect an object itself.
  std::vector<WeakObjectReference> Made;
};

TEST_F(ReflectedSerializationTest, EveryFieldKindRoundTrips) {
  // References are found again on loading, so this object has a name and must stay alive until the
  // last load below.
  auto* Referenced = Make<ReflectTestComponent>(u"ReferencedByAllKinds");
  auto* Source = Make<ReflectTestAllKinds>();
  FillAllKinds(*Source, Referenced);
  // Set to something other than the 0 expected after the load, so a Scratch that was saved by
  // mistake would show.
  Source->Scratch = 99;
  const std::vector<uint8_t> Bytes = Save(*Source);

  auto* Loaded = Make<ReflectTestAllKinds>();
  MemoryReader Reader(Bytes);
  Loaded->Serialize(Reader);
  ASSERT_FALSE(Reader.HasError());
  // A load that reads a field too short would leave bytes over, even if the values compared below
  // happened to match.
  EXPECT_TRUE(Reader.AtEnd());

  const ReflectedClass* Class = ReflectTestAllKinds::StaticClass();
  // Goes through the fields by reflection, so a kind added to ReflectTestAllKinds is compared
  // without a change here. Transient fields are passed over because they are not saved and differ
  // on purpose.
  for (ReflectedFieldIterator It(Class, true, true, true); It; ++It) {
    if (It->HasAnyFlags(FieldFlagTransient)) continue;
    EXPECT_TRUE(It->ValuesEqual(It->ContainerToValue(static_cast<ReflectedObject*>(Source)),
                                It->ContainerToValue(static_cast<ReflectedObject*>(Loaded))))
        << "field " << NarrowName(It->Name);
  }
  EXPECT_EQ(Loaded->Scratch, 0);       // transient: not saved
  EXPECT_EQ(Loaded->Bits, 0x4);        // only the declared bits
  EXPECT_EQ(Loaded->EditorValue, 12);  // editor-only fields are saved
  EXPECT_EQ(Loaded->ExtraValue, 13);
  EXPECT_EQ(Loaded->Target, Referenced);
  EXPECT_EQ(Loaded->WeakTarget.Get(), Referenced);
  EXPECT_EQ(Loaded->SoftTarget.Get(), Referenced);
  // The map entry itself is loaded, but its soft reference names no object and so resolves to
  // null.
  EXPECT_EQ(Loaded->Assets.Find(String(u"missing"))->Get(), nullptr);
  EXPECT_EQ(String(Loaded->Caption.GetKey()), u"StartKey");
  EXPECT_EQ(Loaded->Text, Source->Text);
  EXPECT_EQ(Loaded->Points[1].Y, 9);
  EXPECT_EQ(Loaded->Triple[2], 9);

  // Saving what was loaded gives the same bytes.
  EXPECT_EQ(Save(*Loaded), Bytes);

  // A byte-swapping archive stores the values swapped and reads them back.
  std::vector<uint8_t> Swapped;
  MemoryWriter SwappedWriter(Swapped);
  SwappedWriter.SetSwapBytes(true);
  Source->Serialize(SwappedWriter);
  // Swapping reorders bytes within values and leaves the layout alone, so the sizes agree while
  // the contents differ.
  EXPECT_EQ(Swapped.size(), Bytes.size());
  EXPECT_NE(Swapped, Bytes);
  auto* FromSwapped = Make<ReflectTestAllKinds>();
  MemoryReader SwappedReader(Swapped);
  // The reader is told to swap just as the writer was; with only one side set, the values would
  // come back reversed.
  SwappedReader.SetSwapBytes(true);
  FromSwapped->Serialize(SwappedReader);
  EXPECT_FALSE(SwappedReader.HasError());
  // Saving again without swapping brings the result back to the plain form, so one comparison
  // covers the whole object.
  EXPECT_EQ(Save(*FromSwapped), Bytes);
}

TEST_F(ReflectedSerializationTest, ArchivesThatCannotSeekOrTellTheirSize) {
  auto* Source = Make<ReflectTestAllKinds>();
  FillAllKinds(*Source, nullptr);
  const std::vector<uint8_t> Bytes = Save(*Source);
  // Saving without a position measures each sized value first.
  ByteCountingArchive Counter;
  Source->Serialize(Counter);
  // The counter must arrive at the size that a seekable writer produced, so measuring a value
  // first must not count it twice.
  EXPECT_EQ(Counter.GetSerializedBytes(), int64_t(Bytes.size()));

  // The stream can't tell how much data it has left, so the load has to manage without checking
  // sizes against the end.
  UnsizedMemoryStream Unsized(Bytes);
  auto* Loaded = Make<ReflectTestAllKinds>();
  Loaded->Serialize(Unsized);
  EXPECT_FALSE(Unsized.HasError());
  EXPECT_EQ(Save(*Loaded), Bytes);
}

TEST_F(ReflectedSerializationTest, StructOnItsOwnAndAnObjectPathNamingNothing) {
  ReflectTestInner Inner;
  Inner.Count = 4;
  Inner.Note = String(u"kept");
  ReflectTestPoint P;
  P.Label = InternedName(u"P");
  Inner.Points.Add(P);
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  // Saves a plain struct without an object around it. The struct holds an array of structs, so
  // nested values are covered too.
  SerializeReflectedStruct(Writer, Inner);
  ReflectTestInner Back;
  MemoryReader Reader(Bytes);
  SerializeReflectedStruct(Reader, Back);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_TRUE(StructValuesEqual(ReflectTestInner::StaticStruct(), &Inner, &Back));

  // The referenced object is gone by the time the data is read.
  auto* Doomed = Make<ReflectTestComponent>(u"GoneBeforeLoad");
  auto* Source = Make<ReflectTestAllKinds>();
  Source->Target = Doomed;
  const std::vector<uint8_t> Saved = Save(*Source);
  // Cleared before the collection so that Source no longer refers to the object about to go.
  Source->Target = nullptr;
  Doomed->MarkForDisposal();
  CollectGarbage();
  auto* Loaded = Make<ReflectTestAllKinds>();
  // Starts out non-null, so the null expected below can only come from the load writing it.
  Loaded->Target = Loaded;
  MemoryReader SavedReader(Saved);
  Loaded->Serialize(SavedReader);
  // A reference that can't be found is not an error: it becomes null and the rest of the load
  // stands.
  EXPECT_FALSE(SavedReader.HasError());
  EXPECT_EQ(Loaded->Target, nullptr);
  EXPECT_EQ(Loaded->WeakTarget.Get(), nullptr);
}

TEST_F(ReflectedSerializationTest, TypeReferencesRoundTripAndAnUnknownTypeLoadsAsNull) {
  // Registered just for this test, so that its name can be found and altered in the saved bytes
  // below.
  const ReflectedStruct* const Renamed =
      ReflectedStructRegistrar::Register(u"ReflectionTestTypeQ", nullptr, 4, 4, nullptr);
  TypeReferences Saved;
  Saved.Single = ReflectTestComponent::StaticClass();
  const ReflectedStruct* const Listed[] = {ReflectTestPoint::StaticStruct(), nullptr,
                                           ReflectTestAllKinds::StaticClass(), Renamed};
  for (const ReflectedStruct* Type : Listed) Saved.Listed.Add(Type);
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  SerializeReflectedStruct(Writer, Saved);

  TypeReferences Back;
  MemoryReader Reader(Bytes);
  SerializeReflectedStruct(Reader, Back);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Back.Single, Saved.Single);
  ASSERT_EQ(Back.Listed.GetCount(), 4);
  // The null in the second place must keep its place, or the entries after it would shift.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Back.Listed[i], Listed[i]) << i;

  // The same data naming a struct no one registered: that reference only
  // comes back null.
  const std::string Known = "ReflectionTestTypeQ";
  auto At = std::search(Bytes.begin(), Bytes.end(), Known.begin(), Known.end());
  ASSERT_NE(At, Bytes.end());
  // Changes only the last letter, from Q to Z, so the stored length still fits and the data stays
  // well formed while naming an unregistered type.
  At[int64_t(Known.size()) - 1] = 'Z';
  TypeReferences Unknown;
  // Set to another type beforehand, so that a match with Saved.Single proves the field was really
  // read.
  Unknown.Single = Renamed;
  MemoryReader UnknownReader(Bytes);
  SerializeReflectedStruct(UnknownReader, Unknown);
  EXPECT_FALSE(UnknownReader.HasError());
  EXPECT_EQ(Unknown.Single, Saved.Single);
  ASSERT_EQ(Unknown.Listed.GetCount(), 4);
  // The entry in front of the unknown one still loads, so the failed lookup affects its own
  // element alone.
  EXPECT_EQ(Unknown.Listed[2], Listed[2]);
  EXPECT_EQ(Unknown.Listed[3], nullptr);
}

TEST_F(ReflectedSerializationTest, SetsRoundTripAndCompareWhateverTheirSlotOrder) {
  auto* First = Make<ReflectTestComponent>(u"InASetFirst");
  auto* Second = Make<ReflectTestComponent>(u"InASetSecond");
  SetFields Saved;
  for (int32_t Value : {7, -3, 12}) Saved.Numbers.Add(Value);
  Saved.Objects.Add(First);
  Saved.Objects.Add(Second);
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  SerializeReflectedStruct(Writer, Saved);

  SetFields Back;
  Back.Numbers.Add(99);  // loading replaces what the set held
  MemoryReader Reader(Bytes);
  SerializeReflectedStruct(Reader, Back);
  ASSERT_FALSE(Reader.HasError());
  EXPECT_TRUE(Reader.AtEnd());
  EXPECT_EQ(Back.Numbers.GetCount(), 3);
  EXPECT_FALSE(Back.Numbers.Contains(99));
  EXPECT_TRUE(Back.Objects.Contains(First) && Back.Objects.Contains(Second));

  const ReflectedField* Numbers = FindFieldByNameText(SetFields::StaticStruct(), u"Numbers");
  ASSERT_NE(Numbers, nullptr);
  EXPECT_EQ(Numbers->GetKind(), FieldKind::Set);
  EXPECT_FALSE(Numbers->CanImportText());
  SetFields Reordered;
  // Same numbers in another order of adding. Sets are equal by what they contain, not by where the
  // elements sit.
  for (int32_t Value : {12, 7, -3}) Reordered.Numbers.Add(Value);
  EXPECT_TRUE(Numbers->ValuesEqual(&Saved.Numbers, &Reordered.Numbers));
  Reordered.Numbers.Remove(7);
  // Taking out 7 and putting in 8 keeps the count at three, so the comparison has to look at the
  // elements and can't stop at the count.
  Reordered.Numbers.Add(8);
  EXPECT_FALSE(Numbers->ValuesEqual(&Saved.Numbers, &Reordered.Numbers));

  // A set whose element kind changed is passed over, the field untouched.
  OldSetFields Old;
  Old.Numbers.Add(InternedName(u"OldNumber"));
  std::vector<uint8_t> OldBytes;
  MemoryWriter OldWriter(OldBytes);
  SerializeReflectedStruct(OldWriter, Old);
  SetFields Kept;
  Kept.Numbers.Add(4);
  MemoryReader OldReader(OldBytes);
  SerializeReflectedStruct(OldReader, Kept);
  // Passing over the changed set is reported through the error flag, although the field keeps its
  // old content, here the 4.
  EXPECT_TRUE(OldReader.HasError());
  EXPECT_EQ(Kept.Numbers.GetCount(), 1);
  EXPECT_TRUE(Kept.Numbers.Contains(4));
}

TEST_F(ReflectedSerializationTest, MistypedAndUnknownFieldsAreSkipped) {
  OldPoint Old;
  Old.X = 0x40490FDB;  // would read as pi if taken for a float
  Old.Gone = 77;
  Old.Y = 6.5f;
  Old.Label = InternedName(u"OldLabel");
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  // Writes through an explicitly given struct, while the load below uses the typed
  // SerializeReflectedStruct. Both share one stored form.
  SerializeReflectedFields(Writer, OldPoint::StaticStruct(), &Old);

  ReflectTestPoint Point;
  Point.X = -1;
  MemoryReader Reader(Bytes);
  SerializeReflectedStruct(Reader, Point);
  // The flag reports the trouble with X and Gone but does not end the load: Y and Label, stored
  // after them, still arrive.
  EXPECT_TRUE(Reader.HasError());
  EXPECT_EQ(Point.X, -1);  // mistyped: left as it was
  EXPECT_EQ(Point.Y, 6.5f);
  EXPECT_EQ(Point.Label, InternedName(u"OldLabel"));
  EXPECT_TRUE(Reader.AtEnd());

  // An array whose element kind changed.
  OldInner OldArray;
  OldArray.Count = 3;
  OldArray.Points.Add(5);
  OldArray.Note = String(u"after");
  std::vector<uint8_t> ArrayBytes;
  MemoryWriter ArrayWriter(ArrayBytes);
  SerializeReflectedFields(ArrayWriter, OldInner::StaticStruct(), &OldArray);
  ReflectTestInner Inner;
  ReflectTestPoint Kept;
  Kept.X = 42;
  Inner.Points.Add(Kept);
  MemoryReader ArrayReader(ArrayBytes);
  SerializeReflectedStruct(ArrayReader, Inner);
  EXPECT_TRUE(ArrayReader.HasError());
  EXPECT_EQ(Inner.Count, 3);
  // Note is stored after the array, so its value shows that the load skipped the array's full
  // length.
  EXPECT_EQ(Inner.Note, u"after");
}

// An archive that tolerates unknown fields passes over a field the struct
// does not declare without the error flag; a mistyped field is still an
// error.
TEST_F(ReflectedSerializationTest, ATolerantLoadPassesOverUnknownFieldsOnly) {
  NewerPoint Newer;
  Newer.X = 1.5f;
  Newer.Added = 9;
  Newer.Y = -2.0f;
  Newer.Label = InternedName(u"NewLabel");
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  SerializeReflectedFields(Writer, NewerPoint::StaticStruct(), &Newer);
  // Both rounds load the same values and reach the end of the data. The setting changes only
  // whether the unknown field Added raises the error flag.
  for (const bool Tolerant : {false, true}) {
    ReflectTestPoint Point;
    MemoryReader Reader(Bytes);
    Reader.SetToleratesUnknownFields(Tolerant);
    SerializeReflectedStruct(Reader, Point);
    EXPECT_EQ(Reader.HasError(), !Tolerant);
    EXPECT_EQ(Point.X, 1.5f);
    EXPECT_EQ(Point.Y, -2.0f);
    EXPECT_EQ(Point.Label, InternedName(u"NewLabel"));
    EXPECT_TRUE(Reader.AtEnd());
  }
  // OldPoint has the unknown Gone and an X of the wrong type. Tolerance covers only Gone, so the
  // error that remains comes from X.
  OldPoint Old;
  std::vector<uint8_t> OldBytes;
  MemoryWriter OldWriter(OldBytes);
  SerializeReflectedFields(OldWriter, OldPoint::StaticStruct(), &Old);
  ReflectTestPoint Point;
  MemoryReader Reader(OldBytes);
  Reader.SetToleratesUnknownFields(true);
  SerializeReflectedStruct(Reader, Point);
  EXPECT_TRUE(Reader.HasError());
}

// The strip flags: the archive's byte marks a save for a target platform,
// the class's byte is what the class passes; both read back as written.
TEST(DataStripFlagsTest, WrittenAndReadInFrontOfTheData) {
  const int32_t Platform = 0;
  for (const bool ForTarget : {false, true}) {
    std::vector<uint8_t> Bytes;
    MemoryWriter Writer(Bytes);
    // Having a target platform set is what marks the save, even though the value pointed to is 0.
    if (ForTarget) Writer.SetTargetPlatform(&Platform);
    // The constructor itself writes the flags, one byte for the archive and one for the class, so
    // the size is already 2 before any other data is saved.
    const DataStripFlags Saved(Writer, 0x4);
    ASSERT_EQ(Bytes.size(), 2u);
    EXPECT_EQ(Saved.IsEditorDataStripped(), ForTarget);
    MemoryReader Reader(Bytes);
    // With a reading archive the flags come from the data: 0 is passed here, and the 0x4 of the
    // save is still found below.
    const DataStripFlags Loaded(Reader, 0);
    EXPECT_EQ(Loaded.IsEditorDataStripped(), ForTarget);
    EXPECT_TRUE(Loaded.IsClassDataStripped(0x4));
    EXPECT_FALSE(Loaded.IsClassDataStripped(0x1));
  }
  // With nothing to read, the error flag is set and both bytes end up 0, so no data is taken to be
  // stripped.
  MemoryReader Empty(nullptr, 0);
  const DataStripFlags Failed(Empty, 0);
  EXPECT_TRUE(Empty.HasError());
  EXPECT_EQ(Failed.GlobalFlags, 0);
  EXPECT_EQ(Failed.ClassFlags, 0);
}

TEST_F(ReflectedSerializationTest, BadCountsAndEnumValuesAreRefused) {
  auto* Source = Make<ReflectTestAllKinds>();
  FillAllKinds(*Source, nullptr);
  const std::vector<uint8_t> Good = Save(*Source);

  // Find a value in the stored form by its bytes.
  auto FindBytes = [&](const void* Pattern, size_t Size) -> size_t {
    for (size_t i = 0; i + Size <= Good.size(); ++i) {
      if (std::memcmp(Good.data() + i, Pattern, Size) == 0) return i;
    }
    return SIZE_MAX;
  };
  struct Case {
    const char* What;
    std::vector<uint8_t> Pattern;
    std::vector<uint8_t> Replacement;
  };
  // Numbers: element code 3 (int32), count 3, then 1, -2, 3.
  const std::vector<uint8_t> NumbersPattern = {3, 3, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> HugeCount = NumbersPattern;
  // Bytes 1 to 4 are the count. FF FF FF 7F makes 2147483647, the largest int32 and far more
  // elements than the data can hold.
  HugeCount[1] = 0xFF;
  HugeCount[2] = 0xFF;
  HugeCount[3] = 0xFF;
  HugeCount[4] = 0x7F;
  std::vector<uint8_t> NegativeCount = NumbersPattern;
  // Only the top byte changes: 03 00 00 80 sets the sign bit and reads as -2147483645.
  NegativeCount[4] = 0x80;
  const Case Cases[] = {
      {"huge array count", NumbersPattern, HugeCount},
      {"negative array count", NumbersPattern, NegativeCount},
  };
  for (const Case& C : Cases) {
    const size_t At = FindBytes(C.Pattern.data(), C.Pattern.size());
    ASSERT_NE(At, SIZE_MAX) << C.What;
    // Each case alters a fresh copy and keeps its length, so the count is the only thing wrong
    // with the data.
    std::vector<uint8_t> Bad = Good;
    std::copy(C.Replacement.begin(), C.Replacement.end(), Bad.begin() + int64_t(At));
    auto* Loaded = Make<ReflectTestAllKinds>();
    MemoryReader Reader(Bad);
    Loaded->Serialize(Reader);
    EXPECT_TRUE(Reader.HasError()) << C.What;
    // The count is refused before elements are added, so the array stays empty.
    EXPECT_TRUE(Loaded->Numbers.IsEmpty()) << C.What;
    EXPECT_EQ(Loaded->IntValue, Source->IntValue) << C.What;  // read before the bad count
  }

  // An enum value the enum does not declare.
  auto* Probe = Make<ReflectTestAllKinds>();
  Probe->Mode = ReflectTestMode::Walking;
  Probe->IntValue = 6;
  std::vector<uint8_t> Bytes = Save(*Probe);
  // Widened to 64 bits because the search below compares eight bytes, the stored size of an enum
  // value.
  const int64_t Walking = 3;
  size_t At = SIZE_MAX;
  // Starts at 4 because the enum's kind code is looked for four bytes in front of the value.
  // Checking that code rules out other places where eight bytes happen to read as 3.
  for (size_t i = 4; i + 8 <= Bytes.size(); ++i) {
    if (std::memcmp(Bytes.data() + i, &Walking, 8) == 0 && Bytes[i - 4] == uint8_t(FieldKind::Enum)) At = i;
  }
  ASSERT_NE(At, SIZE_MAX);
  // Turns the stored 3 into 4 by its lowest byte, which gives a number the enum has no entry for.
  Bytes[At] = 4;
  auto* Back = Make<ReflectTestAllKinds>();
  MemoryReader Reader(Bytes);
  Back->Serialize(Reader);
  EXPECT_TRUE(Reader.HasError());
  EXPECT_EQ(Back->Mode, ReflectTestMode::Idle);
  // The refused enum value does not cost the other fields: IntValue is still loaded.
  EXPECT_EQ(Back->IntValue, 6);

  // Truncated data never reads past its end.
  for (size_t Cut : {size_t(0), size_t(3), Good.size() / 2, Good.size() - 1}) {
    std::vector<uint8_t> Short(Good.begin(), Good.begin() + int64_t(Cut));
    auto* Partial = Make<ReflectTestAllKinds>();
    MemoryReader ShortReader(Short);
    Partial->Serialize(ShortReader);
    EXPECT_TRUE(ShortReader.HasError()) << Cut;
  }
}

TEST_F(ReflectedSerializationTest, FieldClassesAndTexts) {
  std::vector<uint8_t> Bytes;
  MemoryWriter Writer(Bytes);
  const FieldClass* Stored[] = {GetStructFieldClass(), nullptr, GetNameFieldClass()};
  // Taken by reference because SerializeFieldClass takes its argument by reference, which lets the
  // same call fill it when reading.
  for (const FieldClass*& Class : Stored) Writer.SerializeFieldClass(Class);
  InternedName Unknown(u"NoSuchFieldClass");
  // Written as a bare name and read back below as a field class, which works because a field class
  // is stored by its name.
  Writer.SerializeName(Unknown);
  DisplayText Keyed;
  DisplayText::InitFromLiterals(Keyed, u"Ns", u"Key", u"Shown");
  DisplayText Plain = DisplayText::FromString(String(u"plain"));
  Writer.SerializeDisplayText(Keyed);
  Writer.SerializeDisplayText(Plain);

  MemoryReader Reader(Bytes);
  for (const FieldClass* Expected : Stored) {
    // Starts as a class that is not in Stored, so a read that leaves its argument untouched can't
    // pass, not even for the null entry.
    const FieldClass* Read = GetBoolFieldClass();
    Reader.SerializeFieldClass(Read);
    EXPECT_EQ(Read, Expected);
  }
  const FieldClass* Read = GetBoolFieldClass();
  Reader.SerializeFieldClass(Read);
  // An unknown class name gives null and, as the check further down shows, no error.
  EXPECT_EQ(Read, nullptr);
  DisplayText A;
  DisplayText B;
  // The texts are read in the order they were written, straight after the names, as the data
  // carries on without gaps.
  Reader.SerializeDisplayText(A);
  Reader.SerializeDisplayText(B);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(String(A.GetNamespace()), u"Ns");
  EXPECT_EQ(String(A.GetKey()), u"Key");
  EXPECT_TRUE(DisplayText::Equals(A, Keyed));
  EXPECT_TRUE(DisplayText::Equals(B, Plain));
  EXPECT_EQ(String(B.GetKey()), u"");

  // Data that starts with the byte 2 is refused as a text and sets the error flag.
  std::vector<uint8_t> BadFlag = {2, 0, 0, 0, 0};
  MemoryReader BadReader(BadFlag);
  DisplayText C;
  BadReader.SerializeDisplayText(C);
  EXPECT_TRUE(BadReader.HasError());
}

TEST(ReflectedSerializationVersionTest, HostFieldFormatVersionIsRegistered) {
  const FormatVersion* Version = FormatVersion::Find(HostFieldFormatVersionKey);
  ASSERT_NE(Version, nullptr);
  // Pins the registered number, so a new format version has to be entered here as well.
  EXPECT_EQ(Version->Version, 4);
}

}  // namespace
