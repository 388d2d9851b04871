// The conversation's lines into the searchable history: received and sent
// as the view shows them, with what delivery learns of the sent ones.
#include <ctime>

#include "app/program.h"
#include "core/ids.h"
#include "core/texts.h"
#include "platform/platform.h"

namespace app {

namespace {

// A line is on the disk before it is shown, so a kill loses at most the one
// in flight; a disk slower than this only delays it, never the window.
constexpr int history_wait_ms = 250;

std::int64_t now_utc() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

std::string program::history_path(const std::string& settings_path) {
  std::string::size_type cut =
      settings_path.find_last_of(plat::path_separator() == '\\' ? "\\/:" : "/");
  const std::string::size_type from = cut == std::string::npos ? 0 : cut + 1;
  // Named after the settings file: two programs whose settings files share
  // a folder keep two histories ("mervok.ini" gives "mervok-history.db").
  std::string stem = settings_path.substr(from);
  const std::string::size_type dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  if (stem.empty()) stem = "mervok";
  return settings_path.substr(0, from) + stem + "-history.db";
}

void program::open_history() {
  const std::string path = history_path(file_.path(settings_));
  hist::opened o = hist::open_store(path);
  // The program goes on without it, or with the new one; the log file is
  // not touched either way.
  if (!o.db) {
    view_.add_text_line(settings_, nullptr, core::text(core::TEXT_HISTORY_OPEN, path, o.error),
                        std::string());
    return;
  }
  if (!o.kept_aside.empty()) {
    view_.add_text_line(settings_, nullptr,
                        core::text(core::TEXT_HISTORY_DAMAGED, o.kept_aside, o.error),
                        std::string());
  }
  history_ = std::move(o.db);
  history_aged_ = 0;
}

void program::close_history() {
  // The store's end writes what is queued and joins its writer.
  history_.reset();
}

void program::age_history(bool force) {
  if (!history_ || settings_.HistoryDays <= 0) return;
  const std::int64_t now = now_utc();
  if (!force && now - history_aged_ < history_age_every_s) return;
  history_aged_ = now;
  history_->forget_before(now - static_cast<std::int64_t>(settings_.HistoryDays) * 86400);
}

void program::show_received(bool to_me, const std::string& sender, const std::string& text,
                            bool utf8, const std::string& mark, bool sealed) {
  const core::global_var& g = settings_;
  // Queued before the view shows it: a line the user saw is on its way.
  if (history_ && g.Status != core::STATUS_DND) {
    hist::line l;
    l.time = now_utc();
    l.dir = hist::direction::received;
    l.sender = utf8 ? sender : plat::oem_to_display(sender);
    l.recipients = to_me ? g.shown_name() : std::string();
    l.text = utf8 ? text : plat::oem_to_display(text);
    l.sealed = sealed;
    history_->wait_written(history_->add(l), history_wait_ms);
    // Also without a discovery timer (IntervalBroadcast 0).
    age_history(false);
  }
  view_.show_received(g, to_me, sender, text, utf8, mark);
}

std::uint64_t program::record_sent(const std::string& text, const std::string& recipients,
                                   bool sealed, bool tracked) {
  if (!history_) return 0;
  hist::line l;
  l.time = now_utc();
  l.dir = hist::direction::sent;
  l.sender = settings_.shown_name();
  l.recipients = recipients;
  l.text = text;
  l.sealed = sealed;
  // Old peers say nothing of what arrived.
  l.state = tracked ? hist::delivery::pending : hist::delivery::none;
  const std::uint64_t key = history_->add(l);
  history_->wait_written(key, history_wait_ms);
  return key;
}

}  // namespace app
