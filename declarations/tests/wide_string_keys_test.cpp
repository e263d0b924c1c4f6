// The wide-string keys of both module parts: their texts copied with the
// terminator into an exact block, and the keys made with each row's flag.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "declarations/tests/declaration_fixture.h"
#include "host/text_commands.h"

namespace {

struct DeclaredKey {
  const OtherGlobalRecord* Record;
  const WideStringKey* Key;
};

class WideStringKeyTest : public DeclarationTest {
 protected:
  // Runs a part's units and returns its keys in start-up order.
  static std::vector<DeclaredKey> RunPartKeys(int32_t Part) {
    std::vector<DeclaredKey> Out;
    const DeclarationUnitList List = GetDeclarationUnits();
    for (int32_t u = 0; u < List.Count; ++u) {
      const DeclarationUnit& U = *List.Units[u];
      if (U.Part != Part) continue;
      RunDeclarationUnit(U);
      for (int32_t s = 0; s < U.StepCount; ++s) {
        if (U.Steps[s].Kind != DeclarationKind::OtherGlobal) continue;
        const OtherGlobalRecord& R = U.Others[U.Steps[s].Row];
        if (R.Kind == OtherGlobalKind::KeyedText) Out.push_back({&R, static_cast<const WideStringKey*>(R.Storage)});
      }
    }
    return Out;
  }
};

TEST_F(WideStringKeyTest, EachPartsKeysHaveTheirCountsAndFlags) {
  struct Row {
    int32_t Count;
    bool Flag;
  };
  const std::vector<Row> First = {{9, 1}, {8, 0}, {6, 1}, {4, 1}, {4, 1}, {12, 0}, {11, 0}, {6, 1}, {15, 0}};
  const std::vector<Row> Second = {{10, 0}, {11, 0}, {15, 1}, {18, 1}, {19, 0}, {5, 1},  {11, 1}, {6, 1},
                                   {12, 1}, {16, 1}, {17, 1}, {10, 1}, {21, 1}, {28, 1}, {17, 0}, {9, 0}};
  for (int32_t Part : {1, 2}) {
    SCOPED_TRACE(Part);
    const std::vector<Row>& Expected = Part == 1 ? First : Second;
    const std::vector<DeclaredKey> Keys = RunPartKeys(Part);
    ASSERT_EQ(Keys.size(), Expected.size());
    std::set<std::u16string> Texts;
    for (size_t i = 0; i < Keys.size(); ++i) {
      SCOPED_TRACE(i);
      const WideStringKey& K = *Keys[i].Key;
      const DynArray<char16_t>& Chars = K.Text.GetCharArray();
      EXPECT_EQ(Chars.GetCount(), Expected[i].Count);
      EXPECT_GE(Chars.GetCapacity(), Expected[i].Count);
      EXPECT_EQ(Chars[Chars.GetCount() - 1], 0);
      // The whole literal, terminator included, and nothing else.
      EXPECT_EQ(std::memcmp(Chars.GetData(), Keys[i].Record->Text, size_t(Expected[i].Count) * 2), 0);
      EXPECT_NE(Chars.GetData(), Keys[i].Record->Text);
      EXPECT_EQ(K.Key, MakeWideStringKey(&K.Text, Expected[i].Flag, 0));
      // The flag matters: every text holds a capital letter.
      EXPECT_NE(K.Key, MakeWideStringKey(&K.Text, !Expected[i].Flag, 0));
      Texts.insert(K.Text.GetText());
    }
    EXPECT_EQ(Texts.size(), Keys.size());
  }
}

TEST_F(WideStringKeyTest, AThreeCharacterTextHasCountFourAndTheLongestCopiesFiftySixBytes) {
  const std::vector<DeclaredKey> First = RunPartKeys(1);
  const std::vector<DeclaredKey> Second = RunPartKeys(2);
  ASSERT_EQ(First.size(), 9u);
  ASSERT_EQ(Second.size(), 16u);
  const WideStringKey& Short = *First[3].Key;
  EXPECT_EQ(Short.Text.GetLength(), 3);
  EXPECT_EQ(Short.Text.GetCharArray().GetCount(), 4);
  EXPECT_GE(Short.Text.GetCharArray().GetCapacity(), 4);
  const WideStringKey& Long = *Second[13].Key;
  EXPECT_EQ(Long.Text.GetLength(), 27);
  EXPECT_EQ(Long.Text.GetCharArray().GetCount(), 28);
  EXPECT_EQ(size_t(Long.Text.GetCharArray().GetCount()) * sizeof(char16_t), 56u);
  EXPECT_EQ(std::memcmp(Long.Text.GetText(), Second[13].Record->Text, 56), 0);
}

// The key service itself: case folded only with the flag, the seed a start.
TEST(MakeWideStringKey, FoldsLetterCaseOnlyWithItsFlag) {
  const String Upper(u"Key.Text"), Lower(u"key.text");
  EXPECT_EQ(MakeWideStringKey(&Upper, true, 0), MakeWideStringKey(&Lower, true, 0));
  EXPECT_NE(MakeWideStringKey(&Upper, false, 0), MakeWideStringKey(&Lower, false, 0));
  EXPECT_EQ(MakeWideStringKey(&Lower, false, 0), MakeWideStringKey(&Lower, true, 0));
  EXPECT_NE(MakeWideStringKey(&Lower, true, 0), MakeWideStringKey(&Lower, true, 7));
}

}  // namespace
