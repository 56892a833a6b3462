#pragma once

#include <ostream>

// The device class's properties, attributes and commands as lines of
// tab-separated fields, read from the same tables the server registers, so
// that its manual page is made from them:
//   property   NAME  DEFAULT  DESCRIPTION
//   attribute  NAME  TYPE  ACCESS  UNIT  DESCRIPTION
//   command    NAME  ARGUMENT-TYPE  RESULT-TYPE  LEVEL  DESCRIPTION
// TYPE is the Tango type name, with [N] for a spectrum of at most N items;
// ACCESS is read or read-write; LEVEL is operator or expert.
void print_supply_interface(std::ostream &out);
