#include "analysis/decode.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "base/file_descriptor.hpp"
#include "base/utf8.hpp"

namespace zelvo::analysis {
namespace {

constexpr int kReadAheadBytes = 65536;
constexpr double kMaxReservedFrames = 1 << 28;  // 1 GiB of samples

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// The open file behind the AVIO context. A failed read is remembered so that the packet loop
// can tell an input/output failure from damaged content.
struct FileSource {
  base::FileDescriptor fd;
  bool read_failed = false;
};

int read_file(void* opaque, std::uint8_t* buf, int size) {
  auto* src = static_cast<FileSource*>(opaque);
  const auto got = base::read_some(src->fd.get(), buf, static_cast<std::size_t>(size));
  if (!got) {
    src->read_failed = true;
    return AVERROR(got.error().value());
  }
  return *got > 0 ? static_cast<int>(*got) : AVERROR_EOF;
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  auto* src = static_cast<FileSource*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(src->fd.get(), &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  const off_t pos = ::lseek(src->fd.get(), offset, whence & ~AVSEEK_FORCE);
  return pos < 0 ? AVERROR(errno) : pos;
}

// Demuxers must not open further files or URLs named inside the one being analysed.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct AvioDeleter {
  void operator()(AVIOContext* ctx) const {
    av_freep(&ctx->buffer);
    avio_context_free(&ctx);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// The name FFmpeg's prober sees: only the path's extension, so that it is taken as a hint and
// nothing else of the path is read. A name without an extension gives no hint.
std::string probe_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!base::is_valid_utf8(ext)) return {};
  return "audio." + std::string(ext);
}

// The container's default audio stream: the first one flagged as default, else the first.
int default_audio_stream(const AVFormatContext* fmt) {
  int first = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO ||
        st->codecpar->codec_id == AV_CODEC_ID_NONE) {
      continue;
    }
    if (st->disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

// One decoded block appended to the mono signal: each sample converted to float, the channels
// of a frame added in channel order and divided by the channel count, all in single precision.
template <typename T, typename Convert>
void mix_block(const AVFrame* frame, int channels, Convert convert, std::vector<float>& out) {
  const std::size_t frames = static_cast<std::size_t>(frame->nb_samples);
  const std::size_t base = out.size();
  out.resize(base + frames);
  float* dst = out.data() + base;
  const float divisor = static_cast<float>(channels);
  if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format))) {
    const auto* first = reinterpret_cast<const T*>(frame->extended_data[0]);
    for (std::size_t i = 0; i < frames; ++i) dst[i] = convert(first[i]);
    for (int c = 1; c < channels; ++c) {
      const auto* plane = reinterpret_cast<const T*>(frame->extended_data[c]);
      for (std::size_t i = 0; i < frames; ++i) dst[i] += convert(plane[i]);
    }
    for (std::size_t i = 0; i < frames; ++i) dst[i] /= divisor;
  } else {
    const auto* src = reinterpret_cast<const T*>(frame->data[0]);
    const std::size_t ch = static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < frames; ++i) {
      float sum = convert(src[i * ch]);
      for (std::size_t c = 1; c < ch; ++c) sum += convert(src[i * ch + c]);
      dst[i] = sum / divisor;
    }
  }
}

void append_mono(const AVFrame* frame, std::vector<float>& out) {
  const int channels = frame->ch_layout.nb_channels;
  // A block without channels carries no samples to mix.
  if (channels <= 0 || frame->nb_samples <= 0) return;
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format))) {
    case AV_SAMPLE_FMT_U8:
      mix_block<std::uint8_t>(
          frame, channels, [](std::uint8_t v) { return static_cast<float>(v) * 0x1p-7f - 1.0f; },
          out);
      return;
    case AV_SAMPLE_FMT_S16:
      mix_block<std::int16_t>(
          frame, channels, [](std::int16_t v) { return static_cast<float>(v) * 0x1p-15f; }, out);
      return;
    case AV_SAMPLE_FMT_S32:  // also 24-bit audio, carried in the upper bits
      mix_block<std::int32_t>(
          frame, channels,
          [](std::int32_t v) { return static_cast<float>(static_cast<double>(v) * 0x1p-31); }, out);
      return;
    case AV_SAMPLE_FMT_S64:
      mix_block<std::int64_t>(
          frame, channels,
          [](std::int64_t v) { return static_cast<float>(static_cast<double>(v) * 0x1p-63); }, out);
      return;
    case AV_SAMPLE_FMT_FLT:
      mix_block<float>(
          frame, channels, [](float v) { return v; }, out);
      return;
    case AV_SAMPLE_FMT_DBL:
      mix_block<double>(
          frame, channels, [](double v) { return static_cast<float>(v); }, out);
      return;
    default:  // FFmpeg has no other sample formats
      return;
  }
}

// The signal is tens of megabytes written once from start to end. Touching that much fresh
// memory page by page is a fault per 4 KiB; asking for huge pages makes it one per 2 MiB
// (where the kernel offers them; elsewhere the advice is ignored).
void advise_huge_pages(const std::vector<float>& v) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t end = begin + v.capacity() * sizeof(float);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  if (first < end && end - first >= kHuge) {
    ::madvise(reinterpret_cast<void*>(first), (end - first) & ~(kHuge - 1), MADV_HUGEPAGE);
  }
}

// The default audio stream, which must have a sample rate; every other stream is discarded
// unread.
std::expected<int, std::string> choose_stream(AVFormatContext* fmt) {
  int index = default_audio_stream(fmt);
  // Some containers (raw AAC, streams declared only in the data) leave the stream or its
  // sample rate to be found by reading ahead; the packets read stay queued for the loop.
  if (index < 0 || fmt->streams[index]->codecpar->sample_rate <= 0) {
    avformat_find_stream_info(fmt, nullptr);
    index = default_audio_stream(fmt);
  }
  if (index < 0) return std::unexpected(std::string(kNoAudioTrack));
  if (fmt->streams[index]->codecpar->sample_rate <= 0) {
    return std::unexpected(std::string(kNoSampleRate));
  }
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (static_cast<int>(i) != index) fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  return index;
}

// The open container with its chosen audio stream. The file outlives the AVIO context that
// reads it and that context the format context; the file stays where it is as the whole moves.
struct Input {
  std::unique_ptr<FileSource> file;
  std::unique_ptr<AVIOContext, AvioDeleter> avio;
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt;
  int index = -1;
  const AVStream* stream = nullptr;
  std::uint32_t sample_rate = 0;
};

// Opens the file, reads the container's header through an AVIO context over that file, and
// chooses the stream.
std::expected<Input, std::string> open_input(const std::string& path) {
  Input in;
  in.file = std::make_unique<FileSource>();
  in.file->fd = base::FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.file->fd.get() < 0) return std::unexpected(base::last_error().message());

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadAheadBytes));
  if (buffer == nullptr) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
  in.avio.reset(
      avio_alloc_context(buffer, kReadAheadBytes, 0, in.file.get(), read_file, nullptr, seek_file));
  if (!in.avio) {
    av_free(buffer);
    return std::unexpected(av_error_text(AVERROR(ENOMEM)));
  }

  AVFormatContext* raw_fmt = avformat_alloc_context();
  if (raw_fmt == nullptr) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
  raw_fmt->pb = in.avio.get();
  raw_fmt->io_open = refuse_nested_open;
  // On failure avformat_open_input frees the context itself.
  if (const int err = avformat_open_input(&raw_fmt, probe_name(path).c_str(), nullptr, nullptr);
      err < 0) {
    return std::unexpected(av_error_text(err));
  }
  in.fmt.reset(raw_fmt);

  const auto index = choose_stream(in.fmt.get());
  if (!index) return std::unexpected(index.error());
  in.index = *index;
  in.stream = in.fmt->streams[*index];
  in.sample_rate = static_cast<std::uint32_t>(in.stream->codecpar->sample_rate);
  return in;
}

using Decoder = std::unique_ptr<AVCodecContext, CodecDeleter>;

// The stream's decoder, set to keep every sample it decodes.
std::expected<Decoder, std::string> open_decoder(const AVStream& stream) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) return std::unexpected(av_error_text(AVERROR_DECODER_NOT_FOUND));
  Decoder dec(avcodec_alloc_context3(codec));
  if (!dec) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
  if (const int err = avcodec_parameters_to_context(dec.get(), stream.codecpar); err < 0) {
    return std::unexpected(av_error_text(err));
  }
  dec->pkt_timebase = stream.time_base;
  // Keep every decoded sample: encoder delay and padding stay in the signal.
  dec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  if (const int err = avcodec_open2(dec.get(), codec, nullptr); err < 0) {
    return std::unexpected(av_error_text(err));
  }
  return dec;
}

// Room for the whole signal up front when the container or the stream states its length (a
// WAV states it only for its stream), so that the array does not grow by copying; a wrong
// length only costs that saving.
void reserve_stated_length(const Input& in, std::vector<float>& samples) {
  const AVFormatContext* fmt = in.fmt.get();
  const AVStream* stream = in.stream;
  const std::uint32_t sample_rate = in.sample_rate;
  double frames = 0.0;
  if (fmt->duration > 0) {
    frames = static_cast<double>(fmt->duration) / AV_TIME_BASE * sample_rate;
  } else if (stream->duration > 0 && stream->time_base.den > 0) {
    frames = static_cast<double>(stream->duration) * av_q2d(stream->time_base) * sample_rate;
  }
  if (frames > 0.0 && frames < kMaxReservedFrames) {
    samples.reserve(static_cast<std::size_t>(frames) + 65536);
    advise_huge_pages(samples);
  }
}

// The decode loop: the chosen stream's packets through the decoder, each block of frames mixed
// onto the end of the signal, the observer told as the signal grows.
class StreamDecoder {
 public:
  StreamDecoder(Input& in, AVCodecContext* dec, AVFrame* frame, DecodeObserver* observer)
      : in_(in), dec_(dec), frame_(frame), observer_(observer) {
    signal_.sample_rate = in.sample_rate;
    reserve_stated_length(in, signal_.samples);
  }

  std::expected<MonoSignal, std::string> run(AVPacket* packet) {
    for (;;) {
      const int err = av_read_frame(in_.fmt.get(), packet);
      if (err < 0) {
        if (ends_stream(err)) break;
        return std::unexpected(av_error_text(err));
      }
      if (packet->stream_index != in_.index) {
        av_packet_unref(packet);
        continue;
      }
      // A decoder that stopped at a damaged frame may still hold frames of the packet before;
      // they are taken first so that this packet finds room.
      if (avcodec_send_packet(dec_, packet) == AVERROR(EAGAIN)) {
        receive_frames();
        avcodec_send_packet(dec_, packet);
      }
      av_packet_unref(packet);
      receive_frames();
    }
    // Drain: frames the decoder still holds belong to the signal.
    if (avcodec_send_packet(dec_, nullptr) >= 0) receive_frames();
    return std::move(signal_);
  }

 private:
  // Frames waiting in the decoder. Whatever error the decoder reports, it reports it for the
  // packet it was given (codecs answer damage with codes of their own, not only "invalid
  // data"): that packet's samples are lost and decoding goes on with the next one.
  void receive_frames() {
    std::vector<float>& samples = signal_.samples;
    while (avcodec_receive_frame(dec_, frame_) >= 0) {
      if (observer_ != nullptr && frame_->nb_samples > 0 &&
          samples.size() + static_cast<std::size_t>(frame_->nb_samples) > samples.capacity()) {
        observer_->moving();
      }
      append_mono(frame_, samples);
      av_frame_unref(frame_);
    }
    if (observer_ != nullptr) observer_->decoded(samples, signal_.sample_rate);
  }

  // The end of the stream arrives as an input/output condition; a read that fails, or any
  // error once the input is exhausted (a truncated file), likewise ends decoding.
  bool ends_stream(int err) const {
    AVIOContext* pb = in_.fmt->pb;
    return err == AVERROR_EOF || err == AVERROR(EIO) || in_.file->read_failed ||
           (pb != nullptr && avio_feof(pb));
  }

  Input& in_;
  AVCodecContext* dec_;
  AVFrame* frame_;
  DecodeObserver* observer_;
  MonoSignal signal_;
};

}  // namespace

std::expected<MonoSignal, std::string> decode_to_mono(const std::string& path,
                                                      DecodeObserver* observer) {
  // FFmpeg's own log would go to standard error; the analysis reports only through its
  // lines on standard output and its error texts.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

  auto in = open_input(path);
  if (!in) return std::unexpected(std::move(in.error()));
  auto dec = open_decoder(*in->stream);
  if (!dec) return std::unexpected(std::move(dec.error()));

  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
  return StreamDecoder(*in, dec->get(), frame.get(), observer).run(packet.get());
}

}  // namespace zelvo::analysis
