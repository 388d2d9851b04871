#include "ui_pm/main_window.h"

#include <QAction>
#include <QBitmap>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimerEvent>
#include <QToolTip>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "conversation/message_view.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "core/translate.h"
#include "desktop/accelerators.h"
#include "desktop/menus.h"
#include "desktop/transfers.h"
#include "desktop/user_list.h"
#include "desktop/window_fit.h"
#include "ui_pm/activity_monitor.h"
#include "ui_pm/desktop_notifier.h"
#include "ui_pm/dialogs.h"
#include "ui_pm/history_window.h"
#include "ui_pm/posted_event.h"
#include "ui_pm/transfers_window.h"
#include "ui_pm/tray_icon.h"

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A label of the panel as a menu label would be written.
QString button_text(const char* label) {
  desk::menu_entry e;
  e.label = label;
  return qs(desk::menu_text(e, '&'));
}

// Entries of the app's menus into a Qt menu or menu bar; each item carries
// its command number as its data.
template <class Menu>
void add_entries(Menu* to, const std::vector<desk::menu_entry>& items, main_window* w) {
  for (const desk::menu_entry& e : items) {
    switch (e.kind) {
      case desk::menu_kind::separator: to->addSeparator(); break;
      case desk::menu_kind::submenu: {
        QMenu* m = to->addMenu(qs(desk::menu_text(e, '&')));
        m->menuAction()->setEnabled(e.enabled);
        if (e.id) m->menuAction()->setData(e.id);
        add_entries(m, e.items, w);
        break;
      }
      case desk::menu_kind::command: {
        QAction* a = to->addAction(qs(desk::menu_text(e, '&')));
        a->setData(e.id);
        a->setEnabled(e.enabled);
        if (e.checked) {
          a->setCheckable(true);
          a->setChecked(true);
        }
        if (e.is_default) {
          QFont f = a->font();
          f.setBold(true);
          a->setFont(f);
        }
        const int id = e.id;
        QObject::connect(a, &QAction::triggered, w, [w, id] { w->command(id); });
        break;
      }
    }
  }
}

// A key press as the accelerator table describes keys; false for a key it
// cannot name.
bool to_key(const QKeyEvent* e, unsigned& mods, desk::key& k) {
  const Qt::KeyboardModifiers m = e->modifiers();
  mods = (m & Qt::ShiftModifier ? desk::HELD_SHIFT : 0u) |
         (m & Qt::ControlModifier ? desk::HELD_CTRL : 0u) |
         (m & Qt::AltModifier ? desk::HELD_ALT : 0u);
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: k = {desk::key_kind::named, desk::KEY_ENTER}; return true;
    case Qt::Key_Escape: k = {desk::key_kind::named, desk::KEY_ESCAPE}; return true;
    case Qt::Key_F5: k = {desk::key_kind::named, desk::KEY_F5}; return true;
    default: break;
  }
  const QList<uint> text = e->text().toUcs4();
  if (!text.isEmpty() && QChar::isPrint(text.front())) {
    k = {desk::key_kind::character, text.front()};
    return true;
  }
  // With Ctrl the platform may type a control character or nothing: the
  // key's own character then, in the case Shift gives it.
  const int q = e->key();
  if (q < 0x20 || q >= 0x01000000) return false;
  const auto c = static_cast<std::uint32_t>(q);
  k = {desk::key_kind::character, (mods & desk::HELD_SHIFT) ? c : QChar::toLower(c)};
  return true;
}

// The record holds colours as 0xRRGGBB.
QColor to_qcolor(core::colour c) { return QColor(QRgb(c & 0xffffffu)); }
core::colour from_qcolor(const QColor& c) { return static_cast<core::colour>(c.rgb() & 0xffffffu); }

// The Online picture, its lower-left pixel's colour transparent as on the monitor.
QIcon window_icon() {
  const QImage picture = activity_monitor::picture_image(activity_monitor::online);
  QPixmap icon = QPixmap::fromImage(picture);
  const QRgb hidden = picture.pixel(0, picture.height() - 1);
  icon.setMask(QBitmap::fromImage(picture.createMaskFromColor(hidden, Qt::MaskInColor)));
  return QIcon(icon);
}

// Runs a step at the window's events until it says it is done, then goes.
class frame_watch : public QObject {
 public:
  frame_watch(QObject* owner, std::function<bool()> step)
      : QObject(owner), step_(std::move(step)) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    const QEvent::Type t = e->type();
    if (step_ && (t == QEvent::Expose || t == QEvent::Move || t == QEvent::Resize) && step_()) {
      step_ = nullptr;
      watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

 private:
  std::function<bool()> step_;
};

}  // namespace

main_window::main_window(app::program& prog, core::reporter& report)
    : prog_(prog), report_(report) {
  setWindowIcon(window_icon());
  const core::global_var& g = prog_.settings();
  // Stands for the window class of the other builds.
  setObjectName(qs(g.clientVersion));
  // The record keeps y as the file has it: from the desktop bottom up to the
  // window's bottom edge.
  const QRect desk = QGuiApplication::primaryScreen()->geometry();
  const int bottom = desk.y() + desk.height();
  setGeometry(g.x, bottom - g.y - g.cy, g.cx, g.cy);
  setMinimumSize(desk::PM_MIN_SIZE.width, desk::PM_MIN_SIZE.height);

  // The controls stand where the layout puts them at the first apply.
  panel_ = new QWidget(this);
  setCentralWidget(panel_);
  input_ = new QLineEdit(panel_);
  input_->setAccessibleName("Message");
  input_->setMaxLength(core::INPUT_LIMIT);
  // The three controls without a label keep the names outside tools know.
  send_all_ = new QPushButton(button_text(core::tr("Send~All")), panel_);
  send_all_->setAccessibleName(qs(desk::plain_label(core::tr("Send~All"))));
  send_all_->setDefault(true);
  send_to_ = new QPushButton(button_text(core::tr("~SendTo")), panel_);
  send_to_->setAccessibleName(qs(desk::plain_label(core::tr("~SendTo"))));
  send_to_->setAutoDefault(false);
  users_ = new QListWidget(panel_);
  users_->setAccessibleName("User list");
  // Each click toggles an entry.
  users_->setSelectionMode(QAbstractItemView::MultiSelection);
  users_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  messages_ = new QPlainTextEdit(panel_);
  messages_->setAccessibleName("Messages");
  messages_->setReadOnly(true);
  messages_->setLineWrapMode(QPlainTextEdit::WidgetWidth);

  // The sizes the layout keeps, as the panel definition gives them.
  send_all_->resize(send_all_->sizeHint());
  send_to_->resize(send_to_->sizeHint());
  // The two buttons sit under the list at its two ends: it is at least as
  // wide as both side by side, or they would overlap.
  users_->resize(std::max(120, send_all_->width() + send_to_->width() + 4), 100);
  input_->resize(200, input_->sizeHint().height());

  connect(send_all_, &QPushButton::clicked, this, [this] { command(CMD_SEND_ALL); });
  connect(send_to_, &QPushButton::clicked, this, [this] { command(CMD_SEND_SELECTED); });
  connect(users_, &QListWidget::itemSelectionChanged, this, [this] {
    drop_separators_from_selection();
    // A tip that is showing asks for its text again.
    if (QToolTip::isVisible() && users_->viewport()->underMouse()) {
      const QPoint at = QCursor::pos();
      show_list_tip(at, users_->viewport()->mapFromGlobal(at));
    }
  });

  // The window handles the keys of all its controls: there is no event loop
  // of its own to translate them.
  for (QWidget* w : std::initializer_list<QWidget*>{input_, send_all_, send_to_, users_, messages_})
    w->installEventFilter(this);
  panel_->installEventFilter(this);
  // The list's tip is asked for where the list's entries are drawn.
  users_->viewport()->installEventFilter(this);
  messages_->viewport()->installEventFilter(this);
  // Files dropped on the window go to the selected users, on a user's row
  // to that user.
  setAcceptDrops(true);
  users_->setAcceptDrops(true);
  own_actions_ = std::make_unique<program_actions>(prog_);
  actions_ = own_actions_.get();
  choose_files = [](QWidget* owner, bool folder) {
    const desk::menu_entry* e = desk::find_entry(desk::pm_menu_bar(nullptr).items,
                                                 folder ? CMD_SEND_FOLDER : CMD_SEND_FILES);
    const QString title = e ? qs(desk::plain_label(e->label)).remove("...") : QString();
    if (!folder) return QFileDialog::getOpenFileNames(owner, title);
    const QString dir = QFileDialog::getExistingDirectory(owner, title);
    return dir.isEmpty() ? QStringList() : QStringList{dir};
  };
  notifier_ = new desktop_notifier(this);
  connect(notifier_, &desktop_notifier::activated, this, [this] { post_to_self(WM_RESTOREMAIN); });
  input_->setFocus();
}

main_window::~main_window() = default;

void main_window::show_in_saved_state() {
  switch (prog_.settings().runApp) {
    case core::SHOW_MINIMIZED: showMinimized(); break;
    case core::SHOW_MAXIMIZED: showMaximized(); break;
    default:
      // The window manager frames the window in its own time; the frame is
      // known at the latest when the framed window is first exposed.
      if (!keep_frame_on_screen() && windowHandle())
        windowHandle()->installEventFilter(
            new frame_watch(this, [this] { return keep_frame_on_screen(); }));
      break;
  }
}

// The place was fitted to the screen before the window had a frame; once the
// frame is known its title bar must stay on the work area too, or the user
// could not reach it.
bool main_window::keep_frame_on_screen() {
  const QRect frame = frameGeometry(), inner = geometry();
  if (frame == inner) return false;  // no frame yet
  const int across = frame.width() - inner.width(), down = frame.height() - inner.height();
  const core::rect fitted = desk::fit_window(
      core::rect{frame.x(), frame.y(), frame.x() + frame.width(), frame.y() + frame.height()},
      {desk::PM_MIN_SIZE.width + across, desk::PM_MIN_SIZE.height + down},
      activity_monitor::screen_areas());
  const int w = fitted.right - fitted.left - across, h = fitted.bottom - fitted.top - down;
  if (w != inner.width() || h != inner.height()) resize(w, h);
  if (fitted.left != frame.x() || fitted.top != frame.y()) move(fitted.left, fitted.top);
  core::global_var& g = prog_.settings();
  const QRect desk = QGuiApplication::primaryScreen()->geometry();
  g.x = fitted.left + inner.x() - frame.x();
  g.cx = w;
  g.cy = h;
  g.y = desk.y() + desk.height() - (fitted.top + inner.y() - frame.y() + h);
  return true;
}

// 305 and 311 exist only in the Windows build: here they do nothing.
void main_window::command(int id) {
  if (!desk::pm_has_command(id)) return;
  // The front end's own: its choosers and its window.
  if (id == CMD_SEND_FILES || id == CMD_SEND_FOLDER) {
    send_files(id == CMD_SEND_FOLDER);
    return;
  }
  if (id == CMD_TRANSFERS) {
    ::open_dialog(*this, core::dialog::transfers);
    return;
  }
  if (id == CMD_FIND) {
    open_history();
    return;
  }
  const short before = prog_.settings().Status;
  // A status command acts only when it changes the status.
  if (id >= CMD_STATUS_ONLINE && id <= CMD_STATUS_DND && id - CMD_STATUS_ONLINE == before) return;
  prog_.command(id);
  if (prog_.settings().Status != before) {
    post_to_monitor(WM_MONITORSTATUS);
    if (tray_) tray_->set_status(prog_.settings().Status);
  }
}

QString main_window::list_tip(const QPoint& pos) const {
  const QModelIndex at = users_->indexAt(pos);
  QString t = qs(
      desk::user_list_tip(prog_.settings().peers, at.isValid() ? at.row() : -1, desk::NBSP_UTF8));
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return t;
}

void main_window::show_list_tip(const QPoint& global, const QPoint& pos) {
  const QString t = list_tip(pos);
  // Over a separator there is no tip.
  if (t.isEmpty()) QToolTip::hideText();
  else QToolTip::showText(global, t, users_->viewport());
}

void main_window::end_now() {
  if (ended_) return;
  prog_.save_state();
  finish();
}

void main_window::session_ending() {
  if (ended_) return;
  session_ending_ = true;
  prog_.save_state();
}

void main_window::finish() {
  ended_ = true;
  monitor_.reset();
  tray_.reset();
  prog_.shut_down();
  emit ended();
}

void main_window::restore() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
}

void main_window::bring_up() {
  restore();
  raise();
  activateWindow();
}

void main_window::monitor_alert() { post_to_monitor(WM_MONITORALERT); }

void main_window::desktop_notice(const std::string& sender, const std::string& text) {
  notifier_->notify(qs(sender), qs(text));
}

void main_window::tray_alert() {
  if (tray_) tray_->alert();
}

void main_window::set_tray_tip(const std::string& tip) {
  tray_tip_ = qs(tip);
  if (tray_) tray_->set_tip(tray_tip_);
}

namespace {

// The program's pictures for the tray: what is of the lower-left pixel's
// colour is clear, as on the monitor.
std::array<QIcon, 4> tray_pictures() {
  std::array<QIcon, 4> out;
  for (int i = 0; i < 4; ++i) {
    QImage img = activity_monitor::picture_image(i).convertToFormat(QImage::Format_ARGB32);
    if (img.isNull()) continue;
    const QRgb clear = img.pixel(0, img.height() - 1);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) == clear) img.setPixel(x, y, 0);
    out[static_cast<std::size_t>(i)] = QIcon(QPixmap::fromImage(img));
  }
  return out;
}

}  // namespace

void main_window::restart_tray(const core::global_var& g) {
  tray_.reset();
  if (!g.TrayIcon) return;
  tray_ = std::make_unique<tray_icon>(tray_pictures(), g.Status);
  tray_->set_tip(tray_tip_);
  connect(tray_.get(), &tray_icon::activated, this, [this] { post_to_self(WM_RESTOREMAIN); });
  build_tray_menu(g);
}

void main_window::build_tray_menu(const core::global_var& g) {
  if (!tray_) return;
  tray_->menu()->clear();
  add_entries(tray_->menu(), desk::tray_menu(g).items, this);
}

void main_window::post_to_monitor(unsigned msg) {
  // The monitor reads the status from the message, as the record is this thread's.
  if (!monitor_ || !posted_event::reserve()) return;
  const auto status = static_cast<std::uintptr_t>(prog_.settings().Status);
  QCoreApplication::postEvent(monitor_.get(), new posted_event(msg, status, 0));
}

void main_window::post_to_self(unsigned msg) {
  if (posted_event::reserve()) QCoreApplication::postEvent(this, new posted_event(msg, 0, 0));
}

void main_window::restart_monitor(const core::global_var& g) {
  monitor_.reset();
  if (!g.EnableMonitor) return;
  monitor_ = activity_monitor::open(g, report_);
  if (!monitor_) return;
  activity_monitor* m = monitor_.get();
  // Saved where it shows, which may be on the screen rather than where the
  // record had it.
  prog_.settings().monitorX = m->bottom_up_pos().x();
  prog_.settings().monitorY = m->bottom_up_pos().y();
  connect(m, &activity_monitor::moved, this, [this](int x, int y) {
    prog_.settings().monitorX = x;
    prog_.settings().monitorY = y;
  });
  connect(m, &activity_monitor::restore_main, this, [this] { post_to_self(WM_RESTOREMAIN); });
  connect(m, &activity_monitor::context_menu, this,
          [this](QPoint at) { show_popup_menu(at, false); });
}

void main_window::changeEvent(QEvent* e) {
  // A window manager may resize a minimised window (maximised from the
  // minimised state): the controls follow when the state changes back.
  if (e->type() == QEvent::WindowStateChange) panel_resized();
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && prog_.settings().EnableMonitor)
    post_to_monitor(WM_MONITORACTIVATE);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
    if (tray_) tray_->window_activated();
    notifier_->close_all();
  }
  QMainWindow::changeEvent(e);
}

void main_window::timer_start(int id, unsigned period_ms) {
  timer_stop(id);
  timers_[id] = startTimer(static_cast<int>(period_ms));
}

void main_window::timer_stop(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  killTimer(it->second);
  timers_.erase(it);
}

void main_window::timerEvent(QTimerEvent* e) {
  for (const auto& [id, qt_id] : timers_)
    if (qt_id == e->timerId()) {
      prog_.on_timer(id);
      return;
    }
  QMainWindow::timerEvent(e);
}

void main_window::apply_window_settings(const core::global_var& g, std::uint32_t changed,
                                        bool full) {
  if (full || (changed & core::CHANGE_USERNAMES)) build_menu_bar(g);
  // The notifications share the bit: a tray icon that stays is kept.
  if (full || ((changed & core::CHANGE_DESKTOP) && !tray_ != !g.TrayIcon)) restart_tray(g);
  else if (changed & core::CHANGE_USERNAMES) build_tray_menu(g);
  if (full || (changed & core::CHANGE_SHOWMENU)) menuBar()->setVisible(g.ShowMenu != 0);
  if (full || (changed & core::CHANGE_CTRLDIST)) lay_out(g.CtrlDist);
  messages_->setVerticalScrollBarPolicy(g.ShowScrollBar ? Qt::ScrollBarAlwaysOn
                                                        : Qt::ScrollBarAlwaysOff);
  users_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  apply_colours_and_font(g);
  input_->setMaxLength(core::INPUT_LIMIT);
  if (full || (changed & core::CHANGE_MONITOR)) restart_monitor(g);
}

// The window and its controls with the colours of the record each shows,
// in the palette roles that paint them.
std::vector<main_window::colour_target> main_window::colour_targets() const {
  auto* self = const_cast<main_window*>(this);
  return {
      {self, QPalette::WindowText, QPalette::Window, core::COL_DIALOG_FG, core::COL_DIALOG_BG},
      {send_all_, QPalette::ButtonText, QPalette::Button, core::COL_DIALOG_FG, core::COL_DIALOG_BG},
      {send_to_, QPalette::ButtonText, QPalette::Button, core::COL_DIALOG_FG, core::COL_DIALOG_BG},
      {users_, QPalette::Text, QPalette::Base, core::COL_USERS_FG, core::COL_USERS_BG},
      {messages_, QPalette::Text, QPalette::Base, core::COL_MESSAGES_FG, core::COL_MESSAGES_BG},
      {input_, QPalette::Text, QPalette::Base, core::COL_MESSAGE_FG, core::COL_MESSAGE_BG},
  };
}

// A default palette or font holds no role of its own: setting it removes
// the window's, and the system's show through.
void main_window::apply_colours_and_font(const core::global_var& g) {
  for (const colour_target& t : colour_targets()) {
    QPalette p;
    if (!g.UseSystemColours) {
      p.setColor(t.fg_role, to_qcolor(g.colours[t.fg]));
      p.setColor(t.bg_role, to_qcolor(g.colours[t.bg]));
    }
    t.widget->setPalette(p);
  }
  // The controls take the window's font.
  setFont(g.useDefFont ? QFont() : QFont(qs(g.Facename), g.PointSize > 0 ? g.PointSize : -1));
}

void main_window::read_back(core::global_var& g) const {
  for (const colour_target& t : colour_targets()) {
    if (!t.widget->testAttribute(Qt::WA_SetPalette)) continue;
    const QPalette& p = t.widget->palette();
    g.colours[t.fg] = from_qcolor(p.color(t.fg_role));
    g.colours[t.bg] = from_qcolor(p.color(t.bg_role));
  }
  if (!testAttribute(Qt::WA_SetFont)) return;
  const QFont f = font();
  g.PointSize = f.pointSize() > 0 ? f.pointSize() : QFontInfo(f).pointSize();
  g.Facename = f.family().toStdString();
}

void main_window::build_menu_bar(const core::global_var& g) {
  QMenuBar* bar = menuBar();
  bar->clear();
  add_entries(bar, desk::pm_menu_bar(&g).items, this);
}

void main_window::lay_out(int ctrl_dist) {
  desk::control_sizes s;
  s.list_width = users_->width();
  s.send_all_width = send_all_->width();
  s.send_all_height = send_all_->height();
  s.send_to_width = send_to_->width();
  s.send_to_height = send_to_->height();
  s.input_height = input_->height();
  // The panel is the frame's client area: no borders, title or menu in it.
  const desk::size panel{panel_->width(), panel_->height()};
  boxes_ = desk::pm_layout(panel, desk::frame_metrics{}, s, ctrl_dist);
  resize_.emplace(panel);
  place_controls();
}

void main_window::place_controls() {
  QWidget* const controls[] = {input_, send_all_, send_to_, users_, messages_};
  for (int id = IDC_INPUT; id <= IDC_MESSAGES; ++id) {
    const int i = desk::control_index(id);
    const desk::box b = desk::top_down(desk::visible(boxes_[i]), panel_->height());
    controls[i]->setGeometry(b.x, b.y, b.width, b.height);
  }
}

void main_window::panel_resized() {
  if (!resize_) return;
  const desk::frame_state st = isMinimized()   ? desk::frame_state::minimised
                               : isMaximized() ? desk::frame_state::maximised
                                               : desk::frame_state::normal;
  const desk::size d = resize_->changed(st, {panel_->width(), panel_->height()});
  desk::pm_grow(boxes_, d.width, d.height);
  place_controls();
}

void main_window::drop_separators_from_selection() {
  std::vector<int> selected;
  for (const QListWidgetItem* it : users_->selectedItems()) selected.push_back(users_->row(it));
  std::sort(selected.begin(), selected.end());
  for (int i : desk::separators_to_deselect(prog_.settings().peers, selected))
    if (QListWidgetItem* it = users_->item(i)) it->setSelected(false);
}

void main_window::show_popup_menu(const QPoint& global, bool take_focus) {
  if (take_focus && !isActiveWindow()) activateWindow();
  const desk::menu m = desk::pm_popup_menu(prog_.settings());
  QMenu popup(this);
  add_entries(&popup, m.items, this);
  for (QAction* a : popup.actions())
    if (a->data().toInt() == m.preselected) popup.setActiveAction(a);
  popup.exec(global);
}

namespace {

// Echo lines waiting for their mark; older ones are let go (their
// recipients have long been given up on).
constexpr std::size_t unmarked_kept = 256;

}  // namespace

void main_window::view_append(const std::string& line, std::uint32_t echo) {
  // A first line is shown from its start, as one at the top.
  if (messages_->document()->isEmpty() && pending_.empty()) add_to_view(true, line, echo);
  else add_to_view(false, "\r\n" + line, echo);
}

void main_window::view_prepend(const std::string& line, std::uint32_t echo) {
  add_to_view(true, line + "\r\n", echo);
}

void main_window::add_to_view(bool at_top, const std::string& text, std::uint32_t echo) {
  // A change of end keeps the order.
  if (!pending_.empty() && at_top != pending_at_top_) flush_view();
  QString t = qs(text);
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // Each line laid out, scrolled and painted on its own made a burst cost
  // a layout pass per line: they are put in together once the turn's posted
  // messages are done.
  pending_piece* next = at_top ? (pending_.empty() ? nullptr : &pending_.front())
                               : (pending_.empty() ? nullptr : &pending_.back());
  if (echo == 0 && next && next->echo == 0) {
    if (at_top) next->text.prepend(t);
    else next->text.append(t);
  } else if (at_top) {
    pending_.push_front({t, echo, false});
  } else {
    pending_.push_back({t, echo, false});
  }
  pending_at_top_ = at_top;
  if (!flush_posted_) {
    flush_posted_ = true;
    QMetaObject::invokeMethod(this, &main_window::flush_view, Qt::QueuedConnection);
  }
}

void main_window::flush_view() {
  flush_posted_ = false;
  if (pending_.empty()) return;
  QScrollBar* bar = messages_->verticalScrollBar();
  const int old_value = bar->value(), old_max = bar->maximum();
  const bool at_top = pending_at_top_;
  QTextCursor c(messages_->document());
  c.movePosition(at_top ? QTextCursor::Start : QTextCursor::End);
  c.beginEditBlock();
  for (const pending_piece& p : pending_) {
    // The plain format: text after a mark does not take the mark's colour.
    c.insertText(p.text, QTextCharFormat());
    if (p.echo == 0) continue;
    // The piece's last line: "line\n" above the old text, "\nline" below it.
    QTextCursor last(p.text.endsWith(QLatin1Char('\n')) ? c.block().previous() : c.block());
    if (p.delivered) {
      add_mark(last);
      continue;
    }
    unmarked_[p.echo] = last;
    if (unmarked_.size() > unmarked_kept) unmarked_.erase(unmarked_.begin());
  }
  c.endEditBlock();
  pending_.clear();
  if (messages_->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
    // Nothing to scroll with: the newest line is always shown.
    bar->setValue(at_top ? bar->minimum() : bar->maximum());
  } else if (at_top) {
    // Scrolled away from the top, the reader keeps the text they were at.
    bar->setValue(old_value > bar->minimum() ? old_value + bar->maximum() - old_max
                                             : bar->minimum());
  } else if (old_value == old_max) {
    // Only a view that was at the end follows it.
    bar->setValue(bar->maximum());
  }
}

const QString& main_window::delivered_mark() {
  // A check mark: seen in the view, read out by a screen reader.
  static const QString mark = QStringLiteral(" \u2713");
  return mark;
}

void main_window::add_mark(QTextCursor at) {
  at.movePosition(QTextCursor::EndOfBlock);
  // Green, dark on a light view and light on a dark one.
  const bool light = messages_->palette().color(QPalette::Base).lightness() >= 128;
  QTextCharFormat f;
  f.setForeground(light ? QColor(0x00, 0x80, 0x30) : QColor(0x70, 0xe0, 0x80));
  f.setFontWeight(QFont::Bold);
  at.insertText(delivered_mark(), f);
}

void main_window::mark_delivered(std::uint32_t echo) {
  if (echo == 0) return;
  for (pending_piece& p : pending_) {
    if (p.echo != echo) continue;
    p.delivered = true;
    return;
  }
  auto it = unmarked_.find(echo);
  if (it == unmarked_.end()) return;
  QScrollBar* bar = messages_->verticalScrollBar();
  const bool at_end = bar->value() == bar->maximum();
  add_mark(it->second);
  unmarked_.erase(it);
  // The mark may wrap the line: a view at the end stays there.
  if (at_end) bar->setValue(bar->maximum());
}

void main_window::view_clear() {
  pending_.clear();
  unmarked_.clear();
  messages_->clear();
}

int main_window::accelerator_of(const QEvent* e) const {
  unsigned mods = 0;
  desk::key k;
  if (!to_key(static_cast<const QKeyEvent*>(e), mods, k)) return 0;
  static const std::vector<desk::accelerator> table = desk::pm_accelerators();
  return desk::accelerator_command(table, mods, k);
}

namespace {

// The local files of a drag, in UTF-8; empty when it carries none.
std::vector<std::string> local_files(const QMimeData* m) {
  std::vector<std::string> out;
  if (!m || !m->hasUrls()) return out;
  for (const QUrl& u : m->urls())
    if (u.isLocalFile()) out.push_back(u.toLocalFile().toStdString());
  return out;
}

}  // namespace

void main_window::send_files(bool folder) {
  const QStringList chosen = choose_files(this, folder);
  if (chosen.isEmpty()) return;
  std::vector<std::string> paths;
  for (const QString& p : chosen) paths.push_back(p.toStdString());
  std::vector<int> selection;
  for (const QListWidgetItem* it : users_->selectedItems()) selection.push_back(users_->row(it));
  std::sort(selection.begin(), selection.end());
  actions_->offer_files(paths, selection);
}

void main_window::drop_files(const QStringList& paths, int row) {
  std::vector<int> selection;
  for (const QListWidgetItem* it : users_->selectedItems()) selection.push_back(users_->row(it));
  std::sort(selection.begin(), selection.end());
  const std::vector<int> to = desk::drop_selection(prog_.settings().peers, row, selection);
  if (to != selection) {
    users_->clearSelection();
    for (int i : to)
      if (QListWidgetItem* it = users_->item(i)) it->setSelected(true);
  }
  std::vector<std::string> p;
  for (const QString& s : paths) p.push_back(s.toStdString());
  actions_->offer_files(p, to);
}

bool main_window::take_drag(QEvent* e, QWidget* watched) {
  const QEvent::Type t = e->type();
  if (t != QEvent::DragEnter && t != QEvent::DragMove && t != QEvent::Drop) return false;
  auto* d = static_cast<QDropEvent*>(e);
  const std::vector<std::string> files = local_files(d->mimeData());
  if (files.empty()) return false;
  if (t != QEvent::Drop) {
    d->setDropAction(Qt::CopyAction);
    d->accept();
    return true;
  }
  d->setDropAction(Qt::CopyAction);
  d->accept();
  int row = -1;
  if (watched == users_->viewport()) {
    const QModelIndex at = users_->indexAt(d->position().toPoint());
    row = at.isValid() ? at.row() : -1;
  }
  QStringList paths;
  for (const std::string& f : files) paths << QString::fromStdString(f);
  // After the drop has returned: the drag's source is not kept waiting on
  // a box the offer may show.
  QMetaObject::invokeMethod(
      this, [this, paths, row] { drop_files(paths, row); }, Qt::QueuedConnection);
  return true;
}

void main_window::dragEnterEvent(QDragEnterEvent* e) {
  if (!take_drag(e, this)) QMainWindow::dragEnterEvent(e);
}

void main_window::dragMoveEvent(QDragMoveEvent* e) {
  if (!take_drag(e, this)) QMainWindow::dragMoveEvent(e);
}

void main_window::dropEvent(QDropEvent* e) {
  if (!take_drag(e, this)) QMainWindow::dropEvent(e);
}

void main_window::set_file_actions(file_actions* a) { actions_ = a ? a : own_actions_.get(); }

void main_window::offer_files(const core::file_offer& offer) {
  if (findChild<offer_dialog*>(offer_dialog::name_of(offer.id), Qt::FindDirectChildrenOnly)) return;
  auto* d = new offer_dialog(*actions_, offer, prog_.download_folder(), this);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->show();
  d->raise();
}

void main_window::offer_closed(std::uint32_t id) {
  if (auto* d = findChild<offer_dialog*>(offer_dialog::name_of(id), Qt::FindDirectChildrenOnly))
    d->close_unanswered();
}

void main_window::open_history() {
  if (auto* open = findChild<history_window*>("history", Qt::FindDirectChildrenOnly)) {
    open->showNormal();
    open->raise();
    open->activateWindow();
    open->field(desk::FIND_TEXT)->setFocus();
    return;
  }
  auto* d = new history_window([this] { return prog_.history(); }, this);
  d->setObjectName("history");
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->show();
}

void main_window::transfers_report(const std::vector<core::transfer_row>& rows) {
  transfers_ = rows;
  if (auto* w = findChild<transfers_window*>("transfers", Qt::FindDirectChildrenOnly))
    w->show_rows(rows);
}

bool main_window::eventFilter(QObject* watched, QEvent* e) {
  // Files dropped anywhere on the window, its controls included, are offered.
  if ((watched == users_->viewport() || watched == input_ || watched == messages_ ||
       watched == messages_->viewport()) &&
      take_drag(e, static_cast<QWidget*>(watched)))
    return true;
  if (watched == users_->viewport()) {
    if (e->type() == QEvent::ToolTip) {
      const auto* h = static_cast<QHelpEvent*>(e);
      show_list_tip(h->globalPos(), h->pos());
      return true;
    }
    return QMainWindow::eventFilter(watched, e);
  }
  if (watched == windowHandle()) {
    // A window manager drops a request to minimise a window it does not
    // manage yet: mapped and exposed, it is managed.
    if (e->type() == QEvent::Expose && saved_state_waits_ && windowHandle()->isExposed()) {
      saved_state_waits_ = false;
      QMetaObject::invokeMethod(this, &main_window::show_in_saved_state, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, e);
  }
  if (watched == panel_) {
    if (e->type() == QEvent::Resize) {
      panel_resized();
    } else if (e->type() == QEvent::ContextMenu) {
      // Only the panel's own surface, not its controls.
      const auto* c = static_cast<QContextMenuEvent*>(e);
      if (!panel_->childAt(c->pos())) {
        show_popup_menu(c->globalPos(), true);
        return true;
      }
    }
    return QMainWindow::eventFilter(watched, e);
  }
  if (e->type() == QEvent::ShortcutOverride) {
    // Keeps the buttons' mnemonics from acting on a key the table handles.
    if (accelerator_of(e)) {
      e->accept();
      return true;
    }
  } else if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (const int cmd = accelerator_of(e)) {
      command(cmd);
      return true;
    }
    if (watched == input_ && k->modifiers() == Qt::NoModifier &&
        (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down)) {
      prog_.handle_posted(WM_HISTORY, k->key() == Qt::Key_Up ? conv::KEY_UP : conv::KEY_DOWN, 0);
      return true;
    }
    // A character typed into the message view belongs to the input line.
    if (watched == messages_ && !k->text().isEmpty() && k->text().front().isPrint() &&
        !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      input_->setFocus();
      QCoreApplication::postEvent(
          input_, new QKeyEvent(QEvent::KeyPress, k->key(), k->modifiers(), k->text()));
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

bool main_window::event(QEvent* e) {
  if (e->type() == posted_event::kind) {
    const auto* m = static_cast<posted_event*>(e);
    m->taken = true;
    switch (m->msg) {
      case WM_APPLYSETTINGS:
        prog_.apply_settings(true);
        if (prog_.settings().runApp == core::SHOW_MINIMIZED && windowHandle() &&
            !windowHandle()->isExposed()) {
          saved_state_waits_ = true;
          windowHandle()->installEventFilter(this);
        } else {
          show_in_saved_state();
        }
        break;
      case WM_RESTOREMAIN:
        bring_up();
        input_->setFocus();
        break;
      default:
        if (!prog_.handle_posted(m->msg, m->wparam, m->lparam))
          app::program::discard_posted(m->msg, m->wparam, m->lparam);
        break;
    }
    return true;
  }
  return QMainWindow::event(e);
}

void main_window::closeEvent(QCloseEvent* e) {
  if (ended_) {
    e->accept();
    return;
  }
  // At the end of the session the program goes: no question, no refusal.
  if (session_ending_) prog_.save_state();
  else if (!prog_.close_requested()) {
    e->ignore();
    return;
  }
  e->accept();
  finish();
}
