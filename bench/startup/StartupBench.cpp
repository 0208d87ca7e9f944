// Start-up benchmark: the time from exec to the program's first window being
// mapped on the X server, and the program's peak memory (its maximum resident
// set, from wait4) once it has shown that window and painted, for the real
// program and for a minimal Qt program with one empty dialog of the same
// size (and that dialog again with one line of Chinese text in the dialog's
// font), in rotation, in an Xvfb of its own. Prints the medians and the
// ratios program / minimal; the goal is at most 1.2 for both.
//
//   bench_startup [--iterations N]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Median.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDefaultIterations = 10;
constexpr auto kShowLimit = 15s;
constexpr auto kSettle = 500ms;  // after the window is mapped: first paint, idle
constexpr auto kXvfbLimit = 10s;

struct Run {
  double shown_ms = -1;  // -1: never shown
  long peak_kib = 0;
};

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// Starts Xvfb through the tests' helper, which picks a free display and
// answers once a client has connected; returns its pid and the display name
// (empty when none came up). The server is not our child: StopXvfb waits for
// it to be gone.
pid_t StartXvfb(std::string& display) {
  const std::string command = std::string("python3 '") + XSERVER_HELPER + "'";
  FILE* helper = popen(command.c_str(), "r");
  if (!helper) return -1;
  char name[32] = {};
  int pid = -1;
  if (std::fscanf(helper, "%31s %d", name, &pid) == 2) display = name;
  pclose(helper);
  return display.empty() ? -1 : pid;
}

void StopXvfb(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + kXvfbLimit;
  while (kill(pid, 0) == 0 && Clock::now() < deadline) usleep(10000);
}

// The environment of each run: our own, on the benchmark's display, with a
// fresh home and runtime directory, and the X platform of Qt.
std::vector<std::string> ChildEnvironment(const std::string& display, const std::filesystem::path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("HOME=", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
        v.rfind("XDG_RUNTIME_DIR=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_RUNTIME_DIR=" + home.string());
  return env;
}

long WindowPid(Display* dpy, Window w) {
  static const Atom netWmPid = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// Waits until `child` maps a top-level window; false when the limit passed.
bool WaitShown(Display* dpy, pid_t child, Clock::time_point deadline) {
  const int fd = ConnectionNumber(dpy);
  while (Clock::now() < deadline) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == MapNotify && WindowPid(dpy, ev.xmap.window) == child) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::max<long long>(1, left)));
  }
  return false;
}

// One program to start: the executable and its one optional argument.
struct Program {
  const char* name;
  const char* exe;
  const char* arg;
};

const Program kProgram{"Sorvane", SORVANE_EXE, nullptr};
const Program kEmpty{"empty QDialog", EMPTY_DIALOG_EXE, nullptr};
const Program kWithText{"QDialog+CJK text", EMPTY_DIALOG_EXE, "--with-text"};

Run RunOnce(Display* dpy, const Program& program, const std::string& display) {
  Run run;
  std::error_code ec;
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("sorvane-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(home, ec);
  std::filesystem::create_directories(home);
  chmod(home.c_str(), 0700);
  std::vector<std::string> env = ChildEnvironment(display, home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  XSync(dpy, True);  // forget the events of earlier runs
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(home.c_str()) != 0) _exit(127);  // the program writes its files here
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    char* argv[] = {const_cast<char*>(program.exe), const_cast<char*>(program.arg), nullptr};
    execve(program.exe, argv, envp.data());
    _exit(127);
  }
  if (pid < 0) return run;
  if (WaitShown(dpy, pid, start + kShowLimit)) {
    run.shown_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  usleep(static_cast<useconds_t>(std::chrono::microseconds(kSettle).count()));
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.peak_kib = usage.ru_maxrss;
  std::filesystem::remove_all(home, ec);
  return run;
}

struct Series {
  std::vector<double> shown_ms, peak_mib;
  int failures = 0;
  void Add(const Run& r) {
    if (r.shown_ms < 0) {
      ++failures;
      return;
    }
    shown_ms.push_back(r.shown_ms);
    peak_mib.push_back(static_cast<double>(r.peak_kib) / 1024.0);
  }
};

void Row(const char* which, const char* metric, double value) {
  std::printf("startup\t%s\t%s\t%.2f\n", which, metric, value);
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = kDefaultIterations;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));

  std::string display;
  pid_t xvfb = StartXvfb(display);
  Display* dpy = display.empty() ? nullptr : XOpenDisplay(display.c_str());
  if (!dpy) {
    std::fprintf(stderr, "bench_startup: no X server (Xvfb) could be started\n");
    StopXvfb(xvfb);
    return 1;
  }
  XSetErrorHandler(IgnoreXErrors);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);

  std::printf("# startup: %d runs each, in rotation, on Xvfb %s; shown = first window mapped; "
              "peak = maximum resident set after %lld ms shown\n",
              iterations, display.c_str(), static_cast<long long>(kSettle.count()));
  const Program* programs[] = {&kProgram, &kEmpty, &kWithText};
  constexpr int kPrograms = 3;
  for (const Program* p : programs) RunOnce(dpy, *p, display);  // warm-up: page and font caches
  Series series[kPrograms];
  for (int i = 0; i < iterations; ++i) {
    for (int k = 0; k < kPrograms; ++k) {
      int which = (i + k) % kPrograms;  // rotate the order from one round to the next
      series[which].Add(RunOnce(dpy, *programs[which], display));
    }
  }
  double shown[kPrograms], peak[kPrograms];
  for (int k = 0; k < kPrograms; ++k) {
    shown[k] = Median(series[k].shown_ms);
    peak[k] = Median(series[k].peak_mib);
    Row(programs[k]->name, "median shown ms", shown[k]);
    Row(programs[k]->name, "median peak MiB", peak[k]);
    if (series[k].failures > 0)
      std::printf("# startup: %s showed no window in %d runs\n", programs[k]->name, series[k].failures);
  }
  for (int k = 1; k < kPrograms; ++k) {
    std::string against = std::string("Sorvane/") + programs[k]->name;
    Row(against.c_str(), "shown ratio", shown[k] > 0 ? shown[0] / shown[k] : 0);
    Row(against.c_str(), "peak memory ratio", peak[k] > 0 ? peak[0] / peak[k] : 0);
  }
  XCloseDisplay(dpy);
  StopXvfb(xvfb);
  return 0;
}
