#include "console/Exposition.h"

#include <cstdio>
#include <iterator>

namespace gw::console {
namespace {

class Writer {
 public:
  void Family(const char* name, const char* type, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const std::string& name, const std::string& labels, std::int64_t value) {
    text_ += name;
    if (!labels.empty()) text_ += "{" + labels + "}";
    text_ += " " + std::to_string(value) + "\n";
  }
  void Seconds(const std::string& name, std::int64_t ms) {
    char value[48];
    std::snprintf(value, sizeof value, "%.3f", static_cast<double>(ms) / 1000.0);
    text_ += name + " " + value + "\n";
  }
  std::string text_;
};

void Counters(Writer& w, const Metrics& m, const Live& live) {
  w.Family("sorvane_messages_accepted_total", "counter", "Messages accepted from the dialogs.");
  w.Sample("sorvane_messages_accepted_total", "", m.accepted_total);
  w.Family("sorvane_relay_attempts_total", "counter", "Finished sendsms attempts, by Kannel's verdict.");
  w.Sample("sorvane_relay_attempts_total", "result=\"accepted\"", m.attempts_accepted);
  w.Sample("sorvane_relay_attempts_total", "result=\"retry\"", m.attempts_retry);
  w.Sample("sorvane_relay_attempts_total", "result=\"refused\"", m.attempts_refused);
  w.Family("sorvane_reports_total", "counter", "Delivery reports taken, by their kind.");
  w.Sample("sorvane_reports_total", "state=\"delivered\"", m.reports_delivered);
  w.Sample("sorvane_reports_total", "state=\"undeliverable\"", m.reports_undeliverable);
  w.Sample("sorvane_reports_total", "state=\"buffered\"", m.reports_buffered);
  w.Sample("sorvane_reports_total", "state=\"smsc_accepted\"", m.reports_smsc_accepted);
  w.Sample("sorvane_reports_total", "state=\"smsc_rejected\"", m.reports_smsc_rejected);
  w.Family("sorvane_dialog_logins_total", "counter",
           "The dialogs' logins since the gateway started, by result.");
  w.Sample("sorvane_dialog_logins_total", "result=\"accepted\"", Live::Get(live.logins_accepted));
  w.Sample("sorvane_dialog_logins_total", "result=\"refused\"", Live::Get(live.logins_refused));
  w.Sample("sorvane_dialog_logins_total", "result=\"throttled\"", Live::Get(live.logins_throttled));
}

void Gauges(Writer& w, const Metrics& m, const Live& live, std::int64_t now_ms) {
  w.Family("sorvane_messages", "gauge", "Stored messages by the state a query shows.");
  w.Sample("sorvane_messages", "state=\"in_transit\"", m.by_state.in_transit);
  w.Sample("sorvane_messages", "state=\"delivered\"", m.by_state.delivered);
  w.Sample("sorvane_messages", "state=\"undeliverable\"", m.by_state.undeliverable);
  w.Family("sorvane_relay_queue", "gauge", "Messages queued for Kannel or being sent.");
  w.Sample("sorvane_relay_queue", "", m.relay_queue);
  w.Family("sorvane_relay_oldest_queued_seconds", "gauge",
           "Age of the oldest queued message (0 with an empty queue).");
  w.Seconds("sorvane_relay_oldest_queued_seconds", m.oldest_queued_age_ms);
  w.Family("sorvane_reports_overdue", "gauge",
           "Messages Kannel accepted whose final delivery report has not come in time.");
  w.Sample("sorvane_reports_overdue", "", m.reports_overdue);
  w.Family("sorvane_open_connections", "gauge", "The dialogs' connections open now.");
  w.Sample("sorvane_open_connections", "", Live::Get(live.open_connections));
  w.Family("sorvane_logins_waiting", "gauge", "Logins waiting for their password check.");
  w.Sample("sorvane_logins_waiting", "", Live::Get(live.logins_waiting));
  w.Family("sorvane_login_addresses_waiting", "gauge", "Client addresses under login back-off.");
  w.Sample("sorvane_login_addresses_waiting", "", Live::Get(live.addresses_waiting));
  w.Family("sorvane_uptime_seconds", "gauge", "Seconds since the gateway started.");
  w.Seconds("sorvane_uptime_seconds", now_ms - live.start_ms);
}

void Histogram(Writer& w, const Metrics& m) {
  const char* name = "sorvane_delivery_seconds";
  w.Family(name, "histogram", "Time from a message's submit to its final delivery report.");
  std::size_t i = 0;
  for (std::int64_t bound : kDeliveryBucketsMs) {
    char le[32];
    std::snprintf(le, sizeof le, "le=\"%g\"", static_cast<double>(bound) / 1000.0);
    std::int64_t n = i < m.bucket_counts.size() ? m.bucket_counts[i] : 0;
    w.Sample(std::string(name) + "_bucket", le, n);
    ++i;
  }
  w.Sample(std::string(name) + "_bucket", "le=\"+Inf\"", m.delivery_count);
  w.Seconds(std::string(name) + "_sum", m.delivery_sum_ms);
  w.Sample(std::string(name) + "_count", "", m.delivery_count);
}

}  // namespace

std::string Exposition(const Metrics& m, const Live& live, std::int64_t now_ms) {
  Writer w;
  Counters(w, m, live);
  Gauges(w, m, live, now_ms);
  Histogram(w, m);
  return w.text_;
}

}  // namespace gw::console
