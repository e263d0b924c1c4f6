#pragma once
// What objects report about themselves besides their data: the memory they
// account for (ResourceSizeRecord, filled by GetResourceSize and the
// objects' own additions) and the searchable tags of assets (ObjectTag).
//
// Threads: the main thread.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/string.h"
#include "host/text/names.h"

class ReflectedObject;

// Bytes an object accounts for: its own memory, and memory it holds for
// the renderer or other users.
struct ResourceSizeRecord {
  int64_t DedicatedBytes = 0;
  int64_t SharedBytes = 0;
};

// The base amount of an object: its class's instance size, added to the
// dedicated bytes.
void GetBaseResourceSize(const ReflectedObject& Object, ResourceSizeRecord& Out);

// One searchable tag of an asset: a name, its value as text, and its kind.
struct ObjectTag {
  InternedName Name;
  String Value;
  int64_t Kind = 0;
};
inline constexpr int64_t ObjectTagKindNumber = 2;

// The base tags of an object: its class name (kind 0).
void AppendBaseTags(const ReflectedObject& Object, DynArray<ObjectTag>& Out);
