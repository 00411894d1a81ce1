// What the library and the shell must name alike: the application identifier (also the name
// of the data folder) and the audio files the program takes, each with the media type the
// preview server answers with.
#pragma once

#include <string_view>

namespace zelvo::base {

inline constexpr std::string_view kAppIdentifier = "app.zelvo.r3avereroz";

struct AudioFormat {
  std::string_view extension;  // lower case, without the dot
  std::string_view media_type;
};

inline constexpr AudioFormat kAudioFormats[] = {
    {"wav", "audio/wav"},  {"flac", "audio/flac"}, {"mp3", "audio/mpeg"}, {"aiff", "audio/aiff"},
    {"aif", "audio/aiff"}, {"m4a", "audio/mp4"},   {"aac", "audio/aac"},  {"ogg", "audio/ogg"},
};

}  // namespace zelvo::base
