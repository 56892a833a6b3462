/*
 * Presents one supply as a Tango device. Reads go from the link's latest snapshot through fill()
 * into the slots of attrs_ and on to the library; commands and most writes go through
 * run_command() to the link. The link's thread calls published(), which fills the same slots under
 * the device's monitor and pushes events, so a call that waits for the link must first let go of
 * that monitor. init_device() starts a link only if the properties hold up and a descriptor place
 * is free; otherwise config_problem_ keeps the reason and the device stays in FAULT.
 */
#include "tango/orvex_supply.h"

#include <chrono>
#include <cstring>
#include <iostream>

#include "tango/current_limits.h"
#include "tango/cycle_arguments.h"
#include "tango/database_file.h"
#include "tango/fd_limit.h"
#include "tango/state_machine.h"

namespace {
// Microseconds since the epoch, split for the library: 1500000 gives 1 s and 500000 us. Zero or
// less stands for no known time and gives the present.
timeval time_of(qint64 us)
{
    if (us <= 0)
        us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
    timeval t;
    t.tv_sec = static_cast<time_t>(us / 1000000);
    t.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return t;
}

std::string text(const QString &s)
{
    return s.toStdString();
}

// The library's reason for each outcome a client may see.
const char *reason_of(Outcome outcome)
{
    // There is no default case, so that a compiler can warn when an outcome is added without a
    // reason; the return after the switch serves a value that matches no case.
    switch (outcome) {
    case Outcome::Ok:
        return "OrvexSupply_Ok";
    case Outcome::NoLink:
        return "OrvexSupply_LinkDown";
    case Outcome::NoReply:
        return "OrvexSupply_NoReply";
    case Outcome::Unparsable:
        return "OrvexSupply_BadReply";
    case Outcome::Refused:
        return "OrvexSupply_Refused";
    case Outcome::BadArgument:
        return "OrvexSupply_BadArgument";
    }
    return "OrvexSupply_Failed";
}

// A property as text; absent gives the default.
QString property_text(Tango::DbData &data, const char *name, const QString &fallback, bool *given = nullptr)
{
    for (Tango::DbDatum &d : data) {
        if (d.name != name)
            continue;
        // A property that is there but empty counts as absent and gives the fallback.
        if (d.is_empty())
            break;
        std::vector<std::string> values;
        d >> values;
        if (given)
            *given = true;
        // A property of several items becomes one text with single spaces between them: "a" and
        // "b" give "a b".
        QStringList parts;
        for (const std::string &v : values)
            parts << QString::fromStdString(v);
        return parts.join(QLatin1Char(' ')).trimmed();
    }
    if (given)
        *given = false;
    return fallback;
}

// Text that is not a decimal int leaves *value alone, so a setting passed in keeps its default.
// Base 10 also refuses a prefix such as 0x.
bool whole_number(const QString &text, int *value)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (ok)
        *value = v;
    return ok;
}

// Like whole_number(), leaves *value alone on failure. The decimal mark is a point whatever the
// locale.
bool real_number(const QString &text, double *value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok)
        *value = v;
    return ok;
}

// These names are asked of the database in one call. A property that is read below but not listed
// here would not be found in the answer and would silently keep its default.
const char *const PROPERTY_NAMES[] = {
    "Address",
    "Port",
    "Transport",
    "TimeoutMs",
    "PollPeriodMs",
    "SlowPollPeriodMs",
    "CurrentMin",
    "CurrentMax",
    "RelockWord",
    "RampTolerance",
};

// Every attribute looks at the link's state too: a link that goes down invalidates the readbacks.
quint32 fields_of(SupplyAttr id)
{
    // The enumeration's value is the index into SUPPLY_ATTRS, so the rows of that table must keep
    // the order of SupplyAttr.
    return SUPPLY_ATTRS[static_cast<int>(id)].fields | FIELD_LINK;
}

const char *name_of(SupplyAttr id)
{
    return SUPPLY_ATTRS[static_cast<int>(id)].name;
}

// The alarm and warning levels clients configured on a numeric attribute of type T.
template <class T> AlarmLevels levels_of(Tango::Attribute &att)
{
    AlarmLevels levels;
    // Only a level that is configured is asked for; the others stay empty in levels. T has to be
    // the attribute's own data type for the library's getters to accept it.
    const auto &configured = att.is_alarmed();
    T v{};
    if (configured.test(Tango::Attribute::min_level)) {
        att.get_min_alarm(v);
        levels.min_alarm = v;
    }
    if (configured.test(Tango::Attribute::max_level)) {
        att.get_max_alarm(v);
        levels.max_alarm = v;
    }
    if (configured.test(Tango::Attribute::min_warn)) {
        att.get_min_warning(v);
        levels.min_warning = v;
    }
    if (configured.test(Tango::Attribute::max_warn)) {
        att.get_max_warning(v);
        levels.max_warning = v;
    }
    return levels;
}
} // namespace

OrvexSupply::OrvexSupply(Tango::DeviceClass *device_class, const std::string &name)
    : TANGO_BASE_CLASS(device_class, name.c_str())
{
    // Within a constructor this call reaches the function of this class, never an override in a
    // derived one.
    init_device();
}

OrvexSupply::~OrvexSupply()
{
    // The link's thread calls back into this object, so it has to be stopped before the members it
    // uses are destroyed.
    delete_device();
}

// Runs at construction and again at each Init, after the library has called delete_device(). What
// the last run left behind is set afresh here, while kept_reports_ is carried over to the new
// link.
void OrvexSupply::init_device()
{
    INFO_STREAM << "OrvexSupply::init_device() " << device_name << std::endl;
    read_properties();
    over_limit_ = false;
    for (Shown &s : attrs_)
        s = Shown();
    // The first push_state() of this run then sends State even if it equals the last one sent.
    state_pushed_ = false;
    logged_up_ = false;
    logged_reason_.clear();
    logged_attempt_.clear();

    // Pushed with the library's own checking, so that the thresholds of the
    // attribute configuration (abs_change, rel_change, archive_period) apply.
    for (const SupplyAttrInfo &info : SUPPLY_ATTRS) {
        // The first true says that the device pushes this event itself, so that a client can
        // subscribe without the library polling the attribute.
        set_change_event(info.name, true, true);
        set_archive_event(info.name, true, true);
    }
    // State is not a row of SUPPLY_ATTRS and needs its own calls.
    set_change_event("State", true, true);
    set_archive_event("State", true, true);

    // The limits of Current stay where the site keeps them; a disagreement is said, not mended.
    logged_limits_.clear();
    // Called for the warning it logs; dev_status() asks for the text again. With a configuration
    // problem the limits in settings_ may be incomplete and are not compared.
    if (config_problem_.isEmpty())
        limits_disagreement();

    // Without a link the device still answers: link_ stays null, latest() makes up a snapshot with
    // the reason, and running_link() refuses the commands with it.
    if (!config_problem_.isEmpty()) {
        ERROR_STREAM << device_name << " cannot run: " << text(config_problem_) << std::endl;
        set_state(Tango::FAULT);
        return;
    }
    // A link holds descriptors: beyond the process's limit it would leave no
    // room for the clients of every device.
    if (!holds_slot_ && !process_device_slots().take()) {
        // The shortage is kept as a configuration problem, so State and the commands treat it as
        // they do a wrong property; over_limit_ only changes the advice that dev_status() gives.
        config_problem_ = descriptor_shortage_text(process_descriptor_limit());
        over_limit_ = true;
        std::cerr << "OrvexSupply: " << device_name << " cannot be served: " << text(config_problem_) << std::endl;
        set_state(Tango::FAULT);
        return;
    }
    holds_slot_ = true;
    // Set before the link starts, because published() drops whatever arrives while it is false.
    pushing_ = true;
    link_ = std::make_shared<SupplyLink>(settings_, this);
    // Handed over before start(), so that the earlier reports are in place when the link begins to
    // run.
    link_->keep_reports(kept_reports_);
    link_->start();
}

void OrvexSupply::delete_device()
{
    // Cleared first, so that a publication beginning after this returns at once and does not ask
    // for the monitor. One already past that test may still be waiting for it, which is why the
    // stop below lets the monitor go.
    pushing_ = false;
    if (link_) {
        // The link thread may wait for this monitor to push a last event.
        const std::shared_ptr<SupplyLink> link = link_;
        // The lambda works on its own share of the link, which therefore outlives the wait even if
        // link_ changes while the monitor is free.
        with_monitor_released([link] {
            link->stop();
            return Result();
        });
        // An Init keeps what the last runs reported.
        kept_reports_ = link_->snapshot();
        // Dropped only now: the snapshot above needs the link, and is taken after stop() so that
        // it covers the run up to its end.
        link_.reset();
    }
    // The place is given back after the link has stopped, since until then its descriptors may
    // still be open. holds_slot_ keeps a second call, such as the destructor's, from giving the
    // same place back twice.
    if (holds_slot_) {
        process_device_slots().give_back();
        holds_slot_ = false;
    }
}

// Fills settings_ and cycle_defaults_, each value from the device's property, else from the
// class's, else from the built-in default. Faults do not throw: they end up in config_problem_,
// which is empty when the device can run.
void OrvexSupply::read_properties()
{
    config_problem_.clear();
    // Back to the defaults, including ramp_enabled, so a value written to RampEnabled does not
    // outlast an Init.
    settings_ = LinkSettings();
    cycle_defaults_.clear();
    Tango::DbData data;
    for (const char *name : PROPERTY_NAMES)
        data.push_back(Tango::DbDatum(name));
    for (const char *name : cycle::PLAN_NAMES)
        data.push_back(Tango::DbDatum(text(cycle_property_name(name))));
    // In a server run without a database all the data stay empty; Address then counts as not set,
    // and the device reports that.
    if (Tango::Util::_UseDb) {
        try {
            // Held over both reads below and released at the end of the try block.
            const database_file::Access reading(database_file::Kind::Read);
            get_db_device()->get_property(data);
            // What a device does not set, its class may give for every device.
            Tango::DbData class_data;
            // Built in the order of data, so that one index means the same property in both lists
            // when they are merged.
            for (const Tango::DbDatum &d : data)
                class_data.push_back(Tango::DbDatum(d.name));
            get_device_class()->get_db_class()->get_property(class_data);
            for (std::size_t i = 0; i < data.size(); ++i)
                if (data[i].is_empty() && !class_data[i].is_empty())
                    data[i] = class_data[i];
        } catch (Tango::DevFailed &e) {
            // After a failed read the device does not go on with defaults, which might differ from
            // what the site has set.
            config_problem_ = QStringLiteral("the device properties could not be read: %1")
                                  .arg(QString::fromStdString(std::string(e.errors[0].desc.in())));
            return;
        }
    }

    // The defaults of the Cycle command; checked when a run is asked for.
    for (const char *name : cycle::PLAN_NAMES) {
        // Tells a property that is given from one that is absent, so that only given ones enter
        // the map.
        bool set = false;
        const QString value = property_text(data, qPrintable(cycle_property_name(name)), QString(), &set);
        if (set)
            cycle_defaults_.insert(QLatin1String(name), value);
    }

    bool given = false;
    settings_.address = property_text(data, "Address", QString(), &given);
    if (!given) {
        // Address has no default, so without it the reading ends here and the other properties are
        // not looked at.
        config_problem_ = QStringLiteral("the device property Address is not set");
        return;
    }
    // From here on faults are gathered instead of ending the reading, so that one Init names them
    // all, joined by "; ".
    QStringList problems;
    const QString transport = property_text(data, "Transport", transport_name(settings_.transport));
    if (!parse_transport(transport, &settings_.transport))
        problems << QStringLiteral("Transport \"%1\" is none of auto, tcp, udp").arg(transport);
    // The numbers, each with its default as the settings hold it.
    const struct
    {
        // Each row sets either whole or real and leaves the other null; the one that is set
        // decides how the text is parsed and how a fault is worded.
        const char *name;
        int *whole;
        double *real;
    } numbers[] = {
        {"Port", &settings_.port, nullptr},
        {"TimeoutMs", &settings_.reply_timeout_ms, nullptr},
        {"PollPeriodMs", &settings_.poll_period_ms, nullptr},
        {"SlowPollPeriodMs", &settings_.slow_poll_period_ms, nullptr},
        {"CurrentMin", nullptr, &settings_.current_min},
        {"CurrentMax", nullptr, &settings_.current_max},
        {"RampTolerance", nullptr, &settings_.ramp_tolerance},
    };
    for (const auto &number : numbers) {
        // An absent property yields the text of the default already in the setting, so given and
        // default values take the same path through the parser.
        const QString given_text = property_text(
            data, number.name, number.whole ? QString::number(*number.whole) : QString::number(*number.real));
        const bool ok = number.whole ? whole_number(given_text, number.whole) : real_number(given_text, number.real);
        if (!ok)
            problems << QStringLiteral("%1 \"%2\" is not %3")
                            .arg(QLatin1String(number.name), given_text,
                                number.whole ? QStringLiteral("a whole number") : QStringLiteral("a number"));
    }
    // The relock word is taken as it stands, spaces included.
    for (Tango::DbDatum &d : data)
        if (d.name == "RelockWord" && !d.is_empty()) {
            // Read directly, because property_text() would trim the word and join several items.
            std::string word;
            d >> word;
            settings_.relock_word = QString::fromStdString(word);
        }
    // The settings are judged together only when every text has parsed. Otherwise a default left
    // standing for an unreadable value could bring a second complaint that misleads.
    if (problems.isEmpty()) {
        const QString problem = settings_problem(settings_);
        if (!problem.isEmpty())
            problems << problem;
    }
    if (!problems.isEmpty())
        config_problem_ = problems.join(QStringLiteral("; "));
}

// The min_value and max_value now configured on Current. A limit that is not configured leaves its
// has_ flag false, and then min or max must not be used.
AttributeLimits OrvexSupply::attribute_limits()
{
    Tango::WAttribute &current = dev_attr->get_w_attr_by_name("Current");
    AttributeLimits attribute;
    attribute.has_min = current.is_min_value();
    if (attribute.has_min)
        current.get_min_value(attribute.min);
    attribute.has_max = current.is_max_value();
    if (attribute.has_max)
        current.get_max_value(attribute.max);
    return attribute;
}

// Returns the disagreement each time but logs it only when the text changes. An empty text is
// remembered too, so a disagreement that goes away and returns is logged again.
QString OrvexSupply::limits_disagreement()
{
    QString problem = current_limits_disagreement({settings_.current_min, settings_.current_max}, attribute_limits());
    if (problem != logged_limits_) {
        if (!problem.isEmpty())
            WARN_STREAM << text(problem) << std::endl;
        logged_limits_ = problem;
    }
    return problem;
}

LinkSnapshot OrvexSupply::latest() const
{
    // Without a link the snapshot built below carries config_problem_ as the reason for being
    // down, so callers need no case of their own for a missing link.
    if (link_)
        return link_->snapshot();
    LinkSnapshot n;
    n.connecting = false;
    n.down_reason = config_problem_;
    return n;
}

Tango::DevState OrvexSupply::state_of(const LinkSnapshot &n) const
{
    // Tested first: a device that cannot run has no link whose state would mean anything.
    if (!config_problem_.isEmpty())
        return Tango::FAULT;
    // The leading :: calls the free function of the state machine, even where the class has a
    // member of the same name.
    switch (::device_state(n)) {
    case DeviceState::On:
        return Tango::ON;
    case DeviceState::Off:
        return Tango::OFF;
    case DeviceState::Fault:
        return Tango::FAULT;
    case DeviceState::Alarm:
        return Tango::ALARM;
    case DeviceState::Moving:
        return Tango::MOVING;
    case DeviceState::Running:
        return Tango::RUNNING;
    case DeviceState::Unknown:
        return Tango::UNKNOWN;
    case DeviceState::Init:
        return Tango::INIT;
    }
    return Tango::UNKNOWN;
}

// Judges the numeric attributes against the levels clients configured. It works through the shared
// slots of attrs_, so it belongs under the device's monitor. A device that cannot run, or whose
// link is down, gives an empty list.
QList<AttributeAlarm> OrvexSupply::attribute_alarms(const LinkSnapshot &n)
{
    QList<AttributeAlarm> found;
    if (!config_problem_.isEmpty() || !n.link_up)
        return found;
    for (const SupplyAttrInfo &info : SUPPLY_ATTRS) {
        // The only two numeric types handled here; flags and texts have no levels to compare with.
        if (info.type != Tango::DEV_DOUBLE && info.type != Tango::DEV_LONG)
            continue;
        Tango::Attribute &att = dev_attr->get_attr_by_name(info.name);
        // The template argument follows the attribute's data type, as levels_of() needs.
        const AlarmLevels levels
            = info.type == Tango::DEV_LONG ? levels_of<Tango::DevLong>(att) : levels_of<Tango::DevDouble>(att);
        // With no level configured there is nothing to judge, and the slot is not touched.
        if (!levels.min_alarm && !levels.max_alarm && !levels.min_warning && !levels.max_warning)
            continue;
        // Judged as a read is: a valid value only (a changing or invalid one is
        // not). What a read in progress shows is left as it was.
        Shown &slot = attrs_[static_cast<int>(info.id)];
        const Shown showing = slot;
        // Saving and restoring the slot by plain copies works because numeric attributes hold no
        // texts: in a slot with texts, the copied pointers would still lead to the strings of the
        // other object.
        fill(info.id, n);
        const Shown shown = slot;
        slot = showing;
        if (shown.quality != Tango::ATTR_VALID)
            continue;
        const double value = info.type == Tango::DEV_LONG ? shown.integer : shown.number;
        if (const auto alarm
            = attribute_alarm(QString::fromLatin1(info.name), QString::fromLatin1(info.unit), value, levels))
            found << *alarm;
    }
    return found;
}

// The configured levels can only turn the state into ALARM. If they do not, or if the device
// cannot run, state_of() decides.
Tango::DevState OrvexSupply::shown_state(const LinkSnapshot &n)
{
    if (config_problem_.isEmpty()
        && with_attribute_alarms(::device_state(n), attribute_alarms(n)) == DeviceState::Alarm)
        return Tango::ALARM;
    return state_of(n);
}

Tango::DevState OrvexSupply::dev_state()
{
    const Tango::DevState state = shown_state(latest());
    // Stored as well as returned, so that the state kept in the device agrees with the answer just
    // given.
    set_state(state);
    return state;
}

Tango::ConstDevString OrvexSupply::dev_status()
{
    QString status;
    if (over_limit_) {
        status = QStringLiteral("The device cannot be served: %1.\nRaise the server's hard limit of open files "
                                "(ulimit -Hn, LimitNOFILE) or move devices to another server, and restart it.")
                     .arg(config_problem_);
    } else if (!config_problem_.isEmpty()) {
        status = QStringLiteral("The device cannot run: %1.\nCorrect the device properties and run Init.")
                     .arg(config_problem_);
    } else {
        const qint64 now
            = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
        // One snapshot serves both the status text and the alarm lines, so that they describe the
        // same moment.
        const LinkSnapshot n = latest();
        status = ::device_status(n, settings_, now);
        for (const AttributeAlarm &alarm : attribute_alarms(n))
            status += QLatin1Char('\n') + alarm_line(alarm);
        // Worked out again at each call, because clients can change the limits of Current through
        // the attribute configuration while the device runs.
        const QString limits = limits_disagreement();
        if (!limits.isEmpty())
            status += QLatin1Char('\n') + limits;
    }
    // The text is stored in the device because the pointer returned must outlive the local string.
    set_status(text(status));
    return get_status().c_str();
}

void OrvexSupply::read_attr_hardware(std::vector<long> &)
{
    // One snapshot for all the attributes of one read, so that they agree.
    shown_ = latest();
}

// Turns one part of a snapshot into the value, quality and time that a read or an event shows.
// Reads, events and the alarm check all use the one slot per attribute, so each call overwrites
// what the last one left there.
void OrvexSupply::fill(SupplyAttr id, const LinkSnapshot &n)
{
    Shown &s = attrs_[static_cast<int>(id)];
    const bool up = n.link_up;
    // When the link is down the last value stays in the slot, but its quality turns invalid
    // whatever the reading itself says.
    auto reading = [&s, up](const Reading &r) {
        s.number = r.value;
        s.quality = up && r.valid ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
        s.at = time_of(r.at_us);
    };
    // Replaces the whole list. The caller decides the validity, since some texts stay meaningful
    // without a link.
    auto texts = [&s](const QStringList &list, qint64 at_us, bool valid) {
        s.texts.clear();
        for (const QString &t : list)
            s.texts.push_back(text(t));
        s.quality = valid ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
        s.at = time_of(at_us);
    };
    switch (id) {
    case SupplyAttr::Current:
        reading(n.current);
        // A ramp on its way, or a cycling run: the value is still changing.
        if (s.quality == Tango::ATTR_VALID && (n.moving || n.cycling))
            s.quality = Tango::ATTR_CHANGING;
        break;
    case SupplyAttr::Voltage:
        reading(n.voltage);
        break;
    case SupplyAttr::DcLinkVoltage:
        reading(n.dc_link);
        break;
    case SupplyAttr::MosfetTemperature:
        reading(n.temp_mosfet);
        break;
    case SupplyAttr::ShuntTemperature:
        reading(n.temp_shunt);
        break;
    case SupplyAttr::SlewRate:
        reading(n.slew_rate);
        break;
    case SupplyAttr::RampEnabled:
        s.flag = n.ramp_enabled;
        s.quality = Tango::ATTR_VALID;
        // The snapshot's time is not used for this switch: 0 makes time_of() give the present.
        s.at = time_of(0);
        break;
    case SupplyAttr::StatusWord:
        s.integer = n.status_word;
        s.quality = up && n.status_valid ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
        s.at = time_of(n.status_at_us);
        break;
    case SupplyAttr::Faults:
        // Carries the time and validity of the status word, so that both attributes are dated
        // alike.
        texts(fault_texts(n), n.status_at_us, up && n.status_valid);
        break;
    case SupplyAttr::Model:
        texts({n.model}, n.identity_at_us, up && n.identity_valid);
        break;
    case SupplyAttr::Firmware:
        texts({n.firmware}, n.identity_at_us, up && n.identity_valid);
        break;
    case SupplyAttr::Transport:
        // Valid with the link down too: "none" is then the answer, dated from the moment the link
        // went down.
        texts({up ? transport_name(n.transport) : QStringLiteral("none")}, up ? n.up_since_us : n.down_since_us, true);
        break;
    case SupplyAttr::LinkUp:
        s.flag = up;
        s.quality = Tango::ATTR_VALID;
        s.at = time_of(up ? n.up_since_us : n.down_since_us);
        break;
    case SupplyAttr::FullAccess:
        s.flag = n.full_access;
        s.quality = Tango::ATTR_VALID;
        s.at = time_of(0);
        break;
    case SupplyAttr::Parameters:
        // Stays valid when the link goes down; the time shows how old the list is.
        texts(n.parameters, n.parameters_at_us, true);
        break;
    case SupplyAttr::ParameterReport:
        texts(n.report, n.report_at_us, true);
        break;
    case SupplyAttr::CycleEnding:
        // A run in progress comes before the ending of an earlier one; "none" remains when there
        // is neither.
        texts({n.cycling              ? QStringLiteral("running")
                      : n.cycle_ended ? cycle::ending_word(n.cycle_ending)
                                      : QStringLiteral("none")},
            n.cycle_at_us, true);
        break;
    case SupplyAttr::CycleReport:
        // Shows the present step during a run and the report otherwise.
        texts({n.cycling ? n.cycle_step : n.cycle_report}, n.cycle_at_us, true);
        break;
    }
    // Rebuilt last, when texts no longer grows: adding a string could move the others and leave
    // pointers to freed memory. They hold until the next fill() of this slot.
    s.pointers.clear();
    for (std::string &t : s.texts)
        s.pointers.push_back(const_cast<char *>(t.c_str()));
}

// Passes the library addresses inside the slot, which belongs to the device and so outlives this
// call. The member chosen by info.type must be the one that fill() sets for this attribute.
void OrvexSupply::set_on(Tango::Attribute &att, SupplyAttr id)
{
    Shown &s = attrs_[static_cast<int>(id)];
    const SupplyAttrInfo &info = SUPPLY_ATTRS[static_cast<int>(id)];
    // An address to give when there is no string at all. It is static so that it stays good after
    // the return.
    static auto nothing = const_cast<char *>("");
    switch (info.type) {
    case Tango::DEV_DOUBLE:
        att.set_value_date_quality(&s.number, s.at, s.quality);
        break;
    case Tango::DEV_LONG:
        att.set_value_date_quality(&s.integer, s.at, s.quality);
        break;
    case Tango::DEV_BOOLEAN:
        att.set_value_date_quality(&s.flag, s.at, s.quality);
        break;
    default:
        // A max_x of 0 is a scalar and passes one string. A spectrum passes its count as well,
        // which is 0 for an empty list.
        if (info.max_x == 0)
            att.set_value_date_quality(s.pointers.empty() ? &nothing : s.pointers.data(), s.at, s.quality);
        else
            att.set_value_date_quality(s.pointers.empty() ? &nothing : s.pointers.data(), s.at, s.quality,
                static_cast<long>(s.pointers.size()));
        break;
    }
}

void OrvexSupply::read_supply_attr(SupplyAttr id, Tango::Attribute &att)
{
    // Uses the snapshot taken in read_attr_hardware() and not a newer one, so the attributes of
    // one request belong together.
    fill(id, shown_);
    set_on(att, id);
}

void OrvexSupply::write_supply_attr(SupplyAttr id, Tango::WAttribute &att)
{
    switch (id) {
    case SupplyAttr::Current: {
        Tango::DevDouble value = 0.0;
        att.get_write_value(value);
        // The library has held the value to the attribute's min_value and
        // max_value; the properties' limits hold too.
        if (link_ && !(value >= settings_.current_min && value <= settings_.current_max))
            Tango::Except::throw_exception("API_WAttrOutsideLimit",
                text(QStringLiteral("the set-point %1 A is outside CurrentMin and CurrentMax, %2 to %3 A; nothing "
                                    "was sent")
                         .arg(value)
                         .arg(settings_.current_min)
                         .arg(settings_.current_max)),
                "OrvexSupply::write_Current");
        // A NaN does not get this far: it compares false with both limits, so the negated test
        // above refuses it. Without a link that test is skipped, and run_command() tells why the
        // device cannot run instead of complaining about the value.
        run_command("write_Current", [value](SupplyLink &link) { return link.set_current(value); });
        break;
    }
    case SupplyAttr::SlewRate: {
        Tango::DevDouble value = 0.0;
        att.get_write_value(value);
        // No range is tested here; what the link answers becomes the client's error in check().
        run_command("write_SlewRate", [value](SupplyLink &link) { return link.write_slew_rate(value); });
        break;
    }
    case SupplyAttr::RampEnabled: {
        Tango::DevBoolean value = false;
        att.get_write_value(value);
        // Kept in settings_ even when there is no link, so unlike the other writes this one raises
        // no error on a device that cannot run.
        settings_.ramp_enabled = value;
        if (link_) {
            // Goes straight to the link, without run_command(): there is no Result to wait for,
            // and the monitor stays held.
            link_->set_ramp_enabled(value);
            // Sends the event now instead of waiting for the link's next publication.
            if (pushing_)
                push_if_changed(SupplyAttr::RampEnabled, link_->snapshot());
        }
        break;
    }
    default:
        Tango::Except::throw_exception("OrvexSupply_ReadOnly",
            std::string("the attribute ") + name_of(id) + " cannot be written", "OrvexSupply::write_supply_attr");
    }
}

bool OrvexSupply::command_allowed(const std::string &command)
{
    // Let through so that the caller gets the reason from running_link(), which says more than a
    // refusal because of the state.
    if (!config_problem_.isEmpty())
        return true;
    // Commands are matched with the actions by name; one that matches none is allowed in every
    // state.
    for (int i = 0; i < DEVICE_ACTION_COUNT; ++i) {
        const auto action = static_cast<DeviceAction>(i);
        if (command == action_name(action))
            return action_allowed(action, latest());
    }
    return true;
}

bool OrvexSupply::write_allowed(SupplyAttr id)
{
    // As in command_allowed(): the write itself then deals with the missing link.
    if (!config_problem_.isEmpty())
        return true;
    // The starting value serves RampEnabled, whose case below sets nothing.
    DeviceAction action = DeviceAction::WriteRampEnabled;
    switch (id) {
    case SupplyAttr::Current:
        action = DeviceAction::WriteCurrent;
        break;
    case SupplyAttr::SlewRate:
        action = DeviceAction::WriteSlewRate;
        break;
    case SupplyAttr::RampEnabled:
        break;
    default:
        return true; // refused as read-only by the write itself
    }
    return action_allowed(action, latest());
}

// Returns a share of the link, not a reference, so that the link outlives the caller's wait even
// if an Init drops link_ while the monitor is free.
std::shared_ptr<SupplyLink> OrvexSupply::running_link(const char *origin)
{
    if (!link_)
        Tango::Except::throw_exception("OrvexSupply_NotConfigured",
            text(QStringLiteral("the device cannot run: %1; nothing was sent").arg(config_problem_)), origin);
    return link_;
}

// Returns only for a result that is ok; any other becomes an exception for the client. cycle()
// relies on this and does not return after its checks.
void OrvexSupply::check(const Result &r, const char *origin)
{
    if (r.ok())
        return;
    // The reasons of the link and the client never hold a password.
    const std::string why = text(r.reason);
    DEBUG_STREAM << origin << " failed: " << why << std::endl;
    Tango::Except::throw_exception(reason_of(r.outcome), why, origin);
}

// Runs call with the device's monitor free and has it back, at the same depth, before returning or
// throwing. Other calls can enter the device meanwhile, so what was read from the members before
// may have changed afterwards.
Result OrvexSupply::with_monitor_released(const std::function<Result()> &call)
{
    // Tango's calls into a device hold its monitor; the link thread takes it
    // to push events. Let go of it while waiting for the link, take it back after.
    Tango::TangoMonitor &monitor = get_dev_monitor();
    // Null on a thread the ORB's thread library does not know; nothing is released then.
    omni_thread *self = omni_thread::self();
    long held = 0;
    // One thread can hold the monitor several times over, and others get in only when every hold
    // is gone. Held twice, it is released twice, held becomes 2, and the loop below takes it
    // twice.
    while (self && monitor.get_locking_ctr() > 0 && monitor.get_locking_thread_id() == self->id()) {
        monitor.rel_monitor();
        ++held;
    }
    Result r;
    // An exception is kept until the monitor is back, because the callers further up release it as
    // if it had been held throughout.
    std::exception_ptr failed;
    try {
        r = call();
    } catch (...) {
        failed = std::current_exception();
    }
    // Counts only the holds regained: a time-out leaves i as it was and the same hold is tried
    // again, so the loop ends with exactly as many as were given up.
    for (long i = 0; i < held;) {
        try {
            monitor.get_monitor();
            ++i;
        } catch (Tango::DevFailed &) {
            // Another caller held it past the time-out: wait on.
        }
    }
    if (failed)
        std::rethrow_exception(failed);
    return r;
}

// The common path of the commands and of the writes that wait for the supply: fetch the link or
// throw, call it with the monitor free, and turn a bad result into an exception.
void OrvexSupply::run_command(const char *name, const std::function<Result(SupplyLink &)> &call)
{
    const std::string origin = std::string("OrvexSupply::") + name;
    const std::shared_ptr<SupplyLink> link = running_link(origin.c_str());
    DEBUG_STREAM << "command " << name << std::endl;
    // Capturing by reference is sound because the call is over before these locals go; the same
    // holds for the lambdas that callers pass in.
    check(with_monitor_released([&link, &call] { return call(*link); }), origin.c_str());
}

void OrvexSupply::on()
{
    run_command("On", [](SupplyLink &link) { return link.switch_on(); });
}

void OrvexSupply::off()
{
    run_command("Off", [](SupplyLink &link) { return link.switch_off(); });
}

void OrvexSupply::reset()
{
    run_command("Reset", [](SupplyLink &link) { return link.reset_faults(); });
}

void OrvexSupply::stop_ramp()
{
    run_command("StopRamp", [](SupplyLink &link) { return link.stop_ramp(); });
}

void OrvexSupply::read_parameters()
{
    run_command("ReadParameters", [](SupplyLink &link) { return link.read_parameters(); });
}

void OrvexSupply::write_parameters(const Tango::DevVarStringArray *lines)
{
    QStringList given;
    // The strings are copied, so given does not depend on the library's argument during the wait.
    for (CORBA::ULong i = 0; i < lines->length(); ++i)
        given << QString::fromUtf8((*lines)[i].in());
    run_command("WriteParameters", [&given](SupplyLink &link) { return link.write_parameters(given); });
}

void OrvexSupply::unlock(Tango::DevString password)
{
    // Never logged, never kept: the link wipes its copy once sent, and the
    // argument is wiped here before the library lets it go.
    QString secret = QString::fromUtf8(password);
    // Only after the copy above has been made. The test is for strlen(), which must not be given a
    // null pointer.
    if (password)
        std::memset(password, 0, std::strlen(password));
    // Both ways out wipe secret: the handler when the link is missing or the call fails, the last
    // line after success. The exception is passed on unchanged for the client.
    try {
        run_command("Unlock", [&secret](SupplyLink &link) { return link.unlock(&secret); });
    } catch (...) {
        wipe(&secret);
        throw;
    }
    wipe(&secret);
}

void OrvexSupply::lock()
{
    run_command("Lock", [](SupplyLink &link) { return link.lock(); });
}

void OrvexSupply::cycle(const Tango::DevVarStringArray *arguments)
{
    QStringList given;
    for (CORBA::ULong i = 0; i < arguments->length(); ++i)
        given << QString::fromUtf8((*arguments)[i].in());
    cycle::Plan plan;
    QString problem;
    // A plan that cannot be read from the arguments and defaults ends here, since check() throws
    // for BadArgument.
    if (!cycle_plan_from(given, cycle_defaults_, &plan, &problem))
        check(Result{Outcome::BadArgument, problem + QStringLiteral("; nothing was sent"), QString()},
            "OrvexSupply::Cycle");
    // The link holds the run to CurrentMin and CurrentMax; the attribute's own limits hold too.
    const CurrentRange held = tighter_current_range({settings_.current_min, settings_.current_max}, attribute_limits());
    problem = cycle::plan_error(plan, {held.min, held.max});
    // Without a link this error is passed over, so that run_command() below reports why the device
    // cannot run.
    if (link_ && !problem.isEmpty())
        check(Result{Outcome::BadArgument, problem + QStringLiteral("; nothing was sent"), QString()},
            "OrvexSupply::Cycle");
    run_command("Cycle", [&plan](SupplyLink &link) { return link.start_cycle(plan); });
}

void OrvexSupply::abort_cycle()
{
    run_command("Abort", [](SupplyLink &link) { return link.abort_cycle(); });
}

// Called on the link's own thread, a Qt thread. Tango's monitor identifies its holder by
// omni_thread, so the thread needs such an identity before it first takes the monitor in
// published().
void OrvexSupply::link_thread_started()
{
    link_thread_self_ = std::make_unique<omni_thread::ensure_self>();
}

void OrvexSupply::link_thread_ending()
{
    // Given up on the same thread that took it, before that thread ends.
    link_thread_self_.reset();
}

// Changes only the set value that clients read beside SlewRate; nothing goes to the supply.
// Without a valid reading the last set value stays.
void OrvexSupply::take_slew_rate_set_value(const LinkSnapshot &n)
{
    // The rate in force is the supply's, whoever wrote it last.
    if (n.link_up && n.slew_rate.valid)
        dev_attr->get_w_attr_by_name(name_of(SupplyAttr::SlewRate)).set_write_value(n.slew_rate.value);
}

// Fills the slot, pushes the change event if the value or quality differs from the last one
// pushed, and pushes the archive event in either case. Returns whether there was a difference.
bool OrvexSupply::push_if_changed(SupplyAttr id, const LinkSnapshot &n)
{
    fill(id, n);
    Shown &s = attrs_[static_cast<int>(id)];
    const SupplyAttrInfo &info = SUPPLY_ATTRS[static_cast<int>(id)];
    // A value never pushed, or one with a new quality, counts as changed without a look at the
    // number.
    bool same = s.pushed && s.pushed_quality == s.quality;
    // Two invalid values in a row are the same whatever they hold, so a dead link does not send
    // the event again and again.
    if (same && s.quality != Tango::ATTR_INVALID) {
        switch (info.type) {
        case Tango::DEV_DOUBLE:
            // Exact equality is enough here: how large a change must be for a client to see it is
            // left to the library's thresholds.
            same = s.pushed_number == s.number;
            break;
        case Tango::DEV_LONG:
            same = s.pushed_integer == s.integer;
            break;
        case Tango::DEV_BOOLEAN:
            same = s.pushed_flag == s.flag;
            break;
        default:
            same = s.pushed_texts == s.texts;
            break;
        }
    }
    // The archive event goes at every publication, for its period to be
    // kept; the library drops what its thresholds do not let through.
    if (!same) {
        s.pushed = true;
        // All the kinds are copied whatever the type; the next comparison looks only at the one
        // info.type names.
        s.pushed_quality = s.quality;
        s.pushed_number = s.number;
        s.pushed_integer = s.integer;
        s.pushed_flag = s.flag;
        s.pushed_texts = s.texts;
    }
    static auto nothing = const_cast<char *>("");
    Tango::DevString *strings = s.pointers.empty() ? &nothing : s.pointers.data();
    // A scalar counts 1; a spectrum counts its strings, 0 when the list is empty.
    const long x = info.max_x == 0 ? 1 : static_cast<long>(s.pointers.size());
    for (const bool archive : {false, true}) {
        if (!archive && same)
            continue;
        // Generic, because the pointer's type selects the library's overload. The 0 is the second
        // dimension, unused here, and false leaves the memory with the slot instead of having the
        // library free it.
        auto push = [&](auto *value, long count) {
            if (archive)
                push_archive_event(info.name, value, s.at, s.quality, count, 0, false);
            else
                push_change_event(info.name, value, s.at, s.quality, count, 0, false);
        };
        switch (info.type) {
        case Tango::DEV_DOUBLE:
            push(&s.number, 1);
            break;
        case Tango::DEV_LONG:
            push(&s.integer, 1);
            break;
        case Tango::DEV_BOOLEAN:
            push(&s.flag, 1);
            break;
        default:
            push(strings, x);
            break;
        }
    }
    return !same;
}

// Sends State only when it differs from the last one sent in this run. Unlike the attributes, this
// holds for its archive event too.
void OrvexSupply::push_state(const LinkSnapshot &n)
{
    Tango::DevState state = shown_state(n);
    if (state_pushed_ && state == pushed_state_)
        return;
    state_pushed_ = true;
    pushed_state_ = state;
    // Without a value the library pushes the state stored in the device.
    set_state(state);
    push_change_event("State");
    push_archive_event("State");
}

// The link calls this with a new snapshot and a bit set of the fields concerned. It logs changes
// of the link, then pushes the attributes that depend on those fields, then State.
void OrvexSupply::published(const LinkSnapshot &n, quint32 fields)
{
    // Tested before the monitor is asked for, so that a link being stopped does not wait for it.
    if (!pushing_)
        return;
    try {
        // Held to the end of the try block, because clients' calls use the same slots and logged
        // texts.
        Tango::AutoTangoMonitor synch(this);
        // Publications come repeatedly; comparing with what was logged last gives one line for
        // each change. A link that is still connecting gets no line here.
        if (n.link_up != logged_up_ || n.down_reason != logged_reason_) {
            if (n.link_up) {
                INFO_STREAM << "link up over " << text(transport_name(n.transport)) << std::endl;
            } else if (!n.connecting) {
                INFO_STREAM << "link down: " << text(n.down_reason) << std::endl;
            }
            logged_up_ = n.link_up;
            logged_reason_ = n.down_reason;
        }
        if (n.attempt_reason != logged_attempt_) {
            // An attempt that failed for the reason already given for the link being down is not
            // logged a second time.
            if (!n.attempt_reason.isEmpty() && n.attempt_reason != n.down_reason) {
                INFO_STREAM << "connection attempt failed: " << text(n.attempt_reason) << std::endl;
            }
            logged_attempt_ = n.attempt_reason;
        }
        if (fields & FIELD_SLEW_RATE)
            take_slew_rate_set_value(n);
        // fields_of() adds FIELD_LINK to every attribute, so a change of the link pushes them all
        // and clients see the readings turn invalid.
        for (const SupplyAttrInfo &info : SUPPLY_ATTRS)
            if (fields & fields_of(info.id))
                push_if_changed(info.id, n);
        // Done whatever the fields are, as the state depends on several of them; push_state()
        // drops an unchanged one.
        push_state(n);
    } catch (Tango::DevFailed &e) {
        // Caught here so that a failed push does not carry an exception into the link's thread.
        // The events left over from this publication are skipped.
        ERROR_STREAM << "events not pushed: " << e.errors[0].desc << std::endl;
    }
}

// True as soon as one of the values goes to a memorized attribute, which the library stores in the
// database. A template because the list type differs between the versions of the interface.
template <class Values> bool OrvexSupply::writes_memorized(const Values &values)
{
    for (CORBA::ULong i = 0; i < values.length(); ++i) {
        try {
            if (dev_attr->get_w_attr_by_name(values[i].name.in()).is_memorized())
                return true;
        } catch (Tango::DevFailed &) {
            // Not a writable attribute of this device: the library refuses it.
        }
    }
    return false;
}

// A write that memorizes nothing takes no lock: a set-point waits for the
// supply, and must not hold up the other devices. The device's monitor is
// taken before the file's lock, in the order of Init (which reads the
// properties under the monitor); the library takes it again, as it may.
void OrvexSupply::write_attributes(const Tango::AttributeValueList &values)
{
    if (!writes_memorized(values))
        return TANGO_BASE_CLASS::write_attributes(values);
    const Tango::AutoTangoMonitor held(this);
    // Declared after the monitor and so released before it. Both are held for the whole library
    // call, which sets the value and stores it.
    const database_file::Access access(database_file::Kind::Write);
    TANGO_BASE_CLASS::write_attributes(values);
}

void OrvexSupply::write_attributes_3(const Tango::AttributeValueList &values)
{
    // Each version of the interface has its own entry point, so the rule of write_attributes() is
    // repeated in each of them.
    if (!writes_memorized(values))
        return TANGO_BASE_CLASS::write_attributes_3(values);
    const Tango::AutoTangoMonitor held(this);
    const database_file::Access access(database_file::Kind::Write);
    TANGO_BASE_CLASS::write_attributes_3(values);
}

void OrvexSupply::write_attributes_4(const Tango::AttributeValueList_4 &values, const Tango::ClntIdent &client)
{
    if (!writes_memorized(values))
        return TANGO_BASE_CLASS::write_attributes_4(values, client);
    const Tango::AutoTangoMonitor held(this);
    const database_file::Access access(database_file::Kind::Write);
    TANGO_BASE_CLASS::write_attributes_4(values, client);
}

Tango::AttributeValueList_4 *OrvexSupply::write_read_attributes_4(
    const Tango::AttributeValueList_4 &values, const Tango::ClntIdent &client)
{
    if (!writes_memorized(values))
        return TANGO_BASE_CLASS::write_read_attributes_4(values, client);
    const Tango::AutoTangoMonitor held(this);
    const database_file::Access access(database_file::Kind::Write);
    // The library's answer is made while both locks are held; they go when the function returns.
    // The reading part of the call therefore runs under them too.
    return TANGO_BASE_CLASS::write_read_attributes_4(values, client);
}

Tango::AttributeValueList_5 *OrvexSupply::write_read_attributes_5(
    const Tango::AttributeValueList_4 &values, const Tango::DevVarStringArray &names, const Tango::ClntIdent &client)
{
    // Only the values written decide about the lock; the names to be read do not matter.
    if (!writes_memorized(values))
        return TANGO_BASE_CLASS::write_read_attributes_5(values, names, client);
    const Tango::AutoTangoMonitor held(this);
    const database_file::Access access(database_file::Kind::Write);
    return TANGO_BASE_CLASS::write_read_attributes_5(values, names, client);
}

// The library stores a changed configuration in the database, so here and in the later versions
// the locks are taken without any test, in the same order as for the writes.
void OrvexSupply::set_attribute_config(const Tango::AttributeConfigList &config)
{
    const Tango::AutoTangoMonitor held(this);
    const database_file::Access access(database_file::Kind::Write);
    TANGO_BASE_CLASS::set_attribute_config(config);
}

void OrvexSupply::set_attribute_config_3(const Tango::AttributeConfigList_3 &config)
{
    const Tango::AutoTangoMonitor held(this);
    const database_file::Access access(database_file::Kind::Write);
    TANGO_BASE_CLASS::set_attribute_config_3(config);
}

void OrvexSupply::set_attribute_config_4(const Tango::AttributeConfigList_3 &config, const Tango::ClntIdent &client)
{
    const Tango::AutoTangoMonitor held(this);
    const database_file::Access access(database_file::Kind::Write);
    TANGO_BASE_CLASS::set_attribute_config_4(config, client);
}

void OrvexSupply::set_attribute_config_5(const Tango::AttributeConfigList_5 &config, const Tango::ClntIdent &client)
{
    const Tango::AutoTangoMonitor held(this);
    const database_file::Access access(database_file::Kind::Write);
    TANGO_BASE_CLASS::set_attribute_config_5(config, client);
}
