/*
 * Downloads a whole file over one plain curl GET and returns its body. Every failure, whether an
 * empty address, a curl error, a non-2xx status or an oversized body, gives the same empty string.
 */
#include "release/plain_fetch.h"

#include "support/http.h"

#include <curl/curl.h>

namespace release {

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
    // The timeouts below are set after the shared transport settings, so these limits are the ones
    // that apply to this fetch.
    support::applyVerifiedTransport(curl, false, 5L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Bounded like every request of the programs: a longer body fails.
    support::BoundedBody sink(&body);
    sink.applyTo(curl);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, support::BoundedBody::write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // The status is read before cleanup, because the handle is no longer usable afterwards.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || status < 200 || status > 299)
        return {};
    return body;
}

}  // namespace release
