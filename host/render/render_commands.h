#pragma once
// GPU command lists of the stand-in device: every call appends a typed
// record that tests read back (GpuCommandList::GetCommands) or print
// (DescribeGpuCommand), e.g. "dispatch ParticleComputeProgramD permutation 1
// groups 12x1x1". Commands that change host memory (set buffer value, clear
// of a writable view, texture copies) also apply the change when they
// execute.
//
// The direct list (GetDirectGpuCommandList) executes as it records: it may
// only be used where render work may run now (CanDoRenderWorkNow). A
// recorded list (any other GpuCommandList) keeps its commands until it is
// submitted to the direct list, which then executes them in order.
//
// Records hold raw pointers and take no reference: whoever records keeps
// the programs, views, buffers and states alive until the list has executed
// (deferred destruction keeps released objects alive until the render side
// ends the frame). Value bytes live in the list's own memory, 16-byte
// aligned; a list reuses its storage after Reset, so a steady frame that
// records the same commands allocates nothing.
#include <atomic>
#include <cstdint>
#include <variant>

#include "host/render/render_device.h"
#include "host/render/render_programs.h"
#include "core/containers/dyn_array.h"
#include "core/containers/string.h"

// Frame steps as the direct list records them.
enum class RenderFrameStep : uint8_t { Start, SecondStart, Flag, Finish, End };

struct GpuSetComputeProgramCommand {
  const ShaderObject* Program;
  const GpuProgramResource* Resource = nullptr;  // null when set by program alone
};
struct GpuSetParameterValueCommand {
  const ShaderObject* Program;
  int32_t ValueOffset;  // the value's place in the list's frame memory (GetValueBytes)
  int32_t BufferIndex;
  int32_t ByteOffset;
  int32_t ByteCount;
};
struct GpuSetResourceViewCommand {
  const ShaderObject* Program;
  int32_t ResourceIndex;
  const GpuShaderView* View;
};
struct GpuSetTextureCommand {
  const ShaderObject* Program;
  int32_t ResourceIndex;
  const GpuTexture* Texture;
};
struct GpuSetSamplerCommand {
  const ShaderObject* Program;
  int32_t ResourceIndex;
  const GpuSamplerState* Sampler;
};
struct GpuSetParameterBufferCommand {
  const ShaderObject* Program;
  int32_t Slot;
  const GpuBuffer* Buffer;
};
struct GpuSetWritableViewCommand {
  const ShaderObject* Program;
  int32_t ViewIndex;
  const GpuWritableView* View;  // null unbinds
};
struct GpuTransitionViewsCommand {
  int32_t FirstView;  // the array's place in the list's frame memory (GetTransitionViews)
  int32_t ViewCount;
  int32_t Access;     // 0..3
  int32_t Pipeline;   // 0, 1 or 3
};
struct GpuClearWritableViewCommand {
  const GpuWritableView* View;
  uint32_t Values[4];
};
struct GpuDispatchCommand {
  const ShaderObject* Program;
  uint32_t GroupsX, GroupsY, GroupsZ;
};
struct GpuSetBufferValueCommand {
  GpuBuffer* Buffer;
  uint32_t Offset;
  int32_t ValueOffset;
  int32_t ByteCount;
};
// Copies a region of texels: Size {0, 0, 0} is the whole texture, from and
// to position 0.
struct GpuCopyTextureCommand {
  const GpuTexture* Source;
  GpuTexture* Destination;
  uint32_t SourcePosition[3] = {0, 0, 0};
  uint32_t Size[3] = {0, 0, 0};
  uint32_t DestinationPosition[3] = {0, 0, 0};
  bool IsWhole() const { return Size[0] == 0 && Size[1] == 0 && Size[2] == 0; }
};
// A state transition of a texture: Access 0 for reading, 1 for writing.
struct GpuTransitionTextureCommand {
  const GpuTexture* Texture;
  int32_t Access;
};
// The id-table copy of a grown buffer: the first min(ValidCount,
// OldCapacity, NewCapacity) 32-bit entries of Source (none when null) go to
// Destination, and its entries up to NewCapacity after them become -1 (no
// instance). It holds both buffers, so that a recorded copy outlives its
// recorder's release of the old one.
struct GpuCopyIdBufferCommand {
  SharedResourceHandle Source;
  SharedResourceHandle Destination;
  uint32_t ValidCount;
  uint32_t NewCapacity;
  uint32_t OldCapacity;
};
struct GpuEventCommand {
  bool Begin;
  int32_t NameOffset;  // into the list's text memory (GetText), -1 for an end
};
struct GpuSectionCommand {
  bool Begin;
  uint8_t Section;
};
struct GpuSubmitHintCommand {};
// Two payload-less records queued as a pair, A first; what they mean is the
// device's business, so the host list only keeps their place in the order.
struct GpuEmptyCommandA {};
struct GpuEmptyCommandB {};
// Host memory a buffer copy lands in, with the count of copies recorded
// into it and not yet executed (a readback's fence reads it).
struct GpuCopyTarget {
  DynArray<uint8_t> Memory;
  std::atomic<int32_t> Pending{0};
};
// Copies Bytes from the start of Source to the start of Destination (a
// buffer, or Target's host memory), cut to both.
struct GpuCopyBufferCommand {
  const GpuBuffer* Source;
  GpuBuffer* Destination;
  uint32_t Bytes;
  GpuCopyTarget* Target = nullptr;
};
struct GpuFrameStepCommand {
  RenderFrameStep Step;
  int32_t RenderFrame;  // frames the render side had ended when the step ran
};

// A command list's frame memory: the bytes that its commands refer to
// (values, view arrays), carved in order from chunks of ChunkBytes at the
// alignment each request asks for. A request that does not fit in the
// current chunk starts the next one (a request larger than a chunk gets a
// chunk of its own size), so bytes once handed out never move before
// Reset. Reset keeps the chunks for the next frame: a steady frame that
// records the same commands allocates nothing.
class GpuFrameMemory {
 public:
  static constexpr int32_t ChunkBytes = 8192;

  GpuFrameMemory() = default;
  GpuFrameMemory(const GpuFrameMemory&) = delete;
  GpuFrameMemory& operator=(const GpuFrameMemory&) = delete;
  ~GpuFrameMemory();

  // Bytes bytes (0 or more; negative counts as 0) at Alignment (a power of
  // two, at most 16); returns the place, which Get turns into the address.
  int32_t Allocate(int32_t Bytes, int32_t Alignment);
  uint8_t* Get(int32_t Place) const { return Starts[Place]; }
  // Forgets every allocation and keeps the chunks.
  void Reset();
  // The chunks held, used or not.
  int32_t GetChunkCount() const { return Chunks.GetCount(); }

 private:
  struct Chunk {
    uint8_t* Data = nullptr;
    int32_t Size = 0;
    int32_t Used = 0;
  };
  DynArray<Chunk> Chunks;
  int32_t Current = 0;
  DynArray<uint8_t*> Starts;
};

using GpuCommand =
    std::variant<GpuSetComputeProgramCommand, GpuSetParameterValueCommand,
                 GpuSetResourceViewCommand, GpuSetTextureCommand, GpuSetSamplerCommand,
                 GpuSetParameterBufferCommand, GpuSetWritableViewCommand,
                 GpuTransitionViewsCommand, GpuClearWritableViewCommand, GpuDispatchCommand,
                 GpuSetBufferValueCommand, GpuCopyTextureCommand, GpuCopyIdBufferCommand, GpuEventCommand,
                 GpuSectionCommand, GpuSubmitHintCommand, GpuFrameStepCommand,
                 GpuTransitionTextureCommand, GpuCopyBufferCommand, GpuEmptyCommandA, GpuEmptyCommandB>;

class GpuCommandList {
 public:
  GpuCommandList() = default;
  GpuCommandList(const GpuCommandList&) = delete;
  GpuCommandList& operator=(const GpuCommandList&) = delete;

  // Appends a record; a list that executes as it records (the direct list)
  // runs it at once.
  void AppendCommand(const GpuCommand& Command);

  // Loose values: element Element of the parameter, never more bytes than
  // the parameter has left past that element (nothing when none, or when
  // Element is negative).
  static void SetShaderParameterScalar(GpuCommandList& List, const ShaderObject* Program,
                                       const ShaderParameter& Parameter, const void* Value,
                                       int32_t Element);
  static void SetShaderParameterVector2(GpuCommandList& List, const ShaderObject* Program,
                                        const ShaderParameter& Parameter, const void* Value,
                                        int32_t Element);
  static void SetShaderParameterVector3(GpuCommandList& List, const ShaderObject* Program,
                                        const ShaderParameter& Parameter, const void* Value,
                                        int32_t Element);
  static void SetShaderParameterVector4(GpuCommandList& List, const ShaderObject* Program,
                                        const ShaderParameter& Parameter, const void* Value,
                                        int32_t Element);
  static void SetShaderParameterMatrix(GpuCommandList& List, const ShaderObject* Program,
                                       const ShaderParameter& Parameter, const void* Value,
                                       int32_t Element);
  // Exactly Bytes bytes of Value at the parameter's place, whatever its
  // size (a record of 0 bytes too, which writes nothing when it executes).
  static void SetShaderParameterBytes(GpuCommandList& List, const ShaderObject* Program,
                                      const ShaderParameter& Parameter, const void* Value, int32_t Bytes);
  // Count elements of 16 bytes from element First.
  static void SetShaderParameterArray(GpuCommandList& List, const ShaderObject* Program,
                                      const ShaderParameter& Parameter, const void* Values,
                                      int32_t Count, int32_t First);

  // Binds a read-write buffer: its writable view when the program writes the
  // parameter, else its shader view when it reads it, else nothing.
  static void BindShaderBuffer(const ShaderReadWriteParameter& Parameter, GpuCommandList& List,
                               const ShaderObject* Program, const SharedResourceHandle& ShaderView,
                               const SharedResourceHandle& WritableView);
  static void BindShaderResourceView(const ShaderResourceParameter& Parameter,
                                     GpuCommandList& List, const ShaderObject* Program,
                                     const SharedResourceHandle& ShaderView);
  static void BindShaderTexture(const ShaderResourceParameter& Parameter, GpuCommandList& List,
                                const ShaderObject* Program, const SharedResourceHandle& Texture);
  static void BindShaderSampler(const ShaderResourceParameter& Parameter, GpuCommandList& List,
                                const ShaderObject* Program, const SharedResourceHandle& Sampler);
  static void BindShaderParameterBuffer(const ShaderBufferParameter& Parameter,
                                        GpuCommandList& List, const ShaderObject* Program,
                                        const SharedResourceHandle& Buffer);
  static void UnbindShaderWritableBuffer(const ShaderReadWriteParameter& Parameter,
                                         GpuCommandList& List, const ShaderObject* Program);

  void SetComputeProgram(const ShaderObject* Program);
  // Makes Resource the list's current program and records it.
  void SetComputeProgram(const GpuProgramResource& Resource);
  const GpuProgramResource* GetCurrentProgram() const { return CurrentProgram; }
  // Writes Bytes of Value into the buffer at Offset when the command
  // executes; a range past the buffer's end is cut to it.
  void SetBufferValue(const SharedResourceHandle& Buffer, uint32_t Offset, const void* Value,
                      int32_t Bytes);
  void TransitionViews(const GpuWritableView* const* Views, int32_t Count, int32_t Access,
                       int32_t Pipeline);
  // Sets every 32-bit word of the viewed buffer or texture to 0 when the
  // command executes.
  void ClearWritableView(const SharedResourceHandle& View);
  // Copies the overlapping rows and columns when the command executes.
  void CopyTexture(const SharedResourceHandle& Source, const SharedResourceHandle& Destination);
  // Copies Size texels (x, y, layers) from SourcePosition to
  // DestinationPosition, cut to both textures, when the command executes.
  void CopyTextureRegion(const SharedResourceHandle& Source, const SharedResourceHandle& Destination,
                         const uint32_t (&SourcePosition)[3], const uint32_t (&Size)[3],
                         const uint32_t (&DestinationPosition)[3]);
  // Copies the first Bytes of Source into Destination when the command
  // executes (the buffer-copy pass); cut to both buffers.
  void CopyBuffer(const SharedResourceHandle& Source, const SharedResourceHandle& Destination, uint32_t Bytes);
  // Copies the first Bytes of Source (0: all of it) into Target's memory,
  // which it sizes now; Target counts the copy pending until it executes.
  void CopyBufferToHost(const SharedResourceHandle& Source, GpuCopyTarget& Target, uint32_t Bytes);
  // Records a state transition of a texture (0 for reading, 1 for writing).
  void TransitionTexture(const SharedResourceHandle& Texture, int32_t Access);
  // Records GpuCopyIdBufferCommand (a Source that is no buffer copies
  // nothing).
  void CopyIdBuffer(const SharedResourceHandle& Source, const SharedResourceHandle& Destination,
                    uint32_t ValidCount, uint32_t NewCapacity, uint32_t OldCapacity);
  void BeginEvent(const char16_t* Name);
  void EndEvent();
  void BeginSection(uint8_t Section);
  void EndSection(uint8_t Section);
  void SubmitHint();
  // Queues GpuEmptyCommandA then GpuEmptyCommandB (nothing runs on the
  // direct list).
  void QueueEmptyCommandPair();

  // The recorded commands, in order.
  const DynArray<GpuCommand>& GetCommands() const { return Commands; }
  const uint8_t* GetValueBytes(int32_t ValueOffset) const { return FrameMemory.Get(ValueOffset); }
  const GpuWritableView* const* GetTransitionViews(int32_t First) const {
    return reinterpret_cast<const GpuWritableView* const*>(FrameMemory.Get(First));
  }
  // The memory the commands' values and view arrays live in.
  const GpuFrameMemory& GetFrameMemory() const { return FrameMemory; }
  const char16_t* GetText(int32_t Offset) const { return TextMemory.GetData() + Offset; }

  // Forgets the commands, keeping the storage.
  void Reset();

  // Hands a recorded list to the direct list: its commands are appended
  // there (and executed) in order, then the recorded list is reset. A list
  // submitted to itself is left as it is.
  void SubmitTo(GpuCommandList& Direct);

  // True for the direct list.
  bool ExecutesImmediately() const { return Immediate; }

  // Set by a recorder while it is inside a section of its own (between its
  // BeginSection and EndSection); Reset clears it.
  uint8_t InSection = 0;

 private:
  friend GpuCommandList& GetDirectGpuCommandList();
  int32_t AppendValue(const void* Bytes, int32_t Count);
  int32_t AppendViews(const GpuWritableView* const* Views, int32_t Count);
  int32_t AppendText(const char16_t* Text);
  void SetValue(const ShaderObject* Program, const ShaderParameter& Parameter, const void* Value,
                int32_t Stride, int32_t Element, int32_t MaxBytes);
  void Execute(const GpuCommand& Command, const GpuCommandList& Source);

  DynArray<GpuCommand> Commands;
  const GpuProgramResource* CurrentProgram = nullptr;
  GpuFrameMemory FrameMemory;
  DynArray<char16_t> TextMemory;
  bool Immediate = false;
};

// The render side's list; use only where CanDoRenderWorkNow() holds (or on
// the render thread).
GpuCommandList& GetDirectGpuCommandList();

// The list device creation calls pass (the direct list).
inline GpuCommandList& ImmediateGpuCommandList() { return GetDirectGpuCommandList(); }

// Dispatches the program in groups; records {type, permutation, groups}.
void DispatchComputeProgram(GpuCommandList& List, const ShaderObject* Program, uint32_t GroupsX,
                            uint32_t GroupsY, uint32_t GroupsZ);

// One line of text for a command, resolving its memory in List:
//   "set program ParticleComputeProgramD permutation 1"
//   "set value buffer 0 offset 16 bytes 4"
//   "dispatch ParticleComputeProgramD permutation 1 groups 12x1x1"
String DescribeGpuCommand(const GpuCommandList& List, const GpuCommand& Command);
