#include "host/testing/binding_testing.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(BindingTestLight, u"/Script/BindingTests", 0,
    REFLECTED_FIELD(Intensity)
    REFLECTED_FIELD(Offset)
    REFLECTED_FIELD(Label))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(BindingTestHolder, u"/Script/BindingTests", 0,
    REFLECTED_FIELD(Child)
    REFLECTED_FIELD(WeakChild)
    REFLECTED_FIELD(SoftChild)
    REFLECTED_FIELD(Lamp)
    REFLECTED_FIELD(Parts)
    REFLECTED_FIELD(Inners)
    REFLECTED_FIELD(Triple))
