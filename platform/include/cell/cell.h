// This supervisor's cell. Cell-relative paths live under "cell/<id>/".
#pragma once

#include "vex/base.h"

namespace Cell {

Vex::U32 cellId();
// Set by the platform configuration (the host's options, a test).
void cellIdIs(Vex::U32 id);
Vex::String8 path(const Vex::String8& path, Vex::U32 cell);  // cell 0: this supervisor's

}  // namespace Cell
