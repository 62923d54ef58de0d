// Must be refused: a quoted include found beside a kit source would reach
// the host's lines past the kit's headers.
#include "../platform/host/line/lines.h"
