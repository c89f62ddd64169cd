#include "vex/base.h"
