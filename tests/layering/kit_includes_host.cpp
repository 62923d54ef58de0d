// Must not compile: the kit knows nothing of the host's lines.
#include "doorkit/door.h"
#include "platform/host/line/lines.h"
