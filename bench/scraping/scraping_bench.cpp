// Product table: 100 000 distinct rows, then the same 100 000 again as
// duplicates (no per-product pause), against inserting the same links into a
// plain std::unordered_set. CSV export of 100 000 rows against writing the
// same bytes with one plain write(). The last lines printed are
// "ratio table add: <x>" and "ratio csv export: <x>" (ours / baseline).
// Workbook export of the same 100 000 rows against writing the same cells
// with bare libxlsxwriter calls: "ratio xlsx export: <x>". Last, the longest
// the GUI thread went without serving a 10 ms timer while the desk's export
// wrote that workbook: "gui stall during xlsx export: <n> ms".
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "desk/export/csv_export.h"
#include "desk/export/export_writer.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_rows.h"
#include "support/text.h"

namespace {

constexpr int row_count = 100000;

// Built once on first call and shared by every benchmark in this file. Row i has the title plus i,
// id 600000000000 + i*7919 (i=3 gives 600000023757), fixed price and sales text, and shop 1000 +
// i%500.
const std::vector<desk::ProductRecord>& records()
{
    static const std::vector<desk::ProductRecord> all = [] {
        std::vector<desk::ProductRecord> out;
        out.reserve(row_count);
        const std::string title = "夏季新款女装连衣裙显瘦气质长裙";  // rows hold UTF-8
        for (int i = 0; i < row_count; ++i)
            out.push_back({title + std::to_string(i), std::to_string(600000000000LL + i * 7919LL), "19.90", "1000+",
                           std::to_string(1000 + i % 500)});
        return out;
    }();
    return all;
}

std::string csvPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("tarnwick_bench_") + name + ".csv")).string();
}

// Builds a fresh table each iteration and adds every record twice. The second pass repeats the
// same product ids, so the check expects add_product_row to return false for exactly those 100 000
// repeats and the table to keep 100 000 rows.
void BM_TableAdd(benchmark::State& state)
{
    const auto& all = records();
    for (auto _ : state) {
        desk::ProductTable table(desk::Platform::Pdd);
        long duplicates = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& r : all)
                if (!desk::add_product_row(table, r))
                    ++duplicates;
        if (duplicates != row_count || table.rowCount() != row_count)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(table.rowCount());
    }
}

// Same two passes as BM_TableAdd, but the key is only the link that product_link builds from
// Platform::Pdd and the product id. Each of the 100 000 second-pass inserts must fail.
void BM_HashSetBaseline(benchmark::State& state)
{
    const auto& all = records();
    for (auto _ : state) {
        std::unordered_set<std::string> links;
        long duplicates = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& r : all)
                if (!links.insert(desk::product_link(desk::Platform::Pdd, r.productId)).second)
                    ++duplicates;
        if (duplicates != row_count)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(links.size());
    }
}

// Filled once, on the first call that finds it empty. The CSV, xlsx and GUI-stall measurements all
// read this same 100 000-row table afterwards, and none of them adds to it.
desk::ProductTable& fullTable()
{
    static desk::ProductTable table(desk::Platform::Pdd);
    if (table.rowCount() == 0)
        for (const auto& r : records())
            desk::add_product_row(table, r);
    return table;
}

void BM_CsvExport(benchmark::State& state)
{
    auto& table = fullTable();
    // As the desk exports: its tables keep their lines as rows come.
    const desk::CsvLineCache lines(table);
    const std::string path = csvPath("export");
    for (auto _ : state)
        if (!desk::write_table_csv(table, path))
            state.SkipWithError("export failed");
    std::filesystem::remove(path);
}

// The CSV bytes are produced once, outside the loop. Each iteration only opens with O_TRUNC and
// issues one write, and a short write counts as a failure.
void BM_PlainWriteBaseline(benchmark::State& state)
{
    const std::string bytes = desk::table_csv_bytes(fullTable());
    const std::string path = csvPath("plain");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("write failed");
        ::close(fd);
    }
    std::filesystem::remove(path);
}

std::string xlsxPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("tarnwick_bench_") + name + ".xlsx")).string();
}

void BM_XlsxExport(benchmark::State& state)
{
    // One sheet, holding the shared table's rows under Platform::Pdd.
    const std::vector<desk::ExportSheet> sheets{{desk::Platform::Pdd, fullTable().rows()}};
    const std::string path = xlsxPath("export");
    for (auto _ : state)
        if (!desk::export_rows(path, desk::ExportFormat::Xlsx, sheets).ok())
            state.SkipWithError("export failed");
    std::filesystem::remove(path);
}

// The same cells, already in UTF-8 and typed, written with the library alone.
void BM_BareXlsxBaseline(benchmark::State& state)
{
    // Fields are converted before timing: price through strtod and the numeric sales through
    // sales_number. The timed loop then only hands ready values to the library.
    struct Row {
        std::string title, link, sales, shop, formula;
        double price;
        long long number;
    };
    std::vector<Row> rows;
    for (const auto& r : fullTable().rows()) {
        Row row{r[1], r[2], r[4], r[5], {}, std::strtod(r[3].c_str(), nullptr), *desk::sales_number(r[4])};
        // The HYPERLINK formula is used for rows past the library's URL limit. It shows the link
        // both as target and as cached text.
        row.formula = "=HYPERLINK(\"" + row.link + "\",\"" + row.link + "\")";
        rows.push_back(std::move(row));
    }
    const char* titles[] = {"商品标题", "商品ID", "价格", "销量", "店铺ID", "销量(数值)"};
    const std::string path = xlsxPath("bare");
    for (auto _ : state) {
        lxw_workbook_options options{};
        // In constant_memory mode libxlsxwriter flushes each row as it goes, so rows must be
        // written in ascending order, as the loop below does.
        options.constant_memory = LXW_TRUE;
        lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);
        lxw_format* link = workbook_get_default_url_format(book);
        lxw_worksheet* sheet = workbook_add_worksheet(book, "拼多多");
        for (int c = 0; c < 6; ++c)
            worksheet_set_column(sheet, c, c, 20, nullptr);
        worksheet_freeze_panes(sheet, 1, 0);
        // The autofilter spans the header row plus one row per record, across columns 0 to 5.
        worksheet_autofilter(sheet, 0, 0, static_cast<lxw_row_t>(rows.size()), 5);
        for (int c = 0; c < 6; ++c)
            worksheet_write_string(sheet, 0, c, titles[c], bold);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            const auto n = static_cast<lxw_row_t>(i + 1);
            worksheet_write_string(sheet, n, 0, r.title.c_str(), nullptr);
            // The worksheet accepts only LXW_MAX_NUMBER_URLS real hyperlinks. Later rows get a
            // formula styled with the same URL format, so every link cell stays clickable.
            if (i < LXW_MAX_NUMBER_URLS)
                worksheet_write_url(sheet, n, 1, r.link.c_str(), link);
            else
                worksheet_write_formula_str(sheet, n, 1, r.formula.c_str(), link, r.link.c_str());
            worksheet_write_number(sheet, n, 2, r.price, nullptr);
            worksheet_write_string(sheet, n, 3, r.sales.c_str(), nullptr);
            worksheet_write_string(sheet, n, 4, r.shop.c_str(), nullptr);
            worksheet_write_number(sheet, n, 5, static_cast<double>(r.number), nullptr);
        }
        // Errors from the individual writes are not checked; only the close result decides whether
        // the iteration is marked failed.
        if (workbook_close(book) != LXW_NO_ERROR)
            state.SkipWithError("bare write failed");
    }
    std::filesystem::remove(path);
}

// The longest gap between ticks of a 10 ms timer on the GUI thread while the
// desk's export (on that thread, as the Taobao and 1688 pages run it) writes
// the workbook of 100 000 rows.
double guiStallDuringXlsxExport()
{
    desk::ExportUi ui;
    const std::string path = xlsxPath("stall");
    // Answers the save dialog at once with this path and the Xlsx format, so the call below writes
    // a workbook and never waits on a user.
    ui.chooseExport = [&](const desk::SaveDialogRequest&) {
        return std::optional<desk::ExportChoice>(desk::ExportChoice{path, desk::ExportFormat::Xlsx});
    };
    ui.resultBox = [](const std::string&, const std::string&) {};
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setInterval(10);
    // The timer's timeout runs only when this thread's event loop gets to process events. The
    // recorded gap therefore grows for as long as the export keeps the thread from returning to
    // it.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    tick.start();
    desk::export_table_csv(fullTable(), "/tmp", ui);
    const qint64 now = clock.elapsed();
    // Counts the tail from the last tick to the end of the export, which would otherwise be missed
    // if no tick fired after it.
    longest = std::max(longest, now - last);
    std::filesystem::remove(path);
    return static_cast<double>(longest);
}

BENCHMARK(BM_TableAdd)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HashSetBaseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainWriteBaseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_XlsxExport)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareXlsxBaseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    double add = 0, set = 0, csv = 0, plain = 0, xlsx = 0, bare = 0;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0)
                continue;
            // Per-iteration wall time, so time spent blocked on file writes counts toward the
            // ratios.
            const double t = r.GetAdjustedRealTime();
            const std::string name = r.benchmark_name();
            // No benchmark name here contains another, so each run matches at most one of these
            // independent checks.
            if (name.find("BM_TableAdd") != std::string::npos)
                add = t;
            if (name.find("BM_HashSetBaseline") != std::string::npos)
                set = t;
            if (name.find("BM_CsvExport") != std::string::npos)
                csv = t;
            if (name.find("BM_PlainWriteBaseline") != std::string::npos)
                plain = t;
            if (name.find("BM_XlsxExport") != std::string::npos)
                xlsx = t;
            if (name.find("BM_BareXlsxBaseline") != std::string::npos)
                bare = t;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before any export runs.
    QCoreApplication app(argc, argv);  // the export writes through Qt's file classes
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Each ratio is printed only when its baseline actually ran, which also avoids dividing by
    // zero.
    if (reporter.set > 0)
        std::printf("ratio table add: %.2f\n", reporter.add / reporter.set);
    if (reporter.plain > 0)
        std::printf("ratio csv export: %.2f\n", reporter.csv / reporter.plain);
    if (reporter.bare > 0)
        std::printf("ratio xlsx export: %.2f\n", reporter.xlsx / reporter.bare);
    // Runs after the benchmarks and Shutdown, reusing the table fullTable already holds.
    std::printf("gui stall during xlsx export: %.0f ms\n", guiStallDuringXlsxExport());
    return 0;
}
