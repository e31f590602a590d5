#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "fake_https_server.hpp"
#include "platform/child_process.hpp"

namespace tesmera::fakes {
namespace {

namespace fs = std::filesystem;

// Needs at least three entries, since at() throws on a shorter list. The error names the
// subcommand and its first option, such as "req -x509", and not the paths.
void must_run(std::vector<std::string> argv) {
  const std::string what = argv.at(1) + " " + argv.at(2);
  platform::ChildCommand command{argv.front(), {argv.begin() + 1, argv.end()}, true, true};
  auto run = platform::run_to_end(platform::system_process_launcher(), command);
  if (!run || run->exit_code != 0)
    throw std::runtime_error("test CA: openssl failed: " + what);
}

void make_ca(const fs::path& dir, const std::string& name) {
  must_run({"openssl",
            "req",
            "-x509",
            "-newkey",
            "ec",
            "-pkeyopt",
            "ec_paramgen_curve:prime256v1",
            "-nodes",
            "-days",
            "2",
            "-subj",
            "/CN=" + name,
            "-addext",
            "basicConstraints=critical,CA:TRUE",
            "-addext",
            "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout",
            (dir / (name + ".key")).string(),
            "-out",
            (dir / (name + ".pem")).string()});
}

struct Folder {
  fs::path path;
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

} // namespace

const TestCertificates& TestCertificates::for_this_run() {
  static Folder folder;
  static const TestCertificates certs = [] {
    std::string pattern = (fs::temp_directory_path() / "tesmera-test-ca-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("test CA: no temporary folder");
    folder.path = pattern;
    const fs::path& d = folder.path;
    make_ca(d, "test-ca");
    make_ca(d, "other-ca");
    // The unnamed stream closes at the end of this statement, so the extension text is written out
    // before openssl reads it for -extfile.
    std::ofstream(d / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                       "basicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n";
    must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", (d / "server.key").string(), "-out",
              (d / "server.csr").string()});
    must_run({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA",
              (d / "test-ca.pem").string(), "-CAkey", (d / "test-ca.key").string(),
              "-CAcreateserial", "-days", "2", "-extfile", (d / "server.ext").string(), "-out",
              (d / "server.pem").string()});
    return TestCertificates{d / "test-ca.pem", d / "server.pem", d / "server.key",
                            d / "other-ca.pem"};
  }();
  return certs;
}

} // namespace tesmera::fakes
