/*
 * Describes this kind of device to the Tango library and builds its commands, attributes and
 * devices through the factory methods the library calls. Attributes and properties are rows of
 * tables that attribute_factory and the class constructor walk; supply_commands builds the
 * commands one by one. A client request arrives at a small adapter object shared by the devices of
 * the class, which forwards it to the device by attribute id or member pointer. Writes and
 * commands first ask that device through is_allowed. Values and the link live in the device, so
 * the adapters hold only what was fixed when they were built.
 */
#include "tango/orvex_supply_class.h"

#include <cstring>

#include "commands/readback_table.h"
#include "tango/event_defaults.h"
#include "tango/orvex_supply.h"

// The rows follow the order of SupplyAttr, and each also carries its id, which is what the
// adapters pass to the device. The array has a fixed size: a row too many does not compile, but a
// row too few does, leaving a last entry with a null name. The readbacks take their names from
// READBACKS, so the two tables cannot drift apart. A row with max_x above 0 has to be Tango::READ,
// because SpectrumAttr forwards no writes.
const SupplyAttrInfo SUPPLY_ATTRS[SUPPLY_ATTR_COUNT] = {
    {SupplyAttr::Current, READBACKS[int(Quantity::Current)].tango_attribute, Tango::DEV_DOUBLE, Tango::READ_WRITE, 0,
        "A", "%9.4f", "Output current",
        "Read: the output current measured by the supply. Write: the set-point, within CurrentMin and CurrentMax "
        "and within min_value and max_value where set; "
        "sent at once, or as a ramp at the slew rate while RampEnabled is true (State MOVING until the readback "
        "is within RampTolerance of it).",
        "", "", FIELD_CURRENT | FIELD_MOTION},
    {SupplyAttr::Voltage, READBACKS[int(Quantity::Voltage)].tango_attribute, Tango::DEV_DOUBLE, Tango::READ, 0, "V",
        "%8.3f", "Output voltage", "The output voltage measured by the supply.", "", "", FIELD_VOLTAGE},
    {SupplyAttr::DcLinkVoltage, READBACKS[int(Quantity::DcLink)].tango_attribute, Tango::DEV_DOUBLE, Tango::READ, 0,
        "V", "%6.1f", "DC link voltage", "The supply's DC link voltage, to a tenth of a volt.", "", "", FIELD_DC_LINK},
    {SupplyAttr::MosfetTemperature, READBACKS[int(Quantity::TempMosfet)].tango_attribute, Tango::DEV_DOUBLE,
        Tango::READ, 0, "degC", "%5.1f", "MOSFET temperature",
        "The temperature of the output MOSFETs, to a tenth of a degree.", "", "", FIELD_TEMP_MOSFET},
    {SupplyAttr::ShuntTemperature, READBACKS[int(Quantity::TempShunt)].tango_attribute, Tango::DEV_DOUBLE, Tango::READ,
        0, "degC", "%5.1f", "Shunt temperature", "The temperature of the current shunt, to a tenth of a degree.", "",
        "", FIELD_TEMP_SHUNT},
    {SupplyAttr::SlewRate, "SlewRate", Tango::DEV_DOUBLE, Tango::READ_WRITE, 0, "A/s", "%3.0f", "Slew rate",
        "The rate of a ramp, a whole number of amperes per second; read from the supply when the link comes up "
        "and after each write.",
        "0", "100", FIELD_SLEW_RATE},
    {SupplyAttr::RampEnabled, "RampEnabled", Tango::DEV_BOOLEAN, Tango::READ_WRITE, 0, "", "", "Ramp enabled",
        "Whether a write of Current is sent as a ramp (true) or at once (false). A setting of the device: nothing "
        "is sent when it changes.",
        "", "", FIELD_MOTION},
    {SupplyAttr::StatusWord, "StatusWord", Tango::DEV_LONG, Tango::READ, 0, "", "0x%02X", "Status word",
        "The supply's status word: 0x01 output on, 0x02 DC bulk warning, 0x04 DC link, 0x08 MOSFET "
        "over-temperature, 0x10 shunt over-temperature, 0x20 magnet fault, 0x40 over-current, 0x80 crowbar.",
        "", "", FIELD_STATUS},
    {SupplyAttr::Faults, "Faults", Tango::DEV_STRING, Tango::READ, 8, "", "%s", "Faults",
        "Every fault of the status word, highest first, then the DC bulk warning.", "", "", FIELD_STATUS},
    {SupplyAttr::Model, "Model", Tango::DEV_STRING, Tango::READ, 0, "", "%s", "Model",
        "The model the supply reports when the link comes up.", "", "", FIELD_IDENTITY},
    {SupplyAttr::Firmware, "Firmware", Tango::DEV_STRING, Tango::READ, 0, "", "%s", "Firmware",
        "The firmware version the supply reports when the link comes up.", "", "", FIELD_IDENTITY},
    {SupplyAttr::Transport, "Transport", Tango::DEV_STRING, Tango::READ, 0, "", "%s", "Transport",
        "The transport of the link: tcp or udp; none while the link is down.", "", "", FIELD_LINK},
    {SupplyAttr::LinkUp, "LinkUp", Tango::DEV_BOOLEAN, Tango::READ, 0, "", "", "Link up",
        "Whether the link to the supply is up. The device reconnects on its own after a drop.", "", "", FIELD_LINK},
    {SupplyAttr::FullAccess, "FullAccess", Tango::DEV_BOOLEAN, Tango::READ, 0, "", "", "Full parameter access",
        "Whether the supply accepted the access password (Unlock), so that every parameter cell is written.", "", "",
        FIELD_ACCESS},
    {SupplyAttr::Parameters, "Parameters", Tango::DEV_STRING, Tango::READ, 31, "", "%s", "Parameters",
        "The parameter cells of the last ReadParameters, one \"row:value\" line per cell read.", "", "",
        FIELD_PARAMETERS},
    {SupplyAttr::ParameterReport, "ParameterReport", Tango::DEV_STRING, Tango::READ, 64, "", "%s", "Parameter report",
        "What the last parameter run did: a summary line, then one line per cell that was skipped, refused, "
        "failed or read back different from what was written.",
        "", "", FIELD_REPORT},
    {SupplyAttr::CycleEnding, "CycleEnding", Tango::DEV_STRING, Tango::READ, 0, "", "%s", "Cycling run",
        "none before any cycling run, running while one goes on, then how the last one ended: reached, aborted, "
        "fault, output-off, timed-out, left-path, refused, unreadable or link-lost.",
        "", "", FIELD_CYCLE},
    {SupplyAttr::CycleReport, "CycleReport", Tango::DEV_STRING, Tango::READ, 0, "", "%s", "Cycling report",
        "What the cycling run under way does now, else how the last one ended: the reason, where the current "
        "stands, whether the ramp was stopped and the slew rate restored.",
        "", "", FIELD_CYCLE},
};

namespace {
// The library hands every adapter a plain DeviceImpl. The cast is unchecked and holds because
// device_factory creates nothing but OrvexSupply for this class.
OrvexSupply *supply(Tango::DeviceImpl *device)
{
    return static_cast<OrvexSupply *>(device);
}

// Tango's standard_unit is the factor that turns a value into SI units, and
// display_unit the factor into the unit shown: numbers, not unit texts. Amperes
// and volts are SI already; degrees Celsius are kelvin less an offset, which no
// factor gives, so they declare none.
const char *standard_unit_factor(const char *unit)
{
    // For "A", "V" and "A/s" the result is "1"; for "degC" it is null, which describe takes as
    // leave standard_unit undeclared.
    return std::strcmp(unit, "degC") == 0 ? nullptr : "1";
}

// Turns one table row into the attribute's default configuration. An empty text in the row means
// not declared, and its setter is skipped so that the library's own default stays. These are
// defaults only: a value configured for a device in the database takes precedence.
void describe(Tango::Attr *attr, const SupplyAttrInfo &info)
{
    Tango::UserDefaultAttrProp p;
    p.set_label(info.label);
    p.set_description(info.description);
    // RampEnabled, for one, has an empty unit and so gets neither factor. A temperature gets its
    // unit and display_unit but no standard_unit.
    if (*info.unit) {
        p.set_unit(info.unit);
        if (const char *factor = standard_unit_factor(info.unit))
            p.set_standard_unit(factor);
        // Set for every attribute that has a unit, degrees Celsius included, since the value is
        // shown in the very unit it is read in.
        p.set_display_unit("1");
    }
    if (*info.format)
        p.set_format(info.format);
    // SlewRate declares "0" and "100" here, so the library itself refuses a write of 101 before
    // write_supply_attr is reached. Current declares neither, since its limits come from each
    // device's properties and configuration.
    if (*info.min_value)
        p.set_min_value(info.min_value);
    if (*info.max_value)
        p.set_max_value(info.max_value);
    // Null for an attribute without event defaults, whose thresholds and archive period then stay
    // undeclared.
    if (const EventDefaults *events = event_defaults_of(info.name)) {
        p.set_event_abs_change(events->abs_change);
        p.set_archive_event_abs_change(events->archive_abs_change);
        p.set_archive_event_period(events->archive_period_ms);
    }
    // Has to come last: the attribute takes over what p holds at this call, and p is gone when the
    // function returns.
    attr->set_default_properties(p);
}

// Adapter for the rows with max_x 0, both the read-only and the writable ones. One object serves
// all devices of the class, so the device comes in with each call and no value may be stored here.
class ScalarAttr : public Tango::Attr
{
public:
    explicit ScalarAttr(const SupplyAttrInfo &info)
        : Tango::Attr(info.name, info.type, info.write)
        , id(info.id)
    {
    }
    void read(Tango::DeviceImpl *device, Tango::Attribute &att) override { supply(device)->read_supply_attr(id, att); }
    void write(Tango::DeviceImpl *device, Tango::WAttribute &att) override
    {
        supply(device)->write_supply_attr(id, att);
    }
    bool is_allowed(Tango::DeviceImpl *device, Tango::AttReqType request) override
    {
        // Reads pass in every state; only a write is put to the device's state machine. When this
        // returns false the library refuses the request and write is not called.
        return request == Tango::READ_REQ || supply(device)->write_allowed(id);
    }

private:
    // Picks the attribute inside the device; the device methods never need the name.
    const SupplyAttr id;
};

// Adapter for the rows with max_x above 0, which are arrays of texts. It overrides neither write
// nor is_allowed, so it suits read-only attributes whose reading no state forbids.
class SpectrumAttr : public Tango::SpectrumAttr
{
public:
    explicit SpectrumAttr(const SupplyAttrInfo &info)
        : Tango::SpectrumAttr(info.name, info.type, info.write, info.max_x)
        , id(info.id)
    {
    }
    void read(Tango::DeviceImpl *device, Tango::Attribute &att) override { supply(device)->read_supply_attr(id, att); }

private:
    const SupplyAttr id;
};

// A command without argument or result.
class PlainCommand : public Tango::Command
{
public:
    using Action = void (OrvexSupply::*)();
    // The description goes into the library's text for the input argument, although there is none,
    // and the output text stays empty. The level is OPERATOR for every command of this type.
    PlainCommand(const char *name, Action action, const char *description)
        : Tango::Command(name, Tango::DEV_VOID, Tango::DEV_VOID, description, "", Tango::OPERATOR)
        , action(action)
    {
    }
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &) override
    {
        (supply(device)->*action)();
        // The library expects an Any even from a command without result; insert() makes the empty
        // one and the caller frees it. If the action throws, this line is not reached and the
        // client gets the error.
        return insert();
    }
    bool is_allowed(Tango::DeviceImpl *device, const CORBA::Any &) override
    {
        // Asks by the name the command was registered under, so a command renamed in
        // supply_commands must be renamed in command_allowed as well.
        return supply(device)->command_allowed(get_name());
    }

private:
    // One command object is shared by all devices of the class, so it keeps which method to call
    // but not on which device.
    const Action action;
};

// A command that takes an array of texts and returns nothing.
class TextsCommand : public Tango::Command
{
public:
    using Action = void (OrvexSupply::*)(const Tango::DevVarStringArray *);
    TextsCommand(const char *name, Action action, const char *description, Tango::DispLevel level)
        : Tango::Command(name, Tango::DEVVAR_STRINGARRAY, Tango::DEV_VOID, description, "", level)
        , action(action)
    {
    }
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in) override
    {
        // Only borrowed: the array belongs to the Any, so the pointer must not be kept beyond this
        // call. If the argument has another type, extract throws and the action does not run.
        const Tango::DevVarStringArray *texts = nullptr;
        extract(in, texts);
        (supply(device)->*action)(texts);
        return insert();
    }
    bool is_allowed(Tango::DeviceImpl *device, const CORBA::Any &) override
    {
        return supply(device)->command_allowed(get_name());
    }

private:
    const Action action;
};

// A type of its own because it is the one command that takes a single text, which neither
// PlainCommand nor TextsCommand can pass on.
class UnlockCommand : public Tango::Command
{
public:
    UnlockCommand()
        : Tango::Command("Unlock", Tango::DEV_STRING, Tango::DEV_VOID,
            "The access password of the supply. Never logged or kept; refused when the supply refuses it.", "",
            Tango::EXPERT)
    {
    }
    CORBA::Any *execute(Tango::DeviceImpl *device, const CORBA::Any &in) override
    {
        Tango::DevString password = nullptr;
        extract(in, password);
        // The text goes straight on to the device, and this object, which outlives the call,
        // stores no copy of it.
        supply(device)->unlock(password);
        return insert();
    }
    bool is_allowed(Tango::DeviceImpl *device, const CORBA::Any &) override
    {
        return supply(device)->command_allowed(get_name());
    }
};
} // namespace

// The device properties with their descriptions and default texts. An empty default means there is
// none to offer: Address must be given, and the Cycle* properties may stay unset.
const std::vector<SupplyPropertyInfo> &supply_properties()
{
    // Built once, at the first call, and kept until the process ends, so the reference handed out
    // stays valid.
    static const std::vector<SupplyPropertyInfo> properties = {
        {"Address", "The supply's IP address, or a host name looked up at every connect (required).", ""},
        {"Port", "The supply's port, TCP and UDP.", "10001"},
        {"Transport", "auto (TCP for up to 3 s, then UDP), tcp or udp.", "auto"},
        {"TimeoutMs", "The time allowed for one wait for reply data, 10 to 1000 ms.", "50"},
        {"PollPeriodMs", "The period of the poll of the status, current and voltage, 10 to 60000 ms.", "100"},
        {"SlowPollPeriodMs",
            "The period of the poll of the DC link and the temperatures, 10 to 60000 ms; at most every poll.", "1000"},
        {"CurrentMin", "The lowest set-point the device sends, in A.", "-10"},
        {"CurrentMax", "The highest set-point the device sends, in A.", "10"},
        {"RelockWord", "The word sent as the password by Lock; the supply is expected to refuse it.", "Tavol"},
        {"RampTolerance", "A ramp has arrived when the readback is this close to the set-point, in A.", "0.05"},
        {"CycleUpper", "The default upper current of Cycle, in A.", ""},
        {"CycleLower", "The default lower current of Cycle, in A.", ""},
        {"CycleCycles", "The default number of cycles of Cycle.", ""},
        {"CycleHold", "The default hold of Cycle at both ends, in s.", ""},
        {"CycleHoldUpper", "The default hold of Cycle at the upper current, in s.", ""},
        {"CycleHoldLower", "The default hold of Cycle at the lower current, in s.", ""},
        {"CycleFinal", "The default set-point Cycle ends at, in A.", ""},
        {"CycleApproach", "The default side Cycle approaches the set-point from: below or above.", ""},
        {"CycleTolerance", "The default tolerance of Cycle's legs, in A.", ""},
        {"CycleSlewRate", "The default slew rate of Cycle, whole A/s; unset: the rate in force.", ""},
    };
    return properties;
}

// Appends to the list, which already holds the library's own State, Status and Init. The objects
// are created with new and belong to the device class, which deletes them. The display level only
// tells client tools in which view to show a command; whether it may run is decided by is_allowed.
void supply_commands(std::vector<Tango::Command *> &command_list)
{
    command_list.push_back(new PlainCommand("On", &OrvexSupply::on,
        "Switches the output on. Returns once the status word was read again, so State is the new one."));
    command_list.push_back(new PlainCommand("Off", &OrvexSupply::off,
        "Switches the output off; allowed in every state. Returns once the status word was read again."));
    command_list.push_back(new PlainCommand("Reset", &OrvexSupply::reset,
        "Resets the latched faults: the way out of FAULT. Returns once the status word was read again."));
    command_list.push_back(new PlainCommand("StopRamp", &OrvexSupply::stop_ramp, "Holds a ramp where it stands."));
    command_list.push_back(new PlainCommand("ReadParameters", &OrvexSupply::read_parameters,
        "Reads the 31 parameter cells into Parameters. Returns once the run has begun; State RUNNING meanwhile, "
        "the outcome in ParameterReport."));
    command_list.push_back(new TextsCommand("WriteParameters", &OrvexSupply::write_parameters,
        "Parameter lines \"row:value\", one per cell to write (cells 0 to 30). Refused while the output is on. "
        "Cells closed without the access password are skipped; every written cell is read back. Returns once "
        "the run has begun; State RUNNING meanwhile, the outcome in ParameterReport.",
        Tango::EXPERT));
    command_list.push_back(new UnlockCommand());
    command_list.push_back(
        new PlainCommand("Lock", &OrvexSupply::lock, "Gives up full parameter access by sending the relock word."));
    command_list.push_back(new TextsCommand("Cycle", &OrvexSupply::cycle,
        "Standardises the magnet: \"name=value\" texts of upper, lower, cycles, hold (or hold-upper and "
        "hold-lower), final, approach (below or above), tolerance and slew; what is left out comes from the "
        "Cycle* properties. Every current within CurrentMin and CurrentMax, else nothing is sent. Returns once "
        "the run has begun; State MOVING meanwhile, how it ended in CycleEnding, CycleReport and Status.",
        Tango::OPERATOR));
    command_list.push_back(new PlainCommand("Abort", &OrvexSupply::abort_cycle,
        "Ends the cycling run under way: the ramp stopped, the output left as it is, the slew rate restored."));
}

OrvexSupplyClass *OrvexSupplyClass::the_class = nullptr;

// Registers the properties with the library so that configuration tools can list and explain them.
// This sets no property of any device.
OrvexSupplyClass::OrvexSupplyClass(std::string name)
    : Tango::DeviceClass(name)
{
    std::string type = name;
    set_type(type);
    for (const SupplyPropertyInfo &p : supply_properties()) {
        // Named copies, because the library takes these texts as non-const std::string references,
        // to which a const char * does not bind. For Port the default "10001" is passed along; for
        // Address the default is empty and the shorter call is used.
        std::string property = p.name;
        std::string description = p.description;
        std::string fallback = p.fallback;
        if (fallback.empty())
            add_wiz_dev_prop(property, description);
        else
            add_wiz_dev_prop(property, description, fallback);
        // The same name on the class gives the default of every device that does not set it.
        add_wiz_class_prop(property, description);
    }
}

// Creates the single class object at the first call. Later calls return that same object and
// ignore the name they are given.
OrvexSupplyClass *OrvexSupplyClass::init(const char *name)
{
    if (!the_class)
        the_class = new OrvexSupplyClass(name);
    return the_class;
}

// Null until init has run, since it does not create the object itself.
OrvexSupplyClass *OrvexSupplyClass::instance()
{
    return the_class;
}

void OrvexSupplyClass::command_factory()
{
    supply_commands(command_list);
}

// Builds one adapter per table row and hands it to the library, which owns it from then on. A new
// row in SUPPLY_ATTRS is therefore enough to publish an attribute, unless it is to be memorized.
void OrvexSupplyClass::attribute_factory(std::vector<Tango::Attr *> &attributes)
{
    for (const SupplyAttrInfo &info : SUPPLY_ATTRS) {
        // Model has max_x 0 and becomes a ScalarAttr; Faults has 8 and becomes a SpectrumAttr of
        // at most 8 texts. Both branches are cast because the two pointer types have no common
        // type for the conditional operator.
        Tango::Attr *attr = info.max_x == 0 ? static_cast<Tango::Attr *>(new ScalarAttr(info))
                                            : static_cast<Tango::Attr *>(new SpectrumAttr(info));
        describe(attr, info);
        // Memorizing has two parts: set_memorized has the library store each written value, and
        // set_memorized_init decides whether the stored value is written to the device again at
        // start. Because of the storing, a client's write of such an attribute can also write the
        // database.
        if (info.id == SupplyAttr::RampEnabled) {
            // Kept in the database, so that a restart keeps the operator's choice.
            attr->set_memorized();
            attr->set_memorized_init(true);
        }
        if (info.id == SupplyAttr::Current) {
            // The last set-point sent is kept as the set value across restarts,
            // but never sent at start: the supply keeps its own.
            attr->set_memorized();
            attr->set_memorized_init(false);
        }
        attributes.push_back(attr);
    }
}

// Creates and exports the devices one after the other, in the order of the names. The device joins
// device_list, through which the class owns it, before it is exported.
void OrvexSupplyClass::device_factory(const Tango::DevVarStringArray *names)
{
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        const std::string name = (*names)[i].in();
        device_list.push_back(new OrvexSupply(this, name));
        // With a database server, clients find the device through the address stored there.
        // Without a database, or with a file as database, nothing can look it up, so it is
        // exported under its own name and clients address it by that.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
            export_device(device_list.back());
        else
            export_device(device_list.back(), name.c_str());
    }
}
