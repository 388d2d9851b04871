// Resource numbers for mervok.rc. The resource compiler cannot read the enums
// of core/ids.h, so the numbers are repeated here; main_window.cpp checks that
// both agree.
#pragma once

#define ICO_ONLINE 500
#define ICO_AWAY 501
#define ICO_DND 502
#define ICO_NEW_MESSAGE 503
