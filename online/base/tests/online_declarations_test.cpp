/*
 * Checks the shared names, keys, texts and fixed feature names that the online code declares as
 * globals. Each group is collected into a set whose final size must equal the number of entries
 * listed, so two entries with the same value make a test fail. The fixed names are fetched by
 * index through FixedNameGetter, including indices outside the range.
 */
#include <gtest/gtest.h>

#include "host/testing/text_testing.h"

#include <set>
#include <string>

#include "online/base/online_declarations.h"

namespace {


TEST(OnlineDeclarations, AreReadyAndDistinctBeforeMain) {
  std::set<uint64_t> Words;
  for (const InternedName* Name :
       {&OnlinePartySessionName, &OnlineServerNameSetting, &OnlineMapNameSetting, &OnlineGameModeSetting}) {
    EXPECT_FALSE(Name->IsNone());
    const String Text = Name->ToString();
    // FindOnly looks the text up without adding it, so a match shows that the name was already in
    // the table and was not created by this check.
    EXPECT_EQ(InternedName(Text.GetText(), NameMode::FindOnly), *Name) << "in the name table";
    Words.insert(Name->ToWord());
  }
  EXPECT_EQ(Words.size(), 4u);

  std::set<std::u16string> Keys;
  for (const String* Key :
       {&OnlineSearchKeywordKey, &OnlineSearchEmptyKey, &OnlineSearchNonEmptyKey, &OnlineMaxPlayersKey,
        &OnlinePlayerCountKey, &OnlineRegionKey, &OnlineDedicatedKey, &OnlineSearchLobbiesKey, &OnlineMatchStateKey,
        &OnlineSearchPresenceKey, &OnlineSessionSecureKey, &OnlineSessionKindKey, &OnlineSearchMinSlotsKey,
        &OnlineBuildVersionKey}) {
    EXPECT_FALSE(Key->IsEmpty());
    Keys.insert(Text(*Key));
  }
  // The count must be changed together with the list above.
  EXPECT_EQ(Keys.size(), 14u);

  std::set<std::u16string> Shown;
  for (const DisplayText* Entry : {&OnlinePresenceOnlineText, &OnlinePresenceOfflineText, &OnlinePresenceAwayText,
                                   &OnlinePresenceBusyText, &OnlineServiceUnavailableText, &OnlineNotSignedInText}) {
    EXPECT_FALSE(Entry->IsEmpty());
    EXPECT_NE(std::u16string(Entry->GetKey()), u"");
    Shown.insert(Text(Entry->ToString()));
  }
  EXPECT_EQ(Shown.size(), 6u);
  // The away text uses its own wording as its namespace, and this pins that down.
  EXPECT_EQ(std::u16string(OnlinePresenceAwayText.GetNamespace()), std::u16string(OnlinePresenceAwayText.GetText()));
}

TEST(OnlineDeclarations, EveryFeatureHasItsOwnFixedNameAndOthersNone) {
  std::set<std::u16string> Names;
  // Walks every value below Count, so a feature added before Count is checked without changing the
  // test.
  for (int32_t Index = 0; Index < int32_t(OnlineFixedName::Count); ++Index) {
    const String Name = FixedNameGetter(OnlineFixedName(Index));
    EXPECT_FALSE(Name.IsEmpty()) << Index;
    Names.insert(Text(Name));
  }
  EXPECT_EQ(Names.size(), size_t(OnlineFixedName::Count));
  EXPECT_TRUE(FixedNameGetter(OnlineFixedName::Count).IsEmpty());
  // Values just outside both ends of the range, Count and -1, must give an empty name.
  EXPECT_TRUE(FixedNameGetter(OnlineFixedName(-1)).IsEmpty());
}

}  // namespace
