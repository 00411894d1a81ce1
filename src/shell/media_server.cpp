#include "shell/media_server.hpp"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

namespace zelvo::shell {
namespace {

constexpr std::pair<std::string_view, std::string_view> kAudioTypes[] = {
    {"wav", "audio/wav"},  {"flac", "audio/flac"}, {"mp3", "audio/mpeg"}, {"aiff", "audio/aiff"},
    {"aif", "audio/aiff"}, {"m4a", "audio/mp4"},   {"aac", "audio/aac"},  {"ogg", "audio/ogg"},
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string extension_of(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return lower_ascii(ext);
}

std::string_view audio_type(std::string_view extension) {
  for (const auto& [ext, type] : kAudioTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> random_token() {
  std::array<unsigned char, 16> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

void answer_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
}

}  // namespace

struct MediaServerAccess {
  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    const auto* self = static_cast<const MediaServer*>(data);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", self->origin_.c_str());

    const char* method = soup_server_message_get_method(msg);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
      soup_message_headers_replace(response, "Allow", "GET, HEAD");
      return answer_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    }
    const char* raw_path = g_uri_get_path(soup_server_message_get_uri(msg));
    auto file = media_file_for(raw_path != nullptr ? raw_path : "", self->token_);
    if (!file) return answer_status(msg, SOUP_STATUS_NOT_FOUND);

    GError* error = nullptr;
    GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, &error);
    if (mapped == nullptr) {
      g_clear_error(&error);
      return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    }
    GBytes* whole = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);
    const goffset total = static_cast<goffset>(g_bytes_get_size(whole));

    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    soup_message_headers_set_content_type(
        response, std::string(audio_type(extension_of(*file))).c_str(), nullptr);

    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    GBytes* body = nullptr;
    if (soup_message_headers_get_one(request, "Range") != nullptr) {
      SoupRange* ranges = nullptr;
      int count = 0;
      if (!soup_message_headers_get_ranges(request, total, &ranges, &count)) {
        g_bytes_unref(whole);
        soup_message_headers_set_content_range(response, -1, -1, total);
        return answer_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
      }
      const bool within = count >= 1 && ranges[0].start >= 0 && ranges[0].start <= ranges[0].end &&
                          ranges[0].end < total;
      if (!within) {
        soup_message_headers_free_ranges(request, ranges);
        g_bytes_unref(whole);
        soup_message_headers_set_content_range(response, -1, -1, total);
        return answer_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
      }
      // One range is what media players ask for; several are answered with the whole file.
      if (count == 1) {
        const goffset start = ranges[0].start;
        const goffset end = ranges[0].end;
        body = g_bytes_new_from_bytes(whole, static_cast<gsize>(start),
                                      static_cast<gsize>(end - start + 1));
        soup_message_headers_set_content_range(response, start, end, total);
        answer_status(msg, SOUP_STATUS_PARTIAL_CONTENT);
      }
      soup_message_headers_free_ranges(request, ranges);
    }
    if (body == nullptr) {
      body = g_bytes_ref(whole);
      answer_status(msg, SOUP_STATUS_OK);
    }
    g_bytes_unref(whole);
    soup_message_headers_set_content_length(response, static_cast<goffset>(g_bytes_get_size(body)));
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
    g_bytes_unref(body);
  }
};

bool is_audio_extension(std::string_view extension) {
  const std::string lower = lower_ascii(extension);
  return std::any_of(std::begin(kAudioTypes), std::end(kAudioTypes),
                     [&](const auto& entry) { return entry.first == lower; });
}

std::optional<std::string> media_file_for(std::string_view encoded_path, std::string_view token) {
  // "/" TOKEN "/" ENCODED-PATH
  if (encoded_path.size() < token.size() + 2 || encoded_path[0] != '/') return std::nullopt;
  if (token.empty() || encoded_path.substr(1, token.size()) != token) return std::nullopt;
  if (encoded_path[token.size() + 1] != '/') return std::nullopt;
  const std::string encoded(encoded_path.substr(token.size() + 2));
  // NULL for an encoded NUL byte or a broken escape.
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (decoded == nullptr) return std::nullopt;
  const std::filesystem::path path(decoded);
  g_free(decoded);
  if (!path.is_absolute()) return std::nullopt;

  // The file itself, through any links, must be a regular audio file.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec) || ec) return std::nullopt;
  if (!is_audio_extension(extension_of(path)) || !is_audio_extension(extension_of(real))) {
    return std::nullopt;
  }
  return real.string();
}

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(
    std::string allowed_origin) {
  auto token = random_token();
  if (!token) return std::unexpected(token.error());
  std::unique_ptr<MediaServer> self(new MediaServer());
  self->token_ = std::move(*token);
  self->origin_ = std::move(allowed_origin);
  self->server_ = soup_server_new("server-header", "zelvo", nullptr);
  soup_server_add_handler(self->server_, nullptr, &MediaServerAccess::handle, self.get(), nullptr);

  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  const gboolean listening =
      soup_server_listen(self->server_, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!listening) {
    std::string text = error != nullptr ? error->message : "the media server cannot listen";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }
  GSList* uris = soup_server_get_uris(self->server_);
  const int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port <= 0) return std::unexpected(std::string("the media server has no port"));
  self->base_url_ = "http://127.0.0.1:" + std::to_string(port) + "/" + self->token_ + "/";
  return self;
}

MediaServer::~MediaServer() {
  if (server_ != nullptr) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

}  // namespace zelvo::shell
