/*
 * Defines the reflected texture and vector field classes under one script path and lists their
 * size and format fields; resources, samplers, bounds and CPU data stay unlisted.
 */
#include "host/render/texture.h"

#include "host/objects/field_declarations.h"

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(Texture2D, u"/Script/Host", 0,
    REFLECTED_FIELD(SizeX)
    REFLECTED_FIELD(SizeY))

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(RenderTargetTexture, u"/Script/Host", 0,
    REFLECTED_FIELD(ExplicitFormat)
    REFLECTED_FIELD(FormatSetting))

DEFINE_REFLECTED_CLASS(VolumeTexture, u"/Script/Host", 0)

DEFINE_REFLECTED_CLASS_WITH_MEMBERS(VectorField, u"/Script/Host", 0,
    REFLECTED_FIELD(SizeX)
    REFLECTED_FIELD(SizeY)
    REFLECTED_FIELD(SizeZ))
