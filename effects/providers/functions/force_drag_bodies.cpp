// The force provider's bodies: the eight integration variants, the dot
// product, and the quaternion, loop-state and spawn bodies.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/math/scalar_math.h"
#include "effects/providers/functions/force_drag_provider.h"
#include "effects/providers/functions/provider_body_support.h"

using body_support::DecodeInputs;
using body_support::DecodeOutputs;

namespace {

// Input order: 0 time step, 1 to 3 force, 4 drag, 5 mass, 6 to 8 position, 9 to 11 velocity.
constexpr int32_t IntegrationInputs = 12;
// Output order: 0 to 2 new position, 3 to 5 new velocity, 6 to 8 the velocity as it came in.
constexpr int32_t IntegrationOutputs = 9;

struct IntegrationOperands {
  VmInputOperand In[IntegrationInputs];
  VmOutputOperand Out[IntegrationOutputs];
};

// Decodes every input before the outputs, in operand order; another order would attach operands to
// the wrong slots.
void DecodeIntegration(IntegrationOperands& Operands, VmContext& Context) {
  for (VmInputOperand& In : Operands.In) VmContext::DecodeInputOperand(In, Context);
  for (VmOutputOperand& Out : Operands.Out) VmContext::DecodeOutputOperand(Out, Context);
}

// Reads the value without stepping the operand, which suits constants and the time step. The copy
// avoids reading a float through a byte pointer.
float FirstFloat(const VmInputOperand& In) {
  float Value;
  std::memcpy(&Value, In.Address, 4);
  return Value;
}

// Rounds up to whole groups of four: 5 instances give 2 groups. The last group is loaded and
// stored in full, so the streams must have room up to a multiple of four.
int32_t GroupCount(const VmContext& Context) {
  return Context.InstanceCount > 0 ? (Context.InstanceCount + 3) / 4 : 0;
}

// One per-group stream: 16 bytes a group.
struct Lanes4 {
  const float* Address;
  __m128 Load() {
    const __m128 Value = _mm_loadu_ps(Address);
    Address += 4;
    return Value;
  }
};

// A wanted output takes a full 16-byte store; a discarded one is neither written nor stepped.
struct Store4 {
  float* Address;
  bool Wanted;
  void Put(__m128 Value) {
    if (Wanted) {
      _mm_storeu_ps(Address, Value);
      Address += 4;
    }
  }
};

// The stream copies the address, so loading from it does not move the operand itself.
Lanes4 StreamOf(const VmInputOperand& In) { return {reinterpret_cast<const float*>(In.Address)}; }
Store4 StoreOf(const VmOutputOperand& Out) { return {reinterpret_cast<float*>(Out.Address), Out.Wanted != 0}; }

// The model of the seven four-lane bodies; an input marked per instance
// (ForceI, DragI, MassI) is loaded each group and what depends on it is
// computed there, with the same operations in the same order.
template <bool ForceI, bool DragI, bool MassI>
void IntegrateFourLane(VmContext& Context) {
  IntegrationOperands Ops;
  DecodeIntegration(Ops, Context);
  // The time step is taken from its first value and used for every instance, in this body and in
  // the scalar one.
  const __m128 Dt = _mm_set1_ps(FirstFloat(Ops.In[0]));
  const __m128 Bound = _mm_set1_ps(ForceDragFactorBound);
  const __m128 Floor = _mm_set1_ps(ForceDragMassFloor);
  const __m128 Zero = _mm_setzero_ps();
  // Clamps drag x time step to [0, Bound]. A NaN product becomes Bound, because _mm_min_ps returns
  // its second operand then.
  const auto DragFactor = [&](__m128 Drag) { return _mm_max_ps(_mm_min_ps(_mm_mul_ps(Drag, Dt), Bound), Zero); };
  // The floor keeps a zero or negative mass from being divided by. _mm_rcp_ps is only an
  // approximate reciprocal, so results can differ slightly from the scalar body, which divides.
  const auto Step = [&](__m128 Mass) { return _mm_mul_ps(_mm_rcp_ps(_mm_max_ps(Mass, Floor)), Dt); };

  Lanes4 Fx = StreamOf(Ops.In[1]), Fy = StreamOf(Ops.In[2]), Fz = StreamOf(Ops.In[3]);
  Lanes4 DragIn = StreamOf(Ops.In[4]), MassIn = StreamOf(Ops.In[5]);
  Lanes4 Px = StreamOf(Ops.In[6]), Py = StreamOf(Ops.In[7]), Pz = StreamOf(Ops.In[8]);
  Lanes4 Vx = StreamOf(Ops.In[9]), Vy = StreamOf(Ops.In[10]), Vz = StreamOf(Ops.In[11]);
  Store4 Out[IntegrationOutputs];
  for (int32_t k = 0; k < IntegrationOutputs; ++k) Out[k] = StoreOf(Ops.Out[k]);

  __m128 K = Zero, S = Zero, Ax = Zero, Ay = Zero, Az = Zero;
  __m128 FxU = Zero, FyU = Zero, FzU = Zero;
  // What depends only on constant inputs is computed once, ahead of the loop.
  if constexpr (!DragI) K = DragFactor(_mm_set1_ps(FirstFloat(Ops.In[4])));
  if constexpr (!MassI) S = Step(_mm_set1_ps(FirstFloat(Ops.In[5])));
  if constexpr (!ForceI) {
    FxU = _mm_set1_ps(FirstFloat(Ops.In[1]));
    FyU = _mm_set1_ps(FirstFloat(Ops.In[2]));
    FzU = _mm_set1_ps(FirstFloat(Ops.In[3]));
    // With force and mass both constant the velocity change is constant as well. With a mass per
    // instance only the force is kept here, and the product is formed in each group.
    if constexpr (!MassI) {
      Ax = _mm_mul_ps(S, FxU);
      Ay = _mm_mul_ps(S, FyU);
      Az = _mm_mul_ps(S, FzU);
    }
  }

  const int32_t Groups = GroupCount(Context);
  for (int32_t g = 0; g < Groups; ++g) {
    if constexpr (DragI) K = DragFactor(DragIn.Load());
    if constexpr (MassI) S = Step(MassIn.Load());
    if constexpr (ForceI) {
      Ax = _mm_mul_ps(S, Fx.Load());
      Ay = _mm_mul_ps(S, Fy.Load());
      Az = _mm_mul_ps(S, Fz.Load());
    } else if constexpr (MassI) {
      Ax = _mm_mul_ps(S, FxU);
      Ay = _mm_mul_ps(S, FyU);
      Az = _mm_mul_ps(S, FzU);
    }
    // All loads of a group come before its first store, so an output that shares a register with
    // an input cannot change the values this group works on.
    const __m128 VxIn = Vx.Load(), VyIn = Vy.Load(), VzIn = Vz.Load();
    const __m128 PxIn = Px.Load(), PyIn = Py.Load(), PzIn = Pz.Load();
    Out[6].Put(VxIn);
    Out[7].Put(VyIn);
    Out[8].Put(VzIn);
    // Computes v x (1 - K) as v + (-K) x v. For velocity 2, force 10, mass 1, step 0.1 and drag 2,
    // the pushed velocity is about 3, K is 0.2 if the bound allows it, and the new velocity is
    // about 2.4.
    const __m128 NegK = _mm_sub_ps(Zero, K);
    const __m128 X1 = _mm_add_ps(VxIn, Ax), Y1 = _mm_add_ps(VyIn, Ay), Z1 = _mm_add_ps(VzIn, Az);
    const __m128 VxNew = _mm_add_ps(X1, _mm_mul_ps(NegK, X1));
    const __m128 VyNew = _mm_add_ps(Y1, _mm_mul_ps(NegK, Y1));
    const __m128 VzNew = _mm_add_ps(Z1, _mm_mul_ps(NegK, Z1));
    Out[3].Put(VxNew);
    Out[4].Put(VyNew);
    Out[5].Put(VzNew);
    // The position moves by the new velocity, not the old one: position 5 with velocity 2.4 and
    // step 0.1 becomes 5.24.
    Out[0].Put(_mm_add_ps(PxIn, _mm_mul_ps(VxNew, Dt)));
    Out[1].Put(_mm_add_ps(PyIn, _mm_mul_ps(VyNew, Dt)));
    Out[2].Put(_mm_add_ps(PzIn, _mm_mul_ps(VzNew, Dt)));
  }
}

// A boolean operand: one byte per instance, stepping one byte for a
// register and none for a constant.
struct BoolIn {
  const uint8_t* Address = nullptr;
  int32_t Step = 0;
  bool Next() {
    const bool Value = *Address != 0;
    Address += Step;
    return Value;
  }
};

struct BoolOut {
  uint8_t* Address;
  // With a step of 0 all values of a discarded result land on the same byte.
  int32_t Step;
  void Put(bool Value) {
    *Address = Value ? 1 : 0;
    Address += Step;
  }
};

BoolIn DecodeBoolIn(VmContext& Context) {
  VmInputOperand In;
  VmContext::DecodeInputOperand(In, Context);
  // IsRegister serves directly as the byte step: 1 walks along a register, 0 stays on a constant.
  return {In.Address, In.IsRegister};
}

// The output record must outlive the writes: a discarded result lands in
// its scratch.
BoolOut BoolOf(VmOutputOperand& Out) { return {Out.Address, Out.Wanted}; }

// The sum is formed in 64 bits and then clamped, so 2147483647 + 1 stays 2147483647 instead of
// wrapping.
int32_t SaturatingAdd(int32_t A, int32_t B) {
  const int64_t Sum = int64_t(A) + int64_t(B);
  return int32_t(std::clamp<int64_t>(Sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t SaturatingFloorToInt(float Value) {
  // NaN has no integer value, so it is settled before the conversions below.
  if (std::isnan(Value)) return 0;
  // Doubling and taking off a half lets round-to-nearest and a right shift stand in for floor: 2.7
  // gives 4.9, rounds to 5 and shifts to 2; -0.75 gives -2 and shifts to -1. This relies on the
  // default rounding mode.
  const float Twice = 2.0f * Value - 0.5f;
  // The bounds keep the rounded value within 32 bits. A value such as 2e9 doubles past them and
  // takes the slower path below.
  if (Twice > -2147483648.0f && Twice < 2147483648.0f) return int32_t(std::lrintf(Twice)) >> 1;
  // A double holds both 32-bit limits exactly, so the clamped value always converts: 2e9 stays
  // 2000000000, and 3e9 becomes 2147483647.
  const double Floor = std::floor(double(Value));
  return int32_t(std::clamp(Floor, double(std::numeric_limits<int32_t>::min()),
                            double(std::numeric_limits<int32_t>::max())));
}

void IntegrateForceDragUUU(VmContext& Context) { IntegrateFourLane<false, false, false>(Context); }
void IntegrateForceDragUUI(VmContext& Context) { IntegrateFourLane<false, false, true>(Context); }
void IntegrateForceDragUIU(VmContext& Context) { IntegrateFourLane<false, true, false>(Context); }
void IntegrateForceDragUII(VmContext& Context) { IntegrateFourLane<false, true, true>(Context); }
void IntegrateForceDragIUU(VmContext& Context) { IntegrateFourLane<true, false, false>(Context); }
void IntegrateForceDragIUI(VmContext& Context) { IntegrateFourLane<true, false, true>(Context); }
void IntegrateForceDragIIU(VmContext& Context) { IntegrateFourLane<true, true, false>(Context); }

// Handles each instance on its own and steps each operand by its kind, so it accepts constants in
// positions and velocities, which the four-lane bodies load as streams.
void IntegrateForceDragScalar(VmContext& Context) {
  IntegrationOperands Ops;
  DecodeIntegration(Ops, Context);
  const float Dt = FirstFloat(Ops.In[0]);
  VmInputOperand* In = Ops.In;
  VmOutputOperand* Out = Ops.Out;
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const float Fx = ReadFloatLane(In[1]), Fy = ReadFloatLane(In[2]), Fz = ReadFloatLane(In[3]);
    const float Drag = ReadFloatLane(In[4]), Mass = ReadFloatLane(In[5]);
    const float Px = ReadFloatLane(In[6]), Py = ReadFloatLane(In[7]), Pz = ReadFloatLane(In[8]);
    const float Vx = ReadFloatLane(In[9]), Vy = ReadFloatLane(In[10]), Vz = ReadFloatLane(In[11]);
    // A true division with a mass floor of its own, separate from the four-lane one.
    const float Q = Dt / std::max(Mass, ForceDragScalarMassFloor);
    const float X1 = Fx * Q + Vx, Y1 = Fy * Q + Vy, Z1 = Fz * Q + Vz;
    WriteLane(Out[6], Vx);
    WriteLane(Out[7], Vy);
    WriteLane(Out[8], Vz);
    float K = Drag * Dt;
    // A negative or NaN factor fails the comparison and becomes 0, meaning no drag; a large one
    // stops at the bound.
    K = K >= 0.0f ? std::min(K, ForceDragScalarFactorBound) : 0.0f;
    const float VxNew = X1 - X1 * K, VyNew = Y1 - Y1 * K, VzNew = Z1 - Z1 * K;
    WriteLane(Out[0], VxNew * Dt + Px);
    WriteLane(Out[1], VyNew * Dt + Py);
    WriteLane(Out[2], VzNew * Dt + Pz);
    WriteLane(Out[3], VxNew);
    WriteLane(Out[4], VyNew);
    WriteLane(Out[5], VzNew);
  }
}

ForceDragVariant ChooseForceDragVariant(const uint8_t* ConstantFlags, int32_t FlagCount) {
  // Inputs beyond the end of the flags count as varying per instance.
  const auto Constant = [&](int32_t Input) { return Input < FlagCount && ConstantFlags[Input] != 0; };
  // The four-lane bodies load position and velocity as streams, so a single constant among inputs
  // 6 to 11 forces the scalar body.
  for (int32_t Input = 6; Input < IntegrationInputs; ++Input) {
    if (Constant(Input)) return ForceDragVariant::Scalar;
  }
  const bool ForceU = Constant(1) && Constant(2) && Constant(3);
  const bool DragU = Constant(4);
  const bool MassU = Constant(5);
  // Force adds 4, drag 2 and mass 1 when they vary: varying force, constant drag and varying mass
  // give 4 + 0 + 1 = 5, the IUI body. All three varying give 7, the scalar body.
  const int32_t Index = (ForceU ? 0 : 4) + (DragU ? 0 : 2) + (MassU ? 0 : 1);
  return ForceDragVariant(Index);
}

VmBodyFunction ForceDragBody(ForceDragVariant Variant) {
  // The order must match the index built in ChooseForceDragVariant; the mask below keeps the
  // lookup within the eight entries.
  static constexpr VmBodyFunction Bodies[] = {
      &IntegrateForceDragUUU, &IntegrateForceDragUUI, &IntegrateForceDragUIU, &IntegrateForceDragUII,
      &IntegrateForceDragIUU, &IntegrateForceDragIUI, &IntegrateForceDragIIU, &IntegrateForceDragScalar,
  };
  return Bodies[int32_t(Variant) & 7];
}

// Inputs 0 to 3 are one vector and 4 to 7 the other: (1, 2, 3, 4) and (5, 6, 7, 8) give 5 + 12 +
// 21 + 32 = 70.
void Dot4Vm(VmContext& Context) {
  VmInputOperand In[8];
  VmOutputOperand Out[1];
  DecodeInputs(In, Context);
  DecodeOutputs(Out, Context);
  // A constant input is broadcast; a register is read four lanes at a time.
  const auto Load = [](VmInputOperand& Operand) {
    if (!Operand.IsRegister) return _mm_set1_ps(FirstFloat(Operand));
    const __m128 Value = _mm_loadu_ps(reinterpret_cast<const float*>(Operand.Address));
    Operand.Address += 16;
    return Value;
  };
  Store4 Result = StoreOf(Out[0]);
  const int32_t Groups = GroupCount(Context);
  for (int32_t g = 0; g < Groups; ++g) {
    __m128 A[8];
    for (int32_t k = 0; k < 8; ++k) A[k] = Load(In[k]);
    // The order of the additions affects the rounding of the result, so rearranging them can
    // change its last bits.
    __m128 Sum = _mm_mul_ps(A[4], A[0]);
    Sum = _mm_add_ps(Sum, _mm_mul_ps(A[1], A[5]));
    Sum = _mm_add_ps(Sum, _mm_mul_ps(A[6], A[2]));
    Sum = _mm_add_ps(Sum, _mm_mul_ps(A[7], A[3]));
    Result.Put(Sum);
  }
}

// Decodes no operands and writes no results, so outputs keep what they held.
void DoNothingVm(VmContext&) {}

void MatrixToQuaternionVm(VmContext& Context) {
  VmInputOperand In[16];
  VmOutputOperand Out[4];
  DecodeInputs(In, Context);
  DecodeOutputs(Out, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    float M[4][4];
    // Fills the matrix row by row: input 6 is M[1][2]. The fourth row and column are read to keep
    // the operands in order but do not enter the result.
    for (int32_t k = 0; k < 16; ++k) M[k / 4][k % 4] = ReadFloatLane(In[k]);
    float Q[4];
    const float Trace = M[0][0] + M[1][1] + M[2][2];
    if (Trace > 0.0f) {
      // A positive trace keeps the root's argument above 1. For the identity the trace is 3, R is
      // 0.5, the last component is 0.5 / 0.5 = 1 and the others are 0.
      const float R = ReciprocalSqrt(Trace + 1.0f);
      const float S = 0.5f * R;
      Q[0] = (M[1][2] - M[2][1]) * S;
      Q[1] = (M[2][0] - M[0][2]) * S;
      Q[2] = (M[0][1] - M[1][0]) * S;
      Q[3] = 0.5f / R;
    } else {
      // Otherwise the largest diagonal element leads, which keeps the root's argument away from 0.
      // The diagonal (1, -1, -1) picks I = 0, the argument is 4, R is 0.5 and Q[0] is 1.
      int32_t I = 0;
      if (M[1][1] > M[0][0]) I = 1;
      if (M[2][2] > M[I][I]) I = 2;
      static constexpr int32_t Next[3] = {1, 2, 0};
      const int32_t J = Next[I], K = Next[J];
      const float R = ReciprocalSqrt(M[I][I] - M[J][J] - M[K][K] + 1.0f);
      Q[I] = 0.5f / R;
      const float S = 0.5f * R;
      Q[3] = (M[J][K] - M[K][J]) * S;
      Q[J] = (M[I][J] + M[J][I]) * S;
      Q[K] = (M[I][K] + M[K][I]) * S;
    }
    for (int32_t k = 0; k < 4; ++k) WriteLane(Out[k], Q[k]);
  }
}

void EmitterLoopStateVm(VmContext& Context) {
  // These two lists are operand positions. Positions 7, 8, 10 and 11 are missing because they are
  // booleans, decoded separately.
  enum : int32_t { Dt, A, InitialState, Unused1, Unused2, InitialDuration, InitialDelay };
  enum : int32_t { LoopLimit = 9, State = 12, Requested, Age, LoopTime, LoopDuration, Delay, LoopCount, NormalisedAge };
  VmInputOperand In[20];
  VmOutputOperand Out[8];
  BoolIn Recompute, NoDelayAfterFirst, B, C;
  // The booleans sit among the other operands, so one loop decodes all twenty in their encoded
  // order; taking the booleans first would shift the rest.
  for (int32_t k = 0; k < 20; ++k) {
    if (k == 7) Recompute = DecodeBoolIn(Context);
    else if (k == 8) NoDelayAfterFirst = DecodeBoolIn(Context);
    else if (k == 10) B = DecodeBoolIn(Context);
    else if (k == 11) C = DecodeBoolIn(Context);
    else VmContext::DecodeInputOperand(In[k], Context);
  }
  DecodeOutputs(Out, Context);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const float DeltaTime = ReadFloatLane(In[Dt]);
    const int32_t AValue = ReadIntLane(In[A]);
    const int32_t Initial = ReadIntLane(In[InitialState]);
    In[Unused1].Address += 4 * In[Unused1].IsRegister;
    In[Unused2].Address += 4 * In[Unused2].IsRegister;
    const float StartDuration = ReadFloatLane(In[InitialDuration]);
    const float StartDelay = ReadFloatLane(In[InitialDelay]);
    const bool RecomputeDuration = Recompute.Next();
    const bool NoDelay = NoDelayAfterFirst.Next();
    const int32_t Limit = ReadIntLane(In[LoopLimit]);
    const bool BValue = B.Next(), CValue = C.Next();
    int32_t StateValue = ReadIntLane(In[State]);
    int32_t RequestedValue = ReadIntLane(In[Requested]);
    float AgeValue = ReadFloatLane(In[Age]);
    float Time = ReadFloatLane(In[LoopTime]);
    float Duration = ReadFloatLane(In[LoopDuration]);
    float CurrentDelay = ReadFloatLane(In[Delay]);
    int32_t Count = ReadIntLane(In[LoopCount]);
    float Normalised = ReadFloatLane(In[NormalisedAge]);

    // State 4 skips the whole update and its values pass through unchanged. The operands are read
    // before this test, so the next instance still finds its own lanes.
    if (StateValue != 4) {
      // An age of exactly 0 marks the first update. Loop time starts below zero by the delay: with
      // delay 1 and step 0.5 it goes from -1 to -0.5, and no loop is counted while it is negative.
      if (AgeValue == 0.0f) {
        Time = -StartDelay;
        Duration = StartDuration;
        CurrentDelay = StartDelay;
      }
      Time += DeltaTime;
      AgeValue += DeltaTime;
      // One long step can complete several loops: loop time 5 with duration 2 gives 2 loops and
      // leaves a time of 1.
      const int32_t Loops = SaturatingFloorToInt(Time / Duration);
      if (Loops >= 1) {
        Count = SaturatingAdd(Count, Loops);
        // Uses the duration the finished loops ran with, so it has to come before the duration is
        // replaced.
        Time -= float(Loops) * Duration;
        if (RecomputeDuration) Duration = StartDuration;
        if (NoDelay) CurrentDelay = 0.0f;
        Normalised = Time / Duration;
      }
      bool Final = false;
      // A limit of 0 or less means that the number of loops is not limited.
      if (Limit >= 1 && Count >= Limit && RequestedValue <= 1) {
        StateValue = 1;
        RequestedValue = 1;
      } else {
        if (RequestedValue == 0) StateValue = Initial;
        // A state of 0 blocks the change to 3 below.
        Final = StateValue == 0;
      }
      // Can still apply after the limit branch has set 1, and then raises both values to 3. The
      // tests on the requested value mean that neither branch lowers a higher request.
      if (!Final && (CValue || (AValue == 0 && BValue)) && RequestedValue <= 3) {
        StateValue = 3;
        RequestedValue = 3;
      }
    }
    // Outputs 0 to 7 follow the order of inputs 12 to 19, so the results line up with the state
    // inputs of a later call.
    WriteLane(Out[0], StateValue);
    WriteLane(Out[1], RequestedValue);
    WriteLane(Out[2], AgeValue);
    WriteLane(Out[3], Time);
    WriteLane(Out[4], Duration);
    WriteLane(Out[5], CurrentDelay);
    WriteLane(Out[6], Count);
    WriteLane(Out[7], Normalised);
  }
}

void SpawnRateVm(VmContext& Context) {
  VmInputOperand In[7];
  VmOutputOperand Out[6];
  DecodeInputs(In, Context);
  DecodeOutputs(Out, Context);
  BoolOut Valid = BoolOf(Out[0]);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const float DeltaTime = ReadFloatLane(In[0]);
    const float Rate = ReadFloatLane(In[1]);
    const float ScaleA = ReadFloatLane(In[2]);
    const float ScaleB = ReadFloatLane(In[3]);
    float Fraction = ReadFloatLane(In[4]);
    const float Switch = ReadFloatLane(In[5]);
    int32_t Value = ReadIntLane(In[6]);
    int32_t Count = 0;
    float Offset = 0.0f;
    float Interval = SpawnIntervalWhenOff;
    // When switched off nothing is spawned, but the fraction passes through unchanged and is there
    // when spawning resumes.
    if (Switch <= 0.0f) {
      Value = 0;
    } else {
      const float R = Rate * ScaleA * ScaleB;
      // Adds the fraction carried over from the last update: a combined rate of 30, step 0.05 and
      // fraction 0.25 give 1.75, so 1 is spawned and 0.75 is carried on.
      const float Q = R * DeltaTime + Fraction;
      Count = SaturatingFloorToInt(Q);
      Interval = 1.0f / R;
      // The time until the first spawn: (1 - 0.25) / 30 = 0.025. It needs the old fraction, so it
      // comes before the carry is updated.
      Offset = (1.0f - Fraction) * Interval;
      Fraction = Q - float(Count);
    }
    Valid.Put(true);
    WriteLane(Out[1], Fraction);
    WriteLane(Out[2], Count);
    WriteLane(Out[3], Offset);
    WriteLane(Out[4], Interval);
    WriteLane(Out[5], Value);
  }
}

void SpawnBurstVm(VmContext& Context) {
  VmInputOperand In[6];
  VmOutputOperand Out[5];
  DecodeInputs(In, Context);
  DecodeOutputs(Out, Context);
  BoolOut Passed = BoolOf(Out[0]);
  for (int32_t i = 0; i < Context.InstanceCount; ++i) {
    const float Window = ReadFloatLane(In[0]);
    In[1].Address += 4 * In[1].IsRegister;
    const float TimeA = ReadFloatLane(In[2]);
    const float TimeB = ReadFloatLane(In[3]);
    const int32_t CountIn = ReadIntLane(In[4]);
    const int32_t Value = ReadIntLane(In[5]);
    int32_t Count = 0;
    float Offset = 0.0f;
    // The window includes its start and excludes its end, so a time equal to TimeA is not counted
    // in this step. With TimeA 1.0, window 0.1 and TimeB 0.95 the burst fires at offset 0.05.
    if (TimeA - Window <= TimeB && TimeB < TimeA) {
      Count = CountIn;
      Offset = TimeB - (TimeA - Window);
    }
    // True while TimeB is still at or after TimeA, which includes the excluded end of the window.
    Passed.Put(TimeB >= TimeA);
    WriteLane(Out[1], Count);
    WriteLane(Out[2], Offset);
    WriteLane(Out[3], int32_t(0));
    WriteLane(Out[4], Value);
  }
}
