// Where a find in the page stands, and the line the find bar shows for it.

#include "host/find_progress.hpp"

#include <gtest/gtest.h>

namespace zarvelon::host {
namespace {

TEST(FindProgress, ANewSearchShowsTheFirstMatchOfTheCountAndStepsAroundTheEnds) {
  FindProgress find;
  EXPECT_EQ(find.status_text(), "");
  find.search_started();
  EXPECT_EQ(find.status_text(), "");  // the answers are awaited
  find.found();
  find.counted(3);
  EXPECT_EQ(find.status_text(), "1 מתוך 3");
  find.step_started(true);
  EXPECT_EQ(find.status_text(), "3 התאמות");  // the step's answer is awaited
  find.found();
  EXPECT_EQ(find.status_text(), "2 מתוך 3");
  find.step_started(true);
  find.found();
  find.step_started(true);
  find.found();
  EXPECT_EQ(find.status_text(), "1 מתוך 3");
  find.step_started(false);
  find.found();
  EXPECT_EQ(find.status_text(), "3 מתוך 3");
  find.step_started(false);
  find.found();
  EXPECT_EQ(find.status_text(), "2 מתוך 3");
  EXPECT_FALSE(find.nothing_found());
}

TEST(FindProgress, OnlyTheNewestAnswersCount) {
  FindProgress find;
  // Typed quickly: three searches asked before the first answers.
  find.search_started();
  find.search_started();
  find.search_started();
  find.not_found();
  find.counted(0);
  find.found();
  find.counted(7);
  EXPECT_EQ(find.status_text(), "");
  EXPECT_FALSE(find.nothing_found());
  find.found();
  find.counted(2);
  EXPECT_EQ(find.status_text(), "1 מתוך 2");
}

TEST(FindProgress, NothingFoundIsSaidWhicheverAnswerComesFirst) {
  FindProgress by_search;
  by_search.search_started();
  by_search.not_found();
  EXPECT_TRUE(by_search.nothing_found());
  EXPECT_EQ(by_search.status_text(), not_found_text);

  FindProgress by_count;
  by_count.search_started();
  by_count.counted(0);
  EXPECT_TRUE(by_count.nothing_found());
  EXPECT_EQ(by_count.status_text(), "לא נמצא");

  // A step that no longer finds (the page changed): not found, until a new search finds again.
  FindProgress stepped;
  stepped.search_started();
  stepped.found();
  stepped.counted(4);
  stepped.step_started(true);
  stepped.not_found();
  EXPECT_EQ(stepped.status_text(), "לא נמצא");
  stepped.search_started();
  stepped.found();
  stepped.counted(4);
  EXPECT_EQ(stepped.status_text(), "1 מתוך 4");
}

TEST(FindProgress, WhereTheMatchIsUnknownOnlyTheCountIsShown) {
  FindProgress find;
  find.search_started();
  find.found();
  find.counted(12);
  find.place_lost();  // a click in the page
  EXPECT_EQ(find.status_text(), "12 התאמות");
  find.step_started(true);
  find.found();
  EXPECT_EQ(find.status_text(), "12 התאמות");

  FindProgress one;
  one.search_started();
  one.found();
  one.counted(1);
  one.place_lost();
  EXPECT_EQ(one.status_text(), "התאמה אחת");

  // A step before the count came cannot tell where the page's end is.
  FindProgress early;
  early.search_started();
  early.found();
  early.step_started(false);
  early.found();
  early.counted(5);
  EXPECT_EQ(early.status_text(), "5 התאמות");
}

TEST(FindProgress, ACountPastTheLimitIsShownAsMoreThanIt) {
  FindProgress find;
  find.search_started();
  find.found();
  find.counted(0xffffffffu);  // the engine's answer past the limit it was given
  EXPECT_EQ(find.status_text(), "יותר מ־1000 התאמות");
  find.step_started(true);
  find.found();
  EXPECT_EQ(find.status_text(), "יותר מ־1000 התאמות");
  find.counted(most_matches_counted);  // no count was asked: ignored
  EXPECT_EQ(find.status_text(), "יותר מ־1000 התאמות");
}

TEST(FindProgress, AResetForgetsTheSearchUntilTheNextOne) {
  FindProgress find;
  EXPECT_TRUE(find.idle());
  find.search_started();
  EXPECT_FALSE(find.idle());
  find.reset();
  EXPECT_TRUE(find.idle());
  // Answers to the forgotten search change nothing.
  find.found();
  find.counted(3);
  EXPECT_EQ(find.status_text(), "");
  find.step_started(true);  // nothing to step from
  EXPECT_TRUE(find.idle());
}

}  // namespace
}  // namespace zarvelon::host
