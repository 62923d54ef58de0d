// The kit's own headers and the PC's interface are the kit's to include.
#include "doorkit/door.h"
#include "platform/pc.h"
