# Turns the STRINGTABLE blocks of a UTF-8 .rc file into a C++ table of nv::sim::RcString at build time.
#
#   norvane_rc_strings(TARGET t RC file.rc NAME [ns::]symbol [HEADERS resource.h ...])
#
# adds a generated .cpp to t that defines `const nv::sim::RcStringTable symbol` (declare it extern where
# it is used). Understood: LANGUAGE statements (numbers or LANG_/SUBLANG_ names) before or inside a
# STRINGTABLE header, BEGIN/END or braces, entries `id "text"` or `id, "text"` (the text may sit on
# the next line), ids as numbers or names #defined in the HEADERS, "" for a quote and the C escapes
# (\n \t \r \\ \" \0, octal, \x). Preprocessor lines and // comments are skipped. The first
# LANGUAGE seen is the table's default language (0x0409 when there is none).
include_guard(GLOBAL)

# Cache variables, so a call from any folder finds them whichever folder included this file first.
set(NORVANE_RC_STRINGS_SCRIPT ${CMAKE_CURRENT_LIST_FILE} CACHE INTERNAL "")
get_filename_component(rc_strings_include ${CMAKE_CURRENT_LIST_DIR}/../sim ABSOLUTE)
set(NORVANE_RC_STRINGS_INCLUDE ${rc_strings_include} CACHE INTERNAL "")

function(norvane_rc_strings)
  cmake_parse_arguments(R "" "TARGET;RC;NAME" "HEADERS" ${ARGN})
  if(NOT R_TARGET OR NOT R_RC OR NOT R_NAME)
    message(FATAL_ERROR "norvane_rc_strings: TARGET, RC and NAME are required")
  endif()
  get_filename_component(rc ${R_RC} ABSOLUTE)
  set(headers "")
  foreach(h ${R_HEADERS})
    get_filename_component(h ${h} ABSOLUTE)
    list(APPEND headers ${h})
  endforeach()
  string(MAKE_C_IDENTIFIER "${R_NAME}" stem)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/rc_strings_${stem}.cpp)
  string(REPLACE ";" "|" header_arg "${headers}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DRC=${rc} -DOUT=${out} -DNAME=${R_NAME} -DHEADERS=${header_arg}
            -P ${NORVANE_RC_STRINGS_SCRIPT}
    DEPENDS ${rc} ${headers} ${NORVANE_RC_STRINGS_SCRIPT}
    COMMENT "String table ${R_NAME} from ${R_RC}"
    VERBATIM)
  target_sources(${R_TARGET} PRIVATE ${out})
  target_include_directories(${R_TARGET} PRIVATE ${NORVANE_RC_STRINGS_INCLUDE})
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE OR NOT DEFINED RC OR NOT DEFINED OUT)
  return()
endif()

# ---- The generator (cmake -P) ----------------------------------------------------------------
cmake_policy(VERSION 3.25)

# Names the rc compiler knows from its headers, as far as our resources use them.
set(SYM_LANG_NEUTRAL 0x00)
set(SYM_LANG_CHINESE 0x04)
set(SYM_LANG_CHINESE_TRADITIONAL 0x04)
set(SYM_LANG_ENGLISH 0x09)
set(SYM_LANG_FRENCH 0x0C)
set(SYM_LANG_GERMAN 0x07)
set(SYM_SUBLANG_NEUTRAL 0x00)
set(SYM_SUBLANG_DEFAULT 0x01)
set(SYM_SUBLANG_SYS_DEFAULT 0x02)
set(SYM_SUBLANG_ENGLISH_US 0x01)
set(SYM_SUBLANG_ENGLISH_UK 0x02)
set(SYM_SUBLANG_FRENCH 0x01)
set(SYM_SUBLANG_CHINESE_TRADITIONAL 0x01)
set(SYM_SUBLANG_CHINESE_SIMPLIFIED 0x02)
set(SYM_SUBLANG_CHINESE_HONGKONG 0x03)
set(SYM_SUBLANG_GERMAN 0x01)

# Placeholders keep ';', '[' and ']' out of CMake's list splitting.
string(ASCII 1 SEMI)
string(ASCII 2 LBRACKET)
string(ASCII 3 RBRACKET)

function(rc_fail message)
  message(FATAL_ERROR "${RC}: ${message}")
endfunction()

# rc_value(out text): a number (decimal or 0x) or a #defined name, as a decimal number.
function(rc_value out text)
  string(STRIP "${text}" text)
  if(text MATCHES "^[0-9]+$" OR text MATCHES "^0[xX][0-9a-fA-F]+$")
    math(EXPR v "${text}")
  elseif(DEFINED SYM_${text})
    math(EXPR v "${SYM_${text}}")
  else()
    rc_fail("unknown value '${text}'")
  endif()
  set(${out} ${v} PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" header_list "${HEADERS}")
foreach(h ${header_list})
  file(STRINGS ${h} defines REGEX "^[ \t]*#[ \t]*define[ \t]+[A-Za-z_][A-Za-z_0-9]*[ \t]+")
  foreach(d ${defines})
    if(d MATCHES "^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z_0-9]*)[ \t]+\\(?[ \t]*([0-9]+|0[xX][0-9a-fA-F]+)[ \t]*\\)?")
      set(SYM_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endif()
  endforeach()
endforeach()

file(READ ${RC} content)
string(ASCII 239 187 191 utf8_bom)
string(FIND "${content}" "${utf8_bom}" bom_at)
if(bom_at EQUAL 0)
  string(SUBSTRING "${content}" 3 -1 content)
endif()
string(REPLACE ";" "${SEMI}" content "${content}")
string(REPLACE "[" "${LBRACKET}" content "${content}")
string(REPLACE "]" "${RBRACKET}" content "${content}")
string(REPLACE "\r" "" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

set(language "")
set(default_language "")
set(in_header FALSE)
set(in_table FALSE)
set(pending_id "")
set(body "")
set(count 0)
set(line_number 0)

macro(rc_language text)
  if(NOT "${text}" MATCHES "^([A-Za-z_0-9]+)[ \t]*,[ \t]*([A-Za-z_0-9]+)")
    rc_fail("line ${line_number}: LANGUAGE needs two values")
  endif()
  set(_sub ${CMAKE_MATCH_2})
  rc_value(_pri ${CMAKE_MATCH_1})
  rc_value(_sub ${_sub})
  math(EXPR language "(${_sub} << 10) | ${_pri}" OUTPUT_FORMAT HEXADECIMAL)
  if(default_language STREQUAL "")
    set(default_language ${language})
  endif()
endmacro()

# A function, not a macro: a macro would read the backslashes of the text as escapes again.
function(rc_entry id_text raw)
  rc_value(id ${id_text})
  set(text "${raw}")
  string(REPLACE "\"\"" "\\\"" text "${text}")
  # C++'s \x takes every hex digit that follows: end the literal piece after it.
  string(REGEX REPLACE "\\\\x([0-9A-Fa-f]+)" "\\\\x\\1\" u\"" text "${text}")
  if(language STREQUAL "")
    set(language 0x409 PARENT_SCOPE)
    set(default_language 0x409 PARENT_SCOPE)
    set(language 0x409)
  endif()
  string(APPEND body "    {${language}, ${id}, u\"${text}\", sizeof(u\"${text}\") / sizeof(char16_t) - 1},\n")
  math(EXPR count "${count} + 1")
  set(body "${body}" PARENT_SCOPE)
  set(count ${count} PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  math(EXPR line_number "${line_number} + 1")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#" OR line MATCHES "^//")
    continue()
  endif()
  if(in_table)
    if(line MATCHES "^(END|})$")
      set(in_table FALSE)
      if(DEFINED outer_language)
        set(language "${outer_language}")
        unset(outer_language)
      endif()
    elseif(NOT pending_id STREQUAL "" AND line MATCHES "^\"(.*)\"$")
      rc_entry(${pending_id} "${CMAKE_MATCH_1}")
      set(pending_id "")
    elseif(line MATCHES "^([A-Za-z_0-9]+)[ \t]*,?[ \t]*\"(.*)\"[ \t]*(//.*)?$")
      set(_raw "${CMAKE_MATCH_2}")
      rc_entry(${CMAKE_MATCH_1} "${_raw}")
    elseif(line MATCHES "^([A-Za-z_0-9]+)[ \t]*,?$")
      set(pending_id ${CMAKE_MATCH_1})
    else()
      rc_fail("line ${line_number}: cannot read string entry: ${line}")
    endif()
  elseif(line MATCHES "^LANGUAGE[ \t]+(.*)$")
    rc_language("${CMAKE_MATCH_1}")
  elseif(line MATCHES "^STRINGTABLE([ \t]+.*)?$")
    set(in_header TRUE)
    set(_rest "${CMAKE_MATCH_1}")
    if(_rest MATCHES "LANGUAGE[ \t]+(.*)$")
      # A LANGUAGE inside the header holds for this block only.
      set(outer_language "${language}")
      rc_language("${CMAKE_MATCH_1}")
    endif()
    if(_rest MATCHES "(BEGIN|{)[ \t]*$")
      set(in_header FALSE)
      set(in_table TRUE)
    endif()
  elseif(in_header AND line MATCHES "^(BEGIN|{)$")
    set(in_header FALSE)
    set(in_table TRUE)
  endif()
  # Anything else (other resources, their blocks) is not ours.
endforeach()

if(default_language STREQUAL "")
  set(default_language 0x409)
endif()
if(count EQUAL 0)
  set(body "    {0, 0, u\"\", 0},\n")
endif()

string(REGEX MATCH "^(.*)::([^:]+)$" qualified "${NAME}")
if(qualified)
  set(ns_open "namespace ${CMAKE_MATCH_1} {\n")
  set(ns_close "}  // namespace ${CMAKE_MATCH_1}\n")
  set(symbol ${CMAKE_MATCH_2})
else()
  set(ns_open "")
  set(ns_close "")
  set(symbol ${NAME})
endif()

set(source "// Generated from ${RC} by cmake/RcStrings.cmake: edit the .rc file instead.
#include \"SimCoreStrings.h\"

namespace {
const nv::sim::RcString kEntries[] = {
${body}};
}  // namespace

${ns_open}extern const nv::sim::RcStringTable ${symbol};
const nv::sim::RcStringTable ${symbol}{kEntries, ${count}, ${default_language}};
${ns_close}")
string(REPLACE "${SEMI}" ";" source "${source}")
string(REPLACE "${LBRACKET}" "[" source "${source}")
string(REPLACE "${RBRACKET}" "]" source "${source}")
file(WRITE ${OUT}.tmp "${source}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
