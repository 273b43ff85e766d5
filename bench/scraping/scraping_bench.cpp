// Product table: 100 000 distinct rows, then the same 100 000 again as
// duplicates (no per-product pause), against inserting the same links into a
// plain std::unordered_set. CSV export of 100 000 rows against writing the
// same bytes with one plain write(). The last lines printed are
// "ratio table add: <x>" and "ratio csv export: <x>" (ours / baseline).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "desk/scraping/csv_export.h"
#include "desk/scraping/product_table.h"
#include "support/text.h"

namespace {

constexpr int row_count = 100000;

const std::vector<desk::ProductRecord>& records()
{
    static const std::vector<desk::ProductRecord> all = [] {
        std::vector<desk::ProductRecord> out;
        out.reserve(row_count);
        const std::string title = support::toGbk("夏季新款女装连衣裙显瘦气质长裙");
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
    const std::string path = csvPath("export");
    for (auto _ : state)
        if (!desk::write_table_csv(table, path))
            state.SkipWithError("export failed");
    std::filesystem::remove(path);
}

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

BENCHMARK(BM_TableAdd)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HashSetBaseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainWriteBaseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    double add = 0, set = 0, csv = 0, plain = 0;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0)
                continue;
            const double t = r.GetAdjustedRealTime();
            const std::string name = r.benchmark_name();
            if (name.find("BM_TableAdd") != std::string::npos) add = t;
            if (name.find("BM_HashSetBaseline") != std::string::npos) set = t;
            if (name.find("BM_CsvExport") != std::string::npos) csv = t;
            if (name.find("BM_PlainWriteBaseline") != std::string::npos) plain = t;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);  // the export writes through Qt's file classes
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.set > 0)
        std::printf("ratio table add: %.2f\n", reporter.add / reporter.set);
    if (reporter.plain > 0)
        std::printf("ratio csv export: %.2f\n", reporter.csv / reporter.plain);
    return 0;
}
