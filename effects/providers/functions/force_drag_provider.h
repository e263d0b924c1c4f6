#pragma once
// The force provider: seven VM functions that emitter scripts call, the
// most used of which integrates force, drag and mass into each particle's
// velocity and position in one step. The binder picks, for the integration,
// one of eight bodies by which inputs the batch holds constant, so constant
// inputs are read once and the rest is processed four instances at a time.
//
// Operands (host/vm/vm_context.h): every body decodes its inputs, then its
// outputs, once per call. The four-lane bodies step every per-instance
// stream by 16 bytes per group of four instances and need registers that
// hold whole groups (the interpreter's registers do); they use the
// processor's reciprocal estimate, so their results differ in the low bits
// from the one-lane body, which divides. Booleans of these bodies are one
// byte per instance (1 or 0).
//
// Threads: the bodies hold no state and take no locks; binding runs when a
// script is bound.
#include <cstdint>

#include "effects/runtime/function_provider.h"
#include "host/vm/vm.h"
#include "host/vm/vm_context.h"

// The integration's clamps: a mass at or below the floor uses the floor,
// and drag x delta time is kept in [0, bound]. The four-lane bodies and the
// one-lane body each have their pair.
inline constexpr float ForceDragMassFloor = 1.0e-4f;
inline constexpr float ForceDragFactorBound = 1.0f;
inline constexpr float ForceDragScalarMassFloor = 1.0e-4f;
inline constexpr float ForceDragScalarFactorBound = 1.0f;
// The interval SpawnRateVm writes while its switch is off.
inline constexpr float SpawnIntervalWhenOff = 0.0f;

class ForceDragProvider : public FunctionProvider {
  DECLARE_REFLECTED_CLASS(ForceDragProvider, FunctionProvider)

 public:
  ForceDragProvider() = default;
  ForceDragProvider& operator=(const ForceDragProvider&) = delete;

  void GetFunctionSignatures(DynArray<VmFunctionSignature>& Out) const override;
  void BindExternalFunction(const VmFunctionBindingRequest& Request, void* InstanceData, VmBoundFunction& Out) override;

  // Binds Request's function into Out. False for a name that is none of the
  // seven (Out untouched) and when the bound call cannot be allocated (Out
  // emptied).
  bool BindFunction(const VmFunctionBindingRequest& Request, VmBoundFunction& Out);
};

// The eight integration variants: letters name where force, drag and mass
// come from (U read once for the batch, I per instance). Operands: 12 float
// inputs (delta time; force x, y, z; drag; mass; position x, y, z; velocity
// x, y, z), 9 float outputs (new position, new velocity, the input velocity).
enum class ForceDragVariant : uint8_t { UUU, UUI, UIU, UII, IUU, IUI, IIU, Scalar };

// The variant for one byte per input (non-zero: constant), as the binder
// chooses it. A missing flag counts as per instance; a constant position or
// velocity stream (inputs 6..11) chooses the one-lane body, which steps only
// registers.
ForceDragVariant ChooseForceDragVariant(const uint8_t* ConstantFlags, int32_t FlagCount);

void IntegrateForceDragUUU(VmContext& Context);
void IntegrateForceDragUUI(VmContext& Context);
void IntegrateForceDragUIU(VmContext& Context);
void IntegrateForceDragUII(VmContext& Context);
void IntegrateForceDragIUU(VmContext& Context);
void IntegrateForceDragIUI(VmContext& Context);
void IntegrateForceDragIIU(VmContext& Context);
void IntegrateForceDragScalar(VmContext& Context);

using VmBodyFunction = void (*)(VmContext&);
VmBodyFunction ForceDragBody(ForceDragVariant Variant);

// Dot4Vm: the dot product of two four-float inputs, four instances a group.
void Dot4Vm(VmContext& Context);
// Consumes no operand.
void DoNothingVm(VmContext& Context);
// 16 float inputs (a 4x4 matrix, row by row), 4 outputs: quaternion x, y, z, w.
void MatrixToQuaternionVm(VmContext& Context);
// 20 inputs, 8 outputs: an emitter's loop age, loop count and state.
void EmitterLoopStateVm(VmContext& Context);
// 7 inputs, 6 outputs: spawn count, carried fraction and spacing of a rate.
void SpawnRateVm(VmContext& Context);
// 6 inputs, 5 outputs: a burst's count when its time falls in the window.
void SpawnBurstVm(VmContext& Context);

// floor(Value) as the bodies compute it (the integer nearest 2 x Value -
// 0.5, halved), saturated to the int32 range; NaN gives 0.
int32_t SaturatingFloorToInt(float Value);
