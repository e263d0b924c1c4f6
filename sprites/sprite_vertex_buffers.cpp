/*
 * Splits sprite vertices held on the CPU into separate GPU streams plus an index buffer, and
 * describes those streams to a vertex factory. Upload drives the work: it has Recreate build
 * buffers when the vertex count differs, locks all five, fills them in one pass and drops the CPU
 * copy. AllocatedVertexCount links the steps, since it says which size the current buffers have.
 * The factory copies the view handles as they are at its own initialisation, so the buffers have
 * to be filled before it.
 */
#include "sprites/sprite_vertex_buffers.h"

#include <cstddef>
#include <cstring>

#include "host/render/render_device.h"
#include "host/render/platform_features.h"
#include "host/render/render_frame.h"
#include "host/render/scene_drawing.h"

void SpriteVertexBuffers::ReleaseGpuData() {
  Positions.Release();
  Tangents.Release();
  TexCoords.Release();
  Colors.Release();
  Indices.Release();
  for (SharedResourceHandle& View : Views) View.Release();
  // With zero here, the next Upload that has vertices sees a different count and creates the
  // buffers again.
  AllocatedVertexCount = 0;
}

bool PlatformSupportsVertexBufferViews(int32_t Platform) {
  const PlatformCapabilityEntry* Entry = GetShaderPlatformEntry(Platform);
  const uint64_t Identity = Entry ? Entry->Identity : EmptyPlatformIdentityValue;
  switch (Platform) {
    case 11: case 14: case 15: case 17: case 21: case 22: case 24: case 26: case 29: case 30:
      return false;
    default:
      break;
  }
  // 15, 24 and 26, which the family rule also names, are refused above
  // whatever their family.
  const bool Excluded = Platform == 6 || Platform == 13 || Identity == PlatformFamilyWithoutBufferViews;
  // Inclusion only cancels the exclusion. Platform 25 in the family without views gets past the
  // next check, but its flag byte can still refuse it.
  const bool Included = Platform == 25 || Identity == PlatformFamilyWithBufferViews;
  if (Excluded && !Included) return false;
  return (GetShaderPlatformFlagByte(Platform) & ShaderPlatformNoBufferViews) == 0;
}

void SpriteVertexBuffers::Recreate(int32_t VertexCount) {
  if (AllocatedVertexCount > 0) ReleaseGpuData();
  GpuDevice& Device = InitializeGpuDevice();
  // Stored after the release, which resets the count to zero; in the other order each later Upload
  // would recreate the buffers.
  AllocatedVertexCount = VertexCount;
  const uint32_t Count = uint32_t(VertexCount);
  const uint32_t Usage = UsageSelect ? GpuBufferUsage::IndexBuffer : GpuBufferUsage::VertexBuffer;
  GpuResourceCreateInfo Info;
  struct Stream {
    SharedResourceHandle* Buffer;
    uint32_t Bytes;
    SharedResourceHandle* View;
    uint32_t ViewStride;
    uint8_t ViewFormat;
  };
  // A view's stride is the size of one element, not of one vertex: a 12-byte position is seen as
  // three 4-byte elements, an 8-byte tangent pair as two, and a texture-coordinate pair as one.
  const Stream Streams[4] = {{&Positions, PositionBytes, &Views[3], 4, 13},
                             {&Tangents, TangentBytes, &Views[0], 4, 61},
                             {&TexCoords, TexCoordBytes, &Views[1], 8, 17},
                             {&Colors, ColorBytes, &Views[2], 4, 37}};
  const bool MakeViews = PlatformSupportsVertexBufferViews(GetCurrentShaderPlatform());
  for (const Stream& S : Streams) {
    *S.Buffer = Device.CreateVertexBuffer(Count * S.Bytes, Usage, Info);
    if (MakeViews)
      *S.View = Device.CreateShaderView(*S.Buffer, S.ViewStride, S.ViewFormat);
  }
  Indices = Device.CreateIndexBuffer(IndexBytes, Count * IndexBytes, Usage, Info);
}

namespace {

// Each vertex spans 88 bytes of which 32 are kept, so writing the streams
// is bound by reading the vertices once, front to back. The tangent pair
// is adjacent in the vertex and moves as one word.
static_assert(offsetof(SpriteVertex, TangentZ) == offsetof(SpriteVertex, TangentX) + 4);

// Each destination needs room for N entries. Vertex 2 goes to byte 24 of the positions, 16 of the
// tangents and texture coordinates and 8 of the colours, and its index is 2.
void WriteVertexStreams(const SpriteVertex* V, uint32_t N, uint8_t* Position, uint8_t* Tangent, uint8_t* TexCoord,
                        uint8_t* Color, uint32_t* Index) {
  for (uint32_t J = 0; J < N; ++J, ++V) {
    std::memcpy(Position + J * 12, &V->Position, 12);
    std::memcpy(Tangent + J * 8, V->TangentX, 8);
    std::memcpy(TexCoord + J * 8, V->TexCoords[0], 8);
    std::memcpy(Color + J * 4, &V->Color, 4);
    Index[J] = J;
  }
}

}  // namespace

void SpriteVertexBuffers::Upload() {
  if (PendingVertices.IsEmpty()) return;
  const int32_t Count = PendingVertices.GetCount();
  if (Count != AllocatedVertexCount) Recreate(Count);
  GpuDevice& Device = InitializeGpuDevice();
  const uint32_t N = uint32_t(Count);
  auto* Position = static_cast<uint8_t*>(Device.LockBuffer(Positions, 0, N * PositionBytes, 1));
  auto* Tangent = static_cast<uint8_t*>(Device.LockBuffer(Tangents, 0, N * TangentBytes, 1));
  auto* TexCoord = static_cast<uint8_t*>(Device.LockBuffer(TexCoords, 0, N * TexCoordBytes, 1));
  auto* Color = static_cast<uint8_t*>(Device.LockBuffer(Colors, 0, N * ColorBytes, 1));
  auto* Index = static_cast<uint32_t*>(Device.LockBuffer(Indices, 0, N * IndexBytes, 1));
  // The loop writes all five streams for each vertex, so one null pointer rules out the whole
  // copy.
  if (Position && Tangent && TexCoord && Color && Index) {
    WriteVertexStreams(PendingVertices.GetData(), N, Position, Tangent, TexCoord, Color, Index);
  }
  // Only what was locked is unlocked; a buffer without memory gave null.
  if (Position) Device.UnlockBuffer(Positions);
  if (Tangent) Device.UnlockBuffer(Tangents);
  if (TexCoord) Device.UnlockBuffer(TexCoords);
  if (Color) Device.UnlockBuffer(Colors);
  if (Index) Device.UnlockBuffer(Indices);
  PendingVertices.Empty();
}

void SpriteVertexFactory::InitOnRenderSide(SpriteVertexBuffers& InBuffers) {
  // Both tangent rows read the same 8-byte entries: TangentX at offset 0 and TangentZ at offset 4.
  const VertexStreamComponent Streams[5] = {
      {&InBuffers.Positions, 0, 12, VertexElementType::Float3, 0},
      {&InBuffers.Tangents, 0, 8, VertexElementType::PackedNormal, 4},
      {&InBuffers.Tangents, 4, 8, VertexElementType::PackedNormal, 4},
      {&InBuffers.Colors, 0, 4, VertexElementType::Color, 4},
      {&InBuffers.TexCoords, 0, 8, VertexElementType::Float2, 4},
  };
  for (int32_t I = 0; I < 4; ++I) Views[I] = InBuffers.Views[I];
  SetStreamData(Streams, 5, 1, -1);
  Buffers = &InBuffers;
  InitGpuSide();
}

// The request lives on the heap because this call may return before the render side runs it; the
// callback deletes it. Factory and Buffers are passed as plain pointers and must outlive that
// callback.
void SpriteVertexFactory::Init(SpriteVertexFactory& Factory, SpriteVertexBuffers& Buffers) {
  struct InitRequest {
    SpriteVertexFactory* Factory;
    SpriteVertexBuffers* Buffers;
  };
  RunOnRenderSide(
      [](void* Argument) {
        auto* Request = static_cast<InitRequest*>(Argument);
        Request->Factory->InitOnRenderSide(*Request->Buffers);
        delete Request;
      },
      new InitRequest{&Factory, &Buffers});
}
