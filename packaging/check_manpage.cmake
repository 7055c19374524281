# Checks that a command's --help text and its manual page list the same
# options with the same argument names.
#   cmake -DCOMMAND=path/to/tool -DMANPAGE=man/tool.1 -P check_manpage.cmake
# HELP_FILE=file may stand in for COMMAND (a saved --help text).
#
# Every "--name" in either text counts as an option; an upper-case word right
# after it ("--stop T", "--set SYMBOL=VALUE") is its argument name. Options
# named in passing without an argument ("--steady-state and --ss-time") add
# the name only.
cmake_minimum_required(VERSION 3.25)

if(DEFINED HELP_FILE)
  file(READ "${HELP_FILE}" help)
elseif(DEFINED COMMAND)
  execute_process(COMMAND "${COMMAND}" --help
    OUTPUT_VARIABLE help_out ERROR_VARIABLE help_err RESULT_VARIABLE help_rc)
  if(NOT help_rc EQUAL 0)
    message(FATAL_ERROR "${COMMAND} --help exited with ${help_rc}")
  endif()
  set(help "${help_out}${help_err}")
else()
  message(FATAL_ERROR "Give COMMAND or HELP_FILE, and MANPAGE")
endif()
file(READ "${MANPAGE}" man)

# The manual page as plain text: no font changes, no escaped hyphens, no
# special characters, no request lines' dots.
string(REGEX REPLACE "\\\\f(\\[[^]]*\\]|\\(..|.)" "" man "${man}")
string(REPLACE "\\-" "-" man "${man}")
string(REPLACE "\\(em" "-" man "${man}")
string(REPLACE "\\ " " " man "${man}")
string(REPLACE "\\e" "\\" man "${man}")
# Font macro lines: .B and .I join their words with spaces, .BI, .BR and the
# like join them without ("--set" " SYMBOL" = VALUE gives --set SYMBOL=VALUE).
# Other request lines keep their words and lose the request.
string(REPLACE ";" "<semicolon>" man "${man}")
string(REPLACE "\n" ";" lines "${man}")
set(man "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\.([BIR][BIR]?) (.*)$")
    set(macro "${CMAKE_MATCH_1}")
    separate_arguments(words UNIX_COMMAND "${CMAKE_MATCH_2}")
    if(macro STREQUAL "B" OR macro STREQUAL "I")
      list(JOIN words " " line)
    else()
      list(JOIN words "" line)
    endif()
  else()
    string(REGEX REPLACE "^\\.[A-Za-z]+ *" "" line "${line}")
  endif()
  string(APPEND man "${line}\n")
endforeach()
string(REPLACE "<semicolon>" ";" man "${man}")
string(REGEX REPLACE "  +" " " man "${man}")

# Reads the options of TEXT into the lists NAMES and PAIRS ("--stop T").
function(options_of text names_var pairs_var)
  set(names "")
  set(pairs "")
  # A "[" ending a match ("--fit SYMBOL[=LOW:HIGH]") would hold the rest of
  # the list together as one element: brackets become parentheses first.
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*( [A-Z][A-Z0-9_=]*)?([^A-Za-z0-9_=-]|$)" found "${text}")
  foreach(item IN LISTS found)
    if(item STREQUAL "")
      continue()  # a ";" ending a match splits it in two
    endif()
    string(REGEX MATCH "^--[a-z][a-z0-9-]*" name "${item}")
    string(REGEX REPLACE "-+$" "" name "${name}")
    list(APPEND names "${name}")
    if(item MATCHES "^--[a-z][a-z0-9-]* ([A-Z][A-Z0-9_=]*)")
      list(APPEND pairs "${name} ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(REMOVE_DUPLICATES pairs)
  list(SORT names)
  list(SORT pairs)
  set(${names_var} "${names}" PARENT_SCOPE)
  set(${pairs_var} "${pairs}" PARENT_SCOPE)
endfunction()

options_of("${help}" help_names help_pairs)
options_of("${man}" man_names man_pairs)

if(NOT help_names)
  message(FATAL_ERROR "no options found in the --help text")
endif()

set(problems "")
foreach(kind names pairs)
  set(only_help ${help_${kind}})
  set(only_man ${man_${kind}})
  if(man_${kind})
    list(REMOVE_ITEM only_help ${man_${kind}})
  endif()
  if(help_${kind})
    list(REMOVE_ITEM only_man ${help_${kind}})
  endif()
  if(only_help)
    list(JOIN only_help ", " text)
    string(APPEND problems "\n  in --help but not in the manual page: ${text}")
  endif()
  if(only_man)
    list(JOIN only_man ", " text)
    string(APPEND problems "\n  in the manual page but not in --help: ${text}")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${MANPAGE} and --help differ:${problems}")
endif()
list(LENGTH help_names count)
message(STATUS "${MANPAGE}: the same ${count} options as --help")
