#pragma once
// A holder's template stored and loaded again through the timeline
// templates' stored form (SerializeTimelineTemplate), with the format
// version the stored template recorded for one key.
#include <cstdint>
#include <vector>

#include "core/containers/string.h"
#include "host/io/archive.h"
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
