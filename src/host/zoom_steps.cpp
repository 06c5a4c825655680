#include "host/zoom_steps.hpp"

#include <algorithm>
#include <cmath>

namespace zarvelon::host {
namespace {

// Levels closer than this are the same step (a level read back from the engine may not be exact).
constexpr double same_level = 0.001;

}  // namespace

double zoom_in(double level) {
  for (const double step : zoom_levels)
    if (step > level + same_level) return step;
  return zoom_levels.back();
}

double zoom_out(double level) {
  for (auto step = zoom_levels.rbegin(); step != zoom_levels.rend(); ++step)
    if (*step < level - same_level) return *step;
  return zoom_levels.front();
}

int WheelSteps::notch(bool up) {
  gathered_ = 0;
  return up ? 1 : -1;
}

int WheelSteps::smooth(double delta_y) {
  if (!std::isfinite(delta_y)) return 0;
  // A turn the other way starts again from nothing.
  if ((delta_y < 0) != (gathered_ < 0) && gathered_ != 0) gathered_ = 0;
  gathered_ += delta_y;
  const double whole = std::trunc(gathered_);
  gathered_ -= whole;
  // More steps than there are levels change nothing more.
  constexpr auto most = static_cast<double>(zoom_levels.size());
  return -static_cast<int>(std::clamp(whole, -most, most));
}

}  // namespace zarvelon::host
