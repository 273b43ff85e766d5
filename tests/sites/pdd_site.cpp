// Pinduoduo mobile site look-alike (pdd_mobile, pdd_goods): home, login,
// search result pages that carry their first products in window.rawData and
// fetch further pages from /proxy/api/search when scrolled to the end, shop
// pages whose "全部商品" tab fetches /proxy/api/api/turing/mall/query_cat_goods
// page by page while has_more is true, and the verification page.
#include "sites.h"

namespace sandbox {
namespace {

// Same first-match linear scan as the JD site: null for a non-array list or no match.
const Json* findByKey(const Json& list, const char* key, const std::string& value)
{
    if (!list.is_array())
        return nullptr;
    for (const auto& e : list)
        if (text(e, key) == value)
            return &e;
    return nullptr;
}

// A page (0-based) of a list of pages; null when past the end.
const Json* pageOf(const Json* entry, size_t page)
{
    // Each level is checked, so a missing entry, a missing or non-array "pages" or an index past
    // the end gives null; the data handlers ask for page + 1 to decide has_more.
    if (!entry || !entry->contains("pages") || !(*entry)["pages"].is_array() || page >= (*entry)["pages"].size())
        return nullptr;
    return &(*entry)["pages"][page];
}

// Numbers stay numbers: the readers take goods_id, mall_id and sales as JSON text.
Json searchGoodsModel(const Json& g)
{
    // Only keys present in the catalogue are copied, so an absent key stays absent rather than
    // becoming null; thumb_url is always an empty string.
    Json m = Json::object();
    for (const char* key : {"goods_id", "goods_name", "price_info", "sales_tip", "sales", "mall_id"})
        if (g.contains(key))
            m[key] = g[key];
    m["thumb_url"] = "";
    return m;
}

// Camel-cased shape for window.rawData: goodsName and priceInfo become empty strings when missing,
// and mallEntrance.mall_id is null when the product has no mall_id.
Json ssrEntry(const Json& g)
{
    Json e = Json::object();
    if (g.contains("goods_id"))
        e["goodsID"] = g["goods_id"];
    e["goodsName"] = g.value("goods_name", "");
    e["priceInfo"] = g.value("price_info", "");
    if (g.contains("sales_tip"))
        e["salesTip"] = g["sales_tip"];
    e["mallEntrance"] = Json{{"mall_id", g.contains("mall_id") ? g["mall_id"] : Json(nullptr)}};
    return e;
}

// Client script shared by the search and shop pages. sbRender builds nodes with textContent, so
// names are not parsed as HTML. sbAtEnd is true within 4 px of the bottom. sbVerify redirects to
// the verification page with the token and the current path as "from" whenever a response carries
// verify_auth_token.
const char* const listScript = R"js(
function sbRender(list) {
  var box = document.getElementById('goods');
  list.forEach(function (g) {
    var d = document.createElement('div');
    d.className = 'goods';
    d.setAttribute('data-goods-id', g.goods_id);
    var n = document.createElement('div'); n.className = 'goods-name'; n.textContent = g.goods_name; d.appendChild(n);
    var p = document.createElement('span'); p.className = 'goods-price'; p.textContent = '￥' + g.price_info; d.appendChild(p);
    var s = document.createElement('span'); s.className = 'goods-sales'; s.textContent = ' ' + (g.sales_tip || ''); d.appendChild(s);
    box.appendChild(d);
  });
}
function sbAtEnd() {
  return window.innerHeight + window.scrollY >= document.documentElement.scrollHeight - 4;
}
function sbVerify(d) {
  if (!d || !d.verify_auth_token) return false;
  location.href = '/psnl_verification.html?VerifyAuthToken=' + encodeURIComponent(d.verify_auth_token)
    + '&from=' + encodeURIComponent(location.pathname + location.search);
  return true;
}
)js";

// The spacer is taller than the viewport, so even a short list can be scrolled and the end-of-page
// check can fire.
const char* const style = "<style>.goods{min-height:110px;border-bottom:1px solid #eee;padding:6px}"
                          ".goods-name{font-size:15px}.goods-price{color:#e02e24}"
                          "#spacer{height:calc(100vh + 200px)}._1njI2JoX{display:inline-block;padding:8px 12px}"
                          "#status{color:#888;text-align:center;padding:10px}</style>";

class PddSite : public Site {
public:
    using Site::Site;

    bool owns(const std::string& host) const override
    {
        // Both kinds map to the same host name in hostNames, so either comparison matches.
        return host == context_.hostName("pdd_mobile") || host == context_.hostName("pdd_goods");
    }

    void handle(const SiteRequest& r, httplib::Response& res) override
    {
        const Json& cat = context_.catalogue().platform("pdd");
        const std::string& path = r.path();
        if (path == "/" || path.empty()) {
            // While takeStartPageDiversion returns true, the root page redirects to verification
            // with a fixed token instead of showing the home page.
            if (context_.takeStartPageDiversion("pdd")) {
                res.status = 302;
                res.set_header("Location", "/psnl_verification.html?VerifyAuthToken=sandbox-start");
                return;
            }
            return home(cat, res);
        }
        if (path == "/login.html")
            return sendHtml(res, loginPage("拼多多", "/", true));
        if (path == "/search_result.html")
            return searchPage(cat, r.param("search_key"), res);
        if (path == "/proxy/api/search")
            return searchData(cat, r, res);
        if (path == "/mall_page.html")
            return shopPage(r.param("mall_id"), res);
        if (path == "/proxy/api/api/turing/mall/query_cat_goods")
            return shopData(cat, r, res);
        if (path == "/psnl_verification.html")
            return verificationPage(r, res);
        if (path == "/goods.html")
            return sendHtml(res, htmlPage("商品详情", "<h3>商品 " + htmlEscape(r.param("goods_id")) + "</h3>", true));
        sendNotFound(res);
    }

private:
    void home(const Json& cat, httplib::Response& res)
    {
        std::string body = "<h3>拼多多（沙盒）</h3><form action=\"/search_result.html\">"
                           "<input name=\"search_key\" placeholder=\"搜索商品\"><button>搜索</button></form><ul>";
        for (const auto& k : arrayAt(cat, "keywords"))
            body += "<li><a href=\"/search_result.html?search_key=" + htmlEscape(urlEncode(text(k, "keyword"))) +
                    "\">" + htmlEscape(text(k, "keyword")) + "</a></li>";
        for (const auto& s : arrayAt(cat, "shops"))
            body += "<li><a href=\"/mall_page.html?mall_id=" + htmlEscape(text(s, "mall_id")) + "\">店铺 " +
                    htmlEscape(text(s, "name")) + "</a></li>";
        body += "</ul>";
        sendHtml(res, htmlPage("拼多多", body, true));
    }

    void searchPage(const Json& cat, const std::string& keyword, httplib::Response& res)
    {
        // Only the first catalogue page is put into the HTML; later pages come from
        // /proxy/api/search as the user scrolls.
        const Json* first = pageOf(findByKey(arrayAt(cat, "keywords"), "keyword", keyword), 0);
        Json list = Json::array();
        Json shown = Json::array();
        if (first)
            for (const auto& g : *first) {
                list.push_back(ssrEntry(g));
                shown.push_back(g);
            }
        // The same products appear twice: in camel-cased form inside window.rawData and as raw
        // catalogue objects passed straight to sbRender.
        Json raw = {{"stores", {{"store", {{"data", {{"ssrListData", {{"list", list}}}}}}}}}};
        std::string body = style;
        body += "<div class=\"search-bar\">" + htmlEscape(keyword) +
                "</div><div id=\"goods\"></div>"
                "<div id=\"status\"></div><div id=\"spacer\"></div>";
        body += "<script>window.rawData = " + scriptJson(raw) + ";" + listScript;
        // sbPage starts at 1, so the first scroll fetch asks for page 2. sbLoading blocks
        // overlapping fetches, has_more must be exactly true to continue, and a failed fetch
        // clears sbLoading so the next scroll retries.
        body += "var sbQuery = " + scriptJson(keyword) +
                ", sbPage = 1, sbLoading = false, sbMore = true;"
                "sbRender(" +
                scriptJson(shown) +
                ");"
                R"js(
window.addEventListener('scroll', function () {
  if (sbLoading || !sbMore || !sbAtEnd()) return;
  sbLoading = true;
  var next = sbPage + 1;
  fetch('/proxy/api/search?pdduid=0&q=' + encodeURIComponent(sbQuery) + '&page=' + next + '&size=20')
    .then(function (r) { return r.json(); })
    .then(function (d) {
      sbLoading = false;
      if (sbVerify(d)) return;
      sbPage = next;
      var items = d.items || [];
      sbMore = d.has_more === true;
      sbRender(items.map(function (i) { return i.item_data.goods_model; }));
      if (!sbMore) document.getElementById('status').textContent = '没有更多了';
    })
    .catch(function () { sbLoading = false; });
});
</script>)js";
        sendHtml(res, htmlPage(keyword + " - 拼多多", body, true));
    }

    void searchData(const Json& cat, const SiteRequest& r, httplib::Response& res)
    {
        // The verification check comes before any lookup, so while it returns true the reply is
        // error 54001 with a token, and the page script's sbVerify redirects.
        if (context_.takeVerification("pdd"))
            return sendJson(res, Json{{"error_code", 54001}, {"verify_auth_token", "sandbox-verify-token"}});
        // With a keyword of 3 pages: page 2 returns the second page with has_more true, page 3
        // returns has_more false, and page 4 returns no items. Page 0 or missing is treated as 1.
        const long page = std::max(1L, std::atol(r.param("page").c_str()));
        const Json* entry = findByKey(arrayAt(cat, "keywords"), "keyword", r.param("q"));
        const Json* goods = pageOf(entry, static_cast<size_t>(page - 1));
        Json items = Json::array();
        if (goods)
            for (const auto& g : *goods)
                items.push_back(Json{{"item_type", 0}, {"item_data", {{"goods_model", searchGoodsModel(g)}}}});
        const bool more = pageOf(entry, static_cast<size_t>(page)) != nullptr;
        // flip echoes the page number as a string.
        sendJson(res, Json{{"items", items}, {"has_more", more}, {"flip", std::to_string(page)}});
    }

    // The goods list stays hidden until the "全部商品" tab is clicked; only the first click loads page
    // 1 (sbPage == 0), and scrolling loads more only after that and while sbMore holds.
    void shopPage(const std::string& mallId, httplib::Response& res)
    {
        std::string body = style;
        body += "<div class=\"mall-name\">店铺 " + htmlEscape(mallId) +
                "</div>"
                "<div class=\"_2ORs0B1x\"><div class=\"_1njI2JoX\" id=\"tab-home\">首页</div>"
                "<div class=\"_1njI2JoX\" id=\"tab-all\">全部商品</div><div class=\"_1njI2JoX\">分类</div></div>"
                "<div id=\"home\">店铺首页推荐</div><div id=\"goods\" hidden></div><div id=\"status\"></div>"
                "<div id=\"spacer\"></div><script>";
        body += listScript;
        // sbMore starts false, so scrolling before the first load fetches nothing.
        body += "var sbMall = " + scriptJson(mallId) +
                ", sbPage = 0, sbLoading = false, sbMore = false;"
                R"js(
function sbLoad() {
  if (sbLoading) return;
  sbLoading = true;
  var next = sbPage + 1;
  fetch('/proxy/api/api/turing/mall/query_cat_goods?pdduid=0&mall_id=' + encodeURIComponent(sbMall)
        + '&page_no=' + next + '&page_size=20&sort_type=default')
    .then(function (r) { return r.json(); })
    .then(function (d) {
      sbLoading = false;
      if (sbVerify(d)) return;
      sbPage = next;
      sbMore = d.has_more === true;
      sbRender(d.goods_list || []);
      if (!sbMore) document.getElementById('status').textContent = '没有更多了';
    })
    .catch(function () { sbLoading = false; });
}
document.getElementById('tab-all').addEventListener('click', function () {
  document.getElementById('home').hidden = true;
  document.getElementById('goods').hidden = false;
  if (sbPage == 0) sbLoad();
});
window.addEventListener('scroll', function () {
  if (sbPage > 0 && sbMore && sbAtEnd()) sbLoad();
});
</script>)js";
        sendHtml(res, htmlPage("拼多多店铺", body, true));
    }

    void shopData(const Json& cat, const SiteRequest& r, httplib::Response& res)
    {
        // Same verification gate as search; the shop query can be diverted in the same way.
        if (context_.takeVerification("pdd"))
            return sendJson(res, Json{{"error_code", 54001}, {"verify_auth_token", "sandbox-verify-token"}});
        const long page = std::max(1L, std::atol(r.param("page_no").c_str()));
        // The shop is found by mall_id, and pages are 1-based in page_no but 0-based in the
        // catalogue.
        const Json* shop = findByKey(arrayAt(cat, "shops"), "mall_id", r.param("mall_id"));
        const Json* goods = pageOf(shop, static_cast<size_t>(page - 1));
        Json list = Json::array();
        if (goods)
            for (const auto& g : *goods) {
                Json e = Json::object();
                // Shop entries carry only these four keys, without mall_id or sales, unlike the
                // search goods model.
                for (const char* key : {"goods_id", "goods_name", "price_info", "sales_tip"})
                    if (g.contains(key))
                        e[key] = g[key];
                list.push_back(e);
            }
        const bool more = pageOf(shop, static_cast<size_t>(page)) != nullptr;
        sendJson(res, Json{{"goods_list", list}, {"has_more", more}});
    }

    void verificationPage(const SiteRequest& r, httplib::Response& res)
    {
        // The return path comes from the "from" parameter through safeRedirectTarget, with "/" as
        // the fallback.
        const std::string back = safeRedirectTarget(r.param("from"), "/");
        const std::string body = "<h3>安全验证</h3><p>请完成验证后继续浏览</p>"
                                 "<button id=\"verify\" onclick=\"location.href=" +
                                 htmlEscape(scriptJson(back)) + ";\">验证</button>" +
                                 verificationPasser(context_.verificationPassedAfterMs("pdd"));
        sendHtml(res, htmlPage("安全验证", body, true));
    }
};

}  // namespace

std::unique_ptr<Site> makePddSite(SiteContext& context) { return std::make_unique<PddSite>(context); }

}  // namespace sandbox
