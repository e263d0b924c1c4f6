// The first part's literal name keys: the record each one fills, the
// length histogram, where the keys stand and the literal two of them share.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "declarations/tests/declaration_fixture.h"
#include "declarations/common/text_declarations.h"
#include "host/text/declared_texts.h"
#include "host/startup/modules.h"
#include "host/text/names.h"

namespace {

struct DeclaredLiteralKey {
  const DeclarationUnit* Unit;
  int32_t Step;
  const OtherGlobalRecord* Record;
  const LiteralNameKey* Key;
};

class LiteralNameKeyTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t u = 0; u < List.Count; ++u) {
      const DeclarationUnit& U = *List.Units[u];
      RunDeclarationUnit(U);
      for (int32_t s = 0; s < U.StepCount; ++s) {
        if (U.Steps[s].Kind != DeclarationKind::OtherGlobal) continue;
        const OtherGlobalRecord& R = U.Others[U.Steps[s].Row];
        if (R.Kind != OtherGlobalKind::LiteralKey) continue;
        Keys.push_back({&U, s, &R, static_cast<const LiteralNameKey*>(R.Storage)});
      }
    }
  }
  std::vector<DeclaredLiteralKey> Keys;
};

TEST_F(LiteralNameKeyTest, EveryKeyHoldsItsTaggedLiteralItsHashAndFlagOne) {
  ASSERT_EQ(Keys.size(), 143u);
  for (const DeclaredLiteralKey& K : Keys) {
    EXPECT_EQ(K.Unit->Part, 1);
    const char16_t* Literal = K.Record->Text;
    EXPECT_EQ(K.Key->Text, reinterpret_cast<uint64_t>(Literal) | (1ull << 63));
    EXPECT_EQ(K.Key->GetText(), Literal);
    EXPECT_EQ(int32_t(std::char_traits<char16_t>::length(Literal)), K.Record->Number);
    // The hash of the plain address and the characters alone, as a module
    // registration of the same literal would make it.
    EXPECT_EQ(K.Key->Hash, HashNameLiteral(Literal, K.Record->Number));
    EXPECT_EQ(K.Key->Hash, LiteralNameKey::FromLiteral(Literal).Hash);
    EXPECT_EQ(K.Key->Flag, 1);
  }
}

TEST_F(LiteralNameKeyTest, LengthsFollowTheHistogramWithMedian26) {
  const std::map<int32_t, int32_t> Expected = {
      {4, 2},   {7, 1},  {11, 1}, {12, 6}, {13, 1}, {14, 2}, {15, 4}, {16, 3}, {17, 4}, {18, 5}, {19, 3},
      {20, 6},  {21, 4}, {22, 4}, {23, 3}, {24, 10}, {25, 5}, {26, 9}, {27, 10}, {28, 7}, {29, 5}, {30, 8},
      {31, 7},  {32, 9}, {33, 5}, {34, 6}, {35, 2}, {38, 1}, {39, 4}, {40, 2}, {41, 2}, {43, 2}};
  std::map<int32_t, int32_t> Got;
  std::vector<int32_t> Lengths;
  for (const DeclaredLiteralKey& K : Keys) {
    ++Got[K.Record->Number];
    Lengths.push_back(K.Record->Number);
  }
  EXPECT_EQ(Got, Expected);
  std::sort(Lengths.begin(), Lengths.end());
  ASSERT_EQ(Lengths.size(), 143u);
  EXPECT_EQ(Lengths[71], 26);
}

// The keys of the main stretch stand in runs of 2, 21, 3, 111 and 4 (141
// keys: the runs' own sum, which the total of 143 and the two keys elsewhere
// confirm); the two 4-character keys share a stretch of their own.
TEST_F(LiteralNameKeyTest, KeysStandInTheirRunsAndTwoShareOneLiteral) {
  std::map<const DeclarationUnit*, std::vector<const DeclaredLiteralKey*>> ByUnit;
  for (const DeclaredLiteralKey& K : Keys) ByUnit[K.Unit].push_back(&K);
  ASSERT_EQ(ByUnit.size(), 2u);
  const std::vector<const DeclaredLiteralKey*>* Main = nullptr;
  const std::vector<const DeclaredLiteralKey*>* Apart = nullptr;
  for (const auto& [Unit, List] : ByUnit) (List.size() > 2 ? Main : Apart) = &List;
  ASSERT_TRUE(Main && Apart);
  ASSERT_EQ(Main->size(), 141u);
  for (const DeclaredLiteralKey* K : *Apart) EXPECT_EQ(K->Record->Number, 4);
  // A run goes on over a lock and the globals whose one step is their exit
  // step; any other declaration ends it.
  const DeclarationUnit& U = *(*Main)[0]->Unit;
  auto Interrupts = [&U](int32_t Step) {
    if (U.Steps[Step].Kind != DeclarationKind::OtherGlobal) return false;
    const OtherGlobalKind Kind = U.Others[U.Steps[Step].Row].Kind;
    return Kind == OtherGlobalKind::Lock || Kind == OtherGlobalKind::ExitOnly;
  };
  std::vector<int32_t> Runs;
  std::vector<std::vector<OtherGlobalKind>> Inside;
  int32_t Previous = -2;
  for (const DeclaredLiteralKey* K : *Main) {
    bool Continues = Previous >= 0;
    std::vector<OtherGlobalKind> Between;
    for (int32_t s = Previous + 1; Continues && s < K->Step; ++s) {
      Continues = Interrupts(s);
      if (Continues) Between.push_back(U.Others[U.Steps[s].Row].Kind);
    }
    if (Continues) {
      ++Runs.back();
      Inside.back().insert(Inside.back().end(), Between.begin(), Between.end());
    } else {
      Runs.push_back(1);
      Inside.emplace_back();
    }
    Previous = K->Step;
  }
  EXPECT_EQ(Runs, (std::vector<int32_t>{2, 21, 3, 111, 4}));
  ASSERT_EQ(Inside.size(), 5u);
  for (size_t r = 0; r < Inside.size(); ++r) {
    std::vector<OtherGlobalKind> Sorted = Inside[r];
    std::sort(Sorted.begin(), Sorted.end());
    const std::vector<OtherGlobalKind> Expected =
        r == 3 ? std::vector<OtherGlobalKind>{OtherGlobalKind::Lock, OtherGlobalKind::ExitOnly, OtherGlobalKind::ExitOnly,
                                              OtherGlobalKind::ExitOnly, OtherGlobalKind::ExitOnly}
               : std::vector<OtherGlobalKind>{};
    EXPECT_EQ(Sorted, Expected) << "run " << r;
  }
  // The runs are parted by plain name constants of one text.
  std::vector<InternedName> Parting;
  for (int32_t s = 0; s < U.StepCount; ++s) {
    if (U.Steps[s].Kind != DeclarationKind::Name) continue;
    const NameDeclaration& N = U.Names[U.Steps[s].Row];
    EXPECT_EQ(N.Form, NameForm::Plain);
    Parting.push_back(*static_cast<const InternedName*>(N.Global));
  }
  ASSERT_EQ(Parting.size(), 4u);
  for (const InternedName& Name : Parting) EXPECT_EQ(Name, Parting[0]);
  // The first key is the fixed path of a package of reflected objects.
  EXPECT_EQ(std::u16string((*Main)[0]->Key->GetText()), std::u16string(ReflectedPackagePaths::HostModules));
  EXPECT_EQ((*Main)[0]->Record->Number, 19);
  // In the run of 111: texts of 7 to 43 characters, and the one shared literal.
  std::map<const char16_t*, std::vector<const DeclaredLiteralKey*>> ByLiteral;
  int32_t Shortest = 99, Longest = 0;
  for (size_t i = 26; i < 137; ++i) {
    Shortest = std::min(Shortest, (*Main)[i]->Record->Number);
    Longest = std::max(Longest, (*Main)[i]->Record->Number);
  }
  EXPECT_EQ(Shortest, 7);
  EXPECT_EQ(Longest, 43);
  for (const DeclaredLiteralKey& K : Keys) ByLiteral[K.Record->Text].push_back(&K);
  EXPECT_EQ(ByLiteral.size(), 142u);
  for (const auto& [Literal, Users] : ByLiteral) {
    if (Users.size() < 2) continue;
    ASSERT_EQ(Users.size(), 2u);
    EXPECT_EQ(Users[0]->Key->Text, Users[1]->Key->Text);
    EXPECT_EQ(Users[0]->Key->Hash, Users[1]->Key->Hash);
    EXPECT_NE(Users[0]->Key, Users[1]->Key);
    const auto At = std::find(Main->begin(), Main->end(), Users[0]) - Main->begin();
    EXPECT_GE(At, 26);
    EXPECT_LT(At, 137);
  }
}

}  // namespace
