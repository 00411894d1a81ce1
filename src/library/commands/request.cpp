/*
 * Hands a command's result to the responder's callback at most once; a responder without a
 * callback is still marked answered.
 */
#include "library/commands/request.hpp"

#include <cassert>

namespace zelvo::library {

void Responder::answer(CommandResult result) {
  assert(!answered_ && "a command request was answered twice");
  if (answered_) return;
  answered_ = true;
  if (callback_) callback_(std::move(result));
}

}  // namespace zelvo::library
