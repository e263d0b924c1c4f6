/*
 * Checks JSON values and objects: conversion to numbers, booleans and text, member order and
 * lookup, the text of numbers, and how long parts of a tree live. Conversions return whether they
 * succeeded and write to an out argument, so tests seed that argument to tell a written result
 * from an untouched one. Trees come both from the Make functions and from the reader, since the
 * two may be stored differently. The release tests take references out of a tree inside an inner
 * block, let the root go at its end, and then look at what is left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "online/base/json_value.h"
#include "online/base/json_writer.h"
#include "online/base/tests/json_test_support.h"

namespace {

// Makes a JSON string value from a literal. A test with a local variable named Text hides this
// helper for the rest of its scope.
JsonValueRef Text(const char16_t* Units) { return MakeJsonString(String(Units)); }

// One row of a conversion table. Expected is what the out argument must hold afterwards even when
// Converts is false, because a failed conversion from a string still writes zero.
template <typename T>
struct NumberCase {
  const char16_t* Text;
  T Expected;
  bool Converts;
};

// Runs each row through a string value and checks both the returned flag and the out argument.
template <typename T>
void ExpectStringNumbers(std::initializer_list<NumberCase<T>> Cases) {
  for (const NumberCase<T>& Case : Cases) {
    // No row expects 99, so a conversion that leaves Out untouched fails the comparison.
    T Out = T(99);
    const bool Converts = Text(Case.Text)->TryGetNumber(Out);
    const std::string Shown = Utf8(String(Case.Text));
    EXPECT_EQ(Converts, Case.Converts) << "text: \"" << Shown << "\"";
    EXPECT_EQ(Out, Case.Expected) << "text: \"" << Shown << "\"";
  }
}

TEST(JsonConversions, StringsAsIntegersCheckTheirZeros) {
  // Parsing takes the leading number and stops at the first unit that does not fit, so "42abc"
  // gives 42 and "0.25" gives 0. A result of zero counts as converted only if the text really
  // spells a zero: "0x" and " +0" pass, while "abc", "." and "-" give 0 and false. A value above
  // the range is clamped for this type, as the last row shows.
  ExpectStringNumbers<int32_t>({
      {u"42", 42, true},
      {u"42abc", 42, true},
      {u"abc", 0, false},
      {u"0x", 0, true},
      {u"0", 0, true},
      {u"-0", 0, true},
      {u" +0", 0, true},
      {u"0.25", 0, true},
      {u"", 0, false},
      {u".", 0, false},
      {u" ", 0, false},
      {u"-", 0, false},
      {u"-17", -17, true},
      {u"99999999999", 2147483647, true},
  });
  // Narrowing to the small type comes before the zero check. 256 modulo 256 is 0 with no zero
  // spelled, so it fails; 257 becomes 1, which is not zero, so it counts as converted.
  ExpectStringNumbers<uint8_t>({{u"256", 0, false}, {u"255", 255, true}, {u"257", 1, true}});
  ExpectStringNumbers<int8_t>({{u"256", 0, false}, {u"-1", -1, true}});
  // Unsigned 64-bit parsing follows the prefix: a leading 0 means octal, so "010" is 8, and 0x
  // means hexadecimal. Signed 64-bit parsing on the next line reads the same "010" as decimal 10.
  ExpectStringNumbers<uint64_t>({{u"010", 8, true}, {u"0x1F", 31, true}, {u"18446744073709551615", ~0ull, true}});
  ExpectStringNumbers<int64_t>({{u"010", 10, true}, {u"-9223372036854775808", INT64_MIN, true}});
  // The same wrap as for 8 bits: 2^32 becomes 0 and fails, 2^32 + 1 becomes 1 and passes.
  ExpectStringNumbers<uint32_t>({{u"4294967296", 0, false}, {u"4294967297", 1, true}});
}

TEST(JsonConversions, StringsAsRealsCheckTheirZeros) {
  // The zero rule again, now for reals: ".0" holds a zero digit and converts, while "." parses to
  // the same 0.0 but is refused.
  ExpectStringNumbers<double>({
      {u"1e3", 1000.0, true},
      {u".0", 0.0, true},
      {u"0.000", 0.0, true},
      {u"-0.5", -0.5, true},
      {u".", 0.0, false},
      {u" ", 0.0, false},
      {u"abc", 0.0, false},
      {u"", 0.0, false},
  });
  // 1e39 is above the largest float, about 3.4e38. It becomes infinity and still counts as
  // converted.
  ExpectStringNumbers<float>({{u"0.1", 0.1f, true}, {u"1e39", std::numeric_limits<float>::infinity(), true}});
  double Out = 0.0;
  EXPECT_TRUE(Text(u"inf")->TryGetNumber(Out));
  EXPECT_TRUE(std::isinf(Out));
  EXPECT_TRUE(Text(u"nan")->TryGetNumber(Out));
  EXPECT_TRUE(std::isnan(Out));
}

TEST(JsonConversions, NumbersBooleansAndTexts) {
  bool Flag = true;
  EXPECT_TRUE(MakeJsonNumber(0.0)->TryGetBool(Flag));
  EXPECT_FALSE(Flag);
  // NaN must give false, although in C++ a NaN compared with != 0 is true, so a plain comparison
  // would not do.
  EXPECT_TRUE(MakeJsonNumber(std::nan(""))->TryGetBool(Flag));
  EXPECT_FALSE(Flag);
  // The real value is tested, not its whole part: cutting -0.5 to an integer first would give 0
  // and so false.
  EXPECT_TRUE(MakeJsonNumber(-0.5)->TryGetBool(Flag));
  EXPECT_TRUE(Flag);
  EXPECT_TRUE(Text(u"Yes")->TryGetBool(Flag));
  EXPECT_TRUE(Flag);
  // A text that does not mean true is no failure: the call succeeds and writes false.
  EXPECT_TRUE(Text(u"nope")->TryGetBool(Flag));
  EXPECT_FALSE(Flag);

  String Out;
  EXPECT_TRUE(MakeJsonNumber(0.1)->TryGetString(Out));
  EXPECT_EQ(Utf8(Out), "0.1");
  EXPECT_TRUE(MakeJsonBoolean(true)->TryGetString(Out));
  EXPECT_EQ(Utf8(Out), "true");
  double Real = 5;
  EXPECT_TRUE(MakeJsonBoolean(true)->TryGetNumber(Real));
  EXPECT_EQ(Real, 1.0);

  // A number as an integer is its truncation, when it fits.
  int32_t Whole = 7;
  EXPECT_TRUE(MakeJsonNumber(3.9)->TryGetNumber(Whole));
  EXPECT_EQ(Whole, 3);
  // Unlike strings, numbers are neither clamped nor wrapped: 1e20 is refused and Whole keeps the 3
  // from the line before.
  EXPECT_FALSE(MakeJsonNumber(1e20)->TryGetNumber(Whole));
  EXPECT_FALSE(MakeJsonNumber(std::nan(""))->TryGetNumber(Whole));
  EXPECT_EQ(Whole, 3) << "a failed conversion leaves the out value";
  uint32_t Unsigned = 1;
  EXPECT_FALSE(MakeJsonNumber(-1.0)->TryGetNumber(Unsigned));
}

TEST(JsonConversions, NumbersKeptAsTextConvertWithoutTheZeroCheck) {
  const JsonValueRef Five = MakeJsonNumberText(String(u"5"));
  int32_t Out = 0;
  EXPECT_TRUE(Five->TryGetNumber(Out));
  EXPECT_EQ(Out, 5);
  const JsonValueRef Letters = MakeJsonNumberText(String(u"xyz"));
  // The same letters in a string value would be refused as an integer. As number text they convert
  // to 0 and report success, so here a true result does not prove that the text was numeric.
  EXPECT_TRUE(Letters->TryGetNumber(Out));
  EXPECT_EQ(Out, 0);
  uint64_t Octal = 0;
  EXPECT_TRUE(MakeJsonNumberText(String(u"010"))->TryGetNumber(Octal));
  EXPECT_EQ(Octal, 8u);
  double Real = 1;
  // For a real the letters are refused, and Real keeps its 1, whereas a failed string conversion
  // would have written 0.0.
  EXPECT_FALSE(Letters->TryGetNumber(Real)) << "a real needs a numeric text";
  EXPECT_EQ(Real, 1.0);
  EXPECT_TRUE(MakeJsonNumberText(String(u"-2.5e2"))->TryGetNumber(Real));
  EXPECT_EQ(Real, -250.0);
}

TEST(JsonConversions, ContainersOnlyAnswerTheirOwnKind) {
  const JsonValueRef Array = MakeJsonArray(JsonValueList{MakeJsonNumber(1)});
  const JsonValueList* Items = nullptr;
  EXPECT_TRUE(Array->TryGetArray(Items));
  ASSERT_NE(Items, nullptr);
  EXPECT_EQ(Items->GetCount(), 1);
  String Out(u"kept");
  EXPECT_FALSE(Array->TryGetString(Out));
  EXPECT_EQ(Utf8(Out), "kept");
  const JsonObjectRef* Object = nullptr;
  EXPECT_FALSE(Array->TryGetObject(Object));
  // The value is a temporary that is gone after this line, so only the answer is checked and
  // Object must not be read.
  EXPECT_TRUE(MakeJsonObjectValue(MakeSharedJsonObject())->TryGetObject(Object));
  double Real = 2;
  EXPECT_FALSE(MakeSharedJsonNull()->TryGetNumber(Real));
  EXPECT_EQ(Real, 2.0);
  EXPECT_EQ(MakeSharedJsonNull()->AsArray().GetCount(), 0) << "a neutral answer for the wrong type";
}

// The reader keeps the empty arrays of a document in a smaller value of
// their own: each still answers as an empty array, equals one made by
// MakeJsonArray, writes as [] and outlives its tree when kept.
TEST(JsonConversions, EmptyArraysReadFromTextAnswerAsArrays) {
  // Declared outside the block so that it is the only reference left once the root and the reader
  // are gone.
  JsonValueRef Kept;
  {
    JsonReader Reader{std::string_view("[[],{\"e\":[]},[[]]]")};
    JsonValueRef Root;
    ASSERT_TRUE(ReadJsonValue(Reader, Root));
    const JsonValueRef Made = MakeJsonArray(JsonValueList{MakeJsonArray(JsonValueList{}),
                                                          MakeJsonObjectValue(MakeSharedJsonObject()),
                                                          MakeJsonArray(JsonValueList{MakeJsonArray(JsonValueList{})})});
    // Adding "e" completes the hand-built copy of the document, [[],{"e":[]},[[]]].
    Made->AsArray()[1]->AsObject()->SetField(String(u"e"), MakeJsonArray(JsonValueList{}));
    // Equality is checked both ways round because the two sides may store an empty array
    // differently, and either could be the one asked.
    EXPECT_TRUE(JsonValuesEqual(Root.Get(), Made.Get()));
    EXPECT_TRUE(JsonValuesEqual(Made.Get(), Root.Get()));
    // Only "e" changes, so the inequality below can come from nothing but the array's length.
    Made->AsArray()[1]->AsObject()->SetField(String(u"e"), MakeJsonArray(JsonValueList{MakeJsonNumber(1)}));
    EXPECT_FALSE(JsonValuesEqual(Root.Get(), Made.Get())) << "an empty array against one with an element";
    Kept = Root->AsArray()[1]->AsObject()->GetMembers().begin()->Value;
  }
  ASSERT_TRUE(Kept);
  EXPECT_EQ(Kept->GetType(), JsonValueType::Array);
  const JsonValueList* Items = nullptr;
  EXPECT_TRUE(Kept->TryGetArray(Items));
  ASSERT_NE(Items, nullptr);
  EXPECT_EQ(Items->GetCount(), 0);
  const JsonObjectRef* Object = nullptr;
  EXPECT_FALSE(Kept->TryGetObject(Object));
  String Out(u"kept");
  EXPECT_FALSE(Kept->TryGetString(Out));
  EXPECT_EQ(Kept->AsArray().GetCount(), 0);
  EXPECT_EQ(JsonValueToUtf8(*Kept, JsonLayout::Compact), "[]");
  EXPECT_EQ(Utf8(JsonValueToText(*Kept, JsonLayout::Pretty)), "[]");
}

TEST(JsonObjectFields, TypedReadersNeedTheRightType) {
  JsonObjectRef Object = MakeSharedJsonObject();
  Object->SetField(String(u"n"), MakeJsonNumber(12.75));
  Object->SetField(String(u"s"), Text(u"5"));
  Object->SetField(String(u"b"), MakeJsonBoolean(true));
  // An empty reference is still a member: it is counted and listed among the keys below, but no
  // typed reader accepts it.
  Object->SetField(String(u"none"), JsonValueRef());
  int32_t Int = -1;
  // 12.75 is cut to 12. The three refused reads that follow must leave that 12 in place.
  EXPECT_TRUE(Object->TryGetInt32Field(u"n", Int));
  EXPECT_EQ(Int, 12);
  EXPECT_FALSE(Object->TryGetInt32Field(u"s", Int)) << "a string is no number field";
  EXPECT_FALSE(Object->TryGetInt32Field(u"none", Int));
  EXPECT_FALSE(Object->TryGetInt32Field(u"N", Int)) << "names compare by code unit";
  EXPECT_EQ(Int, 12);
  EXPECT_TRUE(Object->GetBoolField(u"b"));
  EXPECT_EQ(Utf8(Object->GetStringField(u"s")), "5");
  // Field readers do not convert between kinds. The same boolean asked directly through
  // TryGetNumber would give 1.0, but as a number field it gives the neutral 0.0.
  EXPECT_EQ(Object->GetNumberField(u"b"), 0.0);

  DynArray<String> Keys;
  JsonValueList Values;
  Object->GetKeys(Keys);
  Object->GetValues(Values);
  ASSERT_EQ(Keys.GetCount(), 4);
  EXPECT_EQ(Utf8(Keys[0]), "n");
  EXPECT_EQ(Utf8(Keys[3]), "none");
  EXPECT_EQ(Values[2]->GetType(), JsonValueType::Boolean);
  EXPECT_FALSE(Values[3].IsValid());
}

// Members keep the order in which their names first came, in small objects
// (searched one by one) and large ones (searched through their index), and
// in objects made by the reader, whose table lives in their own block.
TEST(JsonObjectMembers, OrderReplacementAndRemovalAtEverySize) {
  for (const int32_t Count : {1, 8, 9, 40, 300}) {
    JsonObjectRef Object = MakeSharedJsonObject();
    std::vector<std::string> Expected;
    for (int32_t i = 0; i < Count; ++i) {
      // 7919 shares no factor with 1000, so the names are distinct for any i below 1000. They also
      // come out unsorted (member0, member919, member838), so keeping insertion order cannot be
      // mistaken for sorting.
      const std::string Name = "member" + std::to_string(i * 7919 % 1000);
      Object->SetField(Utf16(Name), MakeJsonNumber(i));
      Expected.push_back(Name);
    }
    // Replacing keeps the place; names differing only in length or case
    // are other members.
    Object->SetField(Utf16(Expected[0]), MakeJsonNumber(-1));
    Object->SetField(Utf16(Expected[0] + "x"), MakeJsonNumber(-2));
    std::string Capitalised = Expected[0];
    Capitalised[0] = 'M';
    Object->SetField(Utf16(Capitalised), MakeJsonNumber(-3));
    Expected.push_back(Expected[0] + "x");
    Expected.push_back(Capitalised);
    // The replacement added nothing; the longer name and the capitalised one added one each.
    ASSERT_EQ(Object->GetCount(), Count + 2) << Count;
    EXPECT_EQ(Object->GetNumberField(Utf16(Expected[0])), -1.0) << Count;
    // Starts at 1 because the first member now holds -1.
    for (int32_t i = 1; i < Count; ++i) {
      EXPECT_EQ(Object->GetNumberField(Utf16(Expected[size_t(i)])), double(i)) << Count << " " << i;
    }
    // "member" is the beginning of each of these names, so a lookup that ignored length would find
    // one.
    EXPECT_FALSE(Object->HasField(u"member")) << Count;

    // Removing one moves the later ones up and leaves the rest findable.
    const size_t Removed = size_t(Count / 2);
    // With a Count of 1 this removes member 0 itself, the one replaced above, and leaves its two
    // near namesakes. The second call finds nothing and must say so.
    EXPECT_TRUE(Object->RemoveField(Utf16(Expected[Removed])));
    EXPECT_FALSE(Object->RemoveField(Utf16(Expected[Removed])));
    Expected.erase(Expected.begin() + std::ptrdiff_t(Removed));
    // A member added after a removal goes to the end and does not take the freed place.
    Object->SetField(u"last", MakeSharedJsonNull());
    Expected.push_back("last");
    DynArray<String> Keys;
    Object->GetKeys(Keys);
    ASSERT_EQ(size_t(Keys.GetCount()), Expected.size()) << Count;
    for (size_t i = 0; i < Expected.size(); ++i) {
      EXPECT_EQ(Utf8(Keys[int32_t(i)]), Expected[i]) << Count << " " << i;
      EXPECT_TRUE(Object->HasField(Utf16(Expected[i]))) << Count << " " << Expected[i];
    }
  }
}

TEST(JsonObjectMembers, AnObjectReadFromTextTakesFurtherMembers) {
  for (const int32_t Count : {2, 12}) {
    std::string Text = "{";
    for (int32_t i = 0; i < Count; ++i) Text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    Text += "}";
    JsonReader Reader(Utf16(Text));
    JsonObjectRef Object;
    ASSERT_TRUE(ReadJsonObject(Reader, Object));
    // Fifty more members make the object far larger than the one the reader built, so the earlier
    // members must survive that growth.
    for (int32_t i = 0; i < 50; ++i) Object->SetField(Utf16("added" + std::to_string(i)), MakeJsonNumber(100 + i));
    // Replacing a number with a boolean keeps the member's place, which is why the description
    // below starts with k0=t. The number check that follows therefore starts at k1.
    Object->SetField(u"k0", MakeJsonBoolean(true));
    ASSERT_EQ(Object->GetCount(), Count + 50);
    EXPECT_TRUE(Object->GetBoolField(u"k0"));
    for (int32_t i = 1; i < Count; ++i) EXPECT_EQ(Object->GetNumberField(Utf16(std::string("k").append(std::to_string(i)))), double(i));
    for (int32_t i = 0; i < 50; ++i) {
      EXPECT_EQ(Object->GetNumberField(Utf16("added" + std::to_string(i))), 100.0 + i);
    }
    EXPECT_EQ(Describe(MakeJsonObjectValue(Object).Get()).substr(0, 10), "{k0=t,k1=d") << "order kept";
  }
}

// The digit count comes from the bit length: the values on either side of
// every power of ten, of both signs, and the extremes.
TEST(JsonTextForms, IntegerTextsAtEveryDigitCount) {
  // INT64_MIN is listed here and kept out of the loop below, which negates its values: its
  // negation does not fit in 64 bits.
  std::vector<int64_t> Values = {0, INT64_MIN, INT64_MAX, INT64_MIN + 1, 1000000000000000000, -1000000000000000000,
                                 1000000000000000001};
  // The bound keeps 10 * Power from overflowing. The last Power used is 10^17, whose final value
  // is 10^18 - 1, so 10^18 and its upper neighbour are listed by hand above.
  for (int64_t Power = 1; Power <= INT64_MAX / 10; Power *= 10) {
    for (const int64_t Value : {Power - 1, Power, Power + 1, 10 * Power - 1}) {
      Values.push_back(Value);
      Values.push_back(-Value);
    }
  }
  for (const int64_t Value : Values) {
    EXPECT_EQ(Utf8(ValueToText64(Value)), std::to_string(Value));
    // The longest text is that of INT64_MIN, 20 characters with its sign. The returned length ends
    // the string, so no terminating zero is relied on.
    char Bytes[24];
    EXPECT_EQ(std::string(Bytes, size_t(FormatInt64(Value, Bytes))), std::to_string(Value));
  }
  // Whole doubles below 10^15 take the same digits.
  for (double Value = 1; Value < 1e15; Value *= 10) {
    // Whole numbers of this size are exact in a double, so both the cast and the subtraction are
    // exact and the integer digits are the right answer.
    EXPECT_EQ(Utf8(DoubleToText(Value)), std::to_string(int64_t(Value)));
    EXPECT_EQ(Utf8(DoubleToText(Value - 1)), std::to_string(int64_t(Value) - 1));
  }
}

TEST(JsonTextForms, DoubleAndSixtyFourBitTexts) {
  EXPECT_EQ(Utf8(DoubleToText(0.1)), "0.1");
  EXPECT_EQ(Utf8(DoubleToText(-0.0)), "-0");
  EXPECT_EQ(Utf8(DoubleToText(std::numeric_limits<double>::infinity())), "inf");
  EXPECT_EQ(Utf8(ValueToText64(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(Utf8(ValueToText64(INT64_MAX)), "9223372036854775807");
  for (const int64_t Value : {0ll, -1ll, 9ll, 10ll, 99ll, 100ll, -101ll, 123456789ll}) {
    EXPECT_EQ(Utf8(ValueToText64(Value)), std::to_string(Value));
  }
  EXPECT_EQ(Utf8(DoubleToText(123456789012345.0)), "123456789012345") << "whole numbers in plain digits";
  EXPECT_EQ(Utf8(DoubleToText(-7.0)), "-7");
  // 1e15 is where plain digits end, just past the range of the loop in the previous test.
  EXPECT_EQ(Utf8(DoubleToText(1e15)), "1e+15");
  EXPECT_EQ(TextToValue64(String(u"123456789012345")), 123456789012345);
  // Text without a number gives 0, so the result alone cannot tell it from a real zero.
  EXPECT_EQ(TextToValue64(String(u"x")), 0);
}

}  // namespace

namespace {

// Releasing a tree frees the values that nothing else refers to at once;
// a value still referred to from outside, strongly or weakly, is left to
// its references (under the address sanitizer a wrong free shows here).
TEST(JsonTreeRelease, ValuesReferredToFromOutsideOutliveTheTree) {
  JsonValueRef Kept;
  JsonValueRef KeptInObject;
  WeakRef<JsonValue, RefMode::Plain> Watched;
  WeakRef<JsonValue, RefMode::Plain> WatchedAlone;
  {
    JsonReader Reader{std::string_view("[\"kept\",{\"k\":\"in object\",\"w\":2},true,[1,\"watched\"]]")};
    JsonValueRef Root;
    ASSERT_TRUE(ReadJsonValue(Reader, Root));
    const JsonValueList& Items = Root->AsArray();
    Kept = Items[0];
    KeptInObject = Items[1]->AsObject()->GetMembers().begin()->Value;
    Watched = WeakRef<JsonValue, RefMode::Plain>(Items[3]->AsArray()[1]);
    WatchedAlone = WeakRef<JsonValue, RefMode::Plain>(Items[2]);
    // Pinning yields a strong reference while the tree is alive. It ends with this block, so it
    // must not keep the value alive for the checks that follow.
    JsonValueRef Pinned = Watched.Pin();
    ASSERT_TRUE(Pinned);
  }
  EXPECT_EQ(Utf8(Kept->AsString()), "kept");
  EXPECT_EQ(Utf8(KeptInObject->AsString()), "in object");
  EXPECT_FALSE(Watched.IsValid());
  // Once the value is gone, Pin must give an empty reference as well.
  EXPECT_FALSE(Watched.Pin());
  EXPECT_FALSE(WatchedAlone.IsValid());
}

// Values whose blocks are larger than a chunk's share get chunks of their
// own (a long string, an object with thousands of members): each goes back
// with its last reference, before or after the rest of the tree (under the
// address sanitizer a wrong chunk shows here).
TEST(JsonTreeRelease, BlocksLargerThanAChunkGoWithTheirLastReference) {
  const std::string Long(100000, 'x');
  std::string Members;
  for (int32_t i = 0; i < 5000; ++i) Members += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  // The large object appears twice, directly and inside an array, so one copy can be kept while
  // the other goes with the tree.
  const std::string Document = "[\"" + Long + "\",{" + Members + "},[{" + Members + "}],\"short\"]";
  // In the first pass the large values go with the tree; in the second they outlive it. The short
  // string is kept in both, so a small value also has to survive the release around it.
  for (const bool KeepLarge : {false, true}) {
    JsonValueRef KeptString;
    JsonValueRef KeptObject;
    JsonValueRef KeptShort;
    {
      JsonReader Reader{std::string_view(Document)};
      JsonValueRef Root;
      ASSERT_TRUE(ReadJsonValue(Reader, Root));
      const JsonValueList& Items = Root->AsArray();
      ASSERT_EQ(Items.GetCount(), 4);
      if (KeepLarge) {
        KeptString = Items[0];
        KeptObject = Items[1];
      }
      KeptShort = Items[3];
      // Reaches the last member of the nested copy, which shows that the whole object was read.
      EXPECT_EQ(Items[2]->AsArray()[0]->AsObject()->GetNumberField(u"m4999"), 4999.0);
    }
    EXPECT_EQ(Utf8(KeptShort->AsString()), "short");
    if (KeepLarge) {
      EXPECT_EQ(KeptString->GetStoredText()->Length, int32_t(Long.size()));
      EXPECT_EQ(KeptObject->AsObject()->GetCount(), 5000);
      EXPECT_EQ(KeptObject->AsObject()->GetNumberField(u"m1234"), 1234.0);
    }
  }
}

// A nested object read from text shares its counts with its value: the
// object taken out alone keeps both alive (and still takes new members),
// the value taken out alone keeps its object, and a weak reference to
// either ends only when neither is held.
TEST(JsonTreeRelease, ANestedObjectAndItsValueLiveWhileEitherIsHeld) {
  const std::string_view Document("[{\"a\":[1,2,3],\"b\":\"text\"},{\"c\":{\"d\":4}}]");
  JsonObjectRef KeptObject;
  JsonValueRef KeptValue;
  WeakRef<JsonObject, RefMode::Plain> WatchedObject;
  WeakRef<JsonValue, RefMode::Plain> WatchedValue;
  {
    JsonReader Reader{Document};
    JsonValueRef Root;
    ASSERT_TRUE(ReadJsonValue(Reader, Root));
    const JsonValueList& Items = Root->AsArray();
    // From the first item only the object is held, with a weak reference on its value; from the
    // second only the value, with a weak reference on its object.
    KeptObject = Items[0]->AsObject();
    WatchedValue = WeakRef<JsonValue, RefMode::Plain>(Items[0]);
    KeptValue = Items[1];
    WatchedObject = WeakRef<JsonObject, RefMode::Plain>(Items[1]->AsObject());
  }
  ASSERT_TRUE(KeptObject);
  EXPECT_EQ(KeptObject->GetArrayField(u"a").GetCount(), 3);
  EXPECT_EQ(Utf8(KeptObject->GetStringField(u"b")), "text");
  // Twenty new members on top of "a" and "b" make 22. The object has to grow although the tree it
  // was read from is gone.
  for (int32_t i = 0; i < 20; ++i) KeptObject->SetField(Utf16("added" + std::to_string(i)), MakeJsonNumber(i));
  EXPECT_EQ(KeptObject->GetCount(), 22);
  EXPECT_EQ(KeptObject->GetNumberField(u"added19"), 19.0);
  EXPECT_EQ(Utf8(KeptObject->GetStringField(u"b")), "text");
  EXPECT_TRUE(WatchedValue.IsValid()) << "the object keeps its value";
  // This was the last strong reference to the pair, so the value must end together with its
  // object.
  KeptObject.Reset();
  EXPECT_FALSE(WatchedValue.IsValid());

  EXPECT_EQ(KeptValue->AsObject()->GetObjectField(u"c")->GetNumberField(u"d"), 4.0);
  EXPECT_TRUE(WatchedObject.IsValid());
  // The pin has to come before KeptValue is reset. Afterwards it is the only strong reference, and
  // the object must still reach its nested members until Pinned is reset too.
  JsonObjectRef Pinned = WatchedObject.Pin();
  KeptValue.Reset();
  EXPECT_TRUE(WatchedObject.IsValid()) << "the pinned object keeps its value's block";
  EXPECT_EQ(Pinned->GetObjectField(u"c")->GetNumberField(u"d"), 4.0);
  Pinned.Reset();
  EXPECT_FALSE(WatchedObject.IsValid());
}

}  // namespace
