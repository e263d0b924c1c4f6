/*
 * Records GPU work as typed variant entries and, on a list marked immediate, applies their
 * host-memory effects straight away. The recording methods first copy loose bytes, view arrays or
 * text into the list's own memory, then pass a record holding the offset to AppendCommand, which
 * stores it and may call Execute. SubmitTo replays a recorded list into another one by copying
 * that memory across and rewriting the offsets, then resets the recorded list. An offset therefore
 * has a meaning only together with the list that made it, and only until that list's Reset.
 */
#include "host/render/render_commands.h"

#include "core/memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Immediate is set inside the initializer, which C++ runs once even when several threads call, so
// no caller can get the list before it executes as it records.
GpuCommandList& GetDirectGpuCommandList() {
  static GpuCommandList& Direct = *[] {
    static GpuCommandList List;
    List.Immediate = true;
    return &List;
  }();
  return Direct;
}

GpuFrameMemory::~GpuFrameMemory() {
  for (Chunk& Each : Chunks) FreeMemory(Each.Data);
}

// The result is an index into Starts, not a byte offset, so a place stays usable whichever chunk
// holds the bytes. A request of 0 bytes still gets a place of its own.
int32_t GpuFrameMemory::Allocate(int32_t Bytes, int32_t Alignment) {
  if (Bytes < 0) Bytes = 0;
  const auto Fits = [&](const Chunk& Each) {
    // Summed in 64 bits, so a large request cannot wrap around and seem to fit.
    return int64_t(AlignUp(Each.Used, Alignment)) + Bytes <= int64_t(Each.Size);
  };
  // The current chunk, else the next kept one that is large enough, else a
  // new chunk (its own size for a request larger than a chunk).
  while (Current < Chunks.GetCount() && !Fits(Chunks[Current])) {
    ++Current;
    // Reset clears only the first chunk's Used, so a kept chunk still carries last frame's count
    // until it is reached here. Without this line it would look full and a new chunk would be made
    // each frame.
    if (Current < Chunks.GetCount()) Chunks[Current].Used = 0;
  }
  if (Current == Chunks.GetCount()) {
    Chunk Made;
    // A request of 9000 bytes exceeds ChunkBytes (8192) and gets a chunk of 9008, the next
    // multiple of 16; one of 100 bytes gets the usual 8192.
    Made.Size = Bytes > ChunkBytes ? int32_t(AlignUp(Bytes, 16)) : ChunkBytes;
    Made.Data = static_cast<uint8_t*>(AllocateMemory(size_t(Made.Size), 16));
    Chunks.Add(Made);
  }
  Chunk& Into = Chunks[Current];
  // With 20 bytes used and an alignment of 16, the allocation starts at 32, and 4 bytes leave Used
  // at 36. Chunk data itself is 16-byte aligned, so aligning the offset aligns the address.
  const int32_t At = AlignUp(Into.Used, Alignment);
  Into.Used = At + Bytes;
  return Starts.Add(Into.Data + At);
}

// Later chunks are left as they are, because Allocate clears each one when it moves on to it.
// Places handed out earlier are invalid from here on.
void GpuFrameMemory::Reset() {
  Current = 0;
  if (!Chunks.IsEmpty()) Chunks[0].Used = 0;
  Starts.Empty(Starts.GetCapacity());
}

// Copies the bytes now, so the caller's value may go out of scope as soon as the recording call
// returns, even if the list executes much later.
int32_t GpuCommandList::AppendValue(const void* Bytes, int32_t Count) {
  // Values start on 16-byte boundaries of the frame memory.
  const int32_t Place = FrameMemory.Allocate(Count, 16);
  if (Count > 0) std::memcpy(FrameMemory.Get(Place), Bytes, size_t(Count));
  return Place;
}

// Copies the pointers only; the views they point to must still live until execution. Alignment 8
// lets GetTransitionViews read the bytes back as an array of pointers.
int32_t GpuCommandList::AppendViews(const GpuWritableView* const* Views, int32_t Count) {
  const int32_t Place = FrameMemory.Allocate(Count * int32_t(sizeof(const GpuWritableView*)), 8);
  if (Count > 0) std::memcpy(FrameMemory.Get(Place), Views, size_t(Count) * sizeof(const GpuWritableView*));
  return Place;
}

// Returns an offset and not a pointer, because TextMemory may move when it grows. Texts lie one
// after another with their terminators: "ab" then "c" in an empty list get offsets 0 and 3.
int32_t GpuCommandList::AppendText(const char16_t* Text) {
  const int32_t Offset = TextMemory.GetCount();
  const char16_t* End = Text;
  while (*End) ++End;
  TextMemory.Append(Text, int32_t(End - Text));
  TextMemory.Add(u'\0');
  return Offset;
}

// Bytes, views or text that the record refers to must already be in this list, since an immediate
// list reads them back before this call returns. Executed records stay in Commands until Reset.
void GpuCommandList::AppendCommand(const GpuCommand& Command) {
  Commands.Add(Command);
  if (Immediate) Execute(Command, *this);
}

namespace {

// Bytes stays 0, and nothing is copied, unless the source and the receiving side both have memory.
// A host target takes precedence over a destination buffer.
void ExecuteBufferCopy(const GpuCopyBufferCommand& Copy) {
  uint32_t Bytes = 0;
  uint8_t* To = nullptr;
  if (Copy.Source && uint32_t(Copy.Source->Memory.GetCount()) >= Copy.Source->Size) {
    if (Copy.Target) {
      Bytes = std::min<uint32_t>(Copy.Bytes, uint32_t(Copy.Target->Memory.GetCount()));
      To = Copy.Target->Memory.GetData();
    } else if (Copy.Destination && uint32_t(Copy.Destination->Memory.GetCount()) >= Copy.Destination->Size) {
      Bytes = std::min<uint32_t>(Copy.Bytes, Copy.Destination->Size);
      To = Copy.Destination->Memory.GetData();
    }
    // The smallest of the three sizes wins: 100 bytes asked for, a target of 64 and a source of 80
    // copy 64.
    Bytes = std::min<uint32_t>(Bytes, Copy.Source->Size);
  }
  if (Bytes > 0) std::memcpy(To, Copy.Source->Memory.GetData(), Bytes);
  // Runs even when nothing was copied, or a fence waiting for the count to reach 0 would wait
  // forever. Coming after the memcpy with release order, it lets a thread that sees the lowered
  // count through an acquire load also see the bytes.
  if (Copy.Target) Copy.Target->Pending.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

void GpuCommandList::CopyBuffer(const SharedResourceHandle& Source, const SharedResourceHandle& Destination,
                                uint32_t Bytes) {
  AppendCommand(GpuCopyBufferCommand{GetGpuResource<GpuBuffer>(Source), GetGpuResource<GpuBuffer>(Destination), Bytes});
}

// A source that resolves to no buffer still records a copy of 0 bytes, so the raised count is
// matched by a lowering when the record executes.
void GpuCommandList::CopyBufferToHost(const SharedResourceHandle& Source, GpuCopyTarget& Target, uint32_t Bytes) {
  const GpuBuffer* From = GetGpuResource<GpuBuffer>(Source);
  const uint32_t Size = From ? (Bytes == 0 ? From->Size : std::min(Bytes, From->Size)) : 0;
  Target.Memory.SetCountZeroedElem(int32_t(Size), false);
  // Must come before AppendCommand: the direct list executes the copy inside that call and lowers
  // the count, which would otherwise drop below 0 for a moment.
  Target.Pending.fetch_add(1, std::memory_order_acq_rel);
  AppendCommand(GpuCopyBufferCommand{From, nullptr, Size, &Target});
}

// Source is the list whose memory the command's offsets index. Records without a branch here, such
// as bindings, dispatches, transitions and events, change no host memory and fall through.
void GpuCommandList::Execute(const GpuCommand& Command, const GpuCommandList& Source) {
  if (const auto* Set = std::get_if<GpuSetBufferValueCommand>(&Command)) {
    // Rejecting an offset at or past the end first keeps the unsigned Size - Offset below from
    // wrapping. With a size of 16, an offset of 12 and 8 bytes, only 4 are written.
    if (!Set->Buffer || Set->Offset >= Set->Buffer->Size) return;
    const uint32_t Bytes = std::min<uint32_t>(uint32_t(Set->ByteCount), Set->Buffer->Size - Set->Offset);
    if (uint32_t(Set->Buffer->Memory.GetCount()) < Set->Buffer->Size) return;  // no memory
    std::memcpy(Set->Buffer->Memory.GetData() + Set->Offset, Source.GetValueBytes(Set->ValueOffset),
                Bytes);
  } else if (const auto* Clear = std::get_if<GpuClearWritableViewCommand>(&Command)) {
    if (!Clear->View) return;
    SharedResource* Viewed = Clear->View->Viewed.Get();
    DynArray<uint8_t>* Memory = nullptr;
    // The view does not say which kind of resource it covers, so both casts are tried; at most one
    // is expected to match, and with neither Memory stays null.
    if (auto* Buffer = dynamic_cast<GpuBuffer*>(Viewed)) Memory = &Buffer->Memory;
    if (auto* Texture = dynamic_cast<GpuTexture*>(Viewed)) Memory = &Texture->Memory;
    if (!Memory || Memory->IsEmpty()) return;
    // The view's elements are 32-bit words; the clear value is written to
    // every word, one component per word in turn.
    uint8_t* Bytes = Memory->GetData();
    // Only whole words are cleared: 10 bytes of memory make 2 words, and the last 2 bytes keep
    // their content.
    const size_t Words = size_t(Memory->GetCount()) / 4;
    for (size_t Word = 0; Word < Words; ++Word) {
      std::memcpy(Bytes + Word * 4, &Clear->Values[Word % 4], 4);
    }
  } else if (const auto* Ids = std::get_if<GpuCopyIdBufferCommand>(&Command)) {
    GpuBuffer* Target = GetGpuResource<GpuBuffer>(Ids->Destination);
    if (!Target) return;
    GpuBuffer& To = *Target;
    if (uint32_t(To.Memory.GetCount()) < To.Size) return;  // no memory
    // Room counts 32-bit entries, not bytes, and is limited by the destination's real size as well
    // as by the capacity the caller named.
    const uint32_t Room = std::min(Ids->NewCapacity, To.Size / 4);
    uint32_t Copied = 0;
    const GpuBuffer* From = GetGpuResource<GpuBuffer>(Ids->Source);
    // A source equal to the destination counts as none, which also keeps memcpy away from
    // overlapping ranges; every entry up to Room then becomes -1.
    if (From && From != Target && uint32_t(From->Memory.GetCount()) >= From->Size) {
      // With 10 valid ids, an old capacity of 16, a source of 16 entries and room for 32, the
      // first 10 are copied and the loop below sets the other 22 to -1.
      Copied = std::min({Ids->ValidCount, Ids->OldCapacity, From->Size / 4, Room});
      std::memcpy(To.Memory.GetData(), From->Memory.GetData(), size_t(Copied) * 4);
    }
    const int32_t None = -1;
    for (uint32_t Entry = Copied; Entry < Room; ++Entry) std::memcpy(To.Memory.GetData() + size_t(Entry) * 4, &None, 4);
  } else if (const auto* CopyBuffer = std::get_if<GpuCopyBufferCommand>(&Command)) {
    ExecuteBufferCopy(*CopyBuffer);
  } else if (const auto* Copy = std::get_if<GpuCopyTextureCommand>(&Command)) {
    if (!Copy->Source || !Copy->Destination) return;
    const GpuTexture& From = *Copy->Source;
    GpuTexture& To = *Copy->Destination;
    if (From.Memory.IsEmpty() || To.Memory.IsEmpty()) return;
    if (Copy->IsWhole()) {
      const uint32_t Rows = std::min(From.Height, To.Height);
      // Row widths are compared in bytes, and the loop steps each texture by its own row size.
      // Widths of 8 and 4 at 4 bytes per texel copy 16 bytes a row, with the source advancing by
      // 32 and the destination by 16.
      const uint32_t RowBytes = std::min(From.Width * From.BytesPerTexel, To.Width * To.BytesPerTexel);
      for (uint32_t Row = 0; Row < Rows; ++Row) {
        std::memcpy(To.Memory.GetData() + size_t(Row) * To.Width * To.BytesPerTexel,
                    From.Memory.GetData() + size_t(Row) * From.Width * From.BytesPerTexel, RowBytes);
      }
      return;
    }
    // A region: cut to what both textures hold (texels of equal size only).
    if (From.BytesPerTexel != To.BytesPerTexel) return;
    const uint32_t* S = Copy->SourcePosition;
    const uint32_t* D = Copy->DestinationPosition;
    // How much of Wanted fits from Position: position 6, wanted 4 and extent 8 give 2. A position
    // at or past the extent gives 0, as the subtraction would wrap.
    const auto Fit = [](uint32_t Position, uint32_t Wanted, uint32_t Extent) {
      return Position >= Extent ? 0u : std::min(Wanted, Extent - Position);
    };
    // Each axis takes the smaller fit of the two sides, so the copied block has one shape in both
    // textures. If any axis comes to 0, no texel is copied.
    const uint32_t Columns = std::min(Fit(S[0], Copy->Size[0], From.Width), Fit(D[0], Copy->Size[0], To.Width));
    const uint32_t Rows = std::min(Fit(S[1], Copy->Size[1], From.Height), Fit(D[1], Copy->Size[1], To.Height));
    const uint32_t Layers = std::min(Fit(S[2], Copy->Size[2], From.Depth), Fit(D[2], Copy->Size[2], To.Depth));
    const size_t Texel = From.BytesPerTexel;
    for (uint32_t Layer = 0; Layer < Layers; ++Layer) {
      for (uint32_t Row = 0; Row < Rows; ++Row) {
        // Texels are stored row after row and layer after layer. In a texture 4 wide and 3 high,
        // position (1, 2, 1) is texel (1 * 3 + 2) * 4 + 1 = 21, which at 4 bytes per texel is byte
        // 84.
        const size_t FromAt = ((size_t(S[2] + Layer) * From.Height + S[1] + Row) * From.Width + S[0]) * Texel;
        const size_t ToAt = ((size_t(D[2] + Layer) * To.Height + D[1] + Row) * To.Width + D[0]) * Texel;
        std::memcpy(To.Memory.GetData() + ToAt, From.Memory.GetData() + FromAt, Columns * Texel);
      }
    }
  }
}

// The shared path of the typed setters. Stride is the distance between elements in the parameter
// buffer, MaxBytes the size of the value to write, and Value must hold as many bytes as are
// finally copied.
void GpuCommandList::SetValue(const ShaderObject* Program, const ShaderParameter& Parameter,
                              const void* Value, int32_t Stride, int32_t Element,
                              int32_t MaxBytes) {
  if (Element < 0) return;
  // What the parameter has left from this element on. For a 28-byte parameter, element 1 of a
  // 16-byte vector has 12 bytes left, so 12 are recorded at BaseIndex + 16; element 2 leaves -4
  // and records nothing.
  const int32_t Left = int32_t(Parameter.NumBytes) - Stride * Element;
  const int32_t Bytes = std::min(Left, MaxBytes);
  if (Bytes <= 0) return;
  const int32_t ValueOffset = AppendValue(Value, Bytes);
  AppendCommand(GpuSetParameterValueCommand{Program, ValueOffset, Parameter.BufferIndex,
                                            int32_t(Parameter.BaseIndex) + Stride * Element, Bytes});
}

// Does not go through SetValue, so Parameter.NumBytes is not consulted: the caller answers for
// Bytes fitting the parameter and for Value holding that many.
void GpuCommandList::SetShaderParameterBytes(GpuCommandList& List, const ShaderObject* Program,
                                             const ShaderParameter& Parameter, const void* Value, int32_t Bytes) {
  if (Bytes < 0) Bytes = 0;
  const int32_t ValueOffset = List.AppendValue(Value, Bytes);
  List.AppendCommand(GpuSetParameterValueCommand{Program, ValueOffset, Parameter.BufferIndex,
                                                 int32_t(Parameter.BaseIndex), Bytes});
}

// A scalar writes 4 bytes, yet its elements lie 16 apart, as shader constant arrays start each
// element on a 16-byte register. Element 3 lands at BaseIndex + 48.
void GpuCommandList::SetShaderParameterScalar(GpuCommandList& List, const ShaderObject* Program,
                                              const ShaderParameter& Parameter, const void* Value,
                                              int32_t Element) {
  List.SetValue(Program, Parameter, Value, 16, Element, 4);
}

void GpuCommandList::SetShaderParameterVector2(GpuCommandList& List, const ShaderObject* Program,
                                               const ShaderParameter& Parameter, const void* Value,
                                               int32_t Element) {
  List.SetValue(Program, Parameter, Value, 16, Element, 8);
}

void GpuCommandList::SetShaderParameterVector3(GpuCommandList& List, const ShaderObject* Program,
                                               const ShaderParameter& Parameter, const void* Value,
                                               int32_t Element) {
  List.SetValue(Program, Parameter, Value, 16, Element, 12);
}

void GpuCommandList::SetShaderParameterVector4(GpuCommandList& List, const ShaderObject* Program,
                                               const ShaderParameter& Parameter, const void* Value,
                                               int32_t Element) {
  List.SetValue(Program, Parameter, Value, 16, Element, 16);
}

// A parameter smaller than a full matrix gets the leading part only: one of 48 bytes takes the
// first 48 of the 64.
void GpuCommandList::SetShaderParameterMatrix(GpuCommandList& List, const ShaderObject* Program,
                                              const ShaderParameter& Parameter, const void* Value,
                                              int32_t Element) {
  List.SetValue(Program, Parameter, Value, 64, Element, 64);
}

// Elements that run past the parameter are dropped by SetValue. With 80 bytes, First 2 and Count
// 4, 48 bytes are left, so three of the four elements are recorded. Values points at the element
// meant for First, not at element 0.
void GpuCommandList::SetShaderParameterArray(GpuCommandList& List, const ShaderObject* Program,
                                             const ShaderParameter& Parameter, const void* Values,
                                             int32_t Count, int32_t First) {
  if (Count <= 0) return;
  List.SetValue(Program, Parameter, Values, 16, First, 16 * Count);
}

// NumResources tells whether the program has the parameter at all; 0 in both halves records
// nothing. When both are present only the writable view is bound.
void GpuCommandList::BindShaderBuffer(const ShaderReadWriteParameter& Parameter,
                                      GpuCommandList& List, const ShaderObject* Program,
                                      const SharedResourceHandle& ShaderView,
                                      const SharedResourceHandle& WritableView) {
  if (Parameter.Write.NumResources != 0) {
    List.AppendCommand(GpuSetWritableViewCommand{Program, Parameter.Write.BaseIndex,
                                                 GetGpuResource<GpuWritableView>(WritableView)});
  } else if (Parameter.Read.NumResources != 0) {
    List.AppendCommand(GpuSetResourceViewCommand{Program, Parameter.Read.BaseIndex,
                                                 GetGpuResource<GpuShaderView>(ShaderView)});
  }
}

// This and the two binders below skip a parameter the program does not have, so callers can bind
// their full set without asking first.
void GpuCommandList::BindShaderResourceView(const ShaderResourceParameter& Parameter,
                                            GpuCommandList& List, const ShaderObject* Program,
                                            const SharedResourceHandle& ShaderView) {
  if (Parameter.NumResources == 0) return;
  List.AppendCommand(GpuSetResourceViewCommand{Program, Parameter.BaseIndex,
                                               GetGpuResource<GpuShaderView>(ShaderView)});
}

void GpuCommandList::BindShaderTexture(const ShaderResourceParameter& Parameter,
                                       GpuCommandList& List, const ShaderObject* Program,
                                       const SharedResourceHandle& Texture) {
  if (Parameter.NumResources == 0) return;
  List.AppendCommand(
      GpuSetTextureCommand{Program, Parameter.BaseIndex, GetGpuResource<GpuTexture>(Texture)});
}

void GpuCommandList::BindShaderSampler(const ShaderResourceParameter& Parameter,
                                       GpuCommandList& List, const ShaderObject* Program,
                                       const SharedResourceHandle& Sampler) {
  if (Parameter.NumResources == 0) return;
  List.AppendCommand(
      GpuSetSamplerCommand{Program, Parameter.BaseIndex, GetGpuResource<GpuSamplerState>(Sampler)});
}

void GpuCommandList::BindShaderParameterBuffer(const ShaderBufferParameter& Parameter,
                                               GpuCommandList& List, const ShaderObject* Program,
                                               const SharedResourceHandle& Buffer) {
  // The test is against the Unbound marker because this kind of parameter carries a slot and no
  // resource count.
  if (Parameter.Slot == ShaderBufferParameter::Unbound) return;
  List.AppendCommand(
      GpuSetParameterBufferCommand{Program, Parameter.Slot, GetGpuResource<GpuBuffer>(Buffer)});
}

// Undoes only the write half of BindShaderBuffer; a buffer bound through its shader view stays
// bound.
void GpuCommandList::UnbindShaderWritableBuffer(const ShaderReadWriteParameter& Parameter,
                                                GpuCommandList& List, const ShaderObject* Program) {
  if (Parameter.Write.NumResources == 0) return;
  List.AppendCommand(GpuSetWritableViewCommand{Program, Parameter.Write.BaseIndex, nullptr});
}

// Leaves CurrentProgram alone: only the overload taking a resource, and Reset, change it.
void GpuCommandList::SetComputeProgram(const ShaderObject* Program) {
  AppendCommand(GpuSetComputeProgramCommand{Program});
}

void GpuCommandList::SetComputeProgram(const GpuProgramResource& Resource) {
  // Keeps the address, so Resource must outlive its use through GetCurrentProgram as well as the
  // record.
  CurrentProgram = &Resource;
  AppendCommand(GpuSetComputeProgramCommand{Resource.Program, &Resource});
}

// Takes the full value here; the cut to the buffer's end happens in Execute, where the offset is
// checked against the buffer's size.
void GpuCommandList::SetBufferValue(const SharedResourceHandle& Buffer, uint32_t Offset,
                                    const void* Value, int32_t Bytes) {
  if (Bytes <= 0) return;
  const int32_t ValueOffset = AppendValue(Value, Bytes);
  AppendCommand(GpuSetBufferValueCommand{GetGpuResource<GpuBuffer>(Buffer), Offset, ValueOffset, Bytes});
}

void GpuCommandList::TransitionViews(const GpuWritableView* const* Views, int32_t Count,
                                     int32_t Access, int32_t Pipeline) {
  // A null array or a negative count becomes an empty transition, which is still recorded so that
  // its access and pipeline show in the list.
  if (!Views) Count = 0;
  if (Count < 0) Count = 0;
  const int32_t First = AppendViews(Views, Count);
  AppendCommand(GpuTransitionViewsCommand{First, Count, Access, Pipeline});
}

void GpuCommandList::ClearWritableView(const SharedResourceHandle& View) {
  AppendCommand(GpuClearWritableViewCommand{GetGpuResource<GpuWritableView>(View), {0, 0, 0, 0}});
}

// The positions and size keep their zero defaults, which makes IsWhole true and selects the
// row-by-row copy in Execute.
void GpuCommandList::CopyTexture(const SharedResourceHandle& Source,
                                 const SharedResourceHandle& Destination) {
  AppendCommand(GpuCopyTextureCommand{GetGpuResource<GpuTexture>(Source),
                                      GetGpuResource<GpuTexture>(Destination)});
}

void GpuCommandList::CopyTextureRegion(const SharedResourceHandle& Source, const SharedResourceHandle& Destination,
                                       const uint32_t (&SourcePosition)[3], const uint32_t (&Size)[3],
                                       const uint32_t (&DestinationPosition)[3]) {
  GpuCopyTextureCommand Copy{GetGpuResource<GpuTexture>(Source), GetGpuResource<GpuTexture>(Destination)};
  // A Size of {0, 0, 0} turns the record into a whole-texture copy that ignores both positions.
  // With just one or two axes at 0 it stays a region, and an empty one.
  for (int32_t k = 0; k < 3; ++k) {
    Copy.SourcePosition[k] = SourcePosition[k];
    Copy.Size[k] = Size[k];
    Copy.DestinationPosition[k] = DestinationPosition[k];
  }
  AppendCommand(Copy);
}

void GpuCommandList::TransitionTexture(const SharedResourceHandle& Texture, int32_t Access) {
  AppendCommand(GpuTransitionTextureCommand{GetGpuResource<GpuTexture>(Texture), Access});
}

// Stores the handles themselves and leaves finding the buffers to Execute, unlike the other
// copies, which keep raw pointers taken while recording.
void GpuCommandList::CopyIdBuffer(const SharedResourceHandle& Source, const SharedResourceHandle& Destination,
                                  uint32_t ValidCount, uint32_t NewCapacity, uint32_t OldCapacity) {
  AppendCommand(GpuCopyIdBufferCommand{Source, Destination, ValidCount, NewCapacity, OldCapacity});
}

void GpuCommandList::BeginEvent(const char16_t* Name) {
  // A null name is stored as empty text, so a begin record has a real offset and SubmitTo can tell
  // it from an end's -1.
  AppendCommand(GpuEventCommand{true, AppendText(Name ? Name : u"")});
}

void GpuCommandList::EndEvent() { AppendCommand(GpuEventCommand{false, -1}); }

// Only adds the record; InSection belongs to the recorder, which sets it itself.
void GpuCommandList::BeginSection(uint8_t Section) { AppendCommand(GpuSectionCommand{true, Section}); }

void GpuCommandList::EndSection(uint8_t Section) { AppendCommand(GpuSectionCommand{false, Section}); }

void GpuCommandList::SubmitHint() { AppendCommand(GpuSubmitHintCommand{}); }

void GpuCommandList::QueueEmptyCommandPair() {
  AppendCommand(GpuEmptyCommandA{});
  AppendCommand(GpuEmptyCommandB{});
}

// Drops commands and the memory they refer to together, since neither is usable without the other.
// Immediate is kept: the direct list still executes as it records after a reset.
void GpuCommandList::Reset() {
  Commands.Empty(Commands.GetCapacity());
  FrameMemory.Reset();
  TextMemory.Empty(TextMemory.GetCapacity());
  CurrentProgram = nullptr;
  InSection = 0;
}

void GpuCommandList::SubmitTo(GpuCommandList& Direct) {
  // Going on would append to Commands while the loop below walks it, and the final Reset would
  // drop everything.
  if (&Direct == this) return;  // its commands are where they would go
  // Memory the commands refer to is copied over, with the offsets moved.
  for (const GpuCommand& Command : Commands) {
    GpuCommand Copy = Command;
    if (auto* Value = std::get_if<GpuSetParameterValueCommand>(&Copy)) {
      // Must precede AppendCommand, because an immediate target executes the copy at once and
      // looks the offset up in its own memory. Place 0 here may become place 37 there, after 37
      // earlier allocations. A new command type that refers to list memory needs a branch of its
      // own in this chain.
      Value->ValueOffset = Direct.AppendValue(GetValueBytes(Value->ValueOffset), Value->ByteCount);
    } else if (auto* Set = std::get_if<GpuSetBufferValueCommand>(&Copy)) {
      Set->ValueOffset = Direct.AppendValue(GetValueBytes(Set->ValueOffset), Set->ByteCount);
    } else if (auto* Transition = std::get_if<GpuTransitionViewsCommand>(&Copy)) {
      Transition->FirstView = Direct.AppendViews(GetTransitionViews(Transition->FirstView), Transition->ViewCount);
    } else if (auto* Event = std::get_if<GpuEventCommand>(&Copy)) {
      if (Event->NameOffset >= 0) Event->NameOffset = Direct.AppendText(GetText(Event->NameOffset));
    }
    Direct.AppendCommand(Copy);
  }
  Reset();
}

// Only makes a record: Execute has no branch for a dispatch, so no shader runs on the host.
void DispatchComputeProgram(GpuCommandList& List, const ShaderObject* Program, uint32_t GroupsX,
                            uint32_t GroupsY, uint32_t GroupsZ) {
  List.AppendCommand(GpuDispatchCommand{Program, GroupsX, GroupsY, GroupsZ});
}

namespace {

// Appends printf-style 8-bit text (ASCII here) to a String.
void AppendFormatted(String& Out, const char* Format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatted(String& Out, const char* Format, ...) {
  char Narrow[160];
  va_list Arguments;
  va_start(Arguments, Format);
  const int Length = std::vsnprintf(Narrow, sizeof(Narrow), Format, Arguments);
  va_end(Arguments);
  // vsnprintf returns the length the full text would have, which may exceed the buffer, so the
  // loop also stops at the 159 characters actually stored. A negative result, meaning an error,
  // appends nothing.
  for (int i = 0; i < Length && i < int(sizeof(Narrow)) - 1; ++i) Out.AppendChar(char16_t(Narrow[i]));
}

void AppendProgram(String& Out, const ShaderObject* Program) {
  // A program without a type has no name to print, so it reads the same as a null one.
  if (!Program || !Program->Type) {
    Out.Append(u"(no program)");
    return;
  }
  Out.Append(Program->Type->Name);
  AppendFormatted(Out, " permutation %d", Program->PermutationIndex);
}

const char* StepName(RenderFrameStep Step) {
  switch (Step) {
    case RenderFrameStep::Start: return "start";
    case RenderFrameStep::SecondStart: return "second start";
    case RenderFrameStep::Flag: return "flag";
    case RenderFrameStep::Finish: return "finish";
    case RenderFrameStep::End: return "end";
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when a new step lacks a case.
  return "?";
}

}  // namespace

// List must be the one holding the command, as event names are looked up in its text memory. The
// branches are chosen at compile time for each variant type, and a type without a branch would
// give an empty string.
String DescribeGpuCommand(const GpuCommandList& List, const GpuCommand& Command) {
  String Out;
  std::visit(
      [&](const auto& C) {
        using T = std::decay_t<decltype(C)>;
        if constexpr (std::is_same_v<T, GpuSetComputeProgramCommand>) {
          Out.Append(u"set program ");
          AppendProgram(Out, C.Program);
        } else if constexpr (std::is_same_v<T, GpuSetParameterValueCommand>) {
          AppendFormatted(Out, "set value buffer %d offset %d bytes %d", C.BufferIndex,
                          C.ByteOffset, C.ByteCount);
        } else if constexpr (std::is_same_v<T, GpuSetResourceViewCommand>) {
          AppendFormatted(Out, "set view %d%s", C.ResourceIndex, C.View ? "" : " (none)");
        } else if constexpr (std::is_same_v<T, GpuSetTextureCommand>) {
          AppendFormatted(Out, "set texture %d", C.ResourceIndex);
        } else if constexpr (std::is_same_v<T, GpuSetSamplerCommand>) {
          AppendFormatted(Out, "set sampler %d", C.ResourceIndex);
        } else if constexpr (std::is_same_v<T, GpuSetParameterBufferCommand>) {
          AppendFormatted(Out, "set parameter buffer %d", C.Slot);
        } else if constexpr (std::is_same_v<T, GpuSetWritableViewCommand>) {
          AppendFormatted(Out, C.View ? "set writable view %d" : "unbind writable view %d",
                          C.ViewIndex);
        } else if constexpr (std::is_same_v<T, GpuTransitionViewsCommand>) {
          AppendFormatted(Out, "transition %d views access %d pipeline %d", C.ViewCount, C.Access,
                          C.Pipeline);
        } else if constexpr (std::is_same_v<T, GpuClearWritableViewCommand>) {
          Out.Append(u"clear writable view");
        } else if constexpr (std::is_same_v<T, GpuDispatchCommand>) {
          Out.Append(u"dispatch ");
          AppendProgram(Out, C.Program);
          AppendFormatted(Out, " groups %ux%ux%u", C.GroupsX, C.GroupsY, C.GroupsZ);
        } else if constexpr (std::is_same_v<T, GpuSetBufferValueCommand>) {
          AppendFormatted(Out, "set buffer value offset %u bytes %d", C.Offset, C.ByteCount);
        } else if constexpr (std::is_same_v<T, GpuCopyBufferCommand>) {
          AppendFormatted(Out, C.Target ? "copy buffer to host bytes %u" : "copy buffer bytes %u", C.Bytes);
        } else if constexpr (std::is_same_v<T, GpuCopyTextureCommand>) {
          Out.Append(u"copy texture");
          // The coordinates are printed for a region only, for example "copy texture from 0,0,0
          // size 4x4x1 to 8,0,0".
          if (!C.IsWhole()) {
            AppendFormatted(Out, " from %u,%u,%u size %ux%ux%u to %u,%u,%u", C.SourcePosition[0],
                            C.SourcePosition[1], C.SourcePosition[2], C.Size[0], C.Size[1], C.Size[2],
                            C.DestinationPosition[0], C.DestinationPosition[1], C.DestinationPosition[2]);
          }
        } else if constexpr (std::is_same_v<T, GpuTransitionTextureCommand>) {
          AppendFormatted(Out, "transition texture for %s", C.Access == 0 ? "reading" : "writing");
        } else if constexpr (std::is_same_v<T, GpuCopyIdBufferCommand>) {
          AppendFormatted(Out, "copy ids %u of %u into %u", C.ValidCount, C.OldCapacity, C.NewCapacity);
        } else if constexpr (std::is_same_v<T, GpuEventCommand>) {
          if (C.Begin) {
            Out.Append(u"begin event ");
            // Read only for a begin record; an end carries -1, which is no place in the text.
            Out.Append(List.GetText(C.NameOffset));
          } else {
            Out.Append(u"end event");
          }
        } else if constexpr (std::is_same_v<T, GpuSectionCommand>) {
          AppendFormatted(Out, "%s section %d", C.Begin ? "begin" : "end", C.Section);
        } else if constexpr (std::is_same_v<T, GpuSubmitHintCommand>) {
          Out.Append(u"submit hint");
        } else if constexpr (std::is_same_v<T, GpuEmptyCommandA>) {
          Out.Append(u"empty command A");
        } else if constexpr (std::is_same_v<T, GpuEmptyCommandB>) {
          Out.Append(u"empty command B");
        } else if constexpr (std::is_same_v<T, GpuFrameStepCommand>) {
          AppendFormatted(Out, "frame %s %d", StepName(C.Step), C.RenderFrame);
        }
      },
      Command);
  return Out;
}
