// Must not compile: the kit reaches the PC only through platform::Pc.
#include "doorkit/door.h"
#include "platform/virtual_pc/virtual_pc.h"
