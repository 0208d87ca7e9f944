// Where the direct side's delivery reports go: a small HTTP server on
// loopback that answers every report URL with 200, as a report receiver
// does, and counts the final ones (type 1, 2 or 16). Kannel retries a report
// URL that answers with an error, so a report URL nobody takes would leave
// Kannel busy with retries long after the messages went.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct MHD_Daemon;

class ReportSink {
 public:
  ReportSink() = default;
  ~ReportSink();
  ReportSink(const ReportSink&) = delete;
  ReportSink& operator=(const ReportSink&) = delete;

  // Listens on 127.0.0.1 at a free port; false when it cannot.
  bool Start();
  // http://127.0.0.1:PORT, what report URLs start with.
  std::string Base() const;
  long FinalReports() const { return final_reports_.load(); }
  void CountReport(const char* type);

 private:
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;
  std::atomic<long> final_reports_{0};
};
