#pragma once
// The products the sandbox serves, read from one JSON file per platform
// (pdd.json, jd.json, taobao.json, 1688.json) in a catalogue folder, so that
// tests and demos can serve catalogues of their own. See README.md for the
// shape of each file.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace sandbox {

using Json = nlohmann::ordered_json;

class Catalogue {
public:
    // Reads the four files; false (with a message) when one is missing or
    // not JSON. Array elements of the form {"generate": {...}} are expanded
    // here, so readers only ever see explicit products.
    bool load(const std::string& dir, std::string* error = nullptr);

    // "pdd", "jd", "taobao" or "1688"; an empty object for any other name.
    const Json& platform(std::string_view name) const;

    // The folder the catalogue was read from.
    const std::string& dir() const { return dir_; }

    // Expands the generators in a value (exposed for tests).
    static Json expand(const Json& value);

private:
    std::string dir_;
    Json pdd_ = Json::object(), jd_ = Json::object(), taobao_ = Json::object(), a1688_ = Json::object();
};

// The folder of the catalogue that ships with the sandbox.
std::string defaultCatalogueDir();

}  // namespace sandbox
