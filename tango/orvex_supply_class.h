#pragma once

#include <string>
#include <vector>

#include <tango.h>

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
