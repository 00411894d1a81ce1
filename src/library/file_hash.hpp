// The content hash the file import stores: BLAKE3 (32-byte digest) of a whole file as 64
// lower-case hex digits, computed while streaming the file in large blocks.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace zelvo::library {

// The hex digest of the file's content, or the operating-system error of opening or reading it.
std::expected<std::string, std::error_code> blake3_file_hex(const std::string& path);

}  // namespace zelvo::library
