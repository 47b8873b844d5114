#include "odbc/odbc_driver_manager.h"

namespace odbc {

// Linked: the system loaded it with the executable.
bool DriverManagerLoads(std::string*) { return true; }

}  // namespace odbc
