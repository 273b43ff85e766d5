#pragma once
// The export and clear buttons of the four pages.
#include "desk/core/page_state.h"
#include "desk/export/csv_export.h"

namespace desk {

struct DeskState;

// The export button (GUI thread). Most platforms export on a worker;
// Those whose descriptor says so export at once, serving events while the file is written.
// The page's export button is disabled until the export ends.
void export_button_clicked(DeskState& desk, Platform platform, const ExportUi& ui);

// The clear button: empties the table and its link index, nothing else.
void clear_button_clicked(DeskState& desk, Platform platform);

}  // namespace desk
