#include "core/math/polygon2d.h"

#include <cmath>

#include "core/sorting.h"

namespace {

float Cross2(const Vector2& O, const Vector2& A, const Vector2& B) {
  return (A.x - O.x) * (B.y - O.y) - (A.y - O.y) * (B.x - O.x);
}

bool SamePoint(const Vector2& A, const Vector2& B) { return A.x == B.x && A.y == B.y; }

// P inside or on triangle A, B, C (counter-clockwise).
bool InTriangle(const Vector2& P, const Vector2& A, const Vector2& B, const Vector2& C) {
  return Cross2(A, B, P) >= 0.0f && Cross2(B, C, P) >= 0.0f && Cross2(C, A, P) >= 0.0f;
}

float Cross2(const Vector2& A, const Vector2& B) { return A.x * B.y - A.y * B.x; }
float Dot2(const Vector2& A, const Vector2& B) { return A.x * B.x + A.y * B.y; }
Vector2 Minus2(const Vector2& A, const Vector2& B) { return {A.x - B.x, A.y - B.y}; }
float DistanceSquared2(const Vector2& A, const Vector2& B) { return Dot2(Minus2(A, B), Minus2(A, B)); }

float SegmentDistanceSquared(const Vector2& P, const Vector2& A, const Vector2& B) {
  const Vector2 D = Minus2(B, A);
  const float Length = Dot2(D, D);
  float T = Length > 0.0f ? Dot2(Minus2(P, A), D) / Length : 0.0f;
  T = T < 0.0f ? 0.0f : (T > 1.0f ? 1.0f : T);
  return DistanceSquared2(P, {A.x + D.x * T, A.y + D.y * T});
}

// Crossing-number test; points on the outline may answer either way.
bool InsidePolygon(const Vector2& P, const DynArray<Vector2>& Outline) {
  bool Inside = false;
  const int32_t N = Outline.GetCount();
  for (int32_t I = 0, J = N - 1; I < N; J = I++) {
    const Vector2& A = Outline[I];
    const Vector2& B = Outline[J];
    if ((A.y > P.y) != (B.y > P.y) && P.x < (B.x - A.x) * (P.y - A.y) / (B.y - A.y) + A.x) Inside = !Inside;
  }
  return Inside;
}

// One edge of a polygon taking part in a merge, with the points where
// other outlines cross or touch it (parameter along the edge, point).
struct MergeEdgePoint {
  float T;
  Vector2 P;
};
struct MergeEdge {
  int32_t Polygon;
  Vector2 A, B;
  DynArray<MergeEdgePoint> Splits;
};
struct MergePiece {
  Vector2 A, B;
  bool Used;
};

// Adds P as a split of E unless it lies within Epsilon of an end point.
void AddEdgeSplit(MergeEdge& E, const Vector2& P, float Epsilon) {
  const Vector2 D = Minus2(E.B, E.A);
  const float Length = std::sqrt(Dot2(D, D));
  const float T = Dot2(Minus2(P, E.A), D) / (Length * Length);
  if (T * Length <= Epsilon || (1.0f - T) * Length <= Epsilon) return;
  E.Splits.Add({T, P});
}

void SplitEdgePair(MergeEdge& E, MergeEdge& F, float Epsilon) {
  if (std::fmin(E.A.x, E.B.x) > std::fmax(F.A.x, F.B.x) + Epsilon ||
      std::fmin(F.A.x, F.B.x) > std::fmax(E.A.x, E.B.x) + Epsilon ||
      std::fmin(E.A.y, E.B.y) > std::fmax(F.A.y, F.B.y) + Epsilon ||
      std::fmin(F.A.y, F.B.y) > std::fmax(E.A.y, E.B.y) + Epsilon)
    return;
  const Vector2 R = Minus2(E.B, E.A), S = Minus2(F.B, F.A), CA = Minus2(F.A, E.A);
  const float LengthR = std::sqrt(Dot2(R, R)), LengthS = std::sqrt(Dot2(S, S));
  const float Denominator = Cross2(R, S);
  if (std::fabs(Denominator) > 1e-6f * LengthR * LengthS) {
    const float T = Cross2(CA, S) / Denominator, U = Cross2(CA, R) / Denominator;
    const float TolT = Epsilon / LengthR, TolU = Epsilon / LengthS;
    if (T < -TolT || T > 1.0f + TolT || U < -TolU || U > 1.0f + TolU) return;
    // Snap to an end point so that both edges split at the very same point.
    Vector2 P{E.A.x + R.x * T, E.A.y + R.y * T};
    if (U <= TolU) P = F.A;
    else if (U >= 1.0f - TolU) P = F.B;
    else if (T <= TolT) P = E.A;
    else if (T >= 1.0f - TolT) P = E.B;
    AddEdgeSplit(E, P, Epsilon);
    AddEdgeSplit(F, P, Epsilon);
    return;
  }
  // Parallel: only collinear edges share pieces.
  if (std::fabs(Cross2(R, CA)) > Epsilon * LengthR) return;
  for (const Vector2& P : {F.A, F.B})
    if (SegmentDistanceSquared(P, E.A, E.B) <= Epsilon * Epsilon) AddEdgeSplit(E, P, Epsilon);
  for (const Vector2& P : {E.A, E.B})
    if (SegmentDistanceSquared(P, F.A, F.B) <= Epsilon * Epsilon) AddEdgeSplit(F, P, Epsilon);
}

// Whether a piece of polygon Own's outline (midpoint M, direction Dir) lies
// on the outline of the union: not inside another polygon, and on a shared
// edge only once (the copy of the first polygon running the same way; edges
// shared in opposite directions lie inside the union).
bool PieceOnUnionOutline(const Vector2& M, const Vector2& Dir, int32_t Own, const DynArray<const Polygon2D*>& Open,
                         float Epsilon) {
  for (int32_t Q = 0; Q < Open.GetCount(); ++Q) {
    if (Q == Own) continue;
    const DynArray<Vector2>& Outline = Open[Q]->Points;
    const int32_t N = Outline.GetCount();
    bool OnOutline = false;
    for (int32_t I = 0; I < N && !OnOutline; ++I) {
      const Vector2& C = Outline[I];
      const Vector2& D = Outline[(I + 1) % N];
      if (SegmentDistanceSquared(M, C, D) > Epsilon * Epsilon) continue;
      OnOutline = true;
      if (Dot2(Dir, Minus2(D, C)) <= 0.0f || Q < Own) return false;
    }
    if (!OnOutline && InsidePolygon(M, Outline)) return false;
  }
  return true;
}

// Drops repeated points and points in the middle of a straight run.
void SimplifyOutline(DynArray<Vector2>& Loop, float Epsilon) {
  for (bool Changed = true; Changed && Loop.GetCount() >= 3;) {
    Changed = false;
    for (int32_t I = 0; I < Loop.GetCount() && Loop.GetCount() >= 3; ++I) {
      const int32_t N = Loop.GetCount();
      const Vector2& Prev = Loop[(I + N - 1) % N];
      const Vector2& Next = Loop[(I + 1) % N];
      const Vector2 In = Minus2(Loop[I], Prev), Out = Minus2(Next, Loop[I]);
      const float Length = std::sqrt(Dot2(In, In)) + std::sqrt(Dot2(Out, Out));
      if (DistanceSquared2(Loop[I], Prev) <= Epsilon * Epsilon ||
          (std::fabs(Cross2(In, Out)) <= Epsilon * Length && Dot2(In, Out) > 0.0f)) {
        Loop.RemoveAt(I);
        Changed = true;
        --I;
      }
    }
  }
}

}  // namespace

float Polygon2D::SignedArea() const {
  const int32_t N = Points.GetCount();
  double Sum = 0;
  for (int32_t I = 0; I < N; ++I) {
    const Vector2& A = Points[I];
    const Vector2& B = Points[(I + 1) % N];
    Sum += double(A.x) * B.y - double(B.x) * A.y;
  }
  return float(Sum * 0.5);
}

bool Polygon2D::IsValid() const {
  if (Points.GetCount() < 3) return false;
  const float Area = SignedArea();
  return std::isfinite(Area) && Area != 0.0f;
}

void Polygon2D::Build(Polygon2D& Out, const DynArray<Vector2>& Points, bool KeepWinding) {
  Out.Points.Reset();
  Out.KeepWinding = KeepWinding;
  for (const Vector2& P : Points)
    if (Out.Points.IsEmpty() || !SamePoint(Out.Points.Last(), P)) Out.Points.Add(P);
  while (Out.Points.GetCount() > 1 && SamePoint(Out.Points[0], Out.Points.Last())) Out.Points.Pop();
  if (!KeepWinding && Out.SignedArea() < 0.0f) {
    for (int32_t I = 0, J = Out.Points.GetCount() - 1; I < J; ++I, --J) {
      const Vector2 T = Out.Points[I];
      Out.Points[I] = Out.Points[J];
      Out.Points[J] = T;
    }
  }
}

bool Polygon2D::AreValid(const DynArray<Polygon2D>& Polygons) {
  if (Polygons.IsEmpty()) return false;
  for (const Polygon2D& P : Polygons)
    if (!P.IsValid()) return false;
  return true;
}

bool Polygon2D::Triangulate(DynArray<Vector2>& Out, const Polygon2D& Polygon, uint8_t Mode) {
  if (!Polygon.IsValid()) return false;
  // Work on a counter-clockwise copy of the indices.
  const int32_t N = Polygon.Points.GetCount();
  const bool Clockwise = Polygon.SignedArea() < 0.0f;
  DynArray<int32_t> Ring;
  Ring.Reserve(N);
  for (int32_t I = 0; I < N; ++I) Ring.Add(Clockwise ? (N - I) % N : I);
  const Vector2* P = Polygon.Points.GetData();
  if (Mode != 0) {
    bool Convex = true;
    for (int32_t I = 0; I < N && Convex; ++I)
      Convex = Cross2(P[Ring[(I + N - 1) % N]], P[Ring[I]], P[Ring[(I + 1) % N]]) >= 0.0f;
    if (Convex) {
      for (int32_t I = 1; I + 1 < N; ++I) {
        Out.Add(P[Ring[0]]);
        Out.Add(P[Ring[I]]);
        Out.Add(P[Ring[I + 1]]);
      }
      return true;
    }
  }
  DynArray<Vector2> Triangles;
  Triangles.Reserve(3 * (N - 2));
  int32_t Guard = 0;
  int32_t I = 0;
  while (Ring.GetCount() > 3) {
    const int32_t Count = Ring.GetCount();
    const int32_t Prev = Ring[(I + Count - 1) % Count], Cur = Ring[I % Count], Next = Ring[(I + 1) % Count];
    bool Ear = Cross2(P[Prev], P[Cur], P[Next]) > 0.0f;
    for (int32_t K = 0; Ear && K < Count; ++K) {
      const int32_t Other = Ring[K];
      if (Other == Prev || Other == Cur || Other == Next) continue;
      if (SamePoint(P[Other], P[Prev]) || SamePoint(P[Other], P[Cur]) || SamePoint(P[Other], P[Next])) continue;
      if (InTriangle(P[Other], P[Prev], P[Cur], P[Next])) Ear = false;
    }
    if (Ear) {
      Triangles.Add(P[Prev]);
      Triangles.Add(P[Cur]);
      Triangles.Add(P[Next]);
      Ring.RemoveAt(I % Count);
      Guard = 0;
      if (I >= Ring.GetCount()) I = 0;
    } else {
      I = (I + 1) % Count;
      if (++Guard <= Count) continue;
      // A full pass without an ear. A corner that lies on the line through
      // its neighbours (within rounding) adds no area: dropping it frees
      // the ears it blocked. Without one, the outline crosses itself.
      int32_t Flat = -1;
      for (int32_t K = 0; K < Count && Flat < 0; ++K) {
        const Vector2& A = P[Ring[(K + Count - 1) % Count]];
        const Vector2& B = P[Ring[K]];
        const Vector2& C = P[Ring[(K + 1) % Count]];
        const float Scale = std::sqrt(DistanceSquared2(A, B) * DistanceSquared2(C, B));
        if (std::fabs(Cross2(A, B, C)) <= 1e-5f * Scale) Flat = K;
      }
      if (Flat < 0) return false;
      Ring.RemoveAt(Flat);
      Guard = 0;
      I = 0;
    }
  }
  Triangles.Add(P[Ring[0]]);
  Triangles.Add(P[Ring[1]]);
  Triangles.Add(P[Ring[2]]);
  Out.Append(Triangles.GetData(), Triangles.GetCount());
  return true;
}

bool Polygon2D::Merge(const DynArray<Polygon2D>& Polygons, DynArray<Polygon2D>& Out) {
  DynArray<const Polygon2D*> Open;
  for (const Polygon2D& Polygon : Polygons)
    if (!Polygon.KeepWinding && Polygon.IsValid()) Open.Add(&Polygon);
  if (Open.GetCount() < 2) return false;
  float Extent = 1.0f;
  for (const Polygon2D* Polygon : Open)
    for (const Vector2& P : Polygon->Points) Extent = std::fmax(Extent, std::fmax(std::fabs(P.x), std::fabs(P.y)));
  if (!std::isfinite(Extent)) return false;
  const float Epsilon = Extent * 1e-5f;

  // Split every edge where another outline crosses or touches it.
  DynArray<MergeEdge> Edges;
  for (int32_t Q = 0; Q < Open.GetCount(); ++Q) {
    const DynArray<Vector2>& Outline = Open[Q]->Points;
    for (int32_t I = 0; I < Outline.GetCount(); ++I)
      Edges.Add({Q, Outline[I], Outline[(I + 1) % Outline.GetCount()], {}});
  }
  for (int32_t E = 0; E < Edges.GetCount(); ++E)
    for (int32_t F = E + 1; F < Edges.GetCount(); ++F)
      if (Edges[E].Polygon != Edges[F].Polygon) SplitEdgePair(Edges[E], Edges[F], Epsilon);

  // Keep the pieces that lie on the union's outline.
  DynArray<MergePiece> Pieces;
  for (MergeEdge& E : Edges) {
    IntroSort(E.Splits.GetData(), E.Splits.GetCount(),
              [](const MergeEdgePoint& A, const MergeEdgePoint& B) { return A.T < B.T; });
    Vector2 Start = E.A;
    for (int32_t I = 0; I <= E.Splits.GetCount(); ++I) {
      const Vector2 End = I < E.Splits.GetCount() ? E.Splits[I].P : E.B;
      if (DistanceSquared2(Start, End) <= Epsilon * Epsilon) continue;
      const Vector2 Mid{(Start.x + End.x) * 0.5f, (Start.y + End.y) * 0.5f};
      if (PieceOnUnionOutline(Mid, Minus2(End, Start), E.Polygon, Open, Epsilon)) Pieces.Add({Start, End, false});
      Start = End;
    }
  }

  // Chain the pieces into outlines; where several leave one point (shapes
  // that touch at a corner), the one turning furthest left closes the
  // current shape's outline first, so that each outline stays simple.
  DynArray<Polygon2D> Merged;
  for (int32_t First = 0; First < Pieces.GetCount(); ++First) {
    if (Pieces[First].Used) continue;
    Polygon2D Loop;
    int32_t Current = First;
    for (int32_t Steps = 0;; ++Steps) {
      MergePiece& Piece = Pieces[Current];
      Piece.Used = true;
      Loop.Points.Add(Piece.A);
      if (DistanceSquared2(Piece.B, Pieces[First].A) <= Epsilon * Epsilon) break;
      const Vector2 In = Minus2(Piece.B, Piece.A);
      int32_t Next = -1;
      float BestTurn = 0.0f;
      for (int32_t K = 0; K < Pieces.GetCount(); ++K) {
        if (Pieces[K].Used || DistanceSquared2(Pieces[K].A, Piece.B) > Epsilon * Epsilon) continue;
        const Vector2 Leave = Minus2(Pieces[K].B, Pieces[K].A);
        const float Turn = std::atan2(Cross2(In, Leave), Dot2(In, Leave));
        if (Next < 0 || Turn > BestTurn) {
          Next = K;
          BestTurn = Turn;
        }
      }
      if (Next < 0 || Steps > Pieces.GetCount()) return false;  // an outline that does not close
      Current = Next;
    }
    SimplifyOutline(Loop.Points, Epsilon);
    if (Loop.Points.GetCount() < 3) continue;
    const float Area = Loop.SignedArea();
    if (std::fabs(Area) <= Epsilon * Epsilon) continue;
    if (Area < 0.0f) return false;  // the union encloses a hole
    Merged.Add(static_cast<Polygon2D&&>(Loop));
  }
  if (Merged.GetCount() >= Open.GetCount()) return false;

  Out.Reset();
  for (Polygon2D& Loop : Merged) Out.Add(static_cast<Polygon2D&&>(Loop));
  for (const Polygon2D& Polygon : Polygons)
    if (Polygon.KeepWinding || !Polygon.IsValid()) Out.Add(Polygon);
  return true;
}

void Polygon2D::RebuildTriangleList(DynArray<Vector2>& Out, const DynArray<Vector2>& Triangles) {
  Out.Reset();
  const int32_t Count = Triangles.GetCount() / 3;
  Out.Reserve(Count * 3);
  for (int32_t T = 0; T < Count; ++T) {
    const Vector2* Tri = &Triangles[T * 3];
    if (Cross2(Tri[0], Tri[1], Tri[2]) == 0.0f) continue;
    bool Repeat = false;
    for (int32_t K = 0; K < Out.GetCount() && !Repeat; K += 3)
      for (int32_t Shift = 0; Shift < 3 && !Repeat; ++Shift)
        Repeat = SamePoint(Out[K], Tri[Shift]) && SamePoint(Out[K + 1], Tri[(Shift + 1) % 3]) &&
                 SamePoint(Out[K + 2], Tri[(Shift + 2) % 3]);
    if (!Repeat) Out.Append(Tri, 3);
  }
}

// ---------------------------------------------------------------------------
// Convex pieces and hulls

namespace {

// Whether the closed loop turns left (or goes straight) at every corner.
bool IsConvexLoop(const DynArray<Vector2>& Loop) {
  const int32_t N = Loop.GetCount();
  if (N < 3) return false;
  for (int32_t I = 0; I < N; ++I) {
    const Vector2& A = Loop[(I + N - 1) % N];
    const Vector2& B = Loop[I];
    const Vector2& C = Loop[(I + 1) % N];
    if (Cross2(A, B, C) < 0.0f) return false;
  }
  return true;
}

// Drops corners where the loop goes straight on.
void DropStraightCorners(DynArray<Vector2>& Loop) {
  for (int32_t I = 0; Loop.GetCount() > 3 && I < Loop.GetCount();) {
    const int32_t N = Loop.GetCount();
    if (Cross2(Loop[(I + N - 1) % N], Loop[I], Loop[(I + 1) % N]) == 0.0f)
      Loop.RemoveAt(I);
    else
      ++I;
  }
}

// The loop made of A and B joined along an edge A[i] -> A[i + 1] that B
// runs the other way (B[j] = A[i + 1], B[j + 1] = A[i]); false when they
// share no such edge.
bool JoinAlongSharedEdge(const DynArray<Vector2>& A, const DynArray<Vector2>& B, DynArray<Vector2>& Out) {
  const int32_t NA = A.GetCount(), NB = B.GetCount();
  for (int32_t I = 0; I < NA; ++I) {
    const Vector2& P = A[I];
    const Vector2& Q = A[(I + 1) % NA];
    for (int32_t J = 0; J < NB; ++J) {
      if (!SamePoint(B[J], Q) || !SamePoint(B[(J + 1) % NB], P)) continue;
      Out.Reset();
      // A from Q round to P, then B's corners strictly between P and Q.
      for (int32_t K = 0; K < NA; ++K) Out.Add(A[(I + 1 + K) % NA]);
      for (int32_t K = 2; K < NB; ++K) Out.Add(B[(J + K) % NB]);
      return true;
    }
  }
  return false;
}

}  // namespace

void Polygon2D::MergeIntoConvexPieces(DynArray<Polygon2D>& Out, const DynArray<Vector2>& Triangles) {
  Out.Reset();
  for (int32_t T = 0; T + 2 < Triangles.GetCount(); T += 3) {
    Polygon2D& Piece = Out[Out.AddDefaulted()];
    for (int32_t C = 0; C < 3; ++C) Piece.Points.Add(Triangles[T + C]);
  }
  DynArray<Vector2> Joined;
  bool Merged = true;
  while (Merged) {
    Merged = false;
    for (int32_t I = 0; I < Out.GetCount() && !Merged; ++I)
      for (int32_t J = I + 1; J < Out.GetCount() && !Merged; ++J) {
        if (!JoinAlongSharedEdge(Out[I].Points, Out[J].Points, Joined) || !IsConvexLoop(Joined)) continue;
        DropStraightCorners(Joined);
        Out[I].Points = Joined;
        Out.RemoveAt(J);
        Merged = true;
      }
  }
}

void Polygon2D::ConvexHull(DynArray<Vector2>& Out, const DynArray<Vector2>& Points) {
  DynArray<Vector2> Sorted = Points;
  IntroSort(Sorted.GetData(), Sorted.GetCount(),
            [](const Vector2& A, const Vector2& B) { return A.y < B.y || (A.y == B.y && A.x < B.x); });
  DynArray<Vector2> Unique;
  for (const Vector2& P : Sorted)
    if (Unique.IsEmpty() || !SamePoint(Unique.Last(), P)) Unique.Add(P);
  Out.Reset();
  if (Unique.GetCount() < 3) {
    Out = Unique;
    return;
  }
  // Monotone chain over the points sorted by y then x: the right chain up,
  // then the left chain down; both keep strict left turns only.
  for (int32_t Pass = 0; Pass < 2; ++Pass) {
    const int32_t Start = Out.GetCount();
    for (int32_t K = 0; K < Unique.GetCount(); ++K) {
      const Vector2& P = Pass == 0 ? Unique[K] : Unique[Unique.GetCount() - 1 - K];
      while (Out.GetCount() >= Start + 2 && Cross2(Out[Out.GetCount() - 2], Out.Last(), P) <= 0.0f)
        Out.RemoveAt(Out.GetCount() - 1);
      Out.Add(P);
    }
    Out.RemoveAt(Out.GetCount() - 1);  // the next chain starts there
  }
}
