#include "nodelist_compiler.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "replacing_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Every x86-64 processor has SSE2; most in use also have AVX2, checked for
// at run time.
#if defined(__x86_64__) && defined(__SSE2__)
#define PATHMERE_WIDE_VECTORS 1
#include <immintrin.h>
#endif

namespace nodelist {

namespace {

constexpr int kShownWarnings = 20;           // a list's further warnings are counted
constexpr size_t kStartedAtOnce = 8u << 20;  // bytes written before they go to disk
constexpr size_t kRadixSortFrom = 65536;     // entries
// Whole pages at a time: a write that ends inside a page makes the next one
// share it, which costs the kernel far more than the bytes.
constexpr size_t kPageSize = 4096;
constexpr size_t kWrittenAtOnce = 256 * kPageSize;
constexpr size_t kChunkSize = kWrittenAtOnce + 2 * kPageSize;  // room for what is carried over
constexpr size_t kChunks = 8;  // in the writer's hands or filled: room for a slow write or two
constexpr size_t kDroppedAtOnce = kWrittenAtOnce;   // of the replaced file's cached pages
constexpr size_t kPreparedAtOnce = kWrittenAtOnce;  // of memory to be faulted in
constexpr size_t kMemoryStep = 64 * kEntrySize;     // the least an in-memory output grows by
constexpr size_t kUsualLine = 64;                   // bytes, a little below most nodelists' average
// Longer lines, and lines whose end is not yet read, take the general path.
constexpr size_t kQuickLineLimit = 512;
static_assert(kQuickLineLimit < kLineLimit);

std::string Place(std::string_view name, size_t line) {
  return std::string(name) + ":" + std::to_string(line);
}

std::string AddressText(uint64_t address) {
  return std::to_string((address >> 32) & 0xFFFF) + ":" + std::to_string((address >> 16) & 0xFFFF) +
         "/" + std::to_string(address & 0xFFFF);
}

// Lists write blanks as underscores. The text areas of an entry and the
// unused bytes between them and after the last (NUL) make one run of 112
// bytes clear of the numbers, where a '_' can only be text: a fixed loop the
// compiler turns into seven vector steps. The general path's way; the quick
// one blanks them as it copies the fields.
constexpr size_t kTextRun = 112;
static_assert(kNameOffset > kNodeOffset + 1 && kNameOffset + kTextRun <= kBaudOffset &&
              kPhoneOffset + kPhoneLength <= kNameOffset + kTextRun);

void SpacesForUnderscores(char* entry) {
  char* const text = entry + kNameOffset;
  for (size_t i = 0; i < kTextRun; ++i) text[i] = text[i] == '_' ? ' ' : text[i];
}

// Bytes 0 to 31 and 127 in a stored text field (not the NULs after it): the
// door would send them to callers' terminals, where ESC and BEL act.
inline bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

// Blanks for the control bytes of the fields stored in `entry`, made from
// `fields`; how many there were.
int BlankControls(char* entry, const EntryFields& fields) {
  int blanked = 0;
  const auto area = [&](size_t offset, size_t length, std::string_view field) {
    char* const text = entry + offset;
    for (size_t i = 0; i < std::min(field.size(), length); ++i) {
      if (IsControl(text[i])) {
        text[i] = ' ';
        ++blanked;
      }
    }
  };
  area(kNameOffset, kNameLength, fields.name);
  area(kLocationOffset, kLocationLength, fields.location);
  area(kPhoneOffset, kPhoneLength, fields.phone);
  return blanked;
}

// Where a line ends (its CR) and where its first seven commas stand, counted
// from its start; a comma that is not there stands at kWindow, past the end.
struct LineCut {
  size_t end = 0;
  size_t comma[7] = {};
};

#if defined(__SSE2__)
// A line is cut from the masks of one window of 128 bytes, which holds most
// lines whole: no branch on where a comma falls.
constexpr size_t kWindow = 128;

// A bit for each of 64 bytes that ends a line, and one for each comma.
inline void FindInSixtyFour(const char* bytes, uint64_t& ends, uint64_t& commas) {
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(',');
  const auto sixteen = [&](unsigned i, uint64_t& end, uint64_t& found) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    end = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, carriageReturn), _mm_cmpeq_epi8(v, lineFeed))));
    found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
  };
  uint64_t end[4];
  uint64_t found[4];
  sixteen(0, end[0], found[0]);
  sixteen(1, end[1], found[1]);
  sixteen(2, end[2], found[2]);
  sixteen(3, end[3], found[3]);
  ends = end[0] | end[1] << 16 | end[2] << 32 | end[3] << 48;
  commas = found[0] | found[1] << 16 | found[2] << 32 | found[3] << 48;
}

// The first CR or LF from `at` on, or `most`.
inline size_t FindEnd(const char* line, size_t at, size_t most) {
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  for (; at < most; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at));
    const auto ends = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, carriageReturn), _mm_cmpeq_epi8(v, lineFeed))));
    if (ends != 0) return at + static_cast<size_t>(std::countr_zero(ends));
  }
  return most;
}
#else
constexpr size_t kWindow = kQuickLineLimit;
#endif

#if defined(__SSE2__)
// Cuts a line from the masks of its window. Plain arithmetic, no branch on
// where a comma falls; countr_zero gives 64 for none.
[[gnu::always_inline]] inline bool CutFromMasks(const char* line, size_t most, uint64_t endsLow,
                                                uint64_t commasLow, uint64_t endsHigh,
                                                uint64_t commasHigh, LineCut& cut) {
  // Only the commas before the end count.
  const bool endLow = endsLow != 0;
  const size_t end = endLow ? static_cast<size_t>(std::countr_zero(endsLow))
                            : 64 + static_cast<size_t>(std::countr_zero(endsHigh));
  uint64_t low = commasLow & (endLow ? (uint64_t{1} << end) - 1 : ~uint64_t{0});
  uint64_t high =
      endLow ? 0 : commasHigh & (end < kWindow ? (uint64_t{1} << (end - 64)) - 1 : ~uint64_t{0});
  // One comma after another from the two halves.
#pragma GCC unroll 7
  for (size_t& comma : cut.comma) {
    const uint64_t lowDone = low == 0;
    const auto inLow = static_cast<size_t>(std::countr_zero(low));
    const auto inHigh = 64 + static_cast<size_t>(std::countr_zero(high));
    high &= high - lowDone;
    low &= low - 1;
    comma = inLow + ((inHigh - inLow) & (0 - lowDone));
  }
  // A longer line needs all seven commas in the window, then only its end.
  cut.end = end < kWindow ? end : cut.comma[6] < kWindow ? FindEnd(line, kWindow, most) : most;
  return cut.end + 1 < most && line[cut.end] == '\r' && line[cut.end + 1] == '\n';
}
#endif

// Cuts the line at `line` when it ends in CR LF before `limit` and within
// kQuickLineLimit bytes. The bytes from `limit` on are never taken for the
// line's own, but loads may read up to kWindow - 1 of them.
inline bool CutLine(const char* line, const char* limit, LineCut& cut) {
  const size_t most = std::min<size_t>(kQuickLineLimit, static_cast<size_t>(limit - line));
#if defined(__SSE2__)
  uint64_t endsLow = 0;
  uint64_t commasLow = 0;
  uint64_t endsHigh = 0;
  uint64_t commasHigh = 0;
  FindInSixtyFour(line, endsLow, commasLow);
  FindInSixtyFour(line + 64, endsHigh, commasHigh);
  return CutFromMasks(line, most, endsLow, commasLow, endsHigh, commasHigh, cut);
#else
  size_t count = 0;
  for (cut.end = 0; cut.end < most && line[cut.end] != '\r' && line[cut.end] != '\n'; ++cut.end) {
    if (line[cut.end] == ',' && count < std::size(cut.comma)) cut.comma[count++] = cut.end;
  }
  for (; count < std::size(cut.comma); ++count) cut.comma[count] = kWindow;
  return cut.end + 1 < most && line[cut.end] == '\r' && line[cut.end + 1] == '\n';
#endif
}

#if defined(PATHMERE_WIDE_VECTORS)
// Most x86-64 processors in use have 32-byte vectors and single
// instructions for the lowest set bit; checked at run time.
#define PATHMERE_WIDE __attribute__((target("avx2,bmi")))

bool CanCutWide() {
  static const bool can = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  return can;
}

// A bit for each of 32 bytes that ends a line, and one for each comma.
[[gnu::always_inline]] PATHMERE_WIDE inline void FindInThirtyTwo(const char* bytes, uint64_t& ends,
                                                                 uint64_t& commas) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  ends = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')))));
  commas = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(','))));
}

// CutLine with 32-byte vectors.
PATHMERE_WIDE bool CutLineWide(const char* line, const char* limit, LineCut& cut) {
  const size_t most = std::min<size_t>(kQuickLineLimit, static_cast<size_t>(limit - line));
  uint64_t ends[4];
  uint64_t commas[4];
  FindInThirtyTwo(line, ends[0], commas[0]);
  FindInThirtyTwo(line + 32, ends[1], commas[1]);
  FindInThirtyTwo(line + 64, ends[2], commas[2]);
  FindInThirtyTwo(line + 96, ends[3], commas[3]);
  return CutFromMasks(line, most, ends[0] | ends[1] << 32, commas[0] | commas[1] << 32,
                      ends[2] | ends[3] << 32, commas[2] | commas[3] << 32, cut);
}
#endif

// The keywords of the lines the quick path takes: none, Hub, Pvt, Hold and
// Down, in any case. A byte ORed with 20h is a lower-case letter only when
// it was that letter in either case.
bool IsOrdinaryKeyword(const char* field, size_t length) {
  const auto is = [field](std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
      if ((field[i] | 0x20) != word[i]) return false;
    }
    return true;
  };
  switch (length) {
    case 0:
      return true;
    case 3:
      return is("hub") || is("pvt");
    case 4:
      return is("hold") || is("down");
    default:
      return false;
  }
}

// A field of one to nine digits, as ParseNumber reads it; -1 for any other.
// Reads eight bytes from `field`, whatever its length.
[[gnu::always_inline]] inline long Digits(const char* field, size_t length) {
  if (length == 0 || length > 9) return -1;
#if defined(__SSE2__)
  if (length <= 8) {
    // Eight digits at once, little-endian, the first the highest: the field
    // moved to the top bytes, zeros before it.
    constexpr uint64_t kZeros = 0x3030303030303030;
    constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0;
    uint64_t bytes;
    std::memcpy(&bytes, field, sizeof bytes);
    const unsigned shift = 8 * static_cast<unsigned>(8 - length);
    bytes = (bytes << shift) | (kZeros & ((uint64_t{1} << shift) - 1));
    if ((bytes & kHighNibbles) != kZeros ||
        ((bytes + 0x0606060606060606) & kHighNibbles) != kZeros) {
      return -1;
    }
    bytes = (bytes & 0x0F0F0F0F0F0F0F0F) * (10 * 256 + 1) >> 8;  // pairs of digits
    bytes = (bytes & 0x00FF00FF00FF00FF) * (100 * 65536 + 1) >> 16;
    return static_cast<long>((bytes & 0x0000FFFF0000FFFF) * (10000 * (uint64_t{1} << 32) + 1) >>
                             32);
  }
#endif
  long value = 0;
  for (size_t i = 0; i < length; ++i) {
    const auto digit = static_cast<unsigned char>(field[i] - '0');
    if (digit > 9) return -1;
    value = value * 10 + digit;
  }
  return value;
}

#if defined(__SSE2__)
// From kKept + 48 - kept on, 0xFF for each byte of a field that is kept.
constexpr auto kKept = [] {
  std::array<char, 96> masks{};
  for (size_t i = 0; i < 48; ++i) masks[i] = '\xFF';
  return masks;
}();

// 0xFF for each byte of `bytes` that is a control byte (IsControl).
[[gnu::always_inline]] inline __m128i Controls(__m128i bytes) {
  const __m128i highest = _mm_set1_epi8(31);
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highest), bytes),
                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(127)));
}

// A text area of `area` bytes (20 or 40) from `field`, underscores as blanks
// and NUL after the text; the stores go on with NULs up to a multiple of 16.
// The control bytes among those kept are added to `controls`. The loads may
// read up to 47 bytes past the field's start.
[[gnu::always_inline]] inline void PutArea(char* at, const char* field, size_t length, size_t area,
                                           __m128i& controls) {
  const __m128i underscores = _mm_set1_epi8('_');
  const __m128i toBlank = _mm_set1_epi8('_' ^ ' ');
  const char* const keep = kKept.data() + 48 - std::min(length, area);
  for (size_t i = 0; i < area; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + i));
    const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + i));
    controls = _mm_or_si128(controls, _mm_and_si128(Controls(bytes), kept));
    bytes = _mm_xor_si128(bytes, _mm_and_si128(_mm_cmpeq_epi8(bytes, underscores), toBlank));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), _mm_and_si128(bytes, kept));
  }
}
#endif

// Whether the fields stored in `entry` hold a control byte, as a quick look
// before BlankControls: its text run then holds more of them than the NULs
// that pad the areas and lie between them.
bool HasControls(const char* entry, const EntryFields& fields) {
  const size_t padding = kTextRun - std::min(fields.name.size(), kNameLength) -
                         std::min(fields.location.size(), kLocationLength) -
                         std::min(fields.phone.size(), kPhoneLength);
  const char* const text = entry + kNameOffset;
  size_t controls = 0;
#if defined(__SSE2__)
  // Counted in each byte lane (each 0xFF taken away adds one), then summed.
  static_assert(kTextRun % 16 == 0);
  __m128i counts = _mm_setzero_si128();
  for (size_t i = 0; i < kTextRun; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    counts = _mm_sub_epi8(counts, Controls(bytes));
  }
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  controls = static_cast<size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#else
  for (size_t i = 0; i < kTextRun; ++i) controls += IsControl(text[i]) ? 1 : 0;
#endif
  return controls > padding;
}

// One entry made from an ordinary line, as EncodeEntry and the blanks for
// underscores make it. The stores of each area run into the next, which is
// stored after it; together they cover all 125 bytes and none past them.
// True when its fields may hold control bytes, left for BlankControls: rare,
// so only those lines pay for a second look.
inline bool PutEntry(char* entry, const EntryFields& fields) {
#if defined(__SSE2__)
  static_assert(kNameOffset == 8 && kLocationOffset == 29 && kPhoneOffset == 70 &&
                kBaudOffset == 121 && kEntrySize == 125);
  const auto bits = [](int16_t number) { return uint64_t{static_cast<uint16_t>(number)}; };
  // Little-endian, as every processor with SSE2 is.
  const uint64_t head = bits(fields.zone) << 8 | bits(fields.net) << 24 | bits(fields.node) << 40;
  const uint64_t tail = bits(fields.baud) << 32;  // offsets 117 to 124
  __m128i controls = _mm_setzero_si128();
  std::memcpy(entry, &head, sizeof head);
  PutArea(entry + kNameOffset, fields.name.data(), fields.name.size(), kNameLength, controls);
  PutArea(entry + kLocationOffset, fields.location.data(), fields.location.size(), kLocationLength,
          controls);
  PutArea(entry + kPhoneOffset, fields.phone.data(), fields.phone.size(), kPhoneLength, controls);
  std::memcpy(entry + 117, &tail, sizeof tail);
  return _mm_movemask_epi8(controls) != 0;
#else
  EncodeEntry(fields, entry);
  SpacesForUnderscores(entry);
  return HasControls(entry, fields);
#endif
}

#if defined(PATHMERE_WIDE_VECTORS)
// The first 32 bytes of an area of `area` bytes, as PutArea makes them.
[[gnu::always_inline]] PATHMERE_WIDE inline void PutThirtyTwo(char* at, std::string_view field,
                                                              size_t area, __m256i& controls) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(field.data()));
  const __m256i kept = _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(kKept.data() + 48 - std::min(field.size(), area)));
  const __m256i isControl =
      _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(31)), bytes),
                      _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(127)));
  controls = _mm256_or_si256(controls, _mm256_and_si256(isControl, kept));
  const __m256i blanks = _mm256_and_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('_')),
                                          _mm256_set1_epi8('_' ^ ' '));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                      _mm256_and_si256(_mm256_xor_si256(bytes, blanks), kept));
}

// PutEntry with 32-byte vectors where an area takes them: the name whole
// (to offset 39), the 40-byte areas in 32 bytes and then 16 (to 76, 117).
PATHMERE_WIDE bool PutEntryWide(char* entry, const EntryFields& fields) {
  const auto bits = [](int16_t number) { return uint64_t{static_cast<uint16_t>(number)}; };
  const uint64_t head = bits(fields.zone) << 8 | bits(fields.net) << 24 | bits(fields.node) << 40;
  const uint64_t tail = bits(fields.baud) << 32;  // offsets 117 to 124
  const auto rest = [](std::string_view field) { return std::max<size_t>(field.size(), 32) - 32; };
  __m256i controls = _mm256_setzero_si256();
  __m128i moreControls = _mm_setzero_si128();
  std::memcpy(entry, &head, sizeof head);
  PutThirtyTwo(entry + kNameOffset, fields.name, kNameLength, controls);
  PutThirtyTwo(entry + kLocationOffset, fields.location, kLocationLength, controls);
  PutArea(entry + kLocationOffset + 32, fields.location.data() + 32, rest(fields.location),
          kLocationLength - 32, moreControls);
  PutThirtyTwo(entry + kPhoneOffset, fields.phone, kPhoneLength, controls);
  PutArea(entry + kPhoneOffset + 32, fields.phone.data() + 32, rest(fields.phone),
          kPhoneLength - 32, moreControls);
  std::memcpy(entry + 117, &tail, sizeof tail);
  return !_mm256_testz_si256(controls, controls) || _mm_movemask_epi8(moreControls) != 0;
}
#endif

// Starts a thread with every signal held back, so that signals reach the
// main thread alone, whose handlers may count on it.
template <typename Body>
std::thread QuietThread(Body body) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  struct Restore {
    const sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  return std::thread(std::move(body));
}

}  // namespace

// Writes the output's chunks in order on a thread of its own, so that the
// write calls and the writeback they start take the other core, not the
// making of entries. Between chunks it faults in memory about to be filled
// and drops the old file's pages; it allocates nothing.
class Compiler::Writer {
 public:
  Writer(int descriptor, int replaced) : descriptor_(descriptor), replaced_(replaced) {
    chunks_[0] = std::make_unique_for_overwrite<char[]>(kChunkSize);
    struct stat status;
    if (replaced_ >= 0 && fstat(replaced_, &status) == 0) {
      replacedSize_ = static_cast<size_t>(status.st_size);
    }
  }
  ~Writer() { Stop(); }

  // The chunk to fill.
  char* chunk() { return chunks_[filling_].get(); }

  // Hands the first `size` bytes of the chunk being filled over to be
  // written and gives the next chunk to fill, which starts with the
  // `carried` bytes after them. `last`: nothing follows but a Drain.
  char* HandOver(size_t size, size_t carried, bool last) {
    // A small output, or no thread to be had: written here, at once.
    if (!thread_.joinable() && (last || !StartThread())) {
      char* const bytes = chunks_[filling_].get();
      Write(bytes, size, last);
      std::memmove(bytes, bytes + size, carried);
      return bytes;
    }
    const char* const handed = chunks_[filling_].get();
    {
      std::unique_lock lock(mutex_);
      sizes_[filling_] = size;
      lasts_[filling_] = last;
      ++queued_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return queued_ < kChunks; });
    }
    filling_ = (filling_ + 1) % kChunks;
    if (!chunks_[filling_]) chunks_[filling_] = std::make_unique_for_overwrite<char[]>(kChunkSize);
    std::memcpy(chunks_[filling_].get(), handed + size, carried);
    // The chunk after it made ready while this one is filled.
    std::unique_ptr<char[]>& after = chunks_[(filling_ + 1) % kChunks];
    if (!after) {
      after = std::make_unique_for_overwrite<char[]>(kChunkSize);
      Prepare(after.get(), kChunkSize);
    }
    return chunks_[filling_].get();
  }

  // Has the pages from `begin` on faulted in on the writer's thread, while it
  // has nothing else to do: memory about to be filled, whose first use
  // would otherwise fault page by page where the entries are made. A hint
  // only; nothing is written to it.
  void Prepare(void* begin, size_t bytes) {
    const auto from = (reinterpret_cast<uintptr_t>(begin) + kPageSize - 1) / kPageSize * kPageSize;
    const auto to = (reinterpret_cast<uintptr_t>(begin) + bytes) / kPageSize * kPageSize;
    if (to <= from) return;
    const std::lock_guard lock(mutex_);
    for (auto& range : prepared_) {
      if (range.second == 0) {
        range = {from, to - from};
        changed_.notify_all();
        return;
      }
    }
  }

  // Waits until every chunk handed over is written: the errno of the first
  // write that failed, or 0.
  int Drain() {
    std::unique_lock lock(mutex_);
    if (thread_.joinable()) changed_.wait(lock, [this] { return queued_ == 0; });
    return error_;
  }

  // Continues at `size` bytes, to which the file was cut back. Only when
  // drained.
  void Rewind(size_t size, int error) {
    const std::lock_guard lock(mutex_);
    offset_ = size;
    startedToDisk_ = std::min(startedToDisk_, size);
    if (error_ == 0) error_ = error;
  }

  // Ends the thread; chunks not yet written are dropped.
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool StartThread() {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return false;
    }
    try {
      thread_ = QuietThread([this] { Run(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Writing first; between chunks, a slice of what there is to do at
      // leisure.
      changed_.wait(lock, [this] { return queued_ > 0 || stopping_ || HasLeisureWork(); });
      if (stopping_) return;
      if (queued_ > 0) {
        const char* const bytes = chunks_[next_].get();
        const size_t size = sizes_[next_];
        const bool last = lasts_[next_];
        lock.unlock();
        Write(bytes, size, last);
        lock.lock();
        next_ = (next_ + 1) % kChunks;
        --queued_;
        changed_.notify_all();
        continue;
      }
      auto range = std::find_if(prepared_.begin(), prepared_.end(),
                                [](const auto& pages) { return pages.second > 0; });
      if (range != prepared_.end()) {
        const size_t slice = std::min(range->second, kPreparedAtOnce);
        const uintptr_t from = range->first;
        range->first += slice;
        range->second -= slice;
        lock.unlock();
#if defined(MADV_POPULATE_WRITE)
        madvise(reinterpret_cast<void*>(from), slice, MADV_POPULATE_WRITE);
#endif
        lock.lock();
        continue;
      }
      // The old file's pages go from the cache; what is left goes at the
      // rename.
      lock.unlock();
      DropReplacedSlice();
      lock.lock();
    }
  }

  bool HasLeisureWork() const {
    return dropped_ < replacedSize_ ||
           std::any_of(prepared_.begin(), prepared_.end(),
                       [](const auto& pages) { return pages.second > 0; });
  }

  void DropReplacedSlice() {
#if defined(POSIX_FADV_DONTNEED)
    posix_fadvise(replaced_, static_cast<off_t>(dropped_), kDroppedAtOnce, POSIX_FADV_DONTNEED);
#endif
    dropped_ += kDroppedAtOnce;
  }

  // After a failed write nothing more is written; the bytes still count.
  void Write(const char* bytes, size_t size, bool last) {
    int error = 0;
    {
      const std::lock_guard lock(mutex_);
      error = error_;
    }
    for (size_t done = 0; error == 0 && done < size;) {
      const ssize_t n = write(descriptor_, bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n == 0) error = EIO;
      if (n > 0) done += static_cast<size_t>(n);
    }
    offset_ += size;
#if defined(SYNC_FILE_RANGE_WRITE)
    // The file goes to disk while the rest is made, not all in the final
    // fsync; a hint only, so a failure means nothing.
    if (error == 0 && (last || offset_ >= startedToDisk_ + kStartedAtOnce)) {
      sync_file_range(descriptor_, static_cast<off_t>(startedToDisk_),
                      static_cast<off_t>(offset_ - startedToDisk_), SYNC_FILE_RANGE_WRITE);
      startedToDisk_ = offset_;
    }
#else
    (void)last;
#endif
    if (error != 0) {
      const std::lock_guard lock(mutex_);
      if (error_ == 0) error_ = error;
    }
  }

  const int descriptor_;
  const int replaced_;
  size_t replacedSize_ = 0;
  size_t dropped_ = 0;
  std::array<std::unique_ptr<char[]>, kChunks> chunks_;
  size_t filling_ = 0;  // the chunk being filled, the caller's
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Under the mutex: the chunks handed over and not yet written, from next_ on.
  std::array<size_t, kChunks> sizes_{};
  std::array<bool, kChunks> lasts_{};
  size_t next_ = 0;
  size_t queued_ = 0;
  bool stopping_ = false;
  int error_ = 0;
  std::array<std::pair<uintptr_t, size_t>, 4> prepared_{};  // pages yet to be faulted in
  // The writer's own, or the caller's while the thread is idle or absent.
  size_t offset_ = 0;
  size_t startedToDisk_ = 0;
};

// One list while it is read.
struct Compiler::ListPass {
  std::string_view name;
  uint32_t index = 0;
  size_t dataStart = 0;
  size_t placesStart = 0;
  size_t messagesStart = 0;
  int zone = 0;
  int net = 0;
  bool zoneSeen = false;
  bool inPointBlock = false;  // after a Boss line: the lines are that node's points
  int dataLines = 0;
  int badLines = 0;
  int entries = 0;
  int points = 0;
  int skipped = 0;
  int capped = 0;
  int notNumbers = 0;
  int shownWarnings = 0;
  int hiddenWarnings = 0;
  int controls = 0;             // control bytes blanked in its entries
  size_t firstControlLine = 0;  // the line of the first
  std::map<int, int> perZone;
};

Compiler::Compiler() = default;

Compiler::~Compiler() = default;

void Compiler::WriteTo(int descriptor, int replaced) {
  output_ = descriptor;
  writer_ = std::make_unique<Writer>(descriptor, replaced);
  out_ = writer_->chunk();
  filled_ = 0;
  capacity_ = kChunkSize;
}

bool Compiler::AddList(std::string_view name, std::string_view text, int startZone) {
  TextSource source(text);
  return AddList(name, source, startZone);
}

bool Compiler::AddList(std::string_view name, ByteSource& source, int startZone) {
  ListPass list;
  list.name = name;
  list.index = static_cast<uint32_t>(listNames_.size());
  listNames_.emplace_back(name);
  list.dataStart = written_ + filled_;
  list.placesStart = places_.size();
  list.messagesStart = messages_.size();
  list.zone = list.net = startZone;
  list.zoneSeen = startZone != 0;
  const bool added = ReadList(list, source);
  if (!writer_) {
    // Entries kept in memory are data() as they stand.
    kept_.resize(filled_);
    out_ = kept_.data();
    capacity_ = filled_;
  }
  return added;
}

bool Compiler::ReadList(ListPass& list, ByteSource& source) {
  const std::string_view name = list.name;
  // Room for the places of a list of lines of a usual length at once, not
  // grown and copied again and again; only address space until used.
  places_.reserve(places_.size() + source.sizeHint() / kUsualLine);
  if (writer_) {
    writer_->Prepare(places_.data() + places_.size(),
                     (places_.capacity() - places_.size()) * sizeof(NodeLine));
  }
  LineReader lines(source, readBuffer_);
  if (!lines.Start()) return Refuse(list, source.failure());
  // Judged by its start, before any line is taken from it.
  const std::string_view start = lines.start();
  if (start.empty()) return Refuse(list, "empty, not a nodelist");
  if (LooksBinary(start)) return Refuse(list, "not a nodelist (binary data)");
  if (LooksLikeNodediff(start)) {
    return Refuse(list,
                  "a nodediff, not a nodelist: apply it to the list it was made from, "
                  "then compile the new list (pathmere-nodelist apply OLDLIST " +
                      std::string(name) + " -o NEWLIST)");
  }
  std::string_view line;
  size_t length = 0;
  std::optional<long> statedCrc;
  if (lines.Next(line, length)) {
    if (line.starts_with(';')) {
      if (length == line.size()) statedCrc = StatedCrc(line);
    } else {
      AddLine(list, line, length, 1);
    }
  }
  for (;;) {
    if (quickLines_) {
      size_t taken = 0;
      const size_t bytes = AddOrdinaryLines(list, lines.ahead(), lines.lineNumber() + 1, taken);
      lines.Skip(bytes, taken);
    }
    if (!lines.Next(line, length)) break;
    AddLine(list, line, length, lines.lineNumber());
  }
  if (lines.failed()) return Refuse(list, source.failure());
  if (statedCrc) CheckCrc(list, *statedCrc, lines.crc());
  return Conclude(list);
}

void Compiler::CheckCrc(ListPass& list, long stated, uint16_t actual) {
  if (stated == actual) return;
  // Put first: it concerns the first line and is the likeliest cause of the rest.
  ++warnings_;
  messages_.insert(messages_.begin() + static_cast<std::ptrdiff_t>(list.messagesStart),
                   Place(list.name, 1) + ": warning: CRC " + CrcText(stated) +
                       " does not match the list (" + CrcText(actual) + ")");
}

// Keeps the list's entries, or refuses the list, once all of it is read.
bool Compiler::Conclude(ListPass& list) {
  if (list.controls > 0) {
    // One warning for them all, shown however many came before: a list that
    // has any often has them on many lines.
    ++warnings_;
    messages_.push_back(Place(list.name, list.firstControlLine) + ": warning: " +
                        std::to_string(list.controls) + " control characters replaced");
  }
  if (list.hiddenWarnings > 0) {
    messages_.push_back(std::string(list.name) + ": " + std::to_string(list.hiddenWarnings) +
                        " more warnings not shown");
  }
  if (list.dataLines == 0) return Refuse(list, "not a nodelist (no data line, only comments)");
  if (list.badLines * 2 > list.dataLines) {
    return Refuse(list, "not a nodelist: " + std::to_string(list.badLines) + " of its " +
                            std::to_string(list.dataLines) + " data lines are unusable");
  }
  if (list.entries == 0 && list.points == 0) {
    return Refuse(list, "not a nodelist (no node entry)");
  }
  for (const auto& [zone, count] : list.perZone) entriesPerZone_[zone] += count;
  linesSkipped_ += list.skipped;
  pointsSkipped_ += list.points;
  speedsCapped_ += list.capped;
  speedsNotNumbers_ += list.notNumbers;
  return true;
}

// Takes the ordinary lines at the front of `text` (the first is line
// `firstLine`) as AddLine would, each in one pass: comments, empty lines and
// plain entries with a node number, all of them ended by CR LF and in no
// need of a warning. Stops at any other line, which AddLine then takes.
// Gives how many bytes it took, and in `lines` how many lines.
size_t Compiler::AddOrdinaryLines(ListPass& list, std::string_view text, size_t firstLine,
                                  size_t& lines) {
  lines = 0;
  // Points, and the warning of a first entry before any Zone line.
  if (list.inPointBlock || (!list.zoneSeen && list.entries == 0)) return 0;
  const char* const limit = text.data() + text.size();
  const char* line = text.data();
  // Counted here and added at the end: the stores of entries through a char
  // pointer would otherwise reload them every time.
  int entries = 0;
  int capped = 0;
  int notNumbers = 0;
  const uint32_t zoneNet =
      uint32_t{static_cast<uint16_t>(list.zone)} << 16 | static_cast<uint16_t>(list.net);
  // Past any node number: the first entry starts a stretch of its own unless
  // it goes on with the last.
  long lastNode = 65536;
  if (!stretches_.empty() && stretches_.back().zoneNet == zoneNet &&
      stretches_.back().list == list.index) {
    lastNode = places_.back().node;
  }
  LineCut cut;
#if defined(PATHMERE_WIDE_VECTORS)
  const bool wide = !baselineVectors_ && CanCutWide();
  const auto cutLine = [wide](const char* from, const char* to, LineCut& into) {
    return wide ? CutLineWide(from, to, into) : CutLine(from, to, into);
  };
  const auto putEntry = [wide](char* entry, const EntryFields& fields) {
    return wide ? PutEntryWide(entry, fields) : PutEntry(entry, fields);
  };
#else
  const auto cutLine = CutLine;
  const auto putEntry = PutEntry;
#endif
  for (; cutLine(line, limit, cut); line += cut.end + 2, ++lines) {
    if (cut.end == 0 || line[0] == ';') continue;
    const size_t* const comma = cut.comma;
    if (comma[5] > cut.end || !IsOrdinaryKeyword(line, comma[0])) break;  // fewer than 7 fields
    const size_t numberLength = comma[1] - comma[0] - 1;
    const long node = numberLength <= 5 ? Digits(line + comma[0] + 1, numberLength) : -1;
    if (node < 0 || node > 32767) break;
    const size_t speedEnd = std::min(comma[6], cut.end);
    long speed = Digits(line + comma[5] + 1, speedEnd - comma[5] - 1);
    if (speed < 0) {
      ++notNumbers;
      speed = 0;
    } else if (speed > 32767) {
      ++capped;
      speed = 32767;
    }
    const auto field = [&](size_t index) {
      return std::string_view(line + comma[index - 1] + 1, comma[index] - comma[index - 1] - 1);
    };
    const EntryFields fields = {.zone = static_cast<int16_t>(list.zone),
                                .net = static_cast<int16_t>(list.net),
                                .node = static_cast<int16_t>(node),
                                .name = field(2),
                                .location = field(3),
                                .phone = field(5),
                                .baud = static_cast<int16_t>(speed)};
    char* const entry = NewEntry();
    if (putEntry(entry, fields)) [[unlikely]] {
      NoteControls(list, BlankControls(entry, fields), firstLine + lines);
    }
    // AddPlace, with the net and list that stay the same in here.
    if (node <= lastNode) stretches_.push_back({zoneNet, list.index, places_.size()});
    places_.push_back({static_cast<uint32_t>(firstLine + lines), static_cast<uint16_t>(node)});
    lastNode = node;
    ++entries;
  }
  list.dataLines += entries;
  list.entries += entries;
  list.capped += capped;
  list.notNumbers += notNumbers;
  if (entries > 0) list.perZone[list.zone] += entries;
  return static_cast<size_t>(line - text.data());
}

// One line of a list: a comment, a point, an entry, or a line skipped.
void Compiler::AddLine(ListPass& list, std::string_view line, size_t length, size_t lineNumber) {
  if (line.empty() || line[0] == ';') return;
  ++list.dataLines;
  if (length > kLineLimit) {
    Warn(list, lineNumber,
         "a line of " + std::to_string(length) +
             " bytes, longer than a nodelist line can be; line skipped");
    ++list.skipped;
    ++list.badLines;
    return;
  }
  Fields fields;
  const size_t fieldCount = SplitFields(line, fields.data(), fields.size());
  const Keyword keyword = ParseKeyword(fields[0]);
  if (keyword == Keyword::Zone || keyword == Keyword::Region || keyword == Keyword::Host) {
    list.inPointBlock = false;
  } else if (keyword == Keyword::Boss) {
    list.inPointBlock = true;  // its points follow; the node itself is in the node list
    return;
  }
  // Point numbers are not node numbers, and an entry has no room for them.
  if (list.inPointBlock || keyword == Keyword::Point) {
    ++list.points;
    return;
  }
  if (fieldCount < fields.size()) {
    Warn(list, lineNumber, "fewer than 7 fields; line skipped");
    ++list.skipped;
    ++list.badLines;
    return;
  }
  const auto number = ParseNumber(fields[1]);
  if (!number || *number > 32767) {
    // Built piece by piece: GCC 12 at -O3 sees a false overlap in "'" + string.
    std::string text = "'";
    text += fields[1];
    text += "' is not a node number; line skipped";
    Warn(list, lineNumber, text);
    ++list.skipped;
    ++list.badLines;
    return;
  }
  int node = 0;
  switch (keyword) {
    case Keyword::Zone:
      list.zone = list.net = static_cast<int>(*number);
      list.zoneSeen = true;
      break;
    case Keyword::Region:
    case Keyword::Host:
      list.net = static_cast<int>(*number);
      break;
    case Keyword::Unknown:
      Warn(list, lineNumber, "unknown keyword '" + std::string(fields[0]) + "'; read as a node");
      node = static_cast<int>(*number);
      break;
    default:
      node = static_cast<int>(*number);
      break;
  }
  AddEntry(list, fields, node, lineNumber);
}

void Compiler::AddEntry(ListPass& list, const Fields& fields, int node, size_t lineNumber) {
  if (!list.zoneSeen && list.entries == 0) {
    Warn(list, lineNumber, "no Zone line before the first entry; zone 0 used (-z ZONE sets one)");
  }
  long speed = 0;
  if (const auto stated = ParseNumber(fields[6])) {
    speed = *stated;
    if (speed > 32767) {
      ++list.capped;  // 33600 and faster do not fit the stored 16 bits
      speed = 32767;
    }
  } else {
    ++list.notNumbers;
  }
  char* const entry = NewEntry();
  const EntryFields stored = {.zone = static_cast<int16_t>(list.zone),
                              .net = static_cast<int16_t>(list.net),
                              .node = static_cast<int16_t>(node),
                              .name = fields[2],
                              .location = fields[3],
                              .phone = fields[5],
                              .baud = static_cast<int16_t>(speed)};
  EncodeEntry(stored, entry);
  SpacesForUnderscores(entry);
  if (HasControls(entry, stored)) NoteControls(list, BlankControls(entry, stored), lineNumber);
  AddPlace(list.index, list.zone, list.net, node, lineNumber);
  ++list.entries;
  ++list.perZone[list.zone];
}

// Grows the entries kept in memory, or hands a full chunk to the writer,
// whole pages of it; the rest of a page starts the next chunk.
void Compiler::MakeRoom() {
  if (!writer_) {
    kept_.resize(std::max(filled_ + kMemoryStep, 2 * filled_));
    out_ = kept_.data();
    capacity_ = kept_.size();
    return;
  }
  const size_t pagesEnd = (written_ + filled_) / kPageSize * kPageSize;
  const size_t handed = pagesEnd - written_;
  const size_t carried = filled_ - handed;
  out_ = writer_->HandOver(handed, carried, false);
  written_ += handed;
  filled_ = carried;
}

// Hands over every entry held, the last of the output.
void Compiler::HandOverAll() {
  if (!writer_ || filled_ == 0) return;
  out_ = writer_->HandOver(filled_, 0, true);
  written_ += filled_;
  filled_ = 0;
}

// Takes back the entries from `dataSize` bytes on, those of a refused list.
void Compiler::DropEntriesFrom(size_t dataSize) {
  if (dataSize >= written_) {
    filled_ = dataSize - written_;
    return;
  }
  int error = writer_->Drain();
  filled_ = 0;
  written_ = dataSize;
  const auto size = static_cast<off_t>(dataSize);
  if (error == 0 && (ftruncate(output_, size) != 0 || lseek(output_, size, SEEK_SET) < 0)) {
    error = errno;
  }
  writer_->Rewind(dataSize, error);
}

bool Compiler::Finish() {
  if (!writer_) return true;
  HandOverAll();
  outputError_ = writer_->Drain();
  writer_->Stop();
  return outputError_ == 0;
}

void Compiler::NoteControls(ListPass& list, int blanked, size_t line) {
  if (blanked == 0) return;
  if (list.controls == 0) list.firstControlLine = line;
  list.controls += blanked;
}

void Compiler::Warn(ListPass& list, size_t line, const std::string& text) {
  ++warnings_;
  if (list.shownWarnings >= kShownWarnings) {
    ++list.hiddenWarnings;
    return;
  }
  ++list.shownWarnings;
  messages_.push_back(Place(list.name, line) + ": warning: " + text);
}

bool Compiler::Refuse(ListPass& list, const std::string& reason) {
  DropEntriesFrom(list.dataStart);
  places_.resize(list.placesStart);
  while (!stretches_.empty() && stretches_.back().first >= list.placesStart) stretches_.pop_back();
  messages_.push_back(std::string(list.name) + ": error: " + reason);
  return false;
}

// Sorts the places by address, equal addresses in the order they had (that
// of the lists and their lines): a radix sort, one pass for each 16 bits of
// the address, far quicker than comparisons on a million entries; a small
// list is not worth its tables.
void Compiler::SortByAddress(std::vector<Origin>& places) {
  if (places.size() < kRadixSortFrom) {
    std::stable_sort(places.begin(), places.end(),
                     [](const Origin& a, const Origin& b) { return a.address < b.address; });
    return;
  }
  constexpr int kDigits = 3;
  std::vector<std::array<uint32_t, 65536>> counts(kDigits);
  const auto digit = [](const Origin& place, int d) {
    return (place.address >> (16 * d)) & 0xFFFF;
  };
  for (const Origin& place : places) {
    for (int d = 0; d < kDigits; ++d) ++counts[d][digit(place, d)];
  }
  std::vector<Origin> sorted(places.size());
  for (int d = 0; d < kDigits; ++d) {
    if (places.empty() || counts[d][digit(places[0], d)] == places.size()) continue;  // all alike
    uint32_t before = 0;
    for (uint32_t& count : counts[d]) before += std::exchange(count, before);
    for (const Origin& place : places) sorted[counts[d][digit(place, d)]++] = place;
    places.swap(sorted);
  }
}

// The places whose address might be listed more than once, in list order:
// those of the stretches of a net that has more than one, or all of them
// when the stretches are too short for telling them apart to pay.
std::vector<Compiler::Origin> Compiler::PossibleRepeats() const {
  std::vector<Origin> kept;
  const auto keep = [&](size_t stretch) {
    const Stretch& from = stretches_[stretch];
    const size_t end =
        stretch + 1 < stretches_.size() ? stretches_[stretch + 1].first : places_.size();
    for (size_t i = from.first; i < end; ++i) {
      kept.push_back({uint64_t{from.zoneNet} << 16 | places_[i].node, from.list, places_[i].line});
    }
  };
  if (stretches_.size() > places_.size() / 16 + 16) {
    for (size_t stretch = 0; stretch < stretches_.size(); ++stretch) keep(stretch);
    return kept;
  }
  std::vector<size_t> byNet(stretches_.size());
  for (size_t i = 0; i < byNet.size(); ++i) byNet[i] = i;
  std::sort(byNet.begin(), byNet.end(), [this](size_t a, size_t b) {
    return std::tie(stretches_[a].zoneNet, a) < std::tie(stretches_[b].zoneNet, b);
  });
  std::vector<size_t> shared;
  for (size_t i = 0; i < byNet.size();) {
    size_t end = i + 1;
    while (end < byNet.size() && stretches_[byNet[end]].zoneNet == stretches_[byNet[i]].zoneNet) {
      ++end;
    }
    if (end - i > 1) shared.insert(shared.end(), byNet.begin() + i, byNet.begin() + end);
    i = end;
  }
  std::sort(shared.begin(), shared.end());
  for (const size_t stretch : shared) keep(stretch);
  return kept;
}

void Compiler::CheckDuplicates() {
  // No entry follows: the last are written while the addresses are sorted.
  HandOverAll();
  std::vector<Origin> places = PossibleRepeats();
  SortByAddress(places);
  struct Repeat {
    Origin first;
    Origin second;
    size_t times;
  };
  std::vector<Repeat> repeats;
  for (size_t i = 0; i < places.size();) {
    size_t end = i + 1;
    while (end < places.size() && places[end].address == places[i].address) ++end;
    if (end - i > 1) repeats.push_back({places[i], places[i + 1], end - i});
    i = end;
  }
  places.clear();
  places_.clear();
  stretches_.clear();
  // In the order of the lists, where the sysop would look for them.
  std::sort(repeats.begin(), repeats.end(), [](const Repeat& a, const Repeat& b) {
    return std::tie(a.second.list, a.second.line) < std::tie(b.second.list, b.second.line);
  });
  for (size_t i = 0; i < repeats.size() && i < kShownWarnings; ++i) {
    const Repeat& repeat = repeats[i];
    const std::string& firstName = listNames_[repeat.first.list];
    const std::string& secondName = listNames_[repeat.second.list];
    std::string text = Place(secondName, repeat.second.line) +
                       ": warning: " + AddressText(repeat.first.address) +
                       " is listed already, at " + Place(firstName, repeat.first.line);
    if (repeat.first.list != repeat.second.list && firstName == secondName) {
      text += " (the list is given twice)";
    }
    if (repeat.times > 2) text += " (" + std::to_string(repeat.times) + " times in all)";
    messages_.push_back(std::move(text));
  }
  if (repeats.size() > kShownWarnings) {
    messages_.push_back(std::to_string(repeats.size() - kShownWarnings) +
                        " more node addresses listed more than once");
  }
  warnings_ += static_cast<int>(repeats.size());
}

bool WriteReplacing(const std::string& path, std::string_view data, std::string& error) {
  ReplacingFile file;
  if (!file.Open(path, error)) return false;
  if (!file.Write(data)) {
    error = file.WriteFailure(errno);
    return false;
  }
  return file.Commit(error);
}

}  // namespace nodelist
