// Static type layouts with member lists: linking order, lookup by name,
// Initialize's checks, and the parameter-name hash.
#include "host/render/type_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

StaticTypeLayout Leaf(const char16_t* Name, uint32_t Size) {
  StaticTypeLayout Made;
  Made.Name = Name;
  Made.Size = Size;
  Made.Alignment = 4;
  return Made;
}

TEST(StaticTypeLayoutMembers, MembersLinkAtTheHeadAndAreFoundByName) {
  StaticTypeLayout Value = Leaf(u"Value", 4);
  StaticTypeLayout Record = Leaf(u"Record", 16);
  StaticTypeLayoutMember A{u"A", 0, &Value, nullptr, 0};
  StaticTypeLayoutMember B{u"B", 0, &Value, nullptr, 4, 2};
  StaticTypeLayoutMember C{u"C", 0, &Value, nullptr, 12};
  for (StaticTypeLayoutMember* Member : {&A, &B, &C}) Record.AddMember(*Member);
  EXPECT_FALSE(Record.IsBuilt());
  ASSERT_TRUE(StaticTypeLayout::Initialize(Record));
  EXPECT_TRUE(Record.IsBuilt());
  EXPECT_EQ(Record.MemberCount, 3);
  std::vector<std::u16string> Order;
  for (const StaticTypeLayoutMember* M = Record.Members; M; M = M->Next) Order.push_back(M->Name);
  EXPECT_EQ(Order, (std::vector<std::u16string>{u"C", u"B", u"A"}));
  EXPECT_EQ(Record.FindMember(u"B"), &B);
  EXPECT_EQ(B.NameHash, HashShaderParameterName(u"B"));
  EXPECT_EQ(Record.FindMember(u"b"), nullptr);
  EXPECT_EQ(Record.FindMember(u"D"), nullptr);
  EXPECT_EQ(Record.FindMember(nullptr), nullptr);
  EXPECT_EQ(Record.Operations, &StandardLayoutOperations);
  EXPECT_EQ(Record.Operations->ExtraBytes(&Record), 0u);
}

TEST(StaticTypeLayoutMembers, InitializeRefusesMembersOutsideTheBytesAndCycles) {
  StaticTypeLayout Value = Leaf(u"Value", 4);
  struct Case {
    const char* Name;
    uint32_t Position, ArrayCount;
    bool Builds;
  };
  const Case Cases[] = {
      {"ends at the last byte", 12, 1, true},
      {"array ends at the last byte", 8, 2, true},
      {"one byte past", 13, 1, false},
      {"array past the end", 8, 3, false},
      {"position past any size", 0xFFFFFFF0u, 1, false},
      {"array count 0 counts as one", 12, 0, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    StaticTypeLayout Record = Leaf(u"Record", 16);
    StaticTypeLayoutMember Member{u"M", 0, &Value, nullptr, C.Position, C.ArrayCount};
    Record.AddMember(Member);
    EXPECT_EQ(StaticTypeLayout::Initialize(Record), C.Builds);
    EXPECT_EQ(Record.IsBuilt(), C.Builds);
  }
  StaticTypeLayout Looped = Leaf(u"Looped", 16);
  StaticTypeLayoutMember First{u"First", 0, &Value, nullptr, 0};
  StaticTypeLayoutMember Second{u"Second", 0, &Value, nullptr, 4};
  Looped.AddMember(First);
  Looped.AddMember(Second);
  First.Next = &Second;  // Second -> First -> Second ...
  EXPECT_FALSE(StaticTypeLayout::Initialize(Looped));
  EXPECT_FALSE(Looped.IsBuilt());
  // Without members a layout builds with a count of 0.
  StaticTypeLayout Empty = Leaf(u"Empty", 0);
  EXPECT_TRUE(StaticTypeLayout::Initialize(Empty));
  EXPECT_EQ(Empty.MemberCount, 0);
}

TEST(StaticTypeLayoutMembers, NameHashIsFnv1aOverCodeUnits) {
  EXPECT_EQ(HashShaderParameterName(nullptr), 0u);
  EXPECT_EQ(HashShaderParameterName(u""), 0xcbf29ce484222325ull);
  // One unit: (basis ^ 'a') * prime.
  EXPECT_EQ(HashShaderParameterName(u"a"), (0xcbf29ce484222325ull ^ 0x61u) * 0x100000001b3ull);
  // Code units beyond 8 bits count whole.
  EXPECT_NE(HashShaderParameterName(u"\u0161"), HashShaderParameterName(u"a"));
  EXPECT_NE(HashShaderParameterName(u"ab"), HashShaderParameterName(u"ba"));
}

}  // namespace
