#pragma once
// The updater's question to the release server.
#include <string>
#include <string_view>

namespace updater {

// Texts are GBK; logo holds the bytes of an .ico file (possibly empty).
struct UpdaterRecord {
    std::string download_url;  // "Updataurl"
    std::string package_name;  // text after the last "/" of the address
    std::string product_name;  // "Softname"
    std::string logo;
};

// "https://<host>/Quillan/index.php" with inetRequest (certificates
// verified), then the logo with a plain GET, falling back to httpRequest.
// Blocks the calling thread. An empty host or answer gives an empty record.
UpdaterRecord fetch_release_record(std::string_view host);

// The package file name of a download address.
std::string package_file_name(std::string_view url);

}  // namespace updater
