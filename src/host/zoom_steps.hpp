#pragma once
// The page's zoom levels and how keys and the wheel move between them, without GTK so they can be
// tested.

#include <array>

namespace zarvelon::host {

// From half size to three times, in the steps readers know from browsers.
inline constexpr std::array<double, 13> zoom_levels{0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                    1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
inline constexpr double default_zoom = 1.0;

// The next level above `level` (the largest stays); a level between two steps goes to the one above.
double zoom_in(double level);
// The next level below `level` (the smallest stays).
double zoom_out(double level);

// The wheel's turns with Ctrl held, as whole zoom steps: a notched wheel gives one per notch, a
// touchpad's small deltas add up until they make one. Up (a negative delta) zooms in.
class WheelSteps {
 public:
  // A notch: one step, and what a touchpad had gathered is dropped.
  int notch(bool up);
  // A smooth delta (in notches, negative up): the whole steps it completes, positive to zoom in.
  int smooth(double delta_y);

 private:
  double gathered_ = 0;
};

}  // namespace zarvelon::host
