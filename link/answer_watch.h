#pragma once

#include <QtGlobal>

// Whether a polled supply is answering. Fed with the outcome of each poll
// query in the order they ran, with the time each ended (any clock in
// milliseconds that never goes backwards; the window uses milliseconds since
// the epoch), it tells when the supply stopped answering and when it answers
// again:
// - a query "answered" when its reply parsed; no reply, or one that does not
//   parse, is a query without an answer;
// - the supply is not answering from the second query in a row without an
//   answer (a single lost reply is not enough), until a query is answered.
// With the window's reply wait of W ms a query without a reply takes 20 x W,
// so a supply that falls silent is seen within 2 x 20 x W (2 s at W = 50 ms).
// Plain value type, no Qt objects: one per link, used from one thread.
class AnswerWatch
{
public:
    // Queries in a row without an answer after which the supply is not answering.
    static constexpr int MISSES_TO_STOP = 2;

    enum class Change {
        None, // no change: still answering, or still not
        Stopped, // this query made the supply not answering
        Resumed, // this query's answer ended a time without answers
    };

    // One poll query's outcome: `answered` when its reply parsed, at `t_ms`.
    Change record(bool answered, qint64 t_ms);

    // A new link, or none: answering, nothing counted, nothing answered yet.
    void reset();

    bool answering() const { return answering_; }

    // Since when the supply has not answered, while it is not answering: the
    // time of its last answer, or, when none came since the reset, that of
    // the first query in the row without one. -1 while answering.
    qint64 silent_since_ms() const;

    // The time of the last answer since the reset, or -1 when none came.
    qint64 last_answer_ms() const { return last_answer_ms_; }

private:
    bool answering_ = true;
    int misses_ = 0;
    qint64 first_miss_ms_ = -1;
    qint64 last_answer_ms_ = -1;
};
