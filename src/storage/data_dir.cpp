#include "storage/data_dir.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iostream>

#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace tesmera::storage {
namespace {

std::atomic<std::uint64_t> g_write_sequence{0};

std::string path_text(const fs::path& p) {
  return platform::to_text_lossy(p.native());
}

std::string file_name_text(const fs::path& p) {
  const auto name = p.filename().native();
  return name.empty() ? std::string("file") : platform::to_text_lossy(name);
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

fs::path home_dir() {
  if (auto v = platform::env_text("HOME"))
    return *v;
  if (auto v = platform::env_text("USERPROFILE"))
    return *v;
  return "/tmp";
}

bool exists_no_error(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

} // namespace

namespace detail {

fs::path installed_base_dir() {
  const fs::path home = home_dir();
  const fs::path base = home / ".tesmera";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (exists_no_error(base / "data"))
    return base;

  // First start of an installed copy: bring over what an older version kept in Documents.
  const fs::path documents = home / "Documents" / "tesmera";
  if (exists_no_error(documents_data_dir()))
    (void)copy_folder_tree(documents_data_dir(), base / "data");
  if (exists_no_error(documents / ".env") && !exists_no_error(base / ".env")) {
    fs::copy_file(documents / ".env", base / ".env", ec);
    // The file holds the application token: keep it private to the user.
    if (!ec)
      fs::permissions(base / ".env", fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  return base;
}

fs::path development_base_dir(fs::path dir) {
  auto last_is = [&](std::string_view name) { return dir.filename().native() == name; };
  if ((last_is(kNativeProjectDir) || last_is("app")) && dir.has_relative_path()) {
    dir = dir.parent_path();
    if (last_is("app") && dir.has_relative_path())
      dir = dir.parent_path();
  }
  return dir;
}

} // namespace detail

namespace {

// Writes every byte, retrying interrupted and partial writes.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

bool is_installed_build_path(std::string_view program_path) {
  std::string text = platform::to_text_lossy(program_path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text.find(kDebugOutputDir) == std::string::npos &&
         text.find(kReleaseOutputDir) == std::string::npos;
}

bool is_installed_build() {
  return is_installed_build_path(platform::program_path().native());
}

fs::path base_dir() {
  return is_installed_build() ? detail::installed_base_dir()
                              : detail::development_base_dir(platform::current_dir());
}

fs::path documents_data_dir() {
  return home_dir() / "Documents" / "tesmera" / "data";
}

fs::path data_dir() {
  fs::path dir;
  if (auto v = platform::env_text("TESMERA_DATA_DIR")) {
    dir = *v;
  } else {
    dir = base_dir() / "data";
  }
  std::error_code ec;
  if (!dir.empty())
    fs::create_directories(dir, ec);
  return dir;
}

fs::path output_dir() {
  fs::path dir = data_dir() / "output";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::error_code copy_folder_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec)
    return ec;
  fs::directory_iterator it(source, ec);
  if (ec)
    return ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      return ec;
    const fs::path target = destination / it->path().filename();
    const bool is_folder = it->is_directory(ec) && !it->is_symlink(ec);
    if (is_folder) {
      if (auto err = copy_folder_tree(it->path(), target))
        return err;
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec)
        return ec;
    }
  }
  return ec;
}

std::expected<void, std::error_code> write_file_atomic(const fs::path& target,
                                                       std::string_view bytes) {
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      return std::unexpected(ec);
  }
  const std::uint64_t sequence = g_write_sequence.fetch_add(1);
  const std::string temp_name = file_name_text(target) + ".tmp." +
                                std::to_string(platform::process_id()) + "." +
                                std::to_string(sequence);
  const fs::path temp = folder / temp_name;

  // Exclusive and without following links: a planted file or link at the temporary name is
  // never written through. The data reaches the disk before the rename, so a power loss
  // leaves either the old file or the new one, never an empty or partial one.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::unexpected(last_error());
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  };
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    const auto ec = last_error();
    ::close(fd);
    return fail(ec);
  }
  if (::close(fd) != 0)
    return fail(last_error());
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return fail(last_error());
  sync_folder(folder);
  return {};
}

fs::path quarantine_corrupt_file(const fs::path& path) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
  const std::string base_name = file_name_text(path) + ".corrupt_" + std::to_string(seconds);
  const fs::path folder = path.parent_path();

  // Two quarantines within one second must not overwrite the first: take the first free name.
  fs::path target = folder / base_name;
  bool moved = false;
  for (int n = 1; n < 1000; ++n) {
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      moved = true;
      break;
    }
    if (errno != EEXIST)
      break;
    target = folder / (base_name + "." + std::to_string(n));
  }
  std::cerr << "[data-guard] 破損ファイルを退避: " << path_text(path) << " -> " << path_text(target)
            << std::endl;
  return moved ? target : fs::path();
}

std::string io_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::expected<std::string, std::string> get_data_dir() {
  return path_text(data_dir());
}

std::expected<std::string, std::string> get_output_dir() {
  const fs::path dir = output_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!platform::is_utf8(dir.native()))
    return std::unexpected(std::string("出力ディレクトリのパスを取得できませんでした。"));
  return dir.native();
}

} // namespace tesmera::storage
