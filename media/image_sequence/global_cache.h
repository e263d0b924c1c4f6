#pragma once
// ImageSequenceGlobalCache: one byte-limited least-recently-used cache of
// decoded frames shared by every open sequence. Frames are keyed by the
// sequence's key and the frame index; one recency list runs over all
// sequences and one within each. Every operation takes the cache's own
// lock (a loader calls in while holding its lock, never the other way).
#include <cstdint>

#include "core/containers/hash_map.h"
#include "host/text/names.h"
#include "media/image_sequence/frame_types.h"
#include "platform/critical_section.h"

struct ImageSequenceFrameKey {
  InternedName Sequence;
  int32_t Index = 0;
  friend bool operator==(const ImageSequenceFrameKey&, const ImageSequenceFrameKey&) = default;
};
inline uint32_t GetKeyHash(const ImageSequenceFrameKey& Key) {
  return HashCombine(GetKeyHash(Key.Sequence), uint32_t(Key.Index));
}

class ImageSequenceGlobalCache {
 public:
  explicit ImageSequenceGlobalCache(uint64_t MaximumBytes = 0);
  ~ImageSequenceGlobalCache();
  ImageSequenceGlobalCache(const ImageSequenceGlobalCache&) = delete;
  ImageSequenceGlobalCache& operator=(const ImageSequenceGlobalCache&) = delete;

  // Sets the byte limit and evicts down to it.
  void SetMaximumSize(uint64_t Bytes);
  uint64_t GetMaximumSize() const;
  int64_t GetCurrentSize() const;
  int32_t GetCount() const;

  // A new reference to the cached frame, made the most recently used; empty
  // when not cached.
  ImageSequenceFrameRef Find(InternedName Sequence, int32_t Index);
  // Caches Frame, evicting the least recently used frames of any sequence
  // to make room; a frame larger than the limit is not cached (false). A
  // frame already cached under the same key is replaced.
  bool Insert(InternedName Sequence, int32_t Index, const ImageSequenceFrameRef& Frame);
  // Appends the cached indices of Sequence, newest first.
  void CollectFrames(InternedName Sequence, DynArray<int32_t>& Out) const;

 private:
  struct Node {
    int32_t Index = 0;
    ImageSequenceFrameRef Frame;
    Node* Older = nullptr;
    Node* Newer = nullptr;
    Node* SequenceOlder = nullptr;
    Node* SequenceNewer = nullptr;
  };
  static int64_t SizeOf(const Node* Entry);
  void LinkNode(InternedName Sequence, Node* Entry);
  void UnlinkNode(InternedName Sequence, Node* Entry);
  // Evicts until Extra more bytes fit under the limit.
  void EnforceLimit(uint64_t Extra);
  void RemoveNode(InternedName Sequence, Node* Entry);

  mutable CriticalSection Lock{4000};
  Node* Oldest = nullptr;
  Node* Newest = nullptr;
  HashMap<InternedName, Node*> SequenceHeads;
  HashMap<Node*, InternedName> SequenceTails;
  HashMap<ImageSequenceFrameKey, Node*> Frames;
  int64_t CurrentSize = 0;
  uint64_t MaximumSize = 0;
};
