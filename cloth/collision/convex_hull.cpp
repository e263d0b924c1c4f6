/*
 * Turns a point cloud into the planes, vertices and bounds of a convex shape with a quickhull.
 * BuildConvexFromPoints gives flat input a thickness, has QuickHull make the triangles and
 * renumbers the points they use. Each round of QuickHull takes the farthest point outside one
 * face, finds the rim of the faces that point sees, replaces them with a cone and hands their
 * remaining outside points to the new faces, until no point is left outside. Nodes and faces refer
 * to each other by index because the pools can grow and reuse freed entries.
 */
#include "cloth/collision/convex_hull.h"

#include <cmath>

namespace {

constexpr int32_t NoIndex = -1;
constexpr float LowestFloat = -3.4028235e38f;

// The products are formed in double because the terms nearly cancel for almost parallel vectors.
double CrossLengthSquared(const Vector3& A, const Vector3& B) {
  const double X = double(A.y) * B.z - double(A.z) * B.y;
  const double Y = double(A.z) * B.x - double(A.x) * B.z;
  const double Z = double(A.x) * B.y - double(A.y) * B.x;
  return X * X + Y * Y + Z * Z;
}

// One node type is both a point-list entry (Prev/Next the list links, Face
// the face whose outside list holds it) and a half-edge (Prev/Next within
// its face's ring of three; it runs from its point to its next's point).
struct HullNode {
  int32_t Point = NoIndex;
  int32_t Prev = NoIndex;
  int32_t Next = NoIndex;
  int32_t Twin = NoIndex;
  int32_t Face = NoIndex;
};

struct HullFace {
  int32_t Edge = NoIndex;
  int32_t Outside = NoIndex;  // head of the outside-point list
  Vector3 PlanePoint{0, 0, 0};
  Vector3 Normal{0, 0, 0};
  int32_t Prev = NoIndex;
  int32_t Next = NoIndex;
  // A face counts as visited when this equals VisitStamp, so a new search needs no clearing. New
  // and recycled faces start at 0, while the first search already uses 1.
  uint32_t VisitedStamp = 0;
};

// The quickhull over index pools: nodes and faces are recycled through free
// lists, so a build allocates only while its pools grow. Face 0 is the
// sentinel of the circular face list.
class QuickHull {
 public:
  // The sentinel linked to itself is an empty ring, so linking and removal have no end cases and
  // index 0 ends every walk. Only a reference to the points is kept: they must outlive the hull
  // and stay unchanged.
  explicit QuickHull(const DynArray<Vector3>& HullPoints) : Points(HullPoints) {
    Faces.AddDefaulted();
    Faces[0].Prev = Faces[0].Next = 0;
  }

  // Adds nothing when no starting tetrahedron exists. Each round uses up one outside point,
  // whether or not its cone is built, so the loop ends.
  void Build(DynArray<ClothTriangle>& Triangles) {
    if (!BuildInitialTetrahedron()) return;
    int32_t EyeFace = NoIndex;
    int32_t Eye = TakeFarthestOutsidePoint(EyeFace);
    DynArray<int32_t> Horizon;
    DynArray<int32_t> Visible;
    while (Eye != NoIndex) {
      FindHorizon(Nodes[Eye].Point, EyeFace, Horizon, Visible);
      // Floating-point ties can leave a horizon that is not one closed loop;
      // a cone over it would tear the hull, so that eye is dropped.
      if (IsClosedLoop(Horizon)) {
        // The cone must come before the deletion: it reads the edges, twins and outside lists of
        // the visible faces and links the new faces behind EyeFace, which is itself deleted next.
        AddHullCone(Nodes[Eye].Point, EyeFace, Horizon, Visible);
        for (int32_t Face : Visible) DeleteFace(Face);
      }
      FreeNode(Eye);
      Eye = TakeFarthestOutsidePoint(EyeFace);
    }
    for (int32_t Face = Faces[0].Next; Face != 0; Face = Faces[Face].Next) {
      const int32_t E = Faces[Face].Edge;
      // Following Next keeps the ring order that gave the face its outward normal, so the
      // triangles are wound outwards.
      Triangles.Add(ClothTriangle{{Nodes[E].Point, Nodes[Nodes[E].Next].Point, Nodes[Nodes[Nodes[E].Next].Next].Point}});
    }
  }

 private:
  const Vector3& P(int32_t Node) const { return Points[Nodes[Node].Point]; }

  int32_t NewNode(int32_t Point) {
    int32_t Index;
    if (!FreeNodes.IsEmpty()) {
      Index = FreeNodes.Pop(false);
      // A recycled node still holds its old links and twin, so it is reset.
      Nodes[Index] = HullNode{};
    } else {
      Index = Nodes.AddDefaulted();
    }
    Nodes[Index].Point = Point;
    return Index;
  }
  void FreeNode(int32_t Node) { FreeNodes.Add(Node); }

  void PushFront(int32_t& Head, int32_t Node) {
    Nodes[Node].Prev = NoIndex;
    Nodes[Node].Next = Head;
    if (Head != NoIndex) Nodes[Head].Prev = Node;
    Head = Node;
  }
  void Unlink(int32_t& Head, int32_t Node) {
    HullNode& N = Nodes[Node];
    if (N.Prev != NoIndex) Nodes[N.Prev].Next = N.Next; else Head = N.Next;
    if (N.Next != NoIndex) Nodes[N.Next].Prev = N.Prev;
    N.Prev = N.Next = NoIndex;
  }

  // Positive on the outer side: PlanePoint (0, 0, 1), Normal (0, 0, 1) and Point (5, 5, 3) give 2.
  float Distance(int32_t Face, const Vector3& Point) const {
    return Dot(Point - Faces[Face].PlanePoint, Faces[Face].Normal);
  }

  // The order X, Y, Z sets both the ring and the side the normal points to, so callers pass
  // corners counterclockwise as seen from outside. Twins are left for the caller to pair.
  int32_t MakeHullFace(int32_t X, int32_t Y, int32_t Z) {
    int32_t Face;
    if (!FreeFaces.IsEmpty()) {
      Face = FreeFaces.Pop(false);
      Faces[Face] = HullFace{};
    } else {
      Face = Faces.AddDefaulted();
    }
    const int32_t Ring[3] = {X, Y, Z};
    for (int32_t I = 0; I < 3; ++I) {
      Nodes[Ring[I]].Next = Ring[(I + 1) % 3];
      Nodes[Ring[I]].Prev = Ring[(I + 2) % 3];
      Nodes[Ring[I]].Face = Face;
    }
    // Taken only now, since adding a face may move the pool and leave an earlier reference
    // dangling.
    HullFace& F = Faces[Face];
    F.Edge = X;
    F.PlanePoint = P(X);
    F.Normal = Vector3UnitOrFallback(Cross(P(Y) - P(X), P(Z) - P(X)));
    return Face;
  }

  void LinkFaceAfter(int32_t After, int32_t Face) {
    Faces[Face].Prev = After;
    Faces[Face].Next = Faces[After].Next;
    Faces[Faces[After].Next].Prev = Face;
    Faces[After].Next = Face;
  }

  // Frees the ring and the face but not the outside list, which must have been handed on before.
  // Neighbours' twins are not cleared; AddHullCone has already paired the rim anew.
  void DeleteFace(int32_t Face) {
    HullFace& F = Faces[Face];
    const int32_t E = F.Edge;
    FreeNode(Nodes[E].Next);
    FreeNode(Nodes[E].Prev);
    FreeNode(E);
    Faces[F.Prev].Next = F.Next;
    Faces[F.Next].Prev = F.Prev;
    FreeFaces.Add(Face);
  }

  static void Pair(DynArray<HullNode>& N, int32_t A, int32_t B) {
    N[A].Twin = B;
    N[B].Twin = A;
  }

  bool BuildInitialTetrahedron() {
    const int32_t Count = Points.GetCount();
    if (Count <= 3) return false;
    int32_t List = NoIndex;
    // Pushing from last to first leaves the list in index order, so the strict comparisons below
    // settle ties for the lowest index.
    for (int32_t I = Count - 1; I >= 0; --I) PushFront(List, NewNode(I));
    int32_t A = List;
    int32_t B = List;
    for (int32_t N = List; N != NoIndex; N = Nodes[N].Next) {
      if (P(N).x < P(A).x) A = N;
      if (P(N).x > P(B).x) B = N;
    }
    // A and B stay the same node when every point has the same x.
    if (A == B || LengthSquared(P(B) - P(A)) < ConvexHullEpsilon) return false;
    Unlink(List, A);
    Unlink(List, B);
    const Vector3 Ab = P(B) - P(A);
    int32_t C = NoIndex;
    // Starting at the threshold instead of 0 rejects points almost on the line through A and B.
    // With Ab fixed, the squared cross product grows with the distance from that line.
    float BestSpread = ConvexHullEpsilon;
    for (int32_t N = List; N != NoIndex; N = Nodes[N].Next) {
      const float Spread = LengthSquared(Cross(P(N) - P(A), Ab));
      if (Spread > BestSpread) {
        BestSpread = Spread;
        C = N;
      }
    }
    if (C == NoIndex) return false;
    Unlink(List, C);
    const Vector3 Up = Cross(Ab, P(C) - P(A));
    int32_t Above = NoIndex;
    int32_t Below = NoIndex;
    float MostAbove = ConvexHullEpsilon;
    float MostBelow = ConvexHullEpsilon;
    for (int32_t N = List; N != NoIndex; N = Nodes[N].Next) {
      // Six times the signed volume of the tetrahedron A, B, C, N; the sign tells the side of the
      // base plane.
      const float Volume = Dot(P(N) - P(A), Up);
      if (Volume > MostAbove) {
        MostAbove = Volume;
        Above = N;
      }
      if (-Volume > MostBelow) {
        MostBelow = -Volume;
        Below = N;
      }
    }
    if (Above == NoIndex && Below == NoIndex) return false;
    const bool UseAbove = Above != NoIndex && (Below == NoIndex || MostAbove > MostBelow);
    const int32_t D = UseAbove ? Above : Below;
    // Swapping the base edge for a D below keeps the faces outward. With A = (0, 0, 0), B = (1, 0,
    // 0), C = (0, 1, 0) and D = (0, 0, 1), H is B and K is A, and the base H, K, C has normal (0,
    // 0, -1), away from D.
    const int32_t H = UseAbove ? B : A;
    const int32_t K = UseAbove ? A : B;
    Unlink(List, D);
    // The point indices are read before the nodes are freed, because NewNode hands out and resets
    // those same nodes.
    const int32_t Ph = Nodes[H].Point, Pk = Nodes[K].Point, Pc = Nodes[C].Point, Pd = Nodes[D].Point;
    for (int32_t Used : {A, B, C, D}) FreeNode(Used);

    const int32_t H0 = NewNode(Ph), K0 = NewNode(Pk), C0 = NewNode(Pc);
    const int32_t K1 = NewNode(Pk), H1 = NewNode(Ph), D1 = NewNode(Pd);
    const int32_t H2 = NewNode(Ph), C2 = NewNode(Pc), D2 = NewNode(Pd);
    const int32_t C3 = NewNode(Pc), K3 = NewNode(Pk), D3 = NewNode(Pd);
    const int32_t F[4] = {MakeHullFace(H0, K0, C0), MakeHullFace(K1, H1, D1), MakeHullFace(H2, C2, D2),
                          MakeHullFace(C3, K3, D3)};
    // Each pair is one edge walked both ways: H0 runs from H to K and K1 from K to H. The six
    // pairs close the surface.
    Pair(Nodes, H0, K1);
    Pair(Nodes, K0, C3);
    Pair(Nodes, C0, H2);
    Pair(Nodes, H1, D2);
    Pair(Nodes, D1, K3);
    Pair(Nodes, C2, D3);
    int32_t Last = 0;
    for (int32_t Face : F) {
      LinkFaceAfter(Last, Face);
      Last = Face;
    }
    AssignPointsToFaces(List, F, 4);
    return true;
  }

  // Takes over the whole list: each node moves to the candidate face it is farthest outside of, or
  // is freed. A point not more than ConvexHullEpsilon in front of any candidate counts as inside
  // and is not looked at again.
  void AssignPointsToFaces(int32_t List, const int32_t* Candidates, int32_t CandidateCount) {
    int32_t Node = List;
    while (Node != NoIndex) {
      // Read first, because PushFront overwrites Next.
      const int32_t Following = Nodes[Node].Next;
      const Vector3& Point = P(Node);
      int32_t Best = NoIndex;
      float BestDistance = ConvexHullEpsilon;
      for (int32_t I = 0; I < CandidateCount; ++I) {
        const float D = Distance(Candidates[I], Point);
        if (D > BestDistance) {
          BestDistance = D;
          Best = Candidates[I];
        }
      }
      bool Keep = Best != NoIndex;
      if (Keep) {
        // A point in line with an edge of the face would make a zero-area
        // triangle of the cone: it is dropped instead.
        int32_t E = Faces[Best].Edge;
        for (int32_t Side = 0; Side < 3 && Keep; ++Side, E = Nodes[E].Next) {
          const Vector3& From = P(Nodes[E].Prev);
          // This is the square of edge length times distance from the edge's line: edge (2, 0, 0)
          // with offset (5, 3, 0) gives 36, while offset (5, 0, 0) gives 0 even though it lies
          // past the edge's end.
          Keep = CrossLengthSquared(P(E) - From, Point - From) >= ConvexHullAreaEpsilon;
        }
      }
      if (Keep) {
        PushFront(Faces[Best].Outside, Node);
        Nodes[Node].Face = Best;
      } else {
        FreeNode(Node);
      }
      Node = Following;
    }
  }

  int32_t TakeFarthestOutsidePoint(int32_t& OutFace) {
    for (int32_t Face = Faces[0].Next; Face != 0; Face = Faces[Face].Next) {
      if (Faces[Face].Outside == NoIndex) continue;
      int32_t Best = NoIndex;
      float BestHeight = LowestFloat;
      for (int32_t N = Faces[Face].Outside; N != NoIndex; N = Nodes[N].Next) {
        // All candidates are compared against the same plane, so leaving out the plane's own
        // offset does not change their order.
        const float Height = Dot(Faces[Face].Normal, P(N));
        if (Height > BestHeight || Best == NoIndex) {
          BestHeight = Height;
          Best = N;
        }
      }
      // Unlinked here so that AddHullCone does not hand the eye itself on to the new faces.
      Unlink(Faces[Face].Outside, Best);
      OutFace = Face;
      return Best;
    }
    return NoIndex;
  }

  // Walks depth first from EyeFace over the faces that see the eye. Horizon receives the edges of
  // visible faces whose twin lies on a face that stays.
  void FindHorizon(int32_t EyePoint, int32_t EyeFace, DynArray<int32_t>& Horizon, DynArray<int32_t>& Visible) {
    const Vector3& Eye = Points[EyePoint];
    const uint32_t Stamp = ++VisitStamp;
    Horizon.Empty();
    Visible.Empty();
    Visible.Add(EyeFace);
    Stack.Empty();
    const int32_t First = Faces[EyeFace].Edge;
    // The push order matters: edges pop in ring order, and a crossed edge is replaced by the
    // neighbour's other two, starting at its Next. The horizon thus comes out end to start, as
    // IsClosedLoop and AddHullCone expect.
    Stack.Add(Nodes[First].Prev);
    Stack.Add(Nodes[First].Next);
    Stack.Add(First);
    while (!Stack.IsEmpty()) {
      const int32_t E = Stack.Pop(false);
      Faces[Nodes[E].Face].VisitedStamp = Stamp;
      const int32_t Twin = Nodes[E].Twin;
      const int32_t Face = Nodes[Twin].Face;
      // An edge between two visited faces lies inside the visible region and is not part of the
      // rim.
      if (Faces[Face].VisitedStamp == Stamp) continue;
      if (Distance(Face, Eye) > ConvexHullThickness) {
        Visible.Add(Face);
        Stack.Add(Nodes[Twin].Prev);
        Stack.Add(Nodes[Twin].Next);
      } else {
        Horizon.Add(E);
      }
    }
  }

  bool IsClosedLoop(const DynArray<int32_t>& Horizon) const {
    const int32_t Count = Horizon.GetCount();
    if (Count < 3) return false;
    for (int32_t I = 0; I < Count; ++I) {
      // Compared by point index, since every face has its own nodes even at shared corners.
      const int32_t End = Nodes[Nodes[Horizon[I]].Next].Point;
      if (End != Nodes[Horizon[(I + 1) % Count]].Point) return false;
    }
    return true;
  }

  // Makes one face per rim edge, from the edge's start and end to the eye. A rim p, q, r with eye
  // e gives (p, q, e), (q, r, e) and (r, p, e). Horizon must be a closed loop.
  void AddHullCone(int32_t EyePoint, int32_t EyeFace, const DynArray<int32_t>& Horizon,
                   const DynArray<int32_t>& Visible) {
    NewFaces.Empty();
    int32_t PreviousV = NoIndex;
    int32_t FirstW = NoIndex;
    for (int32_t E : Horizon) {
      const int32_t U = NewNode(Nodes[E].Point);
      const int32_t V = NewNode(Nodes[Nodes[E].Next].Point);
      const int32_t W = NewNode(EyePoint);
      NewFaces.Add(MakeHullFace(U, V, W));
      // The new face takes the place of the visible one beside the neighbour that stays.
      Pair(Nodes, U, Nodes[E].Twin);
      if (PreviousV != NoIndex) {
        Pair(Nodes, W, PreviousV);
      } else {
        FirstW = W;
      }
      PreviousV = V;
    }
    // Closes the cone: the first face's edge from the eye meets the last face's edge towards it.
    Pair(Nodes, FirstW, PreviousV);
    for (int32_t Face : Visible) {
      const int32_t Outside = Faces[Face].Outside;
      // The list is detached first because AssignPointsToFaces relinks or frees all its nodes.
      Faces[Face].Outside = NoIndex;
      AssignPointsToFaces(Outside, NewFaces.GetData(), NewFaces.GetCount());
    }
    int32_t After = EyeFace;
    for (int32_t Face : NewFaces) {
      LinkFaceAfter(After, Face);
      After = Face;
    }
  }

  const DynArray<Vector3>& Points;
  DynArray<HullNode> Nodes;
  DynArray<int32_t> FreeNodes;
  DynArray<HullFace> Faces;
  DynArray<int32_t> FreeFaces;
  DynArray<int32_t> Stack;
  DynArray<int32_t> NewFaces;
  uint32_t VisitStamp = 0;
};

}  // namespace

void ExtrudeFlatPoints(const DynArray<Vector3>& Points, DynArray<Vector3>& Out, const Vector3& Normal,
                       float Thickness) {
  const int32_t Count = Points.GetCount();
  DynArray<Vector3> Result;
  Result.AddUninitialized(Count * 2);
  const Vector3 Offset = Normal * Thickness;
  for (int32_t I = 0; I < Count; ++I) {
    Result[I] = Points[I];
    Result[Count + I] = Points[I] + Offset;
  }
  Out = std::move(Result);
}

// Normal is written for any set of at least four points, even when the answer is false.
bool IsPlanarPointSet(const DynArray<Vector3>& Points, Vector3& Normal) {
  if (Points.GetCount() < 4) return false;
  Vector3 N = Cross(Points[1] - Points[0], Points[2] - Points[0]);
  const float S = LengthSquared(N);
  if (S != 1.0f) N = S >= ConvexHullPlanarNormalEpsilon ? N * ReciprocalSqrt(S) : DefaultVector;
  Normal = N;
  const float Base = Dot(N, Points[0]);
  // The first three points define the plane, so the test starts at the fourth.
  for (int32_t I = 3; I < Points.GetCount(); ++I) {
    if (std::fabs(Dot(N, Points[I]) - Base) > ConvexHullEpsilon) return false;
  }
  return true;
}

// Indices refer to Points; Triangles stays empty when the points span no volume.
void BuildConvexHullTriangles(const DynArray<Vector3>& Points, DynArray<ClothTriangle>& Triangles) {
  Triangles.Empty();
  QuickHull Hull(Points);
  Hull.Build(Triangles);
}

// Planes and FaceIndices run in parallel, one entry per triangle. Input must not be the same array
// as Vertices, which is emptied before Input is read.
void BuildConvexFromPoints(const DynArray<Vector3>& Input, DynArray<ConvexFace>& Planes,
                           DynArray<DynArray<int32_t>>& FaceIndices, DynArray<Vector3>& Vertices,
                           AxisAlignedBox& Bounds) {
  Planes.Empty();
  FaceIndices.Empty();
  if (!Vertices.IsEmpty()) Vertices.Empty();
  Bounds = AxisAlignedBox{};
  if (Input.IsEmpty()) return;
  const DynArray<Vector3>* Points = &Input;
  DynArray<Vector3> Thickened;
  Vector3 Normal;
  // Three points need their own branch because IsPlanarPointSet refuses fewer than four.
  if (Input.GetCount() == 3) {
    Normal = Cross(Input[1] - Input[0], Input[2] - Input[0]);
    const double Squared = double(LengthSquared(Normal));
    // Written as a negation so that a NaN area returns too; Bounds is then still empty.
    if (!(std::sqrt(Squared) > ConvexHullAreaEpsilon)) return;
    Normal = Normal * ReciprocalSqrt(float(Squared));
    ExtrudeFlatPoints(Input, Thickened, Normal, ConvexHullThickness);
    Points = &Thickened;
  } else if (IsPlanarPointSet(Input, Normal)) {
    ExtrudeFlatPoints(Input, Thickened, Normal, ConvexHullThickness);
    Points = &Thickened;
  }
  for (const Vector3& Point : *Points) Bounds.Add(Point);
  // Only one or two input points end here, with bounds but no faces; three have become six by
  // extrusion.
  if (Points->GetCount() <= 3) return;

  DynArray<ClothTriangle> Triangles;
  BuildConvexHullTriangles(*Points, Triangles);
  // Maps a point index to its place in Vertices, numbered by first use: a first triangle 4, 0, 2
  // gives them 0, 1 and 2. Points inside the hull keep NoIndex and are left out.
  DynArray<int32_t> Compact;
  Compact.AddUninitialized(Points->GetCount());
  for (int32_t& Slot : Compact) Slot = NoIndex;
  int32_t Used = 0;
  for (const ClothTriangle& T : Triangles) {
    const Vector3& P0 = (*Points)[T.Index[0]];
    Planes.Add(ConvexFace{P0, Vector3UnitOrFallback(Cross((*Points)[T.Index[1]] - P0, (*Points)[T.Index[2]] - P0))});
    DynArray<int32_t>& Indices = FaceIndices.Emplace();
    for (int32_t Corner : T.Index) {
      if (Compact[Corner] == NoIndex) Compact[Corner] = Used++;
      Indices.Add(Compact[Corner]);
    }
  }
  Vertices.AddUninitialized(Used);
  for (int32_t I = 0; I < Points->GetCount(); ++I) {
    if (Compact[I] != NoIndex) Vertices[Compact[I]] = (*Points)[I];
  }
}

// Fills the planes, particles and bounds only; Volume and CenterOfMass keep their old values.
void BuildConvexShape(const DynArray<Vector3>& Points, CollisionConvex& Shape) {
  DynArray<DynArray<int32_t>> FaceIndices;
  BuildConvexFromPoints(Points, Shape.Planes, FaceIndices, Shape.SurfaceParticles, Shape.LocalBounds);
}
