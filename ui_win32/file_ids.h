// Ids of the offer dialog's own that no other build uses; the resource
// script includes this too.
#pragma once

#define IDC_OFFER_FOLDER_LABEL 277
