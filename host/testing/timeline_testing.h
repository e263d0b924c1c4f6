#pragma once
// A holder's template stored and loaded again through the timeline
// templates' stored form (SerializeTimelineTemplate).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/containers/string.h"
#include "host/io/archive.h"
#include "host/io/format_version.h"
#include "host/world/timeline_player.h"

struct StoredTimelineTemplate {
  TimelineTemplateHolder Loaded;
  bool LoadError = false;
  // The version recorded in front of the template's fields for the key
  // asked about (0: the template did not declare it).
  int32_t RecordedVersion = 0;
  std::vector<uint8_t> Bytes;
};

inline StoredTimelineTemplate StoreAndLoadTimelineTemplate(TimelineTemplateHolder& Holder, const Guid& Key) {
  StoredTimelineTemplate Result;
  MemoryWriter Writer(Result.Bytes);
  SerializeTimelineTemplate(Writer, Holder);
  MemoryReader Reader(Result.Bytes);
  SerializeTimelineTemplate(Reader, Result.Loaded);
  Result.LoadError = Reader.HasError();
  // The stored form: the structure's name, then the version table.
  MemoryReader Versions(Result.Bytes);
  String Name;
  Versions.SerializeString(Name);
  Versions.SerializeFormatVersionTable();
  if (!Versions.HasError()) Result.RecordedVersion = Versions.GetFormatVersion(Key);
  return Result;
}

// Stores and loads Holder's template, expecting it back as a T (T's own
// structure, derived from Super's) that recorded the newest registered
// version of Key; null after a failed expectation. Stored keeps the result.
template <typename T>
T* ExpectStoredTemplateLoadsAs(TimelineTemplateHolder& Holder, const Guid& Key, const ReflectedStruct* Super,
                               StoredTimelineTemplate& Stored) {
  Stored = StoreAndLoadTimelineTemplate(Holder, Key);
  EXPECT_FALSE(Stored.LoadError);
  const FormatVersion* Registered = FormatVersion::Find(Key);
  EXPECT_NE(Registered, nullptr);
  if (Registered) {
    EXPECT_EQ(Stored.RecordedVersion, Registered->Version);
  }
  auto* Loaded = dynamic_cast<T*>(Stored.Loaded.Template.get());
  EXPECT_NE(Loaded, nullptr);
  if (!Loaded) return nullptr;
  EXPECT_EQ(Stored.Loaded.Flags, 3);
  EXPECT_EQ(Loaded->GetStruct(), T::StaticStruct());
  EXPECT_EQ(Loaded->GetStruct()->GetSuperStruct(), Super);
  return Loaded;
}
