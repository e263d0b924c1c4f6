#pragma once
// The reflected serialisation: an object's (or a struct's) declared fields
// saved and loaded by name and kind, so that data stays readable when fields
// are added, removed or reordered.
//
// Stored form of a struct: for each stored field (inherited first, transient
// fields left out) a uint32 tag, a 24-bit hash of the field's name above an
// 8-bit kind code (bit 7 of the code: a static array), then the value; a
// tag 0 ends the list. Numbers, booleans and enums (as int64) are stored
// bare; every other kind, and every static array, stores an int32 byte
// count before its value, so that a reader can pass over it.
// Values: names, strings and object paths in the archive's String form,
// display texts and soft references by the archive's own operations, object
// and weak references as the path of the object ("" for null), structs as
// a nested field list, type references as the class path or struct name
// in the String form ("" for null; a name no type has loads as null),
// dynamic arrays (and sets, in slot order) as the element kind code, the
// count and the elements, maps as the key and value kind codes, the count
// and the pairs.
//
// Loading checks everything against the declared fields before writing: a
// tag that names no field, or names one of another kind (or another element
// kind, or static array dimension, or an enum value the enum does not
// declare), is passed over with the archive's error flag set, never written
// into any field (while the archive tolerates unknown fields, Archive::
// SetToleratesUnknownFields, a tag naming no field is passed over without
// the flag); counts are checked before anything is allocated. A stored
// object path that names no loaded object loads as null. After an error
// the caller discards what was loaded, as after any archive error.
#include <cstdint>

#include "host/io/archive.h"
#include "host/objects/fields.h"
#include "host/io/format_version.h"

// The format version of what the host's reflected serialisation and its
// archive operations store (field classes are stored from version 4 on).
inline constexpr Guid HostFieldFormatVersionKey{0x6A3D2E51u, 0x41C94F07u, 0x9B2D8C13u, 0x5E7A0F24u};
inline constexpr int32_t HostFieldFormatVersionLatest = 4;

// Reads or writes the declared fields of the instance of Struct at Data.
void SerializeReflectedFields(Archive& Ar, const ReflectedStruct* Struct, void* Data);

// A reflected struct on its own.
template <typename T>
void SerializeReflectedStruct(Archive& Ar, T& Value) {
  SerializeReflectedFields(Ar, T::StaticStruct(), &Value);
}
