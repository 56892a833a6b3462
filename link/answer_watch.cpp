/*
 * Turns a run of poll outcomes into single stop and resume events by counting consecutive misses.
 */
#include "link/answer_watch.h"

AnswerWatch::Change AnswerWatch::record(bool answered, qint64 t_ms)
{
    if (answered) {
        last_answer_ms_ = t_ms;
        misses_ = 0;
        first_miss_ms_ = -1;
        if (answering_)
            return Change::None;
        answering_ = true;
        return Change::Resumed;
    }
    if (misses_ == 0)
        first_miss_ms_ = t_ms;
    // The count halts at the limit, so a long silence cannot overflow it. After an answer at 800,
    // misses at 1000 and 1200 return None, then Stopped, and silent_since_ms() gives 800.
    if (misses_ < MISSES_TO_STOP)
        ++misses_;
    if (!answering_ || misses_ < MISSES_TO_STOP)
        return Change::None;
    answering_ = false;
    return Change::Stopped;
}

void AnswerWatch::reset()
{
    *this = AnswerWatch();
}

qint64 AnswerWatch::silent_since_ms() const
{
    if (answering_)
        return -1;
    return last_answer_ms_ >= 0 ? last_answer_ms_ : first_miss_ms_;
}
