#pragma once
// The release server's record and the desk's query for it.
#include <array>
#include <string>
#include <string_view>

#include "support/result.h"

namespace release {

// All texts GBK. A member missing from the answer reads as empty text.
struct ReleaseRecord {
    std::string version;               // "Version"
    std::string version_min;           // "Version_min"
    std::string softname;              // "Softname": the product name
    std::string updatatxt;             // "Updatatxt": release notes
    std::string announcement;          // "Announcement", "_" already turned into spaces by the desk
    std::string contact;               // "Contact"
    std::string logo;                  // "Logo": address of an .ico file
    std::array<std::string, 4> ads;    // "Ad1".."Ad4": picture address "|" unused
    std::array<std::string, 5> texts;  // "Text1".."Text5": text "|" unused
    std::string updataurl;             // "Updataurl": the package address
};

// The browser-like header line both programs send.
inline constexpr std::string_view release_user_agent_header =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/63.0.3239.132 "
    "Safari/537.36";
// The user agent of the desk's second attempt.
inline constexpr std::string_view release_curl_user_agent =
    "Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/105.0.0.0 Safari/537.36";

// "https://<host>/Quillan/index.php"; empty for an empty host.
std::string release_url(std::string_view host);
// "type=updata&User=" + account, unchanged.
std::string release_body(std::string_view account);

// UTF-8 answer to GBK with every ASCII and full-width (A1 A1) space removed.
std::string clean_desk_answer(std::string_view utf8_body);

// The desk's query: httpRequest, then once more with a CurlSession when the
// cleaned answer is empty. Returns the cleaned GBK text (empty: no answer).
// Blocks the calling thread.
std::string query_release_desk(std::string_view host, std::string_view account);

// Reads the record's members from GBK JSON text. With `desk_rules` every "_"
// of the announcement becomes a space. Fails when the text is not JSON.
support::Result<ReleaseRecord> parse_release_record(std::string_view text, bool desk_rules);

// The part of an ad text before the first "|"; empty when there is no "|".
std::string shown_part(std::string_view ad_text);

}  // namespace release
