# What the maintainer scripts are configured with besides the folders. The
# package (packaging/CMakeLists.txt) includes it, and so does the test that
# runs the postinst against a private cupsd with folders of its own.
set(TOLVO_DEB_NAME tolvo-pagewell)
set(TOLVO_QUEUE TolvoPrinter)
set(TOLVO_DEVICE_URI "tolvopdf:/")

# queue-options as shell words for the postinst: TOLVO_QUEUE_OPTIONS, each
# value single-quoted, and the operation policy apart in TOLVO_QUEUE_POLICY,
# because the postinst registers the queue without it when cupsd lacks it.
set(tolvo_queue_options_file ${CMAKE_CURRENT_LIST_DIR}/queue-options)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tolvo_queue_options_file})
file(STRINGS ${tolvo_queue_options_file} tolvo_queue_lines REGEX "^[^#]")
set(TOLVO_QUEUE_OPTIONS "")
set(TOLVO_QUEUE_POLICY "")
foreach(line IN LISTS tolvo_queue_lines)
  if(NOT line MATCHES "^(-[A-Za-z]) ([^ ].*)$")
    message(FATAL_ERROR "${tolvo_queue_options_file}: not \"-<letter> <value>\": ${line}")
  endif()
  set(flag ${CMAKE_MATCH_1})
  set(value ${CMAKE_MATCH_2})
  if(flag STREQUAL "-o" AND value MATCHES "^printer-op-policy=(.+)$")
    set(TOLVO_QUEUE_POLICY ${CMAKE_MATCH_1})
  else()
    string(REPLACE "'" "'\\''" value "${value}")
    string(APPEND TOLVO_QUEUE_OPTIONS " ${flag} '${value}'")
  endif()
endforeach()
if(TOLVO_QUEUE_POLICY STREQUAL "")
  message(FATAL_ERROR "${tolvo_queue_options_file} names no printer-op-policy")
endif()
