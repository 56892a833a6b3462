#pragma once

#include <memory>

#include "tango/database_file.h"

// Before the control system's library opens the file database named by a
// -file= argument: the file as it was before an interrupted write is put back,
// and what was done is written to the server's error output. The library
// rewrites the file while the server starts: the access returned holds the
// file as one write until it is let go, once the server has started (null
// without a file database).
std::unique_ptr<database_file::Access> recover_database_file(int argc, char *argv[]);
