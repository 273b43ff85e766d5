#pragma once
// JsonDocument: one parsed JSON value read by JavaScript-style access paths
// (['goods_list'][0]['goods_name'], data.content.offerList[3].subject).
// Reads never fail: a value that is not there reads as empty text or 0.
// Text in and out is GBK, as the specified reader's callers expect; a
// document made with TextEncoding::Utf8 takes and gives UTF-8 instead (the
// scrapers' bodies and page-script results), so no character is lost.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace support {

enum class TextEncoding { Gbk, Utf8 };

class JsonDocument {
public:
    JsonDocument();
    // Utf8: parse, paths and stored texts are UTF-8 (ill-formed bytes read as
    // U+FFFD), and every text read out is UTF-8; serialise writes characters
    // as they are instead of escaping those GBK lacks. member() and
    // itemDocument() give documents of the same encoding.
    explicit JsonDocument(TextEncoding encoding);
    TextEncoding encoding() const;
    ~JsonDocument();
    JsonDocument(const JsonDocument&);
    JsonDocument& operator=(const JsonDocument&);
    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;

    bool parse(std::string_view text);
    std::string getText(std::string_view path) const;
    long count(std::string_view path) const;
    JsonDocument member(std::string_view path) const;
    std::string serialise() const;
    void clear();

    // Further operations of the same type. Stores into a path whose parent
    // is missing (or is not an object or array) change nothing and give
    // false; an array index may name an element or the slot just past the end.
    bool exists(std::string_view path) const;
    int typeCode(std::string_view path) const;
    std::string getJson(std::string_view path) const;
    double getNumber(std::string_view path) const;
    long memberNames(std::string_view path, std::vector<std::string>& names) const;
    long leafValues(std::string_view path, std::vector<std::string>& values, bool recursive) const;
    bool setText(std::string_view path, std::string_view text, bool asJson = false);
    bool setNumber(std::string_view path, double value);
    bool remove(std::string_view path);
    bool setExpression(std::string_view path, std::string_view jsonText);
    bool append(std::string_view path, std::string_view text, bool asJson = false, bool front = false);
    JsonDocument itemDocument(std::string_view path, long index) const;
    std::string itemText(long index, std::string_view path, bool asJson = false) const;
    bool setItem(long index, std::string_view path, std::string_view text, bool asJson = false);
    bool removeItem(long index, std::string_view path);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace support
