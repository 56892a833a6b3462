#pragma once

#include <vector>

// The two procedures that drive the network module's configuration menu, the
// protocol change and the address change, as tables of steps that the window
// runs one per tick: what a step sends, how long the menu gets to settle
// after each line, and how far the progress bar moves. A step's number is the
// value that the window's step member holds while the step is next.
namespace menu {

// Where the text of a line comes from.
enum class Text {
    Fixed, // `bytes` as they are
    NewAddress, // the new address field, without a line end
    NewGatewayLine, // the new address with 1 as its last number, and CR LF
    None, // no line: only the bar moves
};

struct Line
{
    Text text;
    const char *bytes;
    int settle_ms;
    // How far the bar moves on after the line.
    int bar_raise;
};

enum class StepKind {
    Begin, // the bar shows its first value and the status bar is cleared
    Connect, // connects to the menu port, then sends the lines
    Send, // sends the lines
    Leave, // sends the lines, then closes the connection to the menu
    Wait, // the module applies the setting: a pause and a bar move per tick, then a last pause
    Succeed, // the success event and box
};

struct Step
{
    int number;
    StepKind kind;
    std::vector<Line> lines;
    int next;
    // The protocol change to UDP sends these instead, and goes on here.
    std::vector<Line> udp_lines = {};
    int udp_next = 0;
    // A Wait step that ends in the success itself, on its last tick.
    bool succeeds = false;
};

struct Procedure
{
    int first_bar;
    int connect_ms;
    // Ticks of the Wait step that move the bar; one more tick ends it.
    int wait_ticks;
    int wait_ms;
    int wait_bar_raise;
    // The bar while the success box is open; negative: where the wait left it.
    int success_bar;
    const char *success_text; // a translatable text of the window
    std::vector<Step> steps;
};

// The step member's value once a procedure finishes: the next tick ends it.
inline constexpr int FINISHING_STEP = 100;

const Procedure &protocol_change();
const Procedure &address_change();

// The step of this number, or null for none (idle, finishing).
const Step *find_step(const Procedure &procedure, int number);

} // namespace menu
