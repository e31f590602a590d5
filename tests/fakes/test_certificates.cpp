#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "fake_https_server.hpp"
#include "run_program.hpp"

namespace tesmera::fakes {
namespace {

namespace fs = std::filesystem;

void must_run(const std::vector<std::string>& argv) {
  if (run_program(argv) != 0)
    throw std::runtime_error("test CA: openssl failed: " + argv[1] + " " + argv[2]);
}

void make_ca(const fs::path& dir, const std::string& name) {
  must_run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign", "-keyout", (dir / (name + ".key")).string(),
            "-out", (dir / (name + ".pem")).string()});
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
    std::ofstream(d / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                       "basicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n";
    must_run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
              "-keyout", (d / "server.key").string(), "-out", (d / "server.csr").string()});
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
