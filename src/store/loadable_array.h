#pragma once
// A growable array of a trivial type whose elements can begin as a private mapping of a section of a
// file (copy on write). An index read from its file then costs neither a copy nor fresh memory for its
// large arrays: their pages come from the file cache, and only the pages that are written or added
// later become the process's own. The file is never written through the mapping, and a file replaced
// meanwhile keeps its old contents for us: renaming over it leaves the mapped inode alone. (Cutting the
// file short in place would make reading the lost pages fault; our writers only ever rename.)
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace quorvane::store {

template <typename T>
class LoadableArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  LoadableArray() = default;
  LoadableArray(const LoadableArray&) = delete;
  LoadableArray& operator=(const LoadableArray&) = delete;
  LoadableArray(LoadableArray&& other) noexcept { take(other); }
  LoadableArray& operator=(LoadableArray&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~LoadableArray() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T& back() const { return data_[size_ - 1]; }

  void reserve(size_t wanted) {
    if (wanted > capacity_) reallocate(wanted);
  }
  // New elements are left uninitialised.
  void resize_uninitialised(size_t count) {
    if (count > capacity_) reallocate(std::max(count, capacity_ + capacity_ / 2));
    size_ = count;
  }
  void resize(size_t count, const T& value) {
    const size_t old = size_;
    resize_uninitialised(count);
    std::fill(data_ + std::min(old, count), data_ + count, value);
  }
  void push_back(const T& value) {
    resize_uninitialised(size_ + 1);
    data_[size_ - 1] = value;
  }
  void append(const T* values, size_t count) {
    const size_t old = size_;
    resize_uninitialised(size_ + count);
    if (count > 0) std::memcpy(data_ + old, values, count * sizeof(T));
  }
  void clear() {
    release();
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  // Replaces the contents with `count` elements found at `offset` (a multiple of the page size) in
  // `fd`, mapped, with room for `spare` more elements after them. False when mapping fails.
  bool map_file(int fd, uint64_t offset, size_t count, size_t spare) {
    clear();
    if (count == 0) return true;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t file_bytes = count * sizeof(T);
    const size_t region_bytes = round_up((count + spare) * sizeof(T), page);
    // A reservation first (pages beyond the file's are ordinary zeroed memory), then the file over
    // its start: only whole pages that hold file bytes are mapped from it.
    void* region = ::mmap(nullptr, region_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) return false;
    void* mapped = ::mmap(region, round_up(file_bytes, page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                          static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) {
      ::munmap(region, region_bytes);
      return false;
    }
    data_ = static_cast<T*>(region);
    size_ = count;
    capacity_ = region_bytes / sizeof(T);
    mapped_bytes_ = region_bytes;
    return true;
  }

  size_t memory_bytes() const { return capacity_ * sizeof(T); }

 private:
  static size_t round_up(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

  void reallocate(size_t wanted) {
    T* fresh = static_cast<T*>(std::malloc(std::max<size_t>(wanted, 1) * sizeof(T)));
    if (fresh == nullptr) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(fresh, data_, size_ * sizeof(T));
    release();
    data_ = fresh;
    capacity_ = wanted;
  }

  void release() {
    if (mapped_bytes_ != 0) {
      ::munmap(data_, mapped_bytes_);
    } else {
      std::free(data_);
    }
    mapped_bytes_ = 0;
  }

  void take(LoadableArray& other) {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t mapped_bytes_ = 0;  // the whole mapped region, when the elements live in one
};

}  // namespace quorvane::store
