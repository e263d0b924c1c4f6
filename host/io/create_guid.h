#pragma once
// CreateGuid: a new random 16-byte identifier (version 4 layout), distinct
// from every other one this process makes, never the zero Guid. Thread safe.
// GetKeyHash lets Guids key the hashed containers.
#include "host/io/format_version.h"
#include "core/containers/hashing.h"

Guid CreateGuid();

inline uint32_t GetKeyHash(const Guid& Id) { return HashCombine(HashCombine(Id.A, Id.B), HashCombine(Id.C, Id.D)); }
