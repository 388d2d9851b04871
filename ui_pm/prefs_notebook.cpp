/*
 * Builds a tabbed dialog from the field descriptions of the preferences model and keeps widgets
 * and model in step. An edit goes from the widget's signal straight into the model;
 * refresh_control carries values the other way with signals blocked, so that a load is not taken
 * for an edit. build_page lays out what make_control creates, and make_control files the widgets
 * and labels by field id for later refreshes. turn_to selects a page and show_turned brings the
 * arrows and status line into line with it. Whichever way the dialog ends, done closes the model
 * once.
 */
#include "ui_pm/prefs_notebook.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/program.h"
#include "desktop/menus.h"
#include "ui_pm/colour_chooser.h"

namespace {

using desk::field_kind;
using desk::pref_field;

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

// "~Add" as Qt writes it: "&Add"; a literal '&' doubled.
QString qt_label(const std::string& label) {
  QString out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    // A doubled tilde stands for a literal one and the index skips its second half: "a~~b" becomes
    // "a~b", while "R&D" becomes "R&&D" so that Qt shows the sign instead of underlining the D.
    if (label[i] == '~') {
      if (i + 1 < label.size() && label[i + 1] == '~') out += '~', ++i;
      else out += '&';
    } else if (label[i] == '&') {
      out += "&&";
    } else {
      out += QString::fromUtf8(&label[i], 1);
    }
  }
  return out;
}

// The low 24 bits are red, green and blue from the top down: 0xFF8000 is red 255, green 128, blue
// 0. The result is opaque.
QColor qcolor(core::colour c) { return QColor(QRgb(c & 0xffffffu)); }

// A number with arrows that step it through the model, wrapping at its
// ends; its digits may be typed only where the field allows it.
class pref_spin : public QAbstractSpinBox {
  Q_OBJECT
  // What the accessibility interface reads and sets as the spin's value.
  Q_PROPERTY(int value READ value WRITE set_value)
  Q_PROPERTY(int minimum READ minimum CONSTANT)
  Q_PROPERTY(int maximum READ maximum CONSTANT)

 public:
  pref_spin(desk::preferences& model, const pref_field& f, QWidget* parent)
      : QAbstractSpinBox(parent), model_(model), field_(f) {
    // A limit of 0 sets no maximum length.
    if (f.limit > 0) lineEdit()->setMaxLength(f.limit);
    lineEdit()->setReadOnly(!f.typed);
    // Typed, pasted or set through the accessibility interface alike; the
    // loads from the model are not changes.
    if (f.typed)
      connect(lineEdit(), &QLineEdit::textChanged, this,
              [this](const QString& t) { model_.set_text(field_.id, ss(t)); });
  }
  void refresh() {
    const QString t = qs(model_.text(field_.id));
    // The line edit has to be blocked here itself: a blocker on the spin box, as refresh_control
    // sets one, does not reach the signals of its child.
    const QSignalBlocker quiet(lineEdit());
    // Setting even an equal text would move the cursor to the end and drop the selection, so it is
    // left alone when nothing differs.
    if (lineEdit()->text() != t) lineEdit()->setText(t);
  }
  int value() const { return static_cast<int>(model_.value(field_.id)); }
  // Kept within the range, as the arrows keep it.
  void set_value(int v) {
    model_.set_value(field_.id, v);
    // Shows what the model kept, which may differ from the number passed in.
    refresh();
  }
  int minimum() const { return static_cast<int>(field_.min); }
  int maximum() const { return static_cast<int>(field_.max); }
  void stepBy(int steps) override {
    // The model is moved by one at a time, so it can wrap in the middle of a larger move. Page
    // Down, which Qt passes as -10, becomes ten calls with -1.
    for (int i = 0; i < (steps < 0 ? -steps : steps); ++i)
      model_.step(field_.id, steps < 0 ? -1 : 1);
    refresh();
  }
  QValidator::State validate(QString& input, int&) const override {
    // isDigit also accepts the digits of other scripts, such as Arabic-Indic ones, and the
    // comparison with '9' turns those away. An empty text passes, and the range is not tested
    // here.
    for (QChar c : input)
      if (!c.isDigit() || c.unicode() > '9') return QValidator::Invalid;
    return QValidator::Acceptable;
  }

 protected:
  // Both arrows stay live at the minimum and the maximum, because a step past either end wraps.
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

 private:
  desk::preferences& model_;
  const pref_field field_;
};

}  // namespace

// The order matters: the model is opened before its pages are read, all tabs exist before handlers
// refer to them, and the controls are filled before a page is shown.
prefs_notebook::prefs_notebook(app::program& prog, int start, QWidget* owner)
    : QDialog(owner), prog_(prog), model_(prog, desk::prefs_build::pm) {
  setWindowTitle("Preference");
  model_.open();

  auto* box = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->setAccessibleName("Notebook");
  box->addWidget(tabs_);

  const auto& pages = model_.pages();
  major_of_.assign(pages.size(), -1);
  // Groups consecutive pages under tabs. If starts_tab reads true, false, true for three pages,
  // major_of_ becomes 0, 0, 1 and the tabs hold pages {0, 1} and {2}. The first page must start a
  // tab, since each page is added to the last tab made.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const desk::pref_page& p = pages[i];
    if (p.starts_tab) {
      majors_.emplace_back();
      major_tab& m = majors_.back();
      auto* holder = new QWidget;
      auto* v = new QVBoxLayout(holder);
      m.stack = new QStackedWidget(holder);
      v->addWidget(m.stack, 1);
      tabs_->addTab(holder, qt_label(p.major_tab));
    }
    major_tab& m = majors_.back();
    major_of_[i] = static_cast<int>(majors_.size()) - 1;
    m.pages.push_back(static_cast<int>(i));
    m.stack->addWidget(build_page(p));
  }

  // Pages that have names of their own get minor tabs; every tab with more
  // than one page a status line and the arrows that turn them.
  for (major_tab& m : majors_) {
    // A tab with one page keeps null pointers for its minor tabs, status line and arrows;
    // show_turned tests for that.
    if (m.pages.size() < 2) continue;
    // The cast relies on the holder having been given a QVBoxLayout in the loop above.
    auto* v = static_cast<QVBoxLayout*>(m.stack->parentWidget()->layout());
    bool named = false;
    // One name that differs from the first page's is enough to give the whole tab minor tabs.
    for (int p : m.pages) named |= pages[p].name != pages[m.pages.front()].name;
    if (named) {
      m.minor = new QTabBar(m.stack->parentWidget());
      m.minor->setShape(QTabBar::RoundedSouth);
      for (int p : m.pages) {
        // The first page goes by its major tab, whose letter that is.
        QString name = qt_label(pages[p].name);
        if (p == m.pages.front()) name.remove('&');
        m.minor->addTab(name);
      }
      m.minor->setAccessibleName("Pages");
      v->addWidget(m.minor);
      // The handlers keep a reference to an element of majors_, so the vector must not grow once
      // this loop has begun. Connecting after the tabs are added also matters: adding the first
      // one already emits currentChanged.
      connect(m.minor, &QTabBar::currentChanged, this, [this, &m](int i) {
        if (i >= 0 && i < static_cast<int>(m.pages.size()))
          turn_to(m.pages[static_cast<std::size_t>(i)]);
      });
    }
    auto* row = new QHBoxLayout;
    m.status = new QLabel(m.stack->parentWidget());
    m.back = new QToolButton(m.stack->parentWidget());
    m.forward = new QToolButton(m.stack->parentWidget());
    m.back->setArrowType(Qt::LeftArrow);
    m.forward->setArrowType(Qt::RightArrow);
    m.back->setAccessibleName("Previous page");
    m.forward->setAccessibleName("Next page");
    row->addWidget(m.status, 1);
    row->addWidget(m.back);
    row->addWidget(m.forward);
    v->addLayout(row);
    connect(m.back, &QToolButton::clicked, this, [this, &m] {
      if (m.stack->currentIndex() > 0)
        turn_to(m.pages[static_cast<std::size_t>(m.stack->currentIndex() - 1)]);
    });
    connect(m.forward, &QToolButton::clicked, this, [this, &m] {
      // The arrows stop at the first and last page of their tab; they neither wrap nor cross into
      // the next tab.
      const int next = m.stack->currentIndex() + 1;
      if (next < static_cast<int>(m.pages.size())) turn_to(m.pages[static_cast<std::size_t>(next)]);
    });
  }
  // Each stack keeps its own index, so going back to a tab shows the page last open there, and
  // only the surroundings need updating.
  connect(tabs_, &QTabWidget::currentChanged, this, [this] { show_turned(); });

  auto* buttons = new QHBoxLayout;
  auto* undo_button = new QPushButton(qt_label("~Undo"), this);
  auto* default_button = new QPushButton(qt_label("~Default"), this);
  undo_button->setAccessibleName("Undo");
  default_button->setAccessibleName("Default");
  buttons->addWidget(undo_button);
  buttons->addWidget(default_button);
  buttons->addStretch(1);
  box->addLayout(buttons);
  connect(undo_button, &QPushButton::clicked, this, &prefs_notebook::undo);
  connect(default_button, &QPushButton::clicked, this, &prefs_notebook::set_defaults);
  // Enter presses nothing: no button of the notebook is a default one.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);

  refresh();
  turn_to(start);
}

// Lays out the fields in the order given, carrying the current group, form and colour column from
// one field to the next. That order is a precondition: a group must come before its entry, list
// and buttons, and a colour list before its sample and edit button, or the layout pointers are
// still null.
QWidget* prefs_notebook::build_page(const desk::pref_page& page) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  QFormLayout* form = nullptr;
  QGridLayout* group = nullptr;
  int group_buttons = 0;
  QHBoxLayout* colours = nullptr;
  QVBoxLayout* colour_side = nullptr;
  QFrame* about = nullptr;

  for (const pref_field& f : page.fields) {
    QWidget* c = make_control(f, w);
    switch (f.kind) {
      case field_kind::group: {
        auto* g = static_cast<QGroupBox*>(c);
        group = new QGridLayout(g);
        group_buttons = 0;
        v->addWidget(g, 1);
        // Ends the current form, so that plain fields after the group start a new one below it.
        form = nullptr;
        continue;
      }
      case field_kind::list_entry: group->addWidget(c, 0, 0); continue;
      case field_kind::list: group->addWidget(c, 1, 0, 3, 1); continue;
      case field_kind::colour_list:
        colours = new QHBoxLayout;
        colour_side = new QVBoxLayout;
        colours->addWidget(c, 1);
        colours->addLayout(colour_side);
        v->addLayout(colours, 1);
        continue;
      case field_kind::sample: colour_side->addWidget(c); continue;
      case field_kind::button:
        if (f.action == desk::pref_action::edit_colour) {
          colour_side->addWidget(c);
          // The stretch holds the sample and this button at the top of the column, which works
          // because the button is the last thing added there.
          colour_side->addStretch(1);
        } else {
          // Buttons fill column 1 from row 1 down. The list spans rows 1 to 3 of column 0, so
          // three buttons stand beside it and the entry in row 0 has none.
          group->addWidget(c, 1 + group_buttons++, 1);
        }
        continue;
      case field_kind::static_text:
      case field_kind::link:
        // All static texts and links of a page share one frame, made when the first of them turns
        // up.
        if (!about) {
          about = new QFrame(w);
          about->setFrameStyle(QFrame::Box | QFrame::Sunken);
          new QVBoxLayout(about);
          v->addWidget(about, 1);
        }
        about->layout()->addWidget(c);
        continue;
      default: break;
    }
    if (!form) {
      form = new QFormLayout;
      v->addLayout(form);
    }
    // make_control has just filed the label if the kind has one. A check box carries its own text,
    // so it is not found here and takes the whole row.
    auto it = labels_.find(f.id);
    if (it != labels_.end()) form->addRow(it->second, c);
    else form->addRow(c);
  }
  v->addStretch(1);
  return w;
}

// Creates the widget for a field, connects it to the model and files it by id. Current values are
// not set here; they arrive with the first refresh, after every page is built.
QWidget* prefs_notebook::make_control(const pref_field& f, QWidget* parent) {
  const QString plain = qs(desk::plain_label(f.label));
  QWidget* c = nullptr;
  // Copied because the handlers outlive this call and must not hold on to the reference F.
  const int id = f.id;
  switch (f.kind) {
    case field_kind::check: {
      auto* b = new QCheckBox(qt_label(f.label), parent);
      connect(b, &QCheckBox::toggled, this, [this, id](bool on) {
        // One check can decide whether other fields are available, so the enabled states are read
        // again after the model has the new value.
        model_.set_value(id, on);
        refresh_enabled();
      });
      c = b;
      break;
    }
    case field_kind::text:
    case field_kind::password:
    case field_kind::list_entry: {
      auto* e = new QLineEdit(parent);
      if (f.limit > 0) e->setMaxLength(f.limit);
      if (f.kind == field_kind::password) e->setEchoMode(QLineEdit::Password);
      // Not only typed edits: screen readers, voice control and on-screen
      // keyboards set the text through the accessibility interface. The
      // loads from the model block the signal.
      connect(e, &QLineEdit::textChanged, this, [this, id, e](const QString& t) {
        model_.set_text(id, ss(t));
        // The model may cut a text its stored form cannot hold.
        const QString kept = qs(model_.text(id));
        // Setting the cut text emits textChanged again; that second pass finds the model's text
        // equal to its own and stops.
        if (kept != t) e->setText(kept);
      });
      c = e;
      break;
    }
    case field_kind::number: c = new pref_spin(model_, f, parent); break;
    case field_kind::choice: {
      auto* b = new QComboBox(parent);
      // Filled before the signal is connected: the first item added to an empty box becomes the
      // current one, and the model would take that for a choice of 0.
      for (const std::string& l : f.lines) b->addItem(qs(l));
      connect(b, qOverload<int>(&QComboBox::currentIndexChanged), this,
              [this, id](int i) { model_.set_value(id, i); });
      c = b;
      break;
    }
    case field_kind::group: c = new QGroupBox(plain, parent); break;
    case field_kind::list:
    case field_kind::colour_list: {
      auto* l = new QListWidget(parent);
      l->setSelectionMode(QAbstractItemView::SingleSelection);
      for (const std::string& line : f.lines) l->addItem(qs(line));
      // The accessibility interface selects a line without making it the
      // current one: the selection is what counts.
      auto chosen = [this, f](int row) {
        if (row == model_.selected(f.id)) return;
        // A click can report the same row through both signals connected below. The first report
        // stores it, and the second finds it already selected and returns above.
        model_.select(f.id, row);
        // Selecting a host copies it into the field; a colour shows its pair.
        for (const pref_field& other :
             model_.pages()[static_cast<std::size_t>(model_.page_of(f.id))].fields)
          if (other.kind == field_kind::list_entry || other.kind == field_kind::sample)
            if (other.row == f.row) refresh_control(other);
      };
      connect(l, &QListWidget::currentRowChanged, this, chosen);
      connect(l, &QListWidget::itemSelectionChanged, this, [l, chosen] {
        const QList<QListWidgetItem*> sel = l->selectedItems();
        // An empty selection is passed on as row -1.
        chosen(sel.isEmpty() ? -1 : l->row(sel.front()));
      });
      c = l;
      break;
    }
    case field_kind::button: {
      auto* b = new QPushButton(qt_label(f.label), parent);
      connect(b, &QPushButton::clicked, this, [this, f] { pressed(f); });
      c = b;
      break;
    }
    case field_kind::sample: {
      auto* e = new QLineEdit(plain, parent);
      e->setReadOnly(true);
      e->setAlignment(Qt::AlignCenter);
      e->setFocusPolicy(Qt::NoFocus);
      c = e;
      break;
    }
    case field_kind::static_text:
    case field_kind::link: {
      auto* l = new QLabel(qs(f.label), parent);
      l->setAlignment(Qt::AlignCenter);
      // The theme's link colour, made to read on the page (a dark theme);
      // this build gives it no link behaviour.
      if (f.kind == field_kind::link) {
        const QPalette pal = l->palette();
        const auto rgb = [](const QColor& c) {
          return static_cast<core::colour>(c.rgb() & 0xFFFFFF);
        };
        // The mask drops Qt's alpha byte, so 0xFF0000FF goes in as 0x0000FF. The colour is worked
        // out once, when the label is made, and does not follow a later change of theme.
        const core::colour link = desk::readable_link(
            desk::theme_link(rgb(pal.color(QPalette::Link))), rgb(pal.color(l->backgroundRole())));
        l->setStyleSheet("color: " + qcolor(link).name());
      }
      c = l;
      break;
    }
  }
  // Id 0 marks a field without identity: it gets no object name and no entry in controls_, so
  // refreshes and control() pass it over.
  if (f.id != 0) c->setObjectName(QString::number(f.id));
  if (f.kind == field_kind::static_text || f.kind == field_kind::link) return c;
  // The colour names have no label of their own.
  c->setAccessibleName(f.kind == field_kind::colour_list ? QString("Colours") : plain);
  if (f.kind == field_kind::text || f.kind == field_kind::password ||
      f.kind == field_kind::number || f.kind == field_kind::choice) {
    auto* label = new QLabel(qt_label(f.label), parent);
    // The buddy link makes the letter marked in the label move the focus to the control.
    label->setBuddy(c);
    labels_[f.id] = label;
  }
  if (f.id != 0) controls_[f.id] = c;
  return c;
}

void prefs_notebook::pressed(const pref_field& f) {
  if (f.action == desk::pref_action::edit_colour) {
    core::colour c = 0;
    // Without a colour to edit the chooser does not open and nothing changes.
    if (!model_.colour_to_edit(c)) return;
    model_.set_colour(edit_colour(this, c));
    for (const pref_field& other :
         model_.pages()[static_cast<std::size_t>(model_.page_of(f.id))].fields)
      if (other.kind == field_kind::sample) refresh_control(other);
    return;
  }
  // The model carries out the action; afterwards the controls that share the button's row number
  // are reloaded, as that number ties a list, its entry and its buttons together.
  model_.press(f.id);
  for (const pref_field& other :
       model_.pages()[static_cast<std::size_t>(model_.page_of(f.id))].fields)
    if (other.row == f.row) refresh_control(other);
  // After Add the emptied field takes the next name.
  if (f.action == desk::pref_action::add)
    for (const pref_field& other :
         model_.pages()[static_cast<std::size_t>(model_.page_of(f.id))].fields)
      if (other.kind == field_kind::list_entry && other.row == f.row)
        controls_[other.id]->setFocus();
}

// Loads one control from the model. The casts hold only while make_control creates the same widget
// class for each kind, so the two switches must be changed together.
void prefs_notebook::refresh_control(const pref_field& f) {
  auto it = controls_.find(f.id);
  if (it == controls_.end()) return;
  QWidget* c = it->second;
  // Without this the change handlers would run during the load and write the values back into the
  // model.
  const QSignalBlocker quiet(c);
  switch (f.kind) {
    case field_kind::check: static_cast<QCheckBox*>(c)->setChecked(model_.value(f.id) != 0); break;
    case field_kind::text:
    case field_kind::password:
    case field_kind::list_entry: {
      auto* e = static_cast<QLineEdit*>(c);
      const QString t = qs(model_.text(f.id));
      if (e->text() != t) e->setText(t);
      break;
    }
    case field_kind::number: static_cast<pref_spin*>(c)->refresh(); break;
    case field_kind::choice:
      static_cast<QComboBox*>(c)->setCurrentIndex(static_cast<int>(model_.value(f.id)));
      break;
    case field_kind::list: {
      auto* l = static_cast<QListWidget*>(c);
      const auto& lines = model_.lines(f.id);
      // The list is refilled only if its count or a line differs, which spares its scroll
      // position. For "a", "b" against "a", "c" the loop stops at index 1 with same false.
      bool same = l->count() == static_cast<int>(lines.size());
      for (int i = 0; same && i < l->count(); ++i)
        same = ss(l->item(i)->text()) == lines[static_cast<std::size_t>(i)];
      if (!same) {
        l->clear();
        for (const std::string& line : lines) l->addItem(qs(line));
      }
      // Both kinds of list show their selection alike; the lines of a colour list stay as
      // make_control set them.
      [[fallthrough]];
    }
    case field_kind::colour_list: {
      auto* l = static_cast<QListWidget*>(c);
      const int sel = model_.selected(f.id);
      l->setCurrentRow(sel);
      // A line can be selected without being the current one, so moving the current row to -1 is
      // not relied on to remove the highlight.
      if (sel < 0) l->clearSelection();
      break;
    }
    case field_kind::sample: {
      const desk::preferences::sample_colours s = model_.sample();
      // Starting from the dialog's own palette gives the sample back its normal colours when no
      // pair is chosen.
      QPalette p = palette();
      if (s.chosen) {
        p.setColor(QPalette::Text, qcolor(s.fg));
        p.setColor(QPalette::Base, qcolor(s.bg));
      }
      c->setPalette(p);
      break;
    }
    default: break;
  }
}

void prefs_notebook::refresh_enabled() {
  for (auto& [id, c] : controls_) {
    const bool on = model_.enabled(id);
    c->setEnabled(on);
    // The label follows its control, so a disabled field is greyed together with its name.
    auto l = labels_.find(id);
    if (l != labels_.end()) l->second->setEnabled(on);
  }
}

void prefs_notebook::refresh() {
  for (const desk::pref_page& p : model_.pages())
    for (const pref_field& f : p.fields) refresh_control(f);
  refresh_enabled();
}

void prefs_notebook::undo() {
  model_.undo();
  // The model's change can touch fields on pages that are not shown, so every page is reloaded.
  refresh();
}

void prefs_notebook::set_defaults() {
  model_.defaults();
  refresh();
}

int prefs_notebook::current_page() const {
  const int t = tabs_->currentIndex();
  // Tabs and majors_ are filled in the same order and share an index. With no tab current the
  // answer is page 0.
  if (t < 0 || t >= static_cast<int>(majors_.size())) return 0;
  const major_tab& m = majors_[static_cast<std::size_t>(t)];
  return m.pages[static_cast<std::size_t>(std::max(0, m.stack->currentIndex()))];
}

void prefs_notebook::turn_to(int page) {
  // A page number out of range is ignored and the page shown stays.
  if (page < 0 || page >= static_cast<int>(major_of_.size())) return;
  const int t = major_of_[static_cast<std::size_t>(page)];
  major_tab& m = majors_[static_cast<std::size_t>(t)];
  // Turns the page number into an index within its tab: where a tab holds pages {3, 4}, page 4 is
  // index 1.
  for (std::size_t i = 0; i < m.pages.size(); ++i)
    if (m.pages[i] == page) m.stack->setCurrentIndex(static_cast<int>(i));
  // The stack is set before the tab, so the handler of currentChanged already sees the right page.
  // That signal stays silent when the tab is unchanged, which is why show_turned is also called
  // directly; running it twice does no harm.
  tabs_->setCurrentIndex(t);
  show_turned();
}

// The status line, arrows and minor tab of the tab shown.
void prefs_notebook::show_turned() {
  const int page = current_page();
  major_tab& m = majors_[static_cast<std::size_t>(major_of_[static_cast<std::size_t>(page)])];
  const int at = m.stack->currentIndex();
  if (m.status) m.status->setText(qs(model_.pages()[static_cast<std::size_t>(page)].status));
  if (m.back) m.back->setEnabled(at > 0);
  if (m.forward) m.forward->setEnabled(at + 1 < static_cast<int>(m.pages.size()));
  if (m.minor) {
    // Unblocked, moving the minor tab would call turn_to from within the update that turn_to
    // started.
    const QSignalBlocker quiet(m.minor);
    m.minor->setCurrentIndex(at);
  }
}

void prefs_notebook::done(int r) {
  // Accept, reject and the close box all end up here, possibly more than once, and the flag keeps
  // the model from being closed again. changes_ is set before QDialog::done, so whoever acts on
  // the finished signal can read it.
  if (!closed_) {
    closed_ = true;
    // The accept writes the file at once.
    changes_ = model_.close();
  }
  QDialog::done(r);
}

QWidget* prefs_notebook::control(int id) const {
  auto it = controls_.find(id);
  // Fields of id 0, static texts and links are not filed, so they too give null.
  return it == controls_.end() ? nullptr : it->second;
}

#include "prefs_notebook.moc"
