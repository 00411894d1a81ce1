// The commands themselves, each taking decoded arguments and returning its JSON answer or
// one error text.
#pragma once

#include "library/app_handle.hpp"
#include "library/commands/request.hpp"

namespace zelvo::library {

CommandResult load_library(const AppHandle& app);

}  // namespace zelvo::library
