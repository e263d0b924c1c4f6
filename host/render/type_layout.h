#pragma once
// Static type layouts: a lazily built, process-wide description of one
// structure's memory layout (name, size, alignment), announced to the host
// once through StaticTypeLayout::Register, usually from a start-up phase
// callback. The registry keeps the list in registration order; a layout
// registered twice is kept once. The rendering layer adds the members and
// operations it needs (member chains, freeze callbacks) to this record.
//
// Threads: registration runs on the main thread during start-up; the lookups
// may run on any thread.
//
// Members. A layout that describes a parameter struct lists its members:
// AddMember links a member at the head of the list (so the list runs in the
// reverse order of the calls), and Initialize finishes the layout once all
// are in: it counts them, refuses (false, with a log line, the layout left
// unbuilt) a member that does not lie inside Size bytes or a member list
// that is circular, and sets LayoutFlagBuilt. A getter builds its layout
// once, under a function-local static, before handing it out.
#include <cstdint>

#include "core/containers/dyn_array.h"

struct StaticTypeLayout;
class LayoutWriter;

// The hash a member keeps of its name: 64-bit FNV-1a over the UTF-16 code
// units (no terminator); 0 for a null name. Binders compare parameter names
// by this hash first.
uint64_t HashShaderParameterName(const char16_t* Name);

// One member of a layout: its name and name hash, the layout of its type,
// its byte position, an array count (1 for a single value), a flag word and
// its name byte (the low byte of the name hash; BaseEntryNameByte for a
// base entry, whose name is the shared BaseEntryName).
struct StaticTypeLayoutMember {
  const char16_t* Name = nullptr;
  uint64_t NameHash = 0;
  const StaticTypeLayout* Type = nullptr;
  StaticTypeLayoutMember* Next = nullptr;
  uint32_t Position = 0;
  uint32_t ArrayCount = 1;
  uint32_t Flags = 0;
  uint8_t NameByte = 0;  // set by AddMember / AddBaseMember
};
inline constexpr char16_t BaseEntryName[] = u"Base";
inline constexpr uint8_t BaseEntryNameByte = 4;

// The operations the layout system calls on a laid-out value; the standard
// set (StandardLayoutOperations) serves plain records. In the order images
// use them: Destruct releases (op0), WriteFrozen writes into an image (op1),
// Unfreeze reads back (op2), TargetSize and TargetAlignment answer for an
// image of a given pointer width (op3, op4), ExtraBytes is the shared
// return-zero of plain values (op6).
struct StaticTypeLayoutOperations {
  void (*Construct)(void* Value) = nullptr;
  void (*Destruct)(void* Value) = nullptr;
  void (*Copy)(void* Destination, const void* Source, uint32_t Size) = nullptr;
  uint32_t (*ExtraBytes)(const void* Value) = nullptr;  // the standard one answers 0
  // Memory images (LayoutWriter): writes the value at Value into the image
  // at offset At (its bytes already copied there) and makes what it points
  // to part of the image; null for values whose bytes are all they hold.
  void (*WriteFrozen)(LayoutWriter& Writer, const void* Value, const StaticTypeLayout& Layout, int64_t At) = nullptr;
  // Reads a frozen value back into Destination (its bytes already copied):
  // what it points to becomes heap memory of its own. Null: the bytes are all.
  void (*Unfreeze)(const void* Frozen, void* Destination, const StaticTypeLayout& Layout) = nullptr;
  // The value's size in an image whose pointers are PointerBytes wide; null:
  // the layout's Size.
  uint32_t (*TargetSize)(const StaticTypeLayout& Layout, int32_t PointerBytes) = nullptr;
  // The value's alignment there; null: the layout's Alignment.
  uint32_t (*TargetAlignment)(const StaticTypeLayout& Layout, int32_t PointerBytes) = nullptr;
};
extern const StaticTypeLayoutOperations StandardLayoutOperations;

inline constexpr uint8_t LayoutFlagBuilt = 0x2;

struct StaticTypeLayout {
  const char16_t* Name = nullptr;
  uint32_t Size = 0;
  uint32_t Alignment = 0;
  uint8_t Flags = 0;
  const StaticTypeLayoutOperations* Operations = &StandardLayoutOperations;
  int32_t Slot = -1;
  StaticTypeLayoutMember* Members = nullptr;  // head: the member added last
  int32_t MemberCount = 0;                    // set by Initialize
  // The element layout of a frozen array or the target layout of a tagged
  // pointer (null for others).
  const StaticTypeLayout* Inner = nullptr;
  // The size of a leaf (a layout with operations of its own and no
  // members; BuildLeafLayout sets it), -1 for a layout described by members.
  int32_t LeafSize = -1;
  uint8_t MarkerByte = 0;       // 0 in every layout so far
  uint8_t BaseCount = 0;        // base entries added
  uint8_t MarkedBaseCount = 0;  // of them, those whose layout has its marker byte set

  bool IsBuilt() const { return (Flags & LayoutFlagBuilt) != 0; }
  // Links Member at the head of the list, its name hash and byte computed
  // here.
  void AddMember(StaticTypeLayoutMember& Member);
  // Links a base entry (its Type the base's layout): named BaseEntryName,
  // name byte BaseEntryNameByte, counted in BaseCount and MarkedBaseCount.
  void AddBaseMember(StaticTypeLayoutMember& Member);
  // The member named Name (exact text), or null.
  const StaticTypeLayoutMember* FindMember(const char16_t* Name) const;
  // Finishes Layout (see above); true when it is built.
  static bool Initialize(StaticTypeLayout& Layout);

  // Adds Layout to the registry (null and repeats are ignored).
  static void Register(StaticTypeLayout* Layout);
  static bool IsRegistered(const StaticTypeLayout* Layout);
  static int32_t GetRegisteredCount();
  // Null when Index is out of range.
  static StaticTypeLayout* GetRegisteredAt(int32_t Index);
  // The first registered layout with this name (exact text), or null.
  static StaticTypeLayout* FindRegistered(const char16_t* Name);
};

// An object that lives either on the heap or inside a memory image and is
// written through the layout it names: its first word belongs to its owner
// (a function provider keeps its own address there), its second names the
// object's actual layout (null: the shared one, GetStaticTypeLayoutB).
// Pointers to such objects are tagged: bit 0 set means the object lies in an
// image and is not freed on its own.
struct LaidOutObject {
  void* Owner = nullptr;
  const StaticTypeLayout* ActualLayout = nullptr;
};
// The shared layout of laid-out objects (16 bytes, alignment 8).
StaticTypeLayout* GetStaticTypeLayoutB();
// Runs the object's layout's Destruct (its actual layout, else Layout) and,
// unless Frozen, frees the object's memory (it was allocated with
// AllocateMemory). Null does nothing.
void DestroyFrozenObject(void* Object, const StaticTypeLayout* Layout, bool Frozen);

// ---- Memory images ------------------------------------------------------------------
//
// An image is one block of bytes holding an object and everything it points
// to, placed so that the block can be stored and used where it lies: every
// pointer inside it is self-relative, a word whose bit 0 is set and whose
// other bits are the distance in bytes from the word to what it points to
// (the inline form of FrozenArray, and the frozen form of a tagged object
// pointer). Objects are written at their layout's alignment; a frozen array
// writes its elements after it and its count twice (as count and capacity).
// The image is read back with the Unfreeze operations, which copy what the
// self-relative words point to into heap memory of its own.
class LayoutWriter {
 public:
  explicit LayoutWriter(int32_t PointerBytes = 8) : PointerBytes(PointerBytes) {}

  // Room for Size bytes at Alignment (zeroed); its offset.
  int64_t Reserve(int64_t Size, int64_t Alignment);
  void WriteBytes(int64_t At, const void* Bytes, int64_t Size);
  uint8_t* GetData(int64_t At) { return Bytes.GetData() + At; }
  int64_t GetSize() const { return Bytes.GetCount(); }
  const DynArray<uint8_t>& GetBytes() const { return Bytes; }

  // Writes Object (laid out by Layout) at a new place; its offset.
  int64_t WriteObject(const void* Object, const StaticTypeLayout& Layout);
  // Writes Object at At, where its room is reserved.
  void WriteObjectAt(int64_t At, const void* Object, const StaticTypeLayout& Layout);
  // Stores at At the self-relative word pointing to Target, and records At.
  void WriteRelativePointer(int64_t At, int64_t Target);

  // The offsets of the image's self-relative words, in writing order.
  const DynArray<int64_t>& GetPointerTable() const { return PointerTable; }
  const int32_t PointerBytes;

 private:
  void WriteMembers(int64_t At, const uint8_t* Object, const StaticTypeLayout& Layout, int32_t Depth);
  DynArray<uint8_t> Bytes;
  DynArray<int64_t> PointerTable;
};

// The size and alignment of a value of Layout in an image of
// PointerBytes-wide pointers.
uint32_t GetTargetSize(const StaticTypeLayout& Layout, int32_t PointerBytes);
uint32_t GetTargetAlignment(const StaticTypeLayout& Layout, int32_t PointerBytes);
// Reads Count elements of ElementLayout back from a frozen array's
// elements into Destination (Count zeroed elements).
void UnfreezeArrayElements(const void* Source, const StaticTypeLayout& ElementLayout, int32_t Count,
                           void* Destination);
// Writes Count elements at Elements (of ElementLayout) after the array
// field at At, and the field's word, count and capacity.
void WriteFrozenArrayElements(LayoutWriter& Writer, const void* Elements, const StaticTypeLayout& ElementLayout,
                              int32_t Count, int64_t At);
// Reads one frozen value back (its bytes, then its Unfreeze and its members').
void UnfreezeValue(const void* Frozen, void* Destination, const StaticTypeLayout& Layout);

// Builds Layout once as a layout without members (name, size, alignment,
// operations and inner layout; its leaf size is its size); returns it.
StaticTypeLayout* BuildLeafLayout(StaticTypeLayout& Layout, const char16_t* Name, uint32_t Size, uint32_t Alignment,
                                  const StaticTypeLayoutOperations* Operations = &StandardLayoutOperations,
                                  const StaticTypeLayout* Inner = nullptr);

// Builds Layout once from Count filled member records (Members may be null
// when Count is 0) and an optional base entry: sets name, size and
// alignment, links the members from the last down so that the list reads
// in their order, then Base (when given) at the head as the base entry, and
// runs Initialize; returns Layout. A layout Initialize refused is relinked
// from scratch on the next call rather than chained onto its old list.
StaticTypeLayout* LinkStaticLayoutMembers(StaticTypeLayout& Layout, const char16_t* Name, uint32_t Size,
                                          uint32_t Alignment, StaticTypeLayoutMember* Members, int32_t Count,
                                          StaticTypeLayoutMember* Base);

// The leaf layouts of the binding records and of the program base part.
StaticTypeLayout* GetShaderParameterTypeInfo();          // value, 6 bytes
StaticTypeLayout* GetShaderResourceParameterTypeInfo();  // resource, 4 bytes
StaticTypeLayout* GetShaderParameterTypeInfoC();         // read/write pair, 8 bytes
StaticTypeLayout* GetShaderParameterTypeInfoD();         // buffer slot, 2 bytes
StaticTypeLayout* GetShaderObjectBaseLayout();           // the 280-byte program base
StaticTypeLayout* GetVertexInputParameterBaseLayout();   // a vertex input's 4-byte parameter base
// A pointer kept as its bytes (valid where the image is used).
StaticTypeLayout* GetStaticTypeLayoutA();
// Operations of the two pointer-holding kinds, for layouts built elsewhere:
// a frozen array (header of 16 bytes; Inner: the element layout) and a
// tagged object pointer (8 bytes, pointing to a LaidOutObject whose actual
// layout writes it; Inner: the layout used when the object names none).
extern const StaticTypeLayoutOperations FrozenArrayLayoutOperations;
extern const StaticTypeLayoutOperations TaggedPointerLayoutOperations;
