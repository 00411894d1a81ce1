#include "shell/window_policy.hpp"

namespace zelvo::shell {

bool may_navigate_to(std::string_view uri, std::string_view interface_url) {
  if (interface_url.empty() || !uri.starts_with(interface_url)) return false;
  const std::string_view rest = uri.substr(interface_url.size());
  return rest.empty() || rest.front() == '#';
}

namespace {
constexpr std::chrono::minutes kWindow(1);
}

bool ReloadBudget::take(Clock::time_point now) {
  while (!taken_.empty() && now - taken_.front() >= kWindow) taken_.pop_front();
  if (taken_.size() >= per_minute_) return false;
  taken_.push_back(now);
  return true;
}

void ReloadBudget::record(Clock::time_point now) {
  while (!taken_.empty() && now - taken_.front() >= kWindow) taken_.pop_front();
  taken_.push_back(now);
}

ReloadBudget::Clock::duration ReloadBudget::wait(Clock::time_point now) const {
  const std::size_t counted = recent(now);
  if (counted < per_minute_) return Clock::duration::zero();
  // A load stays within the budget once all but per_minute - 1 of the counted ones have left
  // the minute; the newest of those to leave decides.
  const Clock::time_point leaves = taken_[taken_.size() - per_minute_] + kWindow;
  return leaves > now ? leaves - now : Clock::duration::zero();
}

std::size_t ReloadBudget::recent(Clock::time_point now) const {
  std::size_t counted = 0;
  for (const Clock::time_point at : taken_) counted += now - at < kWindow ? 1 : 0;
  return counted;
}

}  // namespace zelvo::shell
