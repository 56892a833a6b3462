/*
 * Holds the two menu dialogues as constant data, which run_menu_step() interprets. Each table
 * gives its timings and bar values first, then its steps, linked by their `next` numbers rather
 * than by their position. A number without a step ends the run, so the last step of each table
 * leads to such a number. The tables are built on the first call and live until the program ends,
 * so references and step pointers into them stay valid.
 */
#include "netmodule/menu_procedure.h"

#include <QtGlobal>

#include "netmodule/module_constants.h"

namespace menu {

namespace {
// Only the pointer is kept, so `bytes` must outlive the procedure, as string literals do.
Line send(const char *bytes, int settle_ms, int bar_raise)
{
    return {Text::Fixed, bytes, settle_ms, bar_raise};
}

// Moves the bar without any exchange; the null bytes and the zero settle time are not used.
Line bar_only(int bar_raise)
{
    return {Text::None, nullptr, 0, bar_raise};
}
} // namespace

const Procedure &protocol_change()
{
    constexpr int settle = MODULE_PROTOCOL_SETTLE_MS;
    const Line enter = send("\r\n", settle, 1);
    // Through the menu's pages to the protocol field and past the rest.
    const std::vector<Line> eight_enters(8, enter);
    // The bar starts at 1 and the lines raise it to 28, or to 29 for UDP, which takes step 7 as
    // well; the Wait ticks add 2 each. A change to the lines shifts these sums.
    static const Procedure procedure{
        1,
        MODULE_PROTOCOL_CONNECT_MS,
        MODULE_PROTOCOL_FINAL_TICKS,
        MODULE_PROTOCOL_FINAL_WAIT_MS,
        2,
        -1,
        QT_TRANSLATE_NOOP("Kestrane", "Protocol set successfully"),
        {
            {1, StepKind::Begin, {}, 2},
            {2, StepKind::Connect, {enter}, 3},
            {3, StepKind::Send, {enter}, 4},
            {4, StepKind::Send, {send("1\r\n", settle, 1)}, 5},
            {5, StepKind::Send, {bar_only(1), enter, enter, enter, enter}, 6},
            {6, StepKind::Send, {send("c0\r\n", settle, 1), bar_only(1)}, 8, {send("cc\r\n", settle, 1), bar_only(1)},
                7},
            {7, StepKind::Send, {send("01\r\n", settle, 1)}, 8},
            {8, StepKind::Send, eight_enters, 9},
            {9, StepKind::Send, eight_enters, 10},
            {10, StepKind::Leave, {send("9\r\n", settle, 1)}, 11},
            {11, StepKind::Wait, {}, 12},
            {12, StepKind::Succeed, {}, FINISHING_STEP},
        },
    };
    return procedure;
}

const Procedure &address_change()
{
    constexpr int settle = MODULE_IP_SETTLE_MS;
    constexpr int settle_long = MODULE_IP_SETTLE_LONG_MS;
    // From 3, the lines raise the bar by 32 to 35 before the Wait ticks add 4 each; success then
    // sets it to 100.
    static const Procedure procedure{
        3,
        MODULE_IP_CONNECT_MS,
        MODULE_IP_FINAL_TICKS,
        MODULE_IP_FINAL_WAIT_MS,
        4,
        100,
        QT_TRANSLATE_NOOP("Kestrane", "IP address set successfully"),
        {
            {1, StepKind::Begin, {}, 2},
            {2, StepKind::Connect, {send("\r\n", settle, 3)}, 3},
            {3, StepKind::Send, {send("\r\n", settle, 3)}, 4},
            {4, StepKind::Send, {send("0\r\n", settle, 3)}, 5},
            // The menu takes the address without a line end.
            {5, StepKind::Send, {{Text::NewAddress, nullptr, settle_long, 3}}, 6},
            {6, StepKind::Send, {send("\r\n", settle, 3)}, 7},
            {7, StepKind::Send, {send("Y", settle_long, 3)}, 8},
            {8, StepKind::Send, {{Text::NewGatewayLine, nullptr, settle_long, 4}}, 9},
            {9, StepKind::Send, {send("8\r\n", settle_long, 3)}, 10},
            {10, StepKind::Send, {send("N", settle_long, 2), send("N", settle_long, 2)}, 11},
            {11, StepKind::Leave, {send("9\r\n", settle_long, 3)}, 12},
            // Idle before the box: the next tick stops the timer and clears the bar behind it.
            {12, StepKind::Wait, {}, 0, {}, 0, true},
        },
    };
    return procedure;
}

// Null is an expected answer: 0 and FINISHING_STEP match no step, and the runner takes that as the
// sign to stop its timer.
const Step *find_step(const Procedure &procedure, int number)
{
    for (const Step &step : procedure.steps)
        if (step.number == number)
            return &step;
    return nullptr;
}

} // namespace menu
