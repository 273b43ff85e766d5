// Taobao look-alike (taobao_* kinds plus one sub-host per shop):
// - keyword result pages at s host /search?q= in the classic layout
//   (.m-itemlist, next page fetched as JSONP from /search?data-key=s&data-value=)
//   or the card layout (.Card--doubleCard--wznk5U4, next page fetched as JSONP
//   from the H5 recommend interface); advertisements link their shop through
//   the advertising-click host and carry no appUid / userId in the data;
// - shop search pages on the shop's own host (/?search=y) and on the store
//   host (/shop/view_shop.htm?appUid=&search=y), several pages each;
// - item pages (/item.htm?id=) naming their shop's host in either layout;
// - login and home pages.
#include "sites.h"

namespace sandbox {
namespace {

// Same as the 1688 marking, but with "<span class=H>". The next search resumes past the inserted
// mark, and an empty keyword returns the title unchanged.
std::string markKeyword(const std::string& title, const std::string& keyword)
{
    if (keyword.empty())
        return title;
    const std::string marked = "<span class=H>" + keyword + "</span>";
    std::string out = title;
    for (auto at = out.find(keyword); at != std::string::npos; at = out.find(keyword, at + marked.size()))
        out.replace(at, keyword.size(), marked);
    return out;
}

// Escapes the text but keeps the keyword marks as markup, as the real page shows them.
std::string markedHtml(const std::string& title, const std::string& keyword)
{
    // The title and keyword are escaped first and marked after, so the marks stay markup. A
    // keyword like "a&b" is matched as "a&amp;b" inside the escaped title.
    return markKeyword(htmlEscape(title), htmlEscape(keyword));
}

// The same JSONP, escape and mark helpers as on the 1688 pages; here sbMark restores the "<span
// class=H>" and "</span>" pairs.
const char* const pageScript = R"js(
function sbJsonp(text) { return JSON.parse(text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'))); }
function sbEsc(s) { var d = document.createElement('div'); d.textContent = s == null ? '' : String(s); return d.innerHTML; }
function sbMark(s) { return sbEsc(s).split('&lt;span class=H&gt;').join('<span class=H>').split('&lt;/span&gt;').join('</span>'); }
)js";

class TaobaoSite : public Site {
public:
    using Site::Site;

    // The listed fixed hosts, or any one-label shop host under the main host name.
    bool owns(const std::string& host) const override
    {
        for (const char* kind : {"taobao_main_web", "taobao_main", "taobao_login", "taobao_search", "taobao_item",
                                 "taobao_store", "taobao_h5", "taobao_ad_click"})
            if (host == context_.hostName(kind))
                return true;
        return !shopLabel(host).empty();
    }

    void handle(const SiteRequest& r, httplib::Response& res) override
    {
        // The "taobao" catalogue object, which home, the search handlers, the shop pages and the
        // item pages read.
        const Json& cat = context_.catalogue().platform("taobao");
        const std::string& path = r.path();
        const std::string& host = r.host;
        // The classic layout's script asks the same path with data-key=s for JSONP data; any other
        // request there gets the HTML result page for q.
        if (host == context_.hostName("taobao_search") && path == "/search") {
            if (r.param("data-key") == "s")
                return searchData(cat, r, res);
            return searchPage(cat, r.param("q"), res);
        }
        // Only the recommend interface is served here. Every other path on the H5 host ends at 404
        // instead of falling through to the shop check.
        if (host == context_.hostName("taobao_h5")) {
            if (path == "/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/")
                return recommendData(cat, r, res);
            return sendNotFound(res);
        }
        // /member/login.jhtml reads "redirectURL", while the root reads "redirect_url" and uses
        // the "1688" label. Other login paths get 404.
        if (host == context_.hostName("taobao_login")) {
            if (path == "/member/login.jhtml")
                return sendHtml(res, loginPage("淘宝", safeRedirectTarget(r.param("redirectURL"), "/"), false));
            if (path == "/" || path.empty())
                return sendHtml(res, loginPage("1688", safeRedirectTarget(r.param("redirect_url"), "/"), false));
            return sendNotFound(res);
        }
        if (host == context_.hostName("taobao_item") && path == "/item.htm")
            return itemPage(cat, r.param("id"), res);
        // The shop is found by appUid; an unknown one gives null, and shopPage shows "店铺不存在" with
        // no items. The base already has a query, so the page links can append "&pageNo=".
        if (host == context_.hostName("taobao_store") && path == "/shop/view_shop.htm") {
            const Json* shop = findShop(cat, "app_uid", r.param("appUid"));
            return shopPage(shop, "/shop/view_shop.htm?appUid=" + urlEncode(r.param("appUid")) + "&search=y", r, res);
        }
        // Any path on the advertising-click host gets this fixed page.
        if (host == context_.hostName("taobao_ad_click"))
            return sendHtml(res, htmlPage("推广", "<p>推广商品跳转页（沙盒）</p>"));
        // Shop hosts answer "/" and "/search.htm", the target of the item page's search form. Its
        // q parameter is not read, so both paths show the same shop list.
        if (const std::string label = shopLabel(host); !label.empty() && (path == "/" || path == "/search.htm"))
            return shopPage(findShop(cat, "host", label), "/?search=y", r, res);
        // Only the root of the main hosts shows home.
        if ((host == context_.hostName("taobao_main_web") || host == context_.hostName("taobao_main")) && path == "/")
            return home(cat, res);
        sendNotFound(res);
    }

private:
    // "shop123" for "shop123.taobao.com.localhost"; empty for any other host.
    std::string shopLabel(const std::string& host) const
    {
        // The same one-label test as the 1688 shop ids, against the main host name. The fixed
        // hosts listed below are excluded, even if one sits one label under it.
        const std::string suffix = "." + context_.hostName("taobao_main");
        if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
            return {};
        const std::string label = host.substr(0, host.size() - suffix.size());
        if (label.find('.') != std::string::npos)
            return {};
        for (const char* kind : {"taobao_main_web", "taobao_login", "taobao_search", "taobao_item", "taobao_store"})
            if (host == context_.hostName(kind))
                return {};
        return label;
    }

    std::string shopHost(const Json& shop) const
    {
        return text(shop, "host") + "." + context_.hostName("taobao_main") + context_.httpsPortSuffix();
    }

    // The first shop whose `key` text equals `value`, or nullptr.
    static const Json* findShop(const Json& cat, const char* key, const std::string& value)
    {
        for (const auto& s : arrayAt(cat, "shops"))
            if (text(s, key) == value)
                return &s;
        return nullptr;
    }

    // An exact keyword match, or nullptr.
    static const Json* findKeyword(const Json& cat, const std::string& keyword)
    {
        for (const auto& k : arrayAt(cat, "keywords"))
            if (text(k, "keyword") == keyword)
                return &k;
        return nullptr;
    }

    std::string itemLink(const std::string& id) const
    {
        return "https://" + context_.host("taobao_item") + "/item.htm?id=" + urlEncode(id);
    }

    // An advertisement's shop link goes through the click host and names no appUid.
    std::string shopLinkOf(const Json& p) const
    {
        // An advertisement links through the click host by its nid. Any other product links
        // protocol-relative to the store host by its app_uid.
        if (p.value("ad", false))
            return "https://" + context_.host("taobao_ad_click") + "/cc/?p=" + urlEncode(text(p, "nid")) + "&s=sandbox";
        return "//" + context_.host("taobao_store") + "/shop/view_shop.htm?appUid=" + text(p, "app_uid");
    }

    // The same pattern as the 1688 home: one search form, a list of keyword links and a list of
    // shop links.
    void home(const Json& cat, httplib::Response& res)
    {
        std::string body = "<h2>淘宝（沙盒）</h2><form action=\"https://" + htmlEscape(context_.host("taobao_search")) +
                           "/search\"><input name=\"q\"><button>搜索</button></form><ul>";
        for (const auto& k : arrayAt(cat, "keywords"))
            body += "<li><a href=\"https://" + htmlEscape(context_.host("taobao_search")) +
                    "/search?q=" + htmlEscape(urlEncode(text(k, "keyword"))) + "\">" + htmlEscape(text(k, "keyword")) +
                    "</a></li>";
        for (const auto& s : arrayAt(cat, "shops"))
            body += "<li><a href=\"https://" + htmlEscape(shopHost(s)) + "/?search=y\">" + htmlEscape(text(s, "name")) +
                    "</a></li>";
        sendHtml(res, htmlPage("淘宝网", body + "</ul>"));
    }

    // ---- keyword results ----

    Json auction(const Json& p, const std::string& keyword) const
    {
        // "title" carries raw "<span class=H>" marks for sbMark to keep on the page; "raw_title"
        // is the unmarked title.
        return Json{{"nid", text(p, "nid")},          {"title", markKeyword(text(p, "title"), keyword)},
                    {"raw_title", text(p, "title")},  {"view_price", text(p, "price")},
                    {"view_sales", text(p, "sales")}, {"nick", text(p, "shop_name")},
                    {"shopLink", shopLinkOf(p)},      {"detail_url", itemLink(text(p, "nid"))}};
    }

    Json recommendItem(const Json& p, const std::string& keyword) const
    {
        // An advertisement gets an empty userId. isP4p is the string "true" or "false", not a JSON
        // boolean.
        return Json{{"item_id", text(p, "nid")},
                    {"title", markKeyword(text(p, "title"), keyword)},
                    {"price", text(p, "price")},
                    {"realSales", text(p, "sales")},
                    {"userId", p.value("ad", false) ? std::string() : text(p, "user_id")},
                    {"shopInfo", {{"title", text(p, "shop_name")}, {"url", shopLinkOf(p)}}},
                    {"auctionURL", itemLink(text(p, "nid"))},
                    {"isP4p", p.value("ad", false) ? "true" : "false"}};
    }

    // Pages are 1-based. A page below 1, a page past the last one or a null entry gives an empty
    // array.
    static Json pageProducts(const Json* entry, long page)
    {
        if (!entry || page < 1)
            return Json::array();
        const Json pages = arrayAt(*entry, "pages");
        return page <= static_cast<long>(pages.size()) ? pages[static_cast<size_t>(page - 1)] : Json::array();
    }

    // The server-rendered first page. Its markup mirrors sbItem in the classic script, so a change
    // to one needs the same change to the other, or fetched pages will differ from page 1.
    std::string classicItem(const Json& p, const std::string& keyword) const
    {
        const std::string nid = text(p, "nid");
        return "<div class=\"item J_MouserOnverReq\" data-category=\"auctions\"><div class=\"pic\">"
               "<a class=\"pic-link J_ClickStat\" data-nid=\"" +
               htmlEscape(nid) + "\" href=\"" + htmlEscape(itemLink(nid)) +
               "\"></a></div><div class=\"ctx-box\"><div class=\"row row-1\"><div class=\"price g_price "
               "g_price-highlight\">"
               "<span>¥</span><strong>" +
               htmlEscape(text(p, "price")) + "</strong></div><div class=\"deal-cnt\">" + htmlEscape(text(p, "sales")) +
               "</div></div><div class=\"row row-2 title\"><a href=\"" + htmlEscape(itemLink(nid)) + "\">" +
               markedHtml(text(p, "title"), keyword) +
               "</a></div>"
               "<div class=\"row row-3\"><div class=\"shop\"><a class=\"shopname J_MouseEneterLeave J_ShopInfo\" "
               "href=\"" +
               htmlEscape(shopLinkOf(p)) + "\"><span>" + htmlEscape(text(p, "shop_name")) +
               "</span></a></div></div>"
               "</div></div>";
    }

    // The price is split at its first dot: "12.50" gives "12" and ".50", and "8" gives "8" and "".
    // sbCard on the page splits the same way.
    std::string cardItem(const Json& p, const std::string& keyword) const
    {
        const std::string nid = text(p, "nid");
        const std::string price = text(p, "price");
        const auto dot = price.find('.');
        const std::string whole = dot == std::string::npos ? price : price.substr(0, dot);
        const std::string fraction = dot == std::string::npos ? std::string() : price.substr(dot);
        return "<div class=\"Card--doubleCardWrapper--L2XFE73\" data-href=\"" + htmlEscape(itemLink(nid)) +
               "\">"
               "<div class=\"Card--doubleCard--wznk5U4\"><div class=\"Title--descWrapper--HqxzYq0\">"
               "<div class=\"Title--title--jCOPvpf\"><span>" +
               markedHtml(text(p, "title"), keyword) +
               "</span></div></div>"
               "<div class=\"Price--priceWrapper--Q0Dn7pN\"><span class=\"Price--unit--VNGKLAP\">¥</span>"
               "<div class=\"Price--priceInt--ZlsSi_M\">" +
               htmlEscape(whole) + "</div><div class=\"Price--priceFloat--h2RR0RK\">" + htmlEscape(fraction) +
               "</div><span class=\"Price--realSales--FhTZc7U\">" + htmlEscape(text(p, "sales")) +
               "</span></div><div class=\"ShopInfo--shopInfo--ORFs6rK\"><a class=\"ShopInfo--shopName--rg6mGmy\" "
               "href=\"" +
               htmlEscape(shopLinkOf(p)) + "\">" + htmlEscape(text(p, "shop_name")) +
               "</a></div>"
               "<span class=\"ww-small\" data-item=\"" +
               htmlEscape(nid) + "\"></span></div></div>";
    }

    // A keyword entry with "layout": "card" gets the card layout, and anything else the classic
    // one. An unknown keyword gets the classic layout with no items and sbPages 0, so no next
    // control appears.
    void searchPage(const Json& cat, const std::string& keyword, httplib::Response& res)
    {
        const Json* entry = findKeyword(cat, keyword);
        const bool card = entry && text(*entry, "layout") == "card";
        const long pages = entry ? static_cast<long>(arrayAt(*entry, "pages").size()) : 0;
        const Json first = pageProducts(entry, 1);
        std::string body = "<div class=\"search-box\">" + htmlEscape(keyword) + "</div>";
        // The shared variables go in their own script element, ahead of either layout's script.
        body += std::string("<script>") + pageScript + "var sbQuery = " + scriptJson(keyword) +
                ", sbPage = 1, sbPages = " + std::to_string(pages) + ", sbLoading = false;</script>";
        if (!card) {
            body += "<div class=\"m-itemlist\"><div class=\"items\" id=\"list\">";
            for (const auto& p : first)
                body += classicItem(p, keyword);
            body += "</div></div><div class=\"m-page\"><ul class=\"items\" id=\"pager\">"
                    "<li class=\"item active\"><span class=\"num\" id=\"current\">1</span></li>";
            // The next link exists only when there is a second page.
            if (pages > 1)
                body +=
                    "<li class=\"item next\"><a class=\"J_Ajax num icon-tag\" href=\"javascript:;\">下一页</a></li>";
            body += "</ul></div>";
            // A click handler on the document catches the next link. sbLoading drops clicks while
            // a fetch is pending. data-value is 44 × the current page; from page 1 it sends 44,
            // which searchData turns back into 44/44+1 = 2. The link is removed once the last page
            // is shown.
            body += R"js(<script>
function sbItem(a) {
  return '<div class="item J_MouserOnverReq" data-category="auctions"><div class="pic"><a class="pic-link J_ClickStat" data-nid="'
    + sbEsc(a.nid) + '" href="' + sbEsc(a.detail_url) + '"></a></div><div class="ctx-box"><div class="row row-1">'
    + '<div class="price g_price g_price-highlight"><span>¥</span><strong>' + sbEsc(a.view_price) + '</strong></div>'
    + '<div class="deal-cnt">' + sbEsc(a.view_sales) + '</div></div><div class="row row-2 title"><a href="'
    + sbEsc(a.detail_url) + '">' + sbMark(a.title) + '</a></div><div class="row row-3"><div class="shop">'
    + '<a class="shopname J_MouseEneterLeave J_ShopInfo" href="' + sbEsc(a.shopLink) + '"><span>' + sbEsc(a.nick)
    + '</span></a></div></div></div></div>';
}
document.addEventListener('click', function (ev) {
  var a = ev.target.closest('.item.next>a');
  if (!a || sbLoading || sbPage >= sbPages) return;
  ev.preventDefault();
  sbLoading = true;
  var next = sbPage + 1;
  fetch('/search?data-key=s&data-value=' + (44 * sbPage) + '&ajax=true&_ksTS=' + Date.now() + '_' + next
        + '&callback=jsonp' + (next + 100) + '&q=' + encodeURIComponent(sbQuery))
    .then(function (r) { return r.text(); })
    .then(function (t) {
      sbLoading = false;
      var d = sbJsonp(t);
      sbPage = next;
      document.getElementById('list').innerHTML = d.mods.itemlist.data.auctions.map(sbItem).join('');
      document.getElementById('current').textContent = String(sbPage);
      if (sbPage >= sbPages) { var n = document.querySelector('.item.next'); if (n) n.remove(); }
      window.scrollTo(0, 0);
    })
    .catch(function () { sbLoading = false; });
});
</script>)js";
        } else {
            // The next button starts disabled when the keyword has at most one page.
            body += "<div id=\"content_items_wrapper\"><div class=\"Content--contentInner--QVTcU0M\" id=\"list\">";
            for (const auto& p : first)
                body += cardItem(p, keyword);
            body += "</div></div><div class=\"next-pagination\"><span id=\"current\">1</span>"
                    "<button type=\"button\" class=\"next-btn next-medium next-btn-normal next-pagination-item "
                    "next-next\"" +
                    std::string(pages > 1 ? "" : " disabled") + ">下一页</button></div>";
            // The H5 interface is on another host, so the script gets its absolute address.
            body += "<script>var sbH5 = " + scriptJson("https://" + context_.host("taobao_h5")) + ";</script>";
            // Asks the recommend interface for page sbPage+1 with {q, page} as JSON in "data". The
            // button is disabled after the last page, and a failed fetch only clears sbLoading.
            body += R"js(<script>
function sbCard(i) {
  var price = String(i.price), dot = price.indexOf('.');
  var whole = dot < 0 ? price : price.substring(0, dot), frac = dot < 0 ? '' : price.substring(dot);
  return '<div class="Card--doubleCardWrapper--L2XFE73" data-href="' + sbEsc(i.auctionURL) + '"><div class="Card--doubleCard--wznk5U4">'
    + '<div class="Title--descWrapper--HqxzYq0"><div class="Title--title--jCOPvpf"><span>' + sbMark(i.title) + '</span></div></div>'
    + '<div class="Price--priceWrapper--Q0Dn7pN"><span class="Price--unit--VNGKLAP">¥</span><div class="Price--priceInt--ZlsSi_M">'
    + sbEsc(whole) + '</div><div class="Price--priceFloat--h2RR0RK">' + sbEsc(frac) + '</div><span class="Price--realSales--FhTZc7U">'
    + sbEsc(i.realSales) + '</span></div><div class="ShopInfo--shopInfo--ORFs6rK"><a class="ShopInfo--shopName--rg6mGmy" href="'
    + sbEsc(i.shopInfo.url) + '">' + sbEsc(i.shopInfo.title) + '</a></div><span class="ww-small" data-item="' + sbEsc(i.item_id)
    + '"></span></div></div>';
}
document.querySelector('.next-next').addEventListener('click', function () {
  if (sbLoading || sbPage >= sbPages) return;
  sbLoading = true;
  var next = sbPage + 1;
  fetch(sbH5 + '/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/?jsv=2.6.2&appKey=12574478&t=' + Date.now()
        + '&sign=sandbox&api=mtop.relationrecommend.wirelessrecommend.recommend&v=2.0&type=jsonp&dataType=jsonp&callback=mtopjsonp'
        + next + '&data=' + encodeURIComponent(JSON.stringify({q: sbQuery, page: next})))
    .then(function (r) { return r.text(); })
    .then(function (t) {
      sbLoading = false;
      var d = sbJsonp(t);
      sbPage = next;
      document.getElementById('list').innerHTML = d.data.itemsArray.map(sbCard).join('');
      document.getElementById('current').textContent = String(sbPage);
      if (sbPage >= sbPages) document.querySelector('.next-next').disabled = true;
      window.scrollTo(0, 0);
    })
    .catch(function () { sbLoading = false; });
});
</script>)js";
        }
        sendHtml(res, htmlPage(keyword + "_淘宝搜索", body));
    }

    void searchData(const Json& cat, const SiteRequest& r, httplib::Response& res)
    {
        const std::string keyword = r.param("q");
        // A missing data-value gives 0/44+1 = 1, and 88 gives 3. There is no check against the
        // page count, so an out-of-range page has no auctions.
        const long page = std::atol(r.param("data-value").c_str()) / 44 + 1;
        Json auctions = Json::array();
        for (const auto& p : pageProducts(findKeyword(cat, keyword), page))
            auctions.push_back(auction(p, keyword));
        Json body = Json::object();
        body["pageName"] = "mainsrp";
        body["mods"] = {{"itemlist", {{"status", "show"}, {"data", {{"auctions", auctions}}}}},
                        {"pager", {{"status", "show"}, {"data", {{"currentPage", page}}}}}};
        sendJsonp(res, r.param("callback"), body);
    }

    void recommendData(const Json& cat, const SiteRequest& r, httplib::Response& res)
    {
        // Malformed "data" gives a non-object, an empty keyword and page 0. Page 0 yields no
        // items, as does a missing page.
        const Json query = Json::parse(r.param("data"), nullptr, false);
        const std::string keyword = query.is_object() ? text(query, "q") : std::string();
        const long page = query.is_object() ? std::atol(text(query, "page").c_str()) : 0;
        Json items = Json::array();
        for (const auto& p : pageProducts(findKeyword(cat, keyword), page))
            items.push_back(recommendItem(p, keyword));
        Json body = Json::object();
        body["api"] = "mtop.relationrecommend.wirelessrecommend.recommend";
        // totalPage echoes the requested page.
        body["data"] = {{"itemsArray", items}, {"totalPage", page}};
        body["ret"] = Json::array({"SUCCESS::调用成功"});
        body["v"] = "2.0";
        sendJsonp(res, r.param("callback"), body);
    }

    // ---- shops ----

    void shopPage(const Json* shop, const std::string& base, const SiteRequest& r, httplib::Response& res)
    {
        // `count` is the number of pages the shop serves. The page comes from "pageNo", lifted to
        // at least 1.
        const Json pages = shop ? arrayAt(*shop, "pages") : Json::array();
        const long count = static_cast<long>(pages.size());
        const long page = std::max(1L, std::atol(r.param("pageNo").c_str()));
        // The catalogue's "counter" picks the counter's class: "ui-page-s-len" by default, or
        // "page-info". Any other value, and "none" for an unknown shop, shows no counter.
        const std::string counter = shop ? shop->value("counter", std::string("ui-page-s-len")) : std::string("none");
        // The counter may state more pages than the shop serves.
        const long stated = shop && shop->contains("stated_pages") ? shop->value("stated_pages", 0L) : count;
        std::string body = "<div class=\"shop-name\">" +
                           htmlEscape(shop ? text(*shop, "name") : std::string("店铺不存在")) +
                           "</div><div class=\"filter\">";
        if (counter == "ui-page-s-len")
            body += "<span class=\"ui-page-s-len\">" + std::to_string(page) + "/" + std::to_string(stated) + "</span>";
        else if (counter == "page-info")
            body += "<span class=\"page-info\">" + std::to_string(page) + "/" + std::to_string(stated) + "</span>";
        body += "</div><div class=\"shop-hesper-bd grid\"><div class=\"J_TItems\"><div class=\"item3line1\">";
        // A page past the served ones shows an empty grid.
        if (page <= count)
            for (const auto& p : pages[static_cast<size_t>(page - 1)]) {
                const std::string id = text(p, "id");
                body += "<dl class=\"item\" data-id=\"" + htmlEscape(id) + "\"><dt class=\"photo\"><a href=\"" +
                        htmlEscape(itemLink(id)) + "\"></a></dt><dd class=\"detail\"><a class=\"item-name\" href=\"" +
                        htmlEscape(itemLink(id)) + "\">" + htmlEscape(text(p, "title")) +
                        "</a><div class=\"attribute\">"
                        "<div class=\"cprice-area\"><span class=\"symbol\">¥</span><span class=\"c-price\">" +
                        htmlEscape(text(p, "price")) + "</span></div>";
                // The sales area appears whenever the product has a "sales" key.
                if (p.contains("sales"))
                    body += "<div class=\"sale-area\">" + htmlEscape(text(p, "sales")) + "</div>";
                body += "</div></dd></dl>";
            }
        body += "</div></div></div><div class=\"pagination\">";
        // Prev and next links follow the served page count, not the stated one. With 2 served
        // pages and 6 stated, page 2 shows a disabled 下一页 while the counter reads "2/6".
        if (page > 1)
            body += "<a class=\"prev\" href=\"" + htmlEscape(base + "&pageNo=" + std::to_string(page - 1)) +
                    "\">上一页</a>";
        body += "<a class=\"page-cur\">" + std::to_string(page) + "</a>";
        if (page < count)
            body += "<a class=\"next\" href=\"" + htmlEscape(base + "&pageNo=" + std::to_string(page + 1)) +
                    "\">下一页</a>";
        else
            body += "<span class=\"disable\">下一页</span>";
        body += "</div>";
        sendHtml(res, htmlPage("店铺搜索 - 淘宝", body));
    }

    // Shop products are matched by "id" first, and the first match wins. If none matches, keyword
    // products are matched by "nid", and their shop is found by app_uid. The title is taken even
    // when no shop is found, and later matches keep trying until one finds a shop.
    void itemPage(const Json& cat, const std::string& id, httplib::Response& res)
    {
        const Json* shop = nullptr;
        std::string title;
        for (const auto& s : arrayAt(cat, "shops"))
            for (const auto& page : arrayAt(s, "pages"))
                for (const auto& p : page)
                    if (!shop && text(p, "id") == id) {
                        shop = &s;
                        title = text(p, "title");
                    }
        if (!shop)
            for (const auto& k : arrayAt(cat, "keywords"))
                for (const auto& page : arrayAt(k, "pages"))
                    for (const auto& p : page)
                        if (!shop && text(p, "nid") == id) {
                            shop = findShop(cat, "app_uid", text(p, "app_uid"));
                            title = text(p, "title");
                        }
        std::string body;
        // The "link" item layout names the shop's host as a link in a header. Otherwise, when the
        // shop is known, a 搜本店 form posts to the shop host's /search.htm.
        if (shop && text(*shop, "item_layout") == "link") {
            body = "<div id=\"root\"><div><div class=\"header\">" + htmlEscape(title) +
                   "</div><div><div class=\"shop\">"
                   "<a href=\"//" +
                   htmlEscape(shopHost(*shop)) + "\">" + htmlEscape(text(*shop, "name")) +
                   "</a></div></div></div></div>";
        } else {
            body = "<div id=\"detail\"><h3>" + htmlEscape(title) + "</h3></div>";
            if (shop)
                body += "<div class=\"tb-shop-search\"><div class=\"search-panel\"><form action=\"//" +
                        htmlEscape(shopHost(*shop)) +
                        "/search.htm\" method=\"get\"><input name=\"q\">"
                        "<button>搜本店</button></form></div></div>";
        }
        // With no matching product the title is empty, and the page is titled "淘宝商品".
        sendHtml(res, htmlPage(title.empty() ? std::string("淘宝商品") : title, body));
    }
};

}  // namespace

// Each call builds a new TaobaoSite over the shared context.
std::unique_ptr<Site> makeTaobaoSite(SiteContext& context) { return std::make_unique<TaobaoSite>(context); }

}  // namespace sandbox
