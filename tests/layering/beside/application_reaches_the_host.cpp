// Must be refused: a quoted include found beside an application source
// would reach the host past the application's headers.
#include "../platform/host/host_pc.h"
