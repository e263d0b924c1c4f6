/*
 * Turns the tracks of a geometry sequence into vertex, index and range buffers for the current
 * playback time and builds draw batches from them. A track update finds the two frames around that
 * time, decodes what is not yet held, then either blends the pair or uploads the nearer frame. Two
 * position buffers per track, picked by the low bit of a counter, hold current and previous
 * positions, or positions and motion vectors. Updates must come before draw ranges and batches are
 * made, because those read the blend, counter and buffer handles the update leaves. With eager
 * updates on, setting the playback state runs the update; otherwise the dynamic draw does.
 */
#include "geometry_sequence/geometry_sequence_proxy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/matrix_math.h"
#include "geometry_sequence/frame_constants.h"
#include "geometry_sequence/geometry_sequence_asset.h"
#include "geometry_sequence/geometry_sequence_component.h"
#include "geometry_sequence/geometry_sequence_module.h"
#include "host/startup/host_time.h"
#include "host/render/platform_features.h"
#include "host/render/render_device.h"
#include "host/tasks/render_handoff.h"
#include "host/tasks/task_graph.h"
#include "host/render/type_layout.h"

namespace GSC = GeometrySequenceConstants;

namespace {

// A render command: Body runs with the payload at once where render work
// may run now, else in a pooled task node on the render side.
template <typename Payload, void (*Body)(Payload&)>
class GeometryRenderCommand final : public DeferredTask {
 public:
  explicit GeometryRenderCommand(const Payload& Data) : Data(Data) {}
  void Execute(int32_t CurrentThread) override {
    Body(Data);
    FinishExecution(CurrentThread);
  }
  // Takes the payload by value, so a queued command keeps its own copy of times and flags. The
  // pointers inside the payloads are raw: the proxy or track they name must stay alive until the
  // command has run.
  static void RunOrQueue(Payload Data) {
    if (CanDoRenderWorkNow()) {
      Body(Data);
      return;
    }
    auto Handle = DeferredTask::Create<GeometryRenderCommand>(nullptr, TaskThreadAny, Data);
    DeferredTask::AddPrerequisitesAndQueueD(Handle.Node, Handle.Prerequisites, Handle.ThreadValue, true);
  }

 private:
  Payload Data;
};

struct ProxyPayload {
  GeometrySequenceProxy* Proxy;
};
struct PlaybackPayload {
  GeometrySequenceProxy* Proxy;
  float Time;
  bool Loop;
  bool Reverse;
  float Speed;
};
struct TrackPayload {
  GeometryTrackRenderData* Track;
};

void RebuildDrawRangesBody(ProxyPayload& P) { P.Proxy->RebuildDrawRanges(GetDirectGpuCommandList()); }
void UpdateTracksBody(ProxyPayload& P) {
  (void)GetDirectGpuCommandList();
  P.Proxy->UpdateTracks();
}
void PlaybackStateBody(PlaybackPayload& P) {
  (void)GetDirectGpuCommandList();
  P.Proxy->SetPlaybackState(P.Time, P.Loop, P.Reverse, P.Speed);
}
// Passes the addresses of the buffer handles, not the buffers themselves. The proxy constructor
// issues this command before it queues the buffers' own GPU initialisation, so the handles may
// still be empty here.
void InitTrackBuffersBody(TrackPayload& P) {
  GeometryTrackRenderData& T = *P.Track;
  DynArray<VertexStreamComponent> Streams;
  GeometryVertexFactory::DeclareStreams(Streams, &T.PositionBuffers[0].Buffer, &T.TexCoordBuffer.Buffer,
                                        &T.NormalBuffer.Buffer, &T.TangentBuffer.Buffer, &T.ColorBuffer.Buffer);
  T.Factory.SetStreamData(Streams.GetData(), Streams.GetCount(), 1, -1);
  T.Factory.InitGpuSide();
}

// The four render commands of the proxy.
using RebuildDrawRangesCommand = GeometryRenderCommand<ProxyPayload, &RebuildDrawRangesBody>;
using UpdateTracksCommand = GeometryRenderCommand<ProxyPayload, &UpdateTracksBody>;
using PlaybackStateCommand = GeometryRenderCommand<PlaybackPayload, &PlaybackStateBody>;
using InitTrackBuffersCommand = GeometryRenderCommand<TrackPayload, &InitTrackBuffersBody>;

// Null means that no GPU device is ready; the buffer code tests for it and then skips its GPU
// work.
GpuDevice* Device() { return IsGpuDeviceReady() ? GpuDeviceInstance : nullptr; }

// The nearest-frame rule: nearest(blend x NearestFrameScale +
// NearestFrameBias), ties to even; 0 and 1 show frame A.
int32_t NearestFrameStep(float Blend) {
  return int32_t(std::nearbyint(Blend * GSC::NearestFrameScale + GSC::NearestFrameBias));
}

// Adds a draw range over Positions for each section of Frame; returns the
// triangles they hold.
int32_t AddDrawRanges(const FrameGeometryStreams& Frame, const SharedResourceHandle& Positions,
                      DynArray<DrawRange>& Ranges) {
  // Appends without clearing, so a caller that wants only this frame's ranges must pass an empty
  // array.
  int32_t Total = 0;
  for (const FrameSection& Section : Frame.Sections) {
    // AddDefaulted gives an index, and the reference taken from it is used only within this pass,
    // since a later add may move the elements.
    DrawRange& Range = Ranges[Ranges.AddDefaulted()];
    Range.PositionBuffer = Positions;
    // Ranges count in triangles while sections count in indices: a section that starts at index 36
    // begins at triangle 12.
    Range.FirstTriangle = int32_t(uint32_t(Section.FirstIndex) / 3u);
    Range.TriangleCount = Section.TriangleCount;
    Total += Section.TriangleCount;
  }
  return Total;
}

// The shared record of tracks without time ranges: shown at every time.
const OptionalTimeRange& DefaultTrackState() {
  // Built once, on the first call, and kept for the whole run, which is what lets GetTrackState
  // return a reference to it.
  static const OptionalTimeRange Shown = [] {
    OptionalTimeRange Range;
    Range.Shown = 1;
    return Range;
  }();
  return Shown;
}

// Passes the element size as the stride too, so Upload takes its single-copy path.
template <typename T>
void UploadArray(DynamicVertexBuffer& Buffer, const DynArray<T>& Source) {
  Buffer.Upload(Source.GetData(), Source.GetCount(), int32_t(sizeof(T)), int32_t(sizeof(T)));
}

// Count elements of float vectors, WA x a + WB x b per component, written
// into Buffer. Streams a frame holds fewer elements of than vertices (frames
// that did not come from a chunk decode) upload zeros.
template <typename T>
void BlendFloatsInto(DynamicVertexBuffer& Buffer, const DynArray<T>& A, const DynArray<T>& B, int32_t Count,
                     float WA, float WB) {
  // The loop below treats the elements as one flat run of floats, which works only if T is made of
  // whole floats.
  static_assert(sizeof(T) % sizeof(float) == 0);
  auto* __restrict Out = static_cast<float*>(Buffer.Lock(Count, int32_t(sizeof(T))));
  // Nothing was mapped, so there is nothing to write or to unlock.
  if (!Out) return;
  const int64_t Floats = int64_t(Count) * int64_t(sizeof(T) / sizeof(float));
  // Both sources must cover the whole count; a single short one sends the stream to the zero fill
  // rather than reading past its end.
  if (A.GetCount() >= Count && B.GetCount() >= Count) {
    const float* __restrict Pa = reinterpret_cast<const float*>(A.GetData());
    const float* __restrict Pb = reinterpret_cast<const float*>(B.GetData());
    // With weights 0.75 and 0.25, components 4 and 8 give 5.
    for (int64_t i = 0; i < Floats; ++i) Out[i] = WA * Pa[i] + WB * Pb[i];
  } else {
    std::memset(Out, 0, size_t(Floats) * sizeof(float));
  }
  Buffer.Unlock();
}

// Count four-byte elements blended byte by byte, trunc((a x K + b x J) x
// ByteBlendNormalizer), as signed or unsigned bytes, written into Buffer.
// The integer quotient by 255 is that value: the float normalizer is off
// from 1/255 by far less than the gap from any sum to the next multiple of
// 255.
template <bool Signed>
void BlendBytesInto(DynamicVertexBuffer& Buffer, const DynArray<PackedBytes4>& A, const DynArray<PackedBytes4>& B,
                    int32_t Count, int32_t K, int32_t J) {
  // The integer code below has 255 built in, so changing either constant must stop the build here.
  static_assert(GSC::ByteBlendScale == 255.0f && GSC::ByteBlendNormalizer == 1.0f / 255.0f);
  auto* __restrict Out = static_cast<uint8_t*>(Buffer.Lock(Count, 4));
  if (!Out) return;
  const int64_t Bytes = int64_t(Count) * 4;
  if (A.GetCount() >= Count && B.GetCount() >= Count) {
    const uint8_t* __restrict Pa = A.GetData()->Bytes;
    const uint8_t* __restrict Pb = B.GetData()->Bytes;
    // Every sum fits 16 bits (|a x K + b x J| <= 128 x 255 for signed
    // bytes, <= 255 x 255 for unsigned ones), and |Sum| / 255 is taken
    // without a division: the loop vectorises over 16-bit lanes. The sign
    // is put back after (a truncating quotient).
    const int16_t Ks = int16_t(K), Js = int16_t(J);
    for (int64_t i = 0; i < Bytes; ++i) {
      uint16_t Magnitude;
      bool Negative = false;
      if constexpr (Signed) {
        // Example with K = 155 and J = 100: bytes -128 and 127 give -19840 + 12700 = -7140, so the
        // magnitude is 7140 and the sign is kept aside.
        const int16_t Sum = int16_t(int16_t(int8_t(Pa[i])) * Ks + int16_t(int8_t(Pb[i])) * Js);
        Negative = Sum < 0;
        Magnitude = uint16_t(Negative ? -Sum : Sum);
      } else {
        // The largest sum is 65025, which needs the unsigned type: it would not fit a signed
        // 16-bit value.
        Magnitude = uint16_t(uint16_t(Pa[i]) * uint16_t(Ks) + uint16_t(Pb[i]) * uint16_t(Js));
      }
      // Exact division by 255 for the sums that occur here. For 7140, (7140 + 1 + 27) >> 8 is 7168
      // >> 8 = 28, and 28 x 255 is 7140. Without the + 1, exact multiples such as this one would
      // come out one too low.
      const uint16_t Quotient = uint16_t((Magnitude + 1 + (Magnitude >> 8)) >> 8);
      Out[i] = uint8_t(Negative ? -Quotient : Quotient);
    }
  } else {
    std::memset(Out, 0, size_t(Bytes));
  }
  Buffer.Unlock();
}

}  // namespace

// ---------------------------------------------------------------------------
// Buffers

void DynamicVertexBuffer::InitGpuSide() {
  // Sizes the buffer from CapacityBytes, which the proxy constructor sets before it queues this
  // initialisation. Without a device the handle stays as it is, and a later Lock can still create
  // the buffer.
  GpuDevice* Gpu = Device();
  if (!Gpu) return;
  Buffer = Gpu->CreateVertexBuffer(uint32_t(CapacityBytes), GpuBufferUsage::VertexBuffer, GpuResourceCreateInfo{});
}

// Returns memory to write Count elements into, or null when there is no device. The upload
// statistics are updated in either case. A caller that gets a pointer must finish with Unlock.
void* DynamicVertexBuffer::Lock(int32_t Count, int32_t ElementSize) {
  GpuDevice* Gpu = Device();
  const int32_t Size = Count * ElementSize;
  ++UploadCount;
  LastUploadBytes = Size;
  if (!Gpu) return nullptr;
  void* Target = nullptr;
  // Capacity only grows. With 1200 bytes held, 50 positions of 12 bytes reuse the buffer, while
  // 150 need 1800 and replace it. Replacement changes the handle, so handles copied earlier, such
  // as those in draw ranges, have to be taken again after an upload.
  if (Size > CapacityBytes || !Buffer) {
    CapacityBytes = std::max(Size, CapacityBytes);
    Buffer = Gpu->CreateBufferMapped(uint32_t(CapacityBytes), GpuBufferUsage::VertexBuffer, GpuResourceCreateInfo{},
                                     &Target);
  } else {
    Target = Gpu->LockBuffer(Buffer, 0, uint32_t(CapacityBytes), 1);
  }
  return Target;
}

// Ends both ways in which Lock maps memory, the fresh mapped buffer and the lock of an existing
// one. Without a device it does nothing, so Upload can call it unconditionally.
void DynamicVertexBuffer::Unlock() {
  if (GpuDevice* Gpu = Device()) Gpu->UnlockBuffer(Buffer);
}

void DynamicVertexBuffer::Upload(const void* Source, int32_t Count, int32_t ElementSize, int32_t SourceStride) {
  void* Target = Lock(Count, ElementSize);
  if (Target && Count > 0 && ElementSize > 0) {
    // Tightly packed sources go over in one copy. Otherwise the first ElementSize bytes of each
    // stride are gathered, so the buffer itself always ends up packed.
    if (SourceStride == ElementSize) {
      std::memcpy(Target, Source, size_t(Count) * size_t(ElementSize));
    } else {
      const uint8_t* From = static_cast<const uint8_t*>(Source);
      uint8_t* To = static_cast<uint8_t*>(Target);
      for (int32_t i = 0; i < Count; ++i)
        std::memcpy(To + size_t(i) * ElementSize, From + size_t(i) * SourceStride, size_t(ElementSize));
    }
  }
  Unlock();
}

void DynamicIndexBuffer::InitGpuSide() {
  GpuDevice* Gpu = Device();
  if (!Gpu) return;
  Buffer = Gpu->CreateIndexBuffer(4, uint32_t(CapacityIndices) * 4u, GpuBufferUsage::IndexBuffer, GpuResourceCreateInfo{});
}

// Follows the same grow-or-lock scheme as the vertex buffers, with capacity counted in four-byte
// indices instead of bytes. It locks only the bytes it is about to write, not the whole capacity.
void DynamicIndexBuffer::Upload(const DynArray<int32_t>& Indices) {
  GpuDevice* Gpu = Device();
  ++UploadCount;
  if (!Gpu) return;
  const int32_t Count = Indices.GetCount();
  void* Target = nullptr;
  if (Count > CapacityIndices || !Buffer) {
    CapacityIndices = std::max(Count, CapacityIndices);
    Buffer = Gpu->CreateBufferMapped(uint32_t(CapacityIndices) * 4u, GpuBufferUsage::IndexBuffer, GpuResourceCreateInfo{},
                                     &Target);
  } else {
    Target = Gpu->LockBuffer(Buffer, 0, uint32_t(Count) * 4u, 1);
  }
  if (Target && Count > 0) std::memcpy(Target, Indices.GetData(), size_t(Count) * 4u);
  Gpu->UnlockBuffer(Buffer);
}

// Builds the device object only in eager mode and only once the index buffer and the positions of
// every range exist. Leaving early is not an error: DeviceObject and Builds are simply left
// untouched.
void TrackRenderGeometry::InitGpuSide() {
  if (!IsEagerTrackUpdateEnabled() || !IndexBuffer) return;
  for (const DrawRange& Range : DrawRanges)
    if (!Range.PositionBuffer) return;
  GpuDevice* Gpu = Device();
  if (!Gpu) return;
  // The device object: the ranges as the renderer reads them.
  struct PackedRange {
    int32_t FirstTriangle;
    int32_t TriangleCount;
  };
  DynArray<PackedRange> Packed;
  for (const DrawRange& Range : DrawRanges) Packed.Add({Range.FirstTriangle, Range.TriangleCount});
  GpuResourceCreateInfo Info;
  Info.InitialData = Packed.GetData();
  // Eight bytes is the size of one PackedRange, two 32-bit integers; a new field there must change
  // this factor too.
  DeviceObject = Gpu->CreateBuffer(uint32_t(Packed.GetCount()) * 8u, GpuBufferUsage::ShaderResource, Info);
  ++Builds;
}

// Releases before initialising again, so the object is rebuilt from the current fields. Callers
// fill in the index buffer and ranges first.
void TrackRenderGeometry::RequestUpdate() {
  ReleaseResource();
  InitResource();
}

// Rewrites Out from scratch. The entries keep pointers to the handles, so the buffer objects that
// own those handles must stay at their addresses while the streams are in use. The strides of 12,
// 8 and 4 bytes match the capacities the proxy constructor reserves per vertex.
void GeometryVertexFactory::DeclareStreams(DynArray<VertexStreamComponent>& Out, const SharedResourceHandle* Positions,
                                           const SharedResourceHandle* TexCoords,
                                           const SharedResourceHandle* TangentX,
                                           const SharedResourceHandle* TangentZ,
                                           const SharedResourceHandle* Colors) {
  Out.Empty();
  Out.Add(VertexStreamComponent{Positions, 0, 12, VertexElementType::Float3, 1});
  Out.Add(VertexStreamComponent{TexCoords, 0, 8, VertexElementType::Float2, 4});
  Out.Add(VertexStreamComponent{TangentX, 0, 4, VertexElementType::PackedNormal, 2});
  Out.Add(VertexStreamComponent{TangentZ, 0, 4, VertexElementType::PackedNormal, 3});
  Out.Add(VertexStreamComponent{Colors, 0, 4, VertexElementType::Color, 0});
}

const GeometryVertexFactory::ShaderParameterStruct& GeometryVertexFactory::GetShaderParameterStruct() {
  static const ShaderParameterStruct Layout = [] {
    ShaderParameterStruct Made;
    Made.Size = 32;
    Made.Alignment = 8;
    Made.MemberNameHash = HashShaderParameterName(u"GeometryStreams");
    Made.MemberArrayCount = 4;
    return Made;
  }();
  return Layout;
}

// ---------------------------------------------------------------------------
// Track render data

GeometryTrackRenderData::GeometryTrackRenderData()
    : FrameA(std::make_unique<FrameGeometryStreams>()), FrameB(std::make_unique<FrameGeometryStreams>()) {
  // Both frame holders are allocated with the object, so later code uses them without null tests,
  // and UpdateTrack can exchange them by swapping pointers instead of copying streams.
  LocalTransform = DefaultMatrix;
}

// Releases the GPU side of the buffers, factory and draw geometry while the members still exist;
// the two decoded frames are freed afterwards by their owning pointers.
GeometryTrackRenderData::~GeometryTrackRenderData() {
  NormalBuffer.ReleaseResource();
  TangentBuffer.ReleaseResource();
  TexCoordBuffer.ReleaseResource();
  ColorBuffer.ReleaseResource();
  IndexBuffer.ReleaseResource();
  Factory.ReleaseGpuSide();
  PositionBuffers[0].ReleaseResource();
  PositionBuffers[1].ReleaseResource();
  DrawUniforms.ReleaseResource();
}

// Fills Out for the given time, by decoding for streamed tracks and by copying the looked-up frame
// for the others. False can also mean that a streamed track's frame already equals Index, so it is
// not proof of failure. For streamed tracks Index moves only after a successful decode.
bool GeometryTrackRenderData::InitialDecode(float Time, bool Loop, int32_t& Index, FrameGeometryStreams& Out) {
  if (auto* Streamed = CastObject<StreamedGeometryTrack>(Track)) {
    const int32_t Found = Streamed->FindFrameIndex(Time, Loop);
    if (Found == Index || !Streamed->ChunkSource.Decoder) return false;
    if (!DecodeFrame(Found, Out)) return false;
    Index = Found;
    return true;
  }
  const FrameGeometryStreams* Looked = nullptr;
  if (!Track || !Track->LookUpFrame(Time, Loop, Index, Looked) || !Looked) return false;
  Out = *Looked;
  return true;
}

// Works for streamed tracks with a decoder and returns false for all others. DecodeCalls counts
// attempts, including those the decoder rejects. The request only points at the track's source,
// the chunks and Out.
bool GeometryTrackRenderData::DecodeFrame(int32_t FrameIndex, FrameGeometryStreams& Out) {
  auto* Streamed = CastObject<StreamedGeometryTrack>(Track);
  if (!Streamed || !Streamed->ChunkSource.Decoder) return false;
  ++DecodeCalls;
  FrameDecodeRequest Request;
  Request.Source = &Streamed->ChunkSource;
  Request.Chunks = &Streamed->Chunks;
  Request.FrameIndex = FrameIndex;
  Request.Output = &Out;
  return Streamed->ChunkSource.Decoder->DecodeFrame(Request);
}

// Frames count as compatible when the decoder puts them in the same segment. Tracks without a
// decoder are never compatible, so they neither blend nor alternate position buffers.
bool GeometryTrackRenderData::AreFramesCompatible(int32_t FrameX, int32_t FrameY) const {
  auto* Streamed = CastObject<StreamedGeometryTrack>(Track);
  if (!Streamed || !Streamed->ChunkSource.Decoder) return false;
  return Streamed->ChunkSource.Decoder->AreInSameSegment(FrameX, FrameY);
}

const OptionalTimeRange& GeometryTrackRenderData::GetTrackState(float Time, bool Loop) const {
  auto* Streamed = CastObject<StreamedGeometryTrack>(Track);
  const OptionalTimeRange* Range = Streamed ? Streamed->GetTimeRangeAt(Time, Loop) : nullptr;
  return Range ? *Range : DefaultTrackState();
}

// Writes nothing for tracks that are not streamed, so callers must give the outputs starting
// values that make sense on their own.
void GeometryTrackRenderData::GetFramesAtTime(float Time, bool Loop, bool Reverse, int32_t& A, int32_t& B,
                                              float& OutBlend) const {
  if (auto* Streamed = CastObject<StreamedGeometryTrack>(Track)) Streamed->GetFramesAtTime(Time, Loop, Reverse, A, B, OutBlend);
}

// An index of -1 marks a frame that is unset or failed to decode. The vertex counts must match
// because the blend pairs vertices by position in the array, and the segment test comes last,
// after the cheaper checks.
bool GeometryTrackRenderData::CanInterpolate() const {
  if (FrameIndexA == -1 || FrameIndexB == -1) return false;
  if (FrameA->GetVertexCount() != FrameB->GetVertexCount()) return false;
  if (GeometrySequenceInterpolate.GetForCurrentThread() == 0) return false;
  return AreFramesCompatible(FrameIndexA, FrameIndexB);
}

// Picks the frame whose sections and counts describe what is in the buffers. While blending that
// is frame A; otherwise it repeats the nearest-frame choice of UpdateTrack. It uses the stored
// Blend, so it has to be called after the update for the same playback time.
FrameGeometryStreams* GeometryTrackRenderData::GetFrameToDraw(float Time, bool Loop, bool Reverse) const {
  // The value -2 differs from the unset marker -1, so a track that leaves these untouched is not
  // mistaken for one whose next frame is held.
  int32_t A = -2, B = -2;
  float NewBlend = 0.0f;
  GetFramesAtTime(Time, Loop, Reverse, A, B, NewBlend);
  const bool NextHeld = FrameIndexB == B;
  const bool Unset = FrameIndexA == -1 || FrameIndexB == -1;
  if (CanInterpolate()) return FrameA.get();
  if (NextHeld || Unset) {
    const int32_t K = NearestFrameStep(Blend);
    if (K != 0 && K != 1 && FrameB->GetVertexCount() > 0) return FrameB.get();
  }
  return FrameA.get();
}

DynamicVertexBuffer& GeometryTrackRenderData::GetCurrentPositionBuffer() {
  // A counter of -1 means no positions have been uploaded yet, and slot 0 is used. After that the
  // low bit decides: counter 5 selects slot 1.
  return PositionBuffers[PositionBufferCounter == -1 ? 0 : (PositionBufferCounter & 1)];
}

// Default creator for the proxy. The caller owns the result; the proxy deletes it in its
// destructor.
GeometryTrackRenderData* CreateTrackRenderData(int32_t FeatureLevel) {
  auto* Made = new GeometryTrackRenderData();
  Made->FeatureLevel = FeatureLevel;
  return Made;
}

// ---------------------------------------------------------------------------
// The proxy

GeometrySequenceProxy::GeometrySequenceProxy(const GeometrySequenceComponent& Component, TrackRenderDataCreator MakeTrack)
    : RenderProxy(Component), Creator(MakeTrack) {
  const int32_t FeatureLevel = 0;
  Relevance = Component.GetMaterialRelevance(FeatureLevel);
  PlaybackTime = Component.GetEffectivePlaybackTime();
  IsLooping = Component.IsLooping;
  // A component that is not playing gets scale 0, which cancels the motion vectors when the stream
  // parameters are filled.
  MotionScale = Component.IsPlaying() ? Component.GetSpeedFactor() : 0.0f;
  LastUpdateFrame = 0;
  const GeometrySequence* Sequence = Component.Sequence;
  // Stops at the shorter of the settings and track lists; without a sequence the proxy simply has
  // no tracks.
  for (int32_t i = 0; Sequence && i < Component.TrackSettings.GetCount() && i < Sequence->Tracks.GetCount(); ++i) {
    GeometryTrack* Track = Sequence->Tracks[i];
    if (!Track) continue;
    const GeometryRenderBufferNeeds Needs = Track->GetRenderBufferNeeds(PlaybackTime, IsLooping != 0);
    // Null tracks and tracks without vertices are left out, so an index into TrackRenderData need
    // not equal the track's index in the sequence.
    if (Needs.VertexCount == 0) continue;
    GeometryTrackRenderData* Data = Creator(FeatureLevel);
    Data->Track = Track;
    Data->LocalTransform = Component.TrackSettings[i].TrackTransform;
    // Capacities must be set before the initialisations are queued below, because those size the
    // buffers from them. For 1000 vertices each position buffer gets 12000 bytes, the normals 4000
    // and the texture coordinates 8000.
    Data->PositionBuffers[0].CapacityBytes = Data->PositionBuffers[1].CapacityBytes = Needs.VertexCount * 12;
    Data->NormalBuffer.CapacityBytes = Needs.VertexCount * 4;
    Data->TangentBuffer.CapacityBytes = Needs.VertexCount * 4;
    Data->TexCoordBuffer.CapacityBytes = Needs.VertexCount * 8;
    Data->ColorBuffer.CapacityBytes = Needs.VertexCount * 4;
    Data->IndexBuffer.CapacityIndices = Needs.IndexCount;
    RunInitTrackBuffers(Data);
    EnqueueGpuResourceInit(&Data->PositionBuffers[0]);
    EnqueueGpuResourceInit(&Data->PositionBuffers[1]);
    EnqueueGpuResourceInit(&Data->NormalBuffer);
    EnqueueGpuResourceInit(&Data->TangentBuffer);
    EnqueueGpuResourceInit(&Data->TexCoordBuffer);
    EnqueueGpuResourceInit(&Data->ColorBuffer);
    EnqueueGpuResourceInit(&Data->IndexBuffer);
    // A local index: this first decode supplies the sections used to choose materials and does not
    // mark frame A as held, so UpdateTrack still decides for itself what to decode.
    int32_t Index = -1;
    Data->InitialDecode(PlaybackTime, IsLooping != 0, Index, *Data->FrameA);
    // Adds one material per section, in section order, which is how PrepareBatch looks them up. A
    // missing or unsuitable material is replaced by the surface default, so the list keeps its
    // alignment with the sections.
    for (const FrameSection& Section : Data->FrameA->Sections) {
      Material* Chosen = AsMaterial(Component.GetMaterial(Section.MaterialIndex));
      if (!Chosen || !Chosen->IsUsableWith(MaterialUsage::GeometrySequence)) Chosen = GetDefaultMaterial(MaterialDomainSurface);
      Data->Materials.Add(Chosen);
    }
    TrackRenderData.Add(Data);
  }
  if (IsGpuDeviceReady() && IsPlatformFeatureSupported(uint32_t(GetCurrentShaderPlatform()))) {
    // The update goes first: it may replace buffers and sets the blend and counter that the draw
    // ranges are built from.
    RunUpdateTracks(this);
    RunRebuildDrawRanges(this);
  }
}

GeometrySequenceProxy::~GeometrySequenceProxy() {
  // The proxy owns the track data through plain pointers, so this is where it is freed.
  for (GeometryTrackRenderData* Data : TrackRenderData) delete Data;
  TrackRenderData.Empty();
}

size_t GeometrySequenceProxy::GetMemoryFootprint() const {
  // Counts the proxy and its pointer array at eight bytes per slot, not the track data behind the
  // pointers.
  return sizeof(*this) + 8u * size_t(TrackRenderData.GetCapacity());
}

void GeometrySequenceProxy::UpdateTracks() {
  for (GeometryTrackRenderData* Data : TrackRenderData)
    if (Data) UpdateTrack(*Data);
}

// Brings one track's buffers to the current playback time in two stages: first the pair of decoded
// frames, then the upload, blended if the pair allows it and nearest-frame if not. A track that is
// not shown at this time returns before any of its state changes.
void GeometrySequenceProxy::UpdateTrack(GeometryTrackRenderData& H) {
  if (!H.GetTrackState(PlaybackTime, IsLooping != 0).Shown) return;
  int32_t A = 0, B = 0;
  float NewBlend = 0.0f;
  H.GetFramesAtTime(PlaybackTime, IsLooping != 0, IsReversed != 0, A, B, NewBlend);
  // Kept for the nearest-frame path, which compares the old and new steps to see whether the
  // displayed frame changes.
  const float OldBlend = H.Blend;
  H.Blend = NewBlend;

  bool Changed = false, Failed = false, FreshPair = false;
  if (A == H.FrameIndexA && B == H.FrameIndexB) {
  } else if (A == H.FrameIndexB) {
    // The usual step forward: going from pair 4, 5 to pair 5, 6, frame 5 moves into A by a pointer
    // swap and only frame 6 is decoded.
    std::swap(H.FrameA, H.FrameB);
    H.FrameIndexA = A;
    if (H.DecodeFrame(B, *H.FrameB)) {
      H.FrameIndexB = B;
    } else {
      // Clearing the index blocks blending now and also keeps the next call from taking this pair
      // as held, so the decode is tried again.
      H.FrameIndexB = -1;
      Failed = true;
    }
    Changed = true;
  } else {
    if (!H.DecodeFrame(A, *H.FrameA)) {
      H.FrameIndexA = -1;
      Failed = true;
    } else {
      // Frame B starts from frame A's index list, so if its decode leaves the indices alone, they
      // are still those of A.
      H.FrameB->Indices = H.FrameA->Indices;
      if (H.DecodeFrame(B, *H.FrameB)) {
        H.FrameIndexA = A;
        H.FrameIndexB = B;
        // Neither held frame could be reused as the new A. In the nearest-frame path this makes
        // both position slots be filled, so no motion is derived from the old pair.
        FreshPair = true;
      } else {
        H.FrameIndexB = -1;
        Failed = true;
      }
    }
    Changed = true;
  }

  FrameGeometryStreams& FA = *H.FrameA;
  FrameGeometryStreams& FB = *H.FrameB;
  const bool MotionMode = FA.HasUsableMotionVectors() && FB.HasUsableMotionVectors();
  // Read before this update changes it: its low bit names the slot that was written last.
  const int32_t Counter = H.PositionBufferCounter;

  if (!Failed && H.CanInterpolate()) {
    // The latest slot already holds this exact time, as when playback is paused, so blending again
    // would only repeat the upload and lose the previous positions.
    if (PlaybackTime == H.UploadedTime[Counter & 1]) return;
    const int32_t N = FA.GetVertexCount();
    const float W = GSC::BlendOne - NewBlend;
    // Byte weights always add up to 255: a blend of 0.25 gives J = 63 and K = 192. Equal bytes
    // therefore survive unchanged, as 100 x 255 / 255 is 100.
    const int32_t J = int32_t(NewBlend * GSC::ByteBlendScale);
    const int32_t K = 255 - J;
    // The blends go straight into the locked buffers: the bytes uploaded
    // are those of the blended arrays, without a pass through temporaries.
    if (!FA.HasFlag(FrameStreamFlag::IndicesUnchanged)) H.IndexBuffer.Upload(FA.Indices);
    if (FA.HasFlag(FrameStreamFlag::HasNormals)) BlendBytesInto<true>(H.NormalBuffer, FA.Normals, FB.Normals, N, K, J);
    if (FA.HasFlag(FrameStreamFlag::HasTangents))
      BlendBytesInto<true>(H.TangentBuffer, FA.Tangents, FB.Tangents, N, K, J);
    if (FA.HasFlag(FrameStreamFlag::HasTexCoords))
      BlendFloatsInto(H.TexCoordBuffer, FA.TexCoords, FB.TexCoords, N, W, NewBlend);
    if (FA.HasFlag(FrameStreamFlag::HasColors)) BlendBytesInto<false>(H.ColorBuffer, FA.Colors, FB.Colors, N, K, J);
    // Tests the frame last uploaded against the new frame A, and so must run before the branches
    // below overwrite UploadedFrame. If the segments differ, the old positions cannot serve as
    // history.
    const bool Ok = H.AreFramesCompatible(H.UploadedFrame[Counter & 1], H.FrameIndexA);
    if (MotionMode) {
      // With motion vectors the slots have fixed roles: positions in 0, vectors in 1. A counter of
      // 0 makes FillVertexStreamParameters bind slot 0 as current and slot 1 as previous, which is
      // how the vectors reach the shader.
      H.PositionBufferCounter = 0;
      BlendFloatsInto(H.PositionBuffers[0], FA.Positions, FB.Positions, N, W, NewBlend);
      BlendFloatsInto(H.PositionBuffers[1], FA.MotionVectors, FB.MotionVectors, N, W, NewBlend);
      H.UploadedFrame[0] = H.FrameIndexA;
      H.UploadedFrame[1] = -1;
      H.UploadedTime[0] = H.UploadedTime[1] = PlaybackTime;
    } else if (Counter != -1 && Ok) {
      // Writes the older slot and leaves the other as the previous positions: counter 4 becomes 5,
      // so slot 1 is written and slot 0 keeps the last update.
      const int32_t Slot = ++H.PositionBufferCounter & 1;
      BlendFloatsInto(H.PositionBuffers[Slot], FA.Positions, FB.Positions, N, W, NewBlend);
      H.UploadedTime[Slot] = PlaybackTime;
      H.UploadedFrame[Slot] = H.FrameIndexB;
    } else {
      // There is no usable history, so both slots get the same positions; current and previous
      // then agree and the jump produces no motion.
      BlendFloatsInto(H.PositionBuffers[0], FA.Positions, FB.Positions, N, W, NewBlend);
      BlendFloatsInto(H.PositionBuffers[1], FA.Positions, FB.Positions, N, W, NewBlend);
      H.PositionBufferCounter = 0;
      H.UploadedTime[0] = H.UploadedTime[1] = PlaybackTime;
      H.UploadedFrame[0] = H.UploadedFrame[1] = H.FrameIndexB;
    }
    return;
  }

  const int32_t Nearest = NearestFrameStep(NewBlend);
  // Halving the steps gives the displayed side: 0 and 1 become 0 for frame A, 2 and 3 become 1 for
  // frame B. If the pair and the side are unchanged, the buffers already hold the right frame.
  if (!Changed && !Failed && NearestFrameStep(OldBlend) >> 1 == Nearest >> 1) return;
  // Must agree with GetFrameToDraw, or the sections drawn would belong to a different frame than
  // the uploaded vertices. An empty frame B also falls back to A.
  const bool ShowA = Nearest == 0 || Nearest == 1 || FB.GetVertexCount() == 0;
  FrameGeometryStreams& P = ShowA ? FA : FB;
  const int32_t Shown = ShowA ? H.FrameIndexA : H.FrameIndexB;
  if (P.HasFlag(FrameStreamFlag::HasNormals)) UploadArray(H.NormalBuffer, P.Normals);
  if (P.HasFlag(FrameStreamFlag::HasTangents)) UploadArray(H.TangentBuffer, P.Tangents);
  if (!P.HasFlag(FrameStreamFlag::IndicesUnchanged)) H.IndexBuffer.Upload(P.Indices);
  if (P.HasFlag(FrameStreamFlag::HasTexCoords)) UploadArray(H.TexCoordBuffer, P.TexCoords);
  if (P.HasFlag(FrameStreamFlag::HasColors)) UploadArray(H.ColorBuffer, P.Colors);
  const bool Ok = H.AreFramesCompatible(H.UploadedFrame[Counter & 1], Shown);
  if (MotionMode) {
    H.PositionBufferCounter = 0;
    UploadArray(H.PositionBuffers[0], P.Positions);
    UploadArray(H.PositionBuffers[1], P.MotionVectors);
    H.UploadedFrame[0] = Shown;
    H.UploadedFrame[1] = -1;
    H.UploadedTime[0] = H.UploadedTime[1] = PlaybackTime;
  } else if (Counter == -1 || !Ok || FreshPair) {
    // Used for the first upload, a segment change or a freshly decoded pair: both slots receive
    // the frame, so it starts without motion.
    UploadArray(H.PositionBuffers[0], P.Positions);
    UploadArray(H.PositionBuffers[1], P.Positions);
    H.PositionBufferCounter = 0;
    H.UploadedFrame[0] = H.UploadedFrame[1] = Shown;
  } else {
    const int32_t Slot = ++H.PositionBufferCounter & 1;
    UploadArray(H.PositionBuffers[Slot], P.Positions);
    H.UploadedFrame[Slot] = Shown;
  }
}

void GeometrySequenceProxy::RebuildDrawRanges(GpuCommandList&) {
  for (GeometryTrackRenderData* H : TrackRenderData) {
    if (!H) continue;
    const FrameGeometryStreams* Frame = H->GetFrameToDraw(PlaybackTime, IsLooping != 0, IsReversed != 0);
    DynArray<DrawRange> Ranges;
    // Takes the position handle as it stands now, after any buffer growth during the update.
    const int32_t Total = AddDrawRanges(*Frame, H->GetCurrentPositionBuffer().Buffer, Ranges);
    TrackRenderGeometry& G = H->DrawUniforms;
    G.IndexBuffer = H->IndexBuffer.Buffer;
    G.RangeCount = Ranges.GetCount();
    G.IndexCount = Frame->Indices.GetCount();
    G.TotalTriangleCount = Total;
    G.DrawRanges = static_cast<DynArray<DrawRange>&&>(Ranges);
    G.RequestUpdate();
  }
}

void GeometrySequenceProxy::SetPlaybackState(float Time, bool Loop, bool Reverse, float Speed) {
  MotionScale = Speed;
  PlaybackTime = Time;
  IsLooping = Loop ? 1 : 0;
  IsReversed = Reverse ? 1 : 0;
  // Marks the current frame and the next as recently updated. FillVertexStreamParameters compares
  // against this to decide whether the previous positions still count.
  LastUpdateFrame = int32_t(HostFrameStamp::Get() + 1);
  // In lazy mode only the state is stored; DrawDynamic runs the update when a view needs it.
  if (!IsEagerTrackUpdateEnabled()) return;
  UpdateTracks();
  for (GeometryTrackRenderData* H : TrackRenderData) {
    if (!H) continue;
    TrackRenderGeometry& G = H->DrawUniforms;
    G.IndexBuffer.Assign(H->IndexBuffer.Buffer);
    // The old handles are dropped before new ranges are added, since UpdateTracks may just have
    // replaced the position buffers they refer to.
    for (DrawRange& Range : G.DrawRanges) Range.PositionBuffer.Release();
    G.DrawRanges.Reset();
    const FrameGeometryStreams* Frame = H->GetFrameToDraw(PlaybackTime, IsLooping != 0, IsReversed != 0);
    G.TotalTriangleCount = AddDrawRanges(*Frame, H->GetCurrentPositionBuffer().Buffer, G.DrawRanges);
    G.RequestUpdate();
  }
}

// Binds one section of a track: the motion settings and position streams go into Out and a uniform
// buffer, the transform into Block, and the index range into the batch's first element.
void GeometrySequenceProxy::FillVertexStreamParameters(GeometryTrackRenderData& H, const FrameSection& Section,
                                                       VertexStreamParameters& Out, GeometryDrawParameters& Block,
                                                       RenderBatch& Batch) const {
  Out.OriginA = Vector3{0, 0, 0};
  Out.ScaleA = Vector3{1, 1, 1};
  Out.OriginB = Vector3{0, 0, 0};
  if (H.FrameA->HasUsableMotionVectors() && H.FrameB->HasUsableMotionVectors()) {
    Out.MotionVectorScale = Vector3{MotionScale, MotionScale, MotionScale};
    Out.PreviousPositionWeight = GSC::BlendOne;
  } else {
    // A state set at frame 100 stores 101, so frames 100 and 101 use the previous positions. From
    // frame 102 on V is 0 and the weight moves fully to the other side, so a track that is no
    // longer updated does not keep showing its last motion.
    const float V = HostFrameStamp::Get() <= uint64_t(int64_t(LastUpdateFrame)) ? GSC::BlendOne : 0.0f;
    Out.MotionVectorScale = Vector3{V, V, V};
    Out.PreviousPositionWeight = GSC::BlendOne - V;
  }
  const int32_t Counter = H.PositionBufferCounter;
  // The previous slot is always the other one: counter 5 gives current 1 and previous 0, and
  // counter 0 gives current 0 and previous 1, the slot that holds the vectors in motion mode.
  Out.CurrentPositions = &H.PositionBuffers[Counter & 1].Buffer;
  Out.PreviousPositions = &H.PositionBuffers[(Counter - 1) & 1].Buffer;
  GeometryShaderParameters Parameters{};
  Parameters.OriginA = Vector4{Out.OriginA.x, Out.OriginA.y, Out.OriginA.z, 0};
  Parameters.ScaleA = Vector4{Out.ScaleA.x, Out.ScaleA.y, Out.ScaleA.z, 0};
  Parameters.OriginB = Vector4{Out.OriginB.x, Out.OriginB.y, Out.OriginB.z, 0};
  Parameters.MotionVectorScale = Vector4{Out.MotionVectorScale.x, Out.MotionVectorScale.y, Out.MotionVectorScale.z, 0};
  Parameters.PreviousPositionWeight = Out.PreviousPositionWeight;
  if (GpuDevice* Gpu = Device()) Out.UniformBuffer = Gpu->CreateUniformBuffer(&Parameters, sizeof(Parameters));

  Block.LocalToWorld = H.LocalTransform * LocalToWorld;
  const FrameGeometryStreams* Frame = H.GetFrameToDraw(PlaybackTime, IsLooping != 0, IsReversed != 0);
  RenderBatchElement& Element = Batch.Elements[0];
  Element.IndexBuffer = &H.IndexBuffer.Buffer;
  Element.UniformBuffer = Out.UniformBuffer.Get();
  Element.FirstIndex = uint32_t(Section.FirstIndex);
  Element.TriangleCount = uint32_t(Section.TriangleCount);
  Element.MinVertexIndex = 0;
  Element.MaxVertexIndex = uint32_t(Frame->GetVertexCount() - 1);
  Batch.Factory = &H.Factory;
  if (GetSettings().CastShadow) Batch.Flags |= RenderBatchFlag::CastShadow;
}

void GeometrySequenceProxy::PrepareBatch(GeometryTrackRenderData& H, const FrameGeometryStreams& Frame, int32_t Section,
                                         RenderBatch& Batch, RenderBatchCollector* Collector) {
  GeometryDrawParameters* Block =
      Collector ? &Collector->AllocateOneFrameResource<GeometryDrawParameters>() : new GeometryDrawParameters();
  Block->Section = Section;
  FillVertexStreamParameters(H, Frame.Sections[Section], Block->Streams, *Block, Batch);
  // Materials were chosen from the frame decoded at construction. A later frame may have more
  // sections than that one, and the extra ones use the default surface material.
  Material* Drawn = H.Materials.IsValidIndex(Section) ? H.Materials[Section] : GetDefaultMaterial(MaterialDomainSurface);
  Batch.Material = Drawn->GetRenderProxy();
  Batch.Flags &= ~0x40u;
  if (!Collector) delete Block;
}

void GeometrySequenceProxy::DrawDynamic(const DynArray<const SceneView*>& Views, uint32_t VisibilityMask,
                                        RenderBatchCollector& Collector) {
  bool AnyView = false;
  // The mask has 32 bits, so views past the first 32 are ignored here and in the loop below;
  // shifting further would be undefined.
  for (int32_t k = 0; k < Views.GetCount() && k < 32; ++k) AnyView = AnyView || ((VisibilityMask >> k) & 1u);
  if (!AnyView) return;
  // Must happen before the loop, because the frame choice and the bound position slots depend on
  // it. In eager mode SetPlaybackState has already done it.
  if (!IsEagerTrackUpdateEnabled()) UpdateTracks();
  for (GeometryTrackRenderData* H : TrackRenderData) {
    if (!H || !H->GetTrackState(PlaybackTime, IsLooping != 0).Shown) continue;
    FrameGeometryStreams* Frame = H->GetFrameToDraw(PlaybackTime, IsLooping != 0, IsReversed != 0);
    for (int32_t j = 0; j < Frame->Sections.GetCount(); ++j) {
      for (int32_t k = 0; k < Views.GetCount() && k < 32; ++k) {
        if (((VisibilityMask >> k) & 1u) == 0) continue;
        RenderBatchPool& Pool = Collector.GetBatchPool();
        // Each section gets its own batch for each visible view: two sections seen by two views
        // take four batches.
        RenderBatch& Batch = Pool.Get(Pool.TakeBatches(1));
        PrepareBatch(*H, *Frame, j, Batch, &Collector);
        Batch.Elements[0].UserIndex = j;
        Collector.AddBatch(k, Batch);
      }
    }
  }
}

// Emits one group per shown track, with one batch per section. It runs no update itself and relies
// on what the last one left in the buffers and Blend.
void GeometrySequenceProxy::CollectBatchGroups(DynArray<RenderBatchGroup>& Out) {
  for (GeometryTrackRenderData* H : TrackRenderData) {
    if (!H || !H->GetTrackState(PlaybackTime, IsLooping != 0).Shown) continue;
    FrameGeometryStreams* Frame = H->GetFrameToDraw(PlaybackTime, IsLooping != 0, IsReversed != 0);
    RenderBatchGroup Group;
    // Points into the track's own data, so the group must not outlive the proxy.
    Group.Geometry = &H->DrawUniforms;
    Group.Mask = 255;
    Group.InstanceCount = 1;
    Group.Transforms.Add(LocalToWorld);
    for (int32_t j = 0; j < Frame->Sections.GetCount(); ++j) {
      RenderBatch& Batch = Group.Batches[Group.Batches.AddDefaulted()];
      RenderBatch::Construct(Batch);
      PrepareBatch(*H, *Frame, j, Batch, nullptr);
      Batch.Elements[0].UserIndex = j;
      Batch.Flags |= 1u << 26;
    }
    Out.Add(Group);
  }
}

void GeometrySequenceProxy::GetViewRelevance(const SceneView& View, ViewRelevance& Out) const {
  Out = ViewRelevance{};
  Out.Bytes[2] |= ViewRelevanceDynamicElements;
  Out.Flags = ViewRelevanceFlag::Editor | ViewRelevanceFlag::Dynamic;
  if (IsShownInView(View)) Out.Flags |= ViewRelevanceFlag::Draw;
  if (QueryViewFlag(View)) Out.Flags |= ViewRelevanceFlag::Shadow;
  if (GetSettings().SelectionOutline) Out.Flags |= ViewRelevanceFlag::SelectionOutline;
  if (GetSettings().CollisionViewMode != CollisionViewModeCollisionOnly) Out.Flags |= ViewRelevanceFlag::MainPass;
  Relevance.ApplyToViewRelevance(Out);
  const bool Drawn = (Out.Flags & ViewRelevanceFlag::Draw) != 0;
  // Decided last, after the material relevance has been applied, because it depends on the final
  // Draw flag and overrides whatever the collision bit held before.
  if (GetSettings().ShowsCollisionShapes() && Drawn)
    Out.Flags |= ViewRelevanceFlag::EditorCollision;
  else
    Out.Flags &= ~ViewRelevanceFlag::EditorCollision;
}

void RunRebuildDrawRanges(GeometrySequenceProxy* Proxy) { RebuildDrawRangesCommand::RunOrQueue(ProxyPayload{Proxy}); }
void RunUpdateTracks(GeometrySequenceProxy* Proxy) { UpdateTracksCommand::RunOrQueue(ProxyPayload{Proxy}); }
// Safe ordering is up to the caller: the values travel in the command, so later changes on the
// calling side do not reach it, but the proxy is only pointed to.
void RunPlaybackState(GeometrySequenceProxy* Proxy, float Time, bool Loop, bool Reverse, float Speed) {
  PlaybackStateCommand::RunOrQueue(PlaybackPayload{Proxy, Time, Loop, Reverse, Speed});
}
void RunInitTrackBuffers(GeometryTrackRenderData* Track) { InitTrackBuffersCommand::RunOrQueue(TrackPayload{Track}); }
