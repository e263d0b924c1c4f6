/*
 * Builds seven sampler states from a constant table and hands them out by index. Each global
 * object queues its own GPU initialisation when constructed, and the device state is created later
 * in InitGpuSide, so a lookup before that returns an empty handle.
 */
#include "effects/providers/general/sampler_states.h"

#include "host/render/render_resource.h"

namespace {

// Columns are filter, then address U, V and W; the row number is the public index.
constexpr uint8_t SamplerCodes[GeneralSamplerStateCount][4] = {
    {1, 1, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}, {1, 0, 0, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}};

class SamplerStateResource final : public GpuResource {
 public:
  explicit SamplerStateResource(int32_t Index) : Index(Index) { EnqueueGpuResourceInit(this); }
  ~SamplerStateResource() override { ReleaseResource(); }
  void InitGpuSide() override {
    SharedResourceHandle Made = GpuDeviceInstance->CreateSamplerState(GetGeneralSamplerStateDescriptor(Index));
    State.MoveAssign(Made);
  }
  void ReleaseGpuSide() override { State.Release(); }

  const int32_t Index;
  SharedResourceHandle State;
};

SamplerStateResource GeneralSamplerStates[GeneralSamplerStateCount] = {
    SamplerStateResource(0), SamplerStateResource(1), SamplerStateResource(2), SamplerStateResource(3),
    SamplerStateResource(4), SamplerStateResource(5), SamplerStateResource(6)};

// Lookups return a reference, so an index out of range needs a lasting empty handle to refer to.
const SharedResourceHandle NoSamplerState;

}  // namespace

SamplerStateDescriptor GetGeneralSamplerStateDescriptor(int32_t Index) {
  SamplerStateDescriptor Descriptor;
  // An index out of range yields the default-constructed descriptor and leaves the table unread.
  if (Index < 0 || Index >= GeneralSamplerStateCount) return Descriptor;
  Descriptor.Filter = SamplerCodes[Index][0];
  Descriptor.AddressU = SamplerCodes[Index][1];
  Descriptor.AddressV = SamplerCodes[Index][2];
  Descriptor.AddressW = SamplerCodes[Index][3];
  Descriptor.MipBias = 0.0f;
  Descriptor.MinLevel = 0.0f;
  Descriptor.MaxLevel = GeneralSamplerMaxLevel;
  Descriptor.MaxAnisotropy = 1;
  Descriptor.BorderColor = 0;
  Descriptor.Comparison = 0;
  return Descriptor;
}

const SharedResourceHandle& GetGeneralSamplerState(int32_t Index) {
  if (Index < 0 || Index >= GeneralSamplerStateCount) return NoSamplerState;
  return GeneralSamplerStates[Index].State;
}
