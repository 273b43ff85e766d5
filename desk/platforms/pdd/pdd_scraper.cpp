#include "desk/platforms/pdd/pdd_scraper.h"

#include "config/hosts.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_rows.h"
#include "desk/platforms/page_scripts.h"
#include "desk/core/desk_state.h"
#include "support/json.h"
#include "support/text.h"

namespace desk {
namespace {

std::string jsonTextOf(const support::JsonDocument& doc, const std::string& path)
{
    return doc.member(path).serialise();
}

// The members both goods lists carry alike; `sales` is read by each list's
// own rule and an empty one becomes "0".
ProductRecord goodsRecord(const support::JsonDocument& doc, const std::string& goods, std::string sales)
{
    ProductRecord record;
    record.title = doc.getText(goods + "['goods_name']");
    record.productId = jsonTextOf(doc, goods + "['goods_id']");
    record.price = doc.getText(goods + "['price_info']");
    record.sales = sales.empty() ? "0" : std::move(sales);
    return record;
}

}  // namespace

PddScraper::PddScraper(DeskState& desk, RunRequest request, RunEvents events)
    : desk_(desk),
      pdd_(desk.of(Platform::Pdd)),
      browser_(desk.of(Platform::Pdd).browser()),
      request_(std::move(request)),
      events_(std::move(events))
{}

PddScraper::PddScraper(DeskState& desk, const ActiveRun& run) : PddScraper(desk, run.request, run.events) {}

PddScraper::PddScraper(DeskState& desk) : PddScraper(desk, *run_of(desk, Platform::Pdd)) {}

std::string PddScraper::shop_page_address(const std::string& shopId)
{
    return "https://" + config::host(config::kind::pdd_mobile) +
           "/mall_page.html?mall_id=" + support::percentEncode(shopId);
}

BrowserRef PddScraper::run_browser() const
{
    const BrowserRef own = pdd_.browser();
    const BrowserRef current = desk_.currentBrowser();
    if (!current || current == own)
        return own;
    for (const auto& state : desk_.platforms)
        if (state.platform != Platform::Pdd && state.browser() == current)
            return own;
    // Not a platform browser: a popup, which counts only when the Pinduoduo
    // page opened it.
    const BrowserRef opener = desk_.popupOpener();
    return opener && opener == own ? current : own;
}

void PddScraper::read_data_response(int kind, const std::string& body)
{
    if (kind == 0)
        read_search_response(body);
    else if (kind == 1)
        read_shop_goods_response(body);
}

void PddScraper::read_shop_goods_response(const std::string& body)
{
    desk_.verification_pending.store(0);
    support::JsonDocument doc(support::TextEncoding::Utf8);
    doc.parse(body);
    const long n = doc.count("['goods_list']");
    // The shop as it reads now: an edit during the run shows from the next response on.
    const std::string shopId = support::toUtf8(request_.targetNow());
    const std::string hasMore = jsonTextOf(doc, "['has_more']");
    if (hasMore.empty()) {
        pdd_.extension<PddPageExtension>().setHasMore(hasMore);
        return;
    }

    BatchTally tally;
    tally.products = n;
    for (long i = 0; i < n; ++i) {
        const std::string p = "['goods_list'][" + std::to_string(i) + "]";
        ProductRecord record = goodsRecord(doc, p, doc.getText(p + "['sales_tip']"));
        record.shopId = shopId;
        add_product_and_pause(pdd_, record, tally);
    }
    doc.clear();
    events_.rows(tally.products, tally.duplicates);
    if (hasMore == "false")
        events_.log(support::toGbk("商品采集完成"));
    // Told last: the run ends on "false", and must not end before this
    // page's goods are in the table.
    pdd_.extension<PddPageExtension>().setHasMore(hasMore);
}

void PddScraper::read_search_response(const std::string& body)
{
    support::JsonDocument doc(support::TextEncoding::Utf8);
    doc.parse(body);
    const long n = doc.count("items");
    if (n == 0)
        return;  // no items: no row, no line, and a pending verification stays pending
    desk_.verification_pending.store(0);

    BatchTally tally;
    tally.products = n;
    for (long i = 0; i < n; ++i) {
        const std::string p = "items[" + std::to_string(i) + "]['item_data']['goods_model']";
        ProductRecord record = goodsRecord(doc, p, jsonTextOf(doc, p + ".sales"));
        record.shopId = jsonTextOf(doc, p + "['mall_id']");
        add_product_and_pause(pdd_, record, tally);
    }
    events_.rows(tally.products, tally.duplicates);
}

void PddScraper::read_page_list()
{
    pause_pumping(5000);
    // The page the user is looking at on the Pinduoduo page.
    const std::string value = evaluateScript(run_browser(), page_script("pdd_page_list"));
    support::JsonDocument doc(support::TextEncoding::Utf8);
    if (!doc.parse(value))
        return;

    const long n = doc.count("item");
    BatchTally tally;
    tally.products = n;
    for (long i = 0; i < n; ++i) {
        const std::string p = "item[" + std::to_string(i) + "]";
        ProductRecord record;
        record.title = doc.getText(p + "['goods_name']");
        record.productId = jsonTextOf(doc, p + "['goods_id']");
        record.price = doc.getText(p + "['price_info']");
        record.sales = doc.getText(p + ".sales");  // the script already gives '0' for none
        record.shopId = jsonTextOf(doc, p + "['mall_id']");
        add_product_and_pause(pdd_, record, tally);
    }
    events_.rows(tally.products, tally.duplicates);
}

void PddScraper::keyword_run()
{
    read_page_list();
    const std::int64_t delay = request_.delay();
    // Each scroll to the end makes the page fetch its next result page,
    // which arrives by capture.
    for (;;)
        scroll_step(run_browser(), request_.waitFor(delay));
}

void PddScraper::shop_run()
{
    // A flag left at "false" by an earlier shop run would end this one at once.
    run_guarded([&] { pdd_.extension<PddPageExtension>().setHasMore(std::string()); });
    const std::string shopId = request_.targetNow();
    const std::int64_t delay = request_.delay();

    loadUrl(browser_, shop_page_address(shopId));
    pause_pumping(request_.waitFor(delay));
    pause_pumping(request_.waitFor(delay));
    evaluateScript(browser_, page_script("pdd_shop_tab_click"));

    while (pdd_.extension<PddPageExtension>().hasMore() != "false") {
        scroll_step(run_browser(), request_.waitFor(delay));
        serve_messages();
    }
}

RunRoutines pdd_run_routines(DeskState& desk)
{
    RunRoutines routines;
    routines.keywordRun = [&desk](const RunRequest& request, const RunEvents& events) {
        PddScraper(desk, request, events).keyword_run();
        return RunOutcome::Finished;
    };
    routines.shopRun = [&desk](const RunRequest& request, const RunEvents& events) {
        PddScraper(desk, request, events).shop_run();
        return RunOutcome::Finished;
    };
    routines.saveLoginBesideRun = [&desk] { save_pdd_login(desk); };
    return routines;
}

void pdd_read_data_response(DeskState& desk, int kind, const std::string& body)
{
    PddScraper(desk).read_data_response(kind, body);
}

}  // namespace desk
