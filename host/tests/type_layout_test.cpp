// Static type layouts with member lists: linking order, lookup by name,
// Initialize's checks, and the parameter-name hash.
#include "host/render/type_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns a layout that has not been through Initialize, so a test can still add members to it or
// use it as a member's type. Name is kept as a pointer, so it has to outlive the layout, as the
// callers' literals do.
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
  // B is two 4-byte values from position 4, so it ends at 12, where C starts; C then ends at 16,
  // exactly Record's size.
  StaticTypeLayoutMember B{u"B", 0, &Value, nullptr, 4, 2};
  StaticTypeLayoutMember C{u"C", 0, &Value, nullptr, 12};
  for (StaticTypeLayoutMember* Member : {&A, &B, &C}) Record.AddMember(*Member);
  EXPECT_FALSE(Record.IsBuilt());
  ASSERT_TRUE(StaticTypeLayout::Initialize(Record));
  EXPECT_TRUE(Record.IsBuilt());
  EXPECT_EQ(Record.MemberCount, 3);
  std::vector<std::u16string> Order;
  for (const StaticTypeLayoutMember* M = Record.Members; M; M = M->Next) Order.push_back(M->Name);
  // Each AddMember puts its member in front of the earlier ones, so walking from Members gives the
  // reverse of the order of the calls.
  EXPECT_EQ(Order, (std::vector<std::u16string>{u"C", u"B", u"A"}));
  EXPECT_EQ(Record.FindMember(u"B"), &B);
  EXPECT_EQ(B.NameHash, HashShaderParameterName(u"B"));
  // The lookup is case-sensitive, and a null name is accepted and finds nothing.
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
  // Value is 4 bytes and Record 16, so a member fits when position + 4 * count is at most 16: 8 +
  // 4 * 2 = 16 builds, while 13 + 4 = 17 and 8 + 4 * 3 = 20 are refused.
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
  // Both members fit in the 16 bytes, so the loop in the list is the only ground for refusal.
  // Initialize has to notice it and return; a plain walk to a null Next would never end.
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

std::vector<std::u16string> MemberNames(const StaticTypeLayout& Layout) {
  std::vector<std::u16string> Names;
  int32_t Steps = 0;
  // Stops after 16 entries, so a list that loops gives a failed comparison instead of a hang.
  for (const StaticTypeLayoutMember* M = Layout.Members; M && Steps++ < 16; M = M->Next) Names.push_back(M->Name);
  return Names;
}

TEST(StaticTypeLayoutMembers, LinkStaticLayoutMembersReadsBaseThenMembersInOrder) {
  StaticTypeLayout Value = Leaf(u"Value", 4);
  StaticTypeLayout BaseType = Leaf(u"BaseType", 4);
  BaseType.MarkerByte = 1;
  // Placed behind the 4-byte base: A takes 4 to 8, B's two values 8 to 16, and C 16 to 20, which
  // is the size passed below.
  StaticTypeLayoutMember Members[3] = {{u"A", 0, &Value, nullptr, 4}, {u"B", 0, &Value, nullptr, 8, 2},
                                       {u"C", 0, &Value, nullptr, 16}};
  // Linking replaces the name given here with BaseEntryName and puts the base at the head of the
  // list, where it counts as a member too: 3 + 1 = 4.
  StaticTypeLayoutMember Base{u"Ignored", 0, &BaseType, nullptr, 0};
  StaticTypeLayout Record;
  EXPECT_EQ(LinkStaticLayoutMembers(Record, u"Record", 20, 8, Members, 3, &Base), &Record);
  ASSERT_TRUE(Record.IsBuilt());
  EXPECT_EQ(std::u16string(Record.Name), u"Record");
  EXPECT_EQ(Record.Size, 20u);
  EXPECT_EQ(Record.Alignment, 8u);
  EXPECT_EQ(Record.MemberCount, 4);
  EXPECT_EQ(MemberNames(Record), (std::vector<std::u16string>{BaseEntryName, u"A", u"B", u"C"}));
  EXPECT_EQ(Record.Members, &Base);
  EXPECT_EQ(Base.NameByte, BaseEntryNameByte);
  EXPECT_EQ(Record.BaseCount, 1);
  EXPECT_EQ(Record.MarkedBaseCount, 1);
  EXPECT_EQ(Members[1].NameByte, uint8_t(HashShaderParameterName(u"B") & 0xFF));
  // Built once: a second call leaves the list alone.
  EXPECT_EQ(LinkStaticLayoutMembers(Record, u"Other", 64, 4, Members, 2, nullptr), &Record);
  EXPECT_EQ(Record.Size, 20u);
  EXPECT_EQ(MemberNames(Record), (std::vector<std::u16string>{BaseEntryName, u"A", u"B", u"C"}));

  // No storage at all: a layout without members, with or without a base.
  StaticTypeLayout Empty;
  LinkStaticLayoutMembers(Empty, u"Empty", 4, 4, nullptr, 0, nullptr);
  EXPECT_TRUE(Empty.IsBuilt());
  EXPECT_EQ(Empty.MemberCount, 0);
  EXPECT_EQ(Empty.Members, nullptr);
  StaticTypeLayoutMember OnlyBase;
  OnlyBase.Type = &BaseType;
  StaticTypeLayout BaseOnly;
  LinkStaticLayoutMembers(BaseOnly, u"BaseOnly", 4, 4, nullptr, 0, &OnlyBase);
  EXPECT_EQ(MemberNames(BaseOnly), (std::vector<std::u16string>{BaseEntryName}));
  EXPECT_EQ(BaseOnly.MemberCount, 1);
}

TEST(StaticTypeLayoutMembers, LinkStaticLayoutMembersRelinksARefusedLayoutFromScratch) {
  StaticTypeLayout Value = Leaf(u"Value", 4);
  // Past would end at 8 + 4 = 12 in a layout of 8 bytes, so both attempts are refused.
  StaticTypeLayoutMember Members[2] = {{u"A", 0, &Value, nullptr, 0}, {u"Past", 0, &Value, nullptr, 8}};
  StaticTypeLayoutMember Base;
  Base.Type = &Value;
  StaticTypeLayout Record;
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    SCOPED_TRACE(Attempt);
    LinkStaticLayoutMembers(Record, u"Small", 8, 4, Members, 2, &Base);
    EXPECT_FALSE(Record.IsBuilt());
    // The same list as the first time, not the old one chained behind it.
    EXPECT_EQ(MemberNames(Record), (std::vector<std::u16string>{BaseEntryName, u"A", u"Past"}));
    EXPECT_EQ(Members[1].Next, nullptr);
    // Still 1 on the second attempt: the count starts over with the list instead of adding up.
    EXPECT_EQ(Record.BaseCount, 1);
  }
}

TEST(StaticTypeLayoutMembers, NameHashIsFnv1aOverCodeUnits) {
  // Null has a result of its own, 0, while an empty name leaves the starting basis unchanged.
  EXPECT_EQ(HashShaderParameterName(nullptr), 0u);
  EXPECT_EQ(HashShaderParameterName(u""), 0xcbf29ce484222325ull);
  // One unit: (basis ^ 'a') * prime.
  EXPECT_EQ(HashShaderParameterName(u"a"), (0xcbf29ce484222325ull ^ 0x61u) * 0x100000001b3ull);
  // Code units beyond 8 bits count whole.
  EXPECT_NE(HashShaderParameterName(u"\u0161"), HashShaderParameterName(u"a"));
  EXPECT_NE(HashShaderParameterName(u"ab"), HashShaderParameterName(u"ba"));
}

}  // namespace
