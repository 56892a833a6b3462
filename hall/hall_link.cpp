/*
 * Keeps one supply polled and reports its condition. start() goes straight to begin() for a
 * numeric address and through look_up() for a name; begin() creates the SupplyLink, whose
 * publications reach Watch. state() joins the link's snapshot with what Watch has recorded. The
 * HallLink's mutex guards the link pointer and the lookup results, while Watch has a mutex of its
 * own because the link's thread writes to it.
 */
#include "hall/hall_link.h"

#include <utility>

#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

namespace {
// A host name that gave no address is looked up again this often.
constexpr int LOOKUP_RETRY_MS = 10000;

// The poll queries' publications, with whether each brought a reply that parsed.
bool poll_answer(const LinkSnapshot &n, quint32 fields, bool *answered, qint64 *at_us, quint32 *field_read)
{
    // A publication of all fields or of none is not taken as the outcome of a query, so it counts
    // neither as an answer nor as a silence.
    if (fields == FIELD_ALL || fields == 0)
        return false;
    if (fields & FIELD_STATUS) {
        *answered = n.status_valid;
        *at_us = n.status_at_us;
        *field_read = FIELD_STATUS;
        return true;
    }
    const std::pair<LinkField, const Reading *> readings[] = {
        {FIELD_CURRENT, &n.current},
        {FIELD_VOLTAGE, &n.voltage},
        {FIELD_DC_LINK, &n.dc_link},
        {FIELD_TEMP_MOSFET, &n.temp_mosfet},
        {FIELD_TEMP_SHUNT, &n.temp_shunt},
        {FIELD_SLEW_RATE, &n.slew_rate},
    };
    // The first match wins: a publication with both current and voltage set is recorded as current
    // alone.
    for (const auto &[field, reading] : readings) {
        if (fields & field) {
            *answered = reading->valid;
            *at_us = reading->at_us;
            *field_read = field;
            return true;
        }
    }
    if (fields & FIELD_IDENTITY) {
        *answered = n.identity_valid;
        *at_us = n.identity_at_us;
        *field_read = FIELD_IDENTITY;
        return true;
    }
    return false;
}
} // namespace

class HallLink::Watch : public SupplyLink::Listener
{
public:
    void published(const LinkSnapshot &snapshot, quint32 fields) override
    {
        bool answered = false;
        qint64 at_us = 0;
        quint32 field = 0;
        if (!poll_answer(snapshot, fields, &answered, &at_us, &field))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        // The link counts in microseconds and the watch in milliseconds: 1500000 becomes 1500.
        watch.record(answered, at_us / 1000);
        // Bits are only ever added, so a value once read stays known through later failures and
        // row_view can go on showing it.
        if (answered)
            ever_read |= field;
    }

    void read(HallState *s) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        s->answering = watch.answering();
        s->silent_since_ms = watch.silent_since_ms();
        s->last_answer_ms = watch.last_answer_ms();
        s->ever_read = ever_read;
    }

private:
    mutable std::mutex mutex;
    AnswerWatch watch;
    quint32 ever_read = 0;
};

HallLink::HallLink(HallSupply supply, int poll_ms, QObject *parent)
    : QObject(parent)
    , supply_(std::move(supply))
    , poll_ms_(poll_ms)
    , watch_(std::make_shared<Watch>())
{
}

HallLink::~HallLink()
{
    std::shared_ptr<SupplyLink> link;
    {
        // The lock covers only the copy, so nobody waits for it while stop() runs. The stop
        // belongs in this body, where watch_ still exists, because the link was given a bare
        // pointer to it.
        std::lock_guard<std::mutex> lock(mutex_);
        link = link_;
    }
    if (link)
        link->stop();
}

void HallLink::start()
{
    const QHostAddress numeric(supply_.address);
    if (!numeric.isNull())
        begin(numeric.toString());
    else
        look_up();
}

void HallLink::look_up()
{
    // Passing this as context drops the callback if the object is destroyed before the lookup
    // ends.
    QHostInfo::lookupHost(supply_.address, this, [this](const QHostInfo &info) {
        // The first IPv4 address is taken. A name with IPv6 addresses only counts as a failed
        // lookup and is tried again after LOOKUP_RETRY_MS.
        for (const QHostAddress &a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                begin(a.toString());
                return;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lookup_problem_ = info.error() != QHostInfo::NoError ? info.errorString()
                                                                 : QStringLiteral("the host name has no IPv4 address");
        }
        QTimer::singleShot(LOOKUP_RETRY_MS, this, &HallLink::look_up);
    });
}

void HallLink::begin(const QString &numeric)
{
    LinkSettings s;
    s.address = numeric;
    s.port = supply_.port;
    s.poll_period_ms = poll_ms_;
    auto link = std::make_shared<SupplyLink>(s, watch_.get());
    {
        // Address, cleared problem and link change under one lock, so state() cannot see a link
        // without its address.
        std::lock_guard<std::mutex> lock(mutex_);
        resolved_ = numeric;
        lookup_problem_.clear();
        link_ = link;
    }
    link->start();
}

HallLink::Retired HallLink::retire()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The listener goes along because the link has only a bare pointer to it. Afterwards the
    // destructor finds no link to stop, and state() reports started as false.
    Retired r{std::move(link_), watch_};
    link_.reset();
    return r;
}

std::shared_ptr<SupplyLink> HallLink::link() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return link_;
}

HallState HallLink::state() const
{
    HallState s;
    s.supply = supply_;
    std::shared_ptr<SupplyLink> link;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s.resolved = resolved_;
        s.lookup_problem = lookup_problem_;
        link = link_;
    }
    // Snapshot and answer record are read one after the other under separate locks, so a
    // publication in between may show in the second alone.
    if (link) {
        s.started = true;
        s.link = link->snapshot();
        watch_->read(&s);
    }
    return s;
}
