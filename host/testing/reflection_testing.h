#pragma once
// Reflected test types: a class with a field of every kind (and its parent
// with an editor-only and an extra field), the structs and enum they use, a
// class with callable functions, and an owner that makes named sub-objects.
// Shared by the host tests, the reflection fuzzer and the benchmark.
#include <cstdint>

#include "host/text/display_text.h"
#include "host/objects/field_declarations.h"
#include "host/objects/object_paths.h"
#include "host/objects/objects.h"

enum class ReflectTestMode : uint8_t { Idle = 0, Walking = 3, Running = 7 };
DECLARE_REFLECTED_ENUM(ReflectTestMode)

struct ReflectTestPoint {
  REFLECTED_STRUCT_BODY(ReflectTestPoint)
  float X = 0;
  float Y = 0;
  InternedName Label;
};

struct ReflectTestInner {
  REFLECTED_STRUCT_BODY(ReflectTestInner)
  int32_t Count = 0;
  DynArray<ReflectTestPoint> Points;
  String Note;
};

class ReflectTestBase : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ReflectTestBase, ReflectedObject)

 public:
  ReflectTestBase() = default;
  int32_t BaseValue = 0;
  int32_t EditorValue = 0;  // flagged editor-only
  int32_t ExtraValue = 0;   // in the extra field list
  int32_t Scratch = 0;      // transient: never saved
};

class ReflectTestAllKinds : public ReflectTestBase {
  DECLARE_REFLECTED_CLASS(ReflectTestAllKinds, ReflectTestBase)

 public:
  ReflectTestAllKinds() = default;
  int8_t SmallSigned = 0;
  int16_t ShortValue = 0;
  int32_t IntValue = 0;
  int64_t LongValue = 0;
  uint8_t ByteValue = 0;
  uint16_t UShortValue = 0;
  uint32_t UIntValue = 0;
  uint64_t ULongValue = 0;
  float FloatValue = 0;
  double DoubleValue = 0;
  bool Flag = false;
  uint8_t Bits = 0;  // IsVisible (0x1), IsLocked (0x4)
  ReflectTestMode Mode = ReflectTestMode::Idle;
  InternedName NameValue;
  String Text;
  DisplayText Caption;
  ReflectedObject* Target = nullptr;
  WeakObjectReference WeakTarget;
  SoftObjectReference SoftTarget;
  ReflectTestPoint Point;
  ReflectTestInner Inner;
  DynArray<int32_t> Numbers;
  DynArray<String> Words;
  DynArray<ReflectTestPoint> Points;
  HashMap<InternedName, float> Weights;
  HashMap<String, SoftObjectReference> Assets;
  int32_t Triple[3] = {0, 0, 0};
};

// A class with functions callable by name; its child overrides one.
class ReflectTestCallable : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ReflectTestCallable, ReflectedObject)

 public:
  struct AddParameters {
    REFLECTED_STRUCT_BODY(AddParameters)
    int32_t A = 0;
    int32_t B = 0;
    String Label;
    int32_t Result = 0;
  };
  struct EventParameters {
    REFLECTED_STRUCT_BODY(EventParameters)
    InternedName Reason;
  };

  ReflectTestCallable() = default;
  void Add(AddParameters& P);
  void OnPoked(EventParameters& P);

  int32_t Calls = 0;
  String LastLabel;
  InternedName LastReason;
  bool PokedByChild = false;
};

class ReflectTestCallableChild : public ReflectTestCallable {
  DECLARE_REFLECTED_CLASS(ReflectTestCallableChild, ReflectTestCallable)

 public:
  ReflectTestCallableChild() = default;
  void OnPoked(EventParameters& P);
};

// Components made as named sub-objects.
class ReflectTestComponent : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ReflectTestComponent, ReflectedObject)

 public:
  ReflectTestComponent() = default;
  int32_t Setting = 0;
};

class ReflectTestSpecialComponent : public ReflectTestComponent {
  DECLARE_REFLECTED_CLASS(ReflectTestSpecialComponent, ReflectTestComponent)

 public:
  ReflectTestSpecialComponent() = default;
};

// Its constructor makes "Root" (required) and "Optional" (not required, of
// the class in OptionalClassForNextOwner, transient).
class ReflectTestOwner : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(ReflectTestOwner, ReflectedObject)

 public:
  ReflectTestOwner();
  // The sub-objects are its own, never copied from another owner.
  ReflectTestOwner& operator=(const ReflectTestOwner&) { return *this; }

  ReflectTestComponent* Root = nullptr;
  ReflectedObject* Optional = nullptr;

  static ReflectedClass* OptionalClassForNextOwner;
};

// Fills every field of Object with recognisable values (Target and the
// references point at Referenced).
void FillAllKinds(ReflectTestAllKinds& Object, ReflectedObject* Referenced);
