// Field descriptors, walks, lookups and field operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/objects/field_declarations.h"
#include "host/objects/fields.h"
#include "host/testing/fatal_error_recorder.h"
#include "host/testing/reflection_testing.h"

namespace {

// The iterator comes in by value, so the walk advances a copy and the const cases in a table can
// be passed as they are.
std::vector<std::u16string> WalkNames(ReflectedFieldIterator It) {
  std::vector<std::u16string> WideNames;
  for (; It; ++It) WideNames.emplace_back(It->Name.ToString().GetText());
  return WideNames;
}

// Gives null when no field has that name. Many tests below use the result without a check, so a
// name passed there must be one the reflected type declares or inherits.
const ReflectedField* Field(const ReflectedStruct* Struct, const char16_t* Name) {
  return FindFieldByNameText(Struct, Name);
}

using WideNames = std::vector<std::u16string>;

// Compares whole name lists, so a field that is missing, doubled or out of order fails the case.
// Extras come after the parent's ordinary fields, while an editor-only field keeps its place among
// them.
TEST(ReflectedFieldIteratorTest, OptionsOverClassParentAndStruct) {
  const ReflectedStruct* Base = ReflectTestBase::StaticClass();
  const ReflectedStruct* All = ReflectTestAllKinds::StaticClass();
  struct Case {
    const char* What;
    ReflectedFieldIterator It;
    WideNames Expected;
  };
  // The three flags after the struct are, in order: include ancestors, include editor-only fields,
  // include extras. With (true, false, true) the parent adds ExtraValue but still leaves out
  // EditorValue.
  const Case Cases[] = {
      {"parent, defaults: editor-only and extras left out", ReflectedFieldIterator(Base),
       {u"BaseValue", u"Scratch"}},
      {"parent with editor-only fields", ReflectedFieldIterator(Base, true, true), {u"BaseValue", u"EditorValue", u"Scratch"}},
      {"parent with extras", ReflectedFieldIterator(Base, true, false, true), {u"BaseValue", u"Scratch", u"ExtraValue"}},
      {"parent, all three", ReflectedFieldIterator(Base, true, true, true),
       {u"BaseValue", u"EditorValue", u"Scratch", u"ExtraValue"}},
      {"struct", ReflectedFieldIterator(ReflectTestInner::StaticStruct()), {u"Count", u"Points", u"Note"}},
      {"dynamic arrays only, inherited", MakeArrayFieldIterator(All), {u"Numbers", u"Words", u"Points"}},
      {"object pointers only", MakeObjectFieldIterator(All), {u"Target"}},
  };
  for (const Case& C : Cases) EXPECT_EQ(WalkNames(C.It), C.Expected) << C.What;

  // Own fields first, then the parent's; without ancestors the walk stops.
  const WideNames WithSuper = WalkNames(ReflectedFieldIterator(All, true, true, true));
  const WideNames Own = WalkNames(ReflectedFieldIterator(All, false, true, true));
  // The 4 is the parent's full list: BaseValue, EditorValue, Scratch and ExtraValue. A new field
  // in the parent changes this number. It is an ASSERT because the index Own.size() below would
  // otherwise run past the end.
  ASSERT_EQ(WithSuper.size(), Own.size() + 4);
  EXPECT_EQ(Own.front(), u"SmallSigned");
  EXPECT_EQ(Own.back(), u"Triple");
  EXPECT_EQ(WithSuper[Own.size()], u"BaseValue");
  EXPECT_EQ(WithSuper.back(), u"ExtraValue");
}

// Checks each descriptor against the C++ member it stands for: kind, size, dimension and field
// class first, then addresses and the links to inner fields.
TEST(ReflectedFieldTest, DescriptorsFollowTheMemberTypes) {
  const ReflectedStruct* All = ReflectTestAllKinds::StaticClass();
  struct Case {
    const char16_t* Name;
    FieldKind Kind;
    // Size of one element, not of the whole member. Triple has 4 here and a Dimension of 3, so it
    // takes 12 bytes in all.
    int32_t ElementSize;
    int32_t Dimension;
  };
  const Case Cases[] = {
      {u"SmallSigned", FieldKind::Int8, 1, 1},   {u"ShortValue", FieldKind::Int16, 2, 1},
      {u"LongValue", FieldKind::Int64, 8, 1},    {u"UIntValue", FieldKind::UInt32, 4, 1},
      {u"DoubleValue", FieldKind::Double, 8, 1}, {u"Flag", FieldKind::Bool, 1, 1},
      {u"IsLocked", FieldKind::Bool, 1, 1},      {u"Mode", FieldKind::Enum, 1, 1},
      {u"NameValue", FieldKind::Name, 8, 1},     {u"Text", FieldKind::String, int32_t(sizeof(String)), 1},
      {u"Target", FieldKind::Object, 8, 1},      {u"WeakTarget", FieldKind::WeakObject, 8, 1},
      {u"SoftTarget", FieldKind::SoftObject, int32_t(sizeof(SoftObjectReference)), 1},
      {u"Point", FieldKind::Struct, int32_t(sizeof(ReflectTestPoint)), 1},
      {u"Numbers", FieldKind::Array, int32_t(sizeof(DynArray<int32_t>)), 1},
      {u"Weights", FieldKind::Map, int32_t(sizeof(HashMap<InternedName, float>)), 1},
      {u"Triple", FieldKind::Int32, 4, 3},
  };
  for (const Case& C : Cases) {
    const ReflectedField* F = Field(All, C.Name);
    // A char16_t text does not print readably in a test message, so it is narrowed one character
    // at a time. That works because the names are plain ASCII.
    ASSERT_NE(F, nullptr) << std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name));
    EXPECT_EQ(F->GetKind(), C.Kind);
    EXPECT_EQ(F->ElementSize, C.ElementSize);
    EXPECT_EQ(F->ArrayDimension, C.Dimension);
    EXPECT_TRUE(F->HasAllCastFlags(CastFlagsAnyProperty));
    // Compares pointers: the descriptor must share the one class object kept for its kind, not
    // hold an equal copy.
    EXPECT_EQ(F->GetFieldClass(), GetFieldClassOfKind(C.Kind));
  }

  ReflectTestAllKinds Probe;
  // Offsets count from the ReflectedObject part of the object. The cast to that base must come
  // before the reinterpret_cast, since only static_cast adjusts the address if the base does not
  // sit at the start.
  auto* Base = reinterpret_cast<uint8_t*>(static_cast<ReflectedObject*>(&Probe));
  EXPECT_EQ(Field(All, u"IntValue")->ContainerToValue(Base), static_cast<void*>(&Probe.IntValue));
  // The second argument picks an element of a fixed array: index 2 lies 2 * 4 = 8 bytes past the
  // first.
  EXPECT_EQ(Field(All, u"Triple")->ContainerToValue(Base, 2), static_cast<void*>(&Probe.Triple[2]));
  // The flag is one bit in a shared byte, so its address alone does not identify it. The mask 0x4
  // selects bit 2.
  EXPECT_EQ(Field(All, u"IsLocked")->BoolMask, 0x4);
  EXPECT_EQ(Field(All, u"Point")->Struct, ReflectTestPoint::StaticStruct());
  EXPECT_EQ(Field(All, u"Points")->ElementField->Struct, ReflectTestPoint::StaticStruct());
  // A map describes its key in KeyField and its value in ElementField, the same member an array
  // uses for its elements.
  EXPECT_EQ(Field(All, u"Weights")->KeyField->GetKind(), FieldKind::Name);
  EXPECT_EQ(Field(All, u"Weights")->ElementField->GetKind(), FieldKind::Float);
  EXPECT_EQ(Field(All, u"Target")->GetReferencedClass(), ReflectedObject::StaticClass());
  EXPECT_TRUE(Field(All, u"Target")->HasAllCastFlags(CastFlagObject | CastFlagObjectLike));
  EXPECT_TRUE(Field(All, u"SoftTarget")->HasAllCastFlags(CastFlagSoftObject | CastFlagObjectLike));
  // A String must have its destructor run, so it must not carry the flag; a plain integer may skip
  // that step.
  EXPECT_TRUE(Field(All, u"Text")->HasAnyFlags(FieldFlagNoDestructor) == false);
  EXPECT_TRUE(Field(All, u"IntValue")->HasAnyFlags(FieldFlagNoDestructor));

  const ReflectedStruct* Point = ReflectTestPoint::StaticStruct();
  EXPECT_EQ(Point->GetStructSize(), int32_t(sizeof(ReflectTestPoint)));
  EXPECT_EQ(Point->GetMinAlignment(), uint16_t(alignof(ReflectTestPoint)));
  // The lower-case spelling still finds ReflectTestPoint, so this search ignores case.
  EXPECT_EQ(FindReflectedStruct(u"reflecttestpoint"), Point);
}

TEST(ReflectedFieldTest, EnumsHaveTheirEntriesAndTheAutomaticLast) {
  const ReflectedEnum* Enum = Field(ReflectTestAllKinds::StaticClass(), u"Mode")->Enum;
  ASSERT_NE(Enum, nullptr);
  // Three declared entries plus the automatic one. That last entry takes the highest declared
  // value plus one: 7 + 1 = 8.
  ASSERT_EQ(Enum->GetEntryCount(), 4);
  EXPECT_EQ(Enum->Entries[1].Name.ToString(), u"Walking");
  EXPECT_EQ(Enum->Entries[1].Value, 3);
  EXPECT_EQ(Enum->Entries[3].Name.ToString(), u"ReflectTestMode_MAX");
  EXPECT_EQ(Enum->Entries[3].Value, 8);
  EXPECT_TRUE(Enum->IsDeclaredValue(7));
  // The automatic entry is in the list, yet its value does not count as declared. The value 1
  // below is refused too, because it lies in a gap between entries; being under the maximum is not
  // enough.
  EXPECT_FALSE(Enum->IsDeclaredValue(8));
  EXPECT_FALSE(Enum->IsDeclaredValue(1));
  // The text may carry the enum's own name before the colons. A prefix naming some other enum
  // gives null instead of being ignored.
  EXPECT_EQ(Enum->FindByName(u"ReflectTestMode::running")->Value, 7);
  EXPECT_EQ(Enum->FindByName(u"OtherEnum::Running"), nullptr);
}

TEST(ReflectedFieldTest, LookupsByName) {
  const ReflectedClass* All = ReflectTestAllKinds::StaticClass();
  // Inherited and extra fields are found too.
  EXPECT_EQ(Field(All, u"BaseValue")->Owner, ReflectTestBase::StaticClass());
  EXPECT_NE(Field(All, u"ExtraValue"), nullptr);
  // A null struct and an empty name are both ordinary misses that return null.
  EXPECT_EQ(FindFieldByName(nullptr, InternedName(u"BaseValue")), nullptr);
  EXPECT_EQ(FindFieldByName(All, InternedName()), nullptr);

  // A text the name table does not hold is not added by the search.
  const uint32_t Before = GetNameTableCount();
  // The odd spelling matters: the name must not be in the table already, or the count could not
  // show whether the search added it.
  EXPECT_EQ(FindFieldByNameText(All, u"NoSuchFieldAnywhere_xyz"), nullptr);
  EXPECT_EQ(GetNameTableCount(), Before);

  EXPECT_EQ(ReflectedClass::FindFieldChecked(All, InternedName(u"BaseValue")), Field(All, u"BaseValue"));
  // A null class returns null with no fatal report, which is why this call needs no recorder.
  EXPECT_EQ(ReflectedClass::FindFieldChecked(nullptr, InternedName(u"BaseValue")), nullptr);
  {
    // A missing name in a real class is reported as fatal. The recorder catches the report so the
    // test can go on, and its block keeps it from hiding a fatal error in later lines.
    FatalErrorRecorder Fatal;
    EXPECT_EQ(ReflectedClass::FindFieldChecked(All, InternedName(u"Triple_Missing")), nullptr);
    EXPECT_EQ(Fatal.Reports().size(), 1u);
  }

  TrackedFieldList List;
  TrackedFieldList::Add(Field(All, u"IntValue"), List, 1, 2);
  // A null field is dropped without an entry, so the count stays at 1.
  TrackedFieldList::Add(nullptr, List, 0, 0);
  ASSERT_EQ(List.GetCount(), 1);
  EXPECT_EQ(List[0].ConditionB, 2u);
  EXPECT_TRUE(List.Contains(Field(All, u"IntValue")));
}

TEST(ReflectedFieldTest, FieldClassTableAndGetters) {
  const auto& Table = GetFieldClassTable();
  EXPECT_EQ(Table.GetCount(), int32_t(FieldKind::Count));
  // Find returns a pointer to the stored pointer, or null on a miss, hence the second dereference
  // below.
  const FieldClass* const* Name = Table.Find(InternedName(u"NameProperty"));
  ASSERT_NE(Name, nullptr);
  EXPECT_EQ(*Name, GetNameFieldClass());
  EXPECT_EQ(Table.Find(InternedName(u"NoProperty")), nullptr);
  EXPECT_TRUE(GetStructFieldClass()->HasAllCastFlags(CastFlagStruct | CastFlagsAnyProperty));
  // Written as a raw number so that a change to the flag values shows up here. It contains 0x8001,
  // the flags of the property base class checked below.
  EXPECT_TRUE(GetArrayFieldClass()->HasAllCastFlags(0x208001));
  EXPECT_TRUE(GetObjectFieldClass()->HasAllCastFlags(0x4018001));
  EXPECT_FALSE(GetWeakObjectFieldClass()->HasAllCastFlags(0x4018001));
  EXPECT_EQ(GetPropertyFieldClass()->CastFlags, 0x8001u);
  // This flag is bit 48, so cast flags need a 64-bit type; in 32 bits it would be lost.
  EXPECT_EQ(GetEnumFieldClass()->CastFlags & CastFlagEnum, 0x1000000000000ull);
  // A kind that is not a number has no numeric class and gives null.
  EXPECT_EQ(GetNumericFieldClass(FieldKind::Name), nullptr);
}

TEST(ReflectedFieldTest, ImportText) {
  const ReflectedClass* All = ReflectTestAllKinds::StaticClass();
  struct Case {
    const char16_t* FieldName;
    const char16_t* Text;
    bool Accepted;
  };
  // Integer limits come in pairs, the last value that fits and the first that does not: -128
  // passes and -129 fails. Values out of range are refused, not wrapped, so -1 does not become 255
  // in a byte. An enum takes an entry's name or a declared number, but not its automatic last
  // entry.
  const Case Cases[] = {
      {u"SmallSigned", u"-128", true},  {u"SmallSigned", u"-129", false}, {u"ByteValue", u"255", true},
      {u"ByteValue", u"256", false},    {u"ByteValue", u"-1", false},     {u"IntValue", u" 42 ", true},
      {u"IntValue", u"4x", false},      {u"IntValue", u"", false},        {u"ULongValue", u"18446744073709551615", true},
      {u"ULongValue", u"18446744073709551616", false},                    {u"LongValue", u"-9223372036854775808", true},
      {u"FloatValue", u"2.5", true},    {u"FloatValue", u"abc", false},   {u"Flag", u"true", true},
      {u"Flag", u"maybe", false},       {u"Mode", u"Walking", true},      {u"Mode", u"7", true},
      {u"Mode", u"1", false},           {u"Mode", u"ReflectTestMode_MAX", false},
      {u"NameValue", u"Any", true},     {u"Text", u"x", true},            {u"Caption", u"y", true},
      // Hostile texts: doubled signs, separators, other scripts' digits,
      // huge counts.
      {u"IntValue", u"+-1", false},     {u"IntValue", u"--1", false},     {u"IntValue", u"1,", false},
      {u"FloatValue", u"+-1", false},   {u"FloatValue", u"1,", false},    {u"DoubleValue", u"-+1", false},
      {u"IntValue", u"\uFF11", false},  {u"FloatValue", u"1e400", false}, {u"UIntValue", u"99999999999999999999", false},
      {u"Mode", u"+-7", false},
  };
  for (const Case& C : Cases) {
    // A fresh object for each case, so no value carries over from the one before.
    ReflectTestAllKinds Probe;
    const ReflectedField* F = Field(All, C.FieldName);
    ASSERT_NE(F, nullptr);
    EXPECT_TRUE(F->CanImportText());
    EXPECT_EQ(F->ImportText(C.Text, F->ContainerToValue(static_cast<ReflectedObject*>(&Probe))), C.Accepted)
        << std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text));
  }
  ReflectTestAllKinds Probe;
  void* Container = static_cast<ReflectedObject*>(&Probe);
  EXPECT_TRUE(Field(All, u"Mode")->ImportText(u"Walking", Field(All, u"Mode")->ContainerToValue(Container)));
  EXPECT_EQ(Probe.Mode, ReflectTestMode::Walking);
  Probe.IntValue = 5;
  EXPECT_FALSE(Field(All, u"IntValue")->ImportText(u"nope", Field(All, u"IntValue")->ContainerToValue(Container)));
  EXPECT_EQ(Probe.IntValue, 5);  // a refused text leaves the value
  // Starts with a neighbouring bit set. Accepting the text ors in the mask 0x4, giving 0x2 | 0x4 =
  // 0x6; writing the whole byte would lose the 0x2.
  Probe.Bits = 0x2;
  EXPECT_TRUE(Field(All, u"IsLocked")->ImportText(u"yes", Field(All, u"IsLocked")->ContainerToValue(Container)));
  EXPECT_EQ(Probe.Bits, 0x6);  // only its own bit
  // These kinds have no text form here, and callers can learn that from CanImportText before
  // trying.
  for (const char16_t* Name : {u"Point", u"Numbers", u"Weights", u"WeakTarget"}) {
    EXPECT_FALSE(Field(All, Name)->CanImportText());
  }
}

TEST(ReflectedFieldTest, ValueOperationsAndObjectValues) {
  const ReflectedClass* All = ReflectTestAllKinds::StaticClass();
  ReflectTestAllKinds A;
  ReflectTestAllKinds B;
  FillAllKinds(A, nullptr);
  void* CA = static_cast<ReflectedObject*>(&A);
  void* CB = static_cast<ReflectedObject*>(&B);
  // All three options are on, because a field left out of the walk would stay uncopied and could
  // make the comparison below fail.
  for (ReflectedFieldIterator It(All, true, true, true); It; ++It) {
    // The destination comes first, then the source.
    It->CopyValue(It->ContainerToValue(CB), It->ContainerToValue(CA));
  }
  EXPECT_TRUE(StructValuesEqual(All, CA, CB));
  EXPECT_EQ(B.Inner.Points.GetCount(), 1);
  EXPECT_EQ(B.Words[0], u"alpha");
  B.Weights.Add(InternedName(u"Heavy"), 1.0f);  // one map value differs
  EXPECT_FALSE(StructValuesEqual(All, CA, CB));

  // Initialise and destroy a string in raw memory.
  const ReflectedField* Text = Field(All, u"Text");
  // Plain bytes with the alignment of a String. Nothing constructs or destroys the value by
  // itself, so InitializeValue must run before the copy and DestroyValue after the last use.
  alignas(String) unsigned char Raw[sizeof(String)];
  Text->InitializeValue(Raw);
  EXPECT_TRUE(reinterpret_cast<String*>(Raw)->IsEmpty());
  Text->CopyValue(Raw, &A.Text);
  EXPECT_EQ(*reinterpret_cast<String*>(Raw), A.Text);
  Text->DestroyValue(Raw);

  // Object values respect the referenced class.
  ReflectTestOwner* Owner = ConstructObject<ReflectTestOwner>(GetDefaultObjectOwner());
  const ReflectedField* Root = Field(ReflectTestOwner::StaticClass(), u"Root");
  void* OwnerMemory = static_cast<ReflectedObject*>(Owner);
  EXPECT_EQ(Root->GetObjectValue(Root->ContainerToValue(OwnerMemory)), Owner->Root);
  // The owner is not of the class Root refers to, so the write is refused and the old pointer
  // stays, as the next line checks. Null is accepted for any class.
  EXPECT_FALSE(Root->SetObjectValue(Root->ContainerToValue(OwnerMemory), Owner));
  EXPECT_NE(Owner->Root, nullptr);
  EXPECT_TRUE(Root->SetObjectValue(Root->ContainerToValue(OwnerMemory), nullptr));
  EXPECT_EQ(Owner->Root, nullptr);
  // Asking a field that holds no object for its object value gives null; the integer's bytes are
  // not read as a pointer.
  EXPECT_EQ(Field(All, u"IntValue")->GetObjectValue(&A.IntValue), nullptr);
  // Marking must come before the collection, which can then reclaim the owner. Owner must not be
  // used after this.
  Owner->MarkForDisposal();
  CollectGarbage();
}

}  // namespace
