// The colour chooser "Edit colour": Qt's colour dialog, the desktop's own
// selector, starting at the colour to edit.
#pragma once

#include "core/global_var.h"

class QWidget;

// Modal over OWNER. The colour chosen with OK; START when the dialog is
// closed without a choice.
core::colour edit_colour(QWidget* owner, core::colour start);
