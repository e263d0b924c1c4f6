// The name constants of both module parts: every name by form and text kind,
// the runs they stand in, the texts declared more than once, the sets two
// modules share, and the mechanisms of the forms (copied slots, copied
// records, indexed records, find-or-add of a text already held). The
// figures are typed from the modules' catalogue, never read from the
// manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "declarations/common/text_declarations.h"
#include "declarations/tests/declaration_fixture.h"
#include "host/text/declared_texts.h"
#include "host/startup/exit_list.h"
#include "host/render/platform_features.h"
#include "host/testing/platform_features_override.h"

namespace {

// One name a declaration made (a copied table slot is not one).
struct MadeName {
  InternedName Name;
  std::u16string Text;  // the literal it was made from
  bool Narrow;
  NameForm Form;
};

struct DeclaredName {
  const DeclarationUnit* Unit;
  int32_t Step;
  const NameDeclaration* Record;
};

std::u16string TextOf(const void* Literal, bool Narrow) {
  if (!Narrow) return std::u16string(static_cast<const char16_t*>(Literal));
  const std::string Bytes(static_cast<const char*>(Literal));
  return std::u16string(Bytes.begin(), Bytes.end());
}

// The names a declaration made, in slot order.
std::vector<MadeName> NamesOf(const NameDeclaration& R) {
  std::vector<MadeName> Out;
  switch (R.Form) {
    case NameForm::Plain:
    case NameForm::Temporary:
      Out.push_back({*static_cast<const InternedName*>(R.Global), TextOf(R.Text, R.Narrow), R.Narrow, R.Form});
      break;
    case NameForm::NamedRef:
      Out.push_back({static_cast<const NamedSharedRef*>(R.Global)->Name, TextOf(R.Text, true), true, R.Form});
      break;
    case NameForm::WithInteger:
      Out.push_back({static_cast<const NameWithInteger*>(R.Global)->Name, TextOf(R.Text, R.Narrow), R.Narrow, R.Form});
      break;
    case NameForm::Indexed:
      Out.push_back({static_cast<const IndexedName*>(R.Global)->Name, TextOf(R.Text, R.Narrow), R.Narrow, R.Form});
      break;
    case NameForm::Table:
      for (int32_t i = 0; i < R.Count; ++i) {
        if (R.From && R.From[i]) continue;
        const void* Literal = static_cast<const void* const*>(R.Text)[i];
        Out.push_back({static_cast<const InternedName*>(R.Global)[i], TextOf(Literal, R.Narrow), R.Narrow, R.Form});
      }
      break;
    case NameForm::NamedRefCopy:
      break;
  }
  return Out;
}

class NameConstantTest : public DeclarationTest {
 protected:
  // Runs a part's units and keeps its name declarations in start-up order.
  static std::vector<DeclaredName> RunPart(int32_t Part) {
    std::vector<DeclaredName> Out;
    RunPartSteps(Part, [&Out](const DeclarationUnit& U, int32_t s) {
      if (U.Steps[s].Kind == DeclarationKind::Name) Out.push_back({&U, s, &U.Names[U.Steps[s].Row]});
    });
    return Out;
  }
  static std::vector<MadeName> AllNames(const std::vector<DeclaredName>& Declared) {
    std::vector<MadeName> Out;
    for (const DeclaredName& D : Declared) {
      for (const MadeName& M : NamesOf(*D.Record)) Out.push_back(M);
    }
    return Out;
  }
  // Runs of consecutive name initializers (a copy of a named record is no
  // name initializer and ends a run), each as its declarations.
  static std::vector<std::vector<const DeclaredName*>> Runs(const std::vector<DeclaredName>& Declared) {
    std::vector<std::vector<const DeclaredName*>> Out;
    const DeclaredName* Previous = nullptr;
    for (const DeclaredName& D : Declared) {
      if (D.Record->Form == NameForm::NamedRefCopy) {
        Previous = nullptr;
        continue;
      }
      if (Previous && Previous->Unit == D.Unit && Previous->Step + 1 == D.Step) {
        Out.back().push_back(&D);
      } else {
        Out.push_back({&D});
      }
      Previous = &D;
    }
    return Out;
  }
  static std::vector<size_t> LongestRuns(const std::vector<std::vector<const DeclaredName*>>& Found, size_t Count) {
    std::vector<size_t> Lengths;
    for (const auto& Run : Found) Lengths.push_back(Run.size());
    std::sort(Lengths.rbegin(), Lengths.rend());
    Lengths.resize(std::min(Count, Lengths.size()));
    return Lengths;
  }
  static std::map<uint64_t, int32_t> CountByName(const std::vector<MadeName>& Names) {
    std::map<uint64_t, int32_t> Out;
    for (const MadeName& M : Names) ++Out[M.Name.ToWord()];
    return Out;
  }
};

TEST_F(NameConstantTest, EachPartsNamesByFormAndTextKind) {
  struct Figures {
    int32_t Initializers, Names, Narrow, Wide;
  };
  struct Row {
    int32_t Part;
    NameForm Form;
    Figures Expected;
  };
  const Row Rows[] = {
      {1, NameForm::Plain, {346, 346, 129, 217}},   {1, NameForm::NamedRef, {364, 364, 364, 0}},
      {1, NameForm::WithInteger, {1, 1, 0, 1}},      {1, NameForm::Table, {3, 39, 0, 39}},
      {1, NameForm::NamedRefCopy, {3, 0, 0, 0}},     {2, NameForm::Plain, {404, 404, 50, 354}},
      {2, NameForm::Temporary, {3, 3, 0, 3}},        {2, NameForm::Table, {1, 4, 0, 4}},
      {2, NameForm::Indexed, {3, 3, 0, 3}},
  };
  for (int32_t Part : {1, 2}) {
    SCOPED_TRACE(Part);
    const std::vector<DeclaredName> Declared = RunPart(Part);
    std::map<NameForm, Figures> Got;
    for (const DeclaredName& D : Declared) {
      Figures& F = Got[D.Record->Form];
      ++F.Initializers;
      for (const MadeName& M : NamesOf(*D.Record)) {
        ++F.Names;
        ++(M.Narrow ? F.Narrow : F.Wide);
        // Each is the name of its text, found or added (the empty text's is
        // the empty name: the platform table's key of no platform).
        EXPECT_EQ(M.Name.IsNone(), M.Text.empty());
        EXPECT_TRUE(M.Name.EqualsText(M.Text.c_str()));
        // The table's entry of the name holds the text (no number suffix).
        ASSERT_NE(GetNameTableText(M.Name.Index), nullptr);
        EXPECT_EQ(M.Name.Number, 0);
        EXPECT_EQ(CompareText(GetNameTableText(M.Name.Index), M.Text.c_str(), SearchCase::IgnoreCase), 0);
      }
    }
    int32_t Forms = 0;
    for (const Row& R : Rows) {
      if (R.Part != Part) continue;
      ++Forms;
      const Figures& F = Got[R.Form];
      EXPECT_EQ(F.Initializers, R.Expected.Initializers) << int(R.Form);
      EXPECT_EQ(F.Names, R.Expected.Names) << int(R.Form);
      EXPECT_EQ(F.Narrow, R.Expected.Narrow) << int(R.Form);
      EXPECT_EQ(F.Wide, R.Expected.Wide) << int(R.Form);
    }
    EXPECT_EQ(int32_t(Got.size()), Forms) << "no form beyond the catalogue's";
    const std::vector<MadeName> Names = AllNames(Declared);
    const int32_t Initializers = int32_t(std::count_if(Declared.begin(), Declared.end(), [](const DeclaredName& D) {
      return D.Record->Form != NameForm::NamedRefCopy;
    }));
    EXPECT_EQ(Initializers, Part == 1 ? 714 : 411);
    EXPECT_EQ(Names.size(), Part == 1 ? 750u : 414u);
  }
}

TEST_F(NameConstantTest, NamesStandInTheirRuns) {
  const std::vector<DeclaredName> First = RunPart(1);
  const auto FirstRuns = Runs(First);
  EXPECT_EQ(LongestRuns(FirstRuns, 8), (std::vector<size_t>{367, 47, 39, 32, 30, 25, 13, 12}));
  // The longest: the 364 named records and three plain 8-bit names.
  for (const auto& Run : FirstRuns) {
    if (Run.size() != 367) continue;
    for (size_t i = 0; i < Run.size(); ++i) {
      EXPECT_EQ(Run[i]->Record->Form, i < 364 ? NameForm::NamedRef : NameForm::Plain) << i;
      EXPECT_TRUE(Run[i]->Record->Narrow) << i;
    }
  }
  const std::vector<DeclaredName> Second = RunPart(2);
  const auto SecondRuns = Runs(Second);
  EXPECT_EQ(SecondRuns.size(), 102u);
  EXPECT_EQ(std::count_if(SecondRuns.begin(), SecondRuns.end(), [](const auto& Run) { return Run.size() == 1; }), 46);
  EXPECT_EQ(LongestRuns(SecondRuns, 8), (std::vector<size_t>{78, 25, 22, 20, 15, 13, 12, 4}));
  // One module declares 206 names, 205 of them UTF-16, the run of 78 among them.
  std::map<const DeclarationUnit*, std::vector<MadeName>> ByUnit;
  for (const DeclaredName& D : Second) {
    for (const MadeName& M : NamesOf(*D.Record)) ByUnit[D.Unit].push_back(M);
  }
  const auto Largest = std::max_element(ByUnit.begin(), ByUnit.end(),
                                        [](const auto& A, const auto& B) { return A.second.size() < B.second.size(); });
  ASSERT_EQ(Largest->second.size(), 206u);
  EXPECT_EQ(std::count_if(Largest->second.begin(), Largest->second.end(), [](const MadeName& M) { return M.Narrow; }),
            1);
}

// Every constant of one text holds one name; the texts declared more than
// once are exactly the catalogue's.
TEST_F(NameConstantTest, ConstantsOfOneTextHoldOneName) {
  const std::vector<MadeName> First = AllNames(RunPart(1));
  const std::vector<MadeName> Second = AllNames(RunPart(2));
  for (const std::vector<MadeName>* Names : {&First, &Second}) {
    std::map<std::u16string, uint64_t> ByText;
    for (const MadeName& M : *Names) {
      std::u16string Folded = M.Text;
      for (char16_t& Unit : Folded) Unit = (Unit >= u'a' && Unit <= u'z') ? char16_t(Unit - 32) : Unit;
      const auto [At, Fresh] = ByText.emplace(Folded, M.Name.ToWord());
      EXPECT_EQ(At->second, M.Name.ToWord()) << "two names of one text";
    }
    // As many names as texts: distinct texts never meet in one name.
    EXPECT_EQ(CountByName(*Names).size(), ByText.size());
  }
  // First part: 84 texts declared two to four times, every other text once.
  std::map<int32_t, int32_t> Repeats;
  for (const auto& [Word, Count] : CountByName(First)) {
    if (Count > 1) ++Repeats[Count];
  }
  int32_t Repeated = 0;
  for (const auto& [Times, Texts] : Repeats) {
    EXPECT_GE(Times, 2);
    EXPECT_LE(Times, 4);
    Repeated += Texts;
  }
  EXPECT_EQ(Repeated, 84);
  // Second part: 367 texts; one 8-bit text 15 times (the first part holds it
  // too), one UTF-16 text 9 times and one 5 times, four texts 4 times, three
  // 3 times, three twice.
  const std::map<uint64_t, int32_t> SecondCounts = CountByName(Second);
  EXPECT_EQ(SecondCounts.size(), 367u);
  std::map<int32_t, int32_t> SecondRepeats;
  uint64_t Fifteen = 0;
  for (const auto& [Word, Count] : SecondCounts) {
    if (Count > 1) ++SecondRepeats[Count];
    if (Count == 15) Fifteen = Word;
  }
  EXPECT_EQ(SecondRepeats, (std::map<int32_t, int32_t>{{2, 3}, {3, 3}, {4, 4}, {5, 1}, {9, 1}, {15, 1}}));
  const std::map<uint64_t, int32_t> FirstCounts = CountByName(First);
  ASSERT_TRUE(FirstCounts.count(Fifteen));
  EXPECT_EQ(FirstCounts.at(Fifteen), 1);
  for (const MadeName& M : Second) {
    if (M.Name.ToWord() == Fifteen) {
      EXPECT_TRUE(M.Narrow);
    }
  }
}

TEST_F(NameConstantTest, ModulesThatUseOneSetDeclareItInOneOrder) {
  const std::vector<DeclaredName> First = RunPart(1);
  const auto FirstRuns = Runs(First);
  auto RunOf = [](const std::vector<std::vector<const DeclaredName*>>& Found, size_t Length, size_t Which = 0) {
    std::vector<std::vector<MadeName>> Matching;
    for (const auto& Run : Found) {
      if (Run.size() != Length) continue;
      std::vector<MadeName> Names;
      for (const DeclaredName* D : Run) {
        for (const MadeName& M : NamesOf(*D->Record)) Names.push_back(M);
      }
      Matching.push_back(Names);
    }
    return Which < Matching.size() ? Matching[Which] : std::vector<MadeName>{};
  };
  auto Words = [](const std::vector<MadeName>& Names) {
    std::set<uint64_t> Out;
    for (const MadeName& M : Names) Out.insert(M.Name.ToWord());
    return Out;
  };
  auto Shared = [](const std::set<uint64_t>& A, const std::set<uint64_t>& B) {
    return std::count_if(A.begin(), A.end(), [&B](uint64_t W) { return B.count(W) != 0; });
  };
  // The runs of 39 and 30 UTF-16 names: 30 texts in the same order.
  const std::vector<MadeName> Long = RunOf(FirstRuns, 39), Short = RunOf(FirstRuns, 30);
  ASSERT_EQ(Long.size(), 39u);
  ASSERT_EQ(Short.size(), 30u);
  for (const MadeName& M : Long) EXPECT_FALSE(M.Narrow);
  std::vector<uint64_t> InLong, InShort;
  const std::set<uint64_t> ShortWords = Words(Short);
  for (const MadeName& M : Long) {
    if (ShortWords.count(M.Name.ToWord())) InLong.push_back(M.Name.ToWord());
  }
  for (const MadeName& M : Short) InShort.push_back(M.Name.ToWord());
  EXPECT_EQ(InLong, InShort);
  // The mesh modules' 8-bit sets (in the runs of 47 and 25) share 14 texts;
  // the run of 47 holds the editable mesh's attribute names.
  const std::vector<MadeName> Mesh = RunOf(FirstRuns, 47), Conversion = RunOf(FirstRuns, 25);
  EXPECT_EQ(Shared(Words(Mesh), Words(Conversion)), 14);
  const char* const Attributes[] = {
      MeshAttributeNames::Position,        MeshAttributeNames::CornerSharpness, MeshAttributeNames::TextureCoordinate,
      MeshAttributeNames::Normal,          MeshAttributeNames::Tangent,         MeshAttributeNames::BinormalSign,
      MeshAttributeNames::Color,           MeshAttributeNames::IsHard,          MeshAttributeNames::CreaseSharpness,
      MeshAttributeNames::Binormal,        MeshAttributeNames::Center,          MeshAttributeNames::MaterialSlotName,
      MeshAttributeNames::MaterialAssetName, MeshAttributeNames::SectionFlagA,  MeshAttributeNames::SectionFlagB};
  const std::set<uint64_t> MeshWords = Words(Mesh);
  for (const char* Attribute : Attributes) {
    InternedName Name;
    InternedName::InitFromNarrowText(Name, Attribute, NameMode::FindOnly);
    EXPECT_TRUE(MeshWords.count(Name.ToWord())) << Attribute;
  }
  for (const MadeName& M : Mesh) EXPECT_TRUE(M.Narrow);
  // 32 texts of the named records are plain constants as well.
  std::set<uint64_t> OnlyRecords, Plain;
  for (const DeclaredName& D : First) {
    for (const MadeName& M : NamesOf(*D.Record)) {
      if (M.Form == NameForm::NamedRef) OnlyRecords.insert(M.Name.ToWord());
      if (M.Form == NameForm::Plain) Plain.insert(M.Name.ToWord());
    }
  }
  EXPECT_EQ(Shared(OnlyRecords, Plain), 32);
  // The second part's set of four UTF-16 texts: four runs of four, one order.
  const std::vector<DeclaredName> Second = RunPart(2);
  const auto SecondRuns = Runs(Second);
  std::map<std::vector<uint64_t>, int32_t> FourRuns;
  for (const auto& Run : SecondRuns) {
    if (Run.size() != 4) continue;
    std::vector<uint64_t> Order;
    for (const DeclaredName* D : Run) Order.push_back(NamesOf(*D->Record)[0].Name.ToWord());
    ++FourRuns[Order];
  }
  EXPECT_EQ(std::count_if(FourRuns.begin(), FourRuns.end(), [](const auto& R) { return R.second == 4; }), 1);
}

// Only the named shared references (and their copies) register an exit step,
// which releases the target; every other name constant registers none.
TEST_F(NameConstantTest, OnlyNamedReferencesHaveAnExitStep) {
  std::map<NameForm, std::set<size_t>> Added;
  RunModuleStepsOneByOne([&Added](const DeclarationUnit& U, int32_t s, size_t ExitSteps) {
    if (U.Steps[s].Kind == DeclarationKind::Name) Added[U.Names[U.Steps[s].Row].Form].insert(ExitSteps);
  });
  for (const auto& [Form, Counts] : Added) {
    const bool Owns = Form == NameForm::NamedRef || Form == NameForm::NamedRefCopy;
    EXPECT_EQ(Counts, std::set<size_t>{Owns ? 1u : 0u}) << int(Form);
  }
  EXPECT_EQ(Added.size(), 7u);
}

TEST_F(NameConstantTest, TableSlotsCopiedFromEarlierConstantsHoldTheirNames) {
  const std::vector<DeclaredName> First = RunPart(1);
  int32_t Tables = 0;
  for (const DeclaredName& D : First) {
    const NameDeclaration& R = *D.Record;
    if (R.Form != NameForm::Table || R.Count != 34) continue;
    ++Tables;
    ASSERT_NE(R.From, nullptr);
    const auto* Slots = static_cast<const InternedName*>(R.Global);
    std::vector<int32_t> Copied;
    for (int32_t i = 0; i < R.Count; ++i) {
      if (!R.From[i]) continue;
      Copied.push_back(i);
      EXPECT_EQ(Slots[i], *static_cast<const InternedName*>(R.From[i]));
      EXPECT_FALSE(Slots[i].IsNone()) << "the constant it copies was declared before it";
    }
    EXPECT_EQ(Copied, (std::vector<int32_t>{0, 2}));
    std::set<uint64_t> Distinct;
    for (int32_t i = 0; i < R.Count; ++i) Distinct.insert(Slots[i].ToWord());
    EXPECT_EQ(Distinct.size(), 34u);
  }
  EXPECT_EQ(Tables, 1);
}

TEST_F(NameConstantTest, CopiesOfNamedRecordsHoldTheNameAndShareTheTarget) {
  const std::vector<DeclaredName> First = RunPart(1);
  int32_t Copies = 0;
  for (const DeclaredName& D : First) {
    if (D.Record->Form != NameForm::NamedRefCopy) continue;
    ++Copies;
    const auto* Copy = static_cast<const NamedSharedRef*>(D.Record->Global);
    const auto* Source = static_cast<const NamedSharedRef*>(D.Record->From[0]);
    EXPECT_NE(Copy, Source);
    EXPECT_EQ(Copy->Name, Source->Name);
  }
  EXPECT_EQ(Copies, 3);
  // A source holding a target when its copy is declared shares it.
  // Static: the journal runs their exit steps after the test body.
  alignas(NamedSharedRef) static unsigned char SourceStorage[sizeof(NamedSharedRef)];
  alignas(NamedSharedRef) static unsigned char CopyStorage[sizeof(NamedSharedRef)];
  const void* From[] = {SourceStorage};
  const NameDeclaration Source{SourceStorage, NameForm::NamedRef, true, 1, "NameTestNamedTarget", nullptr, nullptr};
  const NameDeclaration Copy{CopyStorage, NameForm::NamedRefCopy, true, 1, nullptr, From, nullptr};
  DeclareName(Source);
  auto& Held = *reinterpret_cast<NamedSharedRef*>(SourceStorage);
  Held.Target = SharedRef<NamedObject, RefMode::Plain>(new NamedObject);
  DeclareName(Copy);
  const auto& Copied = *reinterpret_cast<NamedSharedRef*>(CopyStorage);
  EXPECT_EQ(Copied.Name, Held.Name);
  EXPECT_EQ(Copied.Target.Get(), Held.Target.Get());
  EXPECT_EQ(Held.Target.GetSharedReferenceCount(), 2);
  // Both registered their exit steps: the journal releases both references.
}

TEST_F(NameConstantTest, IndexedRecordsTakeConsecutiveIndicesFromTheirCounter) {
  const std::vector<DeclaredName> Second = RunPart(2);
  std::vector<const NameDeclaration*> Indexed;
  for (const DeclaredName& D : Second) {
    if (D.Record->Form == NameForm::Indexed) Indexed.push_back(D.Record);
  }
  ASSERT_EQ(Indexed.size(), 3u);
  const uint8_t First = static_cast<const IndexedName*>(Indexed[0]->Global)->Index;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Indexed[i]->Counter, Indexed[0]->Counter) << "one module counter";
    EXPECT_EQ(static_cast<const IndexedName*>(Indexed[i]->Global)->Index, uint8_t(First + i));
  }
  EXPECT_EQ(*Indexed[0]->Counter, uint8_t(First + 3));
  // A fourth record run after them takes the next index.
  IndexedName Fourth{};
  const NameDeclaration Next{&Fourth, NameForm::Indexed, false, 1, u"NameTestFourthIndexed", nullptr,
                             Indexed[0]->Counter};
  DeclareName(Next);
  EXPECT_EQ(Fourth.Index, uint8_t(First + 3));
  EXPECT_EQ(Fourth.Name, InternedName(u"NameTestFourthIndexed"));
}

TEST_F(NameConstantTest, FindOrAddOfATextAlreadyHeldGivesTheFirstNameAndAddsNothing) {
  InternedName First, Again, Table[2];
  const NameDeclaration Plain{&First, NameForm::Plain, true, 1, "NameTestHeldText", nullptr, nullptr};
  DeclareName(Plain);
  const uint32_t Count = GetNameTableCount();
  const NameDeclaration Wide{&Again, NameForm::Temporary, false, 1, u"NAMETESTHELDTEXT", nullptr, nullptr};
  const void* Texts[] = {u"nametestheldtext", u"NameTestHeldText"};
  const NameDeclaration Slots{Table, NameForm::Table, false, 2, Texts, nullptr, nullptr};
  const size_t Steps = GetExitJournal().size();
  DeclareName(Wide);
  DeclareName(Slots);
  EXPECT_EQ(Again, First);
  EXPECT_EQ(Table[0], First);
  EXPECT_EQ(Table[1], First);
  EXPECT_EQ(GetNameTableCount(), Count);
  EXPECT_EQ(GetExitJournal().size(), Steps) << "a name constant has no exit step";
  // The table keeps the first spelling.
  EXPECT_EQ(std::u16string(First.GetPlainText()), u"NameTestHeldText");
}

// The platform module's two key names are what the platform feature test
// compares an entry's key with: an entry keyed by the empty-entry name
// describes no platform, one keyed by the stand-in's name does.
TEST_F(NameConstantTest, ThePlatformKeyNamesAreTheKeysTheFeatureTestCompares) {
  const std::vector<DeclaredName> First = RunPart(1);
  InternedName Empty, StandIn;
  int32_t Found = 0;
  for (const DeclaredName& D : First) {
    if (D.Record->Form != NameForm::Plain || !D.Record->Narrow) continue;
    const std::u16string Text = TextOf(D.Record->Text, true);
    const std::string Empty8(PlatformKeyNames::EmptyEntry), StandIn8(PlatformKeyNames::StandIn);
    InternedName* Key = Text == std::u16string(Empty8.begin(), Empty8.end())       ? &Empty
                        : Text == std::u16string(StandIn8.begin(), StandIn8.end()) ? &StandIn
                                                                                   : nullptr;
    if (!Key) continue;
    *Key = NamesOf(*D.Record)[0].Name;
    ++Found;
  }
  ASSERT_EQ(Found, 2);
  EXPECT_EQ(Empty.ToWord(), EmptyPlatformIdentity);
  ScopedPlatformFeatures Scope;
  constexpr int32_t Code = 11;  // decided by the key alone
  Scope.SetEntry(Code, Empty.ToWord(), 0);
  EXPECT_FALSE(IsPlatformFeatureSupported(Code));
  Scope.SetEntry(Code, StandIn.ToWord(), 0);
  EXPECT_TRUE(IsPlatformFeatureSupported(Code));
}

}  // namespace
