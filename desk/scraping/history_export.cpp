/*
 * Turns product changes into GBK CSV bytes, one row per change after a header, and writes them to
 * a file through a temporary file that is renamed into place.
 */
#include "desk/scraping/history_export.h"

#include <cstdio>
#include <fstream>

#include "desk/scraping/csv_export.h"
#include "support/text.h"

namespace desk {

// A kind value outside these four gives an empty field.
std::string change_kind_text(ProductChange::Kind kind)
{
    switch (kind) {
    case ProductChange::Kind::New: return support::toGbk("新增");
    case ProductChange::Kind::Gone: return support::toGbk("下架");
    case ProductChange::Kind::PriceChanged: return support::toGbk("价格变化");
    case ProductChange::Kind::SalesChanged: return support::toGbk("销量变化");
    }
    return {};
}

std::string changes_csv_bytes(const std::vector<ProductChange>& changes)
{
    std::string out = support::toGbk("变化,商品标题,商品ID,原值,新值") + "\r\n";
    for (const ProductChange& c : changes) {
        append_csv_field(out, change_kind_text(c.kind));
        // Fields follow the header order, with the link filling the third column.
        for (const std::string* field : {&c.title, &c.link, &c.oldValue, &c.newValue}) {
            out += ',';
            append_csv_field(out, *field);
        }
        out += "\r\n";
    }
    return out;
}

bool write_changes_csv(const std::vector<ProductChange>& changes, const std::string& path)
{
    // Truncating overwrites a leftover temporary file from an earlier attempt.
    const std::string temporary = path + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file)
            return false;
        const std::string bytes = changes_csv_bytes(changes);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.flush();
        // Checks the stream after flushing, so a failed write removes the temporary file and
        // leaves the target untouched.
        if (!file) {
            file.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace desk
