#include "library/commands/request.hpp"

#include <cassert>

namespace zelvo::library {

void Responder::answer(CommandResult result) {
  assert(!answered_ && "a command request was answered twice");
  if (answered_) return;
  answered_ = true;
  if (callback_) callback_(std::move(result));
}

void Responder::succeed_table(std::string json) {
  assert(!answered_ && "a command request was answered twice");
  assert(table_ && "a table answer to a caller that does not take one");
  if (answered_) return;
  answered_ = true;
  if (table_) {
    table_(std::move(json));
  } else if (callback_) {
    callback_(std::unexpected(std::string("a track list in a form the caller does not take")));
  }
}

}  // namespace zelvo::library
