// The transfers window and the file offer dialog as both desktop programs
// show them: the columns and their texts, the buttons a selected row
// enables, the offer's heading and file lines. Nothing here knows a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/desktop.h"
#include "core/global_var.h"
#include "core/ptr_array.h"

namespace app {
class program;
}

namespace desk {

// What the windows of files ask of the program; the tests record it.
class file_actions {
 public:
  virtual ~file_actions() = default;
  virtual int offer_files(const std::vector<std::string>& paths,
                          const std::vector<int>& selection) = 0;
  virtual bool accept_offer(std::uint32_t id, const std::string& folder) = 0;
  virtual void decline_offer(std::uint32_t id) = 0;
  virtual void cancel_transfer(std::uint32_t id) = 0;
  virtual void resume_transfer(std::uint32_t id) = 0;
  virtual void clear_finished_transfers() = 0;
};

// The program's own answers.
class program_actions : public file_actions {
 public:
  explicit program_actions(app::program& prog) : prog_(prog) {}
  int offer_files(const std::vector<std::string>& paths,
                  const std::vector<int>& selection) override;
  bool accept_offer(std::uint32_t id, const std::string& folder) override;
  void decline_offer(std::uint32_t id) override;
  void cancel_transfer(std::uint32_t id) override;
  void resume_transfer(std::uint32_t id) override;
  void clear_finished_transfers() override;

 private:
  app::program& prog_;
};

// "900 B", "1.5 KB", "12.5 MB", "1.0 GB" (units of 1024).
std::string size_text(std::uint64_t bytes);
// "12.0 MB/s"; "" when nothing moves.
std::string speed_text(double bytes_per_second);
// "5 s", "3 min", "2 h 5 min"; "" when not known (negative).
std::string time_left_text(long long seconds);

// The transfers window's columns, left to right.
enum transfer_column : int {
  COL_PEER,
  COL_NAME,
  COL_FILES,
  COL_PROGRESS,
  COL_SPEED,
  COL_LEFT,
  COL_STATE,
  COLUMN_COUNT
};
std::string column_title(int column);
// Each column's first width in average characters: room for its title and
// for what it mostly holds.
int column_chars(int column);

// The row's text in each column: "to anna" / "from anna", the name, "1/3",
// "3.0 MB / 12.5 MB", the speed and time left while it moves, the state.
std::vector<std::string> row_texts(const core::transfer_row& r);
// 0..100; 100 only once every byte is there.
int row_percent(const core::transfer_row& r);
// The index of the row with that transfer id, -1 when it is gone.
int row_of(const std::vector<core::transfer_row>& rows, std::uint32_t id);

// What the buttons do for the row at SELECTED (-1: none selected).
struct transfer_buttons {
  bool cancel = false;
  bool resume = false;
  bool open = false;   // a received transfer's folder
  bool clear = false;  // some row is finished
};
transfer_buttons buttons_for(const std::vector<core::transfer_row>& rows, int selected);
// Neither going on nor to be resumed: what "Clear finished" takes away.
bool finished(const core::transfer_row& r);

// '~' before the mnemonic, as texts 200..209 write theirs.
extern const char* const TRANSFERS_CLOSE_LABEL;
extern const char* const OFFER_BROWSE_LABEL;
// The accessible names of the lists and the folder field.
extern const char* const TRANSFER_LIST_NAME;
extern const char* const OFFER_FILES_NAME;

// The transfers window's first size in average characters and lines.
constexpr int transfers_rows = 16;
int transfers_columns();
// The offer dialog's first size.
constexpr int offer_columns = 70;
constexpr int offer_rows = 22;

// "anna (10.0.0.2) offers 3 files, 12.5 MB"; with one file its name
// stands in place of the count.
std::string offer_heading(const core::file_offer& o);
// One line per file: "docs/a.txt (1.2 KB)".
std::vector<std::string> offer_lines(const core::file_offer& o);
// What the dialog says of the sender's key; "" when nothing is known.
std::string offer_key_line(const core::file_offer& o);
// The folder the dialog starts with: the offer's, else DEFAULT_FOLDER.
std::string offer_folder(const core::file_offer& o, const std::string& default_folder);

// A drop of files on the user list at ROW: the rows it goes to. A drop on a
// user's row selects that row alone; elsewhere (a separator, below the
// entries) the selection stays SELECTED.
std::vector<int> drop_selection(const core::ptr_array<core::user_entry>& peers, int row,
                                const std::vector<int>& selected);

}  // namespace desk
