// Start-up declarations of the editable mesh module, in order.
#include "mesh/editable/editable_mesh.h"

// 1. The format version of the editable mesh's own data.
const Guid EditableMeshFormatVersion{0x6D455D11u, 0x4E3A0001u, 0xB7C21F08u, 0x00000003u};

namespace {
[[maybe_unused]] const bool EditableMeshFormatRegistered = [] {
  FormatVersion::Register(&EditableMeshFormatVersion, EditableMeshLatestVersion, u"Editable mesh format");
  return true;
}();
}  // namespace
