/*
 * Defines the reflection tables of the test types, the bodies of the callable and owner classes,
 * and a filler that gives an object known values. A function takes one parameter struct, which
 * carries the inputs in and, for Add, the result back out. Constructing an owner reads the static
 * OptionalClassForNextOwner, so a test sets that pointer first.
 */
#include "host/testing/reflection_testing.h"

// The values 0, 3 and 7 leave gaps, so an entry's position and its value differ: Running is the
// third entry but holds 7.
DEFINE_REFLECTED_ENUM(ReflectTestMode, ReflectTestMode::Idle, ReflectTestMode::Walking, ReflectTestMode::Running)

DEFINE_REFLECTED_STRUCT(ReflectTestPoint,
    REFLECTED_FIELD(X)
    REFLECTED_FIELD(Y)
    REFLECTED_FIELD(Label))

DEFINE_REFLECTED_STRUCT(ReflectTestInner,
    REFLECTED_FIELD(Count)
    REFLECTED_FIELD(Points)
    REFLECTED_FIELD(Note))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ReflectTestBase, u"/Script/ReflectionTests", 0,
    REFLECTED_FIELD(BaseValue)
    REFLECTED_FIELD_FLAGS(EditorValue, FieldFlagEditorOnly)
    REFLECTED_EXTRA_FIELD(ExtraValue)
    REFLECTED_FIELD_FLAGS(Scratch, FieldFlagTransient))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ReflectTestAllKinds, u"/Script/ReflectionTests", 0,
    REFLECTED_FIELD(SmallSigned)
    REFLECTED_FIELD(ShortValue)
    REFLECTED_FIELD(IntValue)
    REFLECTED_FIELD(LongValue)
    REFLECTED_FIELD(ByteValue)
    REFLECTED_FIELD(UShortValue)
    REFLECTED_FIELD(UIntValue)
    REFLECTED_FIELD(ULongValue)
    REFLECTED_FIELD(FloatValue)
    REFLECTED_FIELD(DoubleValue)
    REFLECTED_FIELD(Flag)
    REFLECTED_BIT_FIELD(Bits, 0x1, u"IsVisible")
    REFLECTED_BIT_FIELD(Bits, 0x4, u"IsLocked")
    REFLECTED_FIELD(Mode)
    REFLECTED_FIELD(NameValue)
    REFLECTED_FIELD(Text)
    REFLECTED_FIELD(Caption)
    REFLECTED_FIELD(Target)
    REFLECTED_FIELD(WeakTarget)
    REFLECTED_FIELD(SoftTarget)
    REFLECTED_FIELD(Point)
    REFLECTED_FIELD(Inner)
    REFLECTED_FIELD(Numbers)
    REFLECTED_FIELD(Words)
    REFLECTED_FIELD(Points)
    REFLECTED_FIELD(Weights)
    REFLECTED_FIELD(Assets)
    REFLECTED_FIELD(Triple))

DEFINE_REFLECTED_STRUCT_NAMED(ReflectTestCallable::AddParameters, u"ReflectTestAddParameters",
    REFLECTED_PARAMETER(A, 0, u"2")
    REFLECTED_PARAMETER(B, 0, u"40")
    REFLECTED_PARAMETER(Label, 0, u"default label")
    REFLECTED_PARAMETER(Result, FieldFlagReturnParameter, nullptr))

DEFINE_REFLECTED_STRUCT_NAMED(ReflectTestCallable::EventParameters, u"ReflectTestEventParameters",
    REFLECTED_PARAMETER(Reason, 0, u"Poke"))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ReflectTestCallable, u"/Script/ReflectionTests", 0,
    REFLECTED_FIELD(Calls)
    REFLECTED_FUNCTION(Add, ReflectTestCallable::AddParameters)
    REFLECTED_FUNCTION(OnPoked, ReflectTestCallable::EventParameters))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ReflectTestCallableChild, u"/Script/ReflectionTests", 0,
    REFLECTED_FUNCTION(OnPoked, ReflectTestCallable::EventParameters))

void ReflectTestCallable::Add(AddParameters& P) {
  ++Calls;
  // LastLabel, LastReason and PokedByChild are not in the reflected tables, so tests read them as
  // plain members; Calls is listed.
  LastLabel = P.Label;
  // The defaults in the table, 2 and 40, would give 42, while a freshly constructed AddParameters
  // holds zeros and gives 0. The sum must fit in int32_t.
  P.Result = P.A + P.B;
}

void ReflectTestCallable::OnPoked(EventParameters& P) {
  ++Calls;
  LastReason = P.Reason;
}

void ReflectTestCallableChild::OnPoked(EventParameters& P) {
  // OnPoked is not virtual, so this version hides the parent's, and a C++ call through a parent
  // reference skips it. Calling the parent here counts the poke once and keeps its reason.
  ReflectTestCallable::OnPoked(P);
  PokedByChild = true;
}

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ReflectTestComponent, u"/Script/ReflectionTests", 0,
    REFLECTED_FIELD(Setting))
DEFINE_REFLECTED_CLASS(ReflectTestSpecialComponent, u"/Script/ReflectionTests", 0)
DEFINE_REFLECTED_CLASS_WITH_MEMBERS(ReflectTestOwner, u"/Script/ReflectionTests", 0,
    REFLECTED_FIELD(Root)
    REFLECTED_FIELD(Optional))

ReflectedClass* ReflectTestOwner::OptionalClassForNextOwner = nullptr;

ReflectTestOwner::ReflectTestOwner() {
  Root = static_cast<ReflectTestComponent*>(CreateNamedSubobject(
      this, InternedName(u"Root"), ReflectTestComponent::StaticClass(), ReflectTestComponent::StaticClass(), true,
      false));
  // The class is chosen at run time, so the result stays a plain ReflectedObject pointer. The
  // static is not reset here: later owners use the same class until it is changed.
  Optional = CreateNamedSubobject(this, InternedName(u"Optional"), OptionalClassForNextOwner,
                                  ReflectTestComponent::StaticClass(), false, true);
}

// Expects a fresh object, because the arrays are appended to: a second call would leave six
// Numbers. Scratch keeps the value it had.
void FillAllKinds(ReflectTestAllKinds& Object, ReflectedObject* Referenced) {
  Object.BaseValue = 11;
  Object.EditorValue = 12;
  Object.ExtraValue = 13;
  Object.SmallSigned = -5;
  Object.ShortValue = -1234;
  Object.IntValue = 123456789;
  Object.LongValue = -9000000000LL;
  // The unsigned values from here to ULongValue lie above the signed maximum of their width, so a
  // signed reading shows at once: 250 would come back as -6.
  Object.ByteValue = 250;
  Object.UShortValue = 65000;
  Object.UIntValue = 4000000000u;
  Object.ULongValue = 18000000000000000000ull;
  Object.FloatValue = 1.5f;
  Object.DoubleValue = -2.25;
  Object.Flag = true;
  Object.Bits = 0x4 | 0x2;  // IsLocked set; 0x2 belongs to no field
  Object.Mode = ReflectTestMode::Running;
  Object.NameValue = InternedName(u"Marker_3");
  Object.Text = String(u"h\u00e9llo");
  DisplayText::InitFromLiterals(Object.Caption, u"Menu", u"StartKey", u"Start");
  Object.Target = Referenced;
  Object.WeakTarget = Referenced;
  Object.SoftTarget = SoftObjectReference(Referenced);
  Object.Point.X = 1;
  Object.Point.Y = 2;
  Object.Point.Label = InternedName(u"Corner");
  Object.Inner.Count = 2;
  // P is reused for three elements: Inner.Points and the first of Points get (3, 0), and the
  // second of Points gets (3, 9).
  ReflectTestPoint P;
  P.X = 3;
  P.Label = InternedName(u"Inside");
  Object.Inner.Points.Add(P);
  Object.Inner.Note = String(u"note");
  Object.Numbers.Add(1);
  Object.Numbers.Add(-2);
  Object.Numbers.Add(3);
  Object.Words.Add(String(u"alpha"));
  // An empty string still takes a place, so Words has two elements.
  Object.Words.Add(String());
  Object.Points.Add(P);
  P.Y = 9;
  Object.Points.Add(P);
  Object.Weights.Add(InternedName(u"Heavy"), 9.5f);
  Object.Weights.Add(InternedName(u"Light"), 0.25f);
  Object.Assets.Add(String(u"main"), SoftObjectReference(Referenced));
  Object.Assets.Add(String(u"missing"), SoftObjectReference());
  Object.Triple[0] = 7;
  Object.Triple[1] = 8;
  Object.Triple[2] = 9;
}
