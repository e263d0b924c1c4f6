#pragma once
// Start-up declarations of the sprite module: its name constants, the two
// settings that steer how sprite proxies draw, its data-format version and
// its module registration (the module object loads the sprite plane).
#include <cstdint>

#include "host/io/format_version.h"
#include "host/startup/modules.h"
#include "host/text/names.h"
#include "host/startup/setting_holder.h"

// The format version every stored object of the module declares.
inline constexpr int32_t SpriteFormatVersionLatest = 17;
// Versions at which the stored layouts changed: data saved below each one
// is upgraded after it is loaded.
namespace SpriteFormat {
inline constexpr int32_t TileMapObjects = 3;       // below: the component held the map inline
inline constexpr int32_t FlagsOnAssets = 7;        // below: object flag 8 is set after load
inline constexpr int32_t SpriteMaterialSlots = 8;  // below: a sprite component's own material
inline constexpr int32_t FlipbookMaterialSlots = 10;
inline constexpr int32_t TileSetGridFields = 15;   // below: legacy tile-set fields
inline constexpr int32_t ColorsInSrgb = 17;        // below: colours stored linear
}  // namespace SpriteFormat
extern const Guid SpriteFormatVersionKey;

// Material parameter of a section's texture, and the prefix of its
// additional textures (numbered from 1).
extern InternedName BaseTextureParameterName;
extern InternedName AdditionalTextureParameterName;
// Name of the flipbook component of the animated-sprite scene object.
extern InternedName FlipbookSubobjectName;

// Not 0: new sprite proxies set draw flag bit 0.
extern SettingHolder<int32_t> SpriteDrawFlagSetting;
// Not 0: new sprite proxies keep their vertices in GPU buffers (flag bit 2).
extern SettingHolder<int32_t> SpriteVertexBufferSetting;

// Proxy flag bits taken from the settings when a proxy is made.
inline constexpr uint32_t SpriteProxyDrawFlag = 1u << 0;
inline constexpr uint32_t SpriteProxyVertexBufferFlag = 1u << 2;
// Proxy flag bit taken from the component: it is drawn mirrored.
inline constexpr uint32_t SpriteProxyReverseCullingFlag = 1u << 1;
// The flags of a proxy created now on the calling thread.
uint32_t SpriteProxyFlagsFromSettings();

// The module object: its start-up loads the sprite plane.
class SpriteModule : public ModuleInterface {
 public:
  void Startup() override;
};
ModuleInterface* CreateSpriteModule(void* Registrant);
// The registration index of the module (in the process's module registry).
extern const int32_t SpriteModuleRegistrationIndex;
