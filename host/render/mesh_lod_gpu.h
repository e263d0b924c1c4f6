#pragma once
// The graphics side of a mesh level as the mesh drawing paths read it: its
// index buffer and one vertex buffer per stream, made from the level's data,
// and the four stream descriptions a vertex factory binds over them.
//
// Streams (per vertex): position, three floats (12 bytes); tangent frame,
// the tangent then the normal, four signed-normalised components each (8
// bytes for both at 8 bits, 16 at 16 bits); texture coordinates, the
// level's channels side by side (8 bytes a channel at full precision, 4 as
// halves); colour, four bytes.
//
// Threads: render side only (the level's buffers are made and read there).
#include <cstdint>

#include "core/containers/dyn_array.h"
#include "host/render/vertex_factory.h"

class MeshLodResource;

// Makes the level's index and vertex buffers from its data, once (the
// first drawing path that needs them on the render side): a level whose
// buffers exist is left as it is. Without a device nothing is made. The
// buffers go with the level.
void InitMeshLodGpuBuffers(MeshLodResource& Lod);

// The level's streams over its buffers (a null Buffer: the level has no
// such stream, or its buffers were not made).
VertexStreamComponent GetMeshLodPositionStream(const MeshLodResource& Lod);
// The tangent (X) and the normal (Z) halves of the tangent frames.
void GetMeshLodTangentStreams(const MeshLodResource& Lod, VertexStreamComponent& TangentX,
                              VertexStreamComponent& TangentZ);
// One stream per texture-coordinate channel, at most MaxChannels.
void GetMeshLodTexCoordStreams(const MeshLodResource& Lod, int32_t MaxChannels,
                               InlineDynArray<VertexStreamComponent, 4>& Out);
VertexStreamComponent GetMeshLodColorStream(const MeshLodResource& Lod);
