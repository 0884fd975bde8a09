#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quelmarv::testing {

// A self-signed certificate and its key, made with the openssl program in a fresh temporary
// folder (removed again with the object). The certificate is its own CA: give `cert` as the
// CA file of a client.
class TestCertificate {
 public:
  // `names`: the subjectAltName entries, e.g. "IP:127.0.0.1,DNS:example.com".
  explicit TestCertificate(const std::string& names = "IP:127.0.0.1") {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelmarv-tls-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    cert = (dir_ / "cert.pem").string();
    key = (dir_ / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=quelmarv-test"
        " -keyout '" +
        key + "' -out '" + cert + "' -addext 'subjectAltName=" + names + "' >/dev/null 2>&1";
    made_ = std::system(command.c_str()) == 0;
  }
  ~TestCertificate() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  bool made() const { return made_; }

  std::string cert;
  std::string key;

 private:
  std::filesystem::path dir_;
  bool made_ = false;
};

}  // namespace quelmarv::testing
