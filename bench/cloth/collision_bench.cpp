// Collision shape queries and the convex hull.
//
// Distance/<Kind>/Shapes   1M signed distances through the shape base (one
//                          virtual call each) over 1,024 shapes of one kind;
// Distance/<Kind>/Plain    the same formula inlined over plain records of
//                          that kind. Target: within 1.5x.
// Segment/Sphere/{Shapes,Plain}, Sweep/Capsule/{Shapes,Plain}: likewise for
//                          the segment hit and the sphere sweep.
// Hull/<N>                 the convex hull of N random points in a cube;
// Hull/Peer/<N>            the same points through Qhull (Debian's
//                          libqhull-dev, triangulated output). Target: Hull
//                          within 3x. Both report their triangle count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "cloth/collision/collision_shapes.h"
#include "cloth/collision/convex_hull.h"
#if defined(HAVE_HULL_PEER)
#include "bench/cloth/hull_peer.h"
#endif

namespace {

constexpr int32_t QueryCount = 1 << 20;
// Has to stay a power of two, because the queries pick their shape with I & (ShapeCount - 1). With
// 1,024 shapes, query 1,025 uses shape 1.
constexpr int32_t ShapeCount = 1024;

// Built on first use and then shared. The fixed seed gives every benchmark the same points, and
// the range of -3 to 3 puts some inside the shapes and some outside, so both branches of the
// distance formulas are timed.
const std::vector<Vector3>& QueryPoints() {
  static const std::vector<Vector3> Points = [] {
    std::mt19937 Random(11);
    std::uniform_real_distribution<float> Coordinate(-3.0f, 3.0f);
    std::vector<Vector3> Out(QueryCount);
    for (Vector3& P : Out) P = {Coordinate(Random), Coordinate(Random), Coordinate(Random)};
    return Out;
  }();
  return Points;
}

template <typename Kind>
std::vector<std::unique_ptr<CollisionShape>> MakeShapes(Kind (*Make)(int32_t)) {
  // Each shape is a separate heap object behind a base pointer, so a query pays for the pointer
  // and the virtual call. The plain variants keep their records side by side in one vector.
  std::vector<std::unique_ptr<CollisionShape>> Shapes;
  for (int32_t I = 0; I < ShapeCount; ++I) Shapes.push_back(std::make_unique<Kind>(Make(I)));
  return Shapes;
}

// Position and size depend on the index alone, so the plain records built from the same function
// match the shapes exactly. Shape 8 has its centre at x = 0.1 and radius 1.3; the pattern repeats
// after 35.
CollisionSphere MakeSphere(int32_t I) { return CollisionSphere({float(I % 7) * 0.1f, 0.2f, -0.1f}, 1.0f + float(I % 5) * 0.1f); }
CollisionBox MakeBox(int32_t I) { return CollisionBox({-1, -1 - float(I % 3) * 0.1f, -1}, {1, 1, 1 + float(I % 5) * 0.1f}); }
CollisionCapsule MakeCapsule(int32_t I) {
  return CollisionCapsule::FromSegment({-1, float(I % 3) * 0.1f, 0}, {1, 0.5f, 0.2f}, 0.5f + float(I % 4) * 0.1f);
}

// The timed loop of every query benchmark: Query(I) for I below Count, its
// results summed so that none is optimised away. Items are QueryCount
// whatever Count is, so that runs of a kind compare.
template <typename Query>
void SumOverQueries(benchmark::State& State, int32_t Count, Query&& Q) {
  for (auto _ : State) {
    float Sum = 0.0f;
    for (int32_t I = 0; I < Count; ++I) Sum += Q(I);
    benchmark::DoNotOptimize(Sum);
  }
  State.SetItemsProcessed(State.iterations() * QueryCount);
}

template <typename Kind>
void RunDistanceShapes(benchmark::State& State, Kind (*Make)(int32_t)) {
  const auto Shapes = MakeShapes(Make);
  const std::vector<Vector3>& Points = QueryPoints();
  SumOverQueries(State, QueryCount, [&](int32_t I) {
    Vector3 Normal;
    // The normal's x goes into the sum so that the work of computing the normal cannot be dropped.
    return Shapes[I & (ShapeCount - 1)]->SignedDistance(Points[I], Normal) + Normal.x;
  });
}

void BM_DistanceSphereShapes(benchmark::State& State) { RunDistanceShapes(State, MakeSphere); }
void BM_DistanceBoxShapes(benchmark::State& State) { RunDistanceShapes(State, MakeBox); }
void BM_DistanceCapsuleShapes(benchmark::State& State) { RunDistanceShapes(State, MakeCapsule); }
BENCHMARK(BM_DistanceSphereShapes)->Name("Distance/Sphere/Shapes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistanceBoxShapes)->Name("Distance/Box/Shapes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistanceCapsuleShapes)->Name("Distance/Capsule/Shapes")->Unit(benchmark::kMillisecond);

// The ball distance of the sphere and capsule rules with its normal folded
// into the sum, so that neither is optimised away.
inline float PlainBallDistance(const Vector3& V, float Radius) {
  const float Q = LengthSquared(V);
  // At the centre the offset has no direction, so the normal is taken along x and its x component,
  // 1, is added. Elsewhere, V = (0,3,4) with radius 1 gives L = 5 and a result of 4 + 0.
  if (Q < CollisionEpsilon) return -Radius + 1.0f;
  const float L = std::sqrt(Q);
  return L - Radius + V.x * (1.0f / L);
}

struct PlainSphere {
  Vector3 Center;
  float Radius;
};
// A segment given by its start, direction and length, with a radius around it. The distance query
// measures along Axis in units of length, so Axis has to be a unit vector.
struct PlainCapsule {
  Vector3 Start, Axis;
  float Length, Radius;
};
struct PlainBox {
  Vector3 Min, Max;
};


void BM_DistanceSpherePlain(benchmark::State& State) {
  std::vector<PlainSphere> Records;
  // Takes the values from the same function as the shape variant, so both time the same spheres.
  for (int32_t I = 0; I < ShapeCount; ++I) Records.push_back({MakeSphere(I).Center, MakeSphere(I).Radius});
  const std::vector<Vector3>& Points = QueryPoints();
  SumOverQueries(State, QueryCount, [&](int32_t I) {
    const PlainSphere& S = Records[I & (ShapeCount - 1)];
    return PlainBallDistance(Points[I] - S.Center, S.Radius);
  });
}
BENCHMARK(BM_DistanceSpherePlain)->Name("Distance/Sphere/Plain")->Unit(benchmark::kMillisecond);

void BM_DistanceBoxPlain(benchmark::State& State) {
  std::vector<PlainBox> Records;
  for (int32_t I = 0; I < ShapeCount; ++I) Records.push_back({MakeBox(I).Min, MakeBox(I).Max});
  const std::vector<Vector3>& Points = QueryPoints();
  SumOverQueries(State, QueryCount, [&](int32_t I) {
    const PlainBox& B = Records[I & (ShapeCount - 1)];
    const Vector3& P = Points[I];
    float D;
    Vector3 Normal;
    // Points on a face count as inside, where the distance is zero or negative.
    if (B.Min.x <= P.x && P.x <= B.Max.x && B.Min.y <= P.y && P.y <= B.Max.y && B.Min.z <= P.z && P.z <= B.Max.z) {
      // For a point inside, each entry is minus the distance to the nearer face on that axis, so
      // the largest entry belongs to the nearest face. In a box from -1 to 1, the point (0.5, 0,
      // 0.9) gives -0.5, -1 and -0.1: the z axis wins and D is -0.1.
      const float M[3] = {std::max(B.Min.x - P.x, P.x - B.Max.x), std::max(B.Min.y - P.y, P.y - B.Max.y),
                          std::max(B.Min.z - P.z, P.z - B.Max.z)};
      // On a tie z goes before y, and y before x.
      const int32_t A = M[2] >= std::max(M[0], M[1]) ? 2 : (M[1] >= M[0] ? 1 : 0);
      D = M[A];
      Normal = {A == 0 ? 1.0f : 0.0f, A == 1 ? 1.0f : 0.0f, A == 2 ? 1.0f : 0.0f};
    } else {
      // The offset from the nearest point of the box, with zero on each axis where the point lies
      // between the faces. A point 2 beyond the x face and level with the others gives (2,0,0) and
      // a distance of 2.
      Vector3 V{P.x > B.Max.x ? P.x - B.Max.x : (P.x < B.Min.x ? P.x - B.Min.x : 0.0f),
                P.y > B.Max.y ? P.y - B.Max.y : (P.y < B.Min.y ? P.y - B.Min.y : 0.0f),
                P.z > B.Max.z ? P.z - B.Max.z : (P.z < B.Min.z ? P.z - B.Min.z : 0.0f)};
      D = NormalizeWithLength(V);
      Normal = V;
    }
    return D + Normal.x;
  });
}
BENCHMARK(BM_DistanceBoxPlain)->Name("Distance/Box/Plain")->Unit(benchmark::kMillisecond);

void BM_DistanceCapsulePlain(benchmark::State& State) {
  std::vector<PlainCapsule> Records;
  for (int32_t I = 0; I < ShapeCount; ++I) {
    const CollisionCapsule C = MakeCapsule(I);
    Records.push_back({C.Start, C.Axis, C.Length, C.Radius});
  }
  const std::vector<Vector3>& Points = QueryPoints();
  SumOverQueries(State, QueryCount, [&](int32_t I) {
    const PlainCapsule& C = Records[I & (ShapeCount - 1)];
    // Finds the nearest point on the segment. With length 2, a point that projects to 5 is clamped
    // to 2 and measured from the end, which gives the rounded cap.
    const float T = std::clamp(Dot(Points[I] - C.Start, C.Axis), 0.0f, C.Length);
    return PlainBallDistance(Points[I] - (C.Start + C.Axis * T), C.Radius);
  });
}
BENCHMARK(BM_DistanceCapsulePlain)->Name("Distance/Capsule/Plain")->Unit(benchmark::kMillisecond);

// The segment and sweep queries run from each point to the next.
void BM_SegmentSphereShapes(benchmark::State& State) {
  const auto Shapes = MakeShapes(MakeSphere);
  const std::vector<Vector3>& Points = QueryPoints();
  // One query fewer than there are points, because each reads Points[I + 1].
  SumOverQueries(State, QueryCount - 1, [&](int32_t I) {
    return Shapes[I & (ShapeCount - 1)]->IntersectSegmentChecked(Points[I], Points[I + 1], 0.1f).Point.x;
  });
}
BENCHMARK(BM_SegmentSphereShapes)->Name("Segment/Sphere/Shapes")->Unit(benchmark::kMillisecond);

void BM_SegmentSpherePlain(benchmark::State& State) {
  std::vector<PlainSphere> Records;
  for (int32_t I = 0; I < ShapeCount; ++I) Records.push_back({MakeSphere(I).Center, MakeSphere(I).Radius});
  const std::vector<Vector3>& Points = QueryPoints();
  SumOverQueries(State, QueryCount - 1, [&](int32_t I) {
    const PlainSphere& S = Records[I & (ShapeCount - 1)];
    const Vector3 Move = Points[I + 1] - Points[I];
    // D has unit length, so the roots below are distances along the move and can be compared with
    // L directly.
    const Vector3 D = Vector3UnitOrFallback(Move);
    const float L = std::sqrt(LengthSquared(Move));
    // The 0.1 matches the thickness passed in the shape variant: a thick segment against a sphere
    // is treated as a thin one against a larger sphere.
    const float R = S.Radius + 0.1f;
    const Vector3 W = Points[I] - S.Center;
    const float B = Dot(D, W);
    // A quarter of the discriminant of the quadratic in the distance along D. Starting 3 away and
    // heading for the centre with R = 1, B is -3 and Disc is 9 - 8 = 1, so the roots are 2 and 4.
    const float Disc = B * B - (LengthSquared(W) - R * R);
    // A miss leaves the zero vector and so adds nothing to the sum.
    Vector3 Hit{0, 0, 0};
    if (Disc > 0.0f) {
      const float Root = std::sqrt(Disc);
      const float T1 = -B - Root, T2 = Root - B;
      // The nearer crossing is preferred. When the segment starts inside the sphere T1 is
      // negative, and the far crossing T2 is taken if the segment reaches it.
      if (T1 >= 0.0f && T1 <= L) {
        Hit = Points[I] + D * T1;
      } else if (T2 >= 0.0f && T2 <= L) {
        Hit = Points[I] + D * T2;
      }
    } else if (Disc == 0.0f && -B >= 0.0f && -B <= L) {
      Hit = Points[I] + D * -B;
    }
    return Hit.x;
  });
}
BENCHMARK(BM_SegmentSpherePlain)->Name("Segment/Sphere/Plain")->Unit(benchmark::kMillisecond);

void BM_SweepCapsuleShapes(benchmark::State& State) {
  const auto Shapes = MakeShapes(MakeCapsule);
  const std::vector<Vector3>& Points = QueryPoints();
  SumOverQueries(State, QueryCount - 1, [&](int32_t I) {
    SweepHit Hit;
    // The direction is the next point's own vector scaled to unit length, and every sweep is 4
    // long, however far apart the two points are.
    const Vector3 D = Vector3UnitOrFallback(Points[I + 1]);
    // The hit time is read only when the sweep reports a hit; a miss counts as 0.
    return Shapes[I & (ShapeCount - 1)]->SweepSphere(Points[I], D, 4.0f, 0.1f, Hit) ? Hit.Time : 0.0f;
  });
}
BENCHMARK(BM_SweepCapsuleShapes)->Name("Sweep/Capsule/Shapes")->Unit(benchmark::kMillisecond);

void BM_SweepCapsulePlain(benchmark::State& State) {
  // The same rule called on the concrete records: no dispatch.
  std::vector<CollisionCapsule> Records;
  for (int32_t I = 0; I < ShapeCount; ++I) Records.push_back(MakeCapsule(I));
  const std::vector<Vector3>& Points = QueryPoints();
  SumOverQueries(State, QueryCount - 1, [&](int32_t I) {
    SweepHit Hit;
    const Vector3 D = Vector3UnitOrFallback(Points[I + 1]);
    const CollisionCapsule& C = Records[I & (ShapeCount - 1)];
    // The qualified name makes the compiler call this class's version directly, even though the
    // function is virtual. The difference to the shape variant is then the dispatch and the memory
    // layout, not the formula.
    return C.CollisionCapsule::SweepSphere(Points[I], D, 4.0f, 0.1f, Hit) ? Hit.Time : 0.0f;
  });
}
BENCHMARK(BM_SweepCapsulePlain)->Name("Sweep/Capsule/Plain")->Unit(benchmark::kMillisecond);

// The seed is fixed, so a given Count yields the same points every time and the two hull
// benchmarks work on identical input.
DynArray<Vector3> HullPoints(int64_t Count) {
  std::mt19937 Random(21);
  std::uniform_real_distribution<float> Coordinate(-10.0f, 10.0f);
  DynArray<Vector3> Points;
  for (int64_t I = 0; I < Count; ++I) Points.Add(Vector3{Coordinate(Random), Coordinate(Random), Coordinate(Random)});
  return Points;
}

void BM_Hull(benchmark::State& State) {
  const DynArray<Vector3> Points = HullPoints(State.range(0));
  // Declared outside the loop so that the triangle count of the last hull is still there for the
  // counter.
  DynArray<ClothTriangle> Triangles;
  for (auto _ : State) {
    BuildConvexHullTriangles(Points, Triangles);
    benchmark::DoNotOptimize(Triangles.GetCount());
  }
  State.counters["triangles"] = double(Triangles.GetCount());
}
BENCHMARK(BM_Hull)->Name("Hull")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_HullPeer(benchmark::State& State) {
#if defined(HAVE_HULL_PEER)
  const DynArray<Vector3> Points = HullPoints(State.range(0));
  std::vector<double> Coordinates;
  // Flattens the points into x, y, z triples of doubles for the peer. This is done before the
  // loop, so the conversion is not charged to it.
  for (const Vector3& P : Points) Coordinates.insert(Coordinates.end(), {double(P.x), double(P.y), double(P.z)});
  int32_t Facets = 0;
  for (auto _ : State) {
    Facets = PeerHullFacetCount(Coordinates.data(), Points.GetCount());
    benchmark::DoNotOptimize(Facets);
  }
  // A negative count marks a failure of the peer. It is checked after the loop, so it reflects the
  // last run.
  if (Facets < 0) State.SkipWithError("the peer failed");
  State.counters["triangles"] = double(Facets);
#else
  // After this call the loop below runs no iteration, and the benchmark is listed with the message
  // in place of a time.
  State.SkipWithError("libqhull-dev is not installed (scripts/setup.sh)");
  for (auto _ : State) {
  }
#endif
}
BENCHMARK(BM_HullPeer)->Name("Hull/Peer")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
