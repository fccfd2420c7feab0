// What the update suite makes for itself: signing keys and minisign signatures (libsodium,
// written here from the format, not with the updater's code), a certificate authority with a
// server certificate for 127.0.0.1 (the openssl command), a loopback HTTPS server on a port of
// its own, and gzip'd tar packages.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vornic::update::testing {

namespace fs = std::filesystem;

inline std::string b64(const void* data, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}
inline std::string b64(const std::string& s) { return b64(s.data(), s.size()); }

inline std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char id[8];

  TestKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  std::string id_hex() const {
    char out[17];
    for (int i = 0; i < 8; ++i) std::snprintf(out + i * 2, 3, "%02X", id[7 - i]);
    return out;
  }
  // The configured form: Base64 of the two-line public-key file.
  std::string pubkey_config() const {
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id), 8);
    raw.append(reinterpret_cast<const char*>(pk), 32);
    return b64("untrusted comment: minisign public key " + id_hex() + "\n" + b64(raw) + "\n");
  }
};

struct SignOptions {
  bool prehashed = true;
  std::string trusted_comment;
  // Damage applied to the signature file's parts after signing.
  bool flip_signature = false;
  bool flip_comment = false;
};

// Base64 of the four-line signature file over `data`.
inline std::string sign(const TestKey& key, const std::vector<std::uint8_t>& data, const SignOptions& o) {
  unsigned char sig[64];
  if (o.prehashed) {
    unsigned char hash[64];
    crypto_generichash(hash, sizeof hash, data.data(), data.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, key.sk);
  } else {
    crypto_sign_detached(sig, nullptr, data.data(), data.size(), key.sk);
  }
  std::string global_msg(reinterpret_cast<const char*>(sig), 64);
  global_msg += o.trusted_comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                       key.sk);
  if (o.flip_signature) sig[10] ^= 0x01;
  std::string comment = o.trusted_comment;
  if (o.flip_comment) comment.back() ^= 0x01;
  std::string line = o.prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key.id), 8);
  line.append(reinterpret_cast<const char*>(sig), 64);
  return b64("untrusted comment: signature from test key\n" + b64(line) + "\ntrusted comment: " + comment + "\n" +
             b64(global, 64) + "\n");
}

inline std::string comment_for(const std::string& file, const std::string& version) {
  return "timestamp:1700000000\tfile:" + file + "\tversion:" + version;
}

// ------------------------------------------------------------------ packages

struct TarFile {
  std::string name;
  std::string data;
  unsigned mode = 0644;
  char type = '0';
};

inline std::vector<std::uint8_t> tar_gz(const std::vector<TarFile>& files) {
  std::string tar;
  for (const auto& f : files) {
    char h[512] = {};
    std::snprintf(h, 100, "%s", f.name.c_str());
    std::snprintf(h + 100, 8, "%07o", f.mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(f.type == '0' ? f.data.size() : 0));
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = f.type;
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    tar.append(h, 512);
    if (f.type == '0') {
      tar += f.data;
      tar.append((512 - f.data.size() % 512) % 512, '\0');
    }
  }
  tar.append(1024, '\0');
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&z, tar.size()) + 64);
  z.next_in = reinterpret_cast<Bytef*>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A stand-in for the program: says its version on --version, and otherwise writes it to the
// file named by QV_STARTED_MARKER (what a restart into it shows).
inline std::string fake_program(const std::string& version, int exit_code = 0) {
  return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo \"Quorvanel " + version + "\"; exit " +
         std::to_string(exit_code) + "; fi\necho \"" + version + "\" > \"$QV_STARTED_MARKER\"\n";
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

inline fs::path temp_folder(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("qv-update-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// ------------------------------------------------------------------ certificates

inline void run_or_throw(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A certificate authority and a server certificate it issued for 127.0.0.1 and localhost,
// plus a self-signed one that no test trusts.
struct TestPki {
  fs::path dir;
  fs::path ca, server_cert, server_key, stranger_cert, stranger_key;

  TestPki() : dir(temp_folder("pki")) {
    const std::string d = dir.string();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run_or_throw("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
                 "/ca.pem -subj /CN=Quorvanel-Test-CA -days 2 -addext basicConstraints=critical,CA:TRUE "
                 "-addext keyUsage=critical,keyCertSign,cRLSign");
    write_text(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n",
               fs::perms::owner_read | fs::perms::owner_write);
    run_or_throw("openssl req" + ec + " -keyout " + d + "/srv.key -out " + d + "/srv.csr -subj /CN=127.0.0.1");
    run_or_throw("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -out " + d + "/srv.pem -days 2 -extfile " + d + "/ext.cnf");
    run_or_throw("openssl req -x509" + ec + " -keyout " + d + "/other.key -out " + d +
                 "/other.pem -subj /CN=127.0.0.1 -days 2 -addext subjectAltName=IP:127.0.0.1");
    ca = dir / "ca.pem";
    server_cert = dir / "srv.pem";
    server_key = dir / "srv.key";
    stranger_cert = dir / "other.pem";
    stranger_key = dir / "other.key";
  }
  ~TestPki() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// ------------------------------------------------------------------ server

struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::size_t send_only = std::string::npos;  // cut the body short after this many bytes
};

struct Request {
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
};

// HTTPS on 127.0.0.1, a port the system picks; one request per connection.
class HttpsServer {
 public:
  HttpsServer(const fs::path& cert, const fs::path& key) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("the test server's certificate did not load");
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("the test server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpsServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  void route(const std::string& path, Response r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      handle(c);
      ::close(c);
    }
  }
  void handle(int c) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      Request req;
      std::istringstream lines(head);
      std::string line;
      std::getline(lines, line);
      {
        std::istringstream first(line);
        std::string method;
        first >> method >> req.path;
      }
      while (std::getline(lines, line) && line != "\r") {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r')) value.pop_back();
        req.headers[name] = value;
      }
      Response r;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
        const std::string bare = req.path.substr(0, req.path.find('?'));
        auto it = routes_.find(bare);
        if (it == routes_.end())
          r = Response{404, "not here", "text/plain"};
        else
          r = it->second;
      }
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.content_type +
                        "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
      out += r.body.substr(0, r.send_only);
      SSL_write(ssl, out.data(), static_cast<int>(out.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::vector<Request> requests_;
};

}  // namespace vornic::update::testing
