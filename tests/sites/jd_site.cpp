// JD look-alike (jd_main, jd_shop, jd_item): keyword result pages at
// /Search?keyword=&page= with the ".p-num>.pn-next" control linking to the
// next page, shop index pages carrying the app id, shop search pages of 60
// products each at /view_search-<app>-<shop>-<shop>-0-<sort>-0-0-1-<page>-60.html,
// and item pages. Listing links carry a "com/" segment before the product id
// because the page scripts cut the id from there and a sandbox host name
// with a port cannot end in "com/".
#include "sites.h"

#include <algorithm>
#include <regex>

namespace sandbox {
namespace {

// Products per shop search page, matching the "-60.html" suffix that the shop route requires; page
// 3 starts at product index 120.
constexpr size_t kShopPageSize = 60;

// Linear scan that returns the first element whose text at key equals value, so with duplicates
// the earlier entry wins; a non-array list or no match gives null, and the pointer refers into
// list.
const Json* findByKey(const Json& list, const char* key, const std::string& value)
{
    if (!list.is_array())
        return nullptr;
    for (const auto& e : list)
        if (text(e, key) == value)
            return &e;
    return nullptr;
}

// Uses atof, so "12.50" gives 12.5 and empty or non-numeric text gives 0; the shop sorts compare
// through this.
double number(const std::string& s) { return std::atof(s.c_str()); }

// Catalogue text may hold line breaks; the page shows them as <br>.
std::string titleHtml(const std::string& title)
{
    // Each segment is escaped on its own so the inserted <br> stays markup: "a\nb" becomes
    // "a<br>b", and a trailing newline leaves a trailing <br>.
    std::string out;
    size_t from = 0;
    for (auto at = title.find('\n'); at != std::string::npos; at = title.find('\n', from)) {
        out += htmlEscape(title.substr(from, at - from)) + "<br>";
        from = at + 1;
    }
    return out + htmlEscape(title.substr(from));
}

// One handler for the JD hosts; every page is built from the "jd" part of the catalogue at request
// time.
class JdSite : public Site {
public:
    using Site::Site;

    // jd_search is claimed here but has no branch of its own in handle, so it serves the same home
    // and /Search pages as jd_main.
    bool owns(const std::string& host) const override
    {
        return host == context_.hostName("jd_main") || host == context_.hostName("jd_shop") ||
               host == context_.hostName("jd_item") || host == context_.hostName("jd_search");
    }

    // Dispatches on the host first: the item host answers every path, the shop host accepts only
    // its two URL shapes, and any other owned host serves / and /Search.
    void handle(const SiteRequest& r, httplib::Response& res) override
    {
        const Json& cat = context_.catalogue().platform("jd");
        const std::string& path = r.path();
        if (r.host == context_.hostName("jd_item"))
            return itemPage(path, res);
        if (r.host == context_.hostName("jd_shop")) {
            std::smatch m;
            static const std::regex index(R"(^/index-([^/.]+)\.html$)");
            // Only groups 1 (app), 2 (shop), 4 (sort) and 5 (page) are used; the third shop field
            // is matched but ignored.
            static const std::regex search(R"(^/view_search-([^-]*)-([^-]*)-([^-]*)-0-(\d+)-0-0-1-(\d+)-60\.html$)");
            if (std::regex_match(path, m, index))
                return shopIndex(cat, m[1], res);
            if (std::regex_match(path, m, search))
                return shopSearch(cat, m[1], m[2], std::atoi(m[4].str().c_str()), std::atol(m[5].str().c_str()), res);
            return sendNotFound(res);
        }
        if (path == "/" || path.empty())
            return home(cat, res);
        if (path == "/Search")
            return searchPage(cat, r.param("keyword"), std::max(1L, std::atol(r.param("page").c_str())), res);
        sendNotFound(res);
    }

private:
    std::string itemLink(const std::string& sku) const
    {
        // Plain http because the sandbox serves the jd_item kind on its HTTP listener.
        return "http://" + context_.host("jd_item") + "/com/" + sku + ".html";
    }

    std::string shopLink(const std::string& shopId) const
    {
        // The shop index regex matches the path, so the "?from=pc" query does not affect routing.
        return "https://" + context_.host("jd_shop") + "/index-" + shopId + ".html?from=pc";
    }

    void home(const Json& cat, httplib::Response& res)
    {
        // Keyword links are URL-encoded for the query and then HTML-escaped because they sit
        // inside an href attribute.
        std::string body =
            "<h2>京东（沙盒）</h2><form action=\"/Search\"><input name=\"keyword\"><button>搜索</button></form><ul>";
        for (const auto& k : arrayAt(cat, "keywords"))
            body += "<li><a href=\"/Search?keyword=" + htmlEscape(urlEncode(text(k, "keyword"))) + "&enc=utf-8\">" +
                    htmlEscape(text(k, "keyword")) + "</a></li>";
        for (const auto& s : arrayAt(cat, "shops"))
            body += "<li><a href=\"" + htmlEscape(shopLink(text(s, "shop_id"))) + "\">" + htmlEscape(text(s, "name")) +
                    "</a></li>";
        sendHtml(res, htmlPage("京东", body + "</ul>"));
    }

    void searchPage(const Json& cat, const std::string& keyword, long page, httplib::Response& res)
    {
        // An unknown keyword leaves an empty page list, which yields no items, "共0页" and a
        // disabled next link.
        const Json* entry = findByKey(arrayAt(cat, "keywords"), "keyword", keyword);
        const Json pages = entry ? arrayAt(*entry, "pages") : Json::array();
        // commit_delay_ms defaults to 0, which writes the review counts straight into the page.
        const long delay = entry ? entry->value("commit_delay_ms", 0L) : 0L;
        std::string body = "<div id=\"J_goodsList\" class=\"goods-list-v2\"><ul class=\"gl-warp clearfix\">";
        // page is at least 1 here, so page - 1 is a valid index whenever page is no more than the
        // count; with 3 pages, page 4 lists nothing but still shows the pager.
        if (page <= static_cast<long>(pages.size()))
            for (const auto& p : pages[static_cast<size_t>(page - 1)]) {
                const std::string sku = text(p, "sku");
                const std::string commit = text(p, "commit");
                // With a delay the review link starts empty and data-commit holds the count for
                // the script appended below.
                body += "<li class=\"gl-item\" data-sku=\"" + htmlEscape(sku) +
                        "\"><div class=\"gl-i-wrap\">"
                        "<div class=\"p-price\"><strong><em>￥</em><i>" +
                        htmlEscape(text(p, "price")) +
                        "</i></strong></div>"
                        "<div class=\"p-name p-name-type-2\"><a target=\"_blank\" href=\"" +
                        htmlEscape(itemLink(sku)) + "\"><em>" + titleHtml(text(p, "title")) +
                        "</em></a></div>"
                        "<div class=\"p-commit\"><strong><a id=\"J_comment_" +
                        htmlEscape(sku) + "\" data-commit=\"" + htmlEscape(commit) + "\" href=\"" +
                        htmlEscape(itemLink(sku)) + "#comment\">" + (delay > 0 ? std::string() : htmlEscape(commit)) +
                        "</a>条评价</strong></div>"
                        "<div class=\"p-shop\"><span class=\"J_im_icon\"><a target=\"_blank\" href=\"" +
                        htmlEscape(shopLink(text(p, "shop_id"))) + "\">" + htmlEscape(text(p, "shop_name")) +
                        "</a></span></div>"
                        "</div></li>";
            }
        body += "</ul></div><div id=\"J_bottomPage\" class=\"p-wrap\"><span class=\"p-num\">";
        // The keyword is URL-encoded once here; the whole href is HTML-escaped where it is
        // written.
        const std::string base = "/Search?keyword=" + urlEncode(keyword) + "&enc=utf-8&page=";
        if (page > 1)
            body += "<a class=\"pn-prev\" href=\"" + htmlEscape(base + std::to_string(page - 1)) + "\">上一页</a>";
        body += "<a class=\"curr\">" + std::to_string(page) + "</a>";
        // The next link gets an href only before the last page: with 3 pages, pages 1 and 2 link
        // onward and page 3 gets the disabled control without an href.
        if (page < static_cast<long>(pages.size()))
            body += "<a class=\"pn-next\" href=\"" + htmlEscape(base + std::to_string(page + 1)) + "\">下一页</a>";
        else
            body += "<a class=\"pn-next disabled\">下一页</a>";
        body += "</span><span class=\"p-skip\">共<b>" + std::to_string(pages.size()) + "</b>页</span></div>";
        if (delay > 0)
            // Review counts arrive after the rest of the page, as on the real site.
            body += "<script>setTimeout(function () { document.querySelectorAll('.p-commit a').forEach(function (a) {"
                    " a.textContent = a.getAttribute('data-commit'); }); }, " +
                    std::to_string(delay) + ");</script>";
        sendHtml(res, htmlPage(keyword + " - 商品搜索 - 京东", body));
    }

    void shopIndex(const Json& cat, const std::string& shopId, httplib::Response& res)
    {
        // An unknown shop id gives the "店铺不存在" heading and no hidden inputs, so no app id can be
        // read from the page.
        const Json* shop = findByKey(arrayAt(cat, "shops"), "shop_id", shopId);
        std::string body = "<h2>" + htmlEscape(shop ? text(*shop, "name") : std::string("店铺不存在")) + "</h2>";
        if (shop)
            body += "<input type=\"hidden\" id=\"pageInstance_appId\" value=\"" + htmlEscape(text(*shop, "app_id")) +
                    "\">"
                    "<input type=\"hidden\" id=\"vender_id\" value=\"" +
                    htmlEscape(shopId) + "\">";
        sendHtml(res, htmlPage("京东店铺", body));
    }

    // Sort numbers: 0 catalogue order, 5 (sales) and 2 (reviews) by the
    // numeric "commit" descending, 4 by price ascending, 1 (new) reversed.
    static std::vector<Json> sorted(const Json& products, int sort)
    {
        // Works on a copy, and stable_sort keeps catalogue order among ties: two products whose
        // commit is "0" stay in listing order. Any other sort number, such as 3, leaves catalogue
        // order.
        std::vector<Json> list(products.begin(), products.end());
        if (sort == 5 || sort == 2)
            std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
                return number(text(a, "commit")) > number(text(b, "commit"));
            });
        else if (sort == 4)
            std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
                return number(text(a, "price")) < number(text(b, "price"));
            });
        else if (sort == 1)
            std::reverse(list.begin(), list.end());
        return list;
    }

    void shopSearch(const Json& cat, const std::string& appId, const std::string& shopId, int sort, long page,
                    httplib::Response& res)
    {
        // When the shop is unknown or the app id does not match, the list stays empty; the stated
        // total can still come from the shop's stated_total.
        const Json* shop = findByKey(arrayAt(cat, "shops"), "shop_id", shopId);
        std::vector<Json> list;
        if (shop && text(*shop, "app_id") == appId)
            list = sorted(arrayAt(*shop, "products"), sort);
        // A shop may state more than it lists (a run that comes back short).
        const long long stated = shop && shop->contains("stated_total") ? shop->value("stated_total", 0LL)
                                                                        : static_cast<long long>(list.size());
        std::string body = "<div class=\"jPage\"><em>共" + std::to_string(stated) +
                           "条记录</em></div>"
                           "<div class=\"j-module\"><ul>";
        // Page 1 starts at 0 and page 2 at 60, while page 0 is clamped to 0; a page past the end
        // lists nothing but keeps the same total.
        const size_t from = static_cast<size_t>(std::max(0L, page - 1)) * kShopPageSize;
        for (size_t i = from; i < list.size() && i < from + kShopPageSize; ++i) {
            const Json& p = list[i];
            body +=
                "<li class=\"jSubObject\"><div class=\"jPic\"></div><div class=\"jDesc\"><a target=\"_blank\" href=\"" +
                htmlEscape(itemLink(text(p, "sku"))) + "\">" + titleHtml(text(p, "title")) +
                "</a></div>"
                "<div class=\"jPrice\"><span class=\"jdPrice\">￥<span class=\"jdNum\">" +
                htmlEscape(text(p, "price")) + "</span></span><span class=\"jExtra\">已有<a class=\"jCommentNum\">" +
                htmlEscape(text(p, "commit")) + "</a>人评价</span></div></li>";
        }
        body += "</ul></div>";
        sendHtml(res, htmlPage("店铺搜索 - 京东", body));
    }

    void itemPage(const std::string& path, httplib::Response& res)
    {
        // Accepts the id with or without the "com/" segment: both "/com/100.html" and "/100.html"
        // give "100", and an id containing '/' is rejected.
        static const std::regex item(R"(^/(?:com/)?([^/]+)\.html$)");
        std::smatch m;
        if (!std::regex_match(path, m, item))
            return sendNotFound(res);
        sendHtml(res, htmlPage("京东商品", "<h2>商品 " + htmlEscape(m[1].str()) + "</h2>"));
    }
};

}  // namespace

// Factory the site list uses; the site keeps the context it is given, so the context must outlive
// it.
std::unique_ptr<Site> makeJdSite(SiteContext& context) { return std::make_unique<JdSite>(context); }

}  // namespace sandbox
