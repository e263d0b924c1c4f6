// The wide-string keys of both module parts: their texts copied with the
// terminator into an exact block, and the keys made with each row's flag.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "declarations/tests/declaration_fixture.h"
#include "declarations/common/text_declarations.h"
#include "host/text/text_commands.h"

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
    RunPartSteps(Part, [&Out](const DeclarationUnit& U, int32_t s) {
      if (U.Steps[s].Kind != DeclarationKind::OtherGlobal) return;
      const OtherGlobalRecord& R = U.Others[U.Steps[s].Row];
      if (R.Kind == OtherGlobalKind::KeyedText) Out.push_back({&R, static_cast<const WideStringKey*>(R.Storage)});
    });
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

// Keys whose texts other declarations hold: module names (registered
// before or after the key, or just before it), a later name constant, the
// second literal of an earlier display text.
TEST_F(WideStringKeyTest, KeysShareTheirTextsWithTheDeclarationsTheyServe) {
  struct Step {
    DeclarationKind Kind;
    const DeclarationUnit* Unit;
    int32_t Row;
  };
  auto StepsOf = [](int32_t Part) {
    std::vector<Step> Out;
    RunPartSteps(Part, [&Out](const DeclarationUnit& U, int32_t s) { Out.push_back({U.Steps[s].Kind, &U, U.Steps[s].Row}); });
    return Out;
  };
  auto KeyText = [](const Step& S) { return std::u16string(static_cast<const WideStringKey*>(S.Unit->Others[S.Row].Storage)->Text.GetText()); };
  auto IsKey = [](const Step& S) {
    return S.Kind == DeclarationKind::OtherGlobal && S.Unit->Others[S.Row].Kind == OtherGlobalKind::KeyedText;
  };
  auto ModuleAt = [](const std::vector<Step>& Steps, const std::u16string& Text) -> int64_t {
    for (size_t i = 0; i < Steps.size(); ++i) {
      if (Steps[i].Kind == DeclarationKind::ModuleRegistration &&
          std::u16string(Steps[i].Unit->Modules[Steps[i].Row].Name) == Text) {
        return int64_t(i);
      }
    }
    return -1;
  };
  for (int32_t Part : {1, 2}) {
    SCOPED_TRACE(Part);
    const std::vector<Step> Steps = StepsOf(Part);
    std::vector<size_t> Keys;
    for (size_t i = 0; i < Steps.size(); ++i) {
      if (IsKey(Steps[i])) Keys.push_back(i);
    }
    ASSERT_EQ(Keys.size(), Part == 1 ? 9u : 16u);
    // key (from 0) -> where the module of its text registers: -1 before it,
    // +1 after it, 0 just before it.
    const std::map<size_t, int32_t> ModuleKeys = Part == 1 ? std::map<size_t, int32_t>{{2, +1}, {4, -1}}
                                                           : std::map<size_t, int32_t>{{11, 0}, {12, 0}, {14, -1}};
    for (const auto& [Key, Where] : ModuleKeys) {
      const std::u16string Text = KeyText(Steps[Keys[Key]]);
      const int64_t At = ModuleAt(Steps, Text);
      ASSERT_GE(At, 0) << "key " << Key;
      const int64_t KeyAt = int64_t(Keys[Key]);
      EXPECT_TRUE(Where == 0 ? At == KeyAt - 1 : Where < 0 ? At < KeyAt : At > KeyAt)
          << "key " << Key << " at " << KeyAt << ", its module at " << At;
      // The registration hashes the characters alone; the key's String holds
      // them and the terminator.
      const ModuleDeclaration& Module = Steps[size_t(At)].Unit->Modules[Steps[size_t(At)].Row];
      const WideStringKey& K = *static_cast<const WideStringKey*>(Steps[Keys[Key]].Unit->Others[Steps[Keys[Key]].Row].Storage);
      EXPECT_EQ(K.Text.GetCharArray().GetCount(), Module.Length + 1);
      EXPECT_EQ(int32_t(Text.size()), Module.Length);
    }
    // No other key's text is a module's name.
    for (size_t k = 0; k < Keys.size(); ++k) {
      EXPECT_TRUE(ModuleKeys.count(k) || ModuleAt(Steps, KeyText(Steps[Keys[k]])) < 0) << "key " << k;
    }
    if (Part != 2) continue;
    // The first key's text is a name constant declared after it.
    const InternedName First(KeyText(Steps[Keys[0]]).c_str(), NameMode::FindOnly);
    ASSERT_FALSE(First.IsNone());
    int64_t NameAt = -1;
    for (size_t i = 0; i < Steps.size(); ++i) {
      if (Steps[i].Kind != DeclarationKind::Name) continue;
      const NameDeclaration& N = Steps[i].Unit->Names[Steps[i].Row];
      if (N.Form == NameForm::Plain && *static_cast<const InternedName*>(N.Global) == First) NameAt = int64_t(i);
    }
    EXPECT_GT(NameAt, int64_t(Keys[0]));
    // The fifth key's text is the second literal of a display text before it.
    int64_t DisplayAt = -1;
    for (size_t i = 0; i < Keys[4]; ++i) {
      if (Steps[i].Kind != DeclarationKind::Text) continue;
      const TextDeclaration& T = Steps[i].Unit->Texts[Steps[i].Row];
      if (T.Form == TextForm::Display && std::u16string(T.Literals[1]) == KeyText(Steps[Keys[4]])) DisplayAt = int64_t(i);
    }
    EXPECT_GE(DisplayAt, 0);
  }
}

}  // namespace
