#include "cli/console_desktop.h"

#include <algorithm>

#include "conversation/safe_text.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace cli {

bool display_is_utf8() { return true; }

std::string terminal_text(const std::string& display) {
  return conv::visible_controls(display, display_is_utf8());
}

bool console_desktop::post(unsigned msg, std::uintptr_t w, std::intptr_t l) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.size() >= queue_limit) return false;
    queue_.push_back({msg, w, l});
  }
  cv_.notify_one();
  return true;
}

int console_desktop::message_box(const std::string& text, const std::string& caption,
                                 core::box_buttons buttons, core::box_icon) {
  std::string line = text;
  // Multi-line texts read better on one console line.
  for (std::size_t p; (p = line.find("\r\n")) != std::string::npos;) line.replace(p, 2, " ");
  plat::console_write(plat::console_stream::err, caption + ": " + terminal_text(line) + "\n");
  return buttons == core::box_buttons::yes_no ? core::BOX_YES : core::BOX_OK;
}

void console_desktop::list_insert(int index, const std::string& text) {
  list_.insert(list_.begin() + index, text);
}

void console_desktop::list_delete(int index) { list_.erase(list_.begin() + index); }

void console_desktop::list_clear() { list_.clear(); }

void console_desktop::net_check_report(const std::vector<std::string>& lines, bool done) {
  if (!done) return;
  std::string out;
  // Peer names come from the network.
  for (const std::string& l : lines) out += terminal_text(l) + "\n";
  plat::console_write(plat::console_stream::out, out);
}

void console_desktop::print_line(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.erase(0, 1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // The lines come with their controls shown and continuations marked; in
  // UTF-8 the C1 controls are shown too, which a terminal would obey.
  std::string out;
  for (std::size_t from = 0;;) {
    const std::size_t cr = line.find("\r\n", from);
    out +=
        terminal_text(line.substr(from, cr == std::string::npos ? std::string::npos : cr - from));
    out += '\n';
    if (cr == std::string::npos) break;
    from = cr + 2;
  }
  plat::console_write(plat::console_stream::out, out);
}

void console_desktop::timer_start(int id, unsigned period_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  auto period = std::chrono::milliseconds(std::max(1u, period_ms));
  timers_[id] = {period, clock::now() + period};
}

void console_desktop::timer_stop(int id) {
  std::lock_guard<std::mutex> lock(mu_);
  timers_.erase(id);
}

bool console_desktop::next(std::chrono::milliseconds wait, message& msg, int& timer) {
  timer = -1;
  std::unique_lock<std::mutex> lock(mu_);
  auto until = clock::now() + wait;
  for (;;) {
    if (!queue_.empty()) {
      msg = queue_.front();
      queue_.pop_front();
      return true;
    }
    auto now = clock::now();
    auto soonest = until;
    for (auto& [id, t] : timers_) {
      if (t.due <= now) {
        t.due = now + t.period;
        timer = id;
        return true;
      }
      soonest = std::min(soonest, t.due);
    }
    if (now >= until) return false;
    cv_.wait_until(lock, soonest);
  }
}

}  // namespace cli
