#pragma once
// ImageSequenceFrameCache: a loader's own least-recently-used cache of
// decoded frames, holding at most Capacity frames. Not locked: its loader's
// lock guards it.
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "core/containers/hash_map.h"
#include "media/image_sequence/frame_types.h"

class ImageSequenceFrameCache {
 public:
  ImageSequenceFrameCache() = default;
  ~ImageSequenceFrameCache() { FreeNodes(); }
  ImageSequenceFrameCache(const ImageSequenceFrameCache&) = delete;
  ImageSequenceFrameCache& operator=(const ImageSequenceFrameCache&) = delete;

  // Drops every frame and sets the capacity.
  void Reset(int32_t NewCapacity);
  // The frame of Index, made the most recently used; null when not cached.
  const ImageSequenceFrameRef* Find(int32_t Index);
  // Caches Frame as the newest; a full cache first drops its oldest frame.
  // An index already held gets the new frame.
  void Add(int32_t Index, const ImageSequenceFrameRef& Frame);
  // Appends the cached indices (in no particular order).
  void CollectFrames(DynArray<int32_t>& Out) const;

  int32_t GetCount() const { return Entries.GetCount(); }
  int32_t GetCapacity() const { return Capacity; }

 private:
  struct Node {
    int32_t Index = 0;
    Node* Older = nullptr;
    Node* Newer = nullptr;
    ImageSequenceFrameRef Frame;
  };
  void Unlink(Node* Entry);
  void LinkNewest(Node* Entry);
  void FreeNodes();

  HashMap<int32_t, Node*> Entries;
  Node* Oldest = nullptr;
  Node* Newest = nullptr;
  int32_t Capacity = 1;
};
