cmake_minimum_required(VERSION 3.25)
# Fails when a file of a lower room includes a header of a room above it.
# rule: <folder> <forbidden include prefix>
set(rules
  "desk|tests/"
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
  # The run room: what a run is asked and tells; above core and support only.
  "desk/run|desk/browser/"
  "desk/run|desk/store/"
  "desk/run|desk/scraping/"
  "desk/run|desk/export/"
  "desk/run|desk/platforms/"
  "desk/run|desk/cli/"
  "desk/run|desk/shell/"
  "desk/core|desk/run/"
  "desk/store|desk/run/"
  "desk/browser|desk/run/"
  # The export room: files from rows, no widgets; above scraping.
  "desk/export|desk/browser/"
  "desk/export|desk/platforms/"
  "desk/export|desk/cli/"
  "desk/export|desk/shell/"
  "desk/core|desk/export/"
  "desk/store|desk/export/"
  "desk/browser|desk/export/"
  "desk/scraping|desk/export/"
  "desk/platforms|desk/export/"
  # The start-up both fronts share: below them, above everything else.
  "desk/app|desk/cli/"
  "desk/app|desk/shell/"
  "desk/core|desk/app/"
  "desk/store|desk/app/"
  "desk/browser|desk/app/"
  "desk/scraping|desk/app/"
  "desk/export|desk/app/"
  "desk/platforms|desk/app/"
  "desk/run|desk/app/"
  # The team's ledger: above the store and support only; the fronts and
  # their shared start-up use it.
  "desk/team|desk/core/"
  "desk/team|desk/browser/"
  "desk/team|desk/scraping/"
  "desk/team|desk/platforms/"
  "desk/team|desk/export/"
  "desk/team|desk/run/"
  "desk/team|desk/app/"
  "desk/team|desk/cli/"
  "desk/team|desk/shell/"
  "desk/core|desk/team/"
  "desk/store|desk/team/"
  "desk/browser|desk/team/"
  "desk/scraping|desk/team/"
  "desk/export|desk/team/"
  "desk/platforms|desk/team/"
  "desk/run|desk/team/"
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
only_through(desk/shell desk/cli/ desk/cli/cli_main.h)
# The rooms below the fronts hold no widget code: no Qt Widgets header.
foreach(folder desk/core desk/store desk/scraping desk/export desk/run)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX
      "^[ \t]*#[ \t]*include[ \t]*<(QtWidgets/|QApplication>|QMainWindow>|QMessageBox>|Q[A-Za-z]*(Widget|Dialog|Button|Box|View|Edit|Label|Layout)>)")
    foreach(line ${lines})
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
      string(APPEND failures "${rel}: widget code below the fronts: ${line}\n")
    endforeach()
  endforeach()
endforeach()

# No circle of includes between files.
include(${CMAKE_CURRENT_LIST_DIR}/include_cycles.cmake)
if(failures)
  message(FATAL_ERROR "Includes that cross the rooms the wrong way or go round in a circle:\n${failures}")
endif()
message(STATUS "layout: every include goes down, none in a circle")
