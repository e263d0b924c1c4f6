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

struct StaticTypeLayout;

// The hash a member keeps of its name: 64-bit FNV-1a over the UTF-16 code
// units (no terminator); 0 for a null name. Binders compare parameter names
// by this hash first.
uint64_t HashShaderParameterName(const char16_t* Name);

// One member of a layout: its name and name hash, the layout of its type,
// its byte position, an array count (1 for a single value) and a flag word.
struct StaticTypeLayoutMember {
  const char16_t* Name = nullptr;
  uint64_t NameHash = 0;
  const StaticTypeLayout* Type = nullptr;
  StaticTypeLayoutMember* Next = nullptr;
  uint32_t Position = 0;
  uint32_t ArrayCount = 1;
  uint32_t Flags = 0;
};

// The operations the layout system calls on a laid-out value; the standard
// set (StandardLayoutOperations) serves plain records.
struct StaticTypeLayoutOperations {
  void (*Construct)(void* Value) = nullptr;
  void (*Destruct)(void* Value) = nullptr;
  void (*Copy)(void* Destination, const void* Source, uint32_t Size) = nullptr;
  uint32_t (*ExtraBytes)(const void* Value) = nullptr;  // the standard one answers 0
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

  bool IsBuilt() const { return (Flags & LayoutFlagBuilt) != 0; }
  // Links Member at the head of the list, its name hash computed here.
  void AddMember(StaticTypeLayoutMember& Member);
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
