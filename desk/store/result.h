#pragma once
// What a read of the store gives back: the whole answer, or why there is
// none. A query that breaks off half way (an I/O error, a damaged page)
// reports its error instead of handing over the rows it had got so far, so
// a reader never takes a list cut short for the whole list.
#include <string>
#include <utility>

namespace desk {

template <class T>
struct Result {
    T value{};          // the answer; left empty when error is set
    std::string error;  // why the read failed (SQLite's words); empty on success

    bool ok() const { return error.empty(); }

    static Result failure(std::string why)
    {
        Result r;
        r.error = std::move(why);
        return r;
    }
};

}  // namespace desk
