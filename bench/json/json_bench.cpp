// Parse + read of a 200-item Pinduoduo-style search response: JsonDocument
// against nlohmann::json on the UTF-8 text. The scrapers read UTF-8
// documents (UTF-8 in, access paths, UTF-8 out); the GBK reader the other
// callers keep is measured too ("ratio json parse+read (gbk): <x>").
// The last line printed is "ratio json parse+read: <ours (UTF-8) / baseline>".
// Also: storing a large object into an object (setText with the JSON flag,
// members merged) against storing it where nothing is there yet; the line
// "ratio json merge/store: <x>" stays near 1 when the merge is linear.
#include "support/json.h"
#include "support/text.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr int kItems = 200;

std::string makeResponse()
{
    static const char* names[] = {"新款加厚防摔手机壳适用苹果15透明硅胶全包软壳", "夏季纯棉短袖T恤男宽松百搭潮流上衣",
                                  "家用大容量保温杯316不锈钢男女学生水杯", "儿童益智积木拼装玩具3到6岁男孩女孩礼物"};
    std::string s = "{\"server_time\":1765536000,\"has_more\":true,\"goods_list\":[";
    for (int i = 0; i < kItems; ++i) {
        if (i)
            s += ',';
        s += "{\"goods_id\":" + std::to_string(400000000000LL + i * 7919LL);
        s += ",\"goods_name\":\"" + std::string(names[i % 4]) + " 款" + std::to_string(i) + "\"";
        s += ",\"price\":" + std::to_string(990 + i * 13);
        s += ",\"sales_tip\":\"已拼" + std::to_string(i * 37 % 1000) + "件\"";
        s += ",\"mall_id\":" + std::to_string(100000 + i);
        s += ",\"thumb_url\":\"https://img.example.localhost/goods/" + std::to_string(i) + ".jpeg\"";
        s += ",\"tag_list\":[{\"text\":\"退货包运费\",\"type\":3},{\"text\":\"极速退款\",\"type\":7}]}";
    }
    s += "]}";
    return s;
}

const std::string& utf8Text()
{
    static const std::string text = makeResponse();
    return text;
}

// The reader receives the captured body already converted to GBK.
const std::string& gbkText()
{
    static const std::string text = support::toGbk(utf8Text());
    return text;
}

const std::string& path(int i, const char* field)
{
    static std::string paths[kItems][5];
    static const char* fields[] = {"goods_id", "goods_name", "price", "sales_tip", "mall_id"};
    int f = 0;
    while (std::string(fields[f]) != field)
        ++f;
    std::string& p = paths[i][f];
    if (p.empty())
        p = "['goods_list'][" + std::to_string(i) + "]['" + field + "']";
    return p;
}

// The scrapers' reads of a search response: ids, names, prices, sales and
// shop ids of every item, from a document of the given text mode.
void readGoods(benchmark::State& state, const std::string& text, support::TextEncoding encoding)
{
    for (int i = 0; i < kItems; ++i)
        for (const char* f : {"goods_id", "goods_name", "price", "sales_tip", "mall_id"})
            path(i, f);
    for (auto _ : state) {
        support::JsonDocument doc(encoding);
        doc.parse(text);
        std::size_t total = 0;
        const long n = doc.count("['goods_list']");
        for (long i = 0; i < n; ++i) {
            const int k = static_cast<int>(i);
            total += doc.member(path(k, "goods_id")).serialise().size();
            total += doc.getText(path(k, "goods_name")).size();
            total += doc.getText(path(k, "price")).size();
            total += doc.getText(path(k, "sales_tip")).size();
            total += doc.getText(path(k, "mall_id")).size();
        }
        benchmark::DoNotOptimize(total);
    }
}

void BM_JsonDocument(benchmark::State& state) { readGoods(state, gbkText(), support::TextEncoding::Gbk); }

// The scrapers' reader: the captured body as it arrives, UTF-8.
void BM_JsonDocumentUtf8(benchmark::State& state) { readGoods(state, utf8Text(), support::TextEncoding::Utf8); }

std::string numberText(const nlohmann::json& v) { return v.dump(); }

void BM_NlohmannBaseline(benchmark::State& state)
{
    const std::string& text = utf8Text();
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(text);
        std::size_t total = 0;
        const auto& list = doc["goods_list"];
        const std::size_t n = list.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto& item = list[i];
            total += numberText(item["goods_id"]).size();
            total += item["goods_name"].get_ref<const std::string&>().size();
            total += numberText(item["price"]).size();
            total += item["sales_tip"].get_ref<const std::string&>().size();
            total += numberText(item["mall_id"]).size();
        }
        benchmark::DoNotOptimize(total);
    }
}

constexpr int kMergeMembers = 160000;

// Two objects of kMergeMembers members, half of the names shared.
const std::string& mergeText(int offset)
{
    static std::string texts[2];
    std::string& t = texts[offset ? 1 : 0];
    if (t.empty()) {
        t = "{";
        for (int i = 0; i < kMergeMembers; ++i) {
            if (i)
                t += ',';
            t += "\"member_" + std::to_string(i + offset) + "\":" + std::to_string(i);
        }
        t += "}";
    }
    return t;
}

void BM_MergeObject(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        support::JsonDocument doc;
        doc.setText("o", mergeText(0), true);
        state.ResumeTiming();
        doc.setText("o", mergeText(kMergeMembers / 2), true);
        benchmark::DoNotOptimize(doc);
    }
}

void BM_StoreObjectBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        support::JsonDocument doc;
        doc.setText("o", mergeText(0), true);
        state.ResumeTiming();
        doc.setText("p", mergeText(kMergeMembers / 2), true);
        benchmark::DoNotOptimize(doc);
    }
}

BENCHMARK(BM_MergeObject)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreObjectBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JsonDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JsonDocumentUtf8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlohmannBaseline)->Unit(benchmark::kMicrosecond);

// Collects the per-iteration times of the two runs for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    double ours = 0, oursGbk = 0, baseline = 0, merge = 0, store = 0;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0)
                continue;
            // CPU time: steadier than wall time on a machine shared with builds.
            const double perIteration = r.GetAdjustedCPUTime();
            if (r.benchmark_name().find("BM_JsonDocumentUtf8") != std::string::npos)
                ours = perIteration;
            else if (r.benchmark_name().find("BM_JsonDocument") != std::string::npos)
                oursGbk = perIteration;
            if (r.benchmark_name().find("BM_NlohmannBaseline") != std::string::npos)
                baseline = perIteration;
            if (r.benchmark_name().find("BM_MergeObject") != std::string::npos)
                merge = perIteration;
            if (r.benchmark_name().find("BM_StoreObjectBaseline") != std::string::npos)
                store = perIteration;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::printf("input: %d items, %zu bytes UTF-8, %zu bytes GBK\n", kItems, utf8Text().size(), gbkText().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.store > 0)
        std::printf("ratio json merge/store: %.2f\n", reporter.merge / reporter.store);
    if (reporter.baseline > 0)
        std::printf("ratio json parse+read (gbk): %.2f\n", reporter.oursGbk / reporter.baseline);
    if (reporter.baseline > 0)
        std::printf("ratio json parse+read: %.2f\n", reporter.ours / reporter.baseline);
    return 0;
}
