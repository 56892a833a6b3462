#pragma once

#include <QString>

// The version this program was built as, read from its embedded text
// resources ":/files/version" and ":/files/buildnumber" (read_version_string).
QString program_version();
