# Fails when more than LIMIT files outside the platform folders name a
# particular platform: everything one platform knows belongs in its folder
# under desk/platforms, and the rest of the tree loops over the registry.
# Counted: source, build and script files of the tree, except tests/,
# bench/ and desk/platforms/. A file names a platform when it holds its
# identifier (Platform::Pdd ...), one of its host names, or its name in any
# spelling the tree uses (pdd, jd, taobao, 1688, Pinduoduo, 拼多多, 京东, 淘宝).
cmake_policy(SET CMP0007 NEW)
if(NOT DEFINED LIMIT)
  set(LIMIT 1)
endif()
set(patterns
  "Platform::(Pdd|Jd|Taobao|A1688)"
  "yangkeduo|jd\\.com|tmall"
  "[Tt]aobao|TAOBAO|1688|[Pp]induoduo"
  "(^|[^A-Za-z])[Pp][Dd][Dd]|[a-z]Pdd"
  "(^|[^A-Za-z])[Jj][Dd]([^a-z]|$)|[a-z]Jd([^a-z]|$)"
  "拼多多|京东|淘宝"
)
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.js" "${SOURCE_DIR}/*.cmake"
  "${SOURCE_DIR}/*.sh" "${SOURCE_DIR}/CMakeLists.txt")
set(naming "")
foreach(f ${files})
  if(f MATCHES "^(tests|bench|desk/platforms)/" OR f MATCHES "^build" OR f MATCHES "^\\.")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${f}" lines)
  foreach(pattern ${patterns})
    set(hit "")
    foreach(line IN LISTS lines)
      if(line MATCHES "${pattern}")
        set(hit "${line}")
        break()
      endif()
    endforeach()
    if(hit)
      string(STRIP "${hit}" hit)
      string(REPLACE ";" "," hit "${hit}")
      list(APPEND naming "${f}: ${hit}")
      break()
    endif()
  endforeach()
endforeach()
list(LENGTH naming count)
string(REPLACE ";" "\n  " shown "${naming}")
if(count GREATER LIMIT)
  message(FATAL_ERROR "${count} files outside desk/platforms name a platform (at most ${LIMIT}):\n  ${shown}")
endif()
message(STATUS "${count} files outside desk/platforms name a platform:\n  ${shown}")
