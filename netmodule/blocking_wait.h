#pragma once

class QElapsedTimer;

// Blocks the calling thread until the stopwatch shows at least `ms`
// milliseconds, sleeping rather than spinning.
void wait_until_elapsed(const QElapsedTimer &stopwatch, int ms);
