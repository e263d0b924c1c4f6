/*
 * Checks the data-object classes with GoogleTest: their equality rules and tolerances, constructed
 * defaults, stored form, working directory, reference reporting and lookup helpers. Objects come
 * from a fixture that lists what it makes and marks the list for disposal at teardown; the query
 * tests extend that fixture with a placeable, its root component and attached texts. Storage tests
 * write into a byte vector and read it back through a second archive, which has to be set up to
 * match the writer. The reporter registry and the exit flag belong to the whole process, so the
 * test that touches them compares counts and puts the flag back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/io/archive.h"
#include "host/objects/field_declarations.h"
#include "host/objects/reflected_serialization.h"
#include "host/render/material.h"
#include "host/startup/exit_request.h"
#include "host/world/scene_component.h"
#include "host/startup/settings.h"
#include "host/render/texture.h"
#include "support/data_object_queries.h"
#include "support/data_objects.h"

namespace {

// A scene component that carries attached data.
class TaggedComponent : public SceneComponent, public AttachedDataInterface {
  DECLARE_REFLECTED_CLASS(TaggedComponent, SceneComponent)

 public:
  TaggedComponent() = default;
  TaggedComponent& operator=(const TaggedComponent&) = delete;
  // Answers only when the attached object is of the asked class or derived from it, so a request
  // for another kind of data gets null even while Data is set. The component merely points at the
  // data; disposal is left to the fixture that made it.
  AttachedDataBase* FindData(const ReflectedClass* DataClass) const override {
    return Data && Data->IsA(DataClass) ? Data : nullptr;
  }
  AttachedDataBase* Data = nullptr;
};

// The ratios class as another version of it stores them: one field more.
class TunedRatiosWithExtra : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(TunedRatiosWithExtra, ReflectedObject)

 public:
  TunedRatiosWithExtra() = default;
  float Ratio = 0.5f;
  int32_t Reserved = 3;
  // Sits between Reserved and Limit on purpose: a reader that does not know it has to step over it
  // in mid-stream and still find Limit and Steps behind it.
  float Extra = 9.0f;
  float Limit = 40.0f;
  uint8_t Steps = 7;
};

// Answers the commands it is handed, recording what it was given.
class CommandTarget : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(CommandTarget, ReflectedObject)

 public:
  CommandTarget() = default;
  // Records command and caller before deciding, so a refused command leaves its trace too. Output
  // is written only for "status"; on refusal the caller's text stays as it was.
  bool ForwardedOperation(const char16_t* Command, String& Output, ReflectedObject* Caller) override {
    LastCommand = String(Command);
    LastCaller = Caller;
    if (LastCommand != String(u"status")) return false;
    Output = u"ready";
    return true;
  }
  String LastCommand;
  ReflectedObject* LastCaller = nullptr;
};

}  // namespace

// The definitions stand at global scope, between two blocks of the unnamed namespace, whose types
// can still be named here.
DEFINE_REFLECTED_CLASS(TaggedComponent, u"/Script/SupportTests", 0)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(TunedRatiosWithExtra, u"/Script/SupportTests", 0,
    REFLECTED_FIELD(Ratio) REFLECTED_FIELD(Reserved) REFLECTED_FIELD(Extra) REFLECTED_FIELD(Limit)
    REFLECTED_FIELD(Steps))
DEFINE_REFLECTED_CLASS(CommandTarget, u"/Script/SupportTests", 0)

namespace {

// Objects made by a test go at its end.
class DataObjectsTest : public ::testing::Test {
 protected:
  // Objects are only marked here. One built by calling ConstructObject directly must be added to
  // Made by hand, or this loop does not reach it.
  void TearDown() override {
    for (ReflectedObject* Object : Made) Object->MarkForDisposal();
  }
  // Without an Outer the object goes under the default owner. Without a Name a null name is passed
  // on, so tests that need to tell objects apart by name give one.
  template <typename T>
  T* Make(ReflectedObject* Outer = nullptr, const char16_t* Name = nullptr) {
    T* Object = ConstructObject<T>(Outer ? Outer : GetDefaultObjectOwner(), Name);
    EXPECT_NE(Object, nullptr);
    Made.Add(Object);
    return Object;
  }
  DynArray<ReflectedObject*> Made;
};

// One row per data class: two fresh instances are equal; null and an object
// of another class never are; the change of one compared field breaks it.
struct EqualityRow {
  const char* Class;
  // Plain function pointers let one loop handle unrelated classes: the loop sees base pointers
  // only, and the row knows the concrete type.
  ReflectedClass* (*StaticClass)();
  bool (*Equals)(const ReflectedObject* A, const ReflectedObject* B);
  void (*ChangeOneField)(ReflectedObject* Object);
};

// The cast of A is unchecked, so A must really be a T. B stays a base pointer, which lets null and
// objects of other classes reach the class's own Equals.
template <typename T>
bool CallEquals(const ReflectedObject* A, const ReflectedObject* B) {
  return static_cast<const T*>(A)->Equals(B);
}

// Change is pasted into a lambda in which X is the typed object; having no captures, the lambda
// converts to a function pointer. A comma inside Change must stand within parentheses, as in the
// Add calls below, because braces do not stop the preprocessor from splitting the argument.
#define EQUALITY_ROW(T, Change) \
  EqualityRow { #T, &T::StaticClass, &CallEquals<T>, [](ReflectedObject* O) { auto* X = static_cast<T*>(O); Change; } }

// A change has to move the field away from its constructed value by more than the class tolerates.
// Flipping a bit with ^= does so from whatever value it starts at, while a plain assignment such
// as Index = 3 relies on the default being different.
const EqualityRow EqualityRows[] = {
    EQUALITY_ROW(PlaceableAProfile, X->Tail[2] += 0.01f),
    EQUALITY_ROW(ReferenceFlagsHolder, X->Value.Flags ^= 2),
    EQUALITY_ROW(OverrideSettingsProfile, X->Settings.E ^= 1),
    EQUALITY_ROW(OverrideSettingsHolder, X->Flags ^= 1),
    EQUALITY_ROW(KeyAndIndex, X->Index = 3),
    EQUALITY_ROW(FlaggedValueSet, X->SecondFlags ^= 4),
    EQUALITY_ROW(NamedParameterSet, X->Bools.Add(InternedName(u"Lit"), uint8_t(1))),
    EQUALITY_ROW(IntAndThreeFloats, X->Floats[1] = 0.5f),
    EQUALITY_ROW(TransformedReference, X->Names.Add(InternedName(u"Tag"))),
    EQUALITY_ROW(ByteIntKey, X->Key = 9),
    EQUALITY_ROW(FloatPair, X->Second = 0.0011f),
    EQUALITY_ROW(KeyAndKeyArray, X->Keys.Add(5)),
    EQUALITY_ROW(IndexMapAndRecords, X->Records.Add(FlaggedIntRecord{})),
    EQUALITY_ROW(NameSetPair, X->Second.Add(InternedName(u"Tag"))),
};

TEST_F(DataObjectsTest, EqualityNeedsAnotherObjectOfTheClassWithTheSameSettings) {
  // No row uses TunedRatios, so this one object counts as foreign for the whole table.
  auto* Foreign = Make<TunedRatios>();
  for (const EqualityRow& Row : EqualityRows) {
    // The type is known only through the row, so Make cannot be used and both objects are added to
    // the disposal list by hand, after the check for null.
    ReflectedObject* A = ConstructObject(Row.StaticClass(), GetDefaultObjectOwner(), nullptr);
    ReflectedObject* B = ConstructObject(Row.StaticClass(), GetDefaultObjectOwner(), nullptr);
    ASSERT_TRUE(A && B) << Row.Class;
    Made.Add(A);
    Made.Add(B);
    EXPECT_TRUE(Row.Equals(A, B)) << Row.Class;
    EXPECT_TRUE(Row.Equals(A, A)) << Row.Class;
    EXPECT_FALSE(Row.Equals(A, nullptr)) << Row.Class;
    EXPECT_FALSE(Row.Equals(A, Foreign)) << Row.Class;
    // Only B changes. The comparison is then made in both directions, since an Equals that looked
    // at one side's flags or entries alone could pass in one order and fail in the other.
    Row.ChangeOneField(B);
    EXPECT_FALSE(Row.Equals(A, B)) << Row.Class;
    EXPECT_FALSE(Row.Equals(B, A)) << Row.Class;
  }
}

TEST(OverrideSettingsRecord, TolerancesAtExactlyToleranceB) {
  OverrideSettingsRecord A;
  const HostSettingsRecord Defaults;
  // The expected values come from a default host record instead of literals, so the check keeps
  // holding when the host's defaults move.
  EXPECT_EQ(A.B, Defaults.Contrast);
  EXPECT_EQ(A.C[3], Defaults.Tint.w);
  EXPECT_EQ(A.H, Defaults.Softness);
  OverrideSettingsRecord B;
  EXPECT_TRUE(A.Equals(B));
  // With one side at zero the difference is DataToleranceB exactly, without rounding. That is what
  // separates "below" from "up to": the same gap breaks equality in C here and keeps it in D
  // further down.
  A.C[2] = 0.0f;
  B.C[2] = DataToleranceB;  // C: strictly below the tolerance
  EXPECT_FALSE(A.Equals(B));
  B.C[2] = 0.0f;
  A.D[1] = 0.0f;
  B.D[1] = DataToleranceB;  // D: up to the tolerance
  EXPECT_TRUE(A.Equals(B));
  B.A += DataToleranceA * 0.5f;  // within A
  EXPECT_TRUE(A.Equals(B));
  // The values are still within tolerance at this point, so the differing flag alone makes the
  // records unequal.
  B.OverrideFlags2 |= OverrideSettingsRecord::Flag2H;  // flags count, values or not
  EXPECT_FALSE(A.Equals(B));
}

TEST_F(DataObjectsTest, RotationsCompareAsRotationsAndAnglesByWholeTurns) {
  auto* A = Make<TransformedReference>();
  auto* B = Make<TransformedReference>();
  EXPECT_EQ(A->Placement.Rotation.w, TransformedReferenceRotationW);
  EXPECT_EQ(A->Placement.Scale.y, TransformedReferenceScale);
  // Four components of size 0.5 give a unit quaternion (4 x 0.25 = 1). Negating them all describes
  // the same rotation, with a dot product of -1, so a comparison by component would wrongly tell
  // the two apart.
  A->Placement.Rotation = Quaternion{0.5f, -0.5f, 0.5f, 0.5f};
  B->Placement.Rotation = Quaternion{-0.5f, 0.5f, -0.5f, -0.5f};  // -q
  EXPECT_TRUE(A->Equals(B));
  // The dot product with A is -0.25 - 0.25 + 0.25 - 0.25 = -0.5. Its size is well under 1, which
  // puts the two rotations 120 degrees apart.
  B->Placement.Rotation = Quaternion{-0.5f, 0.5f, 0.5f, -0.5f};  // neither q nor -q
  EXPECT_FALSE(A->Equals(B));
  // Rotation is made identical first, so the translation alone decides the next two results.
  B->Placement.Rotation = A->Placement.Rotation;
  B->Placement.Translation.x = DataTranslationTolerance * 0.5f;
  EXPECT_TRUE(A->Equals(B));
  B->Placement.Translation.x = DataTranslationTolerance * 2.0f;
  EXPECT_FALSE(A->Equals(B));

  auto* P = Make<PlaceableAProfile>();
  auto* Q = Make<PlaceableAProfile>();
  struct Case {
    float Mine;
    float Theirs;
    bool Equal;
  };
  // The first four pairs differ by whole turns: 360, 360, 720 and 360 degrees. 10 against 190 is
  // half a turn, and 10 against 10.01 shows that the tolerance is smaller than a hundredth of a
  // degree. Both angles are overwritten for each case, so the order of the cases does not matter.
  const Case Cases[] = {{10.0f, 370.0f, true},  {10.0f, -350.0f, true}, {10.0f, 730.0f, true},
                        {-180.0f, 180.0f, true}, {10.0f, 190.0f, false}, {10.0f, 10.01f, false}};
  for (const Case& C : Cases) {
    P->Angles[1] = C.Mine;
    Q->Angles[1] = C.Theirs;
    EXPECT_EQ(P->Equals(Q), C.Equal) << C.Mine << " vs " << C.Theirs;
  }
}

TEST_F(DataObjectsTest, ParameterSetsCompareTheirResolvedSourcesThenTheirMaps) {
  auto* A = Make<NamedParameterSet>();
  auto* B = Make<NamedParameterSet>();
  EXPECT_TRUE(A->Equals(B));  // both unset
  // Two distinct materials with distinct names, so that the soft references made from them lead to
  // different objects.
  auto* First = Make<Material>(nullptr, u"DataTestMaterialA");
  auto* Second = Make<Material>(nullptr, u"DataTestMaterialB");
  A->Source = SoftObjectReference(First);
  B->Source = SoftObjectReference(Second);
  A->Floats.Add(InternedName(u"Gain"), 1.0f);
  B->Floats.Add(InternedName(u"Gain"), 1.0f);
  EXPECT_FALSE(A->Equals(B));  // same maps, other sources
  EXPECT_FALSE(A->EqualsSource(B));
  B->Source = SoftObjectReference(First);
  EXPECT_TRUE(A->Equals(B));
  EXPECT_TRUE(A->EqualsSource(B));
  // The sources agree by now, so an entry present on one side only is what breaks equality, and
  // adding the same entry to the other side restores it.
  B->Vectors.Add(InternedName(u"Tint"), Vector4{1, 1, 1, 1});
  EXPECT_FALSE(A->Equals(B));
  A->Vectors.Add(InternedName(u"Tint"), Vector4{1, 1, 1, 1});
  EXPECT_TRUE(A->Equals(B));
  // A source that is no parameter source counts as none.
  auto* Texture = Make<Texture2D>(nullptr, u"DataTestTexture");
  A->Source = SoftObjectReference(Texture);
  B->Source = SoftObjectReference();
  EXPECT_TRUE(A->Equals(B));
  // Equals sees two sets without a usable source and calls them equal, while EqualsSource still
  // tells a reference to a texture from an empty one. The two methods are therefore not
  // interchangeable.
  EXPECT_FALSE(A->EqualsSource(B));
}

TEST_F(DataObjectsTest, ConstructionDefaultsAndTiedDefaultObjects) {
  auto* A = Make<DataPlaceableA>();
  EXPECT_EQ(A->Width, 100.0f);
  EXPECT_EQ(A->Depth, 10.0f);
  EXPECT_EQ(A->Enabled, 1);
  EXPECT_EQ(A->Temperature, 6500.0f);
  EXPECT_EQ(A->Angle, 44.0f);
  auto* B = Make<DataPlaceableB>();
  ASSERT_NE(B->GetRootComponent(), nullptr);
  EXPECT_EQ(std::u16string_view(B->GetRootComponent()->GetName()), u"Root");
  EXPECT_EQ(B->GetRootComponent()->GetOuter(), B);
  // The order counts: the profile is made before the placeable class's default object is looked
  // up, and the FloatPair before that of SplineComponent, since the look-ups check what should
  // exist after those constructions.
  Make<PlaceableAProfile>();
  EXPECT_NE(DataPlaceableA::StaticClass()->GetDefaultObject(false), nullptr);
  Make<FloatPair>();
  EXPECT_NE(FindClassByName(nullptr, u"SplineComponent", true)->GetDefaultObject(false), nullptr);
  const MaskAndSizeRecord Mask;
  EXPECT_EQ(Mask.Mask, 0x9F);
  EXPECT_EQ(Mask.Size, 64);
  const ByteOptionsRecord Options;
  EXPECT_EQ(Options.Options[5], 1);
  EXPECT_EQ(Options.Tail.Bytes[1], 3);
  auto* Ratios = Make<TunedRatios>();
  // The storage tests below use other numbers than these defaults (0.75 and 9, or 0.5 and 7), so a
  // load that did nothing would be noticed there.
  EXPECT_EQ(Ratios->Ratio, 0.2f);
  EXPECT_EQ(Ratios->Steps, 2);
  // Compares the whole flag word, so one flag more or less on the class fails the test.
  EXPECT_EQ(TunedRatios::StaticClass()->GetClassFlags(), 0x10000004u);
  EXPECT_TRUE(DataPlaceableA::StaticClass()->IsChildOf(PlaceableObject::StaticClass()));
  EXPECT_TRUE(KeyAndIndex::StaticClass()->IsChildOf(DataObjectBase::StaticClass()));
  // Starts from 5 so that a zero in the returned record can only come from the call.
  ZeroIntRecord Zero{5};
  EXPECT_EQ(StoreZeroInt32(Zero).Value, 0);
}

// The stored form of the ratios class: its fields, the module's format key
// and, from version 1 on, the two strip-flag bytes (the first one marks a
// save for a target platform); version-0 data have no such bytes.
TEST_F(DataObjectsTest, RatiosStoreTheirFieldsAndTheStripFlagsOfTheirVersion) {
  auto* Source = Make<TunedRatios>();
  Source->Ratio = 0.75f;
  Source->Steps = 9;
  struct Case {
    const char* Label;
    int32_t Version;
    bool ForTargetPlatform;
    // StripBytes is how many bytes are expected after the fields, and GlobalFlags is the expected
    // value of the first of them.
    int32_t StripBytes;
    uint8_t GlobalFlags;
  };
  const int32_t Platform = 1;
  for (const Case& C : {Case{"current", 1, false, 2, 0}, Case{"cooked", 1, true, 2, 1}, Case{"version 0", 0, false, 0, 0}}) {
    std::vector<uint8_t> Bytes;
    MemoryWriter Writer(Bytes);
    // Version and platform have to be set before Serialize runs, because they decide whether the
    // trailing bytes are written and what the first one holds.
    Writer.SetFormatVersion(DataObjectFormatVersionKey, C.Version);
    if (C.ForTargetPlatform) Writer.SetTargetPlatform(&Platform);
    Source->Serialize(Writer);
    EXPECT_NE(Writer.GetFormatVersions().Find(DataObjectFormatVersionKey), nullptr) << C.Label;

    std::vector<uint8_t> FieldsOnly;
    MemoryWriter Plain(FieldsOnly);
    // The qualified call skips the class's own override and writes the base part alone, which
    // gives the length to measure against. If the fields take N bytes, the full form must take N +
    // 2 at version 1 and N at version 0.
    Source->ReflectedObject::Serialize(Plain);
    ASSERT_EQ(Bytes.size(), FieldsOnly.size() + size_t(C.StripBytes)) << C.Label;
    if (C.StripBytes) {
      // The two bytes close the stream, so they are addressed from its end: the next to last is 1
      // for the cooked case and 0 for the current one.
      EXPECT_EQ(Bytes[Bytes.size() - 2], C.GlobalFlags) << C.Label;
      EXPECT_EQ(Bytes.back(), 0) << C.Label;
    }

    auto* Loaded = Make<TunedRatios>();
    MemoryReader Reader(Bytes);
    // The bytes hold nothing but fields and strip flags, so the reader has to be told the version.
    // With a wrong one it would look for two bytes that are not there, or leave two unread.
    Reader.SetFormatVersion(DataObjectFormatVersionKey, C.Version);
    Loaded->Serialize(Reader);
    EXPECT_FALSE(Reader.HasError()) << C.Label;
    // Ending exactly at the last byte shows that the strip flags were consumed too, which the
    // loaded field values alone would not reveal.
    EXPECT_EQ(Reader.Tell(), int64_t(Bytes.size())) << C.Label;
    EXPECT_EQ(Loaded->Ratio, 0.75f) << C.Label;
    EXPECT_EQ(Loaded->Steps, 9) << C.Label;
  }
}

// The record form reads data of another version of the class: a field it
// does not declare is passed over there, while the plain form refuses it;
// the archive's own tolerance is what it was before.
TEST_F(DataObjectsTest, TheRecordFormOfTheRatiosPassesOverFieldsItDoesNotDeclare) {
  auto* Newer = Make<TunedRatiosWithExtra>();
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    Newer->Serialize(Writer);
  }
  // Runs with both earlier settings: a load that simply switched tolerance off afterwards would
  // pass for false and fail for true.
  for (const bool TolerantBefore : {false, true}) {
    auto* Loaded = Make<TunedRatios>();
    MemoryReader Reader(Bytes);
    Reader.SetToleratesUnknownFields(TolerantBefore);
    Loaded->Serialize(ArchiveSlot(Reader));
    EXPECT_FALSE(Reader.HasError()) << TolerantBefore;
    EXPECT_EQ(Reader.ToleratesUnknownFields(), TolerantBefore);
    // Ratio 0.5 and Steps 7 differ from the class's own 0.2 and 2, so they were read from the
    // data. Limit being 40 and not 9 shows that Extra was stepped over without shifting what
    // follows.
    EXPECT_EQ(Loaded->Ratio, 0.5f);
    EXPECT_EQ(Loaded->Reserved, 3);
    EXPECT_EQ(Loaded->Limit, 40.0f);
    EXPECT_EQ(Loaded->Steps, 7);
  }
  auto* Strict = Make<TunedRatios>();
  MemoryReader Reader(Bytes);
  // Version 0 keeps the reader from expecting strip-flag bytes, which these data lack. The error
  // therefore comes from the undeclared field and not from a stream that ends too soon.
  Reader.SetFormatVersion(DataObjectFormatVersionKey, 0);
  Strict->Serialize(Reader);
  EXPECT_TRUE(Reader.HasError());
}

// The value records are reflected types of their own, stored and read back
// field by field.
TEST(DataObjectRecords, ValueRecordsAreReflectedStructs) {
  for (const char16_t* Name : {u"FlaggedSoftReference", u"ByteOptionsTail", u"ByteOptionsRecord", u"MaskAndSizeRecord",
                               u"ShortOneRecord", u"ZeroPairRecord", u"ZeroIntRecord", u"OverrideSettingsRecord"}) {
    EXPECT_NE(FindReflectedStruct(Name), nullptr);
  }
  OverrideSettingsRecord Source;
  Source.OverrideFlags = OverrideSettingsRecord::FlagC | OverrideSettingsRecord::FlagG;
  Source.C[2] = 0.25f;
  Source.E = 4;
  Source.H = 6.5f;
  std::vector<uint8_t> Bytes;
  {
    MemoryWriter Writer(Bytes);
    SerializeReflectedStruct(Writer, Source);
  }
  OverrideSettingsRecord Loaded;
  MemoryReader Reader(Bytes);
  SerializeReflectedStruct(Reader, Loaded);
  EXPECT_FALSE(Reader.HasError());
  EXPECT_EQ(Loaded.OverrideFlags, Source.OverrideFlags);
  EXPECT_EQ(Loaded.C[2], 0.25f);
  EXPECT_EQ(Loaded.E, 4);
  EXPECT_EQ(Loaded.H, 6.5f);
  // Also covers the fields that were not set above, which have to come back within the record's
  // tolerances.
  EXPECT_TRUE(Loaded.Equals(Source));

  ByteOptionsRecord Options;
  Options.Options[4] = 9;
  Options.Tail.Bytes[0] = 7;
  // The vector is reused. Without clearing it, the reader could start on the bytes of the previous
  // record.
  Bytes.clear();
  {
    MemoryWriter Writer(Bytes);
    SerializeReflectedStruct(Writer, Options);
  }
  ByteOptionsRecord Back;
  MemoryReader OptionsReader(Bytes);
  SerializeReflectedStruct(OptionsReader, Back);
  EXPECT_EQ(Back.Options[4], 9);
  EXPECT_EQ(Back.Tail.Bytes[0], 7);
  // This byte was left at its constructed value, so writing its neighbour must not have disturbed
  // it.
  EXPECT_EQ(Back.Tail.Bytes[1], 3);
}

// The module's classes that only need to exist for the host: sixteen over
// the host's small-object base, with their lists empty and words zero, and
// two plain ones.
TEST_F(DataObjectsTest, TheClassesWithoutBehaviourAreRegisteredAndConstructible) {
  struct Row {
    const char16_t* Name;
    ReflectedClass* Parent;
  };
  const Row Rows[] = {
      {u"DataHostClass01", HostObjectBaseA::StaticClass()}, {u"DataHostClass02", HostObjectBaseA::StaticClass()},
      {u"DataHostClass03", HostObjectBaseA::StaticClass()}, {u"DataHostClass04", HostObjectBaseA::StaticClass()},
      {u"DataHostClass05", HostObjectBaseA::StaticClass()}, {u"DataHostClass06", HostObjectBaseA::StaticClass()},
      {u"DataHostClass07", HostObjectBaseA::StaticClass()}, {u"DataHostClass08", HostObjectBaseA::StaticClass()},
      {u"DataHostClass09", HostObjectBaseA::StaticClass()}, {u"DataHostClass10", HostObjectBaseA::StaticClass()},
      {u"DataHostClass11", HostObjectBaseA::StaticClass()}, {u"DataHostClass12", HostObjectBaseA::StaticClass()},
      {u"DataHostClass13", HostObjectBaseA::StaticClass()}, {u"DataHostClass14", HostObjectBaseA::StaticClass()},
      {u"DataHostClass15", HostObjectBaseA::StaticClass()}, {u"DataHostClass16", HostObjectBaseA::StaticClass()},
      {u"DataFlagObject", ReflectedObject::StaticClass()},  {u"DataEmptyObject", ReflectedObject::StaticClass()},
  };
  for (const Row& R : Rows) {
    String Path(u"/Script/DataObjects.");
    Path += R.Name;
    // The path joins package and class name, for example "/Script/DataObjects.DataHostClass01".
    // Going by text checks that the class can be found at run time, not merely that it links.
    ReflectedClass* Class = LoadClassByPath(nullptr, nullptr, Path.GetText());
    ASSERT_NE(Class, nullptr);
    // Compares the immediate parent, so a class slipped in between would fail here although
    // IsChildOf would still hold.
    EXPECT_EQ(Class->GetParent(), R.Parent);
    ReflectedObject* Made = ConstructObject(Class, GetDefaultObjectOwner(), nullptr);
    ASSERT_NE(Made, nullptr);
    // The local Made hides the fixture's list of the same name, hence the explicit this.
    this->Made.Add(Made);
  }
  EXPECT_TRUE(Make<DataHostClass14>()->Fifth.IsEmpty());
  EXPECT_EQ(Make<DataHostClass16>()->Second, 0u);
  EXPECT_EQ(Make<DataFlagObject>()->Enabled, 0);
}

class DataObjectModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal. Every test gets a directory of its own.
    char Template[] = "/tmp/data_object_module_XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Base = Template;
  }
  void TearDown() override { std::filesystem::remove_all(Base); }
  // Widens the path one char at a time, which is right for ASCII only. The template and the
  // characters mkdtemp fills in are ASCII.
  String BaseText() const {
    const std::string Text = Base.string();
    return String(std::u16string(Text.begin(), Text.end()).c_str());
  }
  std::filesystem::path Base;
};

TEST_F(DataObjectModuleTest, TheWorkingDirectoryLivesFromStartupToShutdown) {
  DataObjectModule Module(BaseText());
  Module.Startup();
  const std::filesystem::path Working = Base / "DataObjects";
  ASSERT_TRUE(std::filesystem::is_directory(Working));
  // A file inside means that Shutdown has to remove the directory with its contents; removing an
  // empty directory would not be enough.
  std::ofstream(Working / "scratch.bin") << "x";
  Module.Shutdown();
  EXPECT_FALSE(std::filesystem::exists(Working));
  EXPECT_TRUE(std::filesystem::exists(Base));
}

TEST_F(DataObjectModuleTest, ADirectoryItDidNotCreateIsNeverDeleted) {
  const std::filesystem::path Working = Base / "DataObjects";
  // Made before Startup, so the module finds the directory already there and must leave it and its
  // file alone at Shutdown.
  std::filesystem::create_directories(Working);
  std::ofstream(Working / "keep.txt") << "keep";
  DataObjectModule Module(BaseText());
  Module.Startup();
  Module.Shutdown();
  EXPECT_TRUE(std::filesystem::exists(Working / "keep.txt"));

  // An empty or relative base: nothing is made, nothing removed.
  for (const char16_t* Bad : {u"", u"relative/base"}) {
    // Braces are needed: with parentheses this line would declare a function taking a String named
    // Bad.
    DataObjectModule Other{String(Bad)};
    Other.Startup();
    EXPECT_TRUE(Other.WorkingDirectory.IsEmpty());
    Other.Shutdown();
  }
  // Looked up relative to the current directory of the process, which is where a relative base
  // would have ended up.
  EXPECT_FALSE(std::filesystem::exists("relative/base/DataObjects"));
  // A working directory changed after start-up is not followed.
  std::filesystem::remove_all(Working);
  // The old directory has just been removed, so this module creates it itself and would normally
  // delete it. Pointing WorkingDirectory at the base before Shutdown must cost neither the base
  // nor the created directory.
  DataObjectModule Moved(BaseText());
  Moved.Startup();
  Moved.WorkingDirectory = BaseText();
  Moved.Shutdown();
  EXPECT_TRUE(std::filesystem::exists(Base));
  EXPECT_TRUE(std::filesystem::exists(Working));
}

TEST(ObjectReferenceReporterB, RegistersUnlessTheHostIsExiting) {
  // Other reporters may already be registered in this process, so the test compares with the
  // starting count and not with zero.
  const int32_t Before = GetReferencerRegistry().GetReporterCount();
  int32_t Value = 7;
  {
    // The inner scope ends the reporter's life before the next count, which shows that its
    // destructor takes it out of the registry again.
    ObjectReferenceReporterB Reporter;
    ObjectReferenceReporterB::Construct(&Reporter, &Value);
    EXPECT_EQ(Reporter.Registered, 1);
    EXPECT_EQ(Reporter.Value, &Value);
    EXPECT_EQ(GetReferencerRegistry().GetReporterCount(), Before + 1);
  }
  EXPECT_EQ(GetReferencerRegistry().GetReporterCount(), Before);
  ExitRequested.store(1);
  {
    // While the host is exiting the value is still stored but no registration takes place. The
    // destructor then has nothing to undo, and the count must stay put throughout.
    ObjectReferenceReporterB Reporter;
    ObjectReferenceReporterB::Construct(&Reporter, &Value);
    EXPECT_EQ(Reporter.Registered, 0);
    EXPECT_EQ(Reporter.Value, &Value);
    EXPECT_EQ(GetReferencerRegistry().GetReporterCount(), Before);
  }
  // The flag is shared by the process; left at 1, it would make later tests run as if the host
  // were shutting down. The checks above are EXPECTs, which do not return early, so a failed one
  // still reaches this line.
  ExitRequested.store(0);
}

// ---------------------------------------------------------------------------
// Queries and casts

class DataObjectQueriesTest : public DataObjectsTest {
 protected:
  // Builds the chain the queries walk: placeable, its root component, and the text data attached
  // to that. The blank entry is there so that an empty filter has an empty text to match as well.
  void SetUp() override {
    Placeable = Make<DataPlaceableA>();
    Tagged = Make<TaggedComponent>(Placeable, u"Tagged");
    Placeable->SetRootComponent(Tagged);
    Texts = Make<NamedTextData>();
    Tagged->Data = Texts;
    Texts->Texts.Add(InternedName(u"Greeting"), String(u"Hello World"));
    Texts->Texts.Add(InternedName(u"Farewell"), String(u"Goodbye"));
    Texts->Texts.Add(InternedName(u"Blank"), String());
  }
  DataPlaceableA* Placeable = nullptr;
  TaggedComponent* Tagged = nullptr;
  NamedTextData* Texts = nullptr;
};

TEST_F(DataObjectQueriesTest, NamedTextsAreFoundThroughTheRootComponent) {
  EXPECT_EQ(FindNamedTextData(Placeable), Texts);
  EXPECT_EQ(FindNamedTextData(Tagged), Texts);
  EXPECT_EQ(FindNamedTextData(nullptr), nullptr);
  EXPECT_EQ(FindNamedTextData(Texts), nullptr);  // no attached-data interface

  DynArray<InternedName> Names;
  DynArray<String> Found;
  FindNamedTextsContaining(Placeable, String(), Names, Found);  // empty filter: every entry
  EXPECT_EQ(Names.GetCount(), 3);
  EXPECT_EQ(Found.GetCount(), 3);
  // Names and Found still hold three entries from the call before. A count of one shows that the
  // results replace the old contents and are not appended.
  FindNamedTextsContaining(Placeable, u"WORLD", Names, Found);  // case ignored
  ASSERT_EQ(Names.GetCount(), 1);
  EXPECT_EQ(Names[0], InternedName(u"Greeting"));
  EXPECT_EQ(Found[0], String(u"Hello World"));
  FindNamedTextsContaining(Texts, String(), Names, Found);  // no data: both emptied
  EXPECT_EQ(Names.GetCount(), 0);
  EXPECT_EQ(Found.GetCount(), 0);

  EXPECT_EQ(GetNamedText(Placeable, InternedName(u"Farewell")), String(u"Goodbye"));
  // A missing name and a null object both give an empty text, so the result alone cannot tell a
  // missing entry from one stored blank.
  EXPECT_TRUE(GetNamedText(Placeable, InternedName(u"Missing")).IsEmpty());
  EXPECT_TRUE(GetNamedText(nullptr, InternedName(u"Farewell")).IsEmpty());

  // Adding under a present name replaces the text and keeps the count.
  bool Existed = false;
  Texts->Texts.Add(InternedName(u"Farewell"), String(u"Bye"), &Existed);
  EXPECT_TRUE(Existed);
  EXPECT_EQ(Texts->Texts.GetCount(), 3);
  EXPECT_EQ(GetNamedText(Tagged, InternedName(u"Farewell")), String(u"Bye"));
}

TEST_F(DataObjectQueriesTest, OwnersRootsAndCasts) {
  EXPECT_EQ(GetOwningPlaceable(Tagged), Placeable);
  EXPECT_EQ(GetOwningPlaceable(Placeable), Placeable);
  // The text data were made under the default owner and are only pointed at by the component.
  // Being attached does not give them an owning placeable.
  EXPECT_EQ(GetOwningPlaceable(Texts), nullptr);
  EXPECT_EQ(GetOwningPlaceable(nullptr), nullptr);

  EXPECT_EQ(GetDataPlaceableARoot(Placeable), Tagged);
  EXPECT_EQ(GetDataPlaceableARoot(Tagged), Tagged);  // the component's owner first
  EXPECT_EQ(GetDataPlaceableARoot(nullptr), nullptr);
  auto* Other = Make<DataPlaceableB>();
  EXPECT_EQ(GetDataPlaceableARoot(Other), nullptr);  // not of the class
  // The root helpers differ in the class they accept: B takes this placeable, while C gives null
  // for the DataPlaceableA below even though that has a root.
  EXPECT_EQ(GetHostPlaceableRootB(Other), Other->GetRootComponent());
  EXPECT_EQ(GetHostPlaceableRootA(Tagged), Tagged);
  EXPECT_EQ(GetHostPlaceableRootC(Placeable), nullptr);

  // A successful cast gives back the same pointer and a failed one gives null, also for null
  // input, so callers can test the result directly.
  EXPECT_EQ(CastToSceneComponent(Tagged), Tagged);
  EXPECT_EQ(CastToHostClassC1(Tagged), Tagged);  // derived counts
  EXPECT_EQ(CastToSceneComponent(Placeable), nullptr);
  EXPECT_EQ(CastToHostClassC2(nullptr), nullptr);
  EXPECT_EQ(CastToH1(Tagged), nullptr);
  auto* Texture = Make<Texture2D>();
  EXPECT_EQ(CastToHostClassC3(Texture), Texture);
  EXPECT_EQ(CastToHostClassC5(Texture), nullptr);
}

// The forwarder hands the command, the output and the caller to the
// object's own handler and answers what it answers.
TEST_F(DataObjectsTest, ForwardingHandsTheCommandToTheObject) {
  auto* Target = Make<CommandTarget>();
  auto* Caller = Make<KeyAndIndex>();
  // The starting text is a marker: it shows whether a call wrote to the output, and is put back
  // before the refused command.
  String Output(u"unchanged");
  EXPECT_TRUE(ForwardToObjectOperation(Target, u"status", Output, Caller));
  EXPECT_EQ(Output, String(u"ready"));
  EXPECT_EQ(Target->LastCaller, Caller);
  Output = u"unchanged";
  EXPECT_FALSE(ForwardToObjectOperation(Target, u"reload", Output, nullptr));
  // The refused command did reach the target, so the false result is the object's own answer and
  // not the forwarder stopping short.
  EXPECT_EQ(Target->LastCommand, String(u"reload"));
  EXPECT_EQ(Output, String(u"unchanged"));
  // An object without a handler of its own, and no object, handle nothing.
  EXPECT_FALSE(ForwardToObjectOperation(Caller, u"status", Output, nullptr));
  EXPECT_FALSE(ForwardToObjectOperation(nullptr, u"status", Output, nullptr));
  EXPECT_EQ(Output, String(u"unchanged"));
}

TEST(DataObjectQueries, TheIdentifierTextHas55Characters) {
  const String Text = GetFixedIdentifierText();
  // Has to be an ASSERT: the loop reads 55 characters by index and must not run over a shorter
  // text.
  ASSERT_EQ(Text.GetLength(), 55);
  for (int32_t i = 0; i < 55; ++i) EXPECT_EQ(Text.GetText()[i], char16_t(FixedIdentifierNarrowText[i])) << i;
}

}  // namespace
