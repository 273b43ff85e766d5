/*
 * Handles a page's export and clear buttons. Export collects every platform's table and disables
 * the page's export button. It then writes the CSV either on the GUI thread or on a RunWorker,
 * depending on the platform's descriptor, and enables the button again once the write returns.
 * Clear empties the page's table when it has one.
 */
#include "desk/shell/export_buttons.h"

#include <memory>
#include <vector>

#include "desk/core/desk_state.h"
#include "desk/core/platform_info.h"
#include "desk/scraping/run_control.h"

namespace desk {

void export_button_clicked(DeskState& desk, Platform platform, const ExportUi& ui)
{
    PlatformState& state = desk.of(platform);
    // A page with no table still exports, from a new empty table of its own platform.
    std::shared_ptr<ProductTable> table = state.table ? state.table : std::make_shared<ProductTable>(platform);
    std::vector<std::shared_ptr<ProductTable>> all;
    // One entry per platform, null where a platform has no table yet.
    for (auto& other : desk.platforms)
        all.push_back(other.table);
    const char* button = run_control_names(platform).exportButton;
    state.page.setEnabled(button, false);
    // Most platforms export on a worker; those whose descriptor says so
    // export at once, serving events while the file is written.
    if (platform_info(platform).exportOnGuiThread) {
        export_table_csv(*table, desk.runDir, ui, all);
        state.page.setEnabled(button, true);
        return;
    }
    RunWorker::launch([&state, table, all, runDir = desk.runDir, ui, button] {
        export_table_csv(*table, runDir, ui, all);
        state.page.setEnabled(button, true);
    });
}

void clear_button_clicked(DeskState& desk, Platform platform)
{
    if (auto& table = desk.of(platform).table)
        table->clear();
}

}  // namespace desk
