// What the window lets its web view do: it shows the interface page from its load to its
// close, so every navigation but to that page (a reload, a fragment) is refused, in the main
// frame and in frames alike, since the interface uses no frame.
#pragma once

#include <string_view>

namespace zelvo::shell {

// True when `uri` is the interface page `interface_url` itself, or a place in it
// ("#fragment"). Anything else, another page of the application scheme included, is not.
bool may_navigate_to(std::string_view uri, std::string_view interface_url);

}  // namespace zelvo::shell
