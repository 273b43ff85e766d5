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
  "desk/scraping|desk/platforms/"
  "desk/core|desk/platforms/"
  "desk/store|desk/platforms/"
  "desk/browser|desk/platforms/"
  "desk/platforms|desk/shell/"
  "desk/platforms|desk/cli/"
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
# Files of <folder> include from <prefix> through <header> only.
function(only_through folder prefix header)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${prefix}")
    foreach(line ${lines})
      if(NOT line MATCHES "\"${header}\"")
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
        string(APPEND failures "${rel}: ${line}\n")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
# The core's only way into the browser folder is its interface header.
only_through(desk/core desk/browser/ desk/browser/browser.h)
# The window front reaches the command-line front through its entry only.
only_through(desk/shell desk/cli/ desk/cli/cli_run.h)
if(failures)
  message(FATAL_ERROR "Includes that cross the rooms the wrong way:\n${failures}")
endif()
message(STATUS "layout: every include goes down")
