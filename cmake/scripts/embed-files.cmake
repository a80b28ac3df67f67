# Writes OUTPUT, a C++ source that defines commands::init::sourceFiles():
# one entry per "name=path" item of ENTRIES (separated by "|"), holding the
# file's bytes as base64url without padding.
#
#   cmake -DENTRIES="demo/a=/src/demo/a|..." -DOUTPUT=out.cpp -P embed-files.cmake

set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")

function(base64url_of_file path result)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR tail_length "${hex_length} % 6")
  math(EXPR full_length "${hex_length} - ${tail_length}")
  set(out "")
  if(full_length GREATER 0)
    string(SUBSTRING "${hex}" 0 ${full_length} full)
    # One list item per three bytes, so the loop does not copy the whole
    # text on every step.
    string(REGEX MATCHALL "[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]" groups "${full}")
    foreach(group IN LISTS groups)
      math(EXPR v "0x${group}")
      math(EXPR a "(${v} >> 18) & 63")
      math(EXPR b "(${v} >> 12) & 63")
      math(EXPR c "(${v} >> 6) & 63")
      math(EXPR d "${v} & 63")
      string(SUBSTRING "${alphabet}" ${a} 1 ca)
      string(SUBSTRING "${alphabet}" ${b} 1 cb)
      string(SUBSTRING "${alphabet}" ${c} 1 cc)
      string(SUBSTRING "${alphabet}" ${d} 1 cd)
      string(APPEND out "${ca}${cb}${cc}${cd}")
    endforeach()
  endif()
  if(tail_length EQUAL 2)
    # One byte left: two characters.
    string(SUBSTRING "${hex}" ${full_length} 2 group)
    math(EXPR v "0x${group}")
    math(EXPR a "(${v} >> 2) & 63")
    math(EXPR b "(${v} << 4) & 63")
    string(SUBSTRING "${alphabet}" ${a} 1 ca)
    string(SUBSTRING "${alphabet}" ${b} 1 cb)
    string(APPEND out "${ca}${cb}")
  elseif(tail_length EQUAL 4)
    # Two bytes left: three characters.
    string(SUBSTRING "${hex}" ${full_length} 4 group)
    math(EXPR v "0x${group}")
    math(EXPR a "(${v} >> 10) & 63")
    math(EXPR b "(${v} >> 4) & 63")
    math(EXPR c "(${v} << 2) & 63")
    string(SUBSTRING "${alphabet}" ${a} 1 ca)
    string(SUBSTRING "${alphabet}" ${b} 1 cb)
    string(SUBSTRING "${alphabet}" ${c} 1 cc)
    string(APPEND out "${ca}${cb}${cc}")
  endif()
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" entries "${ENTRIES}")
set(body "")
set(count 0)
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR path_start "${eq} + 1")
  string(SUBSTRING "${entry}" ${path_start} -1 path)
  base64url_of_file("${path}" encoded)
  # 32 characters to a source line.
  string(REGEX REPLACE "([A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-][A-Za-z0-9_-])" "\\1\"\n     \"" wrapped "${encoded}")
  string(APPEND body "    {\"${name}\",\n     \"${wrapped}\"},\n")
  math(EXPR count "${count} + 1")
endforeach()

set(source "// Generated at build time from the project template; do not edit.
#include <array>

#include \"cli/util/source_files.hpp\"

namespace commands::init {

namespace {

constexpr std::array<SourceFile, ${count}> source_files{{
${body}}};

}  // namespace

std::span<const SourceFile> sourceFiles() { return source_files; }

}  // namespace commands::init
")

# Rewrite only on change, so an unchanged template does not rebuild the tool.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
