#pragma once
// World bounds of one local box under a Transform (dispatched, see
// simd_dispatch.h).
//
// Inputs: BodyTransform (16-byte aligned; rotation used unnormalised,
// translation and scale read as four-float groups whose fourth floats do not
// matter), BoxMin and BoxMax (local corners before scaling, any alignment;
// BoxMin > BoxMax on an axis gives the same bounds as the swapped box).
// Outputs: x, y and z of OutMin and OutMax, written on every call: the
// component-wise minimum and maximum of the eight corners lo, hi,
// lo + e_x d, hi - e_x d, lo + e_y d, hi - e_y d, lo + e_z d, hi - e_z d
// (d = hi - lo), each scaled, rotated (u = a x v + a x v,
// r = (v + w u) + a x u) and translated. Nothing is validated.
#include "core/math/math_types.h"

void ComputeTransformedBoxBounds(const Transform* BodyTransform, const Vector3* BoxMin, const Vector3* BoxMax,
                                 Vector3* OutMin, Vector3* OutMax);
