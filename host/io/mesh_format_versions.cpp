/*
 * Defines the keys and registers them with their newest versions during static initialisation.
 */
#include "host/io/mesh_format_versions.h"

const Guid AttributeArrayFormatVersion{0x6D415276u, 0x1A2B0001u, 0x9E01C3D5u, 0x00000030u};
const Guid ManagedArrayFormatVersion{0x6D415276u, 0x1A2B0002u, 0x9E01C3D5u, 0x00000010u};
const Guid TriangleRecordFormatVersion{0x6D415276u, 0x1A2B0003u, 0x9E01C3D5u, 0x00000038u};

namespace {

// Initialising this constant runs the lambda before main. The keys are constants defined above it,
// so they already hold their values when Register copies them.
[[maybe_unused]] const bool MeshFormatsRegistered = [] {
  FormatVersion::Register(&AttributeArrayFormatVersion, AttributeArrayLatestVersion, u"Attribute array format");
  FormatVersion::Register(&ManagedArrayFormatVersion, ManagedArrayLatestVersion, u"Managed array format");
  FormatVersion::Register(&TriangleRecordFormatVersion, TriangleRecordLatestVersion, u"Triangle record format");
  return true;
}();

}  // namespace
