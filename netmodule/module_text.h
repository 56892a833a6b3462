#pragma once

#include <QString>

// A dotted IPv4 address as the module's menu takes it: four decimal fields
// of one to three digits, each 0 to 255, and nothing else.
bool is_dotted_ipv4(const QString &text);

// The line that gives the module its second address: the first three
// dot-separated fields of the new address, then ".1" and CR LF
// ("10.0.0.7" gives "10.0.0.1\r\n").
QString dot_one_line(const QString &new_address);
