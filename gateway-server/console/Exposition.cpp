/*
 * Writes one scrape's metrics as Prometheus text. Exposition passes a single Writer through Build,
 * Counters, Gauges, Histogram, Links and Process, and each appends to the same string. The format
 * wants a family's HELP and TYPE lines before its samples and the samples in one group, so each
 * function calls Family first and finishes that family before the next. Figures that could not be
 * had are left out rather than written as 0.
 */
#include "console/Exposition.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace gw::console {
namespace {

// A label's value as the text format has it: backslash, quote and newline
// escaped.
std::string Label(const char* name, const std::string& value) {
  // Gives name="value", ready to stand between the braces. A value of a"b becomes a\"b, and a line
  // break becomes the two characters \n, since a real one would end the sample early.
  std::string out = std::string(name) + "=\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out + "\"";
}

// Collects the text. It does not check the order of calls: Family has to come before the samples
// of its name. Labels are passed already escaped and joined by commas, without braces.
class Writer {
 public:
  void Family(const char* name, const char* type, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const std::string& name, const std::string& labels, std::int64_t value) {
    Value(name, labels, std::to_string(value));
  }
  // The shortest text that reads back as `value`.
  void Real(const std::string& name, const std::string& labels, double value) {
    // The shortest form of a double needs at most 24 characters, so 32 are enough, and to_chars
    // ignores the locale.
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    // Infinities are written as NaN too, so only finite figures appear as numbers.
    Value(name, labels, std::isfinite(value) && ec == std::errc() ? std::string(text, end) : "NaN");
  }
  // Takes milliseconds and keeps all three decimals: 1234 becomes 1.234 and 0 becomes 0.000. There
  // is no way to add labels here.
  void Seconds(const std::string& name, std::int64_t ms) {
    char value[48];
    std::snprintf(value, sizeof value, "%.3f", static_cast<double>(ms) / 1000.0);
    text_ += name + " " + value + "\n";
  }
  std::string text_;

 private:
  void Value(const std::string& name, const std::string& labels, const std::string& value) {
    text_ += name;
    // Without labels the braces are left out, giving "name value".
    if (!labels.empty()) text_ += "{" + labels + "}";
    text_ += " " + value + "\n";
  }
};

// The figures of `m` come from the store, while the login counts come from `live` and begin again
// at each start of the gateway. A result or state is a label of one family, so a query can sum
// over them.
void Counters(Writer& w, const Metrics& m, const Live& live) {
  w.Family("sorvane_messages_accepted_total", "counter", "Messages accepted from the dialogs.");
  w.Sample("sorvane_messages_accepted_total", "", m.accepted_total);
  w.Family("sorvane_relay_attempts_total", "counter",
           "Finished sendsms attempts, by Kannel's verdict.");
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

// Figures that can fall as well as rise, taken partly from the store's `m` and partly from the
// running gateway's `live`.
void Gauges(Writer& w, const Metrics& m, const Live& live) {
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
}

// A Prometheus histogram is three series under one family: _bucket with its upper bound in `le`,
// _sum and _count. Bounds and sum are kept in milliseconds and written in seconds.
void Histogram(Writer& w, const Metrics& m) {
  const char* name = "sorvane_delivery_seconds";
  w.Family(name, "histogram", "Time from a message's submit to its final delivery report.");
  std::size_t i = 0;
  for (std::int64_t bound : kDeliveryBucketsMs) {
    char le[32];
    // %g drops needless zeros: a bound of 1500 ms gives le="1.5" and one of 60000 ms gives
    // le="60".
    std::snprintf(le, sizeof le, "le=\"%g\"", static_cast<double>(bound) / 1000.0);
    // The counts are written as they stand, with no running sum here, and Prometheus reads each
    // bucket as all deliveries up to its bound. So `bucket_counts` must already be cumulative and
    // in the order of kDeliveryBucketsMs. A bound with no entry gets 0.
    std::int64_t n = i < m.bucket_counts.size() ? m.bucket_counts[i] : 0;
    w.Sample(std::string(name) + "_bucket", le, n);
    ++i;
  }
  // The +Inf bucket takes in every delivery, so it must equal _count; both come from the same
  // figure.
  w.Sample(std::string(name) + "_bucket", "le=\"+Inf\"", m.delivery_count);
  w.Seconds(std::string(name) + "_sum", m.delivery_sum_ms);
  w.Sample(std::string(name) + "_count", "", m.delivery_count);
}

void Build(Writer& w, const Beside& b) {
  w.Family("sorvane_build_info", "gauge", "Always 1; the gateway's version is its label.");
  // The version is text and a sample's value must be a number, so the version travels as a label
  // on a constant 1.
  w.Sample("sorvane_build_info", Label("version", b.version), 1);
}

// CPU time and start time are fractions of seconds and go through Real; the others are whole
// numbers.
void Process(Writer& w, const ProcessFigures& p) {
  w.Family("process_cpu_seconds_total", "counter",
           "Total user and system CPU time spent in seconds.");
  w.Real("process_cpu_seconds_total", "", p.cpu_s);
  w.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  w.Sample("process_resident_memory_bytes", "", p.resident_bytes);
  w.Family("process_open_fds", "gauge", "Number of open file descriptors.");
  w.Sample("process_open_fds", "", p.open_fds);
  w.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
  w.Sample("process_max_fds", "", p.max_fds);
  w.Family("process_start_time_seconds", "gauge",
           "Start time of the process since unix epoch in seconds.");
  w.Real("process_start_time_seconds", "", p.start_time_s);
}

// One family of whole numbers over bearerbox's links, with a sample for
// each link that gives the figure.
template <typename Get>
void PerLink(Writer& w, const std::vector<LinkState>& links, const char* name, const char* type,
             const char* help, Get get) {
  w.Family(name, type, help);
  for (const auto& l : links) {
    // Tests whether the figure is there, not whether it is above zero: a link that does not report
    // it gets no sample, which a reader can tell from a real 0.
    if (auto v = get(l)) w.Sample(name, Label("link", l.id), *v);
  }
}

// Bearerbox's own list of links wins over the relay's view whenever it is present, even when it is
// empty; then the families appear without samples. Only the relay's view gives a single link, and
// it has no traffic figures. With neither, nothing is written.
void Links(Writer& w, const Beside& b) {
  const char* up = "sorvane_kannel_link_up";
  const char* up_help = "1 while Kannel's link works: bearerbox's SMS centre links when its status "
                        "page is asked, else sendsms by the relay's latest answers.";
  if (!b.bearerbox) {
    // This asks whether the state is known. A link known to be down holds false, passes this test
    // and is written as 0 below.
    if (!b.relay_link_up) return;
    w.Family(up, "gauge", up_help);
    w.Sample(up, Label("link", kRelayLink), *b.relay_link_up ? 1 : 0);
    return;
  }
  const auto& links = *b.bearerbox;
  w.Family(up, "gauge", up_help);
  for (const auto& l : links) w.Sample(up, Label("link", l.id), l.up() ? 1 : 0);
  // One pass over the links for each family, not one for each link, because a family's samples
  // must stay together.
  PerLink(w, links, "sorvane_kannel_link_sent_total", "counter",
          "Messages the link sent to its SMS centre since bearerbox started.",
          [](const LinkState& l) { return l.sent; });
  PerLink(w, links, "sorvane_kannel_link_received_total", "counter",
          "Messages the link received from its SMS centre since bearerbox started.",
          [](const LinkState& l) { return l.received; });
  PerLink(w, links, "sorvane_kannel_link_failed_total", "counter",
          "Messages the link failed to send since bearerbox started.",
          [](const LinkState& l) { return l.failed; });
  PerLink(w, links, "sorvane_kannel_link_queued", "gauge", "Messages queued on the link.",
          [](const LinkState& l) { return l.queued; });
  const char* rate = "sorvane_kannel_link_messages_per_second";
  w.Family(rate, "gauge", "Messages per second on the link over bearerbox's last minute.");
  // Both directions belong to one family, told apart by a second label, as in
  // {link="a",direction="outbound"}. Each is written only if bearerbox gave it, so a link may show
  // one without the other.
  for (const auto& l : links) {
    const std::string link = Label("link", l.id);
    if (l.outbound_per_s) w.Real(rate, link + ",direction=\"outbound\"", *l.outbound_per_s);
    if (l.inbound_per_s) w.Real(rate, link + ",direction=\"inbound\"", *l.inbound_per_s);
  }
}

}  // namespace

// The order of the calls is only the order of the text; no function depends on what another has
// written.
std::string Exposition(const Metrics& m, const Live& live, const Beside& beside) {
  Writer w;
  Build(w, beside);
  Counters(w, m, live);
  Gauges(w, m, live);
  Histogram(w, m);
  Links(w, beside);
  // If the replies could not be read the whole family is missing from this scrape; a 0 would look
  // like a counter that had been reset.
  if (beside.replies_total) {
    w.Family("sorvane_replies_total", "counter",
             "Messages phones sent to the office's number, taken from Kannel.");
    w.Sample("sorvane_replies_total", "", *beside.replies_total);
  }
  if (beside.process) Process(w, *beside.process);
  return w.text_;
}

}  // namespace gw::console
