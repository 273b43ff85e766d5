#include "desk/platforms/a1688/scraper_1688.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "config/hosts.h"
#include "desk/scraping/product_table.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/scraping/product_rows.h"
#include "desk/platforms/page_scripts.h"
#include "desk/core/desk_state.h"
#include "support/json.h"
#include "support/text.h"

namespace desk {

namespace {

constexpr int vkCtrl = 17;
constexpr int vkHome = 36;

// The shop domain with its leading dot, as shop hosts end in it.
std::string shopDomain()
{
    std::string domain = config::host(config::kind::a1688_shop_domain);
    if (domain.empty() || domain.front() != '.')
        domain.insert(domain.begin(), '.');
    return domain;
}

// A stopped run ends before the call; a stop that comes after this check
// still keeps the call out (the run's call gate asks again as it runs).
std::string evaluate(const BrowserRef& browser, const std::string& scriptUtf8)
{
    run_checkpoint();
    return evaluateScript(browser, scriptUtf8);
}

void pressCtrlHome(const BrowserRef& browser, int kind)
{
    sendKeyEvent(browser, vkCtrl, kind);
    sendKeyEvent(browser, vkHome, kind);
}

int toPageCount(const std::string& text)
{
    const std::int64_t value = read_leading_number(text);
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

}  // namespace

std::string a1688_next_page_script() { return page_script("1688_next_page"); }
std::string a1688_shop_next_page_script() { return page_script("1688_shop_next_page"); }

Scraper1688::Scraper1688(DeskState& desk, RunRequest request, RunEvents events)
    : desk_(desk),
      state_(desk.of(Platform::A1688)),
      browser_(desk.of(Platform::A1688).browser()),
      request_(std::move(request)),
      events_(std::move(events))
{}

Scraper1688::Scraper1688(DeskState& desk, const ActiveRun& run) : Scraper1688(desk, run.request, run.events) {}

Scraper1688::Scraper1688(DeskState& desk) : Scraper1688(desk, *run_of(desk, Platform::A1688)) {}

void Scraper1688::read_data_response(int kind, const std::string& body)
{
    // A body that does not parse reads as one without offers: the tally
    // still goes out, with 0 and 0.
    support::JsonDocument json(support::TextEncoding::Utf8);
    json.parse(body);

    const bool shopData = kind == 1;
    const std::string array = shopData ? "data.content.offerList" : "data.content.offerResult";
    const std::string domain = shopDomain();
    BatchTally tally;
    tally.products = json.count(array);
    // Offers arriving again mean the verification 1688 met was passed;
    // otherwise the alarm would go on and a waiting shop run would never go
    // on. Another platform's verification stays pending.
    if (tally.products > 0)
        desk_.verification_pending.clear(Platform::A1688);
    // The shop's paginator: its pages and offers in all and the page this is,
    // to tell a run that read less than the shop lists.
    if (shopData) {
        const auto number = [&](const char* path) {
            return static_cast<long>(std::clamp<std::int64_t>(read_leading_number(json.getText(path)), 0, LONG_MAX));
        };
        StatedResults stated;
        stated.pages = number("data.content.paginator.pages");
        stated.products = number("data.content.paginator.total");
        stated.page = number("data.content.paginator.pageNo");
        events_.stated(stated);
    }
    for (long i = 0; i < tally.products; ++i) {
        const std::string prefix = array + "[" + std::to_string(i);
        ProductRecord record;
        if (shopData) {
            state_.shop_pages.store(toPageCount(json.getText("data.content.paginator.pages")));
            record.title = json.getText(prefix + "].subject");
            record.productId = json.getText(prefix + "].id");
            record.price = json.getText(prefix + "].consignPrice");
            record.sales = "已售" + json.getText(prefix + "].ninetySaleQuantity") + "件";
            // Read per row: the shop the request names now.
            record.shopId = support::toUtf8(request_.targetNow());
        } else {
            // The search marks the keyword in titles.
            record.title =
                support::replaceMany(json.getText(prefix + "].title"), {{"<font color=red>", ""}, {"</font>", ""}});
            record.productId = json.getText(prefix + "].offerid");
            record.price = json.getText(prefix + "].strPriceMoney");
            record.sales = json.getText(prefix + "].zhurong['10003'].salesDpa[0].v");
            if (record.sales.empty())
                record.sales = "无";
            // The shop's sub-domain name out of its credit page address.
            record.shopId =
                support::textBetween(json.getText(prefix + "].attr.tradeService.tpCreditUrl"), "//", domain);
        }
        add_product_and_pause(state_, record, tally);
    }
    events_.rows(tally.products, tally.duplicates);
    json.clear();
}

void Scraper1688::open_offer_list(const std::string& shopId)
{
    run_checkpoint();
    // Encoded: whatever is typed, the address stays on the shop domain.
    loadUrl(browser_, "https://" + support::percentEncode(shopId) + shopDomain() + "/page/offerlist.htm");
}

void Scraper1688::scroll_step(std::int64_t delayMs) { desk::scroll_step(browser_, delayMs); }

void Scraper1688::scroll_top_step(std::int64_t delayMs)
{
    pause_pumping(delayMs);
    pressCtrlHome(browser_, 1);
    try {
        pause_pumping(500);
    } catch (const RunStopped&) {
        release_keys_after_stop([&] { pressCtrlHome(browser_, 2); });
        throw;
    }
    pressCtrlHome(browser_, 2);
}

void Scraper1688::click_next_page() { evaluate(browser_, a1688_next_page_script()); }

void Scraper1688::reload_page()
{
    run_checkpoint();
    if (browser_)
        browser_->Reload();
}

RunOutcome a1688_keyword_run(DeskState& desk, const RunRequest& request, const RunEvents& events)
{
    Scraper1688 scraper(desk, request, events);
    // The result page fetches its offers again, now that they are captured.
    scraper.reload_page();
    const std::int64_t delay = request.delay();
    for (int page = 1; page <= 50; ++page) {
        events.log(support::toGbk("正在采集第 ") + std::to_string(page) + support::toGbk(" 页"));
        // Down and up again, so the page loads every offer it lists.
        for (int pass = 0; pass < 3; ++pass) {
            scraper.scroll_step(request.waitFor(delay));
            scraper.scroll_top_step(request.waitFor(delay));
        }
        pause_pumping(request.waitFor(delay));
        scraper.click_next_page();
    }
    return RunOutcome::Finished;
}

namespace {

// The page count comes with the shop's first data response. On a slow
// connection it can still be missing after the first pass; ending the run
// then would leave every later page of the shop unread, so the run waits
// for it, within a bound.
void await_first_page_count(PlatformState& state, std::int64_t delay)
{
    constexpr std::int64_t limit_ms = 10000;
    const std::int64_t step = delay > 0 ? std::min<std::int64_t>(delay, 500) : 100;
    for (std::int64_t waited = 0; state.shop_pages.load() == 0 && waited < limit_ms; waited += step)
        pause_pumping(step);
}

}  // namespace

RunOutcome a1688_shop_run(DeskState& desk, const RunRequest& request, const RunEvents& events)
{
    PlatformState& state = desk.of(Platform::A1688);
    // A page count left from an earlier shop must not bound this one.
    set_run_flag(state.shop_pages, 0);
    Scraper1688 scraper(desk, request, events);
    scraper.open_offer_list(request.targetNow());
    std::int64_t delay = request.delay();
    scraper.scroll_step(request.waitFor(delay));
    delay = request.delay();

    const BrowserRef browser = state.browser();
    const std::string nextPage = a1688_shop_next_page_script();
    // The page count a response gives is bounded like the other platforms'
    // counts; the bound is said once per count met.
    std::optional<int> countSeen;
    std::int64_t pageLimit = 0;
    auto lastPage = [&] {
        const int pages = state.shop_pages.load();
        if (pages != countSeen) {
            countSeen = pages;
            pageLimit = bounded_page_count(events, pages);
        }
        return pageLimit;
    };
    std::int64_t page = 1;
    do {
        // Wait out a verification page 1688 showed (one another platform
        // met is not 1688's to wait for, nor cleared by 1688's data); a zero
        // delay must not spin.
        while (desk.verification_pending.pending(Platform::A1688))
            pause_pumping(delay > 0 ? delay : 100);
        pause_pumping(request.waitFor(delay));
        evaluate(browser, nextPage);
        pause_pumping(request.waitFor(delay));
        ++page;
        if (page == 2)
            await_first_page_count(state, delay);
    } while (page <= lastPage());
    events.log(support::toGbk("店铺商品采集完成！"));
    return RunOutcome::Finished;
}

RunRoutines a1688_run_routines(DeskState& desk)
{
    RunRoutines routines;
    routines.keywordRun = [&desk](const RunRequest& request, const RunEvents& events) {
        return a1688_keyword_run(desk, request, events);
    };
    routines.shopRun = [&desk](const RunRequest& request, const RunEvents& events) {
        return a1688_shop_run(desk, request, events);
    };
    return routines;
}

void a1688_read_data_response(DeskState& desk, int kind, const std::string& body)
{
    Scraper1688(desk).read_data_response(kind, body);
}

std::function<void(int, const std::string&)> a1688_capture_receiver(DeskState& desk)
{
    return [&desk](int kind, const std::string& body) { a1688_read_data_response(desk, kind, body); };
}

}  // namespace desk
