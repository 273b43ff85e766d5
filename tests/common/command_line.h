#pragma once
// The argument list a command's parser gets: "Quillan", the command, then the
// test's words.
#include <QStringList>

#include <string>
#include <vector>

namespace test_support {

inline QStringList commandLine(const char* command, const std::vector<std::string>& words)
{
    QStringList list{"Quillan", command};
    for (const auto& w : words)
        list << QString::fromStdString(w);
    return list;
}

}  // namespace test_support
