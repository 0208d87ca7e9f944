// Checks logins on threads of their own: an Argon2id check takes a good
// fraction of a second, and the event loop must not wait for it. The
// accounts file is read at every login, so add-account takes effect at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gw {

class LoginWorkers {
 public:
  struct Job {
    std::uint64_t connection;
    std::string account;
    std::string password;
  };
  struct Result {
    std::uint64_t connection;
    std::string account;
    bool accepted;
  };

  LoginWorkers(std::filesystem::path accounts_file, unsigned threads);
  ~LoginWorkers();  // finishes the checks under way, drops the rest
  LoginWorkers(const LoginWorkers&) = delete;
  LoginWorkers& operator=(const LoginWorkers&) = delete;

  bool ok() const { return notify_fd_ >= 0; }
  // Readable whenever results are waiting.
  int NotifyFd() const { return notify_fd_; }
  void Post(Job job);
  std::vector<Result> TakeResults();

 private:
  void Run();

  std::filesystem::path accounts_file_;
  int notify_fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::vector<Result> results_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace gw
