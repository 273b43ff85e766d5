// A desk core with no window that gathers Pinduoduo products into the store
// of the folder it is given until it is killed. Every row its table shows is
// written to stdout as "<number> <link>" at the moment it is shown.
// Products are numbered from 0 in every life, so a second life meets the
// first life's products again as duplicates.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "config/hosts.h"
#include "desk/core/desk_state.h"
#include "desk/scraping/desk_store.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_rows.h"
#include "desk/scraping/run_control.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    config::setHost(config::kind::time_source, "127.0.0.1:9");
    static desk::DeskState desk;
    desk.dataDir = argv[1];
    desk::install_product_tables(desk);
    if (!desk.store || !desk.store->active())
        return 3;
    int id = 0;
    desk::ProductTable::Observer observer;
    observer.appended = [](std::size_t, const desk::ProductRow& row) {
        const std::string line = row[0] + " " + row[2] + "\n";
        (void)!::write(1, line.data(), line.size());
    };
    for (const desk::ProductRow& row : desk.of(desk::Platform::Pdd).table->attach(id, observer))
        observer.appended(0, row);  // the rows brought back count as shown
    const std::string ready = "ready\n";
    (void)!::write(1, ready.data(), ready.size());

    desk::RunRoutines routines;
    routines.keywordRun = [] {
        for (long i = 0;; ++i) {
            desk::ProductRecord record{"title " + std::to_string(i), std::to_string(i), "1." + std::to_string(i % 7),
                                       std::to_string(i), "shop"};
            desk::add_product_row(desk.of(desk::Platform::Pdd), record);
            if (i % 3 == 0)
                desk::add_product_row(desk.of(desk::Platform::Pdd), record);  // met twice in the run
            desk::pause_pumping(1);
        }
    };
    desk::start_run(desk, desk::Platform::Pdd, routines);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
