// Must not compile: the board's interface knows nothing of the caller's line.
#include "platform/host/board/drop_file.h"
#include "platform/host/line/lines.h"
