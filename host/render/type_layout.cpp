/*
 * Builds descriptions of how structures lie in memory and uses them to write objects into
 * self-contained byte images and read them back. A layout is filled in, checked by Initialize and
 * then handed out; a process-wide list behind one lock lets others find it by index or name.
 * Writing copies an object's bytes first, then walks its members so that pointer-holding ones
 * append their targets and replace their words by self-relative ones. Reading takes the same walk
 * and turns those targets into heap copies. Both directions hang on the operation tables: a null
 * entry means that the plain bytes or the layout's own numbers are enough.
 */
#include "host/render/type_layout.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/containers/hashing.h"
#include "core/memory.h"
#include "host/text/registry_text.h"
#include <mutex>
#include <string_view>
#include <vector>

namespace {

// Lock guards Layouts. The entries are borrowed pointers, so a registered layout has to live as
// long as the process may look it up.
struct LayoutList {
  std::mutex Lock;
  std::vector<StaticTypeLayout*> Layouts;
};

// The list is left on the heap so that a lookup made while other statics are being destroyed still
// finds a working lock.
LayoutList& Registered() {
  static LayoutList* const List = new LayoutList();  // never destroyed
  return *List;
}

// Leaves the memory as it is, so a value starts as whatever bytes its caller put there.
void ConstructZeroed(void*) {}
void DestructNothing(void*) {}
void CopyBytes(void* Destination, const void* Source, uint32_t Size) { std::memcpy(Destination, Source, Size); }
uint32_t NoExtraBytes(const void*) { return 0; }

}  // namespace

// Filled by position, in the field order of the struct. The four image entries stay null, which
// sends writing and reading to the member walk and makes the target size and alignment those of
// the layout.
const StaticTypeLayoutOperations StandardLayoutOperations{&ConstructZeroed, &DestructNothing, &CopyBytes,
                                                          &NoExtraBytes};

uint64_t HashShaderParameterName(const char16_t* Name) {
  return Name ? HashTextFnv64(Name, false) : 0;
}

// The list runs through the member's own Next field, so a record can sit on one layout's list at a
// time and must outlive that layout.
void StaticTypeLayout::AddMember(StaticTypeLayoutMember& Member) {
  Member.NameHash = HashShaderParameterName(Member.Name);
  Member.NameByte = uint8_t(Member.NameHash & 0xFF);
  Member.Next = Members;
  Members = &Member;
}

// The name is set before AddMember, which hashes it, and the name byte after, because AddMember
// fills it from the hash. Swapping either step would leave the wrong value in the record.
void StaticTypeLayout::AddBaseMember(StaticTypeLayoutMember& Member) {
  Member.Name = BaseEntryName;
  AddMember(Member);
  Member.NameByte = BaseEntryNameByte;
  ++BaseCount;
  if (Member.Type && Member.Type->MarkerByte) ++MarkedBaseCount;
}

// The hash rules out most members cheaply, and the text comparison then settles a possible
// collision. The step bound uses the count from Initialize, so the walk ends even on a list that
// was made circular later.
const StaticTypeLayoutMember* StaticTypeLayout::FindMember(const char16_t* MemberName) const {
  if (!MemberName) return nullptr;
  const uint64_t Hash = HashShaderParameterName(MemberName);
  int32_t Steps = 0;
  for (const StaticTypeLayoutMember* Member = Members; Member && Steps <= MemberCount; Member = Member->Next, ++Steps) {
    if (Member->NameHash == Hash && Member->Name && std::u16string_view(Member->Name) == MemberName) return Member;
  }
  return nullptr;
}

// A refused layout keeps its old MemberCount and Flags, so callers can tell the outcome from
// IsBuilt as well as from the result.
bool StaticTypeLayout::Initialize(StaticTypeLayout& Layout) {
  // A list longer than any layout can hold is taken for a cycle.
  constexpr int32_t MaxMembers = 1 << 16;
  int32_t Count = 0;
  for (const StaticTypeLayoutMember* Member = Layout.Members; Member; Member = Member->Next) {
    const uint32_t TypeSize = Member->Type ? Member->Type->Size : 0;
    // Worked out in 64 bits so that large positions and counts cannot wrap round and pass the
    // check. A member at 8 with three 4-byte elements ends at 20: it fits a Size of 20 and is
    // refused at 19. An array count of 0 is taken as 1.
    const uint64_t End = uint64_t(Member->Position) + uint64_t(TypeSize) * (Member->ArrayCount ? Member->ArrayCount : 1);
    const bool Circular = ++Count > MaxMembers;
    if (End > Layout.Size || Circular) {
      const std::u16string_view LayoutName = Layout.Name ? Layout.Name : u"(unnamed)";
      const std::u16string_view MemberName = Member->Name ? Member->Name : u"(unnamed)";
      detail::LogWarning(u"Static type layout " + std::u16string(LayoutName) + u": member " +
                         std::u16string(MemberName) +
                         (Circular ? u" is on a circular member list" : u" does not fit its bytes"));
      return false;
    }
  }
  Layout.MemberCount = Count;
  Layout.Flags |= LayoutFlagBuilt;
  return true;
}

// The search and the insertion share one hold of the lock; otherwise two threads could both miss
// the layout and add it twice.
void StaticTypeLayout::Register(StaticTypeLayout* Layout) {
  if (!Layout) return;
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  if (std::find(List.Layouts.begin(), List.Layouts.end(), Layout) == List.Layouts.end()) {
    List.Layouts.push_back(Layout);
  }
}

bool StaticTypeLayout::IsRegistered(const StaticTypeLayout* Layout) {
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  return std::find(List.Layouts.begin(), List.Layouts.end(), Layout) != List.Layouts.end();
}

int32_t StaticTypeLayout::GetRegisteredCount() {
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  return int32_t(List.Layouts.size());
}

// Entries are only ever appended, so an index that was valid once keeps naming the same layout,
// even if others register between GetRegisteredCount and this call.
StaticTypeLayout* StaticTypeLayout::GetRegisteredAt(int32_t Index) {
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  return Index >= 0 && size_t(Index) < List.Layouts.size() ? List.Layouts[size_t(Index)] : nullptr;
}

StaticTypeLayout* StaticTypeLayout::FindRegistered(const char16_t* Name) {
  if (!Name) return nullptr;
  LayoutList& List = Registered();
  std::lock_guard<std::mutex> Guard(List.Lock);
  for (StaticTypeLayout* Layout : List.Layouts) {
    if (Layout->Name && std::u16string_view(Layout->Name) == Name) return Layout;
  }
  return nullptr;
}

// The lambda runs once, under the guard of the outer static. With no members to check, Initialize
// just marks the layout built, and Operations keeps its standard default, whose Destruct does
// nothing.
StaticTypeLayout* GetStaticTypeLayoutB() {
  static StaticTypeLayout* Layout = [] {
    static StaticTypeLayout Built;
    Built.Name = u"LaidOutObject";
    Built.Size = sizeof(LaidOutObject);
    Built.Alignment = alignof(LaidOutObject);
    StaticTypeLayout::Initialize(Built);
    return &Built;
  }();
  return Layout;
}

// The layout is picked before Destruct runs, while the object's second word can still be read.
// With no layout at all the destruct step is skipped, but an object that is not frozen is still
// freed.
void DestroyFrozenObject(void* Object, const StaticTypeLayout* Layout, bool Frozen) {
  if (!Object) return;
  const StaticTypeLayout* Actual = static_cast<LaidOutObject*>(Object)->ActualLayout;
  if (!Actual) Actual = Layout;
  if (Actual && Actual->Operations && Actual->Operations->Destruct) Actual->Operations->Destruct(Object);
  if (!Frozen) FreeMemory(Object);
}

// ---- Memory images ------------------------------------------------------------------

namespace {

// A frozen array's header as the image holds it.
struct FrozenHeader {
  // DataWord is either a plain address or, with bit 0 set, a self-relative distance;
  // ResolveRelative reads both forms.
  uintptr_t DataWord;
  int32_t Count;
  int32_t Capacity;
};
// WriteFrozenArrayElements writes the count and capacity at the fixed offsets 8 and 12, which
// match this struct only at this size.
static_assert(sizeof(FrozenHeader) == 16);

// Members nest only as deep as layouts do; a deeper walk is a cycle.
constexpr int32_t MaxLayoutDepth = 32;

// An even word is an absolute address, so targets must not lie at odd addresses. An odd word
// counts from the field itself: 65 means 32 bytes past Field. Field must therefore be the word's
// original place, not a copy of it.
const uint8_t* ResolveRelative(const void* Field) {
  uintptr_t Word = 0;
  std::memcpy(&Word, Field, sizeof(Word));
  if (!(Word & 1)) return reinterpret_cast<const uint8_t*>(Word);
  return static_cast<const uint8_t*>(Field) + (Word >> 1);
}

// The data word is resolved against the source value, not the bytes already copied into the image,
// so the source may be a heap array or one that lies in another image.
void WriteFrozenArray(LayoutWriter& Writer, const void* Value, const StaticTypeLayout& Layout, int64_t At) {
  const auto* Header = static_cast<const FrozenHeader*>(Value);
  const uint8_t* Elements = Header->Count ? ResolveRelative(Value) : nullptr;
  if (!Layout.Inner) return;
  WriteFrozenArrayElements(Writer, Elements, *Layout.Inner, Header->Count, At);
}

// UnfreezeValue has already copied the frozen header into Destination, where its self-relative
// word would point to the wrong place. The header is therefore emptied first and filled in only
// once the elements have been read back.
void UnfreezeArray(const void* Frozen, void* Destination, const StaticTypeLayout& Layout) {
  const auto* Source = static_cast<const FrozenHeader*>(Frozen);
  auto* Target = static_cast<FrozenHeader*>(Destination);
  *Target = FrozenHeader{0, 0, 0};
  if (!Layout.Inner || Source->Count <= 0) return;
  const uint32_t ElementSize = Layout.Inner->Size;
  void* Elements = AllocateMemory(size_t(ElementSize) * size_t(Source->Count), Layout.Inner->Alignment);
  std::memset(Elements, 0, size_t(ElementSize) * size_t(Source->Count));
  UnfreezeArrayElements(ResolveRelative(Frozen), *Layout.Inner, Source->Count, Elements);
  Target->DataWord = reinterpret_cast<uintptr_t>(Elements);
  Target->Count = Source->Count;
  Target->Capacity = Source->Count;
}

// A pointer followed by two 4-byte counts: 4 + 4 + 4 = 12 bytes, or 8 + 4 + 4 = 16.
uint32_t FrozenArrayTargetSize(const StaticTypeLayout&, int32_t PointerBytes) { return PointerBytes == 4 ? 12 : 16; }
// Caps the alignment at the pointer width: a layout aligned to 8 gives 4 for 4-byte pointers and
// stays at 8 otherwise.
uint32_t PointerTargetAlignment(const StaticTypeLayout& Layout, int32_t PointerBytes) {
  return std::min<uint32_t>(Layout.Alignment, PointerBytes == 4 ? 4 : 8);
}

// The object's own layout wins, then the pointer layout's Inner, then the shared one, so the
// result is never null. Writing and reading both choose through here and so agree on the object's
// size.
const StaticTypeLayout* ActualLayoutOf(const void* Object, const StaticTypeLayout& Layout) {
  const StaticTypeLayout* Actual = static_cast<const LaidOutObject*>(Object)->ActualLayout;
  return Actual ? Actual : (Layout.Inner ? Layout.Inner : GetStaticTypeLayoutB());
}

void WriteTaggedPointer(LayoutWriter& Writer, const void* Value, const StaticTypeLayout& Layout, int64_t At) {
  uintptr_t Word = 0;
  std::memcpy(&Word, Value, sizeof(Word));
  // The zero word was already copied into the image with the surrounding bytes, so nothing is left
  // to write.
  if (!Word) return;  // the null form: zero
  const uint8_t* Object = ResolveRelative(Value);
  const StaticTypeLayout* Actual = ActualLayoutOf(Object, Layout);
  const int64_t ObjectAt = Writer.WriteObject(Object, *Actual);
  Writer.WriteRelativePointer(At, ObjectAt);
}

// The copy comes from AllocateMemory and its address is stored untagged, so the destination's
// owner releases it as an object that is not frozen.
void UnfreezeTaggedPointer(const void* Frozen, void* Destination, const StaticTypeLayout& Layout) {
  uintptr_t Word = 0;
  std::memcpy(&Word, Frozen, sizeof(Word));
  uintptr_t Result = 0;
  if (Word) {
    const uint8_t* Object = ResolveRelative(Frozen);
    const StaticTypeLayout* Actual = ActualLayoutOf(Object, Layout);
    void* Copy = AllocateMemory(Actual->Size, Actual->Alignment ? Actual->Alignment : 8);
    UnfreezeValue(Object, Copy, *Actual);
    Result = reinterpret_cast<uintptr_t>(Copy);
  }
  std::memcpy(Destination, &Result, sizeof(Result));
}

uint32_t TaggedPointerTargetSize(const StaticTypeLayout&, int32_t PointerBytes) { return PointerBytes == 4 ? 4 : 8; }

}  // namespace

// Later calls return the layout unchanged and ignore their arguments, so the first call fixes its
// contents.
StaticTypeLayout* BuildLeafLayout(StaticTypeLayout& Layout, const char16_t* Name, uint32_t Size, uint32_t Alignment,
                                  const StaticTypeLayoutOperations* Operations, const StaticTypeLayout* Inner) {
  if (!Layout.IsBuilt()) {
    Layout.Name = Name;
    Layout.Size = Size;
    Layout.Alignment = Alignment;
    Layout.Operations = Operations;
    Layout.Inner = Inner;
    Layout.LeafSize = int32_t(Size);
    StaticTypeLayout::Initialize(Layout);
  }
  return &Layout;
}

// Returns Layout even when Initialize refused it; IsBuilt tells the two cases apart.
StaticTypeLayout* LinkStaticLayoutMembers(StaticTypeLayout& Layout, const char16_t* Name, uint32_t Size,
                                          uint32_t Alignment, StaticTypeLayoutMember* Members, int32_t Count,
                                          StaticTypeLayoutMember* Base) {
  if (Layout.IsBuilt()) return &Layout;
  Layout.Name = Name;
  Layout.Size = Size;
  Layout.Alignment = Alignment;
  // A refused earlier attempt left its list and base counts behind.
  Layout.Members = nullptr;
  Layout.BaseCount = 0;
  Layout.MarkedBaseCount = 0;
  // AddMember links at the head, so the records go in backwards: for A, B, C the calls run C, B, A
  // and the list reads A, B, C. The base entry is added after them and so comes first.
  for (int32_t i = Count - 1; i >= 0; --i) Layout.AddMember(Members[i]);
  if (Base) Layout.AddBaseMember(*Base);
  StaticTypeLayout::Initialize(Layout);
  return &Layout;
}

// The first four entries match the standard set; the rest make an array carry its elements with
// it.
const StaticTypeLayoutOperations FrozenArrayLayoutOperations{&ConstructZeroed, &DestructNothing, &CopyBytes,
                                                             &NoExtraBytes, &WriteFrozenArray, &UnfreezeArray,
                                                             &FrozenArrayTargetSize, &PointerTargetAlignment};
const StaticTypeLayoutOperations TaggedPointerLayoutOperations{
    &ConstructZeroed, &DestructNothing, &CopyBytes, &NoExtraBytes, &WriteTaggedPointer, &UnfreezeTaggedPointer,
    &TaggedPointerTargetSize, &PointerTargetAlignment};

// Rounds the end of the image up to Alignment: with 13 bytes used, 4 bytes at alignment 8 land at
// 16 and the image grows by 7. Growing may move the buffer, so positions are kept as offsets and a
// pointer from GetData must not be held across this call.
int64_t LayoutWriter::Reserve(int64_t Size, int64_t Alignment) {
  if (Alignment < 1) Alignment = 1;
  const int64_t At = (int64_t(Bytes.GetCount()) + Alignment - 1) / Alignment * Alignment;
  Bytes.AddZeroed(int32_t(At + Size - Bytes.GetCount()));
  return At;
}

// Does not grow the image: the range must have been reserved. A Size of 0 allows a null Source.
void LayoutWriter::WriteBytes(int64_t At, const void* Source, int64_t Size) {
  if (Size > 0) std::memcpy(Bytes.GetData() + At, Source, size_t(Size));
}

// From 16 to 48 the distance is 32 and the word is 65. Target must lie after At, because reading
// shifts the word back as an unsigned number; Reserve, which appends at the end, gives that order.
void LayoutWriter::WriteRelativePointer(int64_t At, int64_t Target) {
  const uintptr_t Word = (uintptr_t(Target - At) << 1) | 1;
  WriteBytes(At, &Word, sizeof(Word));
  PointerTable.Add(At);
}

int64_t LayoutWriter::WriteObject(const void* Object, const StaticTypeLayout& Layout) {
  const int64_t At = Reserve(Layout.Size, Layout.Alignment ? Layout.Alignment : 1);
  WriteObjectAt(At, Object, Layout);
  return At;
}

// The whole object is copied before its members are visited. In the reverse order the copy would
// put the source's addresses back over the self-relative words.
void LayoutWriter::WriteObjectAt(int64_t At, const void* Object, const StaticTypeLayout& Layout) {
  WriteBytes(At, Object, Layout.Size);
  WriteMembers(At, static_cast<const uint8_t*>(Object), Layout, 0);
}

// Touches only what holds pointers, as the plain bytes are already in place. A layout with its own
// WriteFrozen handles the whole value, and its members are not walked. Depth counts inline nesting
// alone: an object reached through a pointer starts again at 0.
void LayoutWriter::WriteMembers(int64_t At, const uint8_t* Object, const StaticTypeLayout& Layout, int32_t Depth) {
  if (Depth > MaxLayoutDepth) return;
  if (Layout.Operations && Layout.Operations->WriteFrozen) {
    Layout.Operations->WriteFrozen(*this, Object, Layout, At);
    return;
  }
  for (const StaticTypeLayoutMember* Member = Layout.Members; Member; Member = Member->Next) {
    if (!Member->Type) continue;
    const uint32_t Count = Member->ArrayCount ? Member->ArrayCount : 1;
    for (uint32_t i = 0; i < Count; ++i) {
      const int64_t Offset = int64_t(Member->Position) + int64_t(i) * Member->Type->Size;
      WriteMembers(At + Offset, Object + Offset, *Member->Type, Depth + 1);
    }
  }
}

// Room for all elements is taken in one step so that they stay contiguous, and whatever they point
// to lands behind them. For an array field at 0 in a 16-byte image, three 4-byte elements start at
// 16, the field's word becomes 33 and the image ends at 28.
void WriteFrozenArrayElements(LayoutWriter& Writer, const void* Elements, const StaticTypeLayout& ElementLayout,
                              int32_t Count, int64_t At) {
  FrozenHeader Header{0, Count, Count};
  if (Count > 0) {
    const int64_t ElementsAt =
        Writer.Reserve(int64_t(ElementLayout.Size) * Count, ElementLayout.Alignment ? ElementLayout.Alignment : 1);
    for (int32_t i = 0; i < Count; ++i)
      Writer.WriteObjectAt(ElementsAt + int64_t(i) * ElementLayout.Size,
                           static_cast<const uint8_t*>(Elements) + size_t(i) * ElementLayout.Size, ElementLayout);
    Writer.WriteRelativePointer(At, ElementsAt);
    Header.DataWord = (uintptr_t(ElementsAt - At) << 1) | 1;
  }
  // The count twice: as count and as capacity.
  Writer.WriteBytes(At + 8, &Header.Count, 4);
  Writer.WriteBytes(At + 12, &Header.Capacity, 4);
  // An empty array may still have had a heap address in its copied header; zeroing the word keeps
  // that address out of the image.
  if (Count == 0) Writer.WriteBytes(At, &Header.DataWord, sizeof(Header.DataWord));
}

// Frozen is passed down next to Destination because self-relative words can be resolved only from
// their place in the image. The raw copy comes first so that Unfreeze and the member walk can
// replace the pointer fields in it.
void UnfreezeValue(const void* Frozen, void* Destination, const StaticTypeLayout& Layout) {
  std::memcpy(Destination, Frozen, Layout.Size);
  if (Layout.Operations && Layout.Operations->Unfreeze) {
    Layout.Operations->Unfreeze(Frozen, Destination, Layout);
    return;
  }
  for (const StaticTypeLayoutMember* Member = Layout.Members; Member; Member = Member->Next) {
    if (!Member->Type) continue;
    const uint32_t Count = Member->ArrayCount ? Member->ArrayCount : 1;
    for (uint32_t i = 0; i < Count; ++i) {
      const size_t Offset = size_t(Member->Position) + size_t(i) * Member->Type->Size;
      UnfreezeValue(static_cast<const uint8_t*>(Frozen) + Offset, static_cast<uint8_t*>(Destination) + Offset,
                    *Member->Type);
    }
  }
}

// Elements are Size bytes apart with no padding added, so an element layout's Size must already
// include its trailing padding, or later elements lose their alignment.
void UnfreezeArrayElements(const void* Source, const StaticTypeLayout& ElementLayout, int32_t Count,
                           void* Destination) {
  for (int32_t i = 0; i < Count; ++i)
    UnfreezeValue(static_cast<const uint8_t*>(Source) + size_t(i) * ElementLayout.Size,
                  static_cast<uint8_t*>(Destination) + size_t(i) * ElementLayout.Size, ElementLayout);
}

// For 4-byte pointers a frozen array answers 12 through its operation, while a plain 6-byte leaf
// answers 6 for either width.
uint32_t GetTargetSize(const StaticTypeLayout& Layout, int32_t PointerBytes) {
  if (Layout.Operations && Layout.Operations->TargetSize) return Layout.Operations->TargetSize(Layout, PointerBytes);
  return Layout.Size;
}

uint32_t GetTargetAlignment(const StaticTypeLayout& Layout, int32_t PointerBytes) {
  if (Layout.Operations && Layout.Operations->TargetAlignment)
    return Layout.Operations->TargetAlignment(Layout, PointerBytes);
  return Layout.Alignment;
}

// This getter and those below give sizes and alignments as literal numbers, so a change to one of
// the records has to be repeated here.
StaticTypeLayout* GetShaderParameterTypeInfo() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"ShaderParameter", 6, 2);
}
StaticTypeLayout* GetShaderResourceParameterTypeInfo() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"ShaderResourceParameter", 4, 2);
}
StaticTypeLayout* GetShaderParameterTypeInfoC() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"ShaderReadWriteParameter", 8, 2);
}
StaticTypeLayout* GetShaderParameterTypeInfoD() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"ShaderBufferParameter", 2, 2);
}
StaticTypeLayout* GetShaderObjectBaseLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"ShaderObjectBase", 280, 8);
}
StaticTypeLayout* GetVertexInputParameterBaseLayout() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"VertexInputParameterBase", 4, 4);
}
// Uses the standard operations, so the pointer's target is not drawn into the image and its word
// is not listed in the pointer table. Its size stays 8 for either pointer width.
StaticTypeLayout* GetStaticTypeLayoutA() {
  static StaticTypeLayout Layout;
  return BuildLeafLayout(Layout, u"ObjectPointer", 8, 8);
}
