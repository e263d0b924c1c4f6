#pragma once
// Texts that the host modules' start-up declarations and the code that reads
// their globals both take from here, so that a reader finds a declared name,
// key or setting under the text it expects. Only texts that someone outside
// the declaring module reads are here; every other declared text is the
// declaring module's own.
//
// Names compare ignoring letter case (host/text/names.h), so a name made from the
// 8-bit form equals one made from the UTF-16 form of the same text.

// The attribute names under which the editable mesh registers and finds its
// standard attributes and the mesh conversion looks them up. The start-up
// declarations of two modules hold them as 8-bit name constants (the vertex
// instance's and the polygon's normal and tangent share one text).
namespace MeshAttributeNames {
inline constexpr const char* Position = "Position";
inline constexpr const char* CornerSharpness = "CornerSharpness";
inline constexpr const char* TextureCoordinate = "TextureCoordinate";
inline constexpr const char* Normal = "Normal";
inline constexpr const char* Tangent = "Tangent";
inline constexpr const char* BinormalSign = "BinormalSign";
inline constexpr const char* Color = "Color";
inline constexpr const char* IsHard = "IsHard";
inline constexpr const char* CreaseSharpness = "CreaseSharpness";
inline constexpr const char* Binormal = "Binormal";
inline constexpr const char* Center = "Center";
inline constexpr const char* MaterialSlotName = "MaterialSlotName";
inline constexpr const char* MaterialAssetName = "MaterialAssetName";
inline constexpr const char* SectionFlagA = "SectionFlagA";
inline constexpr const char* SectionFlagB = "SectionFlagB";
}  // namespace MeshAttributeNames

// The names of the platform table's reference keys, which the platform
// feature tests compare with an entry's key: the key of an entry that
// describes no platform is the name of the empty text, the empty name, whose
// word is EmptyPlatformIdentity (host/render/platform_features.h); the other marks
// the host's own stand-in platform.
namespace PlatformKeyNames {
inline constexpr const char* EmptyEntry = "";
inline constexpr const char* StandIn = "StandInPlatform";
}  // namespace PlatformKeyNames

// The name the effects component passes to a host query (subsystem 4 of the
// effects); no reader of it is built here yet.
namespace HostQueryNames {
inline constexpr const char16_t* ShaderPlatform = u"ShaderPlatformOfLevel";
}  // namespace HostQueryNames

// The fixed path of the package of reflected objects that two host modules
// look up; one literal name key of the host's earlier modules keeps it too.
namespace ReflectedPackagePaths {
inline constexpr const char16_t* HostModules = u"/Script/HostModules";
}  // namespace ReflectedPackagePaths

// Module names that registrations share with other declarations (keys,
// names, display texts) and that start-up does not load by name; those it
// loads are HostModuleNames (host/startup/host_steps.h).
namespace SharedModuleNames {
inline constexpr const char16_t* Gui = u"Gui";
inline constexpr const char16_t* AudioCore = u"AudioCore";
inline constexpr const char16_t* NavigationAndPathing = u"NavigationAndPathing";
inline constexpr const char16_t* SequenceEditorUi = u"SequenceEditorUi";
}  // namespace SharedModuleNames
