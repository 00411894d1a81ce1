// Which navigations the window lets its web view make: the interface page and nothing else.
#include "shell/window_policy.hpp"

#include <gtest/gtest.h>

#include <string_view>

using zelvo::shell::may_navigate_to;

TEST(WindowPolicy, OnlyTheInterfacePageItselfIsOpened) {
  constexpr std::string_view kPage = "zelvo://localhost/index.html";
  const std::pair<std::string_view, bool> cases[] = {
      {"zelvo://localhost/index.html", true},
      {"zelvo://localhost/index.html#top", true},
      {"zelvo://localhost/index.html#", true},
      // Elsewhere on the application scheme: it would serve the page without its bridge.
      {"zelvo://localhost/", false},
      {"zelvo://localhost/index.htm", false},
      {"zelvo://localhost/index.html?x=1", false},
      {"zelvo://localhost/index.html/x", false},
      {"zelvo://localhost/index.htmlx", false},
      {"zelvo://localhost/assets/index-JrBdxhb8.js", false},
      {"zelvo://localhost.attacker.example/index.html", false},
      {"zelvo://other/index.html", false},
      // What a dropped file, a link or a script would open.
      {"file:///home/dj/Music/track.wav", false},
      {"http://127.0.0.1:8080/zelvo://localhost/index.html", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"blob:zelvo://localhost/6c1b6cde-0000-4000-8000-000000000000", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) {
    EXPECT_EQ(may_navigate_to(uri, kPage), allowed) << uri;
  }
  EXPECT_FALSE(may_navigate_to("zelvo://localhost/index.html", ""));
}

TEST(WindowPolicy, ThePageIsLoadedAgainAtMostThreeTimesInAnyMinute) {
  using std::chrono::seconds;
  using zelvo::shell::ReloadBudget;
  const ReloadBudget::Clock::time_point t0{};
  // Seconds after t0 at which the page's process ends, and whether the page is loaded again.
  const std::pair<int, bool> ends[] = {
      {0, true},   {1, true},  {2, true},   {3, false},   // a fourth within the minute
      {59, false}, {60, true},                            // the first has left the minute
      {61, true},  {62, true}, {63, false}, {300, true},  // long after: the budget is whole again
  };
  ReloadBudget budget;
  for (const auto& [at, allowed] : ends) EXPECT_EQ(budget.take(t0 + seconds(at)), allowed) << at;
  // A refused end is not counted against the next minute.
  ReloadBudget one(1);
  EXPECT_TRUE(one.take(t0));
  EXPECT_FALSE(one.take(t0 + seconds(30)));
  EXPECT_TRUE(one.take(t0 + seconds(60)));
}

TEST(WindowPolicy, APageLoadedAgainTooOftenWaitsUntilTheBudgetAllowsALoad) {
  using std::chrono::seconds;
  using zelvo::shell::ReloadBudget;
  const ReloadBudget::Clock::time_point t0{};
  ReloadBudget budget;
  // Within the budget nothing waits.
  EXPECT_EQ(budget.wait(t0), ReloadBudget::Clock::duration::zero());
  for (int at : {0, 10, 20}) ASSERT_TRUE(budget.take(t0 + seconds(at)));
  // Spent at 25 s: the load of 0 s leaves the minute at 60 s; the wait ends exactly there.
  ASSERT_FALSE(budget.take(t0 + seconds(25)));
  EXPECT_EQ(budget.recent(t0 + seconds(25)), 3u);
  EXPECT_EQ(budget.wait(t0 + seconds(25)), seconds(35));
  EXPECT_FALSE(budget.take(t0 + seconds(25) + budget.wait(t0 + seconds(25)) - seconds(1)));
  EXPECT_TRUE(budget.take(t0 + seconds(60)));

  // Loads outside the budget (after a short pause, or asked for) count all the same: after
  // three of them at once, the wait is the whole minute, never more.
  ReloadBudget pressed;
  for (int i = 0; i < 5; ++i) pressed.record(t0 + seconds(100));
  EXPECT_EQ(pressed.recent(t0 + seconds(100)), 5u);
  EXPECT_EQ(pressed.wait(t0 + seconds(100)), seconds(60));
  EXPECT_FALSE(pressed.take(t0 + seconds(159)));
  EXPECT_EQ(pressed.recent(t0 + seconds(160)), 0u);
  EXPECT_TRUE(pressed.take(t0 + seconds(160)));
  // Loads spread out: the third newest decides.
  ReloadBudget spread;
  for (int at : {0, 30, 40, 50}) spread.record(t0 + seconds(at));
  EXPECT_EQ(spread.wait(t0 + seconds(55)), seconds(35));  // 30 s + 1 min - 55 s
}
