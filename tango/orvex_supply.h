#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <tango.h>

#include <QMap>
#include <QString>

#include "link/supply_link.h"
#include "tango/attribute_alarms.h"
#include "tango/current_limits.h"
#include "tango/device_state.h"

// The device's attributes, in the order of their table (orvex_supply_class.cpp).
enum class SupplyAttr {
    Current,
    Voltage,
    DcLinkVoltage,
    MosfetTemperature,
    ShuntTemperature,
    SlewRate,
    RampEnabled,
    StatusWord,
    Faults,
    Model,
    Firmware,
    Transport,
    LinkUp,
    FullAccess,
    Parameters,
    ParameterReport,
    CycleEnding,
    CycleReport,
};
constexpr int SUPPLY_ATTR_COUNT = static_cast<int>(SupplyAttr::CycleReport) + 1;

// How an attribute looks to clients, and which publications of the link refresh it.
struct SupplyAttrInfo // NOLINT(clang-analyzer-optin.performance.Padding): a fixed table, its fields in reading order
{
    SupplyAttr id;
    const char *name;
    long type; // Tango::DEV_DOUBLE, DEV_LONG, DEV_BOOLEAN, DEV_STRING
    Tango::AttrWriteType write;
    long max_x; // 0: a scalar; else a spectrum of at most this many items
    const char *unit;
    const char *format;
    const char *label;
    const char *description;
    const char *min_value; // empty: none
    const char *max_value;
    quint32 fields; // LinkField bits
};
extern const SupplyAttrInfo SUPPLY_ATTRS[SUPPLY_ATTR_COUNT];

// One supply as a Tango device. Its link thread polls the supply and pushes
// change and archive events of every readback and of State; client calls read
// the latest snapshot and hand commands to that thread.
class OrvexSupply final : public TANGO_BASE_CLASS, public SupplyLink::Listener
{
public:
    OrvexSupply(Tango::DeviceClass *device_class, const std::string &name);
    ~OrvexSupply() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;
    void read_attr_hardware(std::vector<long> &attr_list) override;

    // Client calls that may write the file database (a memorized attribute, an
    // attribute's configuration), each under the file's lock (database_file.h).
    void write_attributes(const Tango::AttributeValueList &values) override;
    void write_attributes_3(const Tango::AttributeValueList &values) override;
    void write_attributes_4(const Tango::AttributeValueList_4 &values, const Tango::ClntIdent &client) override;
    Tango::AttributeValueList_4 *write_read_attributes_4(
        const Tango::AttributeValueList_4 &values, const Tango::ClntIdent &client) override;
    Tango::AttributeValueList_5 *write_read_attributes_5(const Tango::AttributeValueList_4 &values,
        const Tango::DevVarStringArray &names, const Tango::ClntIdent &client) override;
    void set_attribute_config(const Tango::AttributeConfigList &config) override;
    void set_attribute_config_3(const Tango::AttributeConfigList_3 &config) override;
    void set_attribute_config_4(const Tango::AttributeConfigList_3 &config, const Tango::ClntIdent &client) override;
    void set_attribute_config_5(const Tango::AttributeConfigList_5 &config, const Tango::ClntIdent &client) override;

    void read_supply_attr(SupplyAttr id, Tango::Attribute &att);
    void write_supply_attr(SupplyAttr id, Tango::WAttribute &att);

    // The state machine: whether a client's command or attribute write may run
    // in the present state. A device that cannot run lets every request through
    // to be refused with the reason why.
    bool command_allowed(const std::string &command);
    bool write_allowed(SupplyAttr id);

    // Commands.
    void on();
    void off();
    void reset();
    void stop_ramp();
    void read_parameters();
    void write_parameters(const Tango::DevVarStringArray *lines);
    void unlock(Tango::DevString password);
    void lock();
    void cycle(const Tango::DevVarStringArray *arguments);
    void abort_cycle();

    // SupplyLink::Listener, on the link thread.
    void link_thread_started() override;
    void link_thread_ending() override;
    void published(const LinkSnapshot &snapshot, quint32 fields) override;

private:
    // What one attribute shows, kept here for the time the library needs the
    // pointers it is given: reads and pushes both fill it, under the device's monitor.
    struct Shown
    {
        Tango::DevDouble number = 0.0;
        Tango::DevLong integer = 0;
        Tango::DevBoolean flag = false;
        std::vector<std::string> texts;
        std::vector<Tango::DevString> pointers;
        Tango::AttrQuality quality = Tango::ATTR_INVALID;
        struct timeval at = {0, 0};

        bool pushed = false;
        Tango::AttrQuality pushed_quality = Tango::ATTR_INVALID;
        Tango::DevDouble pushed_number = 0.0;
        Tango::DevLong pushed_integer = 0;
        Tango::DevBoolean pushed_flag = false;
        std::vector<std::string> pushed_texts;
    };

    void read_properties();
    // Whether writing these attributes makes the library write the database.
    template <class Values> bool writes_memorized(const Values &values);
    void fill(SupplyAttr id, const LinkSnapshot &n);
    void set_on(Tango::Attribute &att, SupplyAttr id);
    bool push_if_changed(SupplyAttr id, const LinkSnapshot &n);
    // SlewRate's set value is the rate last read from the supply.
    void take_slew_rate_set_value(const LinkSnapshot &n);
    void push_state(const LinkSnapshot &n);
    Tango::DevState state_of(const LinkSnapshot &n) const;
    // The readbacks beyond the alarm or warning levels clients configured.
    QList<AttributeAlarm> attribute_alarms(const LinkSnapshot &n);
    // The state clients see: the link's, with the attributes' alarms.
    Tango::DevState shown_state(const LinkSnapshot &n);
    // The min_value and max_value of Current's configuration.
    AttributeLimits attribute_limits();
    // The disagreement of the two limits of Current, logged when it changes; empty when they agree.
    QString limits_disagreement();
    LinkSnapshot latest() const;
    std::shared_ptr<SupplyLink> running_link(const char *origin);
    // Runs a command of the link with this device's monitor let go, so that
    // the link thread can push its events while the caller waits.
    Result with_monitor_released(const std::function<Result()> &call);
    void check(const Result &r, const char *origin);
    // A command of the link, by the name clients know it under: refused on a
    // device that cannot run, waited for, its failure thrown.
    void run_command(const char *name, const std::function<Result(SupplyLink &)> &call);

    LinkSettings settings_;
    // The texts of the Cycle* properties by the parameter they give the default of.
    QMap<QString, QString> cycle_defaults_;
    QString config_problem_; // why the device cannot run; empty when it can
    bool over_limit_ = false; // not served: the process has no descriptors to spare for it
    bool holds_slot_ = false; // counted among the devices the process serves
    // Shared with the commands that wait on it, so that an Init or a shutdown
    // meanwhile never pulls it away from under them.
    std::shared_ptr<SupplyLink> link_;
    LinkSnapshot shown_; // the snapshot of the read in progress
    LinkSnapshot kept_reports_; // the last link's, for the reports of its runs
    std::array<Shown, SUPPLY_ATTR_COUNT> attrs_;
    Tango::DevState pushed_state_ = Tango::UNKNOWN;
    bool state_pushed_ = false;
    std::atomic<bool> pushing_{false};
    bool logged_up_ = false;
    QString logged_reason_;
    QString logged_attempt_;
    QString logged_limits_;
    std::unique_ptr<omni_thread::ensure_self> link_thread_self_;
};
