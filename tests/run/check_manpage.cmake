# Checks a manual page: groff formats it without a single warning (-ww turns every
# warning category on), and, when OPTION_SOURCE is given, every option of the command-line
# table in that source file is documented with its short and long form.
#   cmake -DMANPAGE=man/dunal.1 [-DOPTION_SOURCE=src/run/command_line.cpp] -P check_manpage.cmake
# Prints "SKIP: groff not found" (a skip for CTest) when groff is not installed.
if(NOT DEFINED MANPAGE)
  message(FATAL_ERROR "MANPAGE is not set")
endif()
find_program(GROFF groff)
if(NOT GROFF)
  message("SKIP: groff not found (Debian package groff-base)")
  return()
endif()

execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${MANPAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${MANPAGE}: status ${status}\n${warnings}")
endif()

if(DEFINED OPTION_SOURCE)
  file(READ ${OPTION_SOURCE} source)
  file(READ ${MANPAGE} page)
  string(REGEX MATCHALL "{\"-[A-Za-z]\", \"--[A-Za-z]+\"" rows "${source}")
  list(LENGTH rows row_count)
  if(row_count EQUAL 0)
    message(FATAL_ERROR "no option table found in ${OPTION_SOURCE}")
  endif()
  set(missing "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "{\"-([A-Za-z])\", \"--([A-Za-z]+)\"" "\\1;\\2" names "${row}")
    list(GET names 0 short_name)
    list(GET names 1 long_name)
    # Documented as: .BR \-X ", " \-\-long
    string(FIND "${page}" ".BR \\-${short_name} \", \" \\-\\-${long_name}" at)
    if(at EQUAL -1)
      list(APPEND missing "-${short_name}/--${long_name}")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "options missing from ${MANPAGE}: ${missing}")
  endif()
  message("${MANPAGE}: ${row_count} options documented, no groff warning")
endif()
