// Load-time registration of the library's types.
#pragma once

#include <cstddef>

namespace Kel {

// The chip driver unit's initialiser; runs at load, before the agent unit's.
void kelSmModuleInit();
// The agent unit's initialiser.
void kelAgentModuleInit();
// The type manifest as the library carries it (names, each NUL-terminated).
const char* typeManifest();
std::size_t typeManifestSize();

}  // namespace Kel
