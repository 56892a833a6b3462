#pragma once

#include <string>
#include <vector>

#include <tango.h>

// A device property of the class: its name, what it sets, its default
// (empty: none, the device then needs it or does without).
struct SupplyPropertyInfo
{
    const char *name;
    const char *description;
    const char *fallback;
};
const std::vector<SupplyPropertyInfo> &supply_properties();

// Appends a new object of each of the device's commands, in the order a
// client lists them; the caller owns them.
void supply_commands(std::vector<Tango::Command *> &command_list);

// The device class OrvexSupply: its attributes, commands and properties, and
// the devices of the server's device list.
class OrvexSupplyClass : public Tango::DeviceClass
{
public:
    static OrvexSupplyClass *init(const char *name);
    static OrvexSupplyClass *instance();

protected:
    explicit OrvexSupplyClass(std::string name);

    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr *> &attributes) override;
    void device_factory(const Tango::DevVarStringArray *names) override;

private:
    static OrvexSupplyClass *the_class;
};
