/*
 * Keeps the process-wide sprite plane and uses it to turn 2-D render vertices into section
 * vertices. Load reads the axes, derives the normal and packs the codes; AppendVertices then reads
 * that state for positions and tangents. Vertices already written do not follow a later change of
 * the plane.
 */
#include "sprites/sprite_plane.h"

#include <cmath>

#include "host/startup/config.h"

SpritePlane SpritePlaneState;

// For 0.5 the scaled value is 127.5, which rounds to 128 and halves to 64. For 1 it is 254.5,
// rounded to 254 and halved to 127.
int8_t PackUnitFloat(float V) {
  // nearbyint rounds ties to even under the default rounding mode.
  const float Scaled = std::nearbyint(2.0f * V * PackScale + PackBias);
  // Both range checks come before the integer conversion, which is undefined for NaN and values
  // that do not fit.
  if (!(Scaled > -257.0f)) return Scaled != Scaled ? 0 : -128;  // NaN packs as 0
  if (Scaled > 255.0f) return 127;
  const int32_t Half = int32_t(Scaled) >> 1;
  return int8_t(Half < -128 ? -128 : (Half > 127 ? 127 : Half));
}

void PackUnitVector(int8_t (&Out)[4], const Vector3& V) {
  Out[0] = PackUnitFloat(V.x);
  Out[1] = PackUnitFloat(V.y);
  Out[2] = PackUnitFloat(V.z);
  Out[3] = 127;
}

void SpritePlane::Load(const ConfigStore* Store) {
  SpritePlane& P = SpritePlaneState;
  // Defaults are set first, so a repeated load does not keep an old axis when its key is missing.
  P.AxisX = {1.0f, 0.0f, 0.0f};
  P.AxisY = {0.0f, 0.0f, 1.0f};
  float Value[3];
  if (Store && Store->GetVector(SpriteModuleName, SpritePlaneAxisXKey, Value, nullptr))
    P.AxisX = {Value[0], Value[1], Value[2]};
  if (Store && Store->GetVector(SpriteModuleName, SpritePlaneAxisYKey, Value, nullptr))
    P.AxisY = {Value[0], Value[1], Value[2]};
  const Vector3& X = P.AxisX;
  const Vector3& Y = P.AxisY;
  // The default axes give (0, -1, 0). Swapping the axes would flip the sign and so the packed
  // tangent.
  P.Normal = {X.y * Y.z - X.z * Y.y, X.z * Y.x - X.x * Y.z, X.x * Y.y - X.y * Y.x};
  Pack();
}

void SpritePlane::Load() { Load(ConfigurationObject); }

void SpritePlane::Pack() {
  SpritePlane& P = SpritePlaneState;
  PackUnitVector(P.PackedAxisX, P.AxisX);
  int8_t Z[4];
  PackUnitVector(Z, {-P.Normal.x, -P.Normal.y, -P.Normal.z});
  // Only three codes are copied; the fourth keeps its initial 127.
  for (int I = 0; I < 3; ++I) P.PackedTangentZ[I] = Z[I];
}

void SpritePlane::Reset() {
  // A fresh plane has zero axis codes, so it must be packed again.
  SpritePlaneState = SpritePlane();
  Pack();
}

SpriteTangents GetSpriteTangents() {
  const SpritePlane& P = GetSpritePlane();
  SpriteTangents T;
  PackUnitVector(T.TangentX, {UnpackUnitCode(P.PackedAxisX[0]), UnpackUnitCode(P.PackedAxisX[1]),
                              UnpackUnitCode(P.PackedAxisX[2])});
  PackUnitVector(T.TangentZ, {UnpackUnitCode(P.PackedTangentZ[0]), UnpackUnitCode(P.PackedTangentZ[1]),
                              UnpackUnitCode(P.PackedTangentZ[2])});
  return T;
}

void SpriteMeshSection::AppendVertices(const SpriteDrawRecord& Record, int32_t First, int32_t Count,
                                       DynArray<SpriteVertex>& Vertices) {
  // Later records do not change the textures, so records with other textures need another section.
  // A section is one run, so its appends must not be interleaved with those of another section.
  if (VertexCount == 0) {
    FirstVertex = Vertices.GetCount();
    Texture = Record.Texture;
    AdditionalTextures = Record.AdditionalTextures;
  }
  if (Count <= 0) return;
  // Only render vertices the record holds are appended.
  if (First < 0) First = 0;
  // With 6 vertices held, First 4 and Count 6 give End 6, and Count shrinks to 2.
  const int32_t End = First + Count < Record.RenderVertices.GetCount() ? First + Count
                                                                       : Record.RenderVertices.GetCount();
  if (End <= First) return;
  Count = End - First;
  VertexCount += Count;
  if (Vertices.GetCapacity() < Vertices.GetCount() + Count) Vertices.Reserve(Vertices.GetCount() + Count);
  const SpritePlane& P = GetSpritePlane();
  const SpriteTangents Tangents = GetSpriteTangents();
  for (int32_t I = First; I < End; ++I) {
    const SpriteRenderVertex& S = Record.RenderVertices[I];
    const Vector3 Plane = P.ToWorld(S.X, S.Y);
    SpriteVertex& V = Vertices[Vertices.AddUninitialized()];
    WriteSpriteVertex(V,
                      {Plane.x + Record.Destination.x, Plane.y + Record.Destination.y,
                       Plane.z + Record.Destination.z},
                      S.U, S.V, Tangents, Record.Color);
  }
}
