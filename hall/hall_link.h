#pragma once

#include <memory>
#include <mutex>

#include <QObject>
#include <QString>

#include "link/answer_watch.h"
#include "link/hall_file.h"
#include "link/supply_link.h"

// What the hall knows of one supply at one moment: the link's snapshot and
// whether the supply answers its poll.
struct HallState
{
    HallSupply supply;
    QString resolved; // the numeric address the link talks to; empty until a host name is found
    QString lookup_problem; // why the host name gave no address
    bool started = false; // a link runs
    LinkSnapshot link;
    bool answering = true; // by the poll's answers alone
    qint64 silent_since_ms = -1; // the time of the last answer while not answering
    qint64 last_answer_ms = -1; // the time of the last reply that parsed, -1 before the first
    quint32 ever_read = 0; // the LinkField of every value that a reply has given since the start
};

// One supply of the hall: a host name is looked up first (without waiting),
// then a SupplyLink polls it on a thread of its own and reconnects by itself.
// A listener on the link thread feeds the "not answering" rule with every
// poll query's outcome. state() takes a copy and never waits on the supply.
class HallLink : public QObject
{
    Q_OBJECT
public:
    HallLink(HallSupply supply, int poll_ms, QObject *parent = nullptr);
    ~HallLink() override;

    void start();
    HallState state() const;
    HallSupply supply() const { return supply_; }
    // The running link, shared with commands on their way; null until the address is known.
    std::shared_ptr<SupplyLink> link() const;

    // Hands the running link over, with the listener it tells, for the caller
    // to stop (which may take the exchange in progress) before it lets the
    // listener go; this object then polls nothing. Empty when no link runs.
    struct Retired
    {
        std::shared_ptr<SupplyLink> link;
        std::shared_ptr<SupplyLink::Listener> listener;
    };
    Retired retire();

private:
    class Watch;
    void begin(const QString &numeric);
    void look_up();

    const HallSupply supply_;
    const int poll_ms_;
    std::shared_ptr<Watch> watch_;
    std::shared_ptr<SupplyLink> link_;
    mutable std::mutex mutex_;
    QString resolved_;
    QString lookup_problem_;
};

// The hall's poll period when its settings give none.
inline constexpr int HALL_DEFAULT_POLL_MS = 500;
