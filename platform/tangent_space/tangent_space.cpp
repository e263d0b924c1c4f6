#include "platform/tangent_space/tangent_space.h"

#include "platform/tangent_space/tangent_angle.h"
#include "platform/tangent_space/tangent_lanes.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace tangent_detail;

// One corner as the callbacks describe it: position, normal, texture
// coordinate.
using CornerData = TangentSpaceCorner;
Vec3 PositionOf(const CornerData& C) { return {C.Values[0], C.Values[1], C.Values[2]}; }
Vec3 NormalOf(const CornerData& C) { return {C.Values[3], C.Values[4], C.Values[5]}; }
float UOf(const CornerData& C) { return C.Values[6]; }
float VOf(const CornerData& C) { return C.Values[7]; }

// Corners that share everything accumulate together: they are compared by
// the exact bit patterns of their values, -0 and +0 being one value.
// Four words' bits as keys: -0 made +0.
[[gnu::always_inline]] inline __m128i KeyWords(const float* Words) {
  const __m128i W = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Words));
  return _mm_andnot_si128(_mm_cmpeq_epi32(W, _mm_set1_epi32(int32_t(0x80000000u))), W);
}
bool SameBitsOf(const CornerData& A, const CornerData& B) {
  return std::memcmp(A.Values, B.Values, sizeof(A.Values)) == 0;
}
[[gnu::always_inline]] inline bool SameKey(const CornerData& A, const CornerData& B) {
  const __m128i Low = _mm_cmpeq_epi32(KeyWords(A.Values), KeyWords(B.Values));
  const __m128i High = _mm_cmpeq_epi32(KeyWords(A.Values + 4), KeyWords(B.Values + 4));
  return _mm_movemask_epi8(_mm_and_si128(Low, High)) == 0xFFFF;
}
// The key's eight words taken as four pairs, each pair multiplied on its
// own (the products do not wait for one another), then mixed.
[[gnu::always_inline]] inline uint64_t KeyHash(const CornerData& C) {
  constexpr uint64_t Factors[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                   0xD6E8FEB86659FD93ull};
  // Each pair of key words taken high word first.
  alignas(16) uint64_t Pairs[4];
  for (int Half = 0; Half < 2; ++Half)
    _mm_store_si128(reinterpret_cast<__m128i*>(Pairs + 2 * Half),
                    _mm_shuffle_epi32(KeyWords(C.Values + 4 * Half), _MM_SHUFFLE(2, 3, 0, 1)));
  uint64_t H = 0;
  for (int I = 0; I < 4; ++I) H ^= Pairs[I] * Factors[I];
  H ^= H >> 32;
  H *= 0x9E3779B97F4A7C15ull;
  return H ^ (H >> 29);
}

// A slot of the lookup table: a class's first corner (-1: empty) and its
// hash, so a slot of other values is mostly passed without reading them.
struct TableSlot {
  int32_t First;
  uint32_t Hash;
};

// A corner that follows the first corner of its caller's number.
struct Follower {
  int32_t Corner;
  int32_t KeyFirst;
  bool SameBits;  // bit for bit the values of KeyFirst
};

// The working arrays of one generation. Each thread keeps its own between
// calls, so repeated generations of similar size allocate nothing; a
// generation started from inside a callback uses arrays of its own.
struct Scratch {
  std::vector<CornerData> Corners;  // faces of 3 or more corners, in order
  std::vector<int32_t> FaceStart;   // per face, its first corner; one more at the end
  std::vector<int32_t> Keys;        // per corner, the caller's number (-1 without)
  std::vector<int32_t> KeyFirst;    // per number, its first corner, or -1
  std::vector<int32_t> Probes;      // corners looked up by their values, in order
  std::vector<Follower> Followers;  // the other corners
  std::vector<int32_t> ClassFirst;  // per class, its first corner
  std::vector<int32_t> ClassOf;     // per corner, its class of equal values
  std::vector<uint8_t> SameBits;    // per corner, 1 when its bits are its class's first corner's
  std::vector<int32_t> GroupOf;     // per corner, the group of its first contribution
  std::vector<TableSlot> Table;     // open addressing
  std::vector<Accumulated> Sums;    // per group (the callback entry: 2k, 2k + 1; the indexed one: k, Classes + k)
  std::vector<TangentResult> Results;  // per group, the result of its class's first corner
  std::vector<uint8_t> Flipped;        // indexed meshes: per face corner, its first contribution's handedness
  std::vector<uint64_t> Touched;       // indexed meshes: per group, a bit (see TrianglePass)
};
thread_local Scratch ThreadScratch;
thread_local bool ThreadScratchBusy = false;

// Looks corner Corner up among the classes' first corners by its values:
// its class, a new one when no first corner has its values.
int32_t ClassByValues(Scratch& S, const CornerData* Corners, size_t Corner, uint32_t Hash, size_t Mask,
                      int32_t& Classes) {
  const CornerData& C = Corners[Corner];
  for (size_t Slot = Hash & Mask;; Slot = (Slot + 1) & Mask) {
    const TableSlot Entry = S.Table[Slot];
    if (Entry.First < 0) {
      S.Table[Slot] = {int32_t(Corner), Hash};
      S.SameBits[Corner] = 1;
      S.ClassFirst.push_back(int32_t(Corner));
      return S.ClassOf[Corner] = Classes++;
    }
    if (Entry.Hash != Hash) continue;
    const CornerData& Other = Corners[size_t(Entry.First)];
    if (SameKey(Other, C)) {
      S.SameBits[Corner] = SameBitsOf(Other, C);
      return S.ClassOf[Corner] = S.ClassOf[size_t(Entry.First)];
    }
  }
}

// Looks the probes up in order, numbering the classes as they first
// appear; returns how many there are. The table's slots are the hashes' low
// bits.
//
// A probe's hash is made Ahead places before its lookup and its slot
// fetched then, so the lookups of a large table wait for memory together,
// not one by one. Hashing there, not in a pass of its own, also reads the
// probes' values in one stream just before they are compared: a lookup
// that meets a slot of its hash finds its own values in cache (read in a
// pass before, they would have left it long since).
int32_t ClassifyProbes(Scratch& S, const CornerData* Corners) {
  const size_t Count = S.Probes.size();
  size_t Size = 16;
  while (Size < 2 * Count) Size *= 2;
  const size_t Mask = Size - 1;
  // Every byte 0xFF makes every slot empty (First -1); one fill of the
  // whole block, which for a large table stores without reading it first.
  S.Table.resize(Size);
  std::memset(static_cast<void*>(S.Table.data()), 0xFF, Size * sizeof(TableSlot));
  const TableSlot* Table = S.Table.data();
  const int32_t* Probes = S.Probes.data();
  // A power of two: the ring of hashes made ahead. A slot fetched from
  // memory takes as long as some twenty lookups of slots in cache, so the
  // ring reaches well past that.
  constexpr size_t Ahead = 64;
  uint32_t Ring[Ahead];
  auto HashAhead = [&](size_t Index) {
    const uint32_t Hash = uint32_t(KeyHash(Corners[size_t(Probes[Index])]));
    Ring[Index % Ahead] = Hash;
    __builtin_prefetch(&Table[Hash & Mask]);
  };
  for (size_t Index = 0; Index < Ahead && Index < Count; ++Index) HashAhead(Index);
  int32_t Classes = 0;
  for (size_t Index = 0; Index < Count; ++Index) {
    const uint32_t Hash = Ring[Index % Ahead];
    if (Index + Ahead < Count) HashAhead(Index + Ahead);
    ClassByValues(S, Corners, size_t(Probes[Index]), Hash, Mask, Classes);
  }
  return Classes;
}

// Numbers the corners' classes of equal values (0, 1, ... in order of first
// appearance) and returns how many there are.
//
// A corner whose caller's number was seen before and whose values equal
// that number's first corner's follows that corner's class; every other
// corner ("probe") is looked up by its values. A class first appears at a
// probe (a follower's class appeared at its number's first corner), so the
// probes, taken in order, number the classes as a lookup of every corner
// would.
int32_t NumberClasses(Scratch& S, int32_t KeyLimit) {
  const size_t Count = S.Corners.size();
  S.ClassOf.resize(Count);
  S.SameBits.resize(Count);
  S.Probes.clear();
  S.Followers.clear();
  S.ClassFirst.clear();
  if (KeyLimit > 0) {
    S.KeyFirst.assign(size_t(KeyLimit), -1);
    for (size_t Corner = 0; Corner < Count; ++Corner) {
      const int32_t Key = S.Keys[Corner];
      if (Key >= 0) {
        int32_t& First = S.KeyFirst[size_t(Key)];
        if (First >= 0) {
          const CornerData &A = S.Corners[size_t(First)], &B = S.Corners[Corner];
          const bool Bits = SameBitsOf(A, B);
          if (Bits || SameKey(A, B)) {
            S.Followers.push_back({int32_t(Corner), First, Bits});
            continue;
          }
        }
        if (First < 0) First = int32_t(Corner);
      }
      S.Probes.push_back(int32_t(Corner));
    }
  } else {
    S.Probes.resize(Count);
    for (size_t Corner = 0; Corner < Count; ++Corner) S.Probes[Corner] = int32_t(Corner);
  }
  const int32_t Classes = ClassifyProbes(S, S.Corners.data());
  // A follower's values equal (as keys) its number's first corner's, so it
  // is in that class; its bits are the class's first corner's when they are
  // that corner's and that corner's are, or when a direct comparison says so.
  for (const Follower& F : S.Followers) {
    const size_t Corner = size_t(F.Corner), First = size_t(F.KeyFirst);
    const int32_t Class = S.ClassOf[First];
    S.ClassOf[Corner] = Class;
    S.SameBits[Corner] = F.SameBits ? S.SameBits[First]
                                    : SameBitsOf(S.Corners[size_t(S.ClassFirst[size_t(Class)])], S.Corners[Corner]);
  }
  return Classes;
}

// One triangle's tangent and bitangent (zero when its texture-coordinate
// determinant is) and its angle at each corner. It and the helpers of the
// triangle loops are inlined by force: kept as calls they cost some 6 %
// of a large mesh's generation.
struct TriangleFrame {
  Vec3 T{0, 0, 0}, B{0, 0, 0};
  float Angles[3];
};
[[gnu::always_inline]] inline TriangleFrame FrameOf(const CornerData& C0, const CornerData& C1, const CornerData& C2) {
  TriangleFrame Frame;
  const Vec3 P[3] = {PositionOf(C0), PositionOf(C1), PositionOf(C2)};
  const Vec3 E1 = Sub(P[1], P[0]);
  const Vec3 E2 = Sub(P[2], P[0]);
  const float S1 = UOf(C1) - UOf(C0), T1 = VOf(C1) - VOf(C0);
  const float S2 = UOf(C2) - UOf(C0), T2 = VOf(C2) - VOf(C0);
  const float Determinant = S1 * T2 - S2 * T1;
  if (Determinant != 0.0f) {
    const float R = 1.0f / Determinant;
    Frame.T = Scale(Sub(Scale(E1, T2), Scale(E2, T1)), R);
    Frame.B = Scale(Sub(Scale(E2, S1), Scale(E1, S2)), R);
  }
  // The three corner angles at once, lane K at corner K (lane 3 repeats
  // corner 0): the angle between the edges to the next and to the
  // previous corner, acos(dot / sqrt(|A|^2 |B|^2)) with the cosine held to
  // [-1, 1]; 0 when an edge has no length.
  const __m128 Px = _mm_setr_ps(P[0].x, P[1].x, P[2].x, P[0].x), Py = _mm_setr_ps(P[0].y, P[1].y, P[2].y, P[0].y),
               Pz = _mm_setr_ps(P[0].z, P[1].z, P[2].z, P[0].z);
  const __m128 Ax = _mm_sub_ps(_mm_setr_ps(P[1].x, P[2].x, P[0].x, P[1].x), Px),
               Ay = _mm_sub_ps(_mm_setr_ps(P[1].y, P[2].y, P[0].y, P[1].y), Py),
               Az = _mm_sub_ps(_mm_setr_ps(P[1].z, P[2].z, P[0].z, P[1].z), Pz);
  const __m128 Bx = _mm_sub_ps(_mm_setr_ps(P[2].x, P[0].x, P[1].x, P[2].x), Px),
               By = _mm_sub_ps(_mm_setr_ps(P[2].y, P[0].y, P[1].y, P[2].y), Py),
               Bz = _mm_sub_ps(_mm_setr_ps(P[2].z, P[0].z, P[1].z, P[2].z), Pz);
  auto Dot = [](__m128 X0, __m128 Y0, __m128 Z0, __m128 X1, __m128 Y1, __m128 Z1) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(X0, X1), _mm_mul_ps(Y0, Y1)), _mm_mul_ps(Z0, Z1));
  };
  const __m128 L = _mm_sqrt_ps(_mm_mul_ps(Dot(Ax, Ay, Az, Ax, Ay, Az), Dot(Bx, By, Bz, Bx, By, Bz)));
  __m128 C = _mm_div_ps(Dot(Ax, Ay, Az, Bx, By, Bz), L);
  const __m128 One = _mm_set1_ps(1.0f), MinusOne = _mm_set1_ps(-1.0f);
  const __m128 Above = _mm_cmpgt_ps(C, One), Below = _mm_cmplt_ps(C, MinusOne);
  C = _mm_or_ps(_mm_and_ps(Above, One), _mm_andnot_ps(Above, _mm_or_ps(_mm_and_ps(Below, MinusOne), _mm_andnot_ps(Below, C))));
  // A zero-length edge gives no angle.
  const __m128 Angles = _mm_andnot_ps(_mm_cmple_ps(L, _mm_setzero_ps()), TangentSpaceArcCosine4(C));
  alignas(16) float Lanes[4];
  _mm_store_ps(Lanes, Angles);
  for (int K = 0; K < 3; ++K) Frame.Angles[K] = Lanes[K];
  return Frame;
}

// Whether a contribution of this frame is mirrored at a corner of normal N.
[[gnu::always_inline]] inline bool IsFlipped(Vec3 N, const TriangleFrame& Frame) {
  return DotOf(CrossOf(N, Frame.T), Frame.B) < 0.0f;
}

[[gnu::always_inline]] inline void Accumulate(Accumulated& G, const TriangleFrame& Frame, float Weight) {
  G.Tangent = Add(G.Tangent, Scale(Frame.T, Weight));
  G.Bitangent = Add(G.Bitangent, Scale(Frame.B, Weight));
}

// The widest lanes the indexed entry may use (see LimitTangentSpaceLanes).
std::atomic<int32_t> LaneLimit{16};

// The lanes the indexed entry works in here: the widest the processor runs
// within the limit.
size_t LanesServing() {
  static const bool Sixteen = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                              __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  static const bool Eight = __builtin_cpu_supports("avx2");
  const int32_t Limit = LaneLimit.load(std::memory_order_relaxed);
  if (Sixteen && Limit >= 16) return 16;
  return Eight && Limit >= 8 ? 8 : 4;
}

}  // namespace

int32_t LimitTangentSpaceLanes(int32_t Widest) {
  return LaneLimit.exchange(Widest >= 16 ? 16 : Widest >= 8 ? 8 : 4);
}

int32_t ReturnFour(const TangentSpaceContext*, int32_t) { return 4; }

bool GenerateTangentSpaceDefault(const TangentSpaceContext* Context) {
  if (!Context || !Context->Callbacks) return false;
  const TangentSpaceCallbacks& F = *Context->Callbacks;
  if (!F.GetFaceCount || !F.GetFaceCornerCount || !F.GetPosition || !F.GetNormal || !F.GetTextureCoordinate ||
      !F.SetTangent)
    return false;

  const bool NestedCall = ThreadScratchBusy;
  Scratch Own;
  Scratch& S = NestedCall ? Own : ThreadScratch;
  ThreadScratchBusy = true;

  S.Corners.clear();
  S.FaceStart.clear();
  S.Keys.clear();
  int32_t MaxKey = -1;
  const int32_t FaceCount = F.GetFaceCount(Context);
  for (int32_t Face = 0; Face < FaceCount; ++Face) {
    S.FaceStart.push_back(int32_t(S.Corners.size()));
    const int32_t Count = F.GetFaceCornerCount(Context, Face);
    if (Count < 3) continue;
    for (int32_t Corner = 0; Corner < Count; ++Corner) {
      CornerData& C = S.Corners.emplace_back();
      F.GetPosition(Context, &C.Values[0], Face, Corner);
      F.GetNormal(Context, &C.Values[3], Face, Corner);
      F.GetTextureCoordinate(Context, &C.Values[6], Face, Corner);
      if (F.GetCornerKey) {
        const int32_t Key = F.GetCornerKey(Context, Face, Corner);
        S.Keys.push_back(Key < 0 ? -1 : Key);
        MaxKey = Key > MaxKey ? Key : MaxKey;
      }
    }
  }
  S.FaceStart.push_back(int32_t(S.Corners.size()));
  // Numbers far above the corner count would only cost memory.
  const int32_t KeyLimit =
      F.GetCornerKey && int64_t(MaxKey) < 4 * int64_t(S.Corners.size()) + 16 ? MaxKey + 1 : 0;

  // A group is a class of equal corners with one handedness: the two
  // groups of class k are 2k (unflipped) and 2k + 1 (flipped).
  const int32_t Classes = NumberClasses(S, KeyLimit);
  S.Sums.assign(2 * size_t(Classes), Accumulated{});
  S.GroupOf.assign(S.Corners.size(), -1);
  for (int32_t Face = 0; Face < FaceCount; ++Face) {
    const int32_t First = S.FaceStart[size_t(Face)];
    const int32_t Count = S.FaceStart[size_t(Face) + 1] - First;
    for (int32_t I = 1; I + 1 < Count; ++I) {
      const int32_t Tri[3] = {First, First + I, First + I + 1};
      const TriangleFrame Frame =
          FrameOf(S.Corners[size_t(Tri[0])], S.Corners[size_t(Tri[1])], S.Corners[size_t(Tri[2])]);
      for (int K = 0; K < 3; ++K) {
        const size_t Corner = size_t(Tri[K]);
        const int32_t Group = 2 * S.ClassOf[Corner] + (IsFlipped(NormalOf(S.Corners[Corner]), Frame) ? 1 : 0);
        Accumulate(S.Sums[size_t(Group)], Frame, Frame.Angles[K]);
        if (S.GroupOf[Corner] < 0) S.GroupOf[Corner] = Group;
      }
    }
  }

  // A corner whose bits equal its class's first corner's gets the same
  // result from the same group, so each group's result for those corners is
  // made once.
  S.Results.assign(S.Sums.size(), TangentResult{{0, 0, 0}, 0.0f});
  for (int32_t Face = 0; Face < FaceCount; ++Face) {
    const int32_t First = S.FaceStart[size_t(Face)];
    for (int32_t Corner = First; Corner < S.FaceStart[size_t(Face) + 1]; ++Corner) {
      const int32_t Group = S.GroupOf[size_t(Corner)];
      const Vec3 N = NormalOf(S.Corners[size_t(Corner)]);
      TangentResult Result;
      if (!S.SameBits[size_t(Corner)]) {
        Result = FinishTangent(N, S.Sums[size_t(Group)]);
      } else {
        TangentResult& Shared = S.Results[size_t(Group)];
        if (Shared.Sign == 0.0f) Shared = FinishTangent(N, S.Sums[size_t(Group)]);
        Result = Shared;
      }
      const float Out[3] = {Result.Tangent.x, Result.Tangent.y, Result.Tangent.z};
      F.SetTangent(Context, Out, Result.Sign, Face, Corner - First);
    }
  }
  if (!NestedCall) ThreadScratchBusy = false;
  return true;
}

// How many face corners ahead the indexed entry's last pass fetches a
// corner's group result (and, twice as far, its class).
constexpr size_t CornerFetchAhead = 64;

bool GenerateTangentSpaceIndexed(const TangentSpaceIndexedMesh* Mesh) {
  if (!Mesh || Mesh->CornerCount < 0 || Mesh->FaceCount < 0 || Mesh->CornersPerFace < 3) return false;
  const size_t Entries = size_t(Mesh->CornerCount);
  const size_t PerFace = size_t(Mesh->CornersPerFace);
  const size_t FaceCorners = size_t(Mesh->FaceCount) * PerFace;
  if (FaceCorners == 0) return true;
  if (!Mesh->Corners || !Mesh->FaceCorners || !Mesh->Results) return false;
  const int32_t* Named = Mesh->FaceCorners;
  // One unsigned comparison finds both a negative index and one past the
  // table; without a branch a corner, the check runs in vector lanes.
  bool Outside = false;
  for (size_t I = 0; I < FaceCorners; ++I) Outside |= uint32_t(Named[I]) >= uint32_t(Entries);
  if (Outside) return false;

  const bool NestedCall = ThreadScratchBusy;
  Scratch Own;
  Scratch& S = NestedCall ? Own : ThreadScratch;
  ThreadScratchBusy = true;
  const CornerData* Table = Mesh->Corners;

  // Every entry is looked up by its values, in table order. Which member
  // of a class is its first changes no tangent: a corner with the first's
  // bits takes its group's shared result, made from those same bits, and
  // any other corner makes its own from its own values.
  S.ClassOf.resize(Entries);
  S.SameBits.resize(Entries);
  S.Probes.resize(Entries);
  S.ClassFirst.clear();
  for (size_t Entry = 0; Entry < Entries; ++Entry) S.Probes[Entry] = int32_t(Entry);
  const int32_t Classes = ClassifyProbes(S, Table);

  // The sums are not cleared: a group's first contribution starts it (see
  // TrianglePass), and only its bit is cleared here.
  const size_t Groups = 2 * size_t(Classes);
  S.Sums.resize(Groups);
  S.Touched.assign((Groups + 63) / 64, 0);
  S.Flipped.resize(FaceCorners);
  // Both passes gather by 32-bit offsets of floats into the table, so the
  // eight- and sixteen-lane bodies take tables of fewer than 2^28 entries.
  const size_t Lanes = Entries < (size_t(1) << 28) ? LanesServing() : 4;
  const TrianglePass Triangles{Table,         Named,         S.ClassOf.data(), PerFace,         size_t(Mesh->FaceCount) * (PerFace - 2),
                               FaceCorners,   S.Sums.data(), S.Touched.data(), size_t(Classes), S.Flipped.data()};
  if (Lanes == 16)
    AccumulateTrianglesSixteen(Triangles);
  else if (Lanes == 8)
    AccumulateTrianglesEight(Triangles);
  else
    AccumulateTrianglesWith<Lanes4>(Triangles);

  // Nearly every class's unflipped group serves corners with its first
  // corner's bits, so those results are made up front, in class order; a
  // flipped group's is made when first asked for, which clears its bit
  // (every group a face corner names has had a contribution).
  S.Results.resize(Groups);
  const FinishPass Finish{Table, S.ClassFirst.data(), S.Sums.data(), S.Touched.data(), size_t(Classes), S.Results.data()};
  if (Lanes == 16)
    FinishClassesSixteen(Finish);
  else if (Lanes == 8)
    FinishClassesEight(Finish);
  else
    FinishClassesWith<Lanes4>(Finish);
  // The corners a little ahead have their classes and results fetched
  // early, as in the triangle pass; a corner's own values are read only
  // when its result is made.
  for (size_t I = 0; I < FaceCorners; ++I) {
    if (I + 2 * CornerFetchAhead < FaceCorners) __builtin_prefetch(&S.ClassOf[size_t(Named[I + 2 * CornerFetchAhead])]);
    if (I + CornerFetchAhead < FaceCorners)
      __builtin_prefetch(&S.Results[size_t(S.ClassOf[size_t(Named[I + CornerFetchAhead])])]);
    const size_t Entry = size_t(Named[I]);
    const size_t Group = size_t(S.ClassOf[Entry]) + (S.Flipped[I] ? size_t(Classes) : 0);
    TangentResult Result;
    if (!S.SameBits[Entry]) {
      Result = FinishTangent(NormalOf(Table[Entry]), S.Sums[Group]);
    } else {
      TangentResult& Shared = S.Results[Group];
      if (Group >= size_t(Classes) && IsTouched(S.Touched.data(), Group)) {
        Shared = FinishTangent(NormalOf(Table[Entry]), S.Sums[Group]);
        S.Touched[Group >> 6] &= ~(uint64_t(1) << (Group & 63));
      }
      Result = Shared;
    }
    Mesh->Results[I] = {{Result.Tangent.x, Result.Tangent.y, Result.Tangent.z}, Result.Sign};
  }
  if (!NestedCall) ThreadScratchBusy = false;
  return true;
}
