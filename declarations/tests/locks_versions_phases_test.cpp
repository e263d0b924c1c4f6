// The host modules' locks, data-format versions and phase-5 callbacks, in
// both parts: the figures typed by hand, compared with what the
// declarations built and registered.
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "declarations/common/startup_globals.h"
#include "declarations/tests/declaration_fixture.h"
#include "host/io/format_version.h"
#include "host/startup/modules.h"

namespace {

// Collects the lock, version and phase-callback declarations of one part into lists and checks
// their counts, contents and registrations. The set-up runs the declarations before each test, so
// the globals behind the collected pointers are already built when a test reads them. Collect
// sorts the rows by kind, and two tally helpers turn the lists into maps that are compared with
// typed figures. The lists hold bare pointers to declaration rows and global storage, so running
// the exit steps changes what a test sees through them.
struct PartGlobals {
  std::vector<const CriticalSection*> Locks;
  std::vector<const DeclaredLockObject*> Objects;
  std::vector<const OtherGlobalRecord*> Versions;
  std::vector<const PhaseCallbackDeclaration*> Phases;
};

class LocksVersionsPhasesTest : public DeclarationTest {
 protected:
  void SetUp() override {
    DeclarationTest::SetUp();
    RunAll();
  }
  // Each list keeps the order in which the steps are visited, which the check for adjacent tokens
  // relies on. Other globals of a kind not named here are dropped.
  static PartGlobals Collect(int32_t Part) {
    PartGlobals Out;
    VisitPartSteps(Part, DeclarationKind::PhaseCallback, [&Out](const DeclarationUnit& U, uint16_t Row) {
      Out.Phases.push_back(&U.PhaseCallbacks[Row]);
    });
    VisitPartSteps(Part, DeclarationKind::OtherGlobal, [&Out](const DeclarationUnit& U, uint16_t Row) {
      const OtherGlobalRecord& R = U.Others[Row];
      // Storage is untyped, so the record's kind has to select the cast. Versions are kept as
      // whole records because the tests also need their number, text and source key.
      if (R.Kind == OtherGlobalKind::Lock) Out.Locks.push_back(static_cast<const CriticalSection*>(R.Storage));
      if (R.Kind == OtherGlobalKind::LockObject) Out.Objects.push_back(static_cast<const DeclaredLockObject*>(R.Storage));
      if (R.Kind == OtherGlobalKind::FormatVersion) Out.Versions.push_back(&R);
    });
    return Out;
  }
  // A shape that does not occur gets no entry, so comparing the whole map also shows that no
  // unexpected shape is present.
  static std::map<LockObjectShape, int32_t> Shapes(const PartGlobals& G) {
    std::map<LockObjectShape, int32_t> Out;
    for (const DeclaredLockObject* O : G.Objects) ++Out[O->Shape];
    return Out;
  }
  // Maps a version number to how many records carry it: {0, 6} stands for six records of version
  // 0.
  static std::map<int32_t, int32_t> VersionHistogram(const PartGlobals& G) {
    std::map<int32_t, int32_t> Out;
    for (const OtherGlobalRecord* R : G.Versions) ++Out[R->Number];
    return Out;
  }
};

using S = LockObjectShape;

TEST_F(LocksVersionsPhasesTest, LockCountsAndShapes) {
  const PartGlobals First = Collect(1), Second = Collect(2);
  EXPECT_EQ(First.Locks.size(), 48u);
  EXPECT_EQ(Shapes(First), (std::map<S, int32_t>{{S::A, 1}, {S::B, 1}, {S::C, 1}, {S::D, 1}, {S::E, 2},
                                                 {S::F, 1}, {S::G, 1}, {S::H, 1}}));
  // The shapes above add up to 1+1+1+1+2+1+1+1 = 9 objects, and 48 + 9 = 57.
  EXPECT_EQ(First.Locks.size() + First.Objects.size(), 57u);
  EXPECT_EQ(Second.Locks.size(), 12u);
  EXPECT_EQ(Shapes(Second), (std::map<S, int32_t>{{S::E, 2}, {S::S3, 2}}));
  // Every lock gets spin count 4000, alone or in its object.
  for (const PartGlobals* G : {&First, &Second}) {
    for (const CriticalSection* Lock : G->Locks) EXPECT_EQ(Lock->GetSpinCount(), 4000u);
    for (const DeclaredLockObject* O : G->Objects) {
      EXPECT_EQ(O->Lock.GetSpinCount(), 4000u);
      // All four words are read for every shape, including S3, whose cleared count is given below
      // as 3; its fourth word must read zero as well.
      for (int32_t w = 0; w < 4; ++w) EXPECT_EQ(O->Words[w], 0u);
      // The sets start empty and own no storage.
      EXPECT_TRUE(O->Set.IsEmpty());
      EXPECT_EQ(O->Set.GetBucketCount(), 0);
    }
  }
  EXPECT_EQ(GetLockObjectClearedWords(S::E), 4);
  EXPECT_EQ(GetLockObjectClearedWords(S::S3), 3);
  for (const DeclaredLockObject* O : First.Objects) {
    SCOPED_TRACE(int(O->Shape));
    // Only shapes A and B carry a class table; for the other shapes of the first part the pointer
    // must be null.
    EXPECT_EQ(O->ClassTable, O->Shape == S::A ? &LockObjectClassTableA
                             : O->Shape == S::B ? &LockObjectClassTableB
                                                : nullptr);
    if (O->Shape == S::A) {
      EXPECT_EQ(O->SecondLock.GetSpinCount(), 4000u);
    }
    if (O->Shape == S::H) {
      // Two pointers into the object itself.
      EXPECT_EQ(O->Inner[0], &O->InnerFields[0]);
      EXPECT_EQ(O->Inner[1], &O->InnerFields[1]);
      EXPECT_NE(O->Inner[0], O->Inner[1]);
    }
  }
}

TEST_F(LocksVersionsPhasesTest, FormatVersionsByVersionEachWithItsOwnKey) {
  const PartGlobals First = Collect(1), Second = Collect(2);
  EXPECT_EQ(VersionHistogram(First),
            (std::map<int32_t, int32_t>{{0, 6}, {1, 7}, {2, 2}, {3, 2}, {4, 2}, {5, 1}, {6, 1}, {7, 1}, {10, 3},
                                        {11, 1}, {12, 1}, {14, 1}, {17, 1}, {30, 1}, {31, 1}, {37, 2}, {38, 1},
                                        {43, 1}}));
  EXPECT_EQ(First.Versions.size(), 35u);
  EXPECT_EQ(VersionHistogram(Second), (std::map<int32_t, int32_t>{{1, 3}, {2, 2}, {4, 1}, {5, 1}, {17, 1}}));
  EXPECT_EQ(Second.Versions.size(), 8u);
  // Both sets span the two parts, so a key or name used once in each part fails too. Keys are
  // compared by their 16 bytes, names by the address of the literal.
  std::set<std::vector<uint8_t>> Keys;
  std::set<const char16_t*> Names;
  for (const PartGlobals* G : {&First, &Second}) {
    for (const OtherGlobalRecord* R : G->Versions) {
      // The key global holds the constant's key, under which the registry
      // keeps the version and the name literal (version 0 like any other).
      EXPECT_EQ(std::memcmp(R->Storage, R->Source, sizeof(Guid)), 0);
      const Guid& Key = *static_cast<const Guid*>(R->Storage);
      EXPECT_TRUE(Key.IsValid());
      const FormatVersion* Registered = FormatVersion::Find(Key);
      // Stops the test here, since the next checks read through the pointer.
      ASSERT_NE(Registered, nullptr);
      EXPECT_EQ(Registered->Version, R->Number);
      EXPECT_EQ(Registered->Name, R->Text);
      const auto* Bytes = static_cast<const uint8_t*>(R->Storage);
      // The insertion reports false for a key that is already in the set, which is how a duplicate
      // shows.
      EXPECT_TRUE(Keys.insert(std::vector<uint8_t>(Bytes, Bytes + 16)).second);
      EXPECT_TRUE(Names.insert(R->Text).second);
    }
  }
}

TEST_F(LocksVersionsPhasesTest, KeyGlobalsAreClearedAtExit) {
  // The record is a row of the declaration table, so it can still be used after the exit steps
  // have cleared the key it points to.
  const OtherGlobalRecord* R = Collect(2).Versions[0];
  RunExitJournal();
  const uint8_t Zero[16] = {};
  EXPECT_EQ(std::memcmp(R->Storage, Zero, 16), 0);
  // The journal is opened again before anything is declared, because the new declarations register
  // exit steps of their own.
  OpenExitJournal();
  RunAll();
  // Declaring a second time fills the cleared global again from its source key.
  EXPECT_EQ(std::memcmp(R->Storage, R->Source, 16), 0);
}

TEST_F(LocksVersionsPhasesTest, PhaseCallbacksAtPhaseFiveWithDistinctTokens) {
  const PartGlobals First = Collect(1), Second = Collect(2);
  EXPECT_EQ(First.Phases.size(), 32u);
  EXPECT_EQ(Second.Phases.size(), 24u);
  ModuleRegistry& Modules = GetModuleRegistry();
  std::set<const uint8_t*> Tokens;
  std::set<void (*)()> Callbacks;
  // Counts callbacks whose token lies exactly one byte after that of the callback before it in the
  // same part. The first callback of a part has no predecessor and adds nothing.
  int32_t Adjacent = 0;
  for (const PartGlobals* G : {&First, &Second}) {
    for (size_t i = 0; i < G->Phases.size(); ++i) {
      const PhaseCallbackDeclaration& P = *G->Phases[i];
      EXPECT_EQ(Modules.FindPhaseCallbackPhase(P.Token), 5);
      EXPECT_TRUE(Tokens.insert(P.Token).second);
      EXPECT_TRUE(Callbacks.insert(P.Callback).second);
      // Tokens of one module are often adjacent bytes, and still distinct.
      Adjacent += i && P.Token == G->Phases[i - 1]->Token + 1;
    }
  }
  EXPECT_GT(Adjacent, 0);
  // A callback registers its layout; running it twice keeps one entry.
  const int32_t Before = StaticTypeLayout::GetRegisteredCount();
  First.Phases[0]->Callback();
  const int32_t After = StaticTypeLayout::GetRegisteredCount();
  First.Phases[0]->Callback();
  EXPECT_EQ(StaticTypeLayout::GetRegisteredCount(), After);
  // The first call adds one layout, or none if it was registered earlier, so only an upper bound
  // is checked here.
  EXPECT_LE(After - Before, 1);
}

}  // namespace
