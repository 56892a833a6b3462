#pragma once

// Switches on Qt's high-DPI scaling, so that the fixed 640 x 480 window keeps
// its layout and scales as a whole on screens above 96 dpi (or with larger
// fonts): at 144 dpi it is drawn at a factor of 1.5. The factor is used as it
// is, not rounded (Qt 5 would round 1.5 up to 2, making the window a third
// larger than the desktop's scale and its text smaller than the desktop's).
// Must run before the application object exists.
void enable_high_dpi_scaling();
