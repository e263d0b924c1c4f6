#pragma once
// Video frame conversion on the GPU: the two samplers made at start-up, the
// three further state objects, the conversion shader's six parameters and
// how one pass records them into a command list.
//
// A sampler or state object is made at once when the GPU device is ready;
// otherwise its resource waits for the device (EnqueueGpuResourceInit) and
// is made on the render side once the device exists. Descriptor bytes that
// carry no field are zero, so the device receives the same bytes each time.
#include <cstdint>

#include "host/render/render_commands.h"
#include "host/render/render_device.h"
#include "host/render/render_programs.h"
#include "host/render/render_resource.h"
#include "host/tasks/shared_resource.h"

// The sampler's level term, as the sampler descriptor carries it.
inline constexpr float MediaSamplerBias = 0.5f;
// Video-range colour expanded to full range: rgb' = rgb * Scale + Offset.
inline constexpr float MediaVideoRangeScale = 255.0f / 219.0f;
inline constexpr float MediaVideoRangeOffset = -16.0f / 219.0f;

// A sampler of the conversion pass: filtered (first byte 1) or point (0).
class MediaSamplerResource final : public GpuResource {
 public:
  explicit MediaSamplerResource(uint8_t FirstByte) : FirstByte(FirstByte) {}
  ~MediaSamplerResource() override;
  static SamplerStateDescriptor MakeDescriptor(uint8_t FirstByte);
  void InitGpuSide() override;
  void ReleaseGpuSide() override { State.Release(); }

  SharedResourceHandle State;

 private:
  uint8_t FirstByte;
};

MediaSamplerResource& GetMediaFilteredSampler();
MediaSamplerResource& GetMediaPointSampler();
// The start-up step of one sampler: its state at once when the device is
// ready, else the resource queued for the device.
void DeclareMediaSampler(MediaSamplerResource& Sampler);

enum class MediaStateKind : uint8_t { A, B, C };

// One state object of the conversion passes: A a rasterizer state, B a
// blend state its own routine describes, C a depth-stencil state.
class MediaStateObject final : public GpuResource {
 public:
  explicit MediaStateObject(MediaStateKind Kind) : Kind(Kind) {}
  ~MediaStateObject() override;
  static RasterizerStateDescriptor MakeDescriptorA();
  static DepthStencilStateDescriptor MakeDescriptorC();
  // The blend state of B (a creator routine: it describes and creates it).
  static SharedResourceHandle CreateStateB();
  void InitGpuSide() override;
  void ReleaseGpuSide() override { State.Release(); }

  SharedResourceHandle State;

 private:
  MediaStateKind Kind;
};

MediaStateObject& GetMediaStateObject(MediaStateKind Kind);

// The 4 x 4 colour transform (row-major, offset in the fourth row).
void BuildMediaColorTransform(float Scale, float Offset, float Out[16]);

// The conversion shader's parameters, bound by name at construction.
class MediaConversionShader final : public ShaderObject {
 public:
  static constexpr const char16_t* FirstTextureName = u"FirstTexture";
  static constexpr const char16_t* SecondTextureName = u"SecondTexture";
  static constexpr const char16_t* FirstSamplerName = u"FirstSampler";
  static constexpr const char16_t* SecondSamplerName = u"SecondSampler";
  static constexpr const char16_t* TransformMatrixName = u"TransformMatrix";
  static constexpr const char16_t* ConversionFlagName = u"ConversionFlag";

  static void Construct(MediaConversionShader& Shader, const CompiledProgramInitializer& Initializer);

  // Two source textures (the second sampled filtered when Filtered is set).
  void SetParametersTwoTextures(GpuCommandList& List, const GpuTexture* First, const GpuTexture* Second,
                                uint8_t Flag, uint8_t Filtered) const;
  void SetParametersOneTexture(GpuCommandList& List, const GpuTexture* Texture, uint8_t Flag) const;

  ShaderResourceParameter FirstTexture;
  ShaderResourceParameter SecondTexture;
  ShaderResourceParameter FirstSampler;
  ShaderResourceParameter SecondSampler;
  ShaderParameter TransformMatrix;
  ShaderParameter ConversionFlag;

 private:
  void RecordTexture(GpuCommandList& List, const ShaderResourceParameter& Parameter, const GpuTexture* Texture) const;
  void RecordSampler(GpuCommandList& List, const ShaderResourceParameter& Parameter,
                     const MediaSamplerResource& Sampler) const;
  void RecordTransformAndFlag(GpuCommandList& List, uint8_t Flag) const;
};

// A render-target description for a conversion pass, empty.
struct MediaRenderTargetView {
  const GpuTexture* Texture = nullptr;
  int32_t MipIndex = 0;
  int32_t ArraySlice = -1;  // all slices
  uint8_t LoadAction = 0;
  uint8_t StoreAction = 0;
};
struct RenderTargetSetInfo {
  MediaRenderTargetView ColorTargets[8];
  int32_t ColorTargetCount = 0;
  bool ClearColor = false;
  MediaRenderTargetView ResolveTargets[8];
  bool HasDepthTarget = false;
  const void* DepthTarget = nullptr;
  const void* DepthResolve = nullptr;
  bool ClearDepth = false;
  const void* ShadingRateTarget = nullptr;
};
