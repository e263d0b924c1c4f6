#include "core/math/polygon2d.h"

#include <cmath>

namespace {

float Cross2(const Vector2& O, const Vector2& A, const Vector2& B) {
  return (A.x - O.x) * (B.y - O.y) - (A.y - O.y) * (B.x - O.x);
}

bool SamePoint(const Vector2& A, const Vector2& B) { return A.x == B.x && A.y == B.y; }

// P inside or on triangle A, B, C (counter-clockwise).
bool InTriangle(const Vector2& P, const Vector2& A, const Vector2& B, const Vector2& C) {
  return Cross2(A, B, P) >= 0.0f && Cross2(B, C, P) >= 0.0f && Cross2(C, A, P) >= 0.0f;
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

bool Polygon2D::Triangulate(DynArray<Vector2>& Out, const Polygon2D& Polygon) {
  if (!Polygon.IsValid()) return false;
  // Work on a counter-clockwise copy of the indices.
  const int32_t N = Polygon.Points.GetCount();
  const bool Clockwise = Polygon.SignedArea() < 0.0f;
  DynArray<int32_t> Ring;
  Ring.Reserve(N);
  for (int32_t I = 0; I < N; ++I) Ring.Add(Clockwise ? N - 1 - I : I);
  const Vector2* P = Polygon.Points.GetData();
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
      // A full pass without an ear: the outline crosses itself.
      if (++Guard > Count) return false;
    }
  }
  Triangles.Add(P[Ring[0]]);
  Triangles.Add(P[Ring[1]]);
  Triangles.Add(P[Ring[2]]);
  Out.Append(Triangles.GetData(), Triangles.GetCount());
  return true;
}
