// The script global `HTTP` against a server of the test's own on loopback: what each call
// sends, how the answer reads back, and the failures that come back as status 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "js_test_support.h"
#include "scripting/api/http_client.h"
#include "scripting/api/modules.h"
#include "scripting/api_docs.h"

// POSIX leaves this declaration to the program. posix_spawnp below passes it on, so openssl runs
// with the environment of the test process.
extern char** environ;

namespace vornic::scripting::api {
namespace {

using js::testing::eval;
using namespace std::string_view_literals;

// An HTTP/1.1 server on 127.0.0.1 that records every request and answers each connection
// once, with what `respond` gives (nothing: the connection is held open, never answered).
class LoopbackServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  using Respond = std::function<std::optional<std::string>(const Request&)>;

  // The thread starts in the body and not in the initializer list, because serve() uses members
  // declared after thread_, such as held_, mutex_ and requests_. A client may connect as soon as
  // the constructor returns: the socket already listens, and the kernel queues connections until
  // serve() accepts them.
  explicit LoopbackServer(Respond respond) : respond_(std::move(respond)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0 here, so bind picks a free port and getsockname reads back which one. Test
    // processes running side by side therefore do not fight over a fixed number.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
      throw std::runtime_error("loopback server: cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The byte makes the poll in serve() return with the pipe's end ready, which ends the thread.
  // The join has to come before the closes, since until then the thread may still use listen_fd_
  // and add to held_.
  ~LoopbackServer() {
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  // The path is joined as it stands: url("") gives the bare address, to which the scripts add
  // '/echo' and the like.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Returns a copy made under the lock, so a test can go through it while the server thread
  // appends.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Returns at once if enough requests have already come. There is no time limit, so call it only
  // when the request is sure to arrive.
  void wait_for_requests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return requests_.size() >= count; });
  }

 private:
  // Handles one connection at a time, from accept to close. While it reads a request or sends an
  // answer it does not look at the wake pipe, so the destructor waits for that to end.
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Looked at before the listener, so that a stop wins over connections still in the queue.
      if (fds[1].revents != 0) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      auto request = read_request(fd);
      // The client went away before its request was whole: nothing is recorded and nothing is
      // answered.
      if (!request) {
        ::close(fd);
        continue;
      }
      // Runs on the server thread, outside the lock and before the request is moved away below.
      std::optional<std::string> reply = respond_(*request);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is sent, so a client that has its answer surely finds its
        // request in requests().
        requests_.push_back(std::move(*request));
      }
      arrived_.notify_all();
      // Closing here would give the client an error to report. Kept open, the connection leaves it
      // waiting, which the stop and timeout tests need.
      if (!reply) {
        held_.push_back(fd);
        continue;
      }
      // send may take only a part of the data, so the loop goes on from what was taken.
      for (std::size_t sent = 0; sent < reply->size();) {
        // MSG_NOSIGNAL turns a write to a client that has already hung up into an error return.
        // Without it SIGPIPE would end the whole test program.
        ssize_t n = ::send(fd, reply->data() + sent, reply->size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  }

  // Reads up to the blank line, then as much body as Content-Length asks for. Without that header,
  // the body is just what arrived together with the head. Gives nothing if the connection ends too
  // early.
  static std::optional<Request> read_request(int fd) {
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    // Searches all the data again after each read, so an end mark split between two reads is still
    // found.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<std::size_t>(n));
    }
    Request r;
    // The blank line is left out, so the last header has no line break after it. The npos this
    // gives is what ends the header loop.
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    r.method = std::string(first.substr(0, first.find(' ')));
    // In "GET /echo HTTP/1.1" the first space is at 3 and the next at 9, so the target starts at 4
    // and is 5 characters long.
    std::size_t target_at = first.find(' ') + 1;
    r.target = std::string(first.substr(target_at, first.find(' ', target_at) - target_at));
    while (line_end != std::string_view::npos) {
      // Drops the line handled last with its line break; in the first round that is the request
      // line.
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(line.substr(0, colon));
      // Header names are case-insensitive, so they are stored in one form that the tests can look
      // up. The cast to unsigned char is needed because tolower is undefined for negative values.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // A header sent twice keeps its last value.
      r.headers[name] = std::string(value);
    }
    const std::size_t length = r.headers.contains("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    // The reads above may have taken part of the body with the head; that part starts after the
    // four bytes of the blank line.
    r.body = data.substr(head_end + 4);
    while (r.body.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      r.body.append(buf, static_cast<std::size_t>(n));
    }
    return r;
  }

  Respond respond_;
  int listen_fd_ = -1;
  // serve() polls the read end, [0]; the destructor writes to [1].
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::vector<int> held_;  // only the server thread touches it until the join
  // Mutable, like the condition variable, so that the const readers can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  // Guarded by mutex_: the server thread appends while the tests read.
  std::vector<Request> requests_;
};

// The length is counted from the body, so a body may hold bytes of any value. `extra_headers` must
// be whole lines, each with its own line break, because the next header follows directly.
// "Connection: close" matches the server, which closes after one answer.
std::string reply(int status, std::string_view body, std::string_view extra_headers = "Content-Type: text/plain\r\n") {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "Connection: close\r\n\r\n" + std::string(body);
}

// Answers by path: the test's small web site.
std::optional<std::string> site(const LoopbackServer::Request& r) {
  if (r.target == "/missing") return reply(404, "no such page");
  if (r.target == "/latin1") return reply(200, "caf\xe9 \x80", "Content-Type: text/plain; charset=ISO-8859-1\r\n");
  // The address is relative, so the client has to resolve it against the one it asked for.
  if (r.target == "/moved") return reply(302, "", "Location: /echo\r\n");
  if (r.target == "/to-file") return reply(302, "", "Location: file:///etc/hostname\r\n");
  if (r.target == "/silent") return std::nullopt;
  if (r.target == "/big") return reply(200, std::string(3000, 'z'));
  if (r.target == "/big-unsized")  // no length: read to the end of the connection
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3000, 'z');
  if (r.target == "/cut")  // says 500 bytes, sends 5
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\nshort");
  // All other paths, `/echo` among them, get this answer; what was sent is checked in the recorded
  // request.
  return reply(200, "ok");
}

// A TLS server whose certificate nobody signed (`openssl s_server` on a fresh self-signed
// certificate); `why_not` says why there is none.
class SelfSignedTlsServer {
 public:
  // Failures are left in `why_not` and not thrown, so a machine without a usable openssl skips the
  // test. `dir` must exist, as key and certificate are written into it.
  explicit SelfSignedTlsServer(const std::string& dir) {
    const std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
    // "-nodes" leaves the key unencrypted, so the server started below needs no passphrase.
    pid_t made = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1", "-days", "1"},
                     nullptr);
    int status = 0;
    // The test for a failed start has to come first: waitpid with -1 would wait for any child at
    // all. Waiting for the end also makes sure both files are complete before the server reads
    // them.
    if (made <= 0 || ::waitpid(made, &status, 0) != made || status != 0) {
      why_not = "openssl cannot make a certificate";
      return;
    }
    // A reference to the member, so the destructor closes the pipe on each of the early returns
    // too.
    int& out = out_;
    pid_ = run({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"}, &out);
    if (pid_ <= 0) {
      why_not = "openssl s_server cannot be started";
      return;
    }
    // It says "ACCEPT 127.0.0.1:<port>" once it listens.
    std::string text;
    char c = 0;
    // Until "ACCEPT" has come, the inner find gives npos and so the outer one finds nothing. Line
    // breaks in earlier output therefore do not end the loop, only the one that closes the ACCEPT
    // line.
    for (pollfd p{out, POLLIN, 0}; text.find('\n', text.find("ACCEPT")) == std::string::npos;) {
      // Waits up to ten seconds for each byte; silence, an error or the end of the output leaves
      // the loop.
      if (::poll(&p, 1, 10000) <= 0 || ::read(out, &c, 1) != 1) break;
      text.push_back(c);
    }
    const std::size_t at = text.find("ACCEPT");
    if (at == std::string::npos) {
      why_not = "openssl s_server did not listen";
      return;
    }
    const std::string line = text.substr(at, text.find('\n', at) - at);
    url = "https://127.0.0.1:" + line.substr(line.rfind(':') + 1) + "/";
  }
  ~SelfSignedTlsServer() {
    // The guard matters, since kill with -1 would signal every process the user may signal. The
    // waitpid after it collects the ended child so that no zombie stays behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // A copy would stop the same process and close the same descriptor a second time.
  SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
  SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

  std::string url;
  std::string why_not;

 private:
  // Starts `argv` with its output (both streams) to a pipe when `out` is given, else to nowhere.
  static pid_t run(const std::vector<std::string>& argv, int* out) {
    int pipe_fds[2] = {-1, -1};
    // With close-on-exec the child keeps only the copies made by dup2 below, which do not inherit
    // that flag.
    if (out != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out != nullptr) {
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The pointers borrow the strings of `argv`, which outlive the spawn call. The null at the end
    // is how the child finds the end of its arguments.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or reading would never see the end of the output
    // after the child exits. The read end is handed over even if the spawn failed, so the caller
    // still closes it.
    if (out != nullptr) {
      ::close(pipe_fds[1]);
      *out = pipe_fds[0];
    }
    return rc == 0 ? pid : -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;  // kept open while it runs: it writes more, and a closed pipe would end it
};

// googletest builds a new fixture for each test, so every test starts with an empty request list
// and a new script context.
class HttpTest : public ::testing::Test {
 protected:
  // The argument is the C++ function `site`; the script global of the same name is the server's
  // address, without a slash at the end.
  HttpTest() : server_(site) {
    install_http(context_.get(), stop_);
    js::testing::set_global(context_.get(), "site", js::make_string(context_.get(), server_.url("")));
  }
  std::string run(const std::string& source) { return eval(context_.get(), source); }

  // Declared first and so destroyed last: the server is still there while the script context is
  // torn down.
  LoopbackServer server_;
  runtime::CancellationToken stop_;
  js::Context context_;
};

TEST_F(HttpTest, EachCallSendsItsMethodAndBody) {
  struct Case {
    const char* args;  // after the URL
    const char* method;
    std::optional<std::string> body;  // with Content-Type application/json; none: neither
  };
  // Names other than POST, PUT, PATCH and DELETE go out as GET, even HEAD. Null and undefined mean
  // no body, while '' is a body of no bytes and still brings its Content-Type. 0 counts as a body
  // as well, so the check must not be for a falsy value.
  const Case cases[] = {
      {"", "GET", std::nullopt},
      {", 'GET'", "GET", std::nullopt},
      {", 'get'", "GET", std::nullopt},
      {", 'HEAD'", "GET", std::nullopt},
      {", 'options'", "GET", std::nullopt},
      {", 'GET', '{\"q\":1}'", "GET", "{\"q\":1}"},
      {", 'Post', '{\"a\":1}'", "POST", "{\"a\":1}"},
      {", 'po\\u017Ft', 'x'", "POST", "x"},  // full Unicode upper-casing: the long s is an S
      {", 'PUT', '[1,2]'", "PUT", "[1,2]"},
      {", 'patch', 'caf\u00e9'", "PATCH", "caf\u00e9"},
      {", 'DELETE'", "DELETE", std::nullopt},
      {", 'delete', 'gone'", "DELETE", "gone"},
      {", 'POST', null", "POST", std::nullopt},
      {", 'POST', undefined", "POST", std::nullopt},
      {", 'POST', 0", "POST", "0"},
      {", 'POST', ''", "POST", ""},
      {", 'POST', {toString: () => 'text'}", "POST", "text"},
  };
  for (const auto& c : cases) {
    const std::size_t before = server_.requests().size();
    // The inner array of keys is joined with commas too, so this also fixes the names of the
    // fields and their order.
    EXPECT_EQ(run(std::string("(r => [typeof r.statusCode, r.statusCode, r.body, Object.keys(r)].join())("
                              "HTTP.SendRequest(site + '/echo'") +
                  c.args + "))"),
              "number,200,ok,statusCode,body")
        << c.args;
    auto requests = server_.requests();
    // Has to stop the test on failure: back() below is this call's request only if exactly one was
    // added.
    ASSERT_EQ(requests.size(), before + 1) << c.args;
    const auto& got = requests.back();
    EXPECT_EQ(got.method, c.method) << c.args;
    EXPECT_EQ(got.target, "/echo") << c.args;
    // The server never sends an interim "100 Continue", so a client that asked for one would hold
    // its body back and wait.
    EXPECT_FALSE(got.headers.contains("expect")) << c.args;
    if (c.body) {
      EXPECT_EQ(got.body, *c.body) << c.args;
      EXPECT_EQ(got.headers.at("content-type"), "application/json") << c.args;
    } else {
      EXPECT_EQ(got.body, "") << c.args;
      EXPECT_FALSE(got.headers.contains("content-type")) << c.args;
    }
  }
}

TEST_F(HttpTest, AnErrorStatusIsAnOrdinaryAnswer) {
  EXPECT_EQ(run("(r => r.statusCode + ' ' + r.body)(HTTP.SendRequest(site + '/missing'))"), "404 no such page");
}

TEST_F(HttpTest, TheBodyIsReadInTheCharsetTheServerNames) {
  // Latin-1 as browsers read it: 0x80 is the euro sign of windows-1252.
  EXPECT_EQ(run("HTTP.SendRequest(site + '/latin1').body"), "caf\u00e9 \u20ac");
}

TEST_F(HttpTest, RedirectsAreFollowedOnlyToWebAddresses) {
  EXPECT_EQ(run("(r => r.statusCode + ' ' + r.body)(HTTP.SendRequest(site + '/moved'))"), "200 ok");
  // The redirect made two requests; the last one is the resolved address.
  EXPECT_EQ(server_.requests().back().target, "/echo");
  EXPECT_EQ(run("(r => r.statusCode + ' ' + (r.body.length > 0))(HTTP.SendRequest(site + '/to-file'))"), "0 true");
}

TEST_F(HttpTest, ANetworkFailureIsStatusZeroWithItsDescription) {
  // A port that is bound but not listening refuses every connection.
  int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // The socket stays open until the end of the test, so no other process can be given the port in
  // the meantime.
  ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  for (const std::string& call :
       {"HTTP.SendRequest('" + refused + "')", std::string("HTTP.SendRequest('not a url')"),
        std::string("HTTP.SendRequest()"), std::string("HTTP.SendRequest('file:///etc/hostname')"),
        std::string("HTTP.SendRequest('ftp://127.0.0.1/')")}) {
    const std::string out = run("(r => r.statusCode + '|' + r.body)(" + call + ")");
    // The prefix has 25 characters, so a size above 26 asks for at least two characters of
    // description after it.
    EXPECT_TRUE(out.starts_with("0|error sending request: ") && out.size() > 26) << call << ": " << out;
  }
  // Leaves out the first letter to match both "Connect" and "connect".
  EXPECT_NE(run("HTTP.SendRequest('" + refused + "').body").find("onnect"), std::string::npos);
  ::close(closed);
}

TEST_F(HttpTest, ABodyThatBreaksOffKeepsTheStatusAndReadsEmpty) {
  // The five bytes that did arrive are dropped and not handed out as if they were the whole body.
  EXPECT_EQ(run("(r => r.statusCode + '|' + r.body)(HTTP.SendRequest(site + '/cut'))"), "200|");
}

TEST_F(HttpTest, AnUnsignedCertificateIsRefused) {
  // A writable array, because mkdtemp puts the real name in place of the X's.
  char dir[] = "/tmp/qv-tls-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  {
    SelfSignedTlsServer tls(dir);
    if (!tls.why_not.empty()) {
      // GTEST_SKIP returns from the function, so the folder has to be removed before it.
      std::filesystem::remove_all(dir);
      GTEST_SKIP() << "no TLS server for this test: " << tls.why_not;
    }
    const std::string out = run("(r => r.statusCode + '|' + r.body)(HTTP.SendRequest('" + tls.url + "'))");
    EXPECT_TRUE(out.starts_with("0|error sending request: ")) << out;
    EXPECT_NE(out.find("certificate"), std::string::npos) << out;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(HttpTest, AConversionThatThrowsSendsNothing) {
  // A symbol cannot be converted to a string, so the conversion itself throws.
  EXPECT_EQ(run("try { HTTP.SendRequest(Symbol('u')) } catch (e) { e.constructor.name }"), "TypeError");
  EXPECT_EQ(run("try { HTTP.SendRequest(site, {toString() { throw 'method' }}) } catch (e) { e }"), "method");
  EXPECT_EQ(run("try { HTTP.SendRequest(site, 'POST', {toString() { throw 'body' }}) } catch (e) { e }"), "body");
  // One check for all three calls: even a body that throws, converted after the URL and method,
  // has stopped the request.
  EXPECT_TRUE(server_.requests().empty());
}

// The client itself, for what a script cannot wait for.
TEST(HttpClient, AStopEndsARequestThatIsWaitingForItsAnswer) {
  LoopbackServer server(site);
  runtime::CancellationToken stop;
  HttpResult result;
  std::thread script([&] { result = send_http_request({HttpMethod::Get, server.url("/silent"), std::nullopt}, stop); });
  // Makes sure the cancel meets a request that is already waiting for its answer and not one still
  // to be sent.
  server.wait_for_requests(1);
  stop.cancel();
  // `result` is written by the other thread and may be read only after this join.
  script.join();
  EXPECT_EQ(result.status_code, 0);
  EXPECT_EQ(result.body, "request cancelled: the script is stopping");
}

TEST(HttpClient, AServerThatNeverAnswersRunsOutTheTotalTime) {
  LoopbackServer server(site);
  // Both limits are short so that the test ends quickly; the server would hold the connection
  // until its destructor.
  const HttpLimits limits{std::chrono::milliseconds(100), std::chrono::milliseconds(100)};
  HttpResult result = send_http_request({HttpMethod::Get, server.url("/silent"), std::nullopt}, {}, limits);
  EXPECT_EQ(result.status_code, 0);
  EXPECT_NE(result.body.find("timed out"), std::string::npos) << result.body;
}

TEST(HttpClient, AnAnswerOverTheLimitIsRefusedWithItsText) {
  LoopbackServer server(site);
  struct Case {
    const char* path;
    std::size_t limit;
    bool refused;
  };
  // Each limit is tried with and without a Content-Length, as the two are noticed at different
  // moments. The limit is inclusive: 3000 bytes pass at 3000 and are refused at 2999.
  const Case cases[] = {
      {"/big", 2999, true},  // its length says so before the body comes
      {"/big-unsized", 2999, true},
      {"/big", 3000, false},
      {"/big-unsized", 3000, false},
  };
  for (const auto& c : cases) {
    HttpLimits limits;
    limits.max_body = c.limit;
    const HttpResult result = send_http_request({HttpMethod::Get, server.url(c.path), std::nullopt}, {}, limits);
    if (c.refused) {
      EXPECT_EQ(result.status_code, 0) << c.path;
      EXPECT_EQ(result.body, "Response body exceeds maximum size (limit is 2999 bytes)") << c.path;
    } else {
      EXPECT_EQ(result.status_code, 200) << c.path;
      EXPECT_EQ(result.body, std::string(3000, 'z')) << c.path;
    }
  }
  // The script sees the same answer.
  js::Context context;
  // A context of its own, since the fixture installs HTTP without naming a limit.
  install_http(context.get(), runtime::CancellationToken(), 2999);
  js::testing::set_global(context.get(), "site", js::make_string(context.get(), server.url("")));
  EXPECT_EQ(eval(context.get(), "(r => r.statusCode + ' ' + r.body)(HTTP.SendRequest(site + '/big-unsized'))"),
            "0 Response body exceeds maximum size (limit is 2999 bytes)");
}

TEST(HttpClient, BodyTextIsDecodedInTheNamedCharset) {
  struct Case {
    std::string_view bytes;
    const char* content_type;
    const char* text;
  };
  // The UTF-16 bytes need the sv suffix, because a plain literal would end at the zero byte. "b"
  // stands apart from "\xff" as it would otherwise be read as a further hex digit. No charset and
  // an unknown one both mean UTF-8, and a byte that is invalid there becomes U+FFFD.
  const Case cases[] = {
      {"caf\xc3\xa9", "", "caf\u00e9"},
      {"caf\xc3\xa9", "application/json", "caf\u00e9"},
      {"caf\xe9", "text/plain; charset=iso-8859-1", "caf\u00e9"},
      {"caf\xe9", "text/plain;charset=\"Latin1\"", "caf\u00e9"},
      {"\x80", "text/plain; charset=windows-1252", "\u20ac"},
      {"\xff\xfe\x41\x00"sv, "text/plain; charset=utf-16", "A"},
      {"a\xff"
       "b",
       "text/plain; charset=utf-8",
       "a\ufffd"
       "b"},
      {"a\xff"
       "b",
       "",
       "a\ufffd"
       "b"},
      {"caf\xc3\xa9", "text/plain; charset=no-such-charset", "caf\u00e9"},
      {"", "text/plain; charset=iso-8859-1", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_body_text(std::string(c.bytes), c.content_type), c.text) << c.content_type;
}

TEST(HttpDocs, TheDeclarationsTheEditorSees) {
  const std::string text = render_api_declarations({http_docs()});
  for (const char* part :
       {"interface HttpResponse {", "  statusCode: number;\n", "  body: string;\n",
        "  SendRequest(url: string, method: \"GET\" | \"POST\" | \"PUT\" | \"DELETE\" | \"PATCH\", body?: string): "
        "HttpResponse;\n",
        "declare const HTTP: HTTPAPI;\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }
  // The remark's size is fixed too, so an edit that changes its length has to change this number.
  EXPECT_EQ(http_docs().methods.at(0).remarks.size(), 241u);
}

}  // namespace
}  // namespace vornic::scripting::api
