/*
 * Prints to the terminal what a window would show and runs the wait that feeds the program its
 * events. Threads hand messages in through post, and next gives them out one per call, together
 * with timers that have come due. The mutex guards the message queue, the timers and the offers
 * not yet taken. The list rows, transfer rows and print times are touched without it, so those
 * methods belong on the loop's thread. Message lines, file names and peer names go through
 * terminal_text on their way out.
 */
#include "cli/console_desktop.h"

#include "core/texts.h"
#include "core/translate.h"

#include <algorithm>
#include <cstdio>

#include "app/program.h"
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
  // The lock is released by now, so the woken loop does not block on it straight away. Without
  // this call a sleeping next would find the message only at its next timer or at the end of its
  // wait.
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
  // INDEX runs from 0 to the number of rows; the row count itself appends. Any other value makes
  // an invalid iterator.
  list_.insert(list_.begin() + index, text);
}

// INDEX must be an existing row: erasing at the end is undefined.
void console_desktop::list_delete(int index) { list_.erase(list_.begin() + index); }

void console_desktop::list_clear() { list_.clear(); }

void console_desktop::net_check_report(const std::vector<std::string>& lines, bool done) {
  if (!done) return;
  std::string out;
  // Peer names come from the network.
  for (const std::string& l : lines) out += terminal_text(l) + "\n";
  plat::console_write(plat::console_stream::out, out);
}

std::string transfer_line(const core::transfer_row& r) {
  using core::tr;
  std::string line =
      core::fill_text(r.outgoing ? tr("file %s: %s to %s: ") : tr("file %s: %s from %s: "),
                      std::to_string(r.id), terminal_text(r.name), terminal_text(r.peer));
  // Moving: a speed, not a word.
  if (r.can_cancel && r.bytes_per_second > 0) {
    const std::string speed =
        core::fill_text(tr("%s/s"), app::size_text(static_cast<std::uint64_t>(r.bytes_per_second)));
    line +=
        core::fill_text(tr("%s of %s, %s"), app::size_text(r.done), app::size_text(r.total), speed);
    // A negative value leaves the estimate out; 0 still prints.
    if (r.seconds_left >= 0)
      line += core::fill_text(tr(", %s s left"), std::to_string(r.seconds_left));
  } else {
    line += terminal_text(r.state);
    // Amounts follow the state only while the transfer can still be cancelled and its size is
    // known; otherwise the state stands alone.
    if (r.total > 0 && r.can_cancel)
      line +=
          ", " + core::fill_text(tr("%s of %s"), app::size_text(r.done), app::size_text(r.total));
  }
  return line;
}

std::string offer_text(const core::file_offer& o, std::size_t max) {
  const std::size_t n = o.files.size();
  using core::tr;
  const std::string who = terminal_text(o.sender), size = app::size_text(o.total),
                    key = terminal_text(o.key_state);
  std::string text =
      (n == 1 ? core::fill_text(tr("%s (%s) offers 1 file, %s. %s"), who, o.address, size, key)
              : core::fill_text(tr("%s (%s) offers %s files, %s. %s"), who, o.address,
                                std::to_string(n), size, key)) +
      "\n";
  for (std::size_t i = 0; i < n && i < max; ++i)
    text += "  " + terminal_text(o.files[i].name) + " (" + app::size_text(o.files[i].size) + ")\n";
  // With 12 files and MAX 10 the loop lists ten and this line says 2 more; with exactly 10 it is
  // left out.
  if (n > max) text += core::fill_text(tr("  and %s more"), std::to_string(n - max)) + "\n";
  const std::string id = std::to_string(o.id);
  text += core::fill_text(tr("  /accept %s or /decline %s (into %s unless /accept %s FOLDER)"), id,
                          id, terminal_text(o.folder), id) +
          "\n";
  return text;
}

void console_desktop::offer_files(const core::file_offer& offer) {
  plat::console_write(plat::console_stream::out, offer_text(offer));
  // Locked only after the write, so a slow terminal does not hold up threads in post.
  std::lock_guard<std::mutex> lock(mu_);
  offers_.push_back(offer.id);
}

bool console_desktop::take_offer(std::uint32_t& id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (offers_.empty()) return false;
  id = offers_.front();
  offers_.pop_front();
  return true;
}

void console_desktop::transfers_report(const std::vector<core::transfer_row>& rows) {
  rows_ = rows;
  const auto now = clock::now();
  std::string text;
  for (const core::transfer_row& r : rows) {
    if (!r.can_cancel || r.bytes_per_second <= 0) continue;
    // A new id gets a default time point, which stands for never printed, so its first moving row
    // prints at once. After a line at 10.0 s, a report at 10.4 s is skipped and one at 11.0 s
    // prints.
    auto& last = printed_[r.id];
    if (last != clock::time_point() && now - last < std::chrono::seconds(1)) continue;
    last = now;
    text += transfer_line(r) + "\n";
  }
  if (!text.empty()) plat::console_write(plat::console_stream::out, text);
}

void console_desktop::print_line(const std::string& text) {
  std::string line = text;
  while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.erase(0, 1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // The lines come with their controls shown and continuations marked; in
  // UTF-8 the C1 controls are shown too, which a terminal would obey.
  std::string out;
  // The text is split before terminal_text sees it, so the line breaks stay real breaks. "a\r\nb"
  // prints "a", moves FROM to 3, then prints "b" and ends. Empty text still prints one empty line.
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
  // A period of 0 would be due again on every call of next, and the loop would spin whenever the
  // queue is empty.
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
    // Messages go before timers, so a tick waits until the queue is empty.
    if (!queue_.empty()) {
      msg = queue_.front();
      queue_.pop_front();
      return true;
    }
    auto now = clock::now();
    auto soonest = until;
    for (auto& [id, t] : timers_) {
      if (t.due <= now) {
        // Counted from now, not from the old due time, so missed ticks are not made up: a 100 ms
        // timer due at 1000 and seen at 1350 fires once and is next due at 1450.
        t.due = now + t.period;
        timer = id;
        return true;
      }
      soonest = std::min(soonest, t.due);
    }
    // Tested after the queue and the timers, so even a wait of 0 picks up what is ready.
    if (now >= until) return false;
    // The wait gives up the mutex, which lets post in. Whatever ends it, the loop looks at
    // everything again.
    cv_.wait_until(lock, soonest);
  }
}

}  // namespace cli
