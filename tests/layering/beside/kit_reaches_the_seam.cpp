// Must be refused: a quoted include found beside a kit source would reach
// the virtual PC past the kit's headers.
#include "../platform/virtual_pc/seam.h"
