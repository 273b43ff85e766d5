#pragma once
// The changes between two runs as a CSV file, laid out as the table export
// is: GBK bytes, no byte-order mark, a title line, CR LF after every line,
// fields quoted only where they hold a comma, a quote or a line break.
#include <string>
#include <vector>

#include "desk/store/store.h"

namespace desk {

// "新增", "下架", "价格变化", "销量变化" (GBK).
std::string change_kind_text(ProductChange::Kind kind);
// Title line "变化,商品标题,商品ID,原值,新值" and one line per change.
std::string changes_csv_bytes(const std::vector<ProductChange>& changes);
// Writes the file whole or not at all (a temporary beside it, then renamed).
bool write_changes_csv(const std::vector<ProductChange>& changes, const std::string& path);

}  // namespace desk
