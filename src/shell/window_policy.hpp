// What the window lets its web view do: it shows the interface page from its load to its
// close, so every navigation but to that page (a reload, a fragment) is refused, in the main
// frame and in frames alike, since the interface uses no frame. When the page's process ends
// by a fault, the window loads the page again, a few times a minute at most, and after a pause
// when it has been loaded again that often.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string_view>

namespace zelvo::shell {

// True when `uri` is the interface page `interface_url` itself, or a place in it
// ("#fragment"). Anything else, another page of the application scheme included, is not.
bool may_navigate_to(std::string_view uri, std::string_view interface_url);

// The loads of the page after its process ended: at most `per_minute` within any minute, so
// that a page whose process ends again at once is not restarted without end.
class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ReloadBudget(std::size_t per_minute = 3) : per_minute_(per_minute) {}
  // True, and counted, when a load at `now` stays within the budget.
  bool take(Clock::time_point now);
  // Counts a load made outside the budget: one after a pause, or one the user asked for.
  void record(Clock::time_point now);
  // How long from `now` until a load stays within the budget again; zero when it does now,
  // never more than a minute.
  Clock::duration wait(Clock::time_point now) const;
  // The loads counted within the minute before `now`.
  std::size_t recent(Clock::time_point now) const;
  std::size_t per_minute() const { return per_minute_; }

 private:
  std::size_t per_minute_;
  std::deque<Clock::time_point> taken_;  // within the last minute, oldest first
};

}  // namespace zelvo::shell
