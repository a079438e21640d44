#pragma once
// A file of derived data that checks itself: a header naming its format, a table of sections, and the
// sections, every piece of up to 8 MiB of them with its own checksum (XXH3-64), the table with one of
// its own. It is written to a temporary file that is renamed into place, so a reader meets the old
// file or the new one, never a torn one. Sections are read straight into place, several pieces at once,
// and nothing read counts until every checksum has matched. Large sections may instead be mapped
// (loadable_array.h): they are checked the same way, through the mapping.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "store/loadable_array.h"

namespace quorvane::store {

// Leaves new elements of trivial types uninitialised: for large arrays that are filled right after
// they are sized (from a file, or element by element), saving a pass of zeroes.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

class CheckedFileWriter {
 public:
  // Starts the file (mode 0600) beside `path`; nothing is visible at `path` before commit().
  static Result<CheckedFileWriter> create(const std::filesystem::path& path, uint64_t format);

  // Adds a section. The bytes are written by commit(): they must stay unchanged until then.
  void add(const void* data, size_t size);
  template <typename T, typename Allocator>
  void add(const std::vector<T, Allocator>& items) {
    static_assert(std::is_trivially_copyable_v<T>);
    add(items.data(), items.size() * sizeof(T));
  }
  template <typename T>
  void add(const LoadableArray<T>& items) {
    add(items.data(), items.size() * sizeof(T));
  }
  void add(std::string_view text) { add(text.data(), text.size()); }

  // Writes the header, the table and the sections, and renames the file into place (a file that fails
  // its checksums is made again, so it is not flushed to disk first).
  Result<void> commit();

  CheckedFileWriter(CheckedFileWriter&&) noexcept;
  CheckedFileWriter& operator=(CheckedFileWriter&&) = delete;
  ~CheckedFileWriter();  // removes the temporary file when not committed

 private:
  struct State;
  explicit CheckedFileWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class CheckedFileReader {
 public:
  // nullopt when the file is missing, of another format, or its table fails its checksum or does not
  // fit the file.
  static std::optional<CheckedFileReader> open(const std::filesystem::path& path, uint64_t format);

  size_t section_count() const;
  uint64_t section_size(size_t section) const;

  // Reads sections into memory of their exact sizes, pieces on several threads; false when a read
  // fails or any piece fails its checksum.
  struct Destination {
    size_t section;
    void* data;
  };
  bool read(std::span<const Destination> destinations);

  // Sizes `items` for a whole section of T (false when the section is not a whole number of them) and
  // notes where to read it; read_noted() then reads everything noted.
  template <typename T, typename Allocator>
  bool note(size_t section, std::vector<T, Allocator>& items) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (section >= section_count() || section_size(section) % sizeof(T) != 0) return false;
    items.resize(section_size(section) / sizeof(T));
    noted_.push_back({section, items.data()});
    return true;
  }
  bool note(size_t section, std::string& text);
  // Places a whole section of T in `items` as a private mapping of the file (read in when the file
  // system cannot map it), with room for `spare` more elements; read_noted() checks it with the rest.
  template <typename T>
  bool map(size_t section, LoadableArray<T>& items, size_t spare) {
    if (section >= section_count() || section_size(section) % sizeof(T) != 0) return false;
    const size_t count = section_size(section) / sizeof(T);
    const bool page_aligned = section_offset(section) % static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) == 0;
    if (page_aligned && items.map_file(file_descriptor(), section_offset(section), count, spare)) {
      mapped_.push_back({section, items.data()});
      return true;
    }
    items.clear();
    items.reserve(count + spare);
    items.resize_uninitialised(count);
    noted_.push_back({section, items.data()});
    return true;
  }
  // Reads what was noted and checks it and what was mapped; false when anything fails.
  bool read_noted();

  int file_descriptor() const;
  uint64_t section_offset(size_t section) const;

  CheckedFileReader(CheckedFileReader&&) noexcept;
  CheckedFileReader& operator=(CheckedFileReader&&) = delete;
  ~CheckedFileReader();

 private:
  struct State;
  explicit CheckedFileReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::vector<Destination> noted_;
  std::vector<Destination> mapped_;
};

}  // namespace quorvane::store
