/*
 * Drives a geometry sequence proxy through chosen playback times and checks which frames it
 * decodes, what it uploads and which batches it hands out. The fixture registers a component in a
 * test world. Each step then sets a time, ticks the streaming manager and lets UpdateTracks choose
 * the frame pair around that time. The checks read counters, frame indices, record addresses and
 * raw buffer bytes. Interpolation is a process-wide setting, so tests that depend on it pin it for
 * their scope before playing. The last two tests exercise the dynamic buffers and the vertex
 * factory without a proxy.
 */
#include "geometry_sequence/geometry_sequence_proxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geometry_sequence/frame_constants.h"
#include "geometry_sequence/geometry_sequence_component.h"
#include "geometry_sequence/geometry_sequence_module.h"
#include "geometry_sequence/tests/sequence_test_support.h"
#include "host/startup/host_time.h"
#include "host/render/material.h"
#include "host/render/render_device.h"
#include "host/render/scene_drawing.h"
#include "host/testing/log_capture.h"
#include "host/testing/world_testing.h"

namespace {

// Sets both live copies of the interpolation setting for one scope.
class ScopedInterpolation {
 public:
  // The value pointer is used as an array of two adjacent copies. They are saved one by one
  // because they need not be equal beforehand.
  explicit ScopedInterpolation(int32_t Value) : Slots(GeometrySequenceInterpolate.GetValuePointer()) {
    Saved[0] = Slots[0];
    Saved[1] = Slots[1];
    Slots[0] = Slots[1] = Value;
  }
  // Runs also when a failed ASSERT returns early from a test, so the pinned value cannot leak into
  // the next one.
  ~ScopedInterpolation() {
    Slots[0] = Saved[0];
    Slots[1] = Saved[1];
  }

 private:
  int32_t* Slots;
  int32_t Saved[2];
};

// The cast is unchecked, so the handle must hold a GpuBuffer. The reference does not keep the
// buffer alive; growing a dynamic buffer can replace the resource behind it.
const GpuBuffer& BufferOf(const SharedResourceHandle& Handle) { return *static_cast<GpuBuffer*>(Handle.Get()); }

// Copies the elements' memory as it stands, so a stream can be compared byte for byte with buffer
// contents.
template <typename T>
std::vector<uint8_t> BytesOf(const DynArray<T>& Array) {
  const auto* First = reinterpret_cast<const uint8_t*>(Array.GetData());
  return std::vector<uint8_t>(First, First + size_t(Array.GetCount()) * sizeof(T));
}

// The first Size bytes of a device buffer.
std::vector<uint8_t> Contents(const SharedResourceHandle& Handle, size_t Size) {
  // Size has to be passed in because a reused buffer may be larger than the data last written to
  // it. It must not exceed the buffer's memory.
  const GpuBuffer& Buffer = BufferOf(Handle);
  return std::vector<uint8_t>(Buffer.Memory.GetData(), Buffer.Memory.GetData() + Size);
}

// The bytes of a position buffer that Frame's positions would fill.
std::vector<uint8_t> PositionsIn(const DynamicVertexBuffer& Buffer, const FrameGeometryStreams& Frame) {
  // A position is three floats, 12 bytes, so a frame of 64 vertices covers 768 bytes.
  return Contents(Buffer.Buffer, size_t(Frame.GetVertexCount()) * 12);
}

// Every buffer upload of a track.
int32_t Uploads(const GeometryTrackRenderData& H) {
  // The sum shows whether anything was uploaded between two readings, not which buffer it went to.
  return H.PositionBuffers[0].UploadCount + H.PositionBuffers[1].UploadCount + H.NormalBuffer.UploadCount +
         H.TangentBuffer.UploadCount + H.TexCoordBuffer.UploadCount + H.ColorBuffer.UploadCount +
         H.IndexBuffer.UploadCount;
}

// A registered component playing a sequence of one streamed track whose
// frame i sits at i seconds (twelve frames unless a test makes others).
// The tests move the proxy's time themselves.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeGpuDevice(); }
  // The track and sequence are complete before the component registers, because registration is
  // what creates the proxy and its render data. An ASSERT that fails in here leaves Play alone,
  // not the calling test.
  void Play(const std::vector<FrameGeometryStreams>& Frames, const FrameChunkWriteOptions& Options = {}) {
    std::vector<float> Times;
    for (size_t i = 0; i < Frames.size(); ++i) Times.push_back(float(i));
    Sequence = ConstructObject<GeometrySequence>(Owner);
    Track = MakeStreamedTrack(Owner, Times, Frames, Options);
    Sequence->Tracks.Add(Track);
    Component = ConstructObject<GeometrySequenceComponent>(Owner);
    Component->Sequence = Sequence;
    Component->IsLooping = 0;
    ASSERT_TRUE(Component->RegisterWithWorld(&Scope.GetWorld()));
    ASSERT_NE(Proxy(), nullptr);
    ASSERT_EQ(Proxy()->TrackRenderData.GetCount(), 1);
  }
  // The frame number passed to MakeTestFrame comes back as Bounds.Min.x, which lets tests tell
  // from the content which frame a record holds.
  void Play(int32_t FrameCount = 12, int32_t Sections = 2) {
    std::vector<FrameGeometryStreams> Frames;
    for (int32_t i = 0; i < FrameCount; ++i) Frames.push_back(MakeTestFrame(i, 4, 3, Sections));
    Play(Frames);
  }
  GeometrySequenceProxy* Proxy() const { return Component->GetSequenceProxy(); }
  // Looks the track up afresh on each call and does not check it, so Play must have succeeded
  // first.
  GeometryTrackRenderData& H() const { return *Proxy()->TrackRenderData[0]; }
  // The chunks around Time are made resident first, as the streaming
  // tick of a playing component does.
  void UpdateAt(float Time) {
    // Two times are set: the component's steers the streaming tick and the proxy's steers the
    // frame choice. The tick has to come before UpdateTracks, which needs the chunks resident to
    // decode them.
    Component->CurrentTime = Time;
    GeometryStreamingManager::Get().Tick();
    Proxy()->PlaybackTime = Time;
    Proxy()->UpdateTracks();
  }

  LogCapture Log;
  TestWorldScope Scope;
  // Uses Scope in its initializer, so it must stay declared after it: members are initialized in
  // declaration order.
  PlaceableObject* Owner = Scope.GetWorld().SpawnEntity(PlaceableObject::StaticClass());
  GeometrySequence* Sequence = nullptr;
  StreamedGeometryTrack* Track = nullptr;
  GeometrySequenceComponent* Component = nullptr;
};

}  // namespace

// Going from the pair 3/4 to 4/5 shares frame 4. The two records trade places, frame 4 stays
// decoded, and the record that held frame 3 is overwritten with frame 5.
TEST_F(ProxyTest, MovingOnByOneFrameDecodesOneFrameIntoTheFreedRecord) {
  ScopedInterpolation Off(0);
  Play();
  UpdateAt(3.5f);
  ASSERT_EQ(H().FrameIndexA, 3);
  ASSERT_EQ(H().FrameIndexB, 4);
  // Addresses are kept rather than contents, to prove later that the records were swapped and not
  // copied.
  const FrameGeometryStreams* HeldThree = H().FrameA.get();
  const FrameGeometryStreams* HeldFour = H().FrameB.get();
  const int32_t Decodes = H().DecodeCalls;
  UpdateAt(4.5f);
  EXPECT_EQ(H().DecodeCalls, Decodes + 1);
  EXPECT_EQ(H().FrameA.get(), HeldFour);
  EXPECT_EQ(H().FrameB.get(), HeldThree);
  EXPECT_EQ(H().FrameIndexA, 4);
  EXPECT_EQ(H().FrameIndexB, 5);
  // The index alone could change without a decode; the bounds show that frame 5's data really
  // arrived in the reused record.
  EXPECT_EQ(H().FrameB->Bounds.Min.x, 5.0f);
  // The same pair again decodes nothing.
  UpdateAt(4.7f);
  EXPECT_EQ(H().DecodeCalls, Decodes + 1);
}

// The pairs 3/4 and 10/11 have no frame in common, so both records are decoded. Frame 11 depends
// on frame 10's indices, which therefore have to be in place when frame 11 is completed.
TEST_F(ProxyTest, AJumpDecodesBothFramesAndHandsTheFirstFramesIndicesOn) {
  ScopedInterpolation Off(0);
  std::vector<FrameGeometryStreams> Frames;
  for (int32_t i = 0; i < 12; ++i) Frames.push_back(MakeTestFrame(i));
  // Frame 10 winds its triangles the other way; frame 11 keeps its
  // predecessor's indices and carries none.
  DynArray<int32_t>& Reversed = Frames[10].Indices;
  // Reversing the whole array makes frame 10's indices differ from frame 3's, so indices left over
  // from the earlier pair would be noticed.
  for (int32_t i = 0, j = Reversed.GetCount() - 1; i < j; ++i, --j) std::swap(Reversed[i], Reversed[j]);
  Frames[11].StreamFlags[FrameStreamFlag::IndicesUnchanged] = 1;
  Play(Frames);
  UpdateAt(3.5f);
  const int32_t Decodes = H().DecodeCalls;
  UpdateAt(10.5f);
  EXPECT_EQ(H().DecodeCalls, Decodes + 2);
  EXPECT_EQ(H().FrameIndexA, 10);
  EXPECT_EQ(H().FrameIndexB, 11);
  EXPECT_EQ(H().FrameB->Bounds.Min.x, 11.0f);
  EXPECT_TRUE(H().FrameB->Indices == Frames[10].Indices);
  // Rules out indices that stayed behind from the pair shown before the jump.
  EXPECT_FALSE(H().FrameB->Indices == Frames[3].Indices);
}

TEST_F(ProxyTest, TheNearestFrameIsUploadedOnlyWhenItChanges) {
  ScopedInterpolation Off(0);
  Play();
  UpdateAt(3.2f);
  const int32_t After = Uploads(H());
  const int32_t Decodes = H().DecodeCalls;
  UpdateAt(3.4f);  // blend 0.2 -> 0.4: frame 3 stays
  EXPECT_EQ(Uploads(H()), After);
  EXPECT_EQ(H().DecodeCalls, Decodes);
  EXPECT_EQ(H().GetFrameToDraw(3.4f, false, false), H().FrameA.get());
  UpdateAt(3.6f);  // 0.4 -> 0.6: frame 4 is shown
  EXPECT_GT(Uploads(H()), After);
  // The counter's low bit selects which of the two position buffers is current, and UploadedFrame
  // is indexed the same way.
  EXPECT_EQ(H().UploadedFrame[H().PositionBufferCounter & 1], 4);
  EXPECT_EQ(PositionsIn(H().GetCurrentPositionBuffer(), *H().FrameB), BytesOf(H().FrameB->Positions));
  EXPECT_EQ(H().GetFrameToDraw(3.6f, false, false), H().FrameB.get());
}

// With interpolation on, a changed time is enough to upload again even though the pair stays 3/4,
// because the blended positions differ.
TEST_F(ProxyTest, InterpolationUploadsTheBlendAndNothingWhileTheTimeStandsStill) {
  ScopedInterpolation On(1);
  Play();
  UpdateAt(3.5f);
  const int32_t After = Uploads(H());
  UpdateAt(3.5f);
  EXPECT_EQ(Uploads(H()), After);
  UpdateAt(3.75f);
  EXPECT_GT(Uploads(H()), After);
  const FrameGeometryStreams& A = *H().FrameA;
  const FrameGeometryStreams& B = *H().FrameB;
  const int32_t N = A.GetVertexCount();
  std::vector<Vector3> Expected(static_cast<size_t>(N));
  // At 3.75 s the blend is 0.75, so A weighs 0.25 and B 0.75: coordinates 4 and 8 would give 7.
  // Both weights are exact in binary, and the result is compared bit for bit, without a tolerance.
  for (int32_t v = 0; v < N; ++v)
    Expected[size_t(v)] = Vector3{0.25f * A.Positions[v].x + 0.75f * B.Positions[v].x,
                                  0.25f * A.Positions[v].y + 0.75f * B.Positions[v].y,
                                  0.25f * A.Positions[v].z + 0.75f * B.Positions[v].z};
  const GpuBuffer& Current = BufferOf(H().GetCurrentPositionBuffer().Buffer);
  EXPECT_EQ(0, std::memcmp(Current.Memory.GetData(), Expected.data(), size_t(N) * 12));
  EXPECT_EQ(H().UploadedTime[H().PositionBufferCounter & 1], 3.75f);
  // Blended frames draw the first record whatever the blend.
  EXPECT_EQ(H().GetFrameToDraw(3.75f, false, false), H().FrameA.get());
}

// Byte streams are blended with integer weights, so the expected values have to repeat the same
// truncations instead of an ideal float blend.
TEST_F(ProxyTest, ByteStreamsBlendWithTruncatedWeights) {
  ScopedInterpolation On(1);
  // 64 vertices: the first frame's normal bytes run through all 256 values,
  // the second's the other way; colours 0 and 255.
  FrameGeometryStreams Dark = MakeTestFrame(0, 8, 8);
  FrameGeometryStreams Light = MakeTestFrame(1, 8, 8);
  ASSERT_EQ(Dark.GetVertexCount(), 64);
  // Index v * 4 + c runs from 0 to 255 over 64 vertices, so byte i of the first normal stream is i
  // and byte i of the second is 255 - i.
  for (int32_t v = 0; v < 64; ++v) {
    Dark.Colors[v] = PackedBytes4{{0, 0, 0, 0}};
    Light.Colors[v] = PackedBytes4{{255, 255, 255, 255}};
    for (int32_t c = 0; c < 4; ++c) {
      Dark.Normals[v].Bytes[c] = uint8_t(v * 4 + c);
      Light.Normals[v].Bytes[c] = uint8_t(255 - (v * 4 + c));
    }
  }
  Play({Dark, Light});
  for (const float Time : {0.5f, 0.3f}) {
    UpdateAt(Time);
    // The frames sit at 0 s and 1 s, so the time is also the blend. Only J is truncated; K takes
    // the rest, which keeps the sum at 255. At 0.5, J is 127 and K is 128.
    const int32_t J = int32_t(Time * GeometrySequenceConstants::ByteBlendScale), K = 255 - J;
    const std::vector<uint8_t> Colors = Contents(H().ColorBuffer.Buffer, 64 * 4);
    const std::vector<uint8_t> Normals = Contents(H().NormalBuffer.Buffer, 64 * 4);
    // Colours blend as unsigned bytes. The dark frame contributes zero, which leaves 255 * J.
    const uint8_t Color = uint8_t(int32_t(float(255 * J) * GeometrySequenceConstants::ByteBlendNormalizer));
    if (Time == 0.5f) {
      EXPECT_EQ(Color, 127);  // trunc(32385 / 255)
    }
    for (int32_t i = 0; i < 256; ++i) {
      ASSERT_EQ(Colors[size_t(i)], Color) << Time << " " << i;
      // Normals blend as signed bytes. For i = 200 at time 0.5, A is -56 and B is 55, so the sum
      // is -56 * 128 + 55 * 127 = -183. Scaled down, that is about -0.72, which truncates towards
      // zero and gives 0, not -1.
      const int32_t A = int8_t(uint8_t(i)), B = int8_t(uint8_t(255 - i));
      const uint8_t Expected = uint8_t(int32_t(float(A * K + B * J) * GeometrySequenceConstants::ByteBlendNormalizer));
      ASSERT_EQ(Normals[size_t(i)], Expected) << Time << " " << i;
    }
  }
}

// Vertices are blended pairwise by index, so differing counts rule it out even with the setting
// on, and the proxy falls back to the nearest frame.
TEST_F(ProxyTest, FramesOfDifferentVertexCountsAreNotBlended) {
  ScopedInterpolation On(1);
  Play({MakeTestFrame(0, 4, 3), MakeTestFrame(1, 5, 3)});
  UpdateAt(0.25f);
  EXPECT_FALSE(H().CanInterpolate());
  // The nearest frame, A, is shown as it is.
  EXPECT_EQ(PositionsIn(H().GetCurrentPositionBuffer(), *H().FrameA), BytesOf(H().FrameA->Positions));
  EXPECT_EQ(H().GetFrameToDraw(0.25f, false, false), H().FrameA.get());
}

TEST_F(ProxyTest, TheFrameDrawnFollowsTheBlendWithoutInterpolation) {
  ScopedInterpolation Off(0);
  Play();
  UpdateAt(3.2f);
  struct Case {
    float Blend;
    bool EmptyB;
    bool DrawsB;
  };
  // The threshold belongs to B: 0.49 draws A, 0.5 draws B. An empty B is passed over in favour of
  // A. That case must come last, since the emptied record is not refilled between cases.
  for (const Case& C : {Case{0.49f, false, false}, Case{0.5f, false, true}, Case{0.9f, false, true},
                        Case{0.5f, true, false}}) {
    // Overwriting the blend directly shows that the choice follows this field and not the time
    // argument, which stays at 3.2.
    H().Blend = C.Blend;
    if (C.EmptyB) H().FrameB->Positions.Empty();
    const FrameGeometryStreams* Drawn = H().GetFrameToDraw(3.2f, false, false);
    EXPECT_EQ(Drawn, C.DrawsB ? H().FrameB.get() : H().FrameA.get()) << C.Blend << " " << C.EmptyB;
  }
}

TEST_F(ProxyTest, MotionVectorsAreUsedOnlyWhenTheyMatchThePositions) {
  ScopedInterpolation Off(0);
  Play({MakeTestFrame(0, 4, 3, 2, true), MakeTestFrame(1, 4, 3, 2, true)});
  UpdateAt(0.25f);
  // Motion mode: buffer 1 carries the shown frame's motion vectors.
  EXPECT_EQ(H().UploadedFrame[1], -1);
  const size_t Bytes = size_t(H().FrameA->GetVertexCount()) * 12;
  EXPECT_EQ(Contents(H().PositionBuffers[1].Buffer, Bytes), BytesOf(H().FrameA->MotionVectors));
  Proxy()->MotionScale = 2.5f;
  VertexStreamParameters Streams;
  GeometryDrawParameters Block;
  RenderBatch Batch;
  RenderBatch::Construct(Batch);
  Proxy()->FillVertexStreamParameters(H(), H().FrameA->Sections[0], Streams, Block, Batch);
  EXPECT_EQ(Streams.MotionVectorScale.x, 2.5f);
  EXPECT_EQ(Streams.PreviousPositionWeight, 1.0f);

  // One vector short in the second record: no motion mode; frame B's
  // positions go to the other buffer when it is shown.
  H().FrameB->MotionVectors.RemoveAt(0);
  UpdateAt(0.75f);
  EXPECT_EQ(H().UploadedFrame[1], 1);
  EXPECT_EQ(Contents(H().PositionBuffers[1].Buffer, Bytes), BytesOf(H().FrameB->Positions));
  Proxy()->FillVertexStreamParameters(H(), H().FrameA->Sections[0], Streams, Block, Batch);
  // Either value may be the 1, depending on the host frame stamp, so only their sum is checked
  // here.
  EXPECT_EQ(Streams.MotionVectorScale.x + Streams.PreviousPositionWeight, 1.0f);
}

// With the stamp at S, SetPlaybackState records S + 1 as the update frame. Filling at S gives the
// previous positions no weight; after two advances the stamp is S + 2, past the recorded frame,
// and the two values change places.
TEST_F(ProxyTest, PreviousPositionsWeighInOnlyAfterTheUpdateFrame) {
  ScopedInterpolation Off(0);
  Play();
  Proxy()->SetPlaybackState(1.5f, false, false, 1.0f);
  EXPECT_EQ(uint64_t(Proxy()->LastUpdateFrame), HostFrameStamp::Get() + 1);
  UpdateAt(1.5f);
  VertexStreamParameters Streams;
  GeometryDrawParameters Block;
  RenderBatch Batch;
  RenderBatch::Construct(Batch);
  // Read just before the fill, so that uniform buffers made during the update are not counted.
  const int32_t Made = GpuDeviceInstance->Counters.UniformBuffersCreated;
  Proxy()->FillVertexStreamParameters(H(), H().FrameA->Sections[1], Streams, Block, Batch);
  EXPECT_EQ(Streams.MotionVectorScale.x, 1.0f);
  EXPECT_EQ(Streams.PreviousPositionWeight, 0.0f);
  EXPECT_TRUE(bool(Streams.UniformBuffer));
  EXPECT_EQ(GpuDeviceInstance->Counters.UniformBuffersCreated, Made + 1);
  EXPECT_EQ(Batch.Elements[0].FirstIndex, uint32_t(H().FrameA->Sections[1].FirstIndex));
  EXPECT_EQ(Batch.Elements[0].TriangleCount, uint32_t(H().FrameA->Sections[1].TriangleCount));
  EXPECT_EQ(Batch.Elements[0].MaxVertexIndex, uint32_t(H().FrameA->GetVertexCount() - 1));
  // The parameters point at the track's own handle, so they are usable only as long as the track's
  // render data exists.
  EXPECT_EQ(Streams.CurrentPositions, &H().GetCurrentPositionBuffer().Buffer);
  HostFrameStamp::Advance();
  HostFrameStamp::Advance();
  Proxy()->FillVertexStreamParameters(H(), H().FrameA->Sections[0], Streams, Block, Batch);
  EXPECT_EQ(Streams.MotionVectorScale.x, 0.0f);
  EXPECT_EQ(Streams.PreviousPositionWeight, 1.0f);
}

// A failed frame leaves its index at -1 instead of the wanted number. The next update therefore
// does not take the pair as current and tries again, even at the same time.
TEST_F(ProxyTest, AFailedDecodeLeavesTheFrameMissingAndIsTriedAgain) {
  ScopedInterpolation Off(0);
  std::vector<FrameGeometryStreams> Frames;
  for (int32_t i = 0; i < 6; ++i) Frames.push_back(MakeTestFrame(i));
  Play(Frames);
  // Frame 4's chunk claims a version the decoder does not know.
  FrameChunkRecord& Record = Track->Chunks[4];
  auto* Bytes = const_cast<uint8_t*>(Record.BulkData.LockReadOnly());
  int32_t Version = 99;
  std::memcpy(Bytes, &Version, 4);
  Record.BulkData.Unlock();
  Track->RebuildDecoder();
  UpdateAt(3.25f);
  EXPECT_EQ(H().FrameIndexB, -1);
  const int32_t Decodes = H().DecodeCalls;
  const int32_t Uploaded = Uploads(H());
  UpdateAt(3.25f);
  EXPECT_GT(H().DecodeCalls, Decodes);  // retried
  EXPECT_EQ(H().FrameIndexB, -1);
  EXPECT_GT(Uploads(H()), Uploaded);  // the frame still held is shown
  EXPECT_EQ(H().GetFrameToDraw(3.25f, false, false), H().FrameA.get());
  EXPECT_EQ(H().FrameA->Bounds.Min.x, 3.0f);
}

// Mask 0b101 picks views 0 and 2, so three sections give six batches. Batch 3, for example, is
// section 1 for view 2.
TEST_F(ProxyTest, BatchesGoOutSectionBySectionThenViewByView) {
  ScopedInterpolation Off(0);
  Play(4, 3);
  UpdateAt(1.25f);
  SceneView First, Second, Third;
  DynArray<const SceneView*> Views;
  Views.Add(&First);
  Views.Add(&Second);
  Views.Add(&Third);
  RenderBatchCollector Collector;
  Proxy()->DrawDynamic(Views, 0b101, Collector);
  const DynArray<CollectedBatch>& Batches = Collector.GetBatches();
  ASSERT_EQ(Batches.GetCount(), 6);
  const FrameGeometryStreams& Drawn = *H().FrameA;
  for (int32_t i = 0; i < 6; ++i) {
    const int32_t Section = i / 2;
    EXPECT_EQ(Batches[i].ViewIndex, i % 2 == 0 ? 0 : 2) << i;
    EXPECT_EQ(Batches[i].Batch->Elements[0].UserIndex, Section) << i;
    EXPECT_EQ(Batches[i].Batch->Elements[0].FirstIndex, uint32_t(Drawn.Sections[Section].FirstIndex)) << i;
    EXPECT_EQ(Batches[i].Batch->Material, H().Materials[Section]->GetRenderProxy()) << i;
    EXPECT_EQ(Batches[i].Batch->Flags & 0x40u, 0u) << i;
  }
  // One per-draw block per batch, kept until the frame ends.
  EXPECT_EQ(Collector.GetOneFrameResources().GetCount(), 6);
  // Ends the lifetime of the per-draw blocks and empties the batch list too; otherwise the draw
  // below would still show the six batches from before.
  Collector.EndFrame();
  EXPECT_EQ(Collector.GetOneFrameResources().GetCount(), 0);
  // No view in the mask: nothing.
  Proxy()->DrawDynamic(Views, 0b1000, Collector);
  EXPECT_EQ(Collector.GetBatches().GetCount(), 0);

  // Groups do not depend on views: a shown track gives one group with one batch per section, and
  // the group points at the track's own DrawUniforms.
  DynArray<RenderBatchGroup> Groups;
  Proxy()->CollectBatchGroups(Groups);
  ASSERT_EQ(Groups.GetCount(), 1);
  EXPECT_EQ(Groups[0].Geometry, &H().DrawUniforms);
  EXPECT_EQ(Groups[0].Mask, 255);
  EXPECT_EQ(Groups[0].InstanceCount, 1);
  ASSERT_EQ(Groups[0].Batches.GetCount(), 3);
  for (int32_t j = 0; j < 3; ++j) {
    EXPECT_EQ(Groups[0].Batches[j].Elements[0].UserIndex, j);
    EXPECT_NE(Groups[0].Batches[j].Flags & (1u << 26), 0u);
  }
}

TEST_F(ProxyTest, TimeRangesHideTracksWithLoopingLookUps) {
  ScopedInterpolation Off(0);
  Play(3, 2);  // frames at 0, 1 and 2 s: a 2 s track
  OptionalTimeRange Hidden;  // [0, 1)
  // The first value of a bound says whether the end belongs to the range: 1 includes it, 0 does
  // not. So 1.0 s falls in the second range alone.
  Hidden.Lower = TimeRangeBound{1, {}, 0.0f};
  Hidden.Upper = TimeRangeBound{0, {}, 1.0f};
  Hidden.Shown = 0;
  OptionalTimeRange Shown;  // [1, 2]
  Shown.Lower = TimeRangeBound{1, {}, 1.0f};
  Shown.Upper = TimeRangeBound{1, {}, 2.0f};
  Shown.Shown = 1;
  Track->TimeRanges.Add(Hidden);
  Track->TimeRanges.Add(Shown);
  struct Case {
    float Time;
    bool Loop;
    uint8_t Expected;
  };
  // Looping wraps the time into the 2 s track: 2.5 becomes 0.5 and lands in the hidden range.
  // Without looping, 2.5 comes out as shown.
  for (const Case& C : {Case{2.5f, true, 0}, Case{2.5f, false, 1}, Case{1.5f, true, 1}, Case{0.5f, false, 0},
                        Case{1.0f, false, 1}}) {
    EXPECT_EQ(H().GetTrackState(C.Time, C.Loop).Shown, C.Expected) << C.Time << " " << C.Loop;
  }

  SceneView View;
  DynArray<const SceneView*> Views;
  Views.Add(&View);
  RenderBatchCollector Collector;
  Proxy()->IsLooping = 1;
  const int32_t Decodes = H().DecodeCalls;
  UpdateAt(2.5f);
  EXPECT_EQ(H().DecodeCalls, Decodes);  // hidden: not brought up to date
  Proxy()->DrawDynamic(Views, 1, Collector);
  EXPECT_EQ(Collector.GetBatches().GetCount(), 0);
  DynArray<RenderBatchGroup> Groups;
  Proxy()->CollectBatchGroups(Groups);
  EXPECT_EQ(Groups.GetCount(), 0);
  // The state is looked up again when drawing. The same 2.5 s is now shown, and two sections for
  // one view make two batches.
  Proxy()->IsLooping = 0;
  Proxy()->DrawDynamic(Views, 1, Collector);
  EXPECT_EQ(Collector.GetBatches().GetCount(), 2);
}

TEST_F(ProxyTest, DrawRangesDescribeTheSectionsOfTheFrameShown) {
  ScopedInterpolation Off(0);
  Play(4, 3);
  UpdateAt(2.0f);
  // Has to follow the update, because the ranges refer to the position buffer that is current at
  // this moment.
  Proxy()->RebuildDrawRanges(GetDirectGpuCommandList());
  const TrackRenderGeometry& G = H().DrawUniforms;
  const FrameGeometryStreams& Frame = *H().FrameA;
  ASSERT_EQ(G.DrawRanges.GetCount(), 3);
  int32_t Total = 0;
  for (int32_t j = 0; j < 3; ++j) {
    // Sections count their start in indices and draw ranges in triangles, so a start at index 12
    // becomes triangle 4.
    EXPECT_EQ(G.DrawRanges[j].FirstTriangle, Frame.Sections[j].FirstIndex / 3);
    EXPECT_EQ(G.DrawRanges[j].TriangleCount, Frame.Sections[j].TriangleCount);
    EXPECT_EQ(G.DrawRanges[j].PositionBuffer.Get(), H().GetCurrentPositionBuffer().Buffer.Get());
    Total += Frame.Sections[j].TriangleCount;
  }
  EXPECT_EQ(G.TotalTriangleCount, Total);
  EXPECT_EQ(G.IndexBuffer.Get(), H().IndexBuffer.Buffer.Get());
  EXPECT_EQ(G.IndexCount, Frame.Indices.GetCount());
}

// Skipped tracks leave no gap, so positions in TrackRenderData need not match those in Tracks:
// here entry 0 belongs to track 1.
TEST_F(ProxyTest, TracksWithoutVerticesGetNoRenderDataAndMaterialsMustAllowSequences) {
  auto* Usable = ConstructObject<Material>(Owner);
  Usable->Usages = MaterialUsage::GeometrySequence;
  auto* Unusable = ConstructObject<Material>(Owner);
  Unusable->Usages = MaterialUsage::StaticMesh;
  std::vector<FrameGeometryStreams> Frames = {MakeTestFrame(0, 4, 3, 3), MakeTestFrame(1, 4, 3, 3)};
  std::vector<float> Times = {0.0f, 1.0f};
  Sequence = ConstructObject<GeometrySequence>(Owner);
  Sequence->Tracks.Add(ConstructObject<StreamedGeometryTrack>(Owner));  // no frames
  Sequence->Tracks.Add(MakeStreamedTrack(Owner, Times, Frames));
  // Entry j supplies the material of section j. Two entries for three sections leave the last
  // without one, which covers both ways of ending at the default material.
  Sequence->AuxArray.Add(Usable);
  Sequence->AuxArray.Add(Unusable);
  Component = ConstructObject<GeometrySequenceComponent>(Owner);
  Component->Sequence = Sequence;
  ASSERT_TRUE(Component->RegisterWithWorld(&Scope.GetWorld()));
  ASSERT_EQ(Proxy()->TrackRenderData.GetCount(), 1);
  EXPECT_EQ(H().Track, Sequence->Tracks[1]);
  ASSERT_EQ(H().Materials.GetCount(), 3);
  EXPECT_EQ(H().Materials[0], Usable);
  EXPECT_EQ(H().Materials[1], GetDefaultMaterial(MaterialDomainSurface));  // not for sequences
  EXPECT_EQ(H().Materials[2], GetDefaultMaterial(MaterialDomainSurface));  // none
}

TEST(DynamicBufferTest, BuffersGrowToExactlyTheNewSizeAndAreReusedOtherwise) {
  InitializeGpuDevice();
  GpuDevice& Device = *GpuDeviceInstance;
  std::vector<float> Source(64);
  for (size_t i = 0; i < Source.size(); ++i) Source[i] = float(i);
  DynamicVertexBuffer Buffer;
  // The final count of two new buffers covers the first upload and the one growth; the smaller
  // upload in between must add none.
  const int32_t Created = Device.Counters.BuffersCreated;
  Buffer.Upload(Source.data(), 10, 12, 12);
  ASSERT_TRUE(bool(Buffer.Buffer));
  const SharedResource* First = Buffer.Buffer.Get();
  EXPECT_EQ(BufferOf(Buffer.Buffer).Size, 120u);
  // Starting three floats further on gives different bytes, which proves that a reused buffer is
  // still rewritten.
  Buffer.Upload(Source.data() + 3, 5, 12, 12);  // fewer: the same buffer
  EXPECT_EQ(Buffer.Buffer.Get(), First);
  EXPECT_EQ(Buffer.CapacityBytes, 120);
  EXPECT_EQ(0, std::memcmp(BufferOf(Buffer.Buffer).Memory.GetData(), Source.data() + 3, 60));
  Buffer.Upload(Source.data(), 20, 12, 12);  // more: exactly the new size
  EXPECT_NE(Buffer.Buffer.Get(), First);
  EXPECT_EQ(BufferOf(Buffer.Buffer).Size, 240u);
  EXPECT_EQ(Buffer.CapacityBytes, 240);
  EXPECT_EQ(Device.Counters.BuffersCreated, Created + 2);
  EXPECT_FALSE(BufferOf(Buffer.Buffer).Locked);
  // A strided source: 12 of every 16 bytes.
  Buffer.Upload(Source.data(), 4, 12, 16);
  const auto* Written = reinterpret_cast<const float*>(BufferOf(Buffer.Buffer).Memory.GetData());
  for (int32_t v = 0; v < 4; ++v)
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(Written[v * 3 + c], Source[size_t(v * 4 + c)]);

  DynamicIndexBuffer Indices;
  DynArray<int32_t> Six;
  for (int32_t i = 0; i < 6; ++i) Six.Add(i);
  Indices.Upload(Six);
  const SharedResource* IndexFirst = Indices.Buffer.Get();
  EXPECT_EQ(BufferOf(Indices.Buffer).Size, 24u);
  // Five indices fit into the room for six, so the buffer stays. Adding two makes seven, which
  // needs a new one of 7 * 4 = 28 bytes. Capacity is counted in indices here, not in bytes.
  Six.RemoveAt(5);
  Indices.Upload(Six);
  EXPECT_EQ(Indices.Buffer.Get(), IndexFirst);
  Six.Add(7);
  Six.Add(8);
  Indices.Upload(Six);
  EXPECT_EQ(BufferOf(Indices.Buffer).Size, 28u);
  EXPECT_EQ(Indices.CapacityIndices, 7);
}

TEST(GeometryVertexFactoryTest, StreamsAreDeclaredWithTheirStridesAndAttributes) {
  // The handles can stay empty, as declaring a stream records the handle's address and not its
  // buffer. Whoever declares streams must keep the handles in place while the list is in use.
  SharedResourceHandle P, T, X, Z, C;
  DynArray<VertexStreamComponent> Streams;
  GeometryVertexFactory::DeclareStreams(Streams, &P, &T, &X, &Z, &C);
  ASSERT_EQ(Streams.GetCount(), 5);
  struct Expected {
    const SharedResourceHandle* Buffer;
    uint8_t Stride;
  };
  // The streams come out in argument order, so swapping two arguments of the same stride would
  // show in the addresses alone.
  const Expected Rows[] = {{&P, 12}, {&T, 8}, {&X, 4}, {&Z, 4}, {&C, 4}};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(Streams[i].Buffer, Rows[i].Buffer) << i;
    EXPECT_EQ(Streams[i].Stride, Rows[i].Stride) << i;
  }
  const auto& Layout = GeometryVertexFactory::GetShaderParameterStruct();
  EXPECT_EQ(Layout.Size, 32u);
  EXPECT_EQ(Layout.Alignment, 8u);
  EXPECT_EQ(&Layout, &GeometryVertexFactory::GetShaderParameterStruct());  // built once
}
