#include "ui_pm/colour_chooser.h"

#include <QColorDialog>

#include "core/translate.h"

core::colour edit_colour(QWidget* owner, core::colour start) {
  QColorDialog d(QColor(QRgb(start & 0xffffffu)), owner);
  d.setWindowTitle(core::tr("Edit colour"));
  // Qt's own dialog: the same on every desktop, and reachable by tests.
  d.setOption(QColorDialog::DontUseNativeDialog);
  if (d.exec() != QDialog::Accepted) return start;
  return static_cast<core::colour>(d.selectedColor().rgb() & 0xffffffu);
}
