#include "library/library_json.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/expected.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"
#include "library/process_memory.hpp"
#include "library/track_record.hpp"

namespace zelvo::library {
namespace {

// The load query's columns without its ORDER BY. The engine's sorter is stable: for
// ORDER BY lower(name) it keeps rows with equal keys in the order its table scan met them,
// which is row-id order. Reading in row-id order and sorting stably in the process gives the
// same list without the engine's sort (which spills full rows to temporary files).
constexpr const char* kScanQuery =
    "SELECT id,name,path,extension,imported_at,duration_seconds,bpm,energy,drive,brightness,bass,"
    "dna_darkness,dna_punch,dna_groove,dna_atmosphere,analysis_confidence,analysis_version,"
    "sort_category,sort_version,sort_status,sort_confidence , track_key, genre, subgenre, "
    "exported_at, export_destination,sonic_character FROM tracks ORDER BY rowid";

enum class Kind : std::uint8_t { Text, OptText, OptDouble };

// Fields after `id`, in the order of the record's JSON object, with their query columns.
struct Field {
  const char* key;  // written as ,"key":
  int column;
  Kind kind;
};
constexpr std::array<Field, 26> kFields = {{
    {"name", 1, Kind::Text},
    {"path", 2, Kind::Text},
    {"extension", 3, Kind::Text},
    {"imported_at", 4, Kind::Text},
    {"duration_seconds", 5, Kind::OptDouble},
    {"bpm", 6, Kind::OptDouble},
    {"energy", 7, Kind::OptDouble},
    {"drive", 8, Kind::OptDouble},
    {"brightness", 9, Kind::OptDouble},
    {"bass", 10, Kind::OptDouble},
    {"dna_darkness", 11, Kind::OptDouble},
    {"dna_punch", 12, Kind::OptDouble},
    {"dna_groove", 13, Kind::OptDouble},
    {"dna_atmosphere", 14, Kind::OptDouble},
    {"analysis_confidence", 15, Kind::OptDouble},
    {"analysis_version", 16, Kind::OptText},
    {"sort_category", 17, Kind::OptText},
    {"sort_version", 18, Kind::OptText},
    {"sort_status", 19, Kind::OptText},
    {"sort_confidence", 20, Kind::OptDouble},
    {"track_key", 21, Kind::OptText},
    {"genre", 22, Kind::OptText},
    {"subgenre", 23, Kind::OptText},
    {"sonic_character", 26, Kind::OptText},
    {"exported_at", 24, Kind::OptText},
    {"export_destination", 25, Kind::OptText},
}};
constexpr int kColumns = 27;

constexpr std::array<std::string_view, kColumns> kRecordKeys = [] {
  std::array<std::string_view, kColumns> keys{};
  keys[0] = "id";
  for (std::size_t i = 0; i < kFields.size(); ++i) keys[i + 1] = kFields[i].key;
  return keys;
}();

// Position of each field among the fields of its kind: texts and doubles are kept apart.
constexpr std::array<int, kFields.size()> kKindIndex = [] {
  std::array<int, kFields.size()> index{};
  int texts = 0, numbers = 0;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    index[i] = kFields[i].kind == Kind::OptDouble ? numbers++ : texts++;
  }
  return index;
}();
constexpr int kTextFields = 14;
constexpr int kNumberFields = 12;
static_assert(kKindIndex[kFields.size() - 1] == kTextFields - 1 &&
              kKindIndex[19] == kNumberFields - 1);

// Field slot of each query column (column 0 is the id), so columns are read in query order.
constexpr std::array<int, kColumns> kSlotOfColumn = [] {
  std::array<int, kColumns> slots{};
  slots[0] = -1;
  for (int i = 0; i < static_cast<int>(kFields.size()); ++i) slots[kFields[i].column] = i;
  return slots;
}();

// Fresh memory in 2 MiB-aligned blocks backed by huge pages where the system allows.
struct BlockDeleter {
  void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kHugePageSize}); }
};
using Block = std::unique_ptr<char[], BlockDeleter>;

Block new_block(std::size_t size) {
  Block block(static_cast<char*>(::operator new[](size, std::align_val_t{kHugePageSize})));
  advise_huge_pages(block.get(), size);
  return block;
}

// Memory in fixed blocks that never move, so pointers into them stay valid as the table grows
// and no growing copy is made of a large library.
class Arena {
 public:
  char* take(std::size_t n) {
    if (free_ < n) {
      const std::size_t size = std::max(n, kBlockSize);
      blocks_.push_back(new_block(size));
      next_ = blocks_.back().get();
      free_ = size;
    }
    char* p = next_;
    next_ += n;
    free_ -= n;
    return p;
  }
  // Returns the last `n` bytes taken.
  void give_back(std::size_t n) {
    next_ -= n;
    free_ += n;
  }

 private:
  static constexpr std::size_t kBlockSize = 2 * kHugePageSize;
  std::vector<Block> blocks_;
  char* next_ = nullptr;
  std::size_t free_ = 0;
};

// The engine's lower() of this build changes the ASCII letters A to Z only; eight bytes at a
// time, loaded big-endian so that comparing the words compares the bytes in order.
std::uint64_t lower_word(const char* p, std::size_t n) {
  std::uint64_t x = 0;
  if (n >= 8) {
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::little) x = std::byteswap(x);
  } else {
    for (std::size_t i = 0; i < 8; ++i)
      x = (x << 8) | (i < n ? static_cast<unsigned char>(p[i]) : 0u);
  }
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const std::uint64_t low7 = x & (0x7F * kOnes);
  const std::uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;   // high bit: >= 'A'
  const std::uint64_t above_z = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit: > 'Z'
  const std::uint64_t upper = at_least_a & ~above_z & ~x & (0x80 * kOnes);
  return x | (upper >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

// Byte order of the ASCII lower-cased names (the BINARY collation on lower(name)).
int compare_lowered(const char* a, std::size_t an, const char* b, std::size_t bn) {
  const std::size_t n = std::min(an, bn);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::size_t left = n - i;
    const std::uint64_t x = lower_word(a + i, left);
    const std::uint64_t y = lower_word(b + i, left);
    if (x != y) return x < y ? -1 : 1;
  }
  return an < bn ? -1 : an > bn ? 1 : 0;
}

// One row, read by the load's reading rules and kept compactly in the arena: the id, a bit
// for each double written as a number and each text present, those doubles, the texts'
// lengths (LEB128) and the texts.
struct RowBits {
  std::uint16_t numbers;
  std::uint16_t texts;
};

// Sort entry of one row: the lower-cased name's first sixteen bytes decide most comparisons.
struct SortItem {
  std::uint64_t prefix;
  std::uint64_t prefix2;  // bytes 8 to 15
  const char* record;
  const char* name;
  std::uint32_t name_len;
  std::uint32_t seq;  // position in the scan
};

}  // namespace

struct LibraryScan {
  Arena arena;
  std::vector<SortItem> rows;
};

namespace {

using Scan = LibraryScan;

// Reads the current row into the table; false when a value breaks the reading rules (the
// load query then reports it).
bool read_row(sqlite3_stmt* stmt, Scan& scan) {
  if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER) return false;
  const std::int64_t id = sqlite3_column_int64(stmt, 0);
  RowBits bits{0, 0};
  double number[kNumberFields];
  const unsigned char* text[kTextFields];
  std::size_t text_len[kTextFields];
  std::size_t size = sizeof id + sizeof bits;
  for (int c = 1; c < kColumns; ++c) {
    const int slot = kSlotOfColumn[c];
    const int k = kKindIndex[slot];
    const Kind kind = kFields[slot].kind;
    const int type = sqlite3_column_type(stmt, c);
    if (kind == Kind::OptDouble) {
      double v = 0.0;
      if (type == SQLITE_FLOAT) {
        v = sqlite3_column_double(stmt, c);
      } else if (type == SQLITE_INTEGER) {
        v = static_cast<double>(sqlite3_column_int64(stmt, c));
      } else if (type != SQLITE_NULL) {
        return false;
      }
      number[k] = v;
      // Absent and non-finite values are both written as null.
      if (type != SQLITE_NULL && std::isfinite(v)) bits.numbers |= 1u << k;
      continue;
    }
    if (type == SQLITE_NULL && kind == Kind::OptText) {
      text[k] = nullptr;
      continue;
    }
    if (type != SQLITE_TEXT) return false;
    const unsigned char* p = sqlite3_column_text(stmt, c);
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    if (!base::is_valid_utf8({reinterpret_cast<const char*>(p), n})) return false;
    text[k] = p;
    text_len[k] = n;
    bits.texts |= 1u << k;
    size += n + 10;  // at most ten bytes of length
  }
  size += static_cast<std::size_t>(std::popcount(bits.numbers)) * sizeof(double);

  char* const record = scan.arena.take(size);
  char* out = record;
  std::memcpy(out, &id, sizeof id);
  out += sizeof id;
  std::memcpy(out, &bits, sizeof bits);
  out += sizeof bits;
  for (int k = 0; k < kNumberFields; ++k) {
    if (!(bits.numbers & (1u << k))) continue;
    std::memcpy(out, &number[k], sizeof(double));
    out += sizeof(double);
  }
  for (int k = 0; k < kTextFields; ++k) {
    if (!(bits.texts & (1u << k))) continue;
    for (std::size_t n = text_len[k];; n >>= 7) {
      *out++ = static_cast<char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
      if (n < 0x80) break;
    }
  }
  const char* name = out;  // the name is the first text, and always present
  for (int k = 0; k < kTextFields; ++k) {
    if (!(bits.texts & (1u << k))) continue;
    std::memcpy(out, text[k], text_len[k]);
    out += text_len[k];
  }
  // Unused length room stays in the arena: the record's size is an upper bound.
  scan.arena.give_back(static_cast<std::size_t>(record + size - out));

  const auto seq = static_cast<std::uint32_t>(scan.rows.size());
  const std::size_t name_len = text_len[0];
  scan.rows.push_back({lower_word(name, name_len),
                       name_len > 8 ? lower_word(name + 8, name_len - 8) : 0, record, name,
                       static_cast<std::uint32_t>(name_len), seq});
  return true;
}

// Runs the scan; false when any statement or value fails.
bool scan_table(db::Connection& conn, Scan& scan) {
  auto stmt = conn.prepare(kScanQuery);
  if (!stmt) return false;
  for (;;) {
    const int rc = sqlite3_step(stmt->handle());
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW || !read_row(stmt->handle(), scan)) return false;
    if (scan.rows.size() == 0xFFFFFFFFu) return false;
  }
}

// The load order: byte order of the lower-cased names, equal names in scan order (row-id
// order), which is what the engine's stable sort gives.
void sort_rows(std::vector<SortItem>& rows) {
  std::sort(rows.begin(), rows.end(), [](const SortItem& a, const SortItem& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.prefix2 != b.prefix2) return a.prefix2 < b.prefix2;
    // The first sixteen bytes agree (a shorter name padded with zero bytes).
    if (a.name_len > 16 && b.name_len > 16) {
      const int c = compare_lowered(a.name + 16, a.name_len - 16, b.name + 16, b.name_len - 16);
      if (c != 0) return c < 0;
    } else if (a.name_len != b.name_len) {
      return a.name_len < b.name_len;
    }
    return a.seq < b.seq;
  });
}

// The field names with their separators: ,"name":
struct KeyText {
  char text[24];
  std::size_t size;
};
constexpr std::array<KeyText, kFields.size()> kKeyTexts = [] {
  std::array<KeyText, kFields.size()> keys{};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    std::size_t n = 0;
    keys[i].text[n++] = ',';
    keys[i].text[n++] = '"';
    for (const char* c = kFields[i].key; *c != '\0'; ++c) keys[i].text[n++] = *c;
    keys[i].text[n++] = '"';
    keys[i].text[n++] = ':';
    keys[i].size = n;
  }
  return keys;
}();

// Bytes of a text that the JSON form escapes: the quote, the backslash and the controls.
constexpr auto kEscaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// A JSON string literal of valid UTF-8 text, exactly as append_json_string writes it (the
// texts were checked when read, so no repair is ever needed).
char* write_json_string(char* p, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (!kEscaped[c]) continue;
    std::memcpy(p, v.data() + run, i - run);
    p += i - run;
    run = i + 1;
    *p++ = '\\';
    switch (c) {
      case '"':
        *p++ = '"';
        break;
      case '\\':
        *p++ = '\\';
        break;
      case '\b':
        *p++ = 'b';
        break;
      case '\t':
        *p++ = 't';
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\f':
        *p++ = 'f';
        break;
      case '\r':
        *p++ = 'r';
        break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xf];
    }
  }
  std::memcpy(p, v.data() + run, v.size() - run);
  p += v.size() - run;
  *p++ = '"';
  return p;
}

// More than any number's text takes (25 characters at most), so a number is never cut short;
// the doubles' text comes from append_double, the one source of the number form.
constexpr std::size_t kNumberRoom = 64;

// One record as write_track_record writes it: its JSON object, or in the table form the array
// of the object's values in key order. `number_text` is room for one number's text, kept by
// the caller so that it is not made afresh for every number.
template <TrackListForm form>
void append_row(std::string& out, const char* record, std::string& number_text) {
  constexpr bool kObject = form == TrackListForm::Objects;
  std::int64_t id;
  RowBits bits;
  std::memcpy(&id, record, sizeof id);
  record += sizeof id;
  std::memcpy(&bits, record, sizeof bits);
  record += sizeof bits;
  const char* number = record;
  const char* lengths = number + std::popcount(bits.numbers) * sizeof(double);
  std::size_t text_len[kTextFields];
  std::size_t room = 8 + kNumberRoom + kNumberFields * kNumberRoom;  // {"id": ... }, numbers
  for (const KeyText& key : kKeyTexts) room += key.size;
  for (int k = 0; k < kTextFields; ++k) {
    if (!(bits.texts & (1u << k))) {
      room += 4;
      continue;
    }
    std::size_t n = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*lengths++);
      n |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) break;
    }
    text_len[k] = n;
    room += 2 + 6 * n;  // an escape takes at most six characters
  }
  const char* text = lengths;

  const std::size_t start = out.size();
  out.resize_and_overwrite(start + room, [&](char* base, std::size_t) {
    char* p = base + start;
    if constexpr (kObject) {
      std::memcpy(p, "{\"id\":", 6);
      p += 6;
    } else {
      *p++ = '[';
    }
    p = std::to_chars(p, p + kNumberRoom, id).ptr;
    for (std::size_t slot = 0; slot < kFields.size(); ++slot) {
      if constexpr (kObject) {
        std::memcpy(p, kKeyTexts[slot].text, kKeyTexts[slot].size);
        p += kKeyTexts[slot].size;
      } else {
        *p++ = ',';
      }
      const int k = kKindIndex[slot];
      if (kFields[slot].kind == Kind::OptDouble) {
        if (bits.numbers & (1u << k)) {
          double v;
          std::memcpy(&v, number, sizeof v);
          number += sizeof v;
          number_text.clear();
          base::append_double(number_text, v);
          const std::size_t n = std::min(number_text.size(), kNumberRoom);
          std::memcpy(p, number_text.data(), n);
          p += n;
        } else {
          std::memcpy(p, "null", 4);
          p += 4;
        }
        continue;
      }
      if (!(bits.texts & (1u << k))) {
        std::memcpy(p, "null", 4);
        p += 4;
        continue;
      }
      p = write_json_string(p, std::string_view(text, text_len[k]));
      text += text_len[k];
    }
    *p++ = kObject ? '}' : ']';
    return static_cast<std::size_t>(p - base);
  });
}

constexpr std::size_t kRowsPerChunk = 256;
constexpr std::size_t kClosingRoom = 16;

// The records' JSON objects, comma-separated, in the order of `rows`, appended to `out`. Chunks
// of rows are formatted on several threads: a first pass measures each chunk, a second writes
// it straight into its place, so the text is never held twice and no thread waits for another
// between the passes.
template <TrackListForm form>
void append_records(const std::vector<SortItem>& rows, std::string& out) {
  const std::size_t chunks = (rows.size() + kRowsPerChunk - 1) / kRowsPerChunk;
  const auto format = [&](std::size_t c, std::string& text, std::string& number_text) {
    text.clear();
    const std::size_t first = c * kRowsPerChunk;
    const std::size_t last = std::min(rows.size(), first + kRowsPerChunk);
    for (std::size_t i = first; i < last; ++i) {
      if (i != 0) text += ',';
      append_row<form>(text, rows[i].record, number_text);
    }
  };
  std::vector<std::size_t> offset(chunks + 1, 0);
  std::atomic<std::size_t> next_measure{0};
  std::atomic<std::size_t> next_write{0};
  std::atomic<bool> mismatch{false};
  char* dst = nullptr;

  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::max<std::size_t>(1, std::min(cores, chunks / 4));
  // Between the passes the lengths become places, and the caller's thread makes room for the
  // text: memory taken on a helper thread would come from that thread's own heap, which is not
  // kept for the next load.
  std::barrier measured(static_cast<std::ptrdiff_t>(workers), [&]() noexcept {
    for (std::size_t c = 0; c < chunks; ++c) offset[c + 1] += offset[c];
  });
  std::barrier placed(static_cast<std::ptrdiff_t>(workers));
  const auto make_room = [&] {
    const std::size_t start = out.size();
    // Room for the few closing characters the caller adds, so that they never make the whole
    // text move.
    out.reserve(start + offset[chunks] + kClosingRoom);
    out.resize_and_overwrite(start + offset[chunks], [&](char* p, std::size_t n) {
      // Pages are first touched by the writers; huge ones make that one fault per 2 MiB.
      advise_huge_pages(p + start, n - start);
      dst = p + start;
      return n;
    });
  };
  const auto work = [&](bool caller) {
    std::string text;
    std::string number_text;
    text.reserve(kRowsPerChunk * 4096);
    number_text.reserve(kNumberRoom);
    for (std::size_t c; (c = next_measure.fetch_add(1)) < chunks;) {
      format(c, text, number_text);
      offset[c + 1] = text.size();
    }
    measured.arrive_and_wait();
    if (caller) make_room();
    placed.arrive_and_wait();
    for (std::size_t c; (c = next_write.fetch_add(1)) < chunks;) {
      format(c, text, number_text);
      if (text.size() != offset[c + 1] - offset[c]) {
        mismatch = true;
        continue;
      }
      std::memcpy(dst + offset[c], text.data(), text.size());
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (std::size_t i = 1; i < workers; ++i) helpers.emplace_back(work, false);
    work(true);
  }
  if (mismatch) {
    // Formatting is deterministic, so this is not reached; if it were, one thread writes it.
    out.resize(out.size() - offset[chunks]);
    std::string text;
    std::string number_text;
    for (std::size_t c = 0; c < chunks; ++c) {
      format(c, text, number_text);
      out += text;
    }
  }
}

// The table form's first element: the key list.
void append_key_list(std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < kRecordKeys.size(); ++i) {
    if (i != 0) out += ',';
    base::append_json_string(out, kRecordKeys[i]);
  }
  out += ']';
}

// A record's object as write_track_record writes it, appended as the row of its values: the
// keys are dropped. Within a string every quote is escaped, so a field's `,"key":` is found
// only where that field begins.
void append_values_of(std::string& out, std::string_view object) {
  constexpr std::string_view kFirstKey = "{\"id\":";
  out += '[';
  std::size_t at = kFirstKey.size();
  for (const KeyText& key : kKeyTexts) {
    const std::string_view text(key.text, key.size);
    const std::size_t end = object.find(text, at);
    out.append(object.substr(at, end - at));
    out += ',';
    at = end + text.size();
  }
  out.append(object.substr(at, object.size() - 1 - at));  // without the closing brace
  out += ']';
}

}  // namespace

std::span<const std::string_view> track_record_keys() { return kRecordKeys; }

LibraryRows::LibraryRows() = default;
LibraryRows::LibraryRows(LibraryRows&&) noexcept = default;
LibraryRows& LibraryRows::operator=(LibraryRows&&) noexcept = default;
LibraryRows::~LibraryRows() = default;

db::Result<LibraryRows> LibraryRows::read(db::Connection& conn) {
  LibraryRows rows;
  rows.scan_ = std::make_unique<LibraryScan>();
  if (scan_table(conn, *rows.scan_)) return rows;
  rows.scan_.reset();
  // Whatever went wrong, the load query itself gives the answer, error text included.
  return base::transform(load_tracks(conn), [&](std::vector<TrackRecord>&& records) {
    rows.records_ = std::move(records);
    return std::move(rows);
  });
}

void LibraryRows::append_json(std::string& out, TrackListForm form) const {
  const bool table = form == TrackListForm::Table;
  out += '[';
  if (table) append_key_list(out);
  if (scan_) {
    sort_rows(scan_->rows);
    if (table) {
      if (!scan_->rows.empty()) out += ',';
      append_records<TrackListForm::Table>(scan_->rows, out);
    } else {
      append_records<TrackListForm::Objects>(scan_->rows, out);
    }
  } else {
    for (std::size_t i = 0; i < records_.size(); ++i) {
      base::JsonWriter w;
      write_track_record(w, records_[i]);
      if (table || i != 0) out += ',';
      if (table) {
        append_values_of(out, w.text());
      } else {
        out += w.text();
      }
    }
  }
  out += ']';
}

}  // namespace zelvo::library
