/*
 * Implements a GPU device in host memory: buffers and textures are zeroed arrays, views hold a
 * handle to what they view, and state objects keep a copy of their descriptor. The creation
 * methods count their calls, and the state creations also append the descriptor's bytes to
 * StateJournal, which ListGpuStateJournal prints. InitializeGpuDevice must run before code that
 * uses GpuDeviceInstance. Single-use parameter blocks are recycled through a pool that relies on
 * reference counts to tell when a block is free.
 */
#include "host/render/render_device.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/render/render_resource.h"

// Null until InitializeGpuDevice has run; the device it points to is a function-local static, so
// nobody deletes it.
GpuDevice* GpuDeviceInstance = nullptr;
uint8_t HostDefaultColor[4] = {0xff, 0xff, 0xff, 0xff};
uint8_t GpuCombinedCountPass = 1;

// Any format without a case of its own, negative values included, counts as 4 bytes.
uint32_t GetGpuFormatElementBytes(int32_t Format) {
  switch (Format) {
    case 1: return 16;
    case 15: return 8;
    default: return 4;
  }
}
uint8_t GpuDeviceReadyFlags[2] = {};

// Both flags must be set; one alone does not make the device ready.
bool IsGpuDeviceReady() { return GpuDeviceReadyFlags[0] != 0 && GpuDeviceReadyFlags[1] != 0; }

SharedResourceHandle* CreateGpuStateObject(SharedResourceHandle* Out) {
  BlendStateDescriptor Descriptor;
  Descriptor.Bytes[2] = 0x0f;
  // Must precede the creation: CreateBlendState runs RecordState, which reads PendingCreator and
  // then clears it.
  GpuDeviceInstance->NoteBlendCreatorCall(nullptr);
  SharedResourceHandle Made = GpuDeviceInstance->CreateBlendState(Descriptor);
  Out->MoveAssign(Made);
  return Out;
}

GpuDevice& InitializeGpuDevice() {
  static GpuDevice Device;
  // Render-side code asks for the device again on the render thread while
  // the main thread reads whether it is ready: once it is set up, a later
  // call writes nothing of it.
  if (GpuDeviceInstance != &Device) GpuDeviceInstance = &Device;
  // The flag is tested first so that a repeated call only reads it; an unconditional store would
  // be a write while another thread reads.
  if (GpuDeviceReadyFlags[0] == 0) GpuDeviceReadyFlags[0] = 1;
  if (GpuDeviceReadyFlags[1] == 0) GpuDeviceReadyFlags[1] = 1;
  // Runs after the pointer and both flags are set, so code reached from here finds the device
  // ready. It runs on every call, not just the first.
  InitializeWaitingGpuResources();
  return Device;
}

// Clears the counts and the journal only; live resources and the pool of single-use blocks stay as
// they are.
void ResetGpuDeviceCounters() {
  if (!GpuDeviceInstance) return;
  GpuDeviceInstance->Counters = GpuDeviceCounters{};
  GpuDeviceInstance->StateJournal.Reset();
}

void GpuDevice::RecordState(GpuStateKind Kind, const void* Bytes, uint8_t Size) {
  GpuStateCreationRecord& Record = StateJournal.Emplace();
  Record.Kind = Kind;
  Record.Size = Size;
  // Copies the descriptor's raw bytes, so Size has to fit in Record.Bytes.
  std::memcpy(Record.Bytes, Bytes, Size);
  if (Kind == GpuStateKind::Blend) Record.Creator = PendingCreator;
  // Cleared for every kind of state, not just blend, so a creator noted before a sampler is not
  // credited to a later blend state.
  PendingCreator = nullptr;
}

String ListGpuStateJournal(const GpuDevice& Device) {
  // Indexed by the value of GpuStateKind, so the names must stay in the enum's order. A sampler
  // record with the two bytes 0x0A and 0xFF prints as "sampler 0A FF" and a newline.
  static const char* const KindNames[] = {"sampler", "rasterizer", "depth-stencil", "blend"};
  String Text;
  char Part[8];
  for (const GpuStateCreationRecord& Record : Device.StateJournal) {
    for (const char* C = KindNames[int(Record.Kind)]; *C; ++C) Text.AppendChar(char16_t(*C));
    for (int i = 0; i < Record.Size; ++i) {
      std::snprintf(Part, sizeof(Part), " %02X", Record.Bytes[i]);
      for (const char* C = Part; *C; ++C) Text.AppendChar(char16_t(*C));
    }
    Text.AppendChar(u'\n');
  }
  return Text;
}

namespace {

// Bounds of the single-use block pool: blocks are a few hundred bytes, and
// a frame of several thousand dispatches takes a few per dispatch.
constexpr uint32_t MaxPooledBlockBytes = 4096;
// This is 32768 blocks; at 4096 bytes each, the pooled contents stay within 128 MiB.
constexpr int32_t MaxPooledBlocks = 1 << 15;

template <typename T>
SharedResourceHandle Hold(T* Resource) {
  return SharedResourceHandle(Resource);
}

GpuBuffer* NewBuffer(uint32_t Size, uint32_t Usage, const GpuResourceCreateInfo& Info) {
  auto* Buffer = new GpuBuffer;
  Buffer->Size = Size;
  Buffer->Usage = Usage;
  if (Info.Label) Buffer->Label = Info.Label;
  // An empty or oversized buffer is still returned and keeps its Size, but has no memory, and its
  // initial data is not copied. The limit comes from the array's signed 32-bit count.
  if (Size > 0 && Size <= uint32_t(INT32_MAX)) {
    Buffer->Memory.AddZeroed(int32_t(Size));
    Buffer->Committed = 1;
    // InitialData must hold at least Size bytes.
    if (Info.InitialData) std::memcpy(Buffer->Memory.GetData(), Info.InitialData, Size);
  }
  return Buffer;
}

// A texture of Depth layers of Width x Height texels, its memory zeroed
// (none when that would pass INT32_MAX bytes).
GpuTexture* NewTexture(uint32_t Width, uint32_t Height, uint32_t Depth, uint8_t Format, uint32_t Flags) {
  auto* Texture = new GpuTexture;
  Texture->Width = Width;
  Texture->Height = Height;
  Texture->Depth = Depth;
  Texture->Format = Format;
  Texture->Flags = Flags;
  // Multiplied in 64 bits: 65536 x 65536 texels would wrap to 0 in 32 bits and slip under the
  // limit below.
  const uint64_t Bytes = uint64_t(Width) * Height * Depth * Texture->BytesPerTexel;
  if (Bytes <= uint64_t(INT32_MAX)) {
    Texture->Memory.AddZeroed(int32_t(Bytes));
    Texture->Committed = Bytes > 0 ? 1 : 0;
  }
  return Texture;
}

// A new view of Viewed; the caller sets the rest and holds it.
template <typename ViewType>
ViewType* NewView(GpuDeviceCounters& Counters, const SharedResourceHandle& Viewed) {
  ++Counters.ViewsCreated;
  auto* View = new ViewType;
  View->Viewed = Viewed;
  return View;
}

// Each call makes a new object, so two equal descriptors give two separate states and count twice.
template <typename Descriptor>
SharedResourceHandle HoldNewState(GpuDeviceCounters& Counters, const Descriptor& Description) {
  ++Counters.StatesCreated;
  auto* State = new GpuStateObject<Descriptor>;
  State->Description = Description;
  return Hold(State);
}

}  // namespace

SharedResourceHandle GpuDevice::CreateBuffer(uint32_t Size, uint32_t Usage,
                                             const GpuResourceCreateInfo& Info) {
  ++Counters.BuffersCreated;
  return Hold(NewBuffer(Size, Usage, Info));
}

SharedResourceHandle GpuDevice::CreateBufferMapped(uint32_t Size, uint32_t Usage,
                                                   const GpuResourceCreateInfo& Info,
                                                   void** Mapped) {
  ++Counters.BuffersCreated;
  GpuBuffer* Buffer = NewBuffer(Size, Usage, Info);
  // The buffer starts out locked, so LockBuffer refuses it until UnlockBuffer is called. Mapped
  // points straight into the buffer's memory, with no separate upload step.
  Buffer->Locked = true;
  if (Mapped) *Mapped = Buffer->Memory.GetData();
  return Hold(Buffer);
}

SharedResourceHandle GpuDevice::CreateVertexBuffer(uint32_t Size, uint32_t Usage,
                                                   const GpuResourceCreateInfo& Info) {
  return CreateBuffer(Size, Usage, Info);
}

SharedResourceHandle GpuDevice::CreateIndexBuffer(uint32_t, uint32_t Size, uint32_t Usage,
                                                  const GpuResourceCreateInfo& Info) {
  return CreateBuffer(Size, Usage, Info);
}

SharedResourceHandle GpuDevice::CreateUniformBuffer(const void* Contents, uint32_t Size) {
  // Counted apart from BuffersCreated, which is why this calls NewBuffer directly and not
  // CreateBuffer.
  ++Counters.UniformBuffersCreated;
  GpuResourceCreateInfo Info;
  Info.InitialData = Contents;
  return Hold(NewBuffer(Size, GpuBufferUsage::UniformBuffer, Info));
}

// Makes a block of shader parameters, reusing an old one when it can. Each call tests one pooled
// block at most, so the cost does not grow with the pool. For example, the first single-use call
// makes block A and pools it; the second tests A, and if A is still held, makes and pools B; the
// third tests B. Reused blocks are counted as created too.
SharedResourceHandle GpuDevice::CreateParameterBlock(const void* Contents, uint32_t Size, uint32_t LayoutKey,
                                                    bool MultiUse) {
  ++Counters.UniformBuffersCreated;
  const uint32_t Usage = GpuBufferUsage::UniformBuffer | (MultiUse ? GpuBufferUsage::Static : GpuBufferUsage::Volatile);
  const bool Pooled = !MultiUse && Size > 0 && Size <= MaxPooledBlockBytes;
  if (Pooled && !SingleUseBlocks.IsEmpty()) {
    // The cursor wraps only here: with 3 blocks and a cursor of 3 it goes back to 0. Blocks added
    // meanwhile extend the current round.
    if (NextSingleUseBlock >= SingleUseBlocks.GetCount()) NextSingleUseBlock = 0;
    SharedResourceHandle& Kept = SingleUseBlocks[NextSingleUseBlock++];
    auto* Block = static_cast<GpuBuffer*>(Kept.Get());
    // Held by the pool alone, nobody can see it change. A held block is
    // passed over this time round; the next visit may find it free.
    if (Block->GetReferenceCount() == 1 && !Block->PendingDeviceReference) {
      Block->Size = Size;
      Block->Usage = Usage;
      Block->LayoutKey = LayoutKey;
      Block->Locked = false;
      Block->Committed = 1;
      // Emptied before it is refilled, so no bytes of the previous use remain and the count equals
      // the new Size. Without Contents the block reads as zeros.
      Block->Memory.Reset();
      Block->Memory.AddZeroed(int32_t(Size));
      if (Contents) std::memcpy(Block->Memory.GetData(), Contents, Size);
      // The returned handle is a second reference, which keeps the block from being reused until
      // the caller lets go of it.
      return Kept;
    }
  }
  GpuResourceCreateInfo Info;
  Info.InitialData = Contents;
  GpuBuffer* Block = NewBuffer(Size, Usage, Info);
  if (Block) Block->LayoutKey = LayoutKey;
  SharedResourceHandle Made = Hold(Block);
  // Once the pool is full, a further block belongs to its caller alone and is never recycled.
  if (Pooled && SingleUseBlocks.GetCount() < MaxPooledBlocks) SingleUseBlocks.Add(Made);
  return Made;
}

SharedResourceHandle GpuDevice::CreateShaderView(const SharedResourceHandle& Buffer,
                                                 uint32_t Stride, uint8_t Format) {
  GpuShaderView* View = NewView<GpuShaderView>(Counters, Buffer);
  View->Stride = Stride;
  View->Format = Format;
  return Hold(View);
}

SharedResourceHandle GpuDevice::CreateWritableView(const SharedResourceHandle& Buffer,
                                                   uint8_t Format) {
  GpuWritableView* View = NewView<GpuWritableView>(Counters, Buffer);
  View->Format = Format;
  return Hold(View);
}

// The unnamed arguments have no effect: the texture starts zeroed whatever the create info
// carries.
SharedResourceHandle GpuDevice::CreateTexture2D(uint32_t Width, uint32_t Height, uint8_t Format,
                                                uint32_t, uint32_t, uint32_t Flags,
                                                const GpuResourceCreateInfo&) {
  ++Counters.TexturesCreated;
  return Hold(NewTexture(Width, Height, 1, Format, Flags));
}

SharedResourceHandle GpuDevice::CreateTexture3D(uint32_t Width, uint32_t Height, uint32_t Depth, uint8_t Format,
                                                uint32_t, uint32_t Flags, const GpuResourceCreateInfo&) {
  ++Counters.TexturesCreated;
  GpuTexture* Texture = NewTexture(Width, Height, Depth, Format, Flags);
  // Depth alone cannot tell the two kinds apart, since a volume of depth 1 has the same size as a
  // 2D texture.
  Texture->IsVolume = true;
  return Hold(Texture);
}

SharedResourceHandle GpuDevice::CreateTextureShaderView(const SharedResourceHandle& Texture,
                                                        uint8_t Format, uint8_t FirstMip,
                                                        uint8_t MipCount) {
  GpuShaderView* View = NewView<GpuShaderView>(Counters, Texture);
  View->Format = Format;
  View->FirstMip = FirstMip;
  View->MipCount = MipCount;
  return Hold(View);
}

SharedResourceHandle GpuDevice::CreateTextureWritableView(const SharedResourceHandle& Texture,
                                                          int32_t MipLevel) {
  GpuWritableView* View = NewView<GpuWritableView>(Counters, Texture);
  View->MipLevel = MipLevel;
  return Hold(View);
}

SharedResourceHandle GpuDevice::CreateSamplerState(const SamplerStateDescriptor& Descriptor) {
  RecordState(GpuStateKind::Sampler, &Descriptor, sizeof(Descriptor));
  return HoldNewState(Counters, Descriptor);
}

SharedResourceHandle GpuDevice::CreateRasterizerState(const RasterizerStateDescriptor& Descriptor) {
  RecordState(GpuStateKind::Rasterizer, &Descriptor, sizeof(Descriptor));
  return HoldNewState(Counters, Descriptor);
}

SharedResourceHandle GpuDevice::CreateDepthStencilState(
    const DepthStencilStateDescriptor& Descriptor) {
  RecordState(GpuStateKind::DepthStencil, &Descriptor, sizeof(Descriptor));
  return HoldNewState(Counters, Descriptor);
}

SharedResourceHandle GpuDevice::CreateBlendState(const BlendStateDescriptor& Descriptor) {
  RecordState(GpuStateKind::Blend, &Descriptor, sizeof(Descriptor));
  return HoldNewState(Counters, Descriptor);
}

void* GpuDevice::LockBuffer(const SharedResourceHandle& Handle, uint32_t Offset, uint32_t Size,
                            int32_t) {
  GpuBuffer* Buffer = GetGpuResource<GpuBuffer>(Handle);
  // One lock at a time. The sum is taken in 64 bits so that it cannot wrap: in a buffer of 256
  // bytes, offset 192 with size 64 ends at 256 and passes, while size 65 is refused.
  if (!Buffer || Buffer->Locked || uint64_t(Offset) + Size > Buffer->Size) return nullptr;
  // A discarded buffer, or one too large for host memory, has no memory to
  // hand out.
  if (uint64_t(Buffer->Memory.GetCount()) < Buffer->Size || Buffer->Memory.IsEmpty()) return nullptr;
  Buffer->Locked = true;
  return Buffer->Memory.GetData() + Offset;
}

void GpuDevice::UnlockBuffer(const SharedResourceHandle& Handle) {
  // Also ends the lock that CreateBufferMapped starts with.
  if (GpuBuffer* Buffer = GetGpuResource<GpuBuffer>(Handle)) Buffer->Locked = false;
}

void GpuDevice::DiscardBufferMemory(const SharedResourceHandle& Handle) {
  ++Counters.Discards;
  // Size is kept while the memory goes, which is how LockBuffer recognises a discarded buffer.
  // Pointers handed out earlier must not be used after this.
  if (GpuBuffer* Buffer = GetGpuResource<GpuBuffer>(Handle)) Buffer->Memory.Reset();
}

void GpuDevice::DiscardTextureMemory(const SharedResourceHandle& Handle) {
  ++Counters.Discards;
  if (GpuTexture* Texture = GetGpuResource<GpuTexture>(Handle)) Texture->Memory.Reset();
}

void GpuDevice::FrameOperation(float DeltaTime) {
  ++Counters.FrameOperations;
  LastFrameDeltaTime = DeltaTime;
}

void GpuDevice::DropPendingReference(GpuBuffer& Buffer) {
  // Only a reference that is still pending is counted, so a repeated call changes nothing. Until
  // the flag is cleared, CreateParameterBlock passes the block over even when the pool is its only
  // holder.
  if (!Buffer.PendingDeviceReference) return;
  Buffer.PendingDeviceReference = 0;
  ++Counters.PendingReferencesDropped;
}
