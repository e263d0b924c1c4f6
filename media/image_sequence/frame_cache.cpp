/*
 * Keeps decoded frames in a hash map from index to node, with the same nodes threaded on a doubly
 * linked list from Oldest to Newest. A hit or an insertion puts its node at the newest end, so
 * eviction simply takes Oldest. The cache owns its nodes, and the map and list must always hold
 * the same ones.
 */
#include "media/image_sequence/frame_cache.h"

// A missing neighbour means Entry sits at that end of the list, so Oldest or Newest moves instead
// of a neighbour's link.
void ImageSequenceFrameCache::Unlink(Node* Entry) {
  (Entry->Older ? Entry->Older->Newer : Oldest) = Entry->Newer;
  (Entry->Newer ? Entry->Newer->Older : Newest) = Entry->Older;
  Entry->Older = Entry->Newer = nullptr;
}

void ImageSequenceFrameCache::LinkNewest(Node* Entry) {
  Entry->Older = Newest;
  Entry->Newer = nullptr;
  (Newest ? Newest->Newer : Oldest) = Entry;
  Newest = Entry;
}

void ImageSequenceFrameCache::FreeNodes() {
  for (Node* Entry = Oldest; Entry;) {
    Node* Next = Entry->Newer;
    delete Entry;
    Entry = Next;
  }
  Oldest = Newest = nullptr;
}

void ImageSequenceFrameCache::Reset(int32_t NewCapacity) {
  FreeNodes();
  Capacity = NewCapacity < 0 ? 0 : NewCapacity;
  // FreeNodes has deleted what the map points to, so the map must be emptied before any lookup.
  Entries.Empty(Capacity);
}

const ImageSequenceFrameRef* ImageSequenceFrameCache::Find(int32_t Index) {
  Node** Found = Entries.Find(Index);
  if (!Found) return nullptr;
  Node* Entry = *Found;
  if (Entry != Newest) {
    Unlink(Entry);
    LinkNewest(Entry);
  }
  return &Entry->Frame;
}

void ImageSequenceFrameCache::Add(int32_t Index, const ImageSequenceFrameRef& Frame) {
  if (Node** Found = Entries.Find(Index)) {
    (*Found)->Frame = Frame;
    // Called only to move the node to the newest end.
    Find(Index);
    return;
  }
  if (Capacity <= 0) return;
  // One eviction per insertion keeps the cost of an insertion fixed.
  if (Entries.GetCount() >= Capacity && Oldest) {
    // With capacity 2 holding 5 then 7, Find(5) leaves 7 oldest, so Add(9) drops 7.
    Node* Evicted = Oldest;
    Entries.Remove(Evicted->Index);
    Unlink(Evicted);
    delete Evicted;
  }
  Node* Entry = new Node{Index, nullptr, nullptr, Frame};
  LinkNewest(Entry);
  Entries.Add(Index, Entry);
}

void ImageSequenceFrameCache::CollectFrames(DynArray<int32_t>& Out) const {
  for (const auto& Pair : Entries) Out.Add(Pair.Key);
}
