// What the file windows asked the program for, in order, and an offer to
// show them; both desktops' window tests use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/desktop.h"
#include "desktop/transfers.h"

namespace test {

struct file_actions_recorder : desk::file_actions {
  std::vector<std::string> calls;
  bool accept_result = true;
  int offer_files(const std::vector<std::string>& paths,
                  const std::vector<int>& selection) override {
    std::string c = "offer";
    for (const std::string& p : paths) c += " " + p;
    c += " to";
    for (int i : selection) c += " " + std::to_string(i);
    calls.push_back(c);
    return static_cast<int>(selection.size());
  }
  bool accept_offer(std::uint32_t id, const std::string& folder) override {
    calls.push_back("accept " + std::to_string(id) + " " + folder);
    return accept_result;
  }
  void decline_offer(std::uint32_t id) override {
    calls.push_back("decline " + std::to_string(id));
  }
  void cancel_transfer(std::uint32_t id) override {
    calls.push_back("cancel " + std::to_string(id));
  }
  void resume_transfer(std::uint32_t id) override {
    calls.push_back("resume " + std::to_string(id));
  }
  void clear_finished_transfers() override { calls.push_back("clear"); }
};

// Two files in a folder from anna, whose key is the one first seen.
inline core::file_offer sample_offer(std::uint32_t id) {
  core::file_offer o;
  o.id = id;
  o.sender = "anna";
  o.address = "10.0.0.2";
  o.key_state = "Its key is the one first seen for this user.";
  o.key_trusted = true;
  o.files = {{"photos/a.jpg", 1536}, {"photos/b.jpg", 13107200 - 1536}};
  o.total = 13107200;
  return o;
}

}  // namespace test
