#include "platform/tangent_space/tangent_space.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

struct Vec3 {
  float x, y, z;
};
Vec3 Sub(Vec3 A, Vec3 B) { return {A.x - B.x, A.y - B.y, A.z - B.z}; }
Vec3 Add(Vec3 A, Vec3 B) { return {A.x + B.x, A.y + B.y, A.z + B.z}; }
Vec3 Scale(Vec3 A, float S) { return {A.x * S, A.y * S, A.z * S}; }
float DotOf(Vec3 A, Vec3 B) { return A.x * B.x + A.y * B.y + A.z * B.z; }
Vec3 CrossOf(Vec3 A, Vec3 B) { return {A.y * B.z - A.z * B.y, A.z * B.x - A.x * B.z, A.x * B.y - A.y * B.x}; }

// One corner as the callbacks describe it.
struct CornerData {
  Vec3 Position;
  Vec3 Normal;
  float Uv[2];
};

// Corners that share everything accumulate into one group; the key is the
// exact bit pattern of the values plus the handedness.
struct CornerKey {
  uint32_t Bits[8];
  bool Flipped;
  bool operator==(const CornerKey& Other) const {
    return Flipped == Other.Flipped && std::memcmp(Bits, Other.Bits, sizeof(Bits)) == 0;
  }
};
struct CornerKeyHash {
  size_t operator()(const CornerKey& Key) const {
    uint64_t H = Key.Flipped ? 0x9E3779B97F4A7C15ull : 0;
    for (uint32_t B : Key.Bits) H = (H ^ B) * 0x100000001B3ull;
    return size_t(H);
  }
};

struct Accumulated {
  Vec3 Tangent{0, 0, 0};
  Vec3 Bitangent{0, 0, 0};
};

CornerKey KeyOf(const CornerData& C, bool Flipped) {
  CornerKey Key{};
  const float Values[8] = {C.Position.x, C.Position.y, C.Position.z, C.Normal.x, C.Normal.y, C.Normal.z,
                           C.Uv[0], C.Uv[1]};
  for (int I = 0; I < 8; ++I) {
    const float V = Values[I] == 0.0f ? 0.0f : Values[I];  // -0 and +0 are one value
    std::memcpy(&Key.Bits[I], &V, sizeof(float));
  }
  Key.Flipped = Flipped;
  return Key;
}

float AngleBetween(Vec3 A, Vec3 B) {
  const float L = std::sqrt(DotOf(A, A) * DotOf(B, B));
  if (L <= 0.0f) return 0.0f;
  float C = DotOf(A, B) / L;
  C = C > 1.0f ? 1.0f : (C < -1.0f ? -1.0f : C);
  return std::acos(C);
}

Vec3 PerpendicularTo(Vec3 N) {
  const float Ax = std::fabs(N.x), Ay = std::fabs(N.y), Az = std::fabs(N.z);
  const Vec3 Axis = (Ax <= Ay && Ax <= Az) ? Vec3{1, 0, 0} : (Ay <= Az ? Vec3{0, 1, 0} : Vec3{0, 0, 1});
  Vec3 T = Sub(Axis, Scale(N, DotOf(Axis, N)));
  const float L = std::sqrt(DotOf(T, T));
  return L > 0.0f ? Scale(T, 1.0f / L) : Vec3{1, 0, 0};
}

}  // namespace

int32_t ReturnFour(const TangentSpaceContext*, int32_t) { return 4; }

bool GenerateTangentSpaceDefault(const TangentSpaceContext* Context) {
  if (!Context || !Context->Callbacks) return false;
  const TangentSpaceCallbacks& F = *Context->Callbacks;
  if (!F.GetFaceCount || !F.GetFaceCornerCount || !F.GetPosition || !F.GetNormal || !F.GetTextureCoordinate ||
      !F.SetTangent)
    return false;

  struct CornerRef {
    int32_t Face;
    int32_t Corner;
    CornerData Data;
    int32_t Group = -1;
  };
  std::vector<CornerRef> Corners;
  std::vector<int32_t> FaceStart;
  const int32_t FaceCount = F.GetFaceCount(Context);
  for (int32_t Face = 0; Face < FaceCount; ++Face) {
    FaceStart.push_back(int32_t(Corners.size()));
    const int32_t Count = F.GetFaceCornerCount(Context, Face);
    if (Count < 3) continue;
    for (int32_t Corner = 0; Corner < Count; ++Corner) {
      CornerRef R{Face, Corner, {}, -1};
      F.GetPosition(Context, &R.Data.Position.x, Face, Corner);
      F.GetNormal(Context, &R.Data.Normal.x, Face, Corner);
      F.GetTextureCoordinate(Context, R.Data.Uv, Face, Corner);
      Corners.push_back(R);
    }
  }
  FaceStart.push_back(int32_t(Corners.size()));

  std::unordered_map<CornerKey, int32_t, CornerKeyHash> GroupOf;
  GroupOf.reserve(Corners.size());
  std::vector<Accumulated> Groups;
  auto Contribute = [&](CornerRef& C, Vec3 T, Vec3 B, float Weight) {
    // Handedness of this contribution at this corner's normal.
    const bool Flipped = DotOf(CrossOf(C.Data.Normal, T), B) < 0.0f;
    const auto [It, Added] = GroupOf.try_emplace(KeyOf(C.Data, Flipped), int32_t(Groups.size()));
    if (Added) Groups.emplace_back();
    Accumulated& G = Groups[size_t(It->second)];
    G.Tangent = Add(G.Tangent, Scale(T, Weight));
    G.Bitangent = Add(G.Bitangent, Scale(B, Weight));
    if (C.Group < 0) C.Group = It->second;
  };

  for (int32_t Face = 0; Face < FaceCount; ++Face) {
    const int32_t First = FaceStart[size_t(Face)];
    const int32_t Count = FaceStart[size_t(Face) + 1] - First;
    for (int32_t I = 1; I + 1 < Count; ++I) {
      CornerRef* Tri[3] = {&Corners[size_t(First)], &Corners[size_t(First + I)], &Corners[size_t(First + I + 1)]};
      const Vec3 E1 = Sub(Tri[1]->Data.Position, Tri[0]->Data.Position);
      const Vec3 E2 = Sub(Tri[2]->Data.Position, Tri[0]->Data.Position);
      const float S1 = Tri[1]->Data.Uv[0] - Tri[0]->Data.Uv[0], T1 = Tri[1]->Data.Uv[1] - Tri[0]->Data.Uv[1];
      const float S2 = Tri[2]->Data.Uv[0] - Tri[0]->Data.Uv[0], T2 = Tri[2]->Data.Uv[1] - Tri[0]->Data.Uv[1];
      const float Determinant = S1 * T2 - S2 * T1;
      Vec3 T{0, 0, 0}, B{0, 0, 0};
      if (Determinant != 0.0f) {
        const float R = 1.0f / Determinant;
        T = Scale(Sub(Scale(E1, T2), Scale(E2, T1)), R);
        B = Scale(Sub(Scale(E2, S1), Scale(E1, S2)), R);
      }
      for (int K = 0; K < 3; ++K) {
        const Vec3 P = Tri[K]->Data.Position;
        const float Angle =
            AngleBetween(Sub(Tri[(K + 1) % 3]->Data.Position, P), Sub(Tri[(K + 2) % 3]->Data.Position, P));
        Contribute(*Tri[K], T, B, Angle);
      }
    }
  }

  for (const CornerRef& C : Corners) {
    // Normals need not come in unit length.
    Vec3 N = C.Data.Normal;
    const float NormalLength = std::sqrt(DotOf(N, N));
    if (NormalLength > 0.0f) N = Scale(N, 1.0f / NormalLength);
    Vec3 T{0, 0, 0}, B{0, 0, 0};
    if (C.Group >= 0) {
      T = Groups[size_t(C.Group)].Tangent;
      B = Groups[size_t(C.Group)].Bitangent;
    }
    // Gram-Schmidt, twice: a sum nearly along the normal leaves a remainder
    // that one pass gets only roughly perpendicular. A remainder lost in
    // the sum's own rounding counts as vanished.
    const float SumLength = std::sqrt(DotOf(T, T));
    T = Sub(T, Scale(N, DotOf(N, T)));
    float Length = std::sqrt(DotOf(T, T));
    if (Length > 1e-6f * SumLength && Length > 0.0f) {
      T = Scale(T, 1.0f / Length);
      T = Sub(T, Scale(N, DotOf(N, T)));
      Length = std::sqrt(DotOf(T, T));
      T = Scale(T, 1.0f / Length);
    } else {
      T = PerpendicularTo(N);
    }
    const float Sign = DotOf(CrossOf(N, T), B) >= 0.0f ? 1.0f : -1.0f;
    const float Out[3] = {T.x, T.y, T.z};
    F.SetTangent(Context, Out, Sign, C.Face, C.Corner);
  }
  return true;
}
