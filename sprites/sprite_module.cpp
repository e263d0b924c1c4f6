/*
 * Defines the module's names and settings and registers its format version and the module itself
 * during static initialisation. The plane is not loaded at that point: the registered factory
 * makes the module object, and its Startup reads the plane from the configuration.
 */
#include "sprites/sprite_module.h"

#include <new>

#include "sprites/sprite_plane.h"

const Guid SpriteFormatVersionKey{0x5b1e2c47u, 0x8d3f4a09u, 0xa61c0e7bu, 0x2f94d3e8u};

namespace {

bool RegisterSpriteFormatVersion() {
  FormatVersion::Register(&SpriteFormatVersionKey, SpriteFormatVersionLatest, u"SpriteModuleFormatVersion");
  return true;
}
// Exists for its initialiser, which performs the registration; the value is not read.
[[maybe_unused]] const bool SpriteFormatVersionRegistered = RegisterSpriteFormatVersion();

// Only the address is used, to identify the registrant.
uint8_t SpriteModuleRegistrant = 0;

}  // namespace

InternedName BaseTextureParameterName(u"SpriteTexture");
InternedName AdditionalTextureParameterName(u"SpriteAdditionalTexture");
InternedName FlipbookSubobjectName(u"FlipbookComponent");

SettingHolder<int32_t> SpriteDrawFlagSetting(
    DeclareInt32Setting(u"sprites.DrawFlag", 1, u"Not 0: new sprite proxies pass draw flag bit 0 to what they draw"));
SettingHolder<int32_t> SpriteVertexBufferSetting(
    DeclareInt32Setting(u"sprites.VertexBuffers", 1,
                        u"Not 0: new sprite proxies keep vertices in GPU buffers and draw render batches; "
                        u"0: they rebuild a dynamic mesh in every view"));

// Gives only the two settings bits; SpriteProxyReverseCullingFlag has to be added by the caller.
uint32_t SpriteProxyFlagsFromSettings() {
  uint32_t Flags = 0;
  if (SpriteDrawFlagSetting.GetForCurrentThread() != 0) Flags |= SpriteProxyDrawFlag;
  if (SpriteVertexBufferSetting.GetForCurrentThread() != 0) Flags |= SpriteProxyVertexBufferFlag;
  return Flags;
}

void SpriteModule::Startup() { SpritePlane::Load(); }

// Returns null if the allocation fails, because of the nothrow form.
ModuleInterface* CreateSpriteModule(void*) { return new (std::nothrow) SpriteModule(); }

const int32_t SpriteModuleRegistrationIndex =
    RegisterModule(&SpriteModuleRegistrant, SpriteModuleName, &CreateSpriteModule);
