// Fuzzes the four text helpers with fuzzed texts, markers, pairs and
// options, and checks a few properties that must hold for any input.
#include "support/text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    static const char* charsets[] = {"", "UTF-8", "GBK", "gb2312", "unicode", "ascii", "bogus"};
    const char* from = charsets[in.ConsumeIntegralInRange<int>(0, 6)];
    const char* to = charsets[in.ConsumeIntegralInRange<int>(0, 6)];
    const std::size_t skip = in.ConsumeIntegralInRange<std::size_t>(0, 8);
    const std::size_t start = in.ConsumeIntegralInRange<std::size_t>(0, 40);
    const long count = in.ConsumeIntegralInRange<long>(-1, 4);
    const bool flag = in.ConsumeBool();
    const std::string left = in.ConsumeRandomLengthString(16);
    const std::string right = in.ConsumeRandomLengthString(16);
    std::vector<std::string> words;
    for (int i = 0; i < 4; ++i)
        words.push_back(in.ConsumeRandomLengthString(8));
    const std::string text = in.ConsumeRemainingBytesAsString();

    (void)support::convertCharset(text, from, to, skip);
    const std::string gbk = support::convertCharset(text);
    const std::string utf8 = support::toUtf8(gbk);
    // GBK output of UTF-8 input converts back and forth unchanged.
    if (support::toGbk(utf8) != gbk)
        std::abort();

    const std::string b64 = support::base64Encode(text);
    if (b64.size() != (text.size() + 2) / 3 * 4)
        std::abort();

    const std::string between = support::textBetween(text, left, right, start, flag);
    if (between.size() > text.size())
        std::abort();

    std::vector<std::pair<std::string_view, std::string_view>> pairs = {{words[0], words[1]}, {words[2], words[3]}};
    const std::string replaced = support::replaceMany(text, pairs, start, count, flag);
    // Case-sensitive replacement of a text by itself changes nothing.
    std::vector<std::pair<std::string_view, std::string_view>> same = {{words[0], words[0]}};
    if (support::replaceMany(text, same, start, count, true) != text)
        std::abort();
    (void)replaced;
    return 0;
}
