/*
 * Reads four per-platform JSON files from one folder and keeps each as an ordered JSON object.
 * readFile reads a file whole, parses it without exceptions, rejects anything but an object, then
 * runs expand, which rewrites every array element of the form {"generate": {...}} into the
 * products its template makes. load reads all four into locals before touching the members, so a
 * failed load keeps whatever catalogue was held before. platform hands out references to these
 * members, or to one shared empty object for an unknown name.
 */
#include "catalogue.h"

#include <fstream>
#include <sstream>

#ifndef TARNWICK_SANDBOX_CATALOGUE
// An empty folder name when the build defines none.
#define TARNWICK_SANDBOX_CATALOGUE ""
#endif

namespace sandbox {
namespace {

std::string replaceAll(std::string text, std::string_view from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not replaced again; replaceAll("{n}-{n}", "{n}", "7") gives "7-7".
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// {"generate": {"count": N, "first": F, "template": {...}}}: N objects made
// from the template; in its strings "{n}" is the 1-based number and "{id}"
// is F + n - 1; a string that is exactly "{id}" or "{n}" becomes a number.
Json fill(const Json& tmpl, long n, long id)
{
    // With first 100 and n 2, id is 101: "p{id}-{n}" becomes "p101-2", while the bare string
    // "{id}" becomes the number 101.
    if (tmpl.is_string()) {
        const auto& s = tmpl.get_ref<const std::string&>();
        if (s == "{id}")
            return id;
        if (s == "{n}")
            return n;
        return replaceAll(replaceAll(s, "{n}", std::to_string(n)), "{id}", std::to_string(id));
    }
    // Objects are filled key by key; arrays and other values come back unchanged, so a generator
    // nested in a template's array is not expanded.
    if (tmpl.is_object()) {
        Json out = Json::object();
        for (auto it = tmpl.begin(); it != tmpl.end(); ++it)
            out[it.key()] = fill(it.value(), n, id);
        return out;
    }
    return tmpl;
}

bool readFile(const std::string& path, Json& out, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // The non-throwing parse yields a discarded value on bad JSON, caught by the next check.
    out = Json::parse(ss.str(), nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        if (error)
            *error = path + " is not a JSON object";
        return false;
    }
    out = Catalogue::expand(out);
    return true;
}

}  // namespace

Json Catalogue::expand(const Json& value)
{
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = expand(it.value());
        return out;
    }
    if (!value.is_array())
        return value;
    Json out = Json::array();
    for (const auto& e : value) {
        // Only a one-key object whose "generate" is an object expands. With count 3 and first 10
        // it yields three products with ids 10, 11, 12 and n 1, 2, 3; a missing or non-positive
        // count yields none, so the element simply vanishes.
        if (e.is_object() && e.size() == 1 && e.contains("generate") && e["generate"].is_object()) {
            const auto& g = e["generate"];
            const long count = g.value("count", 0L);
            const long first = g.value("first", 1L);
            const Json tmpl = g.value("template", Json::object());
            for (long n = 1; n <= count; ++n)
                out.push_back(fill(tmpl, n, first + n - 1));
        } else {
            out.push_back(expand(e));
        }
    }
    return out;
}

bool Catalogue::load(const std::string& dir, std::string* error)
{
    Json pdd, jd, taobao, a1688;
    // Reading stops at the first failing file, whose message is the one reported.
    if (!readFile(dir + "/pdd.json", pdd, error) || !readFile(dir + "/jd.json", jd, error) ||
        !readFile(dir + "/taobao.json", taobao, error) || !readFile(dir + "/1688.json", a1688, error))
        return false;
    dir_ = dir;
    pdd_ = std::move(pdd);
    jd_ = std::move(jd);
    taobao_ = std::move(taobao);
    a1688_ = std::move(a1688);
    return true;
}

const Json& Catalogue::platform(std::string_view name) const
{
    // Static, so the reference returned for an unknown name stays valid.
    static const Json empty = Json::object();
    if (name == "pdd")
        return pdd_;
    if (name == "jd")
        return jd_;
    if (name == "taobao")
        return taobao_;
    if (name == "1688")
        return a1688_;
    return empty;
}

std::string defaultCatalogueDir() { return TARNWICK_SANDBOX_CATALOGUE; }

}  // namespace sandbox
