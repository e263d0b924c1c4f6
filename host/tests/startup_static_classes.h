#pragma once
// Reflected classes registered by start-up declarations in two files: the
// child (in modules_static_a.cpp) derives from the parent (in
// modules_static_b.cpp), whichever of the two files the linker puts first.
#include "host/objects/objects.h"

class StaticParentClass : public ReflectedObject {
  DECLARE_REFLECTED_CLASS(StaticParentClass, ReflectedObject)

 public:
  StaticParentClass() = default;
};

class StaticChildClass : public StaticParentClass {
  DECLARE_REFLECTED_CLASS(StaticChildClass, StaticParentClass)

 public:
  StaticChildClass() = default;
};

// Phase-5 callback counts of the two files.
extern int32_t StaticPhaseCallsA;
extern int32_t StaticPhaseCallsB;
