#include "shell/window_policy.hpp"

namespace zelvo::shell {

bool may_navigate_to(std::string_view uri, std::string_view interface_url) {
  if (interface_url.empty() || !uri.starts_with(interface_url)) return false;
  const std::string_view rest = uri.substr(interface_url.size());
  return rest.empty() || rest.front() == '#';
}

}  // namespace zelvo::shell
