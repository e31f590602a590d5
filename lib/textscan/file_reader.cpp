#include "textscan/file_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <vector>

#include <dirent.h>

#include <fcntl.h>
#include <liburing.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesmera::textscan {
namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Reads the open file into `out`: `expected` bytes and one more when its size is known, else as
// many as `out` can hold. A read that ends short has met the end of a regular file. A file that
// fills the buffer has grown, or is not what it seemed (a device that never ends): it is read on
// only once fstat has shown a regular file.
std::optional<std::string> read_open_file(int fd, std::optional<std::size_t> expected,
                                          std::string& out) {
  std::size_t capacity = expected ? *expected + 1 : std::max<std::size_t>(out.capacity(), 1 << 16);
  std::size_t used = 0;
  bool at_end = false;
  bool checked = false; // whether fstat has shown a regular file
  int error = 0;
  // The buffer is filled in place (no zeroing first): transcripts can be megabytes.
  while (!at_end && error == 0) {
    out.resize_and_overwrite(capacity, [&](char* p, std::size_t n) {
      while (used < n) {
        ssize_t got = ::read(fd, p + used, n - used);
        if (got < 0) {
          if (errno == EINTR)
            continue;
          error = errno;
          break;
        }
        if (got == 0) {
          at_end = true;
          break;
        }
        used += static_cast<std::size_t>(got);
        // Room left over: the file ended, so the read that would return 0 is spared. (One read
        // gives at most about 2 GiB, hence the size test.)
        if (used < n && used >= expected.value_or(0) && used < (std::size_t{1} << 30)) {
          at_end = true;
          break;
        }
      }
      return used;
    });
    if (at_end || error != 0)
      break;
    struct stat st {};
    if (!checked) {
      if (::fstat(fd, &st) != 0) {
        error = errno;
        break;
      }
      if (!S_ISREG(st.st_mode)) {
        out.clear();
        return "not a regular file";
      }
      checked = true;
    }
    capacity = std::max(capacity * 2, static_cast<std::size_t>(st.st_size) + 1);
  }
  if (error != 0) {
    out.clear();
    return os_error(error);
  }
  return std::nullopt;
}

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Reads the file `name` of the folder `dir` (AT_FDCWD: the path as it stands).
std::optional<std::string> read_at(int dir, const char* name, std::string& out) {
  out.clear();
  // Look before opening: opening some devices already has effects.
  struct stat st {};
  if (::fstatat(dir, name, &st, 0) != 0)
    return os_error(errno);
  if (S_ISDIR(st.st_mode))
    return os_error(EISDIR);
  if (!S_ISREG(st.st_mode))
    return "not a regular file";
  // O_NONBLOCK: should the path be swapped for a FIFO in between, the open does not wait for a
  // writer, and reading it gives no data.
  Fd file{::openat(dir, name, kOpenFlags)};
  if (file.fd < 0)
    return os_error(errno);
  return read_open_file(file.fd, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), out);
}

} // namespace

std::optional<std::string> read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  if (path.find('\0') != std::string::npos)
    return "file name contained an unexpected NUL byte";
  return read_at(AT_FDCWD, path.c_str(), out);
}

struct FileReader::Ring {
  io_uring ring;
};

void FileReader::RingDeleter::operator()(Ring* ring) const {
  io_uring_queue_exit(&ring->ring);
  delete ring;
}

FileReader::~FileReader() {
  if (folder_fd_ >= 0)
    ::close(folder_fd_);
}

void FileReader::list_folder() {
  listed_ = true;
  int fd = ::openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type == DT_REG)
      regular_files_.emplace(entry->d_name);
  }
  ::closedir(dir);
}

const char* FileReader::enter_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A path without a folder, or one that ends in '/', is taken as it stands.
  if (slash == std::string::npos || slash + 1 == path.size())
    return nullptr;
  const std::string_view folder(path.data(), slash + 1);
  if (folder != folder_) {
    if (folder_fd_ >= 0)
      ::close(folder_fd_);
    folder_ = folder;
    // O_PATH: the folder is only looked in.
    folder_fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    reads_in_folder_ = 0;
    listed_ = false;
    regular_files_.clear();
  }
  // A folder that cannot be opened fails the whole path with its own cause.
  if (folder_fd_ < 0)
    return nullptr;
  if (!listed_ && ++reads_in_folder_ > kReadsBeforeListing)
    list_folder();
  return path.c_str() + slash + 1;
}

bool FileReader::listed_regular(const char* name) const {
  return listed_ && regular_files_.contains(std::string_view(name));
}

std::optional<std::string> FileReader::read_in_folder(const std::string& path, const char* name,
                                                      std::string& out) {
  out.clear();
  if (name == nullptr)
    return read_at(AT_FDCWD, path.c_str(), out);
  // Listed as a regular file: no need to look before opening. Anything else (not listed, a
  // link, a file system that does not give kinds) is looked at first.
  if (listed_regular(name)) {
    Fd file{::openat(folder_fd_, name, kOpenFlags)};
    if (file.fd < 0)
      return os_error(errno);
    return read_open_file(file.fd, std::nullopt, out);
  }
  return read_at(folder_fd_, name, out);
}

std::optional<std::string> FileReader::read(const std::string& path, std::string& out) {
  out.clear();
  if (path.find('\0') != std::string::npos)
    return "file name contained an unexpected NUL byte";
  return read_in_folder(path, enter_folder(path), out);
}

bool FileReader::ring_ready() {
  if (!ring_tried_) {
    ring_tried_ = true;
    auto* ring = new Ring;
    // Completions are taken in this thread, when it waits for them, and by nothing else.
    const unsigned flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN |
                           IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    if (io_uring_queue_init(3 * kBatchFiles, &ring->ring, flags) != 0) {
      delete ring;
      return false;
    }
    ring_.reset(ring);
    // Direct descriptors: the files never enter the process's descriptor table.
    if (io_uring_register_files_sparse(&ring->ring, kBatchFiles) != 0)
      ring_.reset();
  }
  return ring_ != nullptr;
}

void FileReader::read_batch(std::span<BatchFile> files) {
  std::vector<std::size_t> pending;
  auto flush = [&] {
    for (std::size_t at = 0; at < pending.size(); at += kBatchFiles) {
      const std::size_t n = std::min(kBatchFiles, pending.size() - at);
      read_through_ring(files, std::span(pending).subspan(at, n));
    }
    pending.clear();
  };
  for (std::size_t k = 0; k < files.size(); ++k) {
    BatchFile& file = files[k];
    const std::string& path = *file.path;
    file.error.reset();
    file.later = false;
    // The open folder may change only once the files queued in it are read.
    const std::size_t slash = path.rfind('/');
    if (!pending.empty() &&
        (slash == std::string::npos || std::string_view(path.data(), slash + 1) != folder_))
      flush();
    const char* name = path.find('\0') == std::string::npos ? enter_folder(path) : nullptr;
    if (name != nullptr && listed_regular(name) && ring_ready()) {
      pending.push_back(k);
      continue;
    }
    file.text.clear();
    file.later = true;
    // Counted when it is read.
    if (name != nullptr && !listed_)
      --reads_in_folder_;
  }
  flush();
}

void FileReader::read_through_ring(std::span<BatchFile> files,
                                   std::span<const std::size_t> pending) {
  io_uring* ring = &ring_->ring;
  // O_CLOEXEC has no meaning for (and is refused with) a direct descriptor. RESOLVE_CACHED: a
  // name that would have to be looked up on the disk fails with EAGAIN instead of being handed
  // to a kernel worker, and the file is left to be read at its turn, in this thread.
  open_how how{};
  how.flags = kOpenFlags & ~O_CLOEXEC;
  how.resolve = RESOLVE_CACHED;
  enum Step : std::uint64_t { Open, Read, Close };
  for (std::size_t slot = 0; slot < pending.size(); ++slot) {
    BatchFile& file = files[pending[slot]];
    // A file that fills the buffer may be larger (or have grown) and is left to be read at its
    // turn. The bytes are not cleared first.
    file.text.resize_and_overwrite(kBatchFileBytes, [](char*, std::size_t n) { return n; });
    const char* name = file.path->c_str() + file.path->rfind('/') + 1;
    const auto index = static_cast<unsigned>(slot);
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    io_uring_prep_openat2_direct(sqe, folder_fd_, name, &how, index);
    sqe->flags |= IOSQE_IO_LINK | IOSQE_CQE_SKIP_SUCCESS;
    sqe->user_data = slot * 3 + Open;
    sqe = io_uring_get_sqe(ring);
    io_uring_prep_read(sqe, static_cast<int>(index), file.text.data(), kBatchFileBytes, 0);
    // A hard link: the close follows also a failed read.
    sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    sqe->user_data = slot * 3 + Read;
    sqe = io_uring_get_sqe(ring);
    io_uring_prep_close_direct(sqe, index);
    sqe->user_data = slot * 3 + Close;
  }
  std::vector<int> open_result(pending.size(), 0), read_result(pending.size(), 0);
  std::size_t done = 0;
  // A file is done when its open has failed (the read and close after it are then dropped
  // without a completion) or when its close has completed (after its read, which always gives
  // one). A slot is free for the next batch only then. Each file not done gives at least one
  // more completion, so that many are waited for at a time.
  int submitted = io_uring_submit_and_wait(ring, static_cast<unsigned>(pending.size()));
  while (submitted >= 0 && done < pending.size()) {
    io_uring_cqe* cqe = nullptr;
    const int waited = io_uring_wait_cqes(ring, &cqe, static_cast<unsigned>(pending.size() - done),
                                          nullptr, nullptr);
    if (waited == -EINTR)
      continue;
    if (waited < 0) {
      submitted = waited;
      break;
    }
    unsigned head;
    unsigned seen = 0;
    io_uring_for_each_cqe(ring, head, cqe) {
      ++seen;
      const std::size_t slot = cqe->user_data / 3;
      switch (cqe->user_data % 3) {
      case Open:
        open_result[slot] = cqe->res;
        ++done;
        break;
      case Read:
        read_result[slot] = cqe->res;
        break;
      default:
        ++done;
        break;
      }
    }
    io_uring_cq_advance(ring, seen);
  }
  if (submitted < 0) {
    // The ring failed as a whole: everything is read the plain way, without the ring.
    ring_.reset();
    for (std::size_t k : pending) {
      files[k].text.clear();
      files[k].later = true;
    }
    return;
  }
  for (std::size_t slot = 0; slot < pending.size(); ++slot) {
    BatchFile& file = files[pending[slot]];
    const int opened = open_result[slot], got = read_result[slot];
    if (opened == -EAGAIN || (got >= 0 && static_cast<std::size_t>(got) >= kBatchFileBytes)) {
      // Not in the name cache, or larger than the buffer (or not what the listing said).
      file.text.clear();
      file.later = true;
    } else if (opened < 0) {
      file.text.clear();
      file.error = os_error(-opened);
    } else if (got < 0) {
      file.text.clear();
      file.error = os_error(-got);
    } else {
      file.text.resize(static_cast<std::size_t>(got));
    }
  }
}

} // namespace tesmera::textscan
