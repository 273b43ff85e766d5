/*
 * Reads Taobao products along two paths: page-list scripts evaluated in the Taobao browser, whose
 * JSON item array becomes product records, and captured JSONP data responses, whose search-paging
 * or recommendation arrays are mapped field by field. Each batch goes through
 * add_product_and_pause and ends with one rows event. The keyword run reads the first page by
 * script, then sets the running flag so captured responses are read while it clicks next page. The
 * shop run opens the shop, reads its page counter and reads each page by script.
 * taobao_run_routines and taobao_capture_receiver capture desk by reference, so the DeskState must
 * outlive what they return.
 */
#include "desk/platforms/taobao/taobao_scraper.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "config/hosts.h"
#include "desk/scraping/product_table.h"
#include "desk/scraping/product_rows.h"
#include "desk/platforms/page_scripts.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "desk/core/desk_state.h"
#include "support/json.h"
#include "support/text.h"

namespace desk {

namespace {

// Log lines are GBK, so the UTF-8 literals are converted before they are logged.
void logTaobao(const RunEvents& events, const char* utf8) { events.log(support::toGbk(utf8)); }

// Only the Chinese parts are converted: the digits from std::to_string are ASCII, which GBK keeps
// as they are.
std::string pageLine(std::int64_t page)
{
    return support::toGbk("正在采集第 ") + std::to_string(page) + support::toGbk(" 页");
}

// Browser calls wait for the GUI thread, where stop_run takes the run's
// guard, so they are never made under it: a stopped run ends before the call.
// Scripts and their values cross the browser module in UTF-8, untouched.
std::string evaluate(const BrowserRef& browser, const std::string& script)
{
    run_checkpoint();
    return evaluateScript(browser, script);
}

void execute(const BrowserRef& browser, const std::string& script)
{
    run_checkpoint();
    executeJavaScript(browser, script);
}

void load(const BrowserRef& browser, const std::string& url)
{
    run_checkpoint();
    loadUrl(browser, url);
}

}  // namespace

// The script is built anew at each call, with the ad-click host read from the host configuration
// put in for AD_CLICK_HOST.
std::string taobao_search_list_script()
{
    return page_script("taobao_search_list", {{"AD_CLICK_HOST", config::host(config::kind::taobao_ad_click)}});
}
std::string taobao_shop_list_script() { return page_script("taobao_shop_list"); }
std::string taobao_shop_address_script() { return page_script("taobao_shop_address"); }
std::string taobao_page_count_script() { return page_script("taobao_page_count"); }
std::string taobao_page_shown_script() { return page_script("taobao_page_shown"); }
std::string taobao_next_page_script() { return page_script("taobao_next_page"); }
std::string taobao_shop_next_page_script() { return page_script("taobao_shop_next_page"); }

TaobaoScraper::TaobaoScraper(DeskState& desk, RunRequest request, RunEvents events)
    : state_(desk.of(Platform::Taobao)),
      browser_(desk.of(Platform::Taobao).browser()),
      request_(std::move(request)),
      events_(std::move(events))
{}

TaobaoScraper::TaobaoScraper(DeskState& desk, const ActiveRun& run) : TaobaoScraper(desk, run.request, run.events) {}

// run_of is dereferenced unchecked, so this needs a Taobao run to be going; the request and events
// are copied from that run.
TaobaoScraper::TaobaoScraper(DeskState& desk) : TaobaoScraper(desk, *run_of(desk, Platform::Taobao)) {}

void TaobaoScraper::read_page_list(int mode)
{
    // Mode 1 selects the shop-list script; any other value gets the search-list script.
    const std::string value = evaluate(browser_, mode == 1 ? taobao_shop_list_script() : taobao_search_list_script());
    support::JsonDocument json(support::TextEncoding::Utf8);
    // A value that does not parse logs the failure and sends no rows event at all.
    if (!json.parse(value)) {
        logTaobao(events_, "采集首页数据失败！");
        return;
    }
    BatchTally tally;
    // The count is set before the loop, so the rows event reports every listed item, duplicates
    // included; each field path reads like item[2].price.
    tally.products = json.count("item");
    for (long i = 0; i < tally.products; ++i) {
        const std::string prefix = "item[" + std::to_string(i);
        ProductRecord record;
        record.title = json.getText(prefix + "].title");
        record.productId = json.getText(prefix + "].spid");
        record.price = json.getText(prefix + "].price");
        record.sales = json.getText(prefix + "].commit");
        // A shop page lists one shop: its rows carry the shop as the request names it now.
        record.shopId = mode == 1 ? support::toUtf8(request_.targetNow()) : json.getText(prefix + "].dpID");
        add_product_and_pause(state_, record, tally);
    }
    events_.rows(tally.products, tally.duplicates);
}

void TaobaoScraper::read_data_response(int kind, const std::string& body)
{
    // Drops the JSONP call around the object.
    const std::string text = "{" + support::textBetween(body, "({", "})") + "}";
    support::JsonDocument json(support::TextEncoding::Utf8);
    // An unparsable body is dropped with no log line and no rows event.
    if (!json.parse(text))
        return;

    const bool paging = kind == 1;
    // Only kind 1 is paging; any other kind is read as the recommend response.
    const std::string array = paging ? "mods.itemlist.data.auctions" : "data.itemsArray";
    const std::string unpaid = "0人付款";
    BatchTally tally;
    tally.products = json.count(array);
    for (long i = 0; i < tally.products; ++i) {
        const std::string prefix = array + "[" + std::to_string(i);
        ProductRecord record;
        record.title = json.getText(prefix + "].title");
        if (paging) {
            record.productId = json.getText(prefix + "].nid");
            record.price = json.getText(prefix + "]['view_price']");
            record.sales = json.getText(prefix + "]['view_sales']");
            const std::string shopLink = json.getText(prefix + "].shopLink");
            // The shop id is everything after the last appUid=, so a link ending ?appUid=abc gives
            // abc.
            const auto at = shopLink.rfind("appUid=");
            if (at != std::string::npos)
                record.shopId = shopLink.substr(at + 7);
        } else {
            record.productId = json.getText(prefix + "]['item_id']");
            record.price = json.getText(prefix + "].price");
            record.sales = json.getText(prefix + "].realSales");
            record.shopId = json.getText(prefix + "].userId");
        }
        // The search marks the keyword in titles.
        record.title = support::replaceMany(record.title, {{"<span class=H>", ""}, {"</span>", ""}});
        // An item with no sales text is shown as unpaid.
        if (record.sales.empty())
            record.sales = unpaid;
        // Rows without a shop id still count in products; the message pump and 20 ms pause keep
        // the pace of a taken row.
        if (!record.shopId.empty()) {
            add_product_and_pause(state_, record, tally);
        } else {
            // Not taken, and counted with the duplicates.
            ++tally.duplicates;
            serve_messages();
            pause_pumping(20);
        }
    }
    events_.rows(tally.products, tally.duplicates);
    json.clear();
}

void TaobaoScraper::read_page_shown()
{
    // The page the counter shows, not the one the run meant to turn to: a
    // next control that does nothing leaves the run reading the same page.
    const std::string counter = evaluate(browser_, taobao_page_shown_script());
    // A counter such as 3/10 gives page 3 of 10; text with no slash states nothing.
    const auto slash = counter.find('/');
    if (slash == std::string::npos)
        return;
    StatedResults stated;
    // Negative readings become 0, which StatedResults treats as saying nothing, and large ones are
    // capped so the cast to long cannot wrap.
    stated.page = static_cast<long>(std::clamp<std::int64_t>(read_leading_number(counter), 0, LONG_MAX));
    stated.pages =
        static_cast<long>(std::clamp<std::int64_t>(read_leading_number(counter.substr(slash + 1)), 0, LONG_MAX));
    events_.stated(stated);
}

void TaobaoScraper::open_shop(const std::string& appUid)
{
    // The appUid is percent-encoded so any character in it stays inside the query value.
    load(browser_, "https://" + config::host(config::kind::taobao_store) +
                       "/shop/view_shop.htm?appUid=" + support::percentEncode(appUid) + "&search=y");
}

RunOutcome taobao_keyword_run(DeskState& desk, const RunRequest& request, const RunEvents& events)
{
    PlatformState& state = desk.of(Platform::Taobao);
    TaobaoScraper scraper(desk, request, events);
    const BrowserRef browser = state.browser();
    const std::int64_t delay = request.delay();
    // Only this first page is read by script; later pages reach the table only as captured
    // responses once the flag is set.
    scraper.read_page_list(0);
    // From here on the recommendation responses are read too.
    set_run_flag(state.running, 1);
    const std::string nextPage = taobao_next_page_script();
    // The loop clicks next page 100 times whatever the result count, and the run always returns
    // Finished.
    for (int page = 1; page <= 100; ++page) {
        pause_pumping(request.waitFor(delay));
        events.log(pageLine(page));
        // The page the click brings arrives as a captured response.
        execute(browser, nextPage);
        serve_messages();
    }
    logTaobao(events, "采集完成");
    return RunOutcome::Finished;
}

RunOutcome taobao_shop_run(DeskState& desk, const RunRequest& request, const RunEvents& events)
{
    PlatformState& state = desk.of(Platform::Taobao);
    TaobaoScraper scraper(desk, request, events);
    const BrowserRef browser = state.browser();
    set_run_flag(state.running, 1);
    const std::int64_t delay = request.delay();
    const std::string link = request.targetNow();

    // Any target without ".com" is taken as an appUid rather than an address.
    if (link.find(".com") == std::string::npos) {
        // No address: the text is the shop's appUid.
        scraper.open_shop(link);
    } else {
        load(browser, link);
        pause_pumping(request.waitFor(delay));
        const std::string shopHost = evaluate(browser, taobao_shop_address_script());
        // The address the script returns is joined after "https:", so it is expected to start with
        // //.
        load(browser, "https:" + shopHost + "?search=y");
    }
    pause_pumping(request.waitFor(delay));

    const std::int64_t pages =
        bounded_page_count(events, read_leading_number(evaluate(browser, taobao_page_count_script())));
    const std::string nextPage = taobao_shop_next_page_script();
    // A continued run pages past what its last run read without reading it.
    const std::int64_t firstPage = request.resumePage;
    for (std::int64_t page = 1; page <= pages; ++page) {
        if (page < firstPage) {
            execute(browser, nextPage);
            pause_pumping(2000);
            serve_messages();
            continue;
        }
        events.page(static_cast<long>(page), static_cast<long>(pages));
        pause_pumping(request.waitFor(delay));
        events.log(pageLine(page));
        scraper.read_page_list(1);
        // Read after the list so the stated page is the one the counter shows for the rows just
        // added.
        scraper.read_page_shown();
        pause_pumping(2000);
        execute(browser, nextPage);
        serve_messages();
    }
    // No readable page counter: the shop has one page.
    if (pages <= 0) {
        events.page(1, 1);
        pause_pumping(request.waitFor(delay));
        events.log(pageLine(1));
        scraper.read_page_list(1);
        pause_pumping(2000);
        serve_messages();
    }
    logTaobao(events, "采集完成");
    return RunOutcome::Finished;
}

RunRoutines taobao_run_routines(DeskState& desk)
{
    RunRoutines routines;
    // Each routine builds its own scraper from the request it is given, against the desk captured
    // here.
    routines.keywordRun = [&desk](const RunRequest& request, const RunEvents& events) {
        return taobao_keyword_run(desk, request, events);
    };
    routines.shopRun = [&desk](const RunRequest& request, const RunEvents& events) {
        return taobao_shop_run(desk, request, events);
    };
    return routines;
}

void taobao_read_data_response(DeskState& desk, int kind, const std::string& body)
{
    // A fresh scraper per response takes the run's current request, so a shop id read by targetNow
    // is the one set when the body arrives.
    TaobaoScraper(desk).read_data_response(kind, body);
}

std::function<void(int, const std::string&)> taobao_capture_receiver(DeskState& desk)
{
    // The receiver is called on the capture delivery thread, not the run's worker.
    return [&desk](int kind, const std::string& body) { taobao_read_data_response(desk, kind, body); };
}

}  // namespace desk
