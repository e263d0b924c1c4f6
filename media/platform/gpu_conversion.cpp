/*
 * Sets up two samplers and three state objects during static initialisation and records a
 * conversion pass's shader parameters into a command list. Each resource ends in InitGpuSide,
 * which builds a descriptor byte by byte and stores the device's answer in State. The recording
 * methods read that State later, so a sampler whose State is still empty is left out of the pass.
 * Both public SetParameters methods go through the same helpers and differ in the textures they
 * record and in how the second sampler is chosen.
 */
#include "media/platform/gpu_conversion.h"

#include <cstring>

#include "host/startup/exit_list.h"

namespace {

MediaSamplerResource MediaFilteredSampler(1);
MediaSamplerResource MediaPointSampler(0);
MediaStateObject StateA(MediaStateKind::A);
MediaStateObject StateB(MediaStateKind::B);
MediaStateObject StateC(MediaStateKind::C);

void ReleaseAtExit(void* Resource) { static_cast<GpuResource*>(Resource)->ReleaseResource(); }

// Statics of one source file are initialised in the order they are written, so this must stay
// below the five objects whose addresses it hands out. The constant exists to run the lambda once;
// its value is not read.
[[maybe_unused]] const bool SamplersDeclared = [] {
  for (MediaSamplerResource* Sampler : {&MediaFilteredSampler, &MediaPointSampler}) {
    DeclareMediaSampler(*Sampler);
    RegisterExitStep(ReleaseAtExit, Sampler);
  }
  for (MediaStateObject* State : {&StateA, &StateB, &StateC}) {
    // State objects go straight to the queue, whereas DeclareMediaSampler first asks whether the
    // device is ready.
    EnqueueGpuResourceInit(State);
    RegisterExitStep(ReleaseAtExit, State);
  }
  return true;
}();

}  // namespace

MediaSamplerResource::~MediaSamplerResource() { ReleaseResource(); }

// The bytes are assembled in a zeroed array and copied over the whole descriptor, so whatever no
// field covers is zero. With FirstByte 1 the result begins 1, 1, 1, 1, has eight zero bytes, then
// 0.5f at offset 12 and the 64-bit 1 at offset 16; from offset 24 on it stays zero.
SamplerStateDescriptor MediaSamplerResource::MakeDescriptor(uint8_t FirstByte) {
  // Laid out as four bytes, two int32 0, the bias, the int64 1 and a byte 0.
  uint8_t Bytes[sizeof(SamplerStateDescriptor)] = {};
  const uint8_t Head[4] = {FirstByte, 1, 1, 1};
  const int32_t Zero = 0;
  const int64_t One = 1;
  std::memcpy(Bytes, Head, 4);
  std::memcpy(Bytes + 4, &Zero, 4);
  std::memcpy(Bytes + 8, &Zero, 4);
  std::memcpy(Bytes + 12, &MediaSamplerBias, 4);
  std::memcpy(Bytes + 16, &One, 8);
  SamplerStateDescriptor Descriptor;
  std::memcpy(&Descriptor, Bytes, sizeof(Descriptor));
  return Descriptor;
}

void MediaSamplerResource::InitGpuSide() {
  // Without a device State keeps its former value and nothing reports it; RecordSampler copes by
  // testing State.
  if (GpuDeviceInstance) State = GpuDeviceInstance->CreateSamplerState(MakeDescriptor(FirstByte));
}

MediaSamplerResource& GetMediaFilteredSampler() { return MediaFilteredSampler; }
MediaSamplerResource& GetMediaPointSampler() { return MediaPointSampler; }

void DeclareMediaSampler(MediaSamplerResource& Sampler) {
  if (IsGpuDeviceReady()) {
    Sampler.InitResource();
  } else {
    EnqueueGpuResourceInit(&Sampler);
  }
}

MediaStateObject::~MediaStateObject() { ReleaseResource(); }

RasterizerStateDescriptor MediaStateObject::MakeDescriptorA() {
  struct Layout {
    uint16_t First = 2;
    int32_t Second = 0;
    int32_t Third = 0;
    uint16_t Fourth = 1;
  } Fields;
  // With four-byte alignment for int32_t the fields sit at offsets 0, 4, 8 and 12 and the size is
  // 16. They are copied one at a time because copying Fields whole would also bring along its
  // padding, bytes 2 to 3 and 14 to 15, whose content is unspecified.
  static_assert(sizeof(Layout) == sizeof(RasterizerStateDescriptor));
  RasterizerStateDescriptor Descriptor;  // zero, padding included
  std::memcpy(Descriptor.Bytes + offsetof(Layout, First), &Fields.First, 2);
  std::memcpy(Descriptor.Bytes + offsetof(Layout, Second), &Fields.Second, 4);
  std::memcpy(Descriptor.Bytes + offsetof(Layout, Third), &Fields.Third, 4);
  std::memcpy(Descriptor.Bytes + offsetof(Layout, Fourth), &Fields.Fourth, 2);
  return Descriptor;
}

DepthStencilStateDescriptor MediaStateObject::MakeDescriptorC() {
  DepthStencilStateDescriptor Descriptor;
  const uint8_t Head[8] = {0, 7, 0, 7, 0, 0, 0, 0};
  const int32_t Seven = 7;
  const uint16_t Mask = 0xFFFF;
  std::memcpy(Descriptor.Bytes, Head, 8);
  std::memcpy(Descriptor.Bytes + 8, &Seven, 4);
  // Both bytes of the mask are 0xFF, so bytes 12 and 13 read the same in either byte order.
  std::memcpy(Descriptor.Bytes + 12, &Mask, 2);
  return Descriptor;
}

// Uses the device without testing it, so a caller must have made sure that it exists, as
// InitGpuSide does.
SharedResourceHandle MediaStateObject::CreateStateB() {
  GpuDeviceInstance->NoteBlendCreatorCall(&MediaStateObject::CreateStateB);
  return GpuDeviceInstance->CreateBlendState(BlendStateDescriptor{});
}

void MediaStateObject::InitGpuSide() {
  if (!GpuDeviceInstance) return;
  switch (Kind) {
    case MediaStateKind::A: State = GpuDeviceInstance->CreateRasterizerState(MakeDescriptorA()); break;
    case MediaStateKind::B: State = CreateStateB(); break;
    case MediaStateKind::C: State = GpuDeviceInstance->CreateDepthStencilState(MakeDescriptorC()); break;
  }
}

MediaStateObject& GetMediaStateObject(MediaStateKind Kind) {
  switch (Kind) {
    case MediaStateKind::A: return StateA;
    case MediaStateKind::B: return StateB;
    // C leaves the switch for the common return, which gives the function a result on each path; a
    // value outside the enum would get StateC too.
    case MediaStateKind::C: break;
  }
  return StateC;
}

// Meant for a row vector (r, g, b, 1) multiplied from the left: elements 0, 5 and 10 scale, 12 to
// 14 add the offset, and 15 keeps the fourth component at 1. With the video-range constants,
// 16/255 becomes 16/219 - 16/219 = 0 and 235/255 becomes 235/219 - 16/219 = 1.
void BuildMediaColorTransform(float Scale, float Offset, float Out[16]) {
  for (int32_t i = 0; i < 16; ++i) Out[i] = 0.0f;
  Out[0] = Out[5] = Out[10] = Scale;
  Out[12] = Out[13] = Out[14] = Offset;
  Out[15] = 1.0f;
}

void MediaConversionShader::Construct(MediaConversionShader& Shader, const CompiledProgramInitializer& Initializer) {
  ShaderObject::ConstructBase(&Shader, Initializer);
  Shader.FirstTexture = Shader.SecondTexture = Shader.FirstSampler = Shader.SecondSampler = {};
  Shader.TransformMatrix = Shader.ConversionFlag = {};
  // Stands in when the initializer brings no parameter map, so the binds below need no null test.
  // It is static because Map only refers to it.
  static const ShaderParameterMap Empty{};
  const ShaderParameterMap& Map = Initializer.Parameters ? *Initializer.Parameters : Empty;
  ShaderResourceParameter::Bind(Shader.FirstTexture, Map, FirstTextureName, 0);
  ShaderResourceParameter::Bind(Shader.SecondTexture, Map, SecondTextureName, 0);
  ShaderResourceParameter::Bind(Shader.FirstSampler, Map, FirstSamplerName, 0);
  ShaderResourceParameter::Bind(Shader.SecondSampler, Map, SecondSamplerName, 0);
  ShaderParameter::Bind(Shader.TransformMatrix, Map, TransformMatrixName, 0);
  ShaderParameter::Bind(Shader.ConversionFlag, Map, ConversionFlagName, 0);
}

void MediaConversionShader::RecordTexture(GpuCommandList& List, const ShaderResourceParameter& Parameter,
                                          const GpuTexture* Texture) const {
  // Only the parameter is tested: a shader that does not use the texture gets no command, while a
  // null Texture is still recorded.
  if (Parameter.NumResources > 0) List.AppendCommand(GpuSetTextureCommand{this, Parameter.BaseIndex, Texture});
}

void MediaConversionShader::RecordSampler(GpuCommandList& List, const ShaderResourceParameter& Parameter,
                                          const MediaSamplerResource& Sampler) const {
  const auto* State = GetGpuResource<GpuSamplerState>(Sampler.State);
  if (Parameter.NumResources == 0 || !State) return;
  List.AppendCommand(GpuSetSamplerCommand{this, Parameter.BaseIndex, State});
}

void MediaConversionShader::RecordTransformAndFlag(GpuCommandList& List, uint8_t Flag) const {
  float Transform[16];
  BuildMediaColorTransform(MediaVideoRangeScale, MediaVideoRangeOffset, Transform);
  GpuCommandList::SetShaderParameterMatrix(List, this, TransformMatrix, Transform, 0);
  // The value is passed by address, so the single byte is first widened to a full 32-bit variable;
  // the address of Flag itself would have just one valid byte behind it.
  const uint32_t Widened = Flag;
  GpuCommandList::SetShaderParameterScalar(List, this, ConversionFlag, &Widened, 0);
}

void MediaConversionShader::SetParametersTwoTextures(GpuCommandList& List, const GpuTexture* First,
                                                     const GpuTexture* Second, uint8_t Flag,
                                                     uint8_t Filtered) const {
  RecordTexture(List, FirstTexture, First);
  RecordTexture(List, SecondTexture, Second);
  RecordSampler(List, FirstSampler, GetMediaPointSampler());
  // Filtered affects this sampler alone; the first texture is read with the point sampler whatever
  // the caller passes.
  RecordSampler(List, SecondSampler, Filtered ? GetMediaFilteredSampler() : GetMediaPointSampler());
  RecordTransformAndFlag(List, Flag);
}

// SecondTexture gets no command here, yet both samplers are recorded, the second one filtered
// without a choice.
void MediaConversionShader::SetParametersOneTexture(GpuCommandList& List, const GpuTexture* Texture,
                                                    uint8_t Flag) const {
  RecordTexture(List, FirstTexture, Texture);
  RecordSampler(List, FirstSampler, GetMediaPointSampler());
  RecordSampler(List, SecondSampler, GetMediaFilteredSampler());
  RecordTransformAndFlag(List, Flag);
}
