/*
 * Writes each property, attribute and command of the class as one line of tab-separated text,
 * taken from the class's tables and its command list without needing a device. Names,
 * descriptions, units and defaults pass through field(), since a tab or line end inside one would
 * split the record.
 */
#include "tango/interface_listing.h"

#include <memory>
#include <string>
#include <vector>

#include <tango.h>

#include "tango/orvex_supply.h"
#include "tango/orvex_supply_class.h"

namespace {
// One field: no tab or line end inside it.
std::string field(std::string text)
{
    for (char &c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

// A type outside the library's table of names is written as its number.
std::string type_name(long type)
{
    const long count = sizeof(Tango::CmdArgTypeName) / sizeof(Tango::CmdArgTypeName[0]);
    return type >= 0 && type < count ? Tango::CmdArgTypeName[type] : std::to_string(type);
}
} // namespace

void print_supply_interface(std::ostream &out)
{
    for (const SupplyPropertyInfo &p : supply_properties())
        out << "property\t" << field(p.name) << '\t' << field(p.fallback) << '\t' << field(p.description) << '\n';
    for (const SupplyAttrInfo &a : SUPPLY_ATTRS) {
        // A max_x of 0 marks a scalar and adds no brackets.
        std::string type = type_name(a.type);
        if (a.max_x > 0)
            type += '[' + std::to_string(a.max_x) + ']';
        out << "attribute\t" << field(a.name) << '\t' << type << '\t'
            << (a.write == Tango::READ_WRITE ? "read-write" : "read") << '\t' << field(a.unit) << '\t'
            << field(a.description) << '\n';
    }
    std::vector<Tango::Command *> commands;
    supply_commands(commands);
    for (Tango::Command *command : commands) {
        // The list holds bare pointers that this loop owns; each command is deleted at the end of
        // its turn.
        const std::unique_ptr<Tango::Command> owned(command);
        out << "command\t" << field(command->get_name()) << '\t' << type_name(command->get_in_type()) << '\t'
            << type_name(command->get_out_type()) << '\t'
            << (command->get_disp_level() == Tango::EXPERT ? "expert" : "operator") << '\t'
            << field(command->get_in_type_desc()) << '\n';
    }
}
