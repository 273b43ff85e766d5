/*
 * Asks the release server for the package record and fetches the logo it names. An empty address
 * from release_url ends at once with an empty record; the answer's charset is converted before
 * parsing, and members of a failed parse read as empty.
 */
#include "updater/fetch_release_record.h"

#include "release/plain_fetch.h"
#include "release/release_record.h"
#include "release/settings_file.h"
#include "support/http.h"
#include "support/json.h"
#include "support/text.h"

namespace updater {

std::string package_file_name(std::string_view url)
{
    const auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

UpdaterRecord fetch_release_record(std::string_view host)
{
    UpdaterRecord record;
    const std::string url = release::release_url(host);
    if (url.empty())
        return record;
    const std::string body = support::inetRequest(url, 1, release::release_body(release::updater_account), {}, {},
                                                  release::release_user_agent_header);
    support::JsonDocument doc;
    doc.parse(support::convertCharset(body));  // a failed parse reads as empty members
    record.download_url = doc.getText("Updataurl");
    record.package_name = package_file_name(record.download_url);
    record.product_name = doc.getText("Softname");
    const std::string logo = doc.getText("Logo");
    if (!logo.empty()) {
        record.logo = release::fetch_whole_file(logo);
        // An empty result from the plain fetch falls back to httpRequest under the updater rules.
        if (record.logo.empty()) {
            support::HttpOptions options;
            options.updaterRules = true;
            long status = 0;
            record.logo = support::httpRequest(logo, 0, {}, {}, nullptr, &status, options);
            if (status < 200 || status > 299)  // an error page is no icon
                record.logo.clear();
        }
    }
    return record;
}

}  // namespace updater
