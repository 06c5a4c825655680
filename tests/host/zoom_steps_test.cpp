// The page's zoom levels: steps from half to three times, and the wheel's notches and deltas.

#include "host/zoom_steps.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zarvelon::host {
namespace {

struct StepCase {
  double from;
  double in;
  double out;
};

TEST(ZoomSteps, EachKeyGoesOneStepAndStopsAtTheEnds) {
  for (const StepCase& c :
       {StepCase{1.0, 1.1, 0.9}, StepCase{1.1, 1.25, 1.0}, StepCase{0.5, 0.67, 0.5}, StepCase{3.0, 3.0, 2.5},
        StepCase{0.67, 0.75, 0.5},
        // A level between steps (or read back inexactly) goes to its neighbours.
        StepCase{1.2, 1.25, 1.1}, StepCase{1.1000001, 1.25, 1.0}, StepCase{0.3, 0.5, 0.5}, StepCase{5.0, 3.0, 3.0}}) {
    SCOPED_TRACE(std::to_string(c.from));
    EXPECT_DOUBLE_EQ(zoom_in(c.from), c.in);
    EXPECT_DOUBLE_EQ(zoom_out(c.from), c.out);
  }
}

TEST(ZoomSteps, FromTheDefaultEveryLevelIsReachedAndNoneIsPassed) {
  double level = default_zoom;
  for (int i = 0; i < 20; ++i) level = zoom_in(level);
  EXPECT_DOUBLE_EQ(level, 3.0);
  int steps = 0;
  while (zoom_out(level) < level) {
    level = zoom_out(level);
    ++steps;
  }
  EXPECT_DOUBLE_EQ(level, 0.5);
  EXPECT_EQ(steps, static_cast<int>(zoom_levels.size()) - 1);
}

TEST(ZoomSteps, TheWheelGivesAStepPerNotchAndGathersSmallDeltas) {
  WheelSteps wheel;
  EXPECT_EQ(wheel.notch(true), 1);
  EXPECT_EQ(wheel.notch(false), -1);
  // A touchpad: deltas up (negative) add up to a step in.
  EXPECT_EQ(wheel.smooth(-0.4), 0);
  EXPECT_EQ(wheel.smooth(-0.4), 0);
  EXPECT_EQ(wheel.smooth(-0.4), 1);
  // What is left over goes when the turn changes direction.
  EXPECT_EQ(wheel.smooth(0.5), 0);
  EXPECT_EQ(wheel.smooth(0.6), -1);
  EXPECT_EQ(wheel.smooth(2.5), -2);  // 0.6 left over
  // A notch drops what a touchpad gathered.
  EXPECT_EQ(wheel.notch(true), 1);
  EXPECT_EQ(wheel.smooth(0.9), 0);
  // A huge or broken delta is at most as many steps as there are levels.
  EXPECT_EQ(wheel.smooth(-1e300), static_cast<int>(zoom_levels.size()));
  EXPECT_EQ(wheel.smooth(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(wheel.smooth(std::numeric_limits<double>::infinity()), 0);
}

}  // namespace
}  // namespace zarvelon::host
