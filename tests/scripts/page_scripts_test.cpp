// The compiled-in page scripts: the names the scrapers ask for, the exact
// texts of the quoted scripts, and the placeholder filling.
#include "desk/platforms/page_scripts.h"

#include <gtest/gtest.h>

namespace {

TEST(PageScripts, EveryScriptIsThereWithoutItsHeaderComment)
{
    // The sixteen names in the order page_script_names() must return them; comparing whole vectors
    // fails on a missing, extra or reordered name.
    const std::vector<std::string> expected = {
        "1688_next_page",     "1688_shop_next_page", "jd_app_id",         "jd_next_page",
        "jd_page_count",      "jd_search_page",      "jd_shop_page",      "pdd_page_list",
        "pdd_shop_tab_click", "taobao_next_page",    "taobao_page_count", "taobao_page_shown",
        "taobao_search_list", "taobao_shop_address", "taobao_shop_list",  "taobao_shop_next_page",
    };
    EXPECT_EQ(desk::page_script_names(), expected);
    for (const auto& name : expected) {
        SCOPED_TRACE(name);
        const std::string text = desk::page_script(name);
        ASSERT_FALSE(text.empty());
        // A script must neither start with a line comment nor end with a newline, so the stored
        // text begins and ends with code.
        EXPECT_NE(text.substr(0, 2), "//");
        EXPECT_NE(text.back(), '\n');
    }
    // An unknown name yields empty text rather than an error, which is why the loop above asserts
    // non-empty text for each listed name.
    EXPECT_EQ(desk::page_script("no_such_script"), "");
}

TEST(PageScripts, QuotedScriptsAreExact)
{
    const std::pair<const char*, const char*> cases[] = {
        {"jd_app_id", "document.getElementById('pageInstance_appId').getAttribute('value');"},
        {"jd_page_count", "document.querySelector('.jPage em').innerText.replace('共','').replace('条记录','');"},
        {"jd_next_page", "document.querySelector('.p-num>.pn-next').click();"},
        {"taobao_shop_next_page", "var dom = document.querySelector('.pagination>.next');    if(dom == null){    "
                                  "dom = document.querySelector('.pagination>.disable');}dom.click();"},
        {"1688_next_page", "document.querySelector('.next-pagination-item.next').click();"},
        {"1688_shop_next_page", "document.querySelectorAll('#bd_1_container_0 button')[1].click();"},
    };
    // Each quoted script must match byte for byte, including the runs of spaces inside the
    // taobao_shop_next_page text.
    for (const auto& [name, text] : cases)
        EXPECT_EQ(desk::page_script(name), text) << name;
}

TEST(PageScripts, PlaceholdersAreFilledAndEscapedForAStringLiteral)
{
    const std::string raw = desk::page_script("taobao_search_list");
    // The raw script carries the placeholder inside single quotes, so filling it puts the value
    // inside a JavaScript string literal.
    ASSERT_NE(raw.find("'%AD_CLICK_HOST%'"), std::string::npos);

    const std::string filled = desk::page_script("taobao_search_list", {{"AD_CLICK_HOST", "click.simba.taobao.com"}});
    // After filling, no %AD_CLICK_HOST% token may remain anywhere in the text.
    EXPECT_EQ(filled.find('%' + std::string("AD_CLICK_HOST%")), std::string::npos);
    EXPECT_NE(filled.find("var adHost = 'click.simba.taobao.com';"), std::string::npos);

    // A hostile setting cannot leave the literal.
    const std::string hostile =
        desk::page_script("taobao_search_list", {{"AD_CLICK_HOST", "x';alert(1);'\\\n</script>"}});
    // Traced: each quote becomes \', the backslash becomes \\, the newline becomes the two
    // characters \n, and the < of </script> becomes \x3c, so the whole value stays one string.
    EXPECT_NE(hostile.find(R"(var adHost = 'x\';alert(1);\'\\\n\x3c/script>';)"), std::string::npos);

    // Unknown keys change nothing; scripts without placeholders stay as they are.
    EXPECT_EQ(desk::page_script("taobao_search_list", {{"OTHER", "y"}}), raw);
    EXPECT_EQ(desk::page_script("jd_next_page", {{"AD_CLICK_HOST", "y"}}), desk::page_script("jd_next_page"));
}

}  // namespace
