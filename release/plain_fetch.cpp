#include "release/plain_fetch.h"

#include "support/http.h"

#include <curl/curl.h>

namespace release {
namespace {

size_t collect(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}  // namespace

std::string fetch_whole_file(std::string_view url)
{
    if (url.empty())
        return {};
    CURL* curl = curl_easy_init();
    if (!curl)
        return {};
    std::string body;
    const std::string address(url);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    support::applyVerifiedTransport(curl, false, 5L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || status < 200 || status > 299)
        return {};
    return body;
}

}  // namespace release
