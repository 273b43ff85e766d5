// 1688 look-alike (1688_* kinds plus one sub-host per shop):
// - keyword result pages at the promoted-search host /page.html?keywords=,
//   which fetch their offers as JSONP from the search-advertising data host
//   (/data/ajax/get_premium_offer_list.json) on load and on the
//   ".next-pagination-item.next" control;
// - shop offer lists at https://<shop id>.<shop domain>/page/offerlist.htm,
//   which fetch their pages as JSON from the H5 interface
//   (/h5/mtop.1688.shop.data.get/1.0/?jsv=) on load and on the second button
//   of "#bd_1_container_0", diverted to the verification page when armed;
// - offer pages, the landing page and the login hops.
#include <chrono>
#include <thread>

#include "sites.h"

namespace sandbox {
namespace {

// Script shared by the search page and the shop page. sbJsonp takes the text between the first '('
// and the last ')' of a JSONP answer and parses it. sbEsc escapes through a div's textContent.
// sbMark escapes a title, then turns back into markup only the escaped "<font color=red>" and
// "</font>" pairs that markKeyword adds on the server.
const char* const helpers = R"js(
function sbJsonp(text) { return JSON.parse(text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'))); }
function sbEsc(s) { var d = document.createElement('div'); d.textContent = s == null ? '' : String(s); return d.innerHTML; }
function sbMark(s) { return sbEsc(s).split('&lt;font color=red&gt;').join('<font color=red>').split('&lt;/font&gt;').join('</font>'); }
)js";

// Each offer is at least 90px tall, and the spacer is one viewport plus 200px tall, so the page
// can always scroll below the list.
const char* const style = "<style>.offer{min-height:90px;border-bottom:1px solid #eee;padding:6px}"
                          "#spacer{height:calc(100vh + 200px)}</style>";

class Site1688 : public Site {
public:
    using Site::Site;

    // The fixed 1688 hosts, any shop sub-host and the bare main domain. The main domain has no
    // branch in handle, so its requests end at sendNotFound.
    bool owns(const std::string& host) const override
    {
        for (const char* kind : {"1688_search", "1688_search_data", "1688_h5", "1688_main_web", "1688_login",
                                 "1688_landing", "1688_offer_detail"})
            if (host == context_.hostName(kind))
                return true;
        return !shopId(host).empty() || host == context_.hostName("1688_main_domain");
    }

    void handle(const SiteRequest& r, httplib::Response& res) override
    {
        // The "1688" catalogue object, which home, premiumData and shopData read.
        const Json& cat = context_.catalogue().platform("1688");
        const std::string& path = r.path();
        const std::string& host = r.host;
        if (host == context_.hostName("1688_search")) {
            // std::atol gives 0 for a missing or non-numeric beginpage, and std::max lifts that to
            // 1. For example "beginpage=abc" gives page 1 and "beginpage=3" gives page 3.
            if (path == "/page.html")
                return searchPage(r.param("keywords"), std::max(1L, std::atol(r.param("beginpage").c_str())), res);
            if (path == "/" || path.empty()) {
                // Each diversion sends the browser to the report path on this same host. Its
                // button returns to "/", which asks takeStartPageDiversion again. After
                // divertStartPages("1688", 2), the first two "/" requests show the verification
                // page and the third shows home.
                if (context_.takeStartPageDiversion("1688")) {
                    res.status = 302;
                    res.set_header("Location",
                                   "/page/offerlist.htm/_____tmd_____/report?x5secdata=sandbox-x5sec&x5step=1");
                    return;
                }
                return home(cat, res);
            }
            // The verification page reached from the start-page diversion returns to the search
            // host's root.
            if (path == "/page/offerlist.htm/_____tmd_____/report")
                return verificationPage("/", res);
        }
        // The JSONP offer data that the search page's script fetches from this separate data host.
        if (host == context_.hostName("1688_search_data") && path == "/data/ajax/get_premium_offer_list.json")
            return premiumData(cat, r, res);
        if (host == context_.hostName("1688_h5") && path == "/h5/mtop.1688.shop.data.get/1.0/")
            return shopData(cat, r, res);
        // rfind with position 0 tests for the "/offer/" prefix, and substr(7) drops it. For
        // example "/offer/123.html" shows "商品 123.html".
        if (host == context_.hostName("1688_offer_detail") && path.rfind("/offer/", 0) == 0)
            return sendHtml(res, htmlPage("1688商品", "<h2>商品 " + htmlEscape(path.substr(7)) + "</h2>"));
        // Neither hop redirects. Each shows a "#next" link to the target, and that target is
        // already limited by safeRedirectTarget to sandbox hosts, else "/".
        if (host == context_.hostName("1688_login") &&
            (path == "/member/jump.htm" || path == "/member/marketSigninJump.htm")) {
            // jump.htm reads its target from "target", marketSigninJump.htm from "Done".
            const std::string next = safeRedirectTarget(r.param(path == "/member/jump.htm" ? "target" : "Done"), "/");
            return sendHtml(
                res, htmlPage("1688", "<p>正在跳转…</p><a id=\"next\" href=\"" + htmlEscape(next) + "\">继续</a>"));
        }
        // Reached only after the fixed-host branches have not returned. shopId rejects the fixed
        // hosts in its own list, so those never count as shops.
        if (const std::string shop = shopId(host); !shop.empty()) {
            if (path == "/page/offerlist.htm") {
                // Each offer-list load counts as a data page request for takeVerification. A
                // diverted load goes to the report path on the shop host, whose button returns to
                // /page/offerlist.htm, and that load is counted and checked again.
                if (context_.takeVerification("1688")) {
                    res.status = 302;
                    res.set_header("Location",
                                   "/page/offerlist.htm/_____tmd_____/report?x5secdata=sandbox-x5sec&x5step=1");
                    return;
                }
                return shopPage(shop, res);
            }
            if (path == "/page/offerlist.htm/_____tmd_____/report")
                return verificationPage("/page/offerlist.htm", res);
            // premiumData's tpCreditUrl points to /page/creditdetail.htm on the shop host; it and
            // the shop root show the shop id and a link to the offer list.
            if (path == "/page/creditdetail.htm" || path == "/" || path.empty())
                return sendHtml(res, htmlPage(shop, "<h2>" + htmlEscape(shop) +
                                                        "</h2><a href=\"/page/offerlist.htm\">全部商品</a>"));
        }
        // A root request on the main web or landing host gets the same home page as the search
        // host; other paths there fall to 404.
        if ((host == context_.hostName("1688_main_web") || host == context_.hostName("1688_landing")) &&
            (path == "/" || path.empty()))
            return home(cat, res);
        sendNotFound(res);
    }

private:
    // The verification page; its 验证 button goes back to `back`.
    void verificationPage(const std::string& back, httplib::Response& res)
    {
        // `back` goes into the onclick string unescaped; the callers pass only fixed paths.
        // verificationPasser returns empty for 0 ms, and then the page waits for a click.
        sendHtml(res, htmlPage("安全验证", "<h3>请完成安全验证</h3><button id=\"verify\" onclick=\"location.href='" +
                                               back + "';\">验证</button>" +
                                               verificationPasser(context_.verificationPassedAfterMs("1688"))));
    }

    // The shop id of a shop host "<id>.<shop domain>"; empty for others.
    std::string shopId(const std::string& host) const
    {
        // A shop host is "<label>.<shop domain name>" with one label only. With shop domain name
        // D: "abc.D" gives "abc", "a.b.D" gives empty because the label has a dot, and "D" itself
        // gives empty from the size check.
        const std::string suffix = "." + context_.hostName("1688_shop_domain");
        if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
            return {};
        const std::string label = host.substr(0, host.size() - suffix.size());
        if (label.find('.') != std::string::npos)
            return {};
        // A fixed host named directly under the shop domain would otherwise pass as a shop.
        for (const char* kind : {"1688_search", "1688_main_web", "1688_login", "1688_landing", "1688_offer_detail"})
            if (host == context_.hostName(kind))
                return {};
        return label;
    }

    std::string shopBase(const std::string& shop) const
    {
        return "https://" + shop + "." + context_.host("1688_shop_domain");
    }

    // Keyword links are URL-encoded for the query and then HTML-escaped for the attribute. Shop
    // links go straight to each shop's offer list.
    void home(const Json& cat, httplib::Response& res)
    {
        std::string body = "<h2>1688（沙盒）</h2><form action=\"https://" + htmlEscape(context_.host("1688_search")) +
                           "/page.html\"><input name=\"keywords\"><button>搜索</button></form><ul>";
        for (const auto& k : arrayAt(cat, "keywords"))
            body += "<li><a href=\"https://" + htmlEscape(context_.host("1688_search")) +
                    "/page.html?keywords=" + htmlEscape(urlEncode(text(k, "keyword"))) + "\">" +
                    htmlEscape(text(k, "keyword")) + "</a></li>";
        for (const auto& s : arrayAt(cat, "shops"))
            body += "<li><a href=\"" + htmlEscape(shopBase(text(s, "shop_id"))) + "/page/offerlist.htm\">" +
                    htmlEscape(text(s, "name")) + "</a></li>";
        sendHtml(res, htmlPage("1688", body + "</ul>"));
    }

    // Returns the first entry in `list` whose `key` text equals `value`, or nullptr. A missing
    // list gives nullptr, because arrayAt yields an empty array.
    static const Json* find(const Json& cat, const char* list, const char* key, const std::string& value)
    {
        for (const auto& e : arrayAt(cat, list))
            if (text(e, key) == value)
                return &e;
        return nullptr;
    }

    // Pages are 1-based. For an entry with 3 pages, page 3 returns pages[2], while page 4, page 0
    // or a null entry returns an empty array.
    static Json pageOf(const Json* entry, long page)
    {
        if (!entry || page < 1)
            return Json::array();
        const Json pages = arrayAt(*entry, "pages");
        return page <= static_cast<long>(pages.size()) ? pages[static_cast<size_t>(page - 1)] : Json::array();
    }

    // The number of pages the entry actually serves; 0 for a null entry.
    static long pageCount(const Json* entry) { return entry ? static_cast<long>(arrayAt(*entry, "pages").size()) : 0; }

    // Sends only a shell page; the script fills the list. The requested page is put into sbPage
    // and loaded at once. sbPages starts at 1 until the first answer gives totalPage.
    void searchPage(const std::string& keyword, long page, httplib::Response& res)
    {
        std::string body = style;
        body +=
            "<div class=\"search\">" + htmlEscape(keyword) +
            "</div><div id=\"list\"></div>"
            "<div class=\"next-pagination\"><button type=\"button\" class=\"next-pagination-item prev\">上一页</button>"
            "<span id=\"current\"></span><button type=\"button\" class=\"next-pagination-item "
            "next\">下一页</button></div>"
            "<div id=\"spacer\"></div><script>";
        body += helpers;
        // scriptJson keeps the keyword and data-host URL from closing the script element.
        body += "var sbQuery = " + scriptJson(keyword) + ", sbPage = " + std::to_string(page) +
                ", sbPages = 1;"
                "var sbData = " +
                scriptJson("https://" + context_.host("1688_search_data")) + ";";
        // Each load rewrites the address bar with replaceState, so a reload asks for the page
        // being shown. The next button is disabled when page >= sbPages. The callback
        // "jsonp_<time>" is a plain identifier, so sendJsonp uses it as given.
        body += R"js(
function sbLoad(page) {
  fetch(sbData + '/data/ajax/get_premium_offer_list.json?beginpage=' + page + '&asyncreq=1&keywords='
        + encodeURIComponent(sbQuery) + '&sortType=&descendOrder=&callback=jsonp_' + Date.now())
    .then(function (r) { return r.text(); })
    .then(function (t) {
      var c = sbJsonp(t).data.content;
      sbPage = page;
      sbPages = c.totalPage || 1;
      history.replaceState(null, '', '/page.html?keywords=' + encodeURIComponent(sbQuery) + '&beginpage=' + page);
      document.getElementById('current').textContent = page + '/' + sbPages;
      document.getElementById('list').innerHTML = (c.offerResult || []).map(function (o) {
        return '<div class="offer" data-offerid="' + sbEsc(o.offerid) + '"><div class="title">' + sbMark(o.title)
          + '</div><div class="price">￥' + sbEsc(o.strPriceMoney) + '</div></div>';
      }).join('');
      document.querySelector('.next-pagination-item.next').disabled = page >= sbPages;
    });
}
document.querySelector('.next-pagination-item.next').addEventListener('click', function () {
  if (sbPage < sbPages) sbLoad(sbPage + 1);
});
document.querySelector('.next-pagination-item.prev').addEventListener('click', function () {
  if (sbPage > 1) sbLoad(sbPage - 1);
});
sbLoad(sbPage);
</script>)js";
        sendHtml(res, htmlPage(keyword + " - 1688", body));
    }

    // Wraps each occurrence of the keyword in a red font tag. The next search starts at `at +
    // marked.size()`, just past the inserted mark. With keyword "ab", title "abab" becomes "<font
    // color=red>ab</font>ab" (25 characters of mark), and the search resumes at 25 and wraps the
    // second "ab". An empty keyword is returned unchanged before the loop.
    static std::string markKeyword(const std::string& title, const std::string& keyword)
    {
        if (keyword.empty())
            return title;
        const std::string marked = "<font color=red>" + keyword + "</font>";
        std::string out = title;
        for (auto at = out.find(keyword); at != std::string::npos; at = out.find(keyword, at + marked.size()))
            out.replace(at, keyword.size(), marked);
        return out;
    }

    // The title is marked but not escaped; sbMark on the page escapes it and keeps only the marks.
    // A keyword must match a catalogue keyword exactly, else the answer has no offers.
    void premiumData(const Json& cat, const SiteRequest& r, httplib::Response& res)
    {
        const std::string keyword = r.param("keywords");
        const long page = std::max(1L, std::atol(r.param("beginpage").c_str()));
        const Json* entry = find(cat, "keywords", "keyword", keyword);
        Json offers = Json::array();
        // An offer's offerid is passed through as given, or null when missing. The "zhurong" sales
        // structure is added only when sales text is non-empty.
        for (const auto& o : pageOf(entry, page)) {
            Json e = Json::object();
            e["offerid"] = o.contains("offerid") ? o["offerid"] : Json(nullptr);
            e["title"] = markKeyword(text(o, "title"), keyword);
            e["strPriceMoney"] = text(o, "strPriceMoney");
            if (!text(o, "sales").empty())
                e["zhurong"] = {
                    {"10003", {{"salesDpa", Json::array({Json{{"k", "sales"}, {"v", text(o, "sales")}}})}}}};
            e["attr"] = {{"tradeService", {{"tpCreditUrl", shopBase(text(o, "shop_id")) + "/page/creditdetail.htm"}}}};
            offers.push_back(e);
        }
        Json content = Json::object();
        content["offerResult"] = offers;
        // At least 1, so an unknown keyword still reads "1/1" on the page.
        content["totalPage"] = std::max(1L, pageCount(entry));
        Json body = Json::object();
        body["data"] = {{"content", content}};
        sendJsonp(res, r.param("callback"), body);
    }

    // Json::parse with exceptions off gives a non-object for malformed "data", and then the shop
    // id is empty and the page is 1. pageNo is read as text and lifted to at least 1.
    void shopData(const Json& cat, const SiteRequest& r, httplib::Response& res)
    {
        const Json query = Json::parse(r.param("data"), nullptr, false);
        const std::string shop = query.is_object() ? text(query, "shopId") : std::string();
        const long page = query.is_object() ? std::max(1L, std::atol(text(query, "pageNo").c_str())) : 1;
        const Json* entry = find(cat, "shops", "shop_id", shop);
        Json offers = Json::array();
        long total = 0;
        if (entry)
            for (const auto& p : arrayAt(*entry, "pages"))
                total += static_cast<long>(p.size());
        // A shop may state more pages (and offers) than it serves.
        const long statedPages = entry && entry->contains("stated_pages") ? entry->value("stated_pages", 1L)
                                                                          : std::max(1L, pageCount(entry));
        if (entry && entry->contains("stated_total"))
            total = entry->value("stated_total", total);
        // Only these four keys are copied, and only when the offer has them.
        for (const auto& o : pageOf(entry, page)) {
            Json e = Json::object();
            for (const char* key : {"id", "subject", "consignPrice", "ninetySaleQuantity"})
                if (o.contains(key))
                    e[key] = o[key];
            offers.push_back(e);
        }
        Json body = Json::object();
        body["api"] = "mtop.1688.shop.data.get";
        body["data"] = {
            {"content",
             {{"offerList", offers}, {"paginator", {{"pages", statedPages}, {"pageNo", page}, {"total", total}}}}}};
        body["ret"] = Json::array({"SUCCESS::调用成功"});
        body["v"] = "1.0";
        // A shop may answer its last page late, as a slow platform does.
        if (entry && page >= pageCount(entry))
            if (const long delay = entry->value("last_page_delay_ms", 0L); delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // The sleep holds this listener thread. It applies to every page at or past the last
        // served one. With 2 served pages, pageNo 2 and pageNo 5 both wait, and a shop with no
        // pages waits on every request.
        sendJson(res, body);
    }

    // The script picks the pager buttons by position inside "#bd_1_container_0": [0] is prev and
    // [1] is next, so their order in the markup matters. sbPages comes from the paginator's stated
    // page count, and shopData does not read pageSize.
    void shopPage(const std::string& shop, httplib::Response& res)
    {
        std::string body = style;
        body +=
            "<div class=\"shop-name\">" + htmlEscape(shop) +
            "</div><div id=\"bd_1_container_0\"><div id=\"list\"></div>"
            "<div class=\"pager\"><button type=\"button\" class=\"prev\">上一页</button><span id=\"current\"></span>"
            "<button type=\"button\" class=\"next\">下一页</button></div></div><div id=\"spacer\"></div><script>";
        body += helpers;
        body += "var sbShop = " + scriptJson(shop) +
                ", sbPage = 1, sbPages = 1;"
                "var sbH5 = " +
                scriptJson("https://" + context_.host("1688_h5")) + ";";
        body += R"js(
function sbLoad(page) {
  fetch(sbH5 + '/h5/mtop.1688.shop.data.get/1.0/?jsv=2.7.0&appKey=12574478&t=' + Date.now()
        + '&sign=sandbox&api=mtop.1688.shop.data.get&v=1.0&type=originaljson&dataType=json&data='
        + encodeURIComponent(JSON.stringify({shopId: sbShop, pageNo: page, pageSize: 20})))
    .then(function (r) { return r.json(); })
    .then(function (d) {
      var c = d.data.content;
      sbPage = page;
      sbPages = c.paginator.pages;
      document.getElementById('current').textContent = page + '/' + sbPages;
      document.getElementById('list').innerHTML = c.offerList.map(function (o) {
        return '<div class="offer" data-id="' + sbEsc(o.id) + '"><div class="subject">' + sbEsc(o.subject)
          + '</div><div class="price">￥' + sbEsc(o.consignPrice) + '</div></div>';
      }).join('');
    });
}
var sbButtons = document.querySelectorAll('#bd_1_container_0 button');
sbButtons[0].addEventListener('click', function () { if (sbPage > 1) sbLoad(sbPage - 1); });
sbButtons[1].addEventListener('click', function () { if (sbPage < sbPages) sbLoad(sbPage + 1); });
sbLoad(1);
</script>)js";
        sendHtml(res, htmlPage(shop + " - 1688", body));
    }
};

}  // namespace

// Each call builds a new Site1688 over the shared context.
std::unique_ptr<Site> make1688Site(SiteContext& context) { return std::make_unique<Site1688>(context); }

}  // namespace sandbox
