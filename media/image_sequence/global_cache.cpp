/*
 * Holds decoded frames of many sequences under one byte limit. Each node is in the Frames map and
 * on two recency lists, one over everything and one within its sequence; SequenceHeads gives a
 * sequence's newest node, and SequenceTails leads from a sequence's oldest node back to its name.
 * Insert drops a duplicate, evicts from the global oldest end and links the new node, while Find
 * relinks its node as newest. The public operations take Lock, and the private helpers expect it
 * to be held.
 */
#include "media/image_sequence/global_cache.h"

#include <mutex>

ImageSequenceGlobalCache::ImageSequenceGlobalCache(uint64_t MaximumBytes) : MaximumSize(MaximumBytes) {}

ImageSequenceGlobalCache::~ImageSequenceGlobalCache() {
  std::lock_guard Guard(Lock);
  for (Node* Entry = Oldest; Entry;) {
    Node* Next = Entry->Newer;
    delete Entry;
    Entry = Next;
  }
  Oldest = Newest = nullptr;
  CurrentSize = 0;
  SequenceHeads.Empty();
  SequenceTails.Empty();
  Frames.Empty();
}

// Read again on removal, so a cached frame's UncompressedSize must not change, or CurrentSize
// would drift.
int64_t ImageSequenceGlobalCache::SizeOf(const Node* Entry) {
  return Entry->Frame ? Entry->Frame->Info.UncompressedSize : 0;
}

void ImageSequenceGlobalCache::SetMaximumSize(uint64_t Bytes) {
  std::lock_guard Guard(Lock);
  MaximumSize = Bytes;
  EnforceLimit(0);
}

uint64_t ImageSequenceGlobalCache::GetMaximumSize() const {
  std::lock_guard Guard(Lock);
  return MaximumSize;
}

int64_t ImageSequenceGlobalCache::GetCurrentSize() const {
  std::lock_guard Guard(Lock);
  return CurrentSize;
}

int32_t ImageSequenceGlobalCache::GetCount() const {
  std::lock_guard Guard(Lock);
  return Frames.GetCount();
}

// Appends to both lists together, which keeps their relative order equal; EnforceLimit relies on
// this to find the global oldest node in SequenceTails.
void ImageSequenceGlobalCache::LinkNode(InternedName Sequence, Node* Entry) {
  Entry->Older = Newest;
  Entry->Newer = nullptr;
  (Newest ? Newest->Newer : Oldest) = Entry;
  Newest = Entry;

  Node** Head = SequenceHeads.Find(Sequence);
  Entry->SequenceOlder = Head ? *Head : nullptr;
  Entry->SequenceNewer = nullptr;
  if (Entry->SequenceOlder) {
    Entry->SequenceOlder->SequenceNewer = Entry;
  } else {
    SequenceTails.Add(Entry, Sequence);
  }
  SequenceHeads.Add(Sequence, Entry);
}

// Leaves Frames and CurrentSize alone, so Find can pair it with LinkNode to reorder a node. With
// 3, 4, 5 in a sequence, oldest first, unlinking 3 makes 4 the tail and unlinking 5 makes 4 the
// head.
void ImageSequenceGlobalCache::UnlinkNode(InternedName Sequence, Node* Entry) {
  (Entry->Older ? Entry->Older->Newer : Oldest) = Entry->Newer;
  (Entry->Newer ? Entry->Newer->Older : Newest) = Entry->Older;

  if (Entry->SequenceOlder) {
    Entry->SequenceOlder->SequenceNewer = Entry->SequenceNewer;
  } else {
    SequenceTails.Remove(Entry);
    if (Entry->SequenceNewer) SequenceTails.Add(Entry->SequenceNewer, Sequence);
  }
  if (Entry->SequenceNewer) {
    Entry->SequenceNewer->SequenceOlder = Entry->SequenceOlder;
  } else if (Node** Head = SequenceHeads.Find(Sequence); Head && *Head == Entry) {
    if (Entry->SequenceOlder) {
      *Head = Entry->SequenceOlder;
    } else {
      SequenceHeads.Remove(Sequence);
    }
  }
  Entry->Older = Entry->Newer = Entry->SequenceOlder = Entry->SequenceNewer = nullptr;
}

// Sequence is taken by value because EnforceLimit passes a name stored in SequenceTails, whose
// entry UnlinkNode removes. The size and index are read before the node is deleted.
void ImageSequenceGlobalCache::RemoveNode(InternedName Sequence, Node* Entry) {
  UnlinkNode(Sequence, Entry);
  CurrentSize -= SizeOf(Entry);
  Frames.Remove({Sequence, Entry->Index});
  delete Entry;
}

void ImageSequenceGlobalCache::EnforceLimit(uint64_t Extra) {
  // With a limit of 100, two frames of 40 and Extra 30, the sum 110 evicts one frame, and 70 then
  // fits.
  while (Oldest && uint64_t(CurrentSize) + Extra > MaximumSize) {
    // The oldest node overall is the oldest of its sequence too.
    const InternedName* Sequence = SequenceTails.Find(Oldest);
    if (!Sequence) break;
    RemoveNode(*Sequence, Oldest);
  }
}

ImageSequenceFrameRef ImageSequenceGlobalCache::Find(InternedName Sequence, int32_t Index) {
  std::lock_guard Guard(Lock);
  Node** Found = Frames.Find({Sequence, Index});
  if (!Found) return {};
  Node* Entry = *Found;
  UnlinkNode(Sequence, Entry);
  LinkNode(Sequence, Entry);
  // The caller's reference keeps the frame alive even if it is evicted right after the lock is
  // released.
  return Entry->Frame;
}

bool ImageSequenceGlobalCache::Insert(InternedName Sequence, int32_t Index, const ImageSequenceFrameRef& Frame) {
  if (!Frame) return false;
  const int64_t Size = Frame->Info.UncompressedSize;
  std::lock_guard Guard(Lock);
  // Checked before anything is removed, so a refused frame evicts nothing and leaves a frame held
  // under the same key in place.
  if (Size < 0 || uint64_t(Size) > MaximumSize) return false;
  // A frame already held under this key goes first, so that no node stays
  // linked without its map entry and the size stays the sum of the frames.
  if (Node** Found = Frames.Find({Sequence, Index})) RemoveNode(Sequence, *Found);
  EnforceLimit(uint64_t(Size));
  Node* Entry = new Node{Index, Frame};
  Frames.Add(ImageSequenceFrameKey{Sequence, Index}, Entry);
  LinkNode(Sequence, Entry);
  CurrentSize += Size;
  return true;
}

void ImageSequenceGlobalCache::CollectFrames(InternedName Sequence, DynArray<int32_t>& Out) const {
  std::lock_guard Guard(Lock);
  const Node* const* Head = SequenceHeads.Find(Sequence);
  for (const Node* Entry = Head ? *Head : nullptr; Entry; Entry = Entry->SequenceOlder) Out.Add(Entry->Index);
}
