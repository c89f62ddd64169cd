// Heap blocks in use by the whole process, counted by this program's
// replacement of the global operator new and delete, so that the campaign can
// show memory does not grow with the length of its run.
#pragma once

#include <cstdint>

namespace Campaign {

std::uint64_t heapBlocksInUse();

}  // namespace Campaign
