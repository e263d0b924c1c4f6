/*
 * Builds and completes triangle meshes: normals and tangents for existing triangles, ready-made
 * grids and a box, blended vertices, and a triangulated cap over a loop of section vertices.
 * Tangents are computed by one template that takes its search for coincident vertices as a
 * parameter; the two searches must return equal lists in equal order, because float sums depend on
 * order. Results go into the caller's arrays. The mesh builders clear or resize those first, while
 * AppendQuadIndices and TriangulateCapPolygon append to what is there.
 */
#include "mesh/conversion/conversion_library.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/math/barycentric.h"
#include "core/math/matrix_math.h"
#include "core/math/scalar_math.h"
#include "core/math/vector_math.h"

namespace {

// Scaled to unit length only when long enough; else as given.
Vector3 NormalizedIfLong(const Vector3& V) {
  // The tolerance is compared with the squared length. A NaN length fails the comparison as well,
  // so V comes back unscaled.
  const float Q = LengthSquared(V);
  return Q > MatrixTolerance ? V * ReciprocalSqrt(Q) : V;
}

// A NaN difference counts as the same position.
bool SamePosition(const Vector3& A, const Vector3& B) {
  // The negated comparisons are what let NaN through; rewriting them as <= would reverse that.
  // Each axis is tested alone, so the match region is a box. Matching is not transitive: A may
  // match B and B match C with A and C too far apart, so vertices cannot be put into fixed groups.
  return !(std::fabs(A.x - B.x) > TangentPositionTolerance) && !(std::fabs(A.y - B.y) > TangentPositionTolerance) &&
         !(std::fabs(A.z - B.z) > TangentPositionTolerance);
}

bool IsFinitePosition(const Vector3& P) { return std::isfinite(P.x) && std::isfinite(P.y) && std::isfinite(P.z); }

// Every vertex at the same position as a given one, in ascending index
// order: the literal scan.
struct ScanFinder {
  // The positions are borrowed and must outlive the finder.
  const Vector3* Positions;
  int32_t Count;
  ScanFinder(const Vector3* P, int32_t V) : Positions(P), Count(V) {}
  void Find(int32_t Vertex, std::vector<int32_t>& Out) const {
    Out.clear();
    for (int32_t L = 0; L < Count; ++L)
      if (SamePosition(Positions[Vertex], Positions[L])) Out.push_back(L);
  }
};

// The same answers from a grid of cells four tolerances wide: a finite
// position meets only the vertices of the 27 cells around its own (the
// cells hold every position within the tolerance, with room for the
// rounding of the differences) and the non-finite ones, which any position
// may meet through a NaN difference; a non-finite position is scanned in
// full. Matches come in ascending index order, as the scan gives them.
struct CellFinder {
  static constexpr float CellSize = 4.0f * TangentPositionTolerance;
  struct Entry {
    int64_t X, Y, Z;
    int32_t Index;
    // Orders by cell and then by index. Find relies on X before Y before Z to reach its cells with
    // a binary search.
    bool operator<(const Entry& O) const {
      if (X != O.X) return X < O.X;
      if (Y != O.Y) return Y < O.Y;
      if (Z != O.Z) return Z < O.Z;
      return Index < O.Index;
    }
  };
  const Vector3* Positions;
  int32_t Count;
  std::vector<Entry> Cells;
  std::vector<int32_t> NonFinite;
  static int64_t CellOf(float V) {
    // Far positions share the outermost cells: still exact, only slower.
    const double C = std::floor(double(V) / double(CellSize));
    return int64_t(C < -1.0e15 ? -1.0e15 : (C > 1.0e15 ? 1.0e15 : C));
  }
  // Each vertex goes into exactly one of the two lists, so a search cannot report it twice.
  CellFinder(const Vector3* P, int32_t V) : Positions(P), Count(V) {
    Cells.reserve(size_t(V));
    for (int32_t I = 0; I < V; ++I) {
      if (IsFinitePosition(P[I])) {
        Cells.push_back({CellOf(P[I].x), CellOf(P[I].y), CellOf(P[I].z), I});
      } else {
        NonFinite.push_back(I);
      }
    }
    std::sort(Cells.begin(), Cells.end());
  }
  void Find(int32_t Vertex, std::vector<int32_t>& Out) const {
    Out.clear();
    const Vector3& Q = Positions[Vertex];
    // A NaN in one coordinate matches any value on that axis, so matches could lie in cells far
    // away and the grid cannot narrow the search.
    if (!IsFinitePosition(Q)) {
      ScanFinder(Positions, Count).Find(Vertex, Out);
      return;
    }
    const int64_t X = CellOf(Q.x), Y = CellOf(Q.y), Z = CellOf(Q.z);
    // Per column X + DX the cells of rows Y - 1 .. Y + 1 lie together.
    for (int64_t DX = -1; DX <= 1; ++DX) {
      // INT32_MIN sorts before every real index, so the search lands on the first entry of the
      // cell or on whatever follows it.
      auto It = std::lower_bound(Cells.begin(), Cells.end(), Entry{X + DX, Y - 1, Z - 1, INT32_MIN});
      // Entries whose Z is out of range are skipped, not treated as the end, because the next row
      // starts again from low Z values.
      for (; It != Cells.end() && It->X == X + DX && It->Y <= Y + 1; ++It)
        if (It->Z >= Z - 1 && It->Z <= Z + 1 && SamePosition(Q, Positions[It->Index])) Out.push_back(It->Index);
    }
    for (int32_t L : NonFinite)
      if (SamePosition(Q, Positions[L])) Out.push_back(L);
    // Matches were gathered cell by cell; sorting restores the index order that ScanFinder gives.
    std::sort(Out.begin(), Out.end());
  }
};

template <typename Finder>
void ComputeTangentsWith(const DynArray<Vector3>& Positions, const DynArray<int32_t>& Triangles,
                         const DynArray<Vector2>& UVs, DynArray<Vector3>& Normals,
                         DynArray<MeshSectionTangent>& Tangents) {
  // Works in four passes: clamp the corners, list the triangles of each vertex, compute a frame
  // per triangle, then sum frames per vertex. Normals are smoothed over all vertices at a
  // position, tangents over the vertex's own triangles. Normals must not be the same array as
  // Positions, which is read until the last vertex.
  const int32_t V = Positions.GetCount();
  // With no vertices there is no last one to clamp to; the outputs stay as they were.
  if (V == 0) return;
  // One or two left-over indices at the end are ignored: 7 indices make 2 triangles.
  const int32_t T = Triangles.GetCount() / 3;
  const Vector3* P = Positions.GetData();

  // Corners, clamped to the last vertex; a triangle with a negative index
  // takes no part.
  std::vector<int32_t> Corners(size_t(T) * 3);
  std::vector<uint8_t> Used(static_cast<size_t>(T));
  for (int32_t Tri = 0; Tri < T; ++Tri) {
    bool Valid = true;
    for (int32_t C = 0; C < 3; ++C) {
      const int32_t Index = Triangles[3 * Tri + C];
      if (Index < 0) Valid = false;
      // With 4 vertices an index of 9 becomes 3. A negative index stays negative here, so later
      // passes must test Used before they read the corners.
      Corners[size_t(3 * Tri + C)] = std::min(Index, V - 1);
    }
    Used[size_t(Tri)] = Valid;
  }

  // Own triangles of each vertex, each (vertex, triangle) pair once, in
  // ascending triangle order.
  std::vector<int32_t> OwnStart(size_t(V) + 1, 0);
  for (int32_t Tri = 0; Tri < T; ++Tri) {
    if (!Used[size_t(Tri)]) continue;
    const int32_t* C = &Corners[size_t(3 * Tri)];
    ++OwnStart[size_t(C[0]) + 1];
    // A triangle that repeats a corner counts once for that vertex. The filling pass below must
    // use the same tests, or its entries would run past the counted slots.
    if (C[1] != C[0]) ++OwnStart[size_t(C[1]) + 1];
    if (C[2] != C[0] && C[2] != C[1]) ++OwnStart[size_t(C[2]) + 1];
  }
  for (int32_t I = 0; I < V; ++I) OwnStart[size_t(I) + 1] += OwnStart[size_t(I)];
  std::vector<int32_t> Own(static_cast<size_t>(OwnStart[size_t(V)]));
  {
    // A copy of the starts serves as write cursors, since OwnStart itself is needed unchanged for
    // the sums.
    std::vector<int32_t> Fill(OwnStart.begin(), OwnStart.end() - 1);
    for (int32_t Tri = 0; Tri < T; ++Tri) {
      if (!Used[size_t(Tri)]) continue;
      const int32_t* C = &Corners[size_t(3 * Tri)];
      Own[size_t(Fill[size_t(C[0])]++)] = Tri;
      if (C[1] != C[0]) Own[size_t(Fill[size_t(C[1])]++)] = Tri;
      if (C[2] != C[0] && C[2] != C[1]) Own[size_t(Fill[size_t(C[2])]++)] = Tri;
    }
  }

  // Per-triangle frames.
  const bool HasUVs = UVs.GetCount() == V;
  std::vector<Vector3> FaceNormal(static_cast<size_t>(T)), FaceTangent(static_cast<size_t>(T)), FaceBinormal(static_cast<size_t>(T));
  for (int32_t Tri = 0; Tri < T; ++Tri) {
    if (!Used[size_t(Tri)]) continue;
    const int32_t* C = &Corners[size_t(3 * Tri)];
    const Vector3 P0 = P[C[0]], P1 = P[C[1]], P2 = P[C[2]];
    // The operand order fixes the facing: (0,0,0), (1,0,0), (0,1,0) gives (0,0,-1). A triangle
    // with almost no area gets DefaultVector.
    const Vector3 N = SectionUnitOrDefault(Cross(P1 - P2, P0 - P2));
    FaceNormal[size_t(Tri)] = N;
    if (HasUVs) {
      const Vector2 S0 = UVs[C[0]], S1 = UVs[C[1]], S2 = UVs[C[2]];
      // M holds the triangle's UV edges and Q its position edges, so Inverse * Q gives the
      // position change per unit of U in row 0 and of V in row 1. With UV edges (1,0) and (0,1)
      // these are simply E1 and E2; doubling the U edge halves the tangent. The third rows do not
      // affect the two rows that are read.
      const Matrix44 M{{{S1.x - S0.x, S1.y - S0.y, 0, 0}, {S2.x - S0.x, S2.y - S0.y, 0, 0}, {S0.x, S0.y, 1, 0},
                        {0, 0, 0, 1}}};
      const Vector3 E1 = P1 - P0, E2 = P2 - P0;
      const Matrix44 Q{{{E1.x, E1.y, E1.z, 0}, {E2.x, E2.y, E2.z, 0}, {P0.x, P0.y, P0.z, 0}, {0, 0, 0, 1}}};
      Matrix44 Inverse;
      Matrix44Inverse(M, Inverse);
      const Matrix44 R = Inverse * Q;
      const Vector3 Tangent{R.M[0][0], R.M[0][1], R.M[0][2]};
      const Vector3 Binormal{R.M[1][0], R.M[1][1], R.M[1][2]};
      FaceTangent[size_t(Tri)] = LengthSquared(Tangent) > MatrixTolerance ? NormalizedIfLong(Tangent) : DefaultVector;
      FaceBinormal[size_t(Tri)] =
          LengthSquared(Binormal) > MatrixTolerance ? NormalizedIfLong(Binormal) : DefaultVector;
    } else {
      // Without UVs the edge from P2 to P0 stands in for the U direction, and the binormal is made
      // perpendicular to it and to the face normal.
      const Vector3 Tangent = P0 - P2;
      FaceTangent[size_t(Tri)] = SectionUnitOrDefault(Tangent);
      FaceBinormal[size_t(Tri)] = SectionUnitOrDefault(Cross(Tangent, N));
    }
  }

  SetArrayCount(Normals, V);
  SetArrayCount(Tangents, V);
  const Finder Same(P, V);
  std::vector<int32_t> Matches;
  // Remembers for each triangle the last vertex that summed it, which avoids clearing a set for
  // every vertex. -1 equals no vertex, so nothing counts as taken at the start.
  std::vector<int32_t> Stamp(size_t(T), -1);
  for (int32_t Vertex = 0; Vertex < V; ++Vertex) {
    // Normals over every triangle touching a vertex at this position, each
    // once, in the order the matching vertices and their triangles come.
    Vector3 NormalSum{0, 0, 0};
    Same.Find(Vertex, Matches);
    for (int32_t L : Matches) {
      for (int32_t I = OwnStart[size_t(L)]; I < OwnStart[size_t(L) + 1]; ++I) {
        const int32_t Tri = Own[size_t(I)];
        if (Stamp[size_t(Tri)] == Vertex) continue;
        Stamp[size_t(Tri)] = Vertex;
        // Face normals are added without area weights, so a sliver counts as much as a large
        // triangle.
        NormalSum = NormalSum + FaceNormal[size_t(Tri)];
      }
    }
    // Only the vertex's own triangles are used, so vertices duplicated along a UV seam share a
    // normal but keep separate tangents.
    Vector3 TangentSum{0, 0, 0}, BinormalSum{0, 0, 0};
    for (int32_t I = OwnStart[size_t(Vertex)]; I < OwnStart[size_t(Vertex) + 1]; ++I) {
      TangentSum = TangentSum + FaceTangent[size_t(Own[size_t(I)])];
      BinormalSum = BinormalSum + FaceBinormal[size_t(Own[size_t(I)])];
    }
    const Vector3 N = NormalizedIfLong(NormalSum);
    Vector3 Tangent = NormalizedIfLong(TangentSum);
    // Removes the part of the tangent that lies along the normal, then scales again because that
    // shortens it.
    Tangent = NormalizedIfLong(Tangent - N * Dot(N, Tangent));
    Normals[Vertex] = N;
    Tangents[Vertex].TangentX = Tangent;
    // Set when the summed binormal points away from the cross product of normal and tangent. A sum
    // of zero leaves it false, while a NaN sets it, because the comparison is negated.
    Tangents[Vertex].FlipBinormal = !(Dot(Cross(N, Tangent), BinormalSum) >= 0.0f);
  }
}

Vector2 LerpUV(const Vector2& A, const Vector2& B, float T) { return {A.x + (B.x - A.x) * T, A.y + (B.y - A.y) * T}; }

uint8_t LerpByte(uint8_t A, uint8_t B, float T) {
  // The fraction is cut off, not rounded: halfway from 0 to 255 is 127.5 and gives 127. The clamp
  // matters for T outside 0 to 1, and T must be finite because a NaN has no valid byte conversion.
  const float V = float(A) + (float(B) - float(A)) * T;
  const float Truncated = std::trunc(V);
  return uint8_t(Truncated < 0.0f ? 0.0f : (Truncated > 255.0f ? 255.0f : Truncated));
}

}  // namespace

void MeshConversionLibrary::ComputeTangents(const DynArray<Vector3>& Positions, const DynArray<int32_t>& Triangles,
                                            const DynArray<Vector2>& UVs, DynArray<Vector3>& Normals,
                                            DynArray<MeshSectionTangent>& Tangents) {
  ComputeTangentsWith<CellFinder>(Positions, Triangles, UVs, Normals, Tangents);
}

void MeshConversionLibrary::ComputeTangentsByScan(const DynArray<Vector3>& Positions,
                                                  const DynArray<int32_t>& Triangles, const DynArray<Vector2>& UVs,
                                                  DynArray<Vector3>& Normals, DynArray<MeshSectionTangent>& Tangents) {
  // Tests every vertex against every other, so the cost grows with the square of the vertex count.
  // The results agree with ComputeTangents as long as both finders return the same lists.
  ComputeTangentsWith<ScanFinder>(Positions, Triangles, UVs, Normals, Tangents);
}

Vector3 SectionUnitOrDefault(const Vector3& V) {
  const float Q = (V.y * V.y + V.x * V.x) + V.z * V.z;
  // A vector already of unit length is returned untouched, free of rounding. Unlike
  // NormalizedIfLong, one that is too short becomes DefaultVector instead of being passed through.
  if (Q == 1.0f) return V;
  if (Q < MatrixTolerance) return DefaultVector;
  return V * ReciprocalSqrt(Q);
}

void AppendQuadIndices(DynArray<int32_t>& Triangles, int32_t A, int32_t B, int32_t C, int32_t D) {
  // Splits the quad along the diagonal from B to D; both triangles keep the winding of A, B, C, D.
  const int32_t Quad[6] = {A, B, D, B, C, D};
  Triangles.Append(Quad, 6);
}

void MeshConversionLibrary::CreateGridMesh(int32_t NumX, int32_t NumY, DynArray<int32_t>& Triangles,
                                           DynArray<Vector3>& Positions, DynArray<Vector2>& UVs, float Spacing) {
  Triangles.Empty();
  Positions.Empty();
  UVs.Empty();
  // The arrays are already emptied, so a grid too small yields an empty mesh. Returning here also
  // avoids dividing by NumX - 1 or NumY - 1 when that is zero.
  if (NumX < 2 || NumY < 2) return;
  const float H = SectionHalfConstant;
  for (int32_t Y = 0; Y < NumY; ++Y) {
    for (int32_t X = 0; X < NumX; ++X) {
      // Subtracting a share H of the total width centres the grid when H is one half: NumX 3 and
      // Spacing 10 then give -10, 0 and 10.
      Positions.Add({float(X) * Spacing - float(NumX - 1) * Spacing * H,
                     float(Y) * Spacing - float(NumY - 1) * Spacing * H, 0.0f});
      UVs.Add({float(X) / float(NumX - 1), float(Y) / float(NumY - 1)});
    }
  }
  for (int32_t Y = 0; Y < NumY - 1; ++Y) {
    for (int32_t X = 0; X < NumX - 1; ++X) {
      // E is the vertex in the next row, E - NumX the one before it in this row. With NumX 3 the
      // first cell gives triangles (0,3,1) and (1,3,4).
      const int32_t E = (Y + 1) * NumX + X;
      const int32_t Pair[6] = {E - NumX, E, E - NumX + 1, E - NumX + 1, E, E + 1};
      Triangles.Append(Pair, 6);
    }
  }
}

void MeshConversionLibrary::CreateGridMeshSplit(int32_t NumX, int32_t NumY, DynArray<int32_t>& Triangles,
                                                DynArray<Vector3>& Positions, DynArray<Vector2>& UV0,
                                                DynArray<Vector2>& UV1, float Spacing) {
  Triangles.Empty();
  Positions.Empty();
  UV0.Empty();
  UV1.Empty();
  if (NumX < 2 || NumY < 2) return;
  const float H = SectionHalfConstant;
  const float S = Spacing;
  for (int32_t I = 0; I < NumY - 1; ++I) {
    for (int32_t J = 0; J < NumX - 1; ++J) {
      // Cells are numbered row by row and share no vertices, so cell Q owns vertices 4 * Q to 4 *
      // Q + 3. A 3 by 3 grid has 4 cells, 16 vertices and 24 indices.
      const int32_t Q = I * (NumX - 1) + J;
      const float X = float(J) * S - float(NumX) * S * H;
      const float Y = float(I) * S - float(NumY) * S * H;
      // The height climbs with the cell number and starts over after GridSplitLayers cells.
      const float Z = std::fmod(float(Q), GridSplitLayers) * S;
      Positions.Add({X, Y, Z});
      Positions.Add({X + S, Y, Z});
      Positions.Add({X + S, Y + S, Z});
      Positions.Add({X, Y + S, Z});
      const int32_t B = 4 * Q;
      const int32_t Indices[6] = {B + 3, B + 1, B, B + 3, B + 2, B + 1};
      Triangles.Append(Indices, 6);
      const Vector2 Corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      UV0.Append(Corners, 4);
      // All four corners get the same UV1, one point per cell, whereas UV0 spans the full square
      // in each cell.
      const Vector2 Cell{(float(J) + H) / float(NumX), (float(I) + H) / float(NumY)};
      for (int32_t K = 0; K < 4; ++K) UV1.Add(Cell);
    }
  }
}

void MeshConversionLibrary::CreateGridTriangles(int32_t NumX, int32_t NumY, bool ReverseWinding,
                                                DynArray<int32_t>& Triangles) {
  Triangles.Reset();
  if (NumX < 2 || NumY < 2) return;
  for (int32_t R = 0; R < NumX - 1; ++R) {
    for (int32_t K = 0; K < NumY - 1; ++K) {
      // Vertices are expected in runs of NumY, unlike CreateGridMesh, whose rows hold NumX. With
      // NumY 3 the first quad is 0, 1, 4, 3, or 0, 3, 4, 1 when reversed.
      const int32_t A = R * NumY + K;
      const int32_t Next = (R + 1) * NumY + K;
      if (ReverseWinding) {
        AppendQuadIndices(Triangles, A, Next, Next + 1, A + 1);
      } else {
        AppendQuadIndices(Triangles, A, A + 1, Next + 1, Next);
      }
    }
  }
}

void MeshConversionLibrary::CreateBoxMesh(const Vector3& HalfSize, DynArray<Vector3>& Positions,
                                          DynArray<int32_t>& Triangles, DynArray<Vector3>& Normals,
                                          DynArray<Vector2>& UVs, DynArray<MeshSectionTangent>& Tangents) {
  const float X = HalfSize.x, Y = HalfSize.y, Z = HalfSize.z;
  const float N = SectionNegativeUnit, U = SectionUnit;
  // Corners are listed so that the cross product of the first two edges points against Normal,
  // which is the facing that ComputeTangents also turns into that normal. Reordering them would
  // turn the face inside out.
  struct Face {
    Vector3 Corners[4];
    Vector3 Normal;
    Vector3 Tangent;
  };
  const Face Faces[6] = {
      {{{-X, Y, Z}, {X, Y, Z}, {X, -Y, Z}, {-X, -Y, Z}}, {0, 0, 1}, {0, -1, 0}},
      {{{-X, Y, -Z}, {-X, Y, Z}, {-X, -Y, Z}, {-X, -Y, -Z}}, {N, 0, 0}, {0, -1, 0}},
      {{{X, Y, -Z}, {X, Y, Z}, {-X, Y, Z}, {-X, Y, -Z}}, {0, U, 0}, {-1, 0, 0}},
      {{{X, -Y, -Z}, {X, -Y, Z}, {X, Y, Z}, {X, Y, -Z}}, {U, 0, 0}, {0, 1, 0}},
      {{{-X, -Y, -Z}, {-X, -Y, Z}, {X, -Y, Z}, {X, -Y, -Z}}, {0, N, 0}, {1, 0, 0}},
      {{{-X, -Y, -Z}, {X, -Y, -Z}, {X, Y, -Z}, {-X, Y, -Z}}, {0, 0, -1}, {0, 1, 0}},
  };
  const Vector2 FaceUVs[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  // AppendQuadIndices appends, so old indices have to go first. Faces do not share vertices, since
  // each needs its own normal: 24 vertices and 36 indices in all.
  Triangles.Reset();
  SetArrayCount(Positions, 24);
  SetArrayCount(Normals, 24);
  SetArrayCount(Tangents, 24);
  SetArrayCount(UVs, 24);
  for (int32_t F = 0; F < 6; ++F) {
    for (int32_t C = 0; C < 4; ++C) {
      const int32_t I = 4 * F + C;
      Positions[I] = Faces[F].Corners[C];
      Normals[I] = Faces[F].Normal;
      Tangents[I] = MeshSectionTangent{Faces[F].Tangent, false};
      UVs[I] = FaceUVs[C];
    }
    AppendQuadIndices(Triangles, 4 * F, 4 * F + 1, 4 * F + 2, 4 * F + 3);
  }
}

MeshSectionVertex& MeshConversionLibrary::LerpSectionVertex(MeshSectionVertex& Out, const MeshSectionVertex& A,
                                                            const MeshSectionVertex& B, float T) {
  // Out is cleared before the inputs are read, so it must not be the same object as A or B.
  Out = MeshSectionVertex{};
  // An infinite or NaN T yields B. A finite T outside 0 to 1 extrapolates, except for the colours,
  // which are clamped.
  if (!std::isfinite(T)) return Out = B;
  Out.Position = Lerp(A.Position, B.Position, T);
  Out.Normal = Lerp(A.Normal, B.Normal, T);
  Out.Tangent.TangentX = Lerp(A.Tangent.TangentX, B.Tangent.TangentX, T);
  // A flag has no halfway value, so A's is taken. The blended normal and tangent are not scaled
  // back to unit length.
  Out.Tangent.FlipBinormal = A.Tangent.FlipBinormal;
  Out.UV0 = LerpUV(A.UV0, B.UV0, T);
  Out.Color = {LerpByte(A.Color.R, B.Color.R, T), LerpByte(A.Color.G, B.Color.G, T),
               LerpByte(A.Color.B, B.Color.B, T), LerpByte(A.Color.A, B.Color.A, T)};
  return Out;
}

bool MeshConversionLibrary::TriangulateCapPolygon(DynArray<uint32_t>& Indices, const MeshSection& Section,
                                                  int32_t First, const Vector3& PlaneNormal) {
  // Clips ears from the loop formed by the vertices from First to the end, in their stored order.
  // A loop of N vertices gives N - 2 triangles.
  const int32_t End = Section.Vertices.GetCount();
  if (First < 0 || End - First < 3) return false;
  std::vector<int32_t> Listed;
  for (int32_t I = First; I < End; ++I) Listed.push_back(I);
  // Marks where this call's indices begin, so that a failure removes them and keeps what the
  // caller already had.
  const int32_t CountOnEntry = Indices.GetCount();
  auto PositionOf = [&](int32_t Vertex) { return Section.Vertices[Vertex].Position; };
  while (Listed.size() >= 3) {
    const int32_t Size = int32_t(Listed.size());
    bool FoundEar = false;
    for (int32_t J = 0; J < Size && !FoundEar; ++J) {
      const int32_t Prev = J == 0 ? Size - 1 : J - 1;
      const int32_t Next = (J + 1) % Size;
      const Vector3 Pp = PositionOf(Listed[size_t(Prev)]);
      const Vector3 Pj = PositionOf(Listed[size_t(J)]);
      const Vector3 Pn = PositionOf(Listed[size_t(Next)]);
      // A corner qualifies when it turns against PlaneNormal or is straight; accepting straight
      // ones lets collinear points be clipped. The negated form rejects a NaN.
      if (!(Dot(Cross(Pj - Pp, Pn - Pp), PlaneNormal) <= 0.0f)) continue;
      bool Empty = true;
      for (int32_t K = 0; K < Size && Empty; ++K) {
        if (K == Prev || K == J || K == Next) continue;
        if (PointInTriangle(Pp, Pj, Pn, PositionOf(Listed[size_t(K)]), 0.0f)) Empty = false;
      }
      if (!Empty) continue;
      // Next comes before J, which reverses the loop's order and makes the triangle face along
      // PlaneNormal.
      const uint32_t Triangle[3] = {uint32_t(Listed[size_t(Prev)]), uint32_t(Listed[size_t(Next)]),
                                    uint32_t(Listed[size_t(J)])};
      Indices.Append(Triangle, 3);
      // Removing the tip leaves a loop one vertex shorter, and the search starts again from its
      // beginning.
      Listed.erase(Listed.begin() + J);
      FoundEar = true;
    }
    // Happens, for example, when a convex loop is wound the other way round, so that no corner
    // qualifies.
    if (!FoundEar) {
      Indices.RemoveAt(CountOnEntry, Indices.GetCount() - CountOnEntry);
      return false;
    }
  }
  return true;
}
