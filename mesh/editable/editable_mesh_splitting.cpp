// Edge and polygon splitting, edge rings and edge loops.
#include "core/math/segment_distance.h"
#include "core/sorting.h"
#include "mesh/editable/editable_mesh.h"
#include "mesh/editable/mesh_modelling_support.h"

namespace {

// Two ring edges whose directions differ by less than this in |cosine|
// are equally good continuations.
constexpr float EdgeRingTieTolerance = 1.0e-4f;
// A continuation whose direction has a cosine below this with the current
// edge runs the opposite way.
constexpr float EdgeRingReversedThreshold = 0.0f;

uint64_t InstancePairKey(int32_t A, int32_t B) { return (uint64_t(uint32_t(A)) << 32) | uint32_t(B); }

Vector3 EdgeRingDirection(const MeshElementTables& T, int32_t Edge) {
  const EdgeRecord& Record = T.Edges[Edge];
  return Vector3UnitOrFallback(T.GetPosition(Record.VertexIds[1]) - T.GetPosition(Record.VertexIds[0]));
}

Vector3 EdgeRingMidpoint(const MeshElementTables& T, int32_t Edge) {
  const EdgeRecord& Record = T.Edges[Edge];
  const Vector3 A = T.GetPosition(Record.VertexIds[0]);
  return A + (T.GetPosition(Record.VertexIds[1]) - A) * 0.5f;
}

float EdgeRingSegmentGap(const MeshElementTables& T, int32_t EdgeA, int32_t EdgeB) {
  const EdgeRecord& A = T.Edges[EdgeA];
  const EdgeRecord& B = T.Edges[EdgeB];
  Vector3 OnA, OnB;
  ComputeSegmentClosestPoints(T.GetPosition(A.VertexIds[0]), T.GetPosition(A.VertexIds[1]),
                              T.GetPosition(B.VertexIds[0]), T.GetPosition(B.VertexIds[1]), OnA, OnB);
  return std::sqrt(LengthSquared(OnA - OnB));
}

}  // namespace

void EditableMesh::SplitEdge(int32_t Edge, const DynArray<float>& Fractions, MeshIdList& OutVertices) {
  struct Insertion {
    int32_t Position;
    int32_t FirstInstance;
    bool Reverse;
  };
  static DynArray<float> Sorted;
  static MeshAttributeValues EdgeValues;
  static DynArray<VertexDescription> VertexDescriptions;
  static HashMap<uint64_t, int32_t> InstancePairs;
  static DynArray<Insertion> Insertions;
  static DynArray<VertexInstanceDescription> InstanceDescriptions;
  static MeshIdList NewInstances;
  static MeshIdList EdgePolygons;
  static MeshIdList Reversed;
  static DynArray<PolygonDescription> Rebuilt;
  static DynArray<EdgeDescription> Chain;
  static MeshIdList Discarded;
  static MeshIdList DiscardedEdges;
  const MeshElementTables& T = *ElementTables;
  OutVertices.Reset();
  if (Fractions.IsEmpty()) return;
  Sorted = Fractions;
  if (Sorted.GetCount() >= 2) IntroSortFloats(Sorted.GetData(), Sorted.GetCount());
  const int32_t Count = Sorted.GetCount();
  const int32_t U = T.Edges[Edge].VertexIds[0];
  const int32_t W = T.Edges[Edge].VertexIds[1];
  // The value gatherers append: the list is emptied first.
  EdgeValues.Reset();
  T.EdgeAttributes.GetElementValues(EdgeValues, Edge);

  VertexDescriptions.Reset();
  for (float F : Sorted) T.VertexAttributes.GetInterpolatedValues(VertexDescriptions.Emplace().Values, U, W, F);
  CreateVertices(VertexDescriptions, OutVertices);

  InstancePairs.Reset();
  Insertions.Reset();
  InstanceDescriptions.Reset();
  GetEdgeConnectedPolygons(Edge, EdgePolygons);
  int32_t Total = 0;
  for (int32_t Polygon : EdgePolygons) {
    const MeshIdList& Corners = T.Polygons[Polygon].PerimeterVertexInstanceIds;
    const int32_t I = FindPolygonCornerOfVertex(Polygon, U);
    const int32_t J = FindPolygonCornerOfVertex(Polygon, W);
    const int32_t A = Corners[I];
    const int32_t B = Corners[J];
    int32_t Start;
    if (const int32_t* Known = InstancePairs.Find(InstancePairKey(A, B))) {
      Start = *Known;
    } else {
      Start = Total;
      InstancePairs.Add(InstancePairKey(A, B), Total);
      InstancePairs.Add(InstancePairKey(B, A), Total);
      for (int32_t k = 0; k < Count; ++k) {
        VertexInstanceDescription& Description = InstanceDescriptions.Emplace();
        Description.Vertex = OutVertices[k];
        T.VertexInstanceAttributes.GetInterpolatedValues(Description.Values, A, B, Sorted[k]);
      }
      Total += Count;
    }
    const bool Q = (J < I) != ((I > J ? I - J : J - I) < 2);
    Insertions.Add({((Q ? I : J) + 1) % Corners.GetCount(), Start, !Q});
  }
  CreateVertexInstances(InstanceDescriptions, NewInstances);

  Rebuilt.Reset();
  for (int32_t p = 0; p < EdgePolygons.GetCount(); ++p) {
    const int32_t Polygon = EdgePolygons[p];
    const Insertion& At = Insertions[p];
    const MeshIdList& Corners = T.Polygons[Polygon].PerimeterVertexInstanceIds;
    PolygonDescription& Description = Rebuilt.Emplace();
    Description.Group = T.Polygons[Polygon].PolygonGroupId;
    for (int32_t i = 0; i < Corners.GetCount(); ++i) {
      if (i == At.Position)
        for (int32_t k = 0; k < Count; ++k)
          Description.Corners.Emplace().VertexInstance =
              NewInstances[At.FirstInstance + (At.Reverse ? Count - 1 - k : k)];
      Description.Corners.Emplace().VertexInstance = Corners[i];
    }
  }
  Reversed.Reset();
  for (int32_t p = EdgePolygons.GetCount() - 1; p >= 0; --p) Reversed.Add(EdgePolygons[p]);
  // The polygons' other edges are kept (with their ids and values); only
  // the split edge goes, also when no polygon uses it.
  DeletePolygons(Reversed, false, false, false, false);
  Discarded.Reset();
  Discarded.Add(Edge);
  DeleteEdges(Discarded, false);

  Chain.Reset();
  for (int32_t k = 0; k <= Count; ++k) {
    EdgeDescription& Link = Chain.Emplace();
    Link.Vertex0 = k == 0 ? U : OutVertices[k - 1];
    Link.Vertex1 = k == Count ? W : OutVertices[k];
    Link.Values = EdgeValues;
  }
  CreateEdges(Chain, Discarded);
  CreatePolygons(Rebuilt, Discarded, DiscardedEdges);
  for (int32_t Polygon : EdgePolygons) {
    PendingTangentPolygons.Add(Polygon);
    PendingRetriangulatePolygons.Add(Polygon);
  }
}

void EditableMesh::SplitPolygons(const DynArray<PolygonSplit>& Splits, MeshIdList& OutNewEdges) {
  static DynArray<PolygonDescription> Pieces;
  static MeshIdList Split;
  static MeshIdList Vertices;
  static MeshIdList Previous;
  static MeshIdList Indices;
  static MeshIdList Created;
  static MeshIdList NewEdges;
  const MeshElementTables& T = *ElementTables;
  OutNewEdges.Reset();
  Pieces.Reset();
  Split.Reset();
  for (const PolygonSplit& Item : Splits) {
    const int32_t M = Item.Cuts.GetCount();
    if (M == 0) continue;
    GetPolygonVertices(Item.Polygon, Vertices);
    const int32_t N = Vertices.GetCount();
    // Every cut must join two corners that are neither the same nor
    // neighbours: any other cut would make a piece of fewer than three
    // corners, so the polygon is left as it is.
    bool Usable = true;
    for (const VertexPair& Cut : Item.Cuts) {
      const int32_t A = Vertices.Find(Cut.First);
      const int32_t B = Vertices.Find(Cut.Second);
      const int32_t Gap = A > B ? A - B : B - A;
      Usable &= A >= 0 && B >= 0 && Gap >= 2 && Gap <= N - 2;
    }
    if (!Usable) continue;
    const MeshIdList& Instances = T.Polygons[Item.Polygon].PerimeterVertexInstanceIds;
    Split.Add(Item.Polygon);
    Previous.Reset();
    for (int32_t i = 0; i <= M; ++i) {
      const VertexPair& Cut = Item.Cuts[i < M - 1 ? i : M - 1];
      const int32_t A = Vertices.Find(Cut.First);
      const int32_t B = Vertices.Find(Cut.Second);
      const int32_t Lo = A < B ? A : B;
      const int32_t Hi = A < B ? B : A;
      Indices.Reset();
      if (i == 0) {
        Indices.Add(Lo);
        for (int32_t k = Hi; k != Lo; k = (k + 1) % N) Indices.Add(k);
      } else if (i == M) {
        Indices.Add(Hi);
        for (int32_t k = Lo; k != Hi; k = (k + 1) % N) Indices.Add(k);
      } else {
        Indices.Add(A);
        Indices.Add(B);
        Indices.Add(Previous[1]);
        Indices.Add(Previous[0]);
      }
      Previous = Indices;
      PolygonDescription& Piece = Pieces.Emplace();
      Piece.Group = T.Polygons[Item.Polygon].PolygonGroupId;
      for (int32_t Index : Indices)
        Piece.Corners.Emplace().VertexInstance = Instances.IsValidIndex(Index) ? Instances[Index] : VertexInstanceId::Invalid;
    }
  }
  DeletePolygons(Split, false, false, false, false);
  CreatePolygons(Pieces, Created, NewEdges);
  OutNewEdges.Append(NewEdges);
}

void EditableMesh::FindEdgeRing(int32_t StartEdge, MeshIdList& OutRing, MeshIdList& OutFlipped,
                                MeshIdList& OutHints, MeshIdList& OutCrossed) const {
  static MeshIdList EdgePolygons;
  static MeshIdList Perimeter;
  static MeshIdList MPolygons;
  const MeshElementTables& T = *ElementTables;
  OutRing.Reset();
  OutFlipped.Reset();
  OutHints.Reset();
  OutCrossed.Reset();
  GetEdgeConnectedPolygons(StartEdge, EdgePolygons);
  bool Orientation = false;
  bool CanTurn = EdgePolygons.GetCount() >= 2;
  bool AtBorder = EdgePolygons.GetCount() <= 1;
  bool LastChosenBorder = AtBorder;
  // How the step that chose the current edge decides its flipped listing.
  bool CurrentFlipped = false;
  int32_t Current = StartEdge;
  const auto ClearLists = [&] {
    OutRing.Reset();
    OutFlipped.Reset();
    OutCrossed.Reset();
  };
  for (;;) {
    OutRing.Add(Current);
    if (CurrentFlipped) OutFlipped.Add(Current);
    const Vector3 D = EdgeRingDirection(T, Current);
    const int32_t Forced = OutHints.IsEmpty() ? EdgeId::Invalid : OutHints.Pop(false);
    float Best = -1.0f;
    int32_t Chosen = EdgeId::Invalid;
    int32_t ChosenPolygon = PolygonId::Invalid;
    bool ChosenReversed = false;
    bool ChosenBorder = false;
    GetEdgeConnectedPolygons(Current, EdgePolygons);
    const int32_t LastCrossed = OutCrossed.IsEmpty() ? PolygonId::Invalid : OutCrossed.Last();
    for (int32_t Q : EdgePolygons) {
      if (Q == LastCrossed) continue;
      GetPolygonPerimeterEdges(Q, Perimeter);
      for (int32_t M : Perimeter) {
        if (M == Current || M == EdgeId::Invalid) continue;
        if (Forced != EdgeId::Invalid && M != Forced) continue;
        GetEdgeConnectedPolygons(M, MPolygons);
        const bool Border = MPolygons.GetCount() == 1;
        const float G = Dot(D, EdgeRingDirection(T, M));
        const float H = std::fabs(G);
        bool Wins;
        if (std::fabs(H - Best) > EdgeRingTieTolerance) {
          Wins = H > Best;
        } else if (OutRing.GetCount() >= 2) {
          const Vector3 Here = EdgeRingMidpoint(T, Current);
          const Vector3 A = Vector3UnitOrFallback(Here - EdgeRingMidpoint(T, OutRing.Last(1)));
          const Vector3 B = Vector3UnitOrFallback(EdgeRingMidpoint(T, M) - Here);
          const Vector3 C = Vector3UnitOrFallback(EdgeRingMidpoint(T, Chosen) - Here);
          Wins = Dot(A, B) > Dot(A, C);
        } else {
          Wins = EdgeRingSegmentGap(T, Current, M) < EdgeRingSegmentGap(T, Current, Chosen);
        }
        if (!Wins) continue;
        Chosen = M;
        ChosenPolygon = Q;
        Best = H;
        ChosenReversed = G < EdgeRingReversedThreshold;
        ChosenBorder = Border;
      }
    }
    if (Chosen == EdgeId::Invalid || OutCrossed.Contains(ChosenPolygon)) {
      if (!(AtBorder && LastChosenBorder)) ClearLists();
      return;
    }
    OutCrossed.Add(ChosenPolygon);
    LastChosenBorder = ChosenBorder;
    if (ChosenReversed) Orientation = !Orientation;
    CurrentFlipped = ChosenReversed;
    if (Chosen == OutRing[0]) return;
    if (OutRing.Contains(Chosen)) {
      ClearLists();
      return;
    }
    if (ChosenBorder && CanTurn) {
      // Retrace the way back through the start edge, one forced edge at a
      // time, and go on beyond it; the ring restarts at this border edge,
      // listed as flipped when it runs against the start edge.
      AtBorder = true;
      CanTurn = false;
      OutHints = OutRing;
      ClearLists();
      CurrentFlipped = Orientation;
    }
    Current = Chosen;
  }
}

void EditableMesh::InsertEdgeLoop(int32_t Edge, const DynArray<float>& Fractions, MeshIdList& OutNewEdges) {
  static MeshIdList Ring;
  static MeshIdList Flipped;
  static MeshIdList Hints;
  static MeshIdList Crossed;
  static HashSet<int32_t> FlippedSet;
  static DynArray<float> Current;
  static MeshIdList NewVertices;
  // The new vertices of every ring edge, loop by loop: entry k of an edge
  // lies on the k-th loop, counted from the start edge's first vertex.
  static MeshIdList LoopVertices;
  static DynArray<PolygonSplit> Splits;
  static MeshIdList Vertices;
  static MeshIdList NewEdges;
  OutNewEdges.Reset();
  FindEdgeRing(Edge, Ring, Flipped, Hints, Crossed);
  if (Crossed.IsEmpty() || Fractions.IsEmpty()) return;
  FlippedSet.Reset();
  for (int32_t Listed : Flipped) FlippedSet.Add(Listed);
  Current = Fractions;
  if (Current.GetCount() >= 2) IntroSortFloats(Current.GetData(), Current.GetCount());
  const int32_t Count = Current.GetCount();

  // A flipped ring edge runs against the one before it: its fractions are
  // mirrored (and kept ascending), and the mirroring carries on until the
  // next flipped edge. On a mirrored edge the k-th loop's vertex is the
  // k-th from the far end of the ascending list.
  LoopVertices.Reset();
  bool Mirrored = false;
  for (int32_t RingEdge : Ring) {
    if (FlippedSet.Contains(RingEdge)) {
      Mirrored = !Mirrored;
      for (int32_t i = 0, j = Count - 1; i < j; ++i, --j) std::swap(Current[i], Current[j]);
      for (float& F : Current) F = 1.0f - F;
    }
    SplitEdge(RingEdge, Current, NewVertices);
    for (int32_t k = 0; k < Count; ++k) LoopVertices.Add(NewVertices[Mirrored ? Count - 1 - k : k]);
  }

  // Each polygon's cuts join the two vertices of one loop. The cut vertices
  // of a ring edge are contiguous corners, so the cuts nest; they go from
  // the outermost inward, each from its lower corner index.
  Splits.Reset();
  const int32_t RingCount = Ring.GetCount();
  for (int32_t i = 0; i < Crossed.GetCount(); ++i) {
    PolygonSplit& Split = Splits.Emplace();
    Split.Polygon = Crossed[i];
    GetPolygonVertices(Split.Polygon, Vertices);
    const int32_t Next = (i + 1) % RingCount;
    for (int32_t k = 0; k < Count; ++k) {
      VertexPair Cut{LoopVertices[i * Count + k], LoopVertices[Next * Count + k]};
      if (Vertices.Find(Cut.First) > Vertices.Find(Cut.Second)) std::swap(Cut.First, Cut.Second);
      Split.Cuts.Add(Cut);
    }
    IntroSort(Split.Cuts.GetData(), Split.Cuts.GetCount(), [&](const VertexPair& A, const VertexPair& B) {
      return Vertices.Find(A.First) < Vertices.Find(B.First);
    });
  }
  SplitPolygons(Splits, NewEdges);
  OutNewEdges.Append(NewEdges);
}
