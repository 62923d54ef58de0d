#include "nodelist_compiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace nodelist {

namespace {

constexpr size_t kInputLimit = 256u * 1024 * 1024;  // far above any real list
constexpr size_t kNameLength = 20;
constexpr size_t kLocationLength = 40;
constexpr size_t kPhoneLength = 40;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    fields.push_back(
        line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

// A whole decimal number, or nothing.
bool ParseNumber(const std::string& text, long& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

void PutNumber(std::string& entry, size_t offset, int value) {
  const auto bits = static_cast<uint16_t>(value);
  entry[offset] = static_cast<char>(bits & 0xFF);
  entry[offset + 1] = static_cast<char>(bits >> 8);
}

void PutText(std::string& entry, size_t offset, size_t length, std::string text) {
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  text.resize(std::min(text.size(), length));
  entry.replace(offset, text.size(), text);
}

bool LooksBinary(const std::string& text) {
  size_t controls = 0;
  const size_t sample = std::min<size_t>(text.size(), 65536);
  for (size_t i = 0; i < sample; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return true;
    if (c < 32 && c != '\r' && c != '\n' && c != '\t' && c != 26) ++controls;
  }
  return controls * 20 > sample;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return Upper(text.substr(0, prefix.size())) == Upper(prefix);
}

}  // namespace

uint16_t NodelistCrc(const std::string& bytes) {
  uint16_t crc = 0;
  for (char c : bytes) {
    crc ^= static_cast<uint16_t>(static_cast<uint8_t>(c) << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

void Compiler::Warn(const std::string& name, size_t line, const std::string& text) {
  ++warnings_;
  messages_.push_back(name + ":" + std::to_string(line) + ": warning: " + text);
}

bool Compiler::AddList(const std::string& name, const std::string& original) {
  std::string text = original.substr(0, original.find('\x1a'));  // Ctrl-Z ends the list
  if (LooksBinary(text)) {
    messages_.push_back(name + ": error: not a nodelist (binary data)");
    return false;
  }
  // Lines, with CR LF or LF ends.
  std::vector<std::string> lines;
  std::string crcText;
  {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line =
          text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  for (size_t i = 1; i < lines.size(); ++i) crcText += lines[i] + "\r\n";

  const size_t warningsBefore = messages_.size();
  std::string entries;
  std::map<int, int> perZone;
  int skipped = 0;
  int capped = 0;
  int notNumbers = 0;
  size_t dataLines = 0;
  size_t badLines = 0;
  int zone = 0;
  int net = 0;
  bool zoneSeen = false;
  for (size_t index = 0; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    const size_t lineNumber = index + 1;
    if (line.empty()) continue;
    if (line[0] == ';') {
      if (index == 0) {
        // The first line ends with the CRC of the rest of the list.
        const size_t colon = line.rfind(':');
        long stated = 0;
        std::string digits = colon == std::string::npos ? "" : line.substr(colon + 1);
        while (!digits.empty() && digits.front() == ' ') digits.erase(0, 1);
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
          digits.pop_back();
        if (ParseNumber(digits, stated)) {
          const uint16_t actual = NodelistCrc(crcText);
          if (stated != actual) {
            Warn(name, lineNumber,
                 "CRC " + digits + " does not match the list (" + std::to_string(actual) + ")");
          }
        }
      }
      continue;
    }
    ++dataLines;
    const std::vector<std::string> fields = SplitFields(line);
    const std::string keyword = Upper(fields[0]);
    if (keyword == "BOSS" || keyword == "POINT") {
      ++skipped;  // an entry has no point field
      continue;
    }
    if (fields.size() < 7) {
      Warn(name, lineNumber, "fewer than 7 fields; line skipped");
      ++skipped;
      ++badLines;
      continue;
    }
    long number = 0;
    if (!ParseNumber(fields[1], number) || number > 32767) {
      Warn(name, lineNumber, "'" + fields[1] + "' is not a node number; line skipped");
      ++skipped;
      ++badLines;
      continue;
    }
    int node = 0;
    if (keyword == "ZONE") {
      zone = net = static_cast<int>(number);
      zoneSeen = true;
    } else if (keyword == "REGION" || keyword == "HOST") {
      net = static_cast<int>(number);
    } else {
      if (!keyword.empty() && keyword != "HUB" && keyword != "PVT" && keyword != "HOLD" &&
          keyword != "DOWN") {
        Warn(name, lineNumber, "unknown keyword '" + fields[0] + "'; read as a node");
      }
      node = static_cast<int>(number);
    }
    if (!zoneSeen && entries.empty()) {
      Warn(name, lineNumber, "no Zone line before the first entry; zone 0 used");
    }
    std::string entry(kEntrySize, '\0');
    PutNumber(entry, 1, zone);
    PutNumber(entry, 3, net);
    PutNumber(entry, 5, node);
    PutText(entry, 8, kNameLength, fields[2]);
    PutText(entry, 29, kLocationLength, fields[3]);
    PutText(entry, 70, kPhoneLength, fields[5]);
    long speed = 0;
    if (!ParseNumber(fields[6], speed)) {
      ++notNumbers;
      speed = 0;
    } else if (speed > 32767) {
      ++capped;  // 33600 and faster do not fit the stored 16 bits
      speed = 32767;
    }
    PutNumber(entry, 121, static_cast<int>(speed));
    entries += entry;
    ++perZone[zone];
  }
  if (entries.empty() || badLines * 2 > dataLines) {
    messages_.resize(warningsBefore);
    messages_.push_back(name + ": error: not a nodelist (no usable data line)");
    return false;
  }
  data_ += entries;
  for (const auto& [z, count] : perZone) entriesPerZone_[z] += count;
  linesSkipped_ += skipped;
  speedsCapped_ += capped;
  speedsNotNumbers_ += notNumbers;
  return true;
}

bool ReadList(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": error: cannot read: " + std::strerror(errno);
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    error = path + ": error: cannot read";
    return false;
  }
  text = bytes.str();
  if (text.size() > kInputLimit) {
    error = path + ": error: too large for a nodelist";
    return false;
  }
  if (text.compare(0, 4, "PK\x03\x04") != 0) return true;

  zip_error_t zipError;
  zip_error_init(&zipError);
  zip_source_t* source = zip_source_buffer_create(text.data(), text.size(), 0, &zipError);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &zipError) : nullptr;
  if (!archive) {
    error = path + ": error: not a readable ZIP archive: " + zip_error_strerror(&zipError);
    if (source) zip_source_free(source);
    zip_error_fini(&zipError);
    return false;
  }
  zip_error_fini(&zipError);
  // The one nodelist inside: the only file, or the one named NODELIST.*.
  zip_int64_t chosen = -1;
  int files = 0;
  int named = 0;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  zip_int64_t onlyFile = -1;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* entryName = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    if (!entryName || std::string(entryName).ends_with("/")) continue;
    ++files;
    onlyFile = i;
    std::string base = entryName;
    base =
        base.substr(base.find_last_of('/') == std::string::npos ? 0 : base.find_last_of('/') + 1);
    if (StartsWithIgnoringCase(base, "NODELIST.")) {
      ++named;
      chosen = i;
    }
  }
  if (files == 1) chosen = onlyFile;
  if (chosen < 0 || (files > 1 && named != 1)) {
    error = path + ": error: the archive does not hold exactly one nodelist";
    zip_discard(archive);
    return false;
  }
  zip_stat_t status;
  zip_file_t* file = nullptr;
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(chosen), 0, &status) != 0 ||
      !(status.valid & ZIP_STAT_SIZE) || status.size > kInputLimit ||
      !(file = zip_fopen_index(archive, static_cast<zip_uint64_t>(chosen), 0))) {
    error = path + ": error: cannot unpack the nodelist: " + zip_strerror(archive);
    zip_discard(archive);
    return false;
  }
  std::string unpacked(status.size, '\0');
  const zip_int64_t got = zip_fread(file, unpacked.data(), status.size);
  zip_fclose(file);
  zip_discard(archive);
  if (got < 0 || static_cast<zip_uint64_t>(got) != status.size) {
    error = path + ": error: the nodelist in the archive is damaged";
    return false;
  }
  text = std::move(unpacked);
  return true;
}

bool WriteReplacing(const std::string& path, const std::string& data, std::string& error) {
  std::string temporary = path + ".XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) {
    error = temporary + ": error: cannot create: " + std::strerror(errno);
    return false;
  }
  fchmod(descriptor, 0644);
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(descriptor, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool complete = written == data.size() && fsync(descriptor) == 0;
  const int savedErrno = errno;
  close(descriptor);
  if (!complete || rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": error: cannot write: " + std::strerror(complete ? errno : savedErrno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

int Main(int argc, char** argv) {
  std::string output = "QNL_DAT.BBS";
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (argument == "-h" || argument == "--help" || (argument == "-o")) {
      std::cerr << "usage: pathmere-nodelist [-o FILE] LIST...\n"
                   "Compiles nodelists (text or ZIP) into the door's data file "
                   "(QNL_DAT.BBS unless -o names another).\n";
      return argument == "-o" ? 2 : 0;
    } else {
      inputs.push_back(argument);
    }
  }
  if (inputs.empty()) {
    std::cerr << "usage: pathmere-nodelist [-o FILE] LIST...\n";
    return 2;
  }
  Compiler compiler;
  bool failed = false;
  for (const auto& input : inputs) {
    std::string text;
    std::string error;
    if (!ReadList(input, text, error)) {
      std::cerr << "pathmere-nodelist: " << error << "\n";
      failed = true;
      continue;
    }
    if (!compiler.AddList(input, text)) failed = true;
  }
  for (const auto& message : compiler.messages())
    std::cerr << "pathmere-nodelist: " << message << "\n";
  if (failed) {
    std::cerr << "pathmere-nodelist: " << output << " left as it was\n";
    return 1;
  }
  std::string error;
  if (!WriteReplacing(output, compiler.data(), error)) {
    std::cerr << "pathmere-nodelist: " << error << "\n";
    return 1;
  }
  size_t total = 0;
  std::string zones;
  for (const auto& [zone, count] : compiler.entriesPerZone()) {
    total += static_cast<size_t>(count);
    zones += (zones.empty() ? "" : ", ") + std::string("zone ") + std::to_string(zone) + ": " +
             std::to_string(count);
  }
  std::cerr << "pathmere-nodelist: " << output << ": " << total << " entries (" << zones << "); "
            << compiler.linesSkipped() << " lines skipped; " << compiler.warningCount()
            << " warnings; " << compiler.speedsCapped() << " speeds above 32767 stored as 32767; "
            << compiler.speedsNotNumbers() << " speeds that are not numbers stored as 0\n";
  return 0;
}

}  // namespace nodelist
