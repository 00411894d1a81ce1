#include "shell/window_policy.hpp"

namespace zelvo::shell {

bool may_navigate_to(std::string_view uri, std::string_view interface_url) {
  if (interface_url.empty() || !uri.starts_with(interface_url)) return false;
  const std::string_view rest = uri.substr(interface_url.size());
  return rest.empty() || rest.front() == '#';
}

bool ReloadBudget::take(Clock::time_point now) {
  while (!taken_.empty() && now - taken_.front() >= std::chrono::minutes(1)) taken_.pop_front();
  if (taken_.size() >= per_minute_) return false;
  taken_.push_back(now);
  return true;
}

}  // namespace zelvo::shell
