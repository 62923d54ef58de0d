// Must be refused: a quoted include found beside an application source
// would reach the virtual PC's memory past the application's headers.
#include "../platform/virtual_pc/memory.h"
