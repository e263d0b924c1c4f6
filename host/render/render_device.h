#pragma once
// The GPU device stand-in: a device with no graphics processor behind it.
// Buffers and textures are host memory, views and state objects are small
// records that point at what they view, and every creation is counted so
// that tests can assert on it. All objects are SharedResources: the last
// handle hands them to deferred destruction (host/tasks/shared_resource.h), so the
// render side may use them until the frame that used them has ended.
//
// Inputs are taken as given (sizes, usage flags, format codes are recorded,
// not interpreted); a zero-sized buffer or texture is valid and has no
// memory, and so has one of more than 2 GiB (its sizes are kept). What is
// checked: LockBuffer refuses offsets past the end, a buffer that is
// already locked and one without memory (zero-sized, too large, or
// discarded), by returning null.
#include <cstdint>
#include <typeinfo>

#include "host/tasks/shared_resource.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

// Usage flags callers pass (recorded as given).
namespace GpuBufferUsage {
inline constexpr uint32_t Static = 0x1;
inline constexpr uint32_t Dynamic = 0x2;
inline constexpr uint32_t Volatile = 0x4;
inline constexpr uint32_t UnorderedAccess = 0x8;
inline constexpr uint32_t ShaderResource = 0x200;
inline constexpr uint32_t VertexBuffer = 0x201;
inline constexpr uint32_t IndexBuffer = 0x202;
inline constexpr uint32_t UniformBuffer = 0x10;
}  // namespace GpuBufferUsage

// What every creation call passes besides its own arguments.
struct GpuResourceCreateInfo {
  const void* BulkData = nullptr;     // unused by this device
  const void* InitialData = nullptr;  // copied into a new buffer when set
  int32_t ClearValueKind = 1;
  float ClearValue[4] = {};
  uint32_t DeviceMask = 1;
  uint8_t Reserved = 0;
  const char16_t* Label = nullptr;
  uint32_t Flags = 0;
};

class GpuBuffer : public SharedResource {
 public:
  uint32_t Size = 0;
  uint32_t Usage = 0;
  String Label;
  DynArray<uint8_t> Memory;  // Size bytes
  bool Locked = false;
  // Set while the buffer holds device memory (from creation, when it got
  // any); the storage records clear it when they give the memory back.
  uint8_t Committed = 0;
  // Set while the device still holds work that refers to the buffer (an
  // upload or a copy not yet retired); the owner of the last reference asks
  // the device to drop it before letting the buffer go.
  uint8_t PendingDeviceReference = 0;
  // A parameter block's layout key (0 for other buffers).
  uint32_t LayoutKey = 0;
};

class GpuTexture : public SharedResource {
 public:
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Depth = 1;  // above 1 only for a volume texture
  uint8_t Format = 0;
  uint32_t Flags = 0;
  uint32_t BytesPerTexel = 4;
  bool IsVolume = false;
  uint8_t Committed = 0;  // as GpuBuffer::Committed
  DynArray<uint8_t> Memory;  // Width * Height * Depth * BytesPerTexel bytes
};

// A read view of a buffer (Stride, Format) or of a texture.
class GpuShaderView : public SharedResource {
 public:
  SharedResourceHandle Viewed;  // the GpuBuffer or GpuTexture
  uint32_t Stride = 0;
  uint8_t Format = 0;
  uint8_t FirstMip = 0;
  uint8_t MipCount = 1;
};

// A read-write view of a buffer or texture.
class GpuWritableView : public SharedResource {
 public:
  SharedResourceHandle Viewed;
  uint8_t Format = 0;
  int32_t MipLevel = 0;
};

// Packed state descriptors, as start-up declarations fill them byte by byte.
struct SamplerStateDescriptor {
  uint8_t Filter = 0;
  uint8_t AddressU = 0;
  uint8_t AddressV = 0;
  uint8_t AddressW = 0;
  float MipBias = 0.0f;
  float MinLevel = 0.0f;
  float MaxLevel = 0.0f;
  int32_t MaxAnisotropy = 1;
  uint32_t BorderColor = 0;
  uint8_t Comparison = 0;
  uint8_t Padding[3] = {};
};
static_assert(sizeof(SamplerStateDescriptor) == 28);
static_assert(offsetof(SamplerStateDescriptor, MipBias) == 4);
static_assert(offsetof(SamplerStateDescriptor, MaxLevel) == 12);
static_assert(offsetof(SamplerStateDescriptor, MaxAnisotropy) == 16);
static_assert(offsetof(SamplerStateDescriptor, BorderColor) == 20);
static_assert(offsetof(SamplerStateDescriptor, Comparison) == 24);

struct RasterizerStateDescriptor {
  uint8_t Bytes[16] = {};
};
static_assert(sizeof(RasterizerStateDescriptor) == 16);

struct DepthStencilStateDescriptor {
  uint8_t Bytes[14] = {};
};
static_assert(sizeof(DepthStencilStateDescriptor) == 14);

// A state object keeps the exact descriptor it was made from.
template <typename Descriptor>
class GpuStateObject : public SharedResource {
 public:
  Descriptor Description;
};
using GpuSamplerState = GpuStateObject<SamplerStateDescriptor>;
using GpuRasterizerState = GpuStateObject<RasterizerStateDescriptor>;
using GpuDepthStencilState = GpuStateObject<DepthStencilStateDescriptor>;

// A blend state is described by the routine that creates it; the device keeps
// the description it was given.
struct BlendStateDescriptor {
  uint8_t Bytes[32] = {};
};
using GpuBlendState = GpuStateObject<BlendStateDescriptor>;
// A blend state's creator routine (BlendStateCreator, host/tasks/shared_resource.h)
// builds its description and creates it.

// One state creation as the device saw it: which operation, the exact bytes
// of the descriptor it was handed, and for a blend state the routine that
// asked (set through NoteBlendCreatorCall).
enum class GpuStateKind : uint8_t { Sampler, Rasterizer, DepthStencil, Blend };
struct GpuStateCreationRecord {
  GpuStateKind Kind = GpuStateKind::Sampler;
  uint8_t Size = 0;
  uint8_t Bytes[32] = {};
  BlendStateCreator Creator = nullptr;
};

// Counts of the device's operations since the last ResetGpuDeviceCounters.
struct GpuDeviceCounters {
  int32_t BuffersCreated = 0;
  int32_t TexturesCreated = 0;
  int32_t ViewsCreated = 0;
  int32_t StatesCreated = 0;
  int32_t Discards = 0;
  int32_t PendingReferencesDropped = 0;
  int32_t FrameOperations = 0;
  int32_t UniformBuffersCreated = 0;
};

class GpuDevice {
 public:
  // The largest buffer or texture that gets memory; a larger one is created
  // without any (see the header comment).
  static constexpr uint64_t MaxResourceBytes = uint64_t(INT32_MAX);
  // A buffer of Size bytes, zero-filled, or filled from Info.InitialData.
  SharedResourceHandle CreateBuffer(uint32_t Size, uint32_t Usage, const GpuResourceCreateInfo& Info);
  // The same, locked for writing: *Mapped receives its memory.
  SharedResourceHandle CreateBufferMapped(uint32_t Size, uint32_t Usage,
                                          const GpuResourceCreateInfo& Info, void** Mapped);
  SharedResourceHandle CreateVertexBuffer(uint32_t Size, uint32_t Usage,
                                          const GpuResourceCreateInfo& Info);
  SharedResourceHandle CreateIndexBuffer(uint32_t Stride, uint32_t Size, uint32_t Usage,
                                         const GpuResourceCreateInfo& Info);
  // A buffer of shader parameters filled from Contents (Size bytes), for
  // one draw or longer; counted apart from the other buffers.
  SharedResourceHandle CreateUniformBuffer(const void* Contents, uint32_t Size);
  // A parameter block of a layout (its key) filled from Contents: a uniform
  // buffer kept for one dispatch (usage UniformBuffer | Volatile) or for
  // several (UniformBuffer | Static). Counted as a uniform buffer.
  // Single-use blocks are made by the thousand every frame and let go soon
  // after, so the device keeps those it made and hands one out again once
  // nobody else holds it: the caller still gets a block no one else sees.
  SharedResourceHandle CreateParameterBlock(const void* Contents, uint32_t Size, uint32_t LayoutKey, bool MultiUse);
  SharedResourceHandle CreateShaderView(const SharedResourceHandle& Buffer, uint32_t Stride,
                                        uint8_t Format);
  SharedResourceHandle CreateWritableView(const SharedResourceHandle& Buffer, uint8_t Format);
  SharedResourceHandle CreateTexture2D(uint32_t Width, uint32_t Height, uint8_t Format,
                                       uint32_t MipCount, uint32_t SampleCount, uint32_t Flags,
                                       const GpuResourceCreateInfo& Info);
  // A volume texture of Width x Height x Depth texels.
  SharedResourceHandle CreateTexture3D(uint32_t Width, uint32_t Height, uint32_t Depth, uint8_t Format,
                                       uint32_t MipCount, uint32_t Flags, const GpuResourceCreateInfo& Info);
  SharedResourceHandle CreateTextureShaderView(const SharedResourceHandle& Texture, uint8_t Format,
                                               uint8_t FirstMip, uint8_t MipCount);
  SharedResourceHandle CreateTextureWritableView(const SharedResourceHandle& Texture,
                                                 int32_t MipLevel);
  SharedResourceHandle CreateSamplerState(const SamplerStateDescriptor& Descriptor);
  SharedResourceHandle CreateRasterizerState(const RasterizerStateDescriptor& Descriptor);
  SharedResourceHandle CreateDepthStencilState(const DepthStencilStateDescriptor& Descriptor);
  SharedResourceHandle CreateBlendState(const BlendStateDescriptor& Descriptor);
  // A blend creator routine calls this before CreateBlendState so that the
  // record names it.
  void NoteBlendCreatorCall(BlendStateCreator Creator) { PendingCreator = Creator; }

  // Host memory of [Offset, Offset + Size) of a buffer, or null when the
  // range runs past its end, the buffer is locked already or it has no
  // memory.
  void* LockBuffer(const SharedResourceHandle& Buffer, uint32_t Offset, uint32_t Size,
                   int32_t Mode);
  void UnlockBuffer(const SharedResourceHandle& Buffer);

  // Discarding gives the memory back: what the buffer or texture held is
  // gone, and locks, value writes and copies of it do nothing afterwards.
  bool SupportsMemoryDiscard() const { return true; }
  void DiscardBufferMemory(const SharedResourceHandle& Buffer);
  void DiscardTextureMemory(const SharedResourceHandle& Texture);

  // Forgets the device's pending work on Buffer and clears its mark; nothing
  // for a buffer that is not marked.
  void DropPendingReference(GpuBuffer& Buffer);

  // The device's once-per-frame operation (the frame loop's step after the
  // frame finish).
  void FrameOperation(float DeltaTime);

  GpuDeviceCounters Counters;
  float LastFrameDeltaTime = 0.0f;
  // Every state creation since the last ResetGpuDeviceCounters, in order.
  DynArray<GpuStateCreationRecord> StateJournal;

 private:
  void RecordState(GpuStateKind Kind, const void* Bytes, uint8_t Size);
  BlendStateCreator PendingCreator = nullptr;
  // The single-use parameter blocks kept for reuse, visited in turn: blocks
  // are let go in about the order they were made.
  DynArray<SharedResourceHandle> SingleUseBlocks;
  int32_t NextSingleUseBlock = 0;
};
// The journal as stable text, one creation per line (kind, hex bytes).
String ListGpuStateJournal(const GpuDevice& Device);

// Bytes of one element of a format code: 16 for code 1 (four 32-bit
// floats), 8 for code 15 (two), 4 for every other code (one 32-bit value).
uint32_t GetGpuFormatElementBytes(int32_t Format);

// Set when the device runs the count pass's two jobs (draw arguments and
// released count slots) in one program.
extern uint8_t GpuCombinedCountPass;

// The host's default colour as four bytes (opaque white as it starts);
// placeholders that stand in for a missing colour read it.
extern uint8_t HostDefaultColor[4];

// The device and its two ready flags (both set once the device exists).
extern GpuDevice* GpuDeviceInstance;
extern uint8_t GpuDeviceReadyFlags[2];
bool IsGpuDeviceReady();

// Fills Out with the host's shared default state object (a blend state that
// writes every colour channel) and returns Out; the device must be ready.
SharedResourceHandle* CreateGpuStateObject(SharedResourceHandle* Out);

// Creates the process-wide device (once), sets the ready flags and
// initialises the render-side resources that were waiting for the device
// (host/render/render_resource.h).
GpuDevice& InitializeGpuDevice();

// Tests: clears the device's counters.
void ResetGpuDeviceCounters();

// Typed access to a handle's resource (null when empty or of another kind).
// A resource of exactly T (the usual case on the recording paths) is found
// by its type alone; anything else takes the full cast.
template <typename T>
T* GetGpuResource(const SharedResourceHandle& Handle) {
  SharedResource* Resource = Handle.Get();
  if (!Resource) return nullptr;
  if (typeid(*Resource) == typeid(T)) return static_cast<T*>(Resource);
  return dynamic_cast<T*>(Resource);
}
