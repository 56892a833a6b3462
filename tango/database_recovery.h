#pragma once

// Before the control system's library opens the file database named by a
// -file= argument: the file as it was before an interrupted write is put back,
// and what was done is written to the server's error output.
void recover_database_file(int argc, char *argv[]);
