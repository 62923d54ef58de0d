// Must be refused: a quoted include found beside a compiler source would
// reach the door's application past the compiler's headers.
#include "../nodesearch/block_search.h"
