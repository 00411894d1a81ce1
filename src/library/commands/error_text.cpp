/*
 * Builds the German copy failure text from the source path and the error code's message.
 */
#include "library/commands/error_text.hpp"

namespace zelvo::library {

std::string copy_error_text(std::string_view source_path, const std::error_code& e) {
  std::string text = "Fehler beim Kopieren von ";
  text += source_path;
  text += ": ";
  text += e.message();
  return text;
}

}  // namespace zelvo::library
