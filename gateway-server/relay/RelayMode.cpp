#include "relay/RelayMode.h"

#include <curl/curl.h>
#include <sodium.h>

#include "common/DataDir.h"
#include "common/Protocol.h"
#include "common/Request.h"
#include "common/Log.h"
#include "store/Messages.h"

namespace gw {

std::unique_ptr<RelayMode> RelayMode::Start(const RelaySettings& relay_settings,
                                            const std::filesystem::path& data, Store& writer,
                                            Store& reader, std::string& error) {
  // libcurl's global state, made here before any thread of the relay runs.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    error = "cannot start libcurl";
    return nullptr;
  }
  RelaySettings settings = relay_settings;
  if (!ReadPasswordFile(settings.password_file, settings.kannel.password, error)) return nullptr;
  std::unique_ptr<RelayMode> mode(new RelayMode());
  mode->writer_ = RelayStore::Borrow(writer.Handle(), error);
  if (!mode->writer_) return nullptr;
  mode->reader_ = RelayStore::Borrow(reader.Handle(), error);
  if (!mode->reader_) return nullptr;
  const auto file = MessageStore(data);
  mode->reports_ = ReportListener::Start(settings.report_address, settings.report_port, file, error);
  if (!mode->reports_) return nullptr;
  std::string listen = settings.report_address + ":" + std::to_string(mode->reports_->port());
  mode->relay_ = Relay::Start(settings, listen, file, error);
  sodium_memzero(settings.kannel.password.data(), settings.kannel.password.size());
  if (!mode->relay_) return nullptr;
  log::Output("relaying to Kannel at " + settings.kannel.url + " as " + settings.kannel.user);
  log::Output("delivery reports on " + listen);
  return mode;
}

RelayHooks RelayMode::Hooks() {
  return RelayHooks{
      [this](std::int64_t reference) { return writer_->Enqueue(reference, NowMs()); },
      [this] { relay_->Wake(); },
      [this](const Message& m) { return QueryReply(m); },
  };
}

std::optional<std::string> RelayMode::QueryReply(const Message& m) {
  RelayRow row;
  switch (reader_->Lookup(m.reference, row)) {
    case RelayStore::Found::kNo: return std::nullopt;
    case RelayStore::Found::kError:
      log::Error("message store: " + reader_->LastError());
      return TryLaterReply();
    case RelayStore::Found::kYes: break;
  }
  return StateReply(RelayQueryState(row), row.report_ms);
}

}  // namespace gw
