// The sandbox over real loopback HTTP(S): host map, certificates, time
// source, and the data endpoints with the shapes the readers read, parsed
// the way the readers parse them.
#include "sandbox.h"
#include "site.h"

#include "config/hosts.h"
#include "desk/platforms/a1688/a1688_platform.h"
#include "desk/platforms/jd/jd_platform.h"
#include "desk/platforms/pdd/pdd_platform.h"
#include "desk/platforms/taobao/taobao_platform.h"
#include "support/json.h"
#include "support/text.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// The outcome of one fetch: ok is whether libcurl finished the transfer, status the HTTP code (0
// when no response came), error curl's text for its result code, set on success too; headers keeps
// every raw header line, CRLFs included, for searching.
struct Reply {
    long status = 0;
    std::string body;
    std::string headers;
    bool ok = false;
    std::string error;
};

// Serves as both the body and the header callback of libcurl: it appends the chunk to the
// std::string given as user data and returns the full size, since returning less makes curl abort
// the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One request through libcurl, as the desk's own HTTP routines make them:
// the *.localhost name is resolved by curl itself, the certificate checked
// against the CA given (none: the system's).
Reply fetch(const std::string& url, const std::string& ca, bool head = false)
{
    Reply r;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    // NOSIGNAL keeps curl from using signals for its timeouts, which a multithreaded test run
    // needs; NOPROXY "*" keeps any proxy set in the environment from taking the loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // A HEAD request: curl sends HEAD and waits for no body, which is how the time source is
    // probed.
    if (head)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // An empty ca leaves curl on its default trust store; a path such as "/dev/null" gives it an
    // empty file, so no root is trusted.
    if (!ca.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    const CURLcode code = curl_easy_perform(curl);
    r.ok = code == CURLE_OK;
    r.error = curl_easy_strerror(code);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(curl);
    return r;
}

// One sandbox serves every test of the suite: it is started once in SetUpTestSuite and deleted in
// TearDownTestSuite, so settings such as armed verifications or pass delays carry from one test to
// the next, and a test that changes them has to put them back.
class SandboxSites : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        box = new sandbox::Sandbox;
        ASSERT_TRUE(box->start({})) << box->error();
    }
    static void TearDownTestSuite()
    {
        delete box;
        box = nullptr;
    }
    static Reply get(const char* kind, const std::string& path) { return fetch(box->url(kind, path), box->caPath()); }
    // map::at throws std::out_of_range for a kind the map lacks, which fails the test that asked.
    static std::string host(const char* kind) { return box->hostMap().at(kind); }
    // The body as a reader gets it: GBK, parsed into a JsonDocument.
    static support::JsonDocument parse(const std::string& utf8Json)
    {
        // The sandbox answers in UTF-8 but the readers receive GBK, so the body is converted first
        // and the expected Chinese text below goes through gbk() the same way; the first 200
        // characters are printed when parsing fails.
        support::JsonDocument d;
        EXPECT_TRUE(d.parse(support::toGbk(utf8Json))) << utf8Json.substr(0, 200);
        return d;
    }
    static std::string gbk(const std::string& utf8) { return support::toGbk(utf8); }
    // The member's serialised form, used for numbers and booleans: 310006 gives "310006" and true
    // gives "true"; the tests expect "" where the member is absent.
    static std::string id(const support::JsonDocument& d, const std::string& path)
    {
        return d.member(path).serialise();
    }

    static sandbox::Sandbox* box;
};

// Set in SetUpTestSuite and put back to null after the suite deletes the sandbox.
sandbox::Sandbox* SandboxSites::box = nullptr;

TEST_F(SandboxSites, HostMapPutsEveryKindOnALoopbackNameAndRoundTripsThroughHostsIni)
{
    // Every kind the desk reaches must be present: time_source and jd_item are served over plain
    // HTTP, so their names end in the HTTP port, and all others end in the HTTPS port;
    // release_server stays out of the map.
    const auto map = box->hostMap();
    for (const auto kind : {config::kind::time_source,
                            config::kind::pdd_mobile,
                            config::kind::pdd_goods,
                            config::kind::jd_main,
                            config::kind::jd_item,
                            config::kind::jd_shop,
                            config::kind::jd_search,
                            config::kind::taobao_main_web,
                            config::kind::taobao_main,
                            config::kind::taobao_login,
                            config::kind::taobao_search,
                            config::kind::taobao_item,
                            config::kind::taobao_store,
                            config::kind::taobao_h5,
                            config::kind::taobao_ad_click,
                            config::kind::a1688_search,
                            config::kind::a1688_search_data,
                            config::kind::a1688_h5,
                            config::kind::a1688_main_domain,
                            config::kind::a1688_main_web,
                            config::kind::a1688_login,
                            config::kind::a1688_landing,
                            config::kind::a1688_offer_detail,
                            config::kind::a1688_shop_domain}) {
        SCOPED_TRACE(std::string(kind));
        const auto it = map.find(std::string(kind));
        ASSERT_NE(it, map.end());
        const bool plain = kind == config::kind::time_source || kind == config::kind::jd_item;
        const std::string port = ":" + std::to_string(plain ? box->httpPort() : box->httpsPort());
        EXPECT_TRUE(it->second.ends_with(".localhost" + port)) << it->second;
    }
    EXPECT_EQ(map.count("release_server"), 0u);

    // The written ini is loaded back into the global host table; resetHosts runs before loading so
    // only the file's entries count, and after so the table loaded here does not carry into later
    // tests.
    const std::string ini = box->workDir() + "/hosts-test.ini";
    ASSERT_TRUE(box->writeHostsIni(ini));
    config::resetHosts();
    ASSERT_TRUE(config::loadHostsFile(ini));
    for (const auto& [kind, value] : map)
        EXPECT_EQ(config::host(kind), value) << kind;
    config::resetHosts();
}

TEST_F(SandboxSites, CertificatesAreTrustedThroughTheSandboxCaOnlyAndTheSpkiHashIsTheLeafs)
{
    // A plain request to the start page proves the chain: curl checks the leaf against the sandbox
    // CA and against the pdd_mobile host name.
    const Reply trusted = get("pdd_mobile", "/");
    EXPECT_TRUE(trusted.ok) << trusted.error;
    EXPECT_EQ(trusted.status, 200);
    // Shop sub-hosts are covered by the leaf as well.
    EXPECT_TRUE(
        fetch("https://shop101.taobao.com.localhost:" + std::to_string(box->httpsPort()) + "/?search=y", box->caPath())
            .ok);
    // Without the sandbox CA the peer is refused.
    EXPECT_FALSE(fetch(box->url("pdd_mobile", "/"), "/dev/null").ok);

    // The hash Chromium's --ignore-certificate-errors-spki-list takes is base64 of the SHA-256 of
    // the leaf's DER SubjectPublicKeyInfo; it is recomputed here from the leaf PEM and compared
    // with spkiSha256().
    FILE* f = std::fopen(box->certPath().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    X509* leaf = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(leaf, nullptr);
    unsigned char* der = nullptr;
    // With der null, i2d allocates the buffer itself; it is released with OPENSSL_free below.
    const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(leaf), &der);
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(der, static_cast<size_t>(len), digest, &n, EVP_sha256(), nullptr);
    // 32 digest bytes encode to 44 base64 characters plus a terminator, well within 64; zeroing
    // the buffer keeps it a C string in any case.
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, static_cast<int>(n));
    OPENSSL_free(der);
    X509_free(leaf);
    EXPECT_EQ(box->spkiSha256(), reinterpret_cast<char*>(b64));
}

TEST_F(SandboxSites, TimeSourceAnswersHeadWithADateOverPlainHttp)
{
    // HEAD over plain http with no CA: the time source is read only for its Date header.
    const Reply r = fetch(box->url("time_source", "/"), "", true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(box->url("time_source", "/").starts_with("http://"));
    // The value runs from "Date:" to the CRLF that ends the line; the HTTP date format always ends
    // in " GMT".
    const std::string date = support::textBetween(r.headers, "Date:", "\r\n");
    EXPECT_TRUE(date.ends_with(" GMT")) << r.headers;
}

TEST_F(SandboxSites, PinduoduoSearchAndShopGoodsHaveTheReadersShapes)
{
    // q is the percent-encoded UTF-8 keyword; page 2 in the shipped catalogue holds three
    // products, and page 4 lies past its last page.
    const Reply search = get("pdd_mobile", "/proxy/api/search?pdduid=0&q=%E6%89%8B%E6%9C%BA%E5%A3%B3&page=2");
    auto d = parse(search.body);
    ASSERT_EQ(d.count("items"), 3);
    // Paths mix bracket and dot steps; the reader-shaped goods_model object sits under each item's
    // item_data.
    const std::string p = "items[0]['item_data']['goods_model']";
    EXPECT_EQ(id(d, p + "['goods_id']"), "310006");
    EXPECT_EQ(d.getText(p + "['goods_name']"), gbk("磁吸手机壳 支持无线充"));
    EXPECT_EQ(d.getText(p + "['price_info']"), "19.9");
    EXPECT_EQ(id(d, p + ".sales"), "56000");
    EXPECT_EQ(id(d, p + "['mall_id']"), "640004");
    // A product without a sales figure: the reader substitutes "0".
    EXPECT_EQ(id(d, "items[2]['item_data']['goods_model'].sales"), "");
    // Past the last page: no items.
    EXPECT_EQ(
        parse(get("pdd_mobile", "/proxy/api/search?pdduid=0&q=%E6%89%8B%E6%9C%BA%E5%A3%B3&page=4").body).count("items"),
        0);

    // The shop listing serves 20 goods a page: page 1 is full with has_more true, page 3 holds the
    // last 3 with has_more false, and sales_tip is empty text for a product without one.
    const std::string shop = "/proxy/api/api/turing/mall/query_cat_goods?pdduid=0&mall_id=641234567&page_no=";
    auto first = parse(get("pdd_mobile", shop + "1").body);
    EXPECT_EQ(first.count("['goods_list']"), 20);
    EXPECT_EQ(id(first, "['has_more']"), "true");
    EXPECT_EQ(id(first, "['goods_list'][0]['goods_id']"), "330001");
    EXPECT_EQ(first.getText("['goods_list'][0]['sales_tip']"), gbk("已拼100件"));
    auto last = parse(get("pdd_mobile", shop + "3").body);
    EXPECT_EQ(last.count("['goods_list']"), 3);
    EXPECT_EQ(id(last, "['has_more']"), "false");
    EXPECT_EQ(last.getText("['goods_list'][1]['sales_tip']"), "");
}

TEST_F(SandboxSites, TaobaoPagingAndRecommendResponsesUnwrapAsTheReaderDoes)
{
    // JSONP is unwrapped by taking the text between "({" and "})" and putting the outer braces
    // back, so "jsonp101({...})" gives "{...}"; this needs the first "})" in the body to be the
    // closing one.
    const auto unwrap = [](const std::string& body) { return "{" + support::textBetween(body, "({", "})") + "}"; };
    const Reply paging = get(
        "taobao_search", "/search?data-key=s&data-value=0&ajax=true&callback=jsonp101&q=%E8%BF%9E%E8%A1%A3%E8%A3%99");
    // The callback name from the query comes back unchanged, since it passes sendJsonp's check.
    ASSERT_TRUE(paging.body.starts_with("jsonp101("));
    auto d = parse(unwrap(paging.body));
    ASSERT_EQ(d.count("mods.itemlist.data.auctions"), 4);
    EXPECT_EQ(d.getText("mods.itemlist.data.auctions[0].nid"), "726679175879");
    EXPECT_EQ(d.getText("mods.itemlist.data.auctions[0].title"), gbk("夏季碎花<span class=H>连衣裙</span> 收腰显瘦"));
    EXPECT_EQ(d.getText("mods.itemlist.data.auctions[0]['view_price']"), "89.00");
    const std::string link = d.getText("mods.itemlist.data.auctions[0].shopLink");
    // rfind finds the last "appUid=" and 7 is its length, so what follows is the shop's user id.
    EXPECT_EQ(link.substr(link.rfind("appUid=") + 7), "2201234567");
    // The advertisement names no appUid; the product without sales has empty text.
    EXPECT_EQ(d.getText("mods.itemlist.data.auctions[1].shopLink").find("appUid="), std::string::npos);
    EXPECT_EQ(d.getText("mods.itemlist.data.auctions[3]['view_sales']"), "");

    // data is the percent-encoded JSON object with q and page that the h5 endpoint reads.
    const Reply h5 =
        get("taobao_h5",
            "/h5/mtop.relationrecommend.wirelessrecommend.recommend/2.0/"
            "?jsv=2.6.2&appKey=1&callback=mtopjsonp2&data=%7B%22q%22%3A%22%E8%A1%AC%E8%A1%AB%22%2C%22page%22%3A1%7D");
    auto r = parse(unwrap(h5.body));
    ASSERT_EQ(r.count("data.itemsArray"), 3);
    EXPECT_EQ(r.getText("data.itemsArray[0]['item_id']"), "728800000001");
    EXPECT_EQ(r.getText("data.itemsArray[0].price"), "79.00");
    EXPECT_EQ(r.getText("data.itemsArray[0].realSales"), gbk("5000+人付款"));
    EXPECT_EQ(r.getText("data.itemsArray[0].userId"), "1101234567");
    EXPECT_EQ(r.getText("data.itemsArray[1].userId"), "");
}

TEST_F(SandboxSites, A1688PremiumListSurvivesTheRewrapAndShopDataCarriesItsPageCount)
{
    const Reply premium =
        get("1688_search_data",
            "/data/ajax/get_premium_offer_list.json?beginpage=1&keywords=%E4%BF%9D%E6%B8%A9%E6%9D%AF&callback=jsonp_1");
    // The premium list is cut from after "({\"data\":{" to the first "})", and the removed prefix
    // and one closing brace are put back, rebuilding {"data":{...}}.
    const std::string json = "{\"data\":{" + support::textBetween(premium.body, "({\"data\":{", "})") + "}";
    auto d = parse(json);
    ASSERT_EQ(d.count("data.content.offerResult"), 3);
    const std::string p = "data.content.offerResult[0]";
    EXPECT_EQ(d.getText(p + ".offerid"), "612345678901");
    EXPECT_EQ(d.getText(p + ".title"), gbk("不锈钢<font color=red>保温杯</font> 500ml 定制logo"));
    EXPECT_EQ(d.getText(p + ".strPriceMoney"), "12.50");
    EXPECT_EQ(d.getText(p + ".zhurong['10003'].salesDpa[0].v"), gbk("成交2.3万+件"));
    // The shop id is the sub-host of the credit link, between "//" and "." plus the shop domain's
    // host, which carries the port.
    EXPECT_EQ(
        support::textBetween(d.getText(p + ".attr.tradeService.tpCreditUrl"), "//", "." + host("1688_shop_domain")),
        "shop1480697891346");
    EXPECT_EQ(d.getText("data.content.offerResult[2].zhurong['10003'].salesDpa[0].v"), "");

    // pageNo 3 is the last page of shop1480697891346, so it holds 2 offers; ninetySaleQuantity is
    // "0" where the figure is zero and empty where absent.
    const Reply shop =
        get("1688_h5", "/h5/mtop.1688.shop.data.get/1.0/"
                       "?jsv=2.7.0&data=%7B%22shopId%22%3A%22shop1480697891346%22%2C%22pageNo%22%3A3%7D");
    auto s = parse(shop.body);
    EXPECT_EQ(s.getText("data.content.paginator.pages"), "3");
    ASSERT_EQ(s.count("data.content.offerList"), 2);
    EXPECT_EQ(s.getText("data.content.offerList[0].id"), "650000041");
    EXPECT_EQ(s.getText("data.content.offerList[0].subject"), gbk("源头工厂尾货甲"));
    EXPECT_EQ(s.getText("data.content.offerList[0].consignPrice"), "3.30");
    EXPECT_EQ(s.getText("data.content.offerList[0].ninetySaleQuantity"), "0");
    EXPECT_EQ(s.getText("data.content.offerList[1].ninetySaleQuantity"), "");
}

TEST_F(SandboxSites, VerificationIsArmedOverHttpAndDivertsOnlyTheNextRequests)
{
    // Arming goes through the sandbox's own /__sandbox/verify path on a site host, for one
    // diversion: the next search gets the verification answer, with no items and a
    // verify_auth_token, and the one after is served normally.
    ASSERT_EQ(get("pdd_mobile", "/__sandbox/verify?platform=pdd&times=1").status, 200);
    const std::string path = "/proxy/api/search?pdduid=0&q=%E6%89%8B%E6%9C%BA%E5%A3%B3&page=2";
    auto diverted = parse(get("pdd_mobile", path).body);
    EXPECT_EQ(diverted.count("items"), 0);
    EXPECT_NE(diverted.getText("verify_auth_token"), "");
    EXPECT_EQ(parse(get("pdd_mobile", path).body).count("items"), 3);

    // Armed directly this time: the 1688 shop page answers with a 302 whose Location leads to the
    // _____tmd_____ report page with its x5secdata query.
    box->armVerification("1688", 1);
    const Reply shop =
        fetch("https://shopcupfactory." + host("1688_shop_domain") + "/page/offerlist.htm", box->caPath());
    EXPECT_EQ(shop.status, 302);
    EXPECT_NE(shop.headers.find("/page/offerlist.htm/_____tmd_____/report?x5secdata="), std::string::npos);

    // A verification page waits for its button unless it is to be passed by itself.
    const std::string report =
        "https://shopcupfactory." + host("1688_shop_domain") + "/page/offerlist.htm/_____tmd_____/report";
    const std::string pddPage = "/psnl_verification.html?VerifyAuthToken=t&from=%2F";
    // Without a pass delay neither page carries a setTimeout; with one, the script clicks the
    // button after that many milliseconds, and 0 puts each platform back so the shared sandbox is
    // left as found.
    EXPECT_EQ(fetch(report, box->caPath()).body.find("setTimeout"), std::string::npos);
    EXPECT_EQ(get("pdd_mobile", pddPage).body.find("setTimeout"), std::string::npos);
    box->passVerificationsAfter("1688", 1500);
    box->passVerificationsAfter("pdd", 700);
    EXPECT_NE(fetch(report, box->caPath()).body.find("click(); }, 1500)"), std::string::npos);
    EXPECT_NE(get("pdd_mobile", pddPage).body.find("click(); }, 700)"), std::string::npos);
    box->passVerificationsAfter("1688", 0);
    box->passVerificationsAfter("pdd", 0);
    EXPECT_EQ(fetch(report, box->caPath()).body.find("setTimeout"), std::string::npos);
}

TEST(SandboxCatalogue, GeneratorsExpandAndOtherCataloguesCanBeServed)
{
    // A generate entry is replaced by count copies of its template: {n} counts from 1 and {id}
    // from first, and a string that is only "{id}" becomes the number itself, so ids 10 and 11
    // follow the plain entry.
    const auto expanded = sandbox::Catalogue::expand(sandbox::Json::parse(
        R"({"p":[{"a":1},{"generate":{"count":2,"first":10,"template":{"id":"{id}","t":"n{n}-{id}"}}}]})"));
    EXPECT_EQ(expanded.dump(), R"({"p":[{"a":1},{"id":10,"t":"n1-10"},{"id":11,"t":"n2-11"}]})");

    // An empty catalogue folder makes start fail, and the error names the missing pdd.json.
    const auto dir = std::filesystem::temp_directory_path() / "tarnwick-sandbox-catalogue-test";
    std::filesystem::create_directories(dir);
    sandbox::Sandbox missing;
    // Options is filled in order, catalogueDir then workDir; each sandbox here gets its own
    // workDir for its certificates.
    EXPECT_FALSE(missing.start({dir.string(), (dir / "work1").string()}));
    EXPECT_NE(missing.error().find("pdd.json"), std::string::npos) << missing.error();

    // The other platforms may be empty objects; pdd's one keyword has an empty first page and one
    // product on the second.
    for (const char* name : {"jd.json", "taobao.json", "1688.json"})
        std::ofstream(dir / name) << "{}";
    std::ofstream(dir / "pdd.json")
        << R"({"keywords":[{"keyword":"x","pages":[[],[{"goods_id":7,"goods_name":"g","price_info":"1"}]]}]})";
    sandbox::Sandbox own;
    ASSERT_TRUE(own.start({dir.string(), (dir / "work2").string()})) << own.error();
    // Page 2 answers with that product alone, filled out with item_type 0 and an empty thumb_url,
    // plus has_more false and flip "2".
    const Reply r = fetch(own.url("pdd_mobile", "/proxy/api/search?pdduid=0&q=x&page=2"), own.caPath());
    EXPECT_EQ(
        r.body,
        R"({"items":[{"item_type":0,"item_data":{"goods_model":{"goods_id":7,"goods_name":"g","price_info":"1","thumb_url":""}}}],"has_more":false,"flip":"2"})");
    own.stop();
    std::filesystem::remove_all(dir);
}

TEST(SandboxPorts, AStartAgainKeepsItsPortsAndAHeldPortIsNotShared)
{
    // The process id keeps concurrent runs apart, and the folder is cleared first so no ports file
    // from an earlier run is read.
    const auto dir = std::filesystem::temp_directory_path() / ("tarnwick-sandbox-ports-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string kept = (dir / "data" / "sandbox-ports.ini").string();  // its folder is made
    int https = 0, http = 0;
    {
        // The block ends this first sandbox before the second one starts on the same data folder.
        sandbox::Sandbox first;
        ASSERT_TRUE(first.start(sandbox::deskOptions((dir / "data").string()))) << first.error();
        https = first.httpsPort();
        http = first.httpPort();
        std::ifstream in(kept);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // The ports file holds exactly two lines, https first, each ending in a newline.
        EXPECT_EQ(text, "https=" + std::to_string(https) + "\nhttp=" + std::to_string(http) + "\n");
    }
    // Started again on the same data folder: the same addresses, so the
    // same product links.
    sandbox::Sandbox again;
    ASSERT_TRUE(again.start(sandbox::deskOptions((dir / "data").string()))) << again.error();
    EXPECT_EQ(again.httpsPort(), https);
    EXPECT_EQ(again.httpPort(), http);
    EXPECT_EQ(again.hostMap().at("jd_main"), "www.jd.com.localhost:" + std::to_string(https));
    // time_source is on the plain port, so this HEAD also shows the kept HTTP port answers.
    EXPECT_EQ(fetch(again.url("time_source", "/"), again.caPath(), true).status, 200);

    // While it listens, a second sandbox asking for the same ports gets
    // others rather than a share of them (which would split the requests).
    sandbox::Options second = sandbox::deskOptions((dir / "data").string());
    // A separate workDir keeps the second sandbox's certificates apart; it reads the same ports
    // file, finds those ports held and takes others.
    second.workDir = (dir / "work").string();
    sandbox::Sandbox other;
    ASSERT_TRUE(other.start(second)) << other.error();
    EXPECT_NE(other.httpsPort(), https);
    EXPECT_NE(other.httpPort(), http);
    // The first sandbox still answers after the second has started.
    EXPECT_EQ(fetch(again.url("time_source", "/"), again.caPath(), true).status, 200);
    other.stop();
    again.stop();
    std::filesystem::remove_all(dir);
}

TEST(SandboxRedirects, OnlySandboxHostsAndLocalPathsAreFollowed)
{
    // Kept: absolute http(s) links whose host, with the port dropped, ends in ".localhost" and
    // holds no '@' or '\', and paths starting with a single '/'. Everything else gets the
    // fallback: a real host, ".localhost" only in the path, a host that merely contains
    // ".localhost", a scheme-relative "//" link, another scheme and the empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.taobao.com.localhost:4431/", "https://www.taobao.com.localhost:4431/"},
        {"http://x.localhost/p?q=1", "http://x.localhost/p?q=1"},
        {"/search_result.html?search_key=a", "/search_result.html?search_key=a"},
        {"https://www.taobao.com/", "/fallback"},
        {"https://evil.example/.localhost", "/fallback"},
        {"https://user@x.localhost.evil.example/", "/fallback"},
        {"//evil.example/", "/fallback"},
        {"javascript:alert(1)", "/fallback"},
        {"", "/fallback"},
    };
    for (const auto& [target, expected] : cases)
        EXPECT_EQ(sandbox::safeRedirectTarget(target, "/fallback"), expected) << target;
}

}  // namespace

TEST(SandboxCatalogue, EmptyAndShortShopsAndVerificationsEveryNPages)
{
    const auto dir = std::filesystem::temp_directory_path() / "tarnwick-sandbox-short-test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A catalogue built for edge cases: pdd diverts every third data page and passes its
    // verification after 900 ms, jd has an empty shop and one stating 200 products while holding
    // one, and the taobao and 1688 shops state more pages than they hold.
    std::ofstream(dir / "pdd.json") << R"({"verify_every_pages": 3, "verification_passed_after_ms": 900,
        "keywords":[{"keyword":"x","pages":[[],[{"goods_id":7,"goods_name":"g","price_info":"1"}]]}]})";
    std::ofstream(dir / "jd.json") << R"({"shops":[{"shop_id":"1","app_id":"11","name":"空","products":[]},
        {"shop_id":"2","app_id":"22","name":"短","stated_total":200,"products":[{"sku":5,"title":"t","price":"1","commit":"1"}]}]})";
    std::ofstream(dir / "taobao.json")
        << R"({"shops":[{"app_uid":"9","host":"shopshort","name":"短","counter":"page-info",
        "stated_pages":5,"pages":[[{"id":"1","title":"t","price":"1"}]]}]})";
    std::ofstream(dir / "1688.json")
        << R"({"shops":[{"shop_id":"shopshort","name":"短","stated_pages":4,"stated_total":80,
        "pages":[[{"id":1,"subject":"s","consignPrice":"1"}]]}]})";
    sandbox::Sandbox box;
    ASSERT_TRUE(box.start({dir.string(), (dir / "work").string()})) << box.error();
    auto body = [&](const std::string& url) { return fetch(url, box.caPath()).body; };

    // JD shop pages are addressed by app_id (11, 22), not shop_id; the record count comes from
    // stated_total, and an empty shop without one shows 0.
    EXPECT_NE(
        body(box.url("jd_shop", "/view_search-11-1-1-0-0-0-0-1-1-60.html?isGlobalSearch=0&other=")).find("共0条记录"),
        std::string::npos);
    const std::string shortJd =
        body(box.url("jd_shop", "/view_search-22-2-2-0-0-0-0-1-1-60.html?isGlobalSearch=0&other="));
    EXPECT_NE(shortJd.find("共200条记录"), std::string::npos);
    // find and rfind agree only when jSubObject occurs once, that is, when one product is
    // rendered.
    EXPECT_EQ(shortJd.find("jSubObject"), shortJd.rfind("jSubObject")) << "one product served";
    // The taobao counter shows the page over stated_pages, here 1/5.
    EXPECT_NE(body("https://shopshort." + box.hostMap().at("taobao_main") + "/?search=y&pageNo=1").find("1/5"),
              std::string::npos);
    auto paginator = sandbox::Json::parse(body(box.url(
        "1688_h5",
        "/h5/mtop.1688.shop.data.get/1.0/?jsv=2.7.0&data=%7B%22shopId%22%3A%22shopshort%22%2C%22pageNo%22%3A1%7D")));
    // stated_pages and stated_total pass straight into the paginator, whatever the pages actually
    // hold.
    EXPECT_EQ(paginator["data"]["content"]["paginator"]["pages"], 4);
    EXPECT_EQ(paginator["data"]["content"]["paginator"]["total"], 80);

    // Every third Pinduoduo data page is diverted; 1688 has no setting here.
    std::string diverted;
    // This sandbox's page counter starts fresh, so requests 3 and 6 of the six are diverted.
    for (int i = 1; i <= 6; ++i) {
        const bool verify =
            body(box.url("pdd_mobile", "/proxy/api/search?pdduid=0&q=x&page=2")).find("verify_auth_token") !=
            std::string::npos;
        diverted += verify ? "V" : ".";
    }
    EXPECT_EQ(diverted, "..V..V");
    // Its verification page passes itself as the catalogue says; 1688's waits for a click.
    EXPECT_NE(body(box.url("pdd_mobile", "/psnl_verification.html?VerifyAuthToken=t&from=%2F")).find("}, 900)"),
              std::string::npos);
    // 1688 has no verification_passed_after_ms in this catalogue, so its page waits for a click.
    EXPECT_EQ(
        body("https://shopshort." + box.hostMap().at("1688_shop_domain") + "/page/offerlist.htm/_____tmd_____/report")
            .find("setTimeout"),
        std::string::npos);
}
