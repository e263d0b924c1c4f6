// The stored form of the mesh description and of its attributes, and the
// check of the description's link rules.
//
// Element tables, in kind order (vertices, vertex instances, edges,
// triangles, polygons, polygon groups), each:
//   the allocation bits in the bit array form (NumBits = slot count);
//   int32 free count F, then the F free slot ids in free-list order;
//   every live record in ascending id order, its fields in order, each id
//   list in the counted form of 32-bit values.
// Then the six attribute sets in the same order, each:
//   int32 element count; int32 attribute count; per attribute its name, its
//   uint32 value type and the attribute's own form.
// Loading rebuilds each table with the same ids and the same free-list
// order, then checks every link rule; a description that breaks one is
// emptied and the error flag set.
#include "mesh/editable/mesh_archive_forms.h"
#include "mesh/editable/mesh_element_tables.h"

#include <utility>

// ---------------------------------------------------------------------------
// Bit arrays

void SerializeBitArray(Archive& Ar, BitArray& Bits) {
  int32_t NumBits = Bits.GetNumBits();
  // An archive already in error is left alone, so no count is read or written and Bits keeps what
  // it had.
  if (Ar.HasError()) return;
  Ar.SerializeInt32(NumBits);
  // Rounds up to whole words: 0 bits give 0 words, 32 give 1 and 33 give 2. The unsigned sum
  // cannot overflow as a signed one could for counts near the top of the range.
  const int32_t Words = int32_t((uint32_t(NumBits) + 31) / 32);
  if (!Ar.IsLoading()) {
    // The stored words hold no bit at or above NumBits.
    const uint32_t* Data = Bits.GetWords();
    for (int32_t w = 0; w < Words; ++w) {
      uint32_t Word = Data[w];
      // For 35 bits the second word keeps its low 3 bits (mask 7). A multiple of 32 must skip the
      // mask, because (1 << 0) - 1 is 0 and would clear a full word.
      if (w == Words - 1 && (NumBits & 31)) Word &= (1u << (NumBits & 31)) - 1;
      Ar.Serialize(&Word, 4);
    }
    return;
  }
  const int64_t Remaining = Ar.RemainingBytes();
  // The count is held against the bytes left before Bits is touched, so a damaged count cannot
  // start a huge fill. A negative Remaining gives no limit to compare with, and then only the read
  // errors in the loop below stop a count that is too large.
  if (NumBits < 0 || (Remaining >= 0 && int64_t(Words) * 4 > Remaining)) {
    Ar.SetError();
    return;
  }
  Bits.Empty(NumBits);
  for (int32_t w = 0; w < Words && !Ar.HasError(); ++w) {
    uint32_t Word = 0;
    Ar.Serialize(&Word, 4);
    // The last word adds only the bits that count, so 35 bits end with Top = 3 and the array comes
    // out at exactly NumBits.
    const int32_t Top = w == Words - 1 && (NumBits & 31) ? (NumBits & 31) : 32;
    for (int32_t b = 0; b < Top; ++b) Bits.Add(((Word >> b) & 1u) != 0);
  }
}

// ---------------------------------------------------------------------------
// Attribute forms

template <typename T>
void MeshAttributeOf<T>::Serialize(Archive& Ar) {
  Ar.SerializeInt32(ElementCount);
  // The channel list: counted (limit as for 16-byte elements), each channel
  // in the versioned form of the kind, names always counted.
  // A channel that holds no storage is saved as the default-filled array
  // it stands for, through a copy that goes away after the save.
  int32_t Count = Channels.GetCount();
  if (SerializeArrayCount(Ar, Count, 16, 4)) {
    if (Ar.IsLoading()) {
      // Channels and DefaultLengths run in parallel, one entry per channel, so a load empties both
      // and adds to both in the loop below.
      Channels.Empty(Count);
      DefaultLengths.Empty(Count);
    }
    for (int32_t c = 0; c < Count && !Ar.HasError(); ++c) {
      DynArray<T> Filled;
      if (!Ar.IsLoading() && !IsChannelStored(c)) {
        Filled.Reserve(DefaultLengths[c]);
        for (int32_t i = 0; i < DefaultLengths[c]; ++i) Filled.Add(DefaultValue);
      }
      // The reference is used within this pass only; the next AddDefaulted may move the channels.
      DynArray<T>& Channel = Ar.IsLoading()     ? Channels[Channels.AddDefaulted()]
                             : IsChannelStored(c) ? Channels[c]
                                                  : Filled;
      // A loaded channel has its values in its own array, so it gets -1 here where a channel
      // without storage would have a length.
      if (Ar.IsLoading()) DefaultLengths.Add(-1);
      if constexpr (std::is_same_v<T, InternedName>) SerializeCountedEach(Ar, Channel);
      else SerializeVersioned(Ar, Channel);
    }
  }

  // The default value follows the channels in the stream. A load does not need it earlier, since
  // channels without storage were written out in full.
  if constexpr (std::is_same_v<T, bool>) Ar.SerializeBool(DefaultValue);
  else if constexpr (std::is_same_v<T, InternedName>) Ar.SerializeName(DefaultValue);
  else SerializeElementValue(Ar, DefaultValue);
  Ar.SerializeUInt32(Flags);
}

// The body of Serialize is in this source file, so each value type needs its instantiation here; a
// new type without one fails to link.
template void MeshAttributeOf<Vector4>::Serialize(Archive&);
template void MeshAttributeOf<Vector3>::Serialize(Archive&);
template void MeshAttributeOf<Vector2>::Serialize(Archive&);
template void MeshAttributeOf<float>::Serialize(Archive&);
template void MeshAttributeOf<int32_t>::Serialize(Archive&);
template void MeshAttributeOf<bool>::Serialize(Archive&);
template void MeshAttributeOf<InternedName>::Serialize(Archive&);

namespace {

// ---------------------------------------------------------------------------
// Records

// A record list goes through the counted form of a growable array, so the
// bytes are those of that form and a load checks the count the same way.
template <typename List>
void SerializeIdList(Archive& Ar, List& Ids) {
  // One scratch list per thread is reused for every record, which spares an allocation per list.
  // It is reset on entry, so nothing of the previous record can leak into this one.
  static thread_local MeshIdList Scratch;
  Scratch.Reset();
  if (!Ar.IsLoading()) Scratch.Append(Ids.GetData(), Ids.GetCount());
  SerializeElem4(Ar, Scratch);
  if (Ar.IsLoading()) Ids.Assign(Scratch.GetData(), Scratch.GetCount());
  // A group's long list does not stay held by the thread afterwards.
  if (Scratch.GetCapacity() > 4096) Scratch.Empty();
}

void SerializeRecord(Archive& Ar, VertexRecord& R) {
  SerializeIdList(Ar, R.VertexInstanceIds);
  SerializeIdList(Ar, R.ConnectedEdgeIds);
}
// SolePolygonId is not part of the stored form. After a load it holds its default until
// RefreshTrianglePolygons runs, which must happen before FindInvariantFault compares it.
void SerializeRecord(Archive& Ar, VertexInstanceRecord& R) {
  Ar.SerializeInt32(R.VertexId);
  SerializeIdList(Ar, R.ConnectedTriangleIds);
}
// BorderPolygonIds is left out for the same reason as an instance's SolePolygonId: it is worked
// out from the triangle list after the load.
void SerializeRecord(Archive& Ar, EdgeRecord& R) {
  Ar.SerializeInt32(R.VertexIds[0]);
  Ar.SerializeInt32(R.VertexIds[1]);
  SerializeIdList(Ar, R.ConnectedTriangleIds);
}
void SerializeRecord(Archive& Ar, TriangleRecord& R) {
  for (int32_t& Id : R.VertexInstanceIds) Ar.SerializeInt32(Id);
  Ar.SerializeInt32(R.PolygonId);
}
// PerimeterEdgeHints are not stored either. They stay Invalid through the rule check, which
// accepts an unset hint, and are set at the end of a successful load.
void SerializeRecord(Archive& Ar, PolygonRecord& R) {
  SerializeIdList(Ar, R.PerimeterVertexInstanceIds);
  SerializeIdList(Ar, R.TriangleIds);
  Ar.SerializeInt32(R.PolygonGroupId);
}
void SerializeRecord(Archive& Ar, PolygonGroupRecord& R) { SerializeIdList(Ar, R.PolygonIds); }

// A save writes bits, free order and live records straight from the table. A load first proves
// that the bits and the free order describe the same slots, and only then creates slots, because
// the allocation calls below rely on each index being free and in range.
template <typename Record>
void SerializeTable(Archive& Ar, MeshElementTable<Record>& Table) {
  SparseArray<Record>& Slots = Table.GetSlots();
  if (!Ar.IsLoading()) {
    BitArray Bits;
    for (int32_t i = 0; i < Slots.GetMaxIndex(); ++i) Bits.Add(Slots.IsAllocated(i));
    SerializeBitArray(Ar, Bits);
    MeshIdList FreeOrder;
    // The order matters as well as the set: it decides which ids later adds hand out, so a loaded
    // description continues with the same ids as the saved one.
    Slots.ForEachFreeSlot([&](int32_t Index) { FreeOrder.Add(Index); });
    SerializeElem4(Ar, FreeOrder);
    for (Record& R : Slots) SerializeRecord(Ar, R);
    return;
  }
  // The old elements go before anything is read, so a load that fails early leaves this table
  // empty.
  Table.Empty();
  BitArray Bits;
  SerializeBitArray(Ar, Bits);
  MeshIdList FreeOrder;
  SerializeElem4(Ar, FreeOrder);
  if (Ar.HasError()) return;
  // The free slots must be exactly the clear bits, each once.
  const int32_t SlotCount = Bits.GetNumBits();
  int32_t Live = 0;
  for (BitIterator It(Bits); It; ++It) ++Live;
  // With 10 slots and 7 set bits the free list must name exactly 3 ids.
  if (FreeOrder.GetCount() != SlotCount - Live) {
    Ar.SetError();
    return;
  }
  {
    BitArray Seen;
    for (int32_t i = 0; i < SlotCount; ++i) Seen.Add(false);
    for (int32_t Index : FreeOrder) {
      // The range test comes first so that the two bit reads stay in bounds. Since the counts
      // match, ids that are all clear bits and never repeat must cover every clear bit.
      if (Index < 0 || Index >= SlotCount || Bits[Index] || Seen[Index]) {
        Ar.SetError();
        return;
      }
      Seen.Set(Index, true);
    }
  }
  // Every live record needs at least its fixed bytes.
  const int64_t Remaining = Ar.RemainingBytes();
  // Four bytes is the least any record takes: a polygon group without polygons is just its list
  // count.
  if (Remaining >= 0 && int64_t(Live) * 4 > Remaining) {
    Ar.SetError();
    return;
  }
  // All slots start free, then each live one is claimed at its own index. That keeps the ids,
  // which the records of the other tables refer to, unchanged.
  Slots.AddFreeSlots(SlotCount);
  for (BitIterator It(Bits); It && !Ar.HasError(); ++It) {
    // The slot is raw storage, so the record is constructed in place first; this also gives the
    // fields that are not stored their defaults.
    Record* R = ::new (Slots.AllocateSlotAt(It.GetIndex()).Pointer) Record();
    SerializeRecord(Ar, *R);
  }
  // Rebuild the stored free-list order: take every free slot, then free
  // them from the last of the stored order to the first.
  for (int32_t Index : FreeOrder) ::new (Slots.AllocateSlotAt(Index).Pointer) Record();
  // A freed slot becomes the next one to be taken, so the list is rebuilt back to front. For a
  // stored order of 5, 2, 8 the slots are freed as 8, 2, 5, and the next add takes 5, then 2, then
  // 8.
  for (int32_t i = FreeOrder.GetCount() - 1; i >= 0; --i) Slots.RemoveAt(FreeOrder[i]);
}

void SerializeAttributeSet(Archive& Ar, MeshAttributeSet& Set) {
  int32_t ElementCount = Set.GetElementCount();
  Ar.SerializeInt32(ElementCount);
  int32_t Count = Set.GetAttributeCount();
  if (!Ar.IsLoading()) {
    Ar.SerializeInt32(Count);
    Set.ForEach([&](const InternedName& Name, MeshAttribute& Attribute) {
      // The archive calls take a reference they may write through, so the name and the type go
      // through local copies.
      InternedName Key = Name;
      Ar.SerializeName(Key);
      uint32_t Type = uint32_t(Attribute.GetValueType());
      Ar.SerializeUInt32(Type);
      Attribute.Serialize(Ar);
    });
    return;
  }
  Set.Clear();
  if (!SerializeArrayCount(Ar, Count, 16, 12)) return;
  // The element count was read before the attribute count but is judged here, before the set takes
  // it over.
  if (ElementCount < 0) {
    Ar.SetError();
    return;
  }
  Set.SetElementCount(ElementCount);
  for (int32_t i = 0; i < Count && !Ar.HasError(); ++i) {
    InternedName Name;
    Ar.SerializeName(Name);
    uint32_t Type = 0;
    Ar.SerializeUInt32(Type);
    // The raw number is checked before it is cast to the enum and used to choose the attribute's
    // class.
    if (Type >= MeshValueTypeCount) {
      Ar.SetError();
      return;
    }
    // Made with zeros because the attribute's own stored form brings its element count and
    // channels.
    std::unique_ptr<MeshAttribute> Attribute = MakeMeshAttribute(MeshValueType(Type), 0, 0);
    Attribute->Serialize(Ar);
    // An attribute whose read failed is still handed over; the loop then ends, and Serialize
    // clears every set once it sees the error.
    Set.AddLoaded(Name, std::move(Attribute));
  }
}

// ---------------------------------------------------------------------------
// Link rules

template <typename Record>
const char* FindFreeListFault(const MeshElementTable<Record>& Table) {
  const SparseArray<Record>& Slots = Table.GetSlots();
  const int32_t SlotCount = Slots.GetMaxIndex();
  BitArray Seen;
  for (int32_t i = 0; i < SlotCount; ++i) Seen.Add(false);
  int32_t Walked = 0;
  int32_t Index = Slots.GetFirstFreeIndex();
  // The first free slot must have -1 as its previous link; after that each slot must point back to
  // the one just visited.
  int32_t Expected = -1;
  while (Index >= 0) {
    // The range test guards the lookups after it. A list that runs in a circle comes back to a
    // seen slot and is reported here.
    if (Index >= SlotCount || Slots.IsAllocated(Index) || Seen[Index]) return "the free list names a live or repeated slot";
    Seen.Set(Index, true);
    int32_t Prev, Next;
    Slots.GetFreeLinks(Index, Prev, Next);
    if (Prev != Expected) return "a free slot's previous link is wrong";
    Expected = Index;
    Index = Next;
    if (++Walked > SlotCount) return "the free list loops";
  }
  if (Walked != Slots.GetNumFreeIndices()) return "the free count differs from the free list";
  int32_t Live = 0;
  for (int32_t i = 0; i < SlotCount; ++i) Live += Slots.IsAllocated(i) ? 1 : 0;
  // Every walked slot is free and distinct, so live plus walked falls short of the slot count
  // exactly when a clear slot is absent from the list.
  if (Live + Walked != SlotCount) return "the allocation bits and the free list disagree";
  return nullptr;
}

const char* FindAttributeFault(const MeshAttributeSet& Set, int32_t SlotCount) {
  const char* Fault = nullptr;
  Set.ForEach([&](const InternedName&, const MeshAttribute& Attribute) {
    // Channels are indexed by element id, so they must reach the slot count, not just the live
    // count; a longer channel passes. The walk goes on after a fault, which is harmless as there
    // is only one text to report.
    for (int32_t c = 0; c < Attribute.GetChannelCount(); ++c)
      if (Attribute.GetChannelLength(c) < SlotCount) Fault = "an attribute channel is shorter than its table";
  });
  return Fault;
}

}  // namespace

// The order of the passes matters. Each pass tests an id before following it, or relies on an
// earlier pass having done so: the triangle and polygon passes index Edges through vertex lists
// that the vertex pass has already proved live. Moving a pass forward could make a damaged
// description index a missing slot.
const char* MeshElementTables::FindInvariantFault() const {
  if (const char* F = FindFreeListFault(Vertices)) return F;
  if (const char* F = FindFreeListFault(VertexInstances)) return F;
  if (const char* F = FindFreeListFault(Edges)) return F;
  if (const char* F = FindFreeListFault(Triangles)) return F;
  if (const char* F = FindFreeListFault(Polygons)) return F;
  if (const char* F = FindFreeListFault(PolygonGroups)) return F;

  for (auto It = Vertices.begin(); It != std::default_sentinel; ++It) {
    const int32_t V = It.GetIndex();
    for (int32_t I : It->VertexInstanceIds)
      if (!VertexInstances.IsValid(I) || VertexInstances[I].VertexId != V) return "a vertex lists a foreign instance";
    for (int32_t E : It->ConnectedEdgeIds)
      if (!Edges.IsValid(E) || (Edges[E].VertexIds[0] != V && Edges[E].VertexIds[1] != V))
        return "a vertex lists an edge that does not end at it";
  }
  for (auto It = VertexInstances.begin(); It != std::default_sentinel; ++It) {
    const int32_t I = It.GetIndex();
    if (!Vertices.IsValid(It->VertexId) || !Vertices[It->VertexId].VertexInstanceIds.Contains(I))
      return "an instance's vertex does not list it";
    for (int32_t T : It->ConnectedTriangleIds) {
      if (!Triangles.IsValid(T)) return "an instance lists a missing triangle";
      const TriangleRecord& R = Triangles[T];
      if (R.VertexInstanceIds[0] != I && R.VertexInstanceIds[1] != I && R.VertexInstanceIds[2] != I)
        return "an instance lists a triangle without it";
    }
    // The kept polygon is worked out again from the triangles and compared, so an edit that
    // changed the list without refreshing it shows up here.
    if (It->SolePolygonId != SolePolygonOf(It->ConnectedTriangleIds))
      return "an instance's polygon is not that of its triangles";
  }
  for (auto It = Edges.begin(); It != std::default_sentinel; ++It) {
    const int32_t E = It.GetIndex();
    for (int32_t V : It->VertexIds)
      if (!Vertices.IsValid(V) || !Vertices[V].ConnectedEdgeIds.Contains(E)) return "an edge's vertex does not list it";
    for (int32_t T : It->ConnectedTriangleIds) {
      if (!Triangles.IsValid(T)) return "an edge lists a missing triangle";
      // Both ends must be found among the triangle's corner vertices. For corners at vertices 4, 7
      // and 9 an edge 7-9 passes, while 7-12 leaves the second entry false.
      bool Has[2] = {false, false};
      for (int32_t Corner : Triangles[T].VertexInstanceIds) {
        if (!VertexInstances.IsValid(Corner)) return "an edge lists a broken triangle";
        for (int32_t k = 0; k < 2; ++k) Has[k] |= VertexInstances[Corner].VertexId == It->VertexIds[k];
      }
      if (!Has[0] || !Has[1]) return "an edge lists a triangle it does not border";
    }
    // This local array hides the member table Polygons for the rest of the loop body.
    int32_t Polygons[2];
    PolygonsOf(It->ConnectedTriangleIds, Polygons);
    // The comparison is by position, since the kept pair follows the order of the triangle list.
    if (It->BorderPolygonIds[0] != Polygons[0] || It->BorderPolygonIds[1] != Polygons[1])
      return "an edge's polygons are not those of its triangles";
  }
  for (auto It = Triangles.begin(); It != std::default_sentinel; ++It) {
    const int32_t T = It.GetIndex();
    if (!Polygons.IsValid(It->PolygonId) || !Polygons[It->PolygonId].TriangleIds.Contains(T))
      return "a triangle's polygon does not list it";
    const PolygonRecord& P = Polygons[It->PolygonId];
    int32_t Vertex[3];
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t Corner = It->VertexInstanceIds[k];
      if (!VertexInstances.IsValid(Corner) || !P.PerimeterVertexInstanceIds.Contains(Corner))
        return "a triangle corner is not a corner of its polygon";
      if (!VertexInstances[Corner].ConnectedTriangleIds.Contains(T)) return "a triangle corner does not list it";
      Vertex[k] = VertexInstances[Corner].VertexId;
    }
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t A = Vertex[k];
      const int32_t B = Vertex[k == 2 ? 0 : k + 1];
      // Two corners can share a vertex; such a side has no length and asks for no edge.
      if (A == B) continue;
      // Every edge joining the pair must list the triangle, not just the first one found. A side
      // inside the polygon may have no edge at all, and then nothing is checked.
      for (int32_t E : Vertices[A].ConnectedEdgeIds)
        if (JoinsVertices(Edges[E].VertexIds, A, B) && !Edges[E].ConnectedTriangleIds.Contains(T))
          return "an edge on a triangle's border does not list it";
    }
  }
  for (auto It = Polygons.begin(); It != std::default_sentinel; ++It) {
    const int32_t P = It.GetIndex();
    const auto& Corners = It->PerimeterVertexInstanceIds;
    const int32_t N = Corners.GetCount();
    if (N < 3) return "a polygon has fewer than three corners";
    for (int32_t Corner : Corners)
      if (!VertexInstances.IsValid(Corner)) return "a polygon corner is missing";
    for (int32_t T : It->TriangleIds)
      if (!Triangles.IsValid(T) || Triangles[T].PolygonId != P) return "a polygon lists a foreign triangle";
    // A triangle polygon has 1 triangle, a quad 2, a pentagon 3.
    if (It->TriangleIds.GetCount() != N - 2) return "a polygon is not covered by n - 2 triangles";
    for (int32_t i = 0; i < N; ++i) {
      const int32_t A = VertexInstances[Corners[i]].VertexId;
      const int32_t B = VertexInstances[Corners[i + 1 == N ? 0 : i + 1]].VertexId;
      const int32_t Edge = GetEdgeThatConnectsVertices(A, B);
      if (Edge == EdgeId::Invalid) return "a perimeter edge is missing";
      // An unset hint always passes. A set one must be the very edge the search finds, and once
      // some pair is joined twice no hint may be set at all.
      if (i < PolygonRecord::HintedCorners && It->PerimeterEdgeHints[i] != EdgeId::Invalid &&
          (!EachVertexPairJoinedOnce || It->PerimeterEdgeHints[i] != Edge))
        return "a polygon's perimeter edge hint is not its edge";
    }
    const int32_t G = It->PolygonGroupId;
    // A polygon without a group is allowed; only a named group has to exist and list it.
    if (G != PolygonGroupId::Invalid && (!PolygonGroups.IsValid(G) || !PolygonGroups[G].PolygonIds.Contains(P)))
      return "a polygon's group does not list it";
  }
  for (auto It = PolygonGroups.begin(); It != std::default_sentinel; ++It)
    for (int32_t P : It->PolygonIds)
      if (!Polygons.IsValid(P) || Polygons[P].PolygonGroupId != It.GetIndex()) return "a group lists a foreign polygon";

  // Each back link is listed exactly once: with the checks above (every
  // entry points back, every element is listed), equal totals leave no room
  // for a repeated entry that a deletion would leave behind.
  int64_t InstanceEntries = 0, EdgeEntries = 0, EdgeEnds = 0, CornerEntries = 0, CornerUses = 0;
  int64_t GroupEntries = 0, GroupedPolygons = 0, PolygonTriangleEntries = 0;
  for (const VertexRecord& R : Vertices) {
    InstanceEntries += R.VertexInstanceIds.GetCount();
    EdgeEntries += R.ConnectedEdgeIds.GetCount();
  }
  // An edge with the same vertex at both ends counts as one entry in that vertex's list, any other
  // edge as two.
  for (const EdgeRecord& R : Edges) EdgeEnds += R.VertexIds[0] == R.VertexIds[1] ? 1 : 2;
  for (const VertexInstanceRecord& R : VertexInstances) CornerEntries += R.ConnectedTriangleIds.GetCount();
  for (const TriangleRecord& R : Triangles) {
    const int32_t* C = R.VertexInstanceIds;
    // Counts the distinct corner instances, as an instance lists a triangle once however many
    // corners it fills: corners 5, 5, 8 give 2, and so do 5, 8, 5.
    CornerUses += 1 + (C[1] != C[0]) + (C[2] != C[0] && C[2] != C[1]);
  }
  for (const PolygonGroupRecord& R : PolygonGroups) GroupEntries += R.PolygonIds.GetCount();
  for (const PolygonRecord& R : Polygons) {
    GroupedPolygons += R.PolygonGroupId != PolygonGroupId::Invalid;
    PolygonTriangleEntries += R.TriangleIds.GetCount();
  }
  // If a vertex listed one of its instances twice, the entries would exceed the live instances by
  // one.
  if (InstanceEntries != VertexInstances.GetCount()) return "a vertex lists an instance twice";
  if (EdgeEntries != EdgeEnds) return "a vertex lists an edge twice";
  if (CornerEntries != CornerUses) return "an instance lists a triangle twice";
  if (GroupEntries != GroupedPolygons) return "a group lists a polygon twice";
  if (PolygonTriangleEntries != Triangles.GetCount()) return "a polygon lists a triangle twice";

  if (const char* F = FindAttributeFault(VertexAttributes, Vertices.GetSlotCount())) return F;
  if (const char* F = FindAttributeFault(VertexInstanceAttributes, VertexInstances.GetSlotCount())) return F;
  if (const char* F = FindAttributeFault(EdgeAttributes, Edges.GetSlotCount())) return F;
  if (const char* F = FindAttributeFault(TriangleAttributes, Triangles.GetSlotCount())) return F;
  if (const char* F = FindAttributeFault(PolygonAttributes, Polygons.GetSlotCount())) return F;
  if (const char* F = FindAttributeFault(PolygonGroupAttributes, PolygonGroups.GetSlotCount())) return F;
  return nullptr;
}

// All tables and attribute sets are read before any link is judged, because the links cross tables
// in both directions. A save runs the same calls and returns without checking the rules.
void MeshElementTables::Serialize(Archive& Ar) {
  SerializeTable(Ar, Vertices);
  SerializeTable(Ar, VertexInstances);
  SerializeTable(Ar, Edges);
  SerializeTable(Ar, Triangles);
  SerializeTable(Ar, Polygons);
  SerializeTable(Ar, PolygonGroups);
  for (int32_t Kind = 0; Kind < MeshElementKindCount; ++Kind) SerializeAttributeSet(Ar, AttributesOf(MeshElementKind(Kind)));
  if (!Ar.IsLoading()) return;
  // This must come before the rule check, which compares the polygons kept in instances and edges
  // with their triangles. After an error it is skipped, as the tables may be half read and are
  // emptied anyway.
  if (!Ar.HasError()) RefreshTrianglePolygons();
  // The error test comes first, so the rules are checked only on a description that was read to
  // its end.
  if (Ar.HasError() || FindInvariantFault() != nullptr) {
    Ar.SetError();
    // The queries trust ids: nothing of a broken description is kept.
    Empty();
    // Empty leaves the attributes registered with 0 elements; clearing the sets also drops those
    // the failed load brought in.
    for (int32_t Kind = 0; Kind < MeshElementKindCount; ++Kind) AttributesOf(MeshElementKind(Kind)).Clear();
    return;
  }
  // Runs last because it follows corner, vertex and edge ids that the rule check has just proved
  // valid. It also decides whether hints are kept at all for the loaded description.
  RefreshPerimeterEdgeHints();
}
