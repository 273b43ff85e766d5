# Writes OUTPUT: a C++ source holding every page script given in SCRIPTS (a
# ;-list of .js paths) as a raw string literal, keyed by file name without
# ".js". The header comment of each file (its leading lines starting with
# "//") and the trailing line breaks are not part of the script text.
set(body "")
foreach(path ${SCRIPTS})
  get_filename_component(name ${path} NAME_WE)
  file(READ ${path} text)
  string(REGEX REPLACE "^(//[^\n]*\n)+" "" text "${text}")
  string(REGEX REPLACE "[\r\n]+$" "" text "${text}")
  string(FIND "${text}" ")tarnwick_js\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the raw string delimiter")
  endif()
  string(APPEND body "    {\"${name}\", R\"tarnwick_js(${text})tarnwick_js\"},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from desk/platforms/*/*.js; do not edit.
#include <map>
#include <string>
#include <string_view>

namespace desk::detail {
const std::map<std::string_view, std::string_view>& pageScriptTable()
{
    static const std::map<std::string_view, std::string_view> table{
${body}    };
    return table;
}
}  // namespace desk::detail
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
