#pragma once
// Cap polygons of a plane cut: the cut segments projected into the plane's
// 2-D frame, joined into closed polygons and simplified.
//
// The plane's frame: X and Y unit axes in the plane with X x Y = N, origin
// N * W. A 2-D point (x, y) lies at x * X + y * Y + N * W, which the
// plane-to-local matrix (rows X, Y, N, origin) gives for (x, y, 0, 1).
// Joined polygons wind clockwise seen from N (negative area in the frame).
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/containers/dyn_array.h"
#include "core/math/math_types.h"
#include "core/math/vector_math.h"

struct CapPolygonVertex {
  Vector2 Position{0, 0};
  Color8 Color{255, 255, 255, 255};
  Vector2 UV{0, 0};
  uint8_t Unused[4] = {};
};

struct CapPolygon {
  DynArray<CapPolygonVertex> Vertices;
};

struct CapEdge {
  Vector2 A;
  Vector2 B;
};

struct CapPolygonBuilder {
  // The 2-D edges of Segments in the frame of the plane (N, W); returns the
  // plane-to-local matrix.
  static Matrix44 ProjectSegments(const DynArray<std::pair<Vector3, Vector3>>& Segments, const Vector3& N, float W,
                                  DynArray<CapEdge>& Out) {
    const Vector3 Helper = std::fabs(N.z) < 0.9f ? Vector3{0, 0, 1} : Vector3{1, 0, 0};
    const Vector3 X = Vector3UnitOrFallback(Cross(Helper, N));
    const Vector3 Y = Cross(N, X);
    const Vector3 Origin = N * W;
    Out.Reset();
    for (const auto& S : Segments) {
      const Vector3 A = S.first - Origin, B = S.second - Origin;
      Out.Add({{Dot(A, X), Dot(A, Y)}, {Dot(B, X), Dot(B, Y)}});
    }
    return Matrix44{{{X.x, X.y, X.z, 0}, {Y.x, Y.y, Y.z, 0}, {N.x, N.y, N.z, 0}, {Origin.x, Origin.y, Origin.z, 1}}};
  }

  // Chains edges whose ends meet (within Tolerance, either direction) into
  // closed polygons of at least 3 vertices; chains that do not close are
  // dropped. Each vertex's texture coordinate is its 2-D position.
  static void JoinEdges(const DynArray<CapEdge>& Edges, DynArray<CapPolygon>& Out, float Tolerance) {
    Out.Reset();
    DynArray<uint8_t> Used;
    Used.AddZeroed(Edges.GetCount());
    auto Near = [Tolerance](const Vector2& P, const Vector2& Q) {
      return std::fabs(P.x - Q.x) <= Tolerance && std::fabs(P.y - Q.y) <= Tolerance;
    };
    for (int32_t Start = 0; Start < Edges.GetCount(); ++Start) {
      if (Used[Start]) continue;
      Used[Start] = 1;
      DynArray<Vector2> Chain{Edges[Start].A};
      Vector2 End = Edges[Start].B;
      bool Closed = false;
      for (int32_t Guard = 0; Guard < Edges.GetCount(); ++Guard) {
        if (Near(End, Chain[0])) {
          Closed = true;
          break;
        }
        int32_t Next = -1;
        bool Reversed = false;
        for (int32_t E = 0; E < Edges.GetCount() && Next < 0; ++E) {
          if (Used[E]) continue;
          if (Near(Edges[E].A, End)) Next = E;
          else if (Near(Edges[E].B, End)) Next = E, Reversed = true;
        }
        if (Next < 0) break;
        Used[Next] = 1;
        Chain.Add(End);
        End = Reversed ? Edges[Next].A : Edges[Next].B;
      }
      if (!Closed || Chain.GetCount() < 3) continue;
      float Area = 0.0f;
      for (int32_t I = 0; I < Chain.GetCount(); ++I) {
        const Vector2& P = Chain[I];
        const Vector2& Q = Chain[(I + 1) % Chain.GetCount()];
        Area += P.x * Q.y - Q.x * P.y;
      }
      CapPolygon Polygon;
      for (int32_t I = 0; I < Chain.GetCount(); ++I) {
        const Vector2& P = Area > 0.0f ? Chain[Chain.GetCount() - 1 - I] : Chain[I];
        CapPolygonVertex V;
        V.Position = P;
        V.UV = P;
        Polygon.Vertices.Add(V);
      }
      Out.Add(static_cast<CapPolygon&&>(Polygon));
    }
  }

  // Drops vertices that repeat their predecessor or lie on the line of
  // their neighbours (both within Tolerance).
  static void Simplify(CapPolygon& Polygon, float Tolerance) {
    DynArray<CapPolygonVertex>& V = Polygon.Vertices;
    bool Changed = true;
    while (Changed && V.GetCount() >= 3) {
      Changed = false;
      for (int32_t I = 0; I < V.GetCount() && V.GetCount() >= 3; ++I) {
        const Vector2& P = V[(I + V.GetCount() - 1) % V.GetCount()].Position;
        const Vector2& C = V[I].Position;
        const Vector2& N = V[(I + 1) % V.GetCount()].Position;
        const float Ex = N.x - P.x, Ey = N.y - P.y;
        const float Length = std::sqrt(Ex * Ex + Ey * Ey);
        const float Off = std::fabs((C.x - P.x) * Ey - (C.y - P.y) * Ex);
        const bool Repeat = std::fabs(C.x - P.x) <= Tolerance && std::fabs(C.y - P.y) <= Tolerance;
        if (Repeat || Off <= Tolerance * Length) {
          V.RemoveAt(I, 1, false);
          Changed = true;
          --I;
        }
      }
    }
  }
};
