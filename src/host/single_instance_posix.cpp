#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/background.h"
#include "core/text.h"
#include "host/single_instance.h"

namespace vedo::host {
namespace {

std::string errno_text() { return std::strerror(errno); }

// The user's runtime folder (XDG_RUNTIME_DIR); where there is none, a folder
// of our own in /tmp. Either must be a real folder of this user that nobody
// else may enter: another user's socket there could take the requests.
Result<std::filesystem::path> runtime_folder(const std::filesystem::path& given) {
  std::filesystem::path folder = given;
  if (folder.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    folder = runtime != nullptr && runtime[0] == '/'
                 ? std::filesystem::path(runtime)
                 : std::filesystem::path("/tmp") / ("vedozerud-" + std::to_string(getuid()));
    if (runtime == nullptr || runtime[0] != '/') mkdir(folder.c_str(), 0700);
  }
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return fail(path_to_utf8(folder) + ": " + errno_text());
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 0077) != 0) {
    return fail(path_to_utf8(folder) + " is not a private folder of this user");
  }
  return folder;
}

sockaddr_un socket_address(const std::filesystem::path& path, bool& fits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  fits = text.size() < sizeof address.sun_path;
  if (fits) std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything up to end of stream, at most `limit` bytes; false beyond it.
bool read_all(int fd, std::string& out, std::size_t limit) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) return false;
  }
}

class PosixClaim final : public InstanceClaim {
 public:
  PosixClaim(int lock, int listener) : lock_(lock), listener_(listener) {}
  // Kept until the process ends: the lock goes with it. Should it go sooner,
  // the listener is woken from accept() and joined.
  ~PosixClaim() override {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    listening_.stop();
  }
  bool first() const override { return lock_ >= 0; }
  void listen(std::function<void(std::vector<std::string>)> receive) override {
    if (listener_ < 0) return;
    listening_.start([fd = listener_, receive = std::move(receive)](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;
        }
        // Only this user's own programs may ask: the folder keeps others
        // out, and the peer's credentials say so once more.
        ucred credentials{};
        socklen_t size = sizeof credentials;
        timeval limit{5, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string text;
        if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
            credentials.uid == getuid() && read_all(peer, text, kLaterStartMaxBytes)) {
          if (auto args = read_later_start(text)) {
            write_all(peer, "ok");
            receive(std::move(*args));
          }
        }
        ::close(peer);
      }
    });
  }

 private:
  int lock_;
  int listener_;
  Background listening_;
};

class HandedOver final : public InstanceClaim {
 public:
  bool first() const override { return false; }
  void listen(std::function<void(std::vector<std::string>)>) override {}
};

// One attempt to give the request to the first window; true once it has
// answered that it took it.
bool hand_over(const std::filesystem::path& socket_path, const std::string& text) {
  bool fits = false;
  const sockaddr_un address = socket_address(socket_path, fits);
  if (!fits) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool taken = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      write_all(fd, text) && ::shutdown(fd, SHUT_WR) == 0) {
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    taken = read_all(fd, answer, 16) && answer == "ok";
  }
  ::close(fd);
  return taken;
}

}  // namespace

Result<std::unique_ptr<InstanceClaim>> claim_single_instance(std::string_view identifier,
                                                             const std::vector<std::string>& args,
                                                             const std::filesystem::path& given) {
  auto folder = runtime_folder(given);
  if (!folder) return fail(folder.error());
  const std::string name(identifier);
  const std::filesystem::path lock_path = *folder / (name + ".lock");
  const std::filesystem::path socket_path = *folder / (name + ".sock");
  const std::string text = later_start_text(args);
  // The first start may be between taking the lock and listening: a later
  // one tries for a while before it gives up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return fail(path_to_utf8(lock_path) + ": " + errno_text());
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      // Ours now: a socket left by a window that died is stale.
      ::unlink(socket_path.c_str());
      bool fits = false;
      const sockaddr_un address = socket_address(socket_path, fits);
      const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (!fits || listener < 0 ||
          ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(listener, 8) != 0) {
        const std::string why = fits ? errno_text() : "path too long";
        if (listener >= 0) ::close(listener);
        ::close(lock);
        return fail(path_to_utf8(socket_path) + ": " + why);
      }
      return std::unique_ptr<InstanceClaim>(new PosixClaim(lock, listener));
    }
    ::close(lock);
    if (hand_over(socket_path, text)) return std::unique_ptr<InstanceClaim>(new HandedOver());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail("the running window did not answer");
}

}  // namespace vedo::host
