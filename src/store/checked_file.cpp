/*
 * Saves binary sections to one file and reads them back only if they are unchanged. The writer
 * merely collects pointers until commit(), which lays out the offsets, hashes the sections in
 * pieces and writes header, table and data to a replacement file. The reader's open() proves the
 * table and the gaps but not the section contents; those are hashed when read() or read_noted()
 * runs. Both sides cut sections into the same pieces and share run_spread, which spreads the
 * hashing over threads.
 */
#include "store/checked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "common/disk_full.h"
#include "common/plain_file.h"
#include "common/whole_file.h"

namespace quorvane::store {
namespace {

constexpr uint64_t kMagic = 0x31444b4843565151ULL;  // "QQVCHKD1" read little-endian
// The file does not record this size: writer and reader each derive the number of checksums from
// it. With another value, files holding larger sections would no longer match their tables.
constexpr uint64_t kPieceBytes = uint64_t{8} << 20;
// Bounds the first allocation open() makes from a header it has not verified yet: 4096 entries of
// 16 bytes are 64 KiB.
constexpr uint64_t kMaxSections = 4096;
constexpr uint64_t kSectionAlignment = 4096;  // sections start on pages, so they can be mapped

// Written and read as raw memory, so field order and width are the file layout, in the machine's
// own byte order.
struct Header {
  uint64_t magic;
  uint64_t format;
  uint64_t section_count;
  uint64_t table_checksum;  // of the section entries and the piece checksums that follow the header
};

// Must stay two 64-bit numbers in this order: commit() writes the entries as plain pairs in a
// uint64_t vector, and open() reads them back into this struct.
struct SectionEntry {
  uint64_t offset;
  uint64_t length;
};

// Rounds up: 0 bytes give 0 pieces, exactly 8 MiB gives 1, and one byte more gives 2. The addition
// could wrap for a huge length, so open() compares lengths with the file size before calling this.
uint64_t piece_count(uint64_t length) { return (length + kPieceBytes - 1) / kPieceBytes; }

// Moves all `size` bytes at `offset` with pread or pwrite (`move`), in steps as the system allows;
// false on an error or an early end of the file.
template <typename Bytes, typename Move>
bool move_all(int fd, Bytes* data, uint64_t size, uint64_t offset, Move move) {
  while (size > 0) {
    // One call asks for at most 1 GiB and may move less; the loop carries on from wherever it
    // stopped.
    const ssize_t moved = move(fd, data, std::min<uint64_t>(size, uint64_t{1} << 30), static_cast<off_t>(offset));
    if (moved < 0 && errno == EINTR) continue;
    // Zero from pread means the file ended early. Without this exit the loop would never finish,
    // as size would stop shrinking.
    if (moved <= 0) return false;
    data += moved;
    size -= static_cast<uint64_t>(moved);
    offset += static_cast<uint64_t>(moved);
  }
  return true;
}

bool write_at(int fd, const void* data, uint64_t size, uint64_t offset) {
  return move_all(fd, static_cast<const char*>(data), size, offset, ::pwrite);
}

bool read_at(int fd, void* data, uint64_t size, uint64_t offset) {
  return move_all(fd, static_cast<char*>(data), size, offset, ::pread);
}

// Runs `work(i)` for i in [0, count) on up to `threads` threads (the caller's among them).
template <typename Work>
void run_spread(size_t count, size_t threads, Work&& work) {
  // Threads draw indexes from this shared counter, so each index is worked once and a slow item
  // does not hold up the others.
  std::atomic<size_t> next{0};
  const auto drain = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  std::vector<std::thread> helpers;
  // Starts at 1 because the caller is one of the threads: 3 items with a limit of 4 start 2
  // helpers, and 0 or 1 items start none.
  for (size_t t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(drain);
  drain();
  // The helpers use `next` and `work` by reference, so they must end before this returns. Joining
  // also makes their results visible to the caller.
  for (auto& helper : helpers) helper.join();
}

// hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1.
size_t reading_threads() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8); }

}  // namespace

// The section pointers are borrowed from the callers of add(); only the replacement file belongs
// to this state. The folder is kept for the text of a write error.
struct CheckedFileWriter::State {
  ReplacementFile file;
  std::filesystem::path folder;
  uint64_t format = 0;
  std::vector<std::pair<const char*, uint64_t>> sections;
};

Result<CheckedFileWriter> CheckedFileWriter::create(const std::filesystem::path& path, uint64_t format) {
  auto file = ReplacementFile::create(path, 0600);
  if (!file) return fail(file.error());
  return CheckedFileWriter(std::make_unique<State>(State{std::move(*file), path.parent_path(), format, {}}));
}

CheckedFileWriter::CheckedFileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header because destroying the unique_ptr needs the complete State.
CheckedFileWriter::CheckedFileWriter(CheckedFileWriter&&) noexcept = default;
CheckedFileWriter::~CheckedFileWriter() = default;

void CheckedFileWriter::add(const void* data, size_t size) {
  state_->sections.emplace_back(static_cast<const char*>(data), size);
}

Result<void> CheckedFileWriter::commit() {
  State& state = *state_;
  std::vector<uint64_t> table;  // entries (offset, length), then every piece's checksum
  uint64_t pieces = 0;
  for (const auto& section : state.sections) pieces += piece_count(section.second);
  // Two numbers per section and one per piece. Sections of 5000 and 100 bytes give 4 + 2 = 6
  // numbers, 48 bytes, so the table ends at 32 + 48 = 80.
  const uint64_t table_bytes = (state.sections.size() * 2 + pieces) * sizeof(uint64_t);
  uint64_t offset = sizeof(Header) + table_bytes;
  for (const auto& section : state.sections) {
    // Rounds up to the next page. Continuing the example, the first section moves from 80 to 4096
    // and ends at 9096, and the second starts at 12288.
    offset = (offset + kSectionAlignment - 1) / kSectionAlignment * kSectionAlignment;
    table.push_back(offset);
    table.push_back(section.second);
    offset += section.second;
  }
  // Pieces are listed section by section, the order in which open() counts them for first_piece.
  // Another order would pair checksums with the wrong bytes.
  std::vector<std::pair<const char*, uint64_t>> piece_ranges;
  for (const auto& [data, length] : state.sections) {
    for (uint64_t at = 0; at < length; at += kPieceBytes) piece_ranges.emplace_back(data + at, std::min(kPieceBytes, length - at));
  }
  std::vector<uint64_t> checksums(piece_ranges.size());
  // Each call writes only its own slot of the presized vector, so no lock is needed.
  run_spread(piece_ranges.size(), 4, [&](size_t i) { checksums[i] = XXH3_64bits(piece_ranges[i].first, piece_ranges[i].second); });
  table.insert(table.end(), checksums.begin(), checksums.end());

  const Header header{kMagic, state.format, state.sections.size(), XXH3_64bits(table.data(), table_bytes)};
  const int fd = state.file.fd();
  bool written = write_at(fd, &header, sizeof header, 0) && write_at(fd, table.data(), table_bytes, sizeof header);
  for (size_t i = 0; written && i < state.sections.size(); ++i) {
    // table[2 * i] is the offset of section i. The gaps before sections are not written; the
    // system reads such holes as zeroes, which open() insists on.
    written = write_at(fd, state.sections[i].first, state.sections[i].second, table[2 * i]);
  }
  if (!written) return fail(file_error_text(state.folder, errno));
  // Not flushed to disk: a file torn by a power loss fails its checksums and is made again.
  return state.file.commit(ReplacementFile::Flush::Skip);
}

// Owns the descriptor, so each early return in open() closes the file through the destructor.
// `first_piece` runs parallel to `sections`.
struct CheckedFileReader::State {
  int fd = -1;
  std::vector<SectionEntry> sections;
  std::vector<uint64_t> first_piece;  // per section: index of its first checksum
  std::vector<uint64_t> checksums;

  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

// Works from the outside in: file type and header, section bounds, checksum list, gaps, and last
// the table's own checksum. Until that last step the numbers are unproven, so each is held against
// a limit or the file size before it sizes memory or a read.
std::optional<CheckedFileReader> CheckedFileReader::open(const std::filesystem::path& path, uint64_t format) {
  auto state = std::make_unique<State>();
  // Never through a link, and never a named pipe, which would hold the reader.
  auto file = open_plain_file(path, O_RDONLY);
  if (!file) return std::nullopt;
  state->fd = file->release();
  struct stat status {};
  Header header{};
  if (::fstat(state->fd, &status) != 0 || !S_ISREG(status.st_mode) || !read_at(state->fd, &header, sizeof header, 0) ||
      header.magic != kMagic || header.format != format || header.section_count > kMaxSections) {
    return std::nullopt;
  }
  const auto file_size = static_cast<uint64_t>(status.st_size);
  state->sections.resize(header.section_count);
  const uint64_t entry_bytes = header.section_count * sizeof(SectionEntry);
  if (!read_at(state->fd, state->sections.data(), entry_bytes, sizeof header)) return std::nullopt;
  uint64_t pieces = 0;
  // The lowest offset the next section may have. The checksum list also lies before the first
  // section, but its length is known only after the loop, so that is compared later.
  uint64_t end = sizeof header + entry_bytes;
  for (const SectionEntry& section : state->sections) {
    // In order, apart, inside the file (lengths bounded first, so that no sum can wrap).
    if (section.length > file_size || section.offset > file_size || section.offset < end ||
        section.offset + section.length > file_size) {
      return std::nullopt;
    }
    // A running total: sections of 20, 1 and 8 MiB have 3, 1 and 1 pieces, so their first
    // checksums are at 0, 3 and 4.
    state->first_piece.push_back(pieces);
    pieces += piece_count(section.length);
    end = section.offset + section.length;
  }
  // The sections are already known to lie apart inside the file, which keeps this count in
  // proportion to the file size.
  state->checksums.resize(pieces);
  if (sizeof header + entry_bytes + pieces * sizeof(uint64_t) > file_size ||
      !read_at(state->fd, state->checksums.data(), pieces * sizeof(uint64_t), sizeof header + entry_bytes) ||
      (!state->sections.empty() && state->sections.front().offset < sizeof header + entry_bytes + pieces * sizeof(uint64_t))) {
    return std::nullopt;
  }
  // The file ends where its last section ends, and the gaps before sections (page alignment) hold
  // zeroes: no byte of it goes unchecked.
  if (end != file_size) return std::nullopt;
  uint64_t gap_start = sizeof header + entry_bytes + pieces * sizeof(uint64_t);
  std::vector<char> gap;
  for (const SectionEntry& section : state->sections) {
    // Cannot wrap below zero: the checks above put each section at or after the end of what
    // precedes it.
    gap.resize(section.offset - gap_start);
    if (!read_at(state->fd, gap.data(), gap.size(), gap_start) ||
        std::any_of(gap.begin(), gap.end(), [](char c) { return c != 0; })) {
      return std::nullopt;
    }
    gap_start = section.offset + section.length;
  }
  // Entries and checksums sit in two vectors here but were hashed as one block by commit().
  // Feeding them in file order gives the same digest.
  XXH3_state_t* hash = XXH3_createState();
  XXH3_64bits_reset(hash);
  XXH3_64bits_update(hash, state->sections.data(), entry_bytes);
  XXH3_64bits_update(hash, state->checksums.data(), pieces * sizeof(uint64_t));
  const bool table_intact = XXH3_64bits_digest(hash) == header.table_checksum;
  XXH3_freeState(hash);
  if (!table_intact) return std::nullopt;
  return CheckedFileReader(std::move(state));
}

CheckedFileReader::CheckedFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
CheckedFileReader::CheckedFileReader(CheckedFileReader&&) noexcept = default;
CheckedFileReader::~CheckedFileReader() = default;

size_t CheckedFileReader::section_count() const { return state_->sections.size(); }

// at() throws std::out_of_range for an unknown section, so note() and map() test the index first.
uint64_t CheckedFileReader::section_size(size_t section) const { return state_->sections.at(section).length; }

namespace {

// One unit of work for a thread: where the bytes go or already are, where they lie in the file,
// and the checksum they must have.
struct Piece {
  char* data;
  uint64_t offset;  // in the file
  uint64_t length;
  uint64_t checksum;
  bool in_place;  // already in memory (mapped): only checked
};

// The pieces of the sections given, to read (or, `in_place`, only check) at `data`.
bool add_pieces(std::vector<Piece>& pieces, const std::vector<SectionEntry>& sections,
                       const std::vector<uint64_t>& first_piece, const std::vector<uint64_t>& checksums,
                       std::span<const CheckedFileReader::Destination> destinations, bool in_place) {
  for (const auto& destination : destinations) {
    if (destination.section >= sections.size()) return false;
    const SectionEntry& section = sections[destination.section];
    // `at` and `piece` advance together, so each 8 MiB step meets its own checksum. An empty
    // section adds nothing.
    for (uint64_t at = 0, piece = first_piece[destination.section]; at < section.length; at += kPieceBytes, ++piece) {
      pieces.push_back({static_cast<char*>(destination.data) + at, section.offset + at,
                        std::min(kPieceBytes, section.length - at), checksums[piece], in_place});
    }
  }
  return true;
}

bool read_pieces(int fd, const std::vector<Piece>& pieces) {
  std::atomic<bool> intact{true};
  run_spread(pieces.size(), reading_threads(), [&](size_t i) {
    const Piece& piece = pieces[i];
    // After one failure the remaining pieces are skipped. The flag only goes from true to false,
    // so seeing it late costs just some needless work.
    if (!intact.load(std::memory_order_relaxed)) return;
    // Hashes the bytes in the destination after the read, so what the caller will use is what was
    // checked. On failure the buffers may be partly filled.
    if ((!piece.in_place && !read_at(fd, piece.data, piece.length, piece.offset)) ||
        XXH3_64bits(piece.data, piece.length) != piece.checksum) {
      intact.store(false);
    }
  });
  return intact.load();
}

}  // namespace

// Takes no buffer sizes: each destination must have room for section_size() bytes. Sections noted
// earlier are left for read_noted().
bool CheckedFileReader::read(std::span<const Destination> destinations) {
  std::vector<Piece> pieces;
  return add_pieces(pieces, state_->sections, state_->first_piece, state_->checksums, destinations, false) &&
         read_pieces(state_->fd, pieces);
}

bool CheckedFileReader::note(size_t section, std::string& text) {
  if (section >= section_count()) return false;
  // Sized without zeroes: every byte is read from the file before it is used.
  text.resize_and_overwrite(section_size(section), [](char*, size_t length) { return length; });
  // Keeps a raw pointer, so the string must not be resized, moved or destroyed before
  // read_noted().
  noted_.push_back({section, text.data()});
  return true;
}

// Puts noted and mapped sections into one list, so reading and checking share the same threads.
bool CheckedFileReader::read_noted() {
  std::vector<Piece> pieces;
  const bool intact = add_pieces(pieces, state_->sections, state_->first_piece, state_->checksums, noted_, false) &&
                      add_pieces(pieces, state_->sections, state_->first_piece, state_->checksums, mapped_, true) &&
                      read_pieces(state_->fd, pieces);
  // Cleared on success and failure alike, so a later round does not write through old pointers.
  noted_.clear();
  mapped_.clear();
  return intact;
}

int CheckedFileReader::file_descriptor() const { return state_->fd; }

uint64_t CheckedFileReader::section_offset(size_t section) const { return state_->sections.at(section).offset; }

}  // namespace quorvane::store
