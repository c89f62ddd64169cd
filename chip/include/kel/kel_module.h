// Load-time registration of the chip driver unit's types, and the type
// manifest the library carries.
#pragma once

#include <cstddef>

namespace Kel {

// The chip driver unit's initialiser; runs at load, before the agent unit's.
void kelSmModuleInit();
// The type manifest as the library carries it (names, each NUL-terminated).
const char* typeManifest();
std::size_t typeManifestSize();

}  // namespace Kel
