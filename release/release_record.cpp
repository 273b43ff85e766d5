/*
 * Builds the release server's address and POST body, fetches its answer, and parses the JSON into
 * a ReleaseRecord. The answer is converted from UTF-8 to the desk's GBK encoding and stripped of
 * spaces before parsing. The query tries support::httpRequest first and uses a CurlSession with
 * another user agent only when that gives nothing usable.
 */
#include "release/release_record.h"

#include "support/http.h"
#include "support/json.h"
#include "support/text.h"

namespace release {

std::string release_url(std::string_view host)
{
    if (host.empty())
        return {};
    // An empty host gives an empty address, which query_release_desk treats as nothing to ask.
    return "https://" + std::string(host) + "/Quillan/index.php";
}

std::string release_body(std::string_view account) { return "type=updata&User=" + std::string(account); }

std::string clean_desk_answer(std::string_view utf8_body)
{
    if (utf8_body.empty())
        return {};
    const std::string gbk = support::convertCharset(utf8_body);
    // Space and the listed two-byte sequence are removed everywhere in the text, inside JSON
    // values as well.
    return support::replaceMany(gbk, {{" ", ""}, {"\xA1\xA1", ""}});
}

std::string query_release_desk(std::string_view host, std::string_view account)
{
    const std::string url = release_url(host);
    if (url.empty())
        return {};
    const std::string body = release_body(account);
    std::string text = clean_desk_answer(support::httpRequest(url, 1, body, release_user_agent_header));
    // An empty text after cleaning, from no answer or an empty body, triggers the second attempt
    // below.
    if (!text.empty())
        return text;

    support::CurlSession session;
    session.open("POST", url);
    session.addHeader("User-Agent", release_curl_user_agent);
    session.send(body);
    return clean_desk_answer(session.responseBody());
}

support::Result<ReleaseRecord> parse_release_record(std::string_view text, bool desk_rules)
{
    support::JsonDocument doc;
    if (!doc.parse(text))
        return support::failure("the release record is not JSON");
    ReleaseRecord record;
    record.version = doc.getText("Version");
    record.version_min = doc.getText("Version_min");
    record.softname = doc.getText("Softname");
    record.updatatxt = doc.getText("Updatatxt");
    record.announcement = doc.getText("Announcement");
    // With the desk's rules, underscores in the announcement become spaces.
    if (desk_rules)
        record.announcement = support::replaceMany(record.announcement, {{"_", " "}});
    record.contact = doc.getText("Contact");
    record.logo = doc.getText("Logo");
    // The keys are numbered from 1, so slot 0 holds "Ad1" and slot 4 of texts holds "Text5".
    for (std::size_t i = 0; i < record.ads.size(); ++i)
        record.ads[i] = doc.getText("Ad" + std::to_string(i + 1));
    for (std::size_t i = 0; i < record.texts.size(); ++i)
        record.texts[i] = doc.getText("Text" + std::to_string(i + 1));
    record.updataurl = doc.getText("Updataurl");
    return record;
}

std::string shown_part(std::string_view ad_text)
{
    // A "|" byte can also be the second half of a GBK character.
    for (std::size_t i = 0; i < ad_text.size(); ++i) {
        const auto c = static_cast<unsigned char>(ad_text[i]);
        // A byte from 0x81 to 0xFE starts a two-byte GBK character, and its second byte is skipped
        // so it cannot be taken for "|". For example, "pic.png|note" gives "pic.png".
        if (c >= 0x81 && c <= 0xFE && i + 1 < ad_text.size()) {
            ++i;
            continue;
        }
        if (c == '|')
            return std::string(ad_text.substr(0, i));
    }
    // A text with no separator shows nothing.
    return {};
}

}  // namespace release
