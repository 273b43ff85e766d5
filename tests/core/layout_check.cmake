# Fails when a file of a lower room includes a header of a room above it.
# rule: <folder> <forbidden include prefix>
set(rules
  "desk/core|desk/shell/"
  "desk/core|desk/scraping/"
  "desk/core|desk/store/"
  "desk/core|desk/cli/"
  "desk/browser|desk/shell/"
  "desk/browser|desk/cli/"
  "desk/scraping|desk/shell/"
  "desk/scraping|desk/cli/"
  "desk/store|desk/shell/"
  "desk/store|desk/cli/"
  "desk/store|desk/scraping/"
  "desk/cli|desk/shell/"
  "support|desk/cli/"
  "config|desk/cli/"
  "release|desk/cli/"
  "updater|desk/cli/"
)
set(failures "")
foreach(rule ${rules})
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${forbidden}")
    foreach(line ${lines})
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
      string(APPEND failures "${rel}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
# The core's only way into the browser folder is its interface header.
file(GLOB_RECURSE core_files "${SOURCE_DIR}/desk/core/*.h" "${SOURCE_DIR}/desk/core/*.cpp")
foreach(f ${core_files})
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"desk/browser/")
  foreach(line ${lines})
    if(NOT line MATCHES "\"desk/browser/browser.h\"")
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
      string(APPEND failures "${rel}: ${line}\n")
    endif()
  endforeach()
endforeach()
# The window front reaches the command-line front through its entry only.
file(GLOB_RECURSE shell_files "${SOURCE_DIR}/desk/shell/*.h" "${SOURCE_DIR}/desk/shell/*.cpp")
foreach(f ${shell_files})
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"desk/cli/")
  foreach(line ${lines})
    if(NOT line MATCHES "\"desk/cli/cli_run.h\"")
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
      string(APPEND failures "${rel}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Includes that cross the rooms the wrong way:\n${failures}")
endif()
message(STATUS "layout: every include goes down")
