# The command-line round trip: make, info --json, verify, corrupt, verify fails, fix-crc, verify again; usage errors.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(image "${WORK}/sample.mi4")

# run(<expected exit> <name> args...): runs the tool, keeps its output in OUT and ERR.
function(run expected name)
  execute_process(COMMAND "${TOOL}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL "${expected}")
    message(FATAL_ERROR "${name}: exit ${rc}, expected ${expected}\nstdout: ${out}\nstderr: ${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
  set(ERR "${err}" PARENT_SCOPE)
endfunction()

# Numbers are compared as the tool writes them: CMake's JSON reader reformats floating-point values.
function(expect_number name key expected)
  string(REPLACE "." "\\." pattern "${expected}")
  if(NOT OUT MATCHES "\"${key}\": ${pattern}[,}]")
    message(FATAL_ERROR "${name}: no \"${key}\": ${expected} in\n${OUT}")
  endif()
endfunction()

function(expect_json name json expected)
  string(JSON value ERROR_VARIABLE problem GET "${OUT}" ${json})
  if(problem OR NOT value STREQUAL "${expected}")
    message(FATAL_ERROR "${name}: ${json} is '${value}' (${problem}), expected '${expected}'\n${OUT}")
  endif()
endfunction()

run(0 "make" make -o "${image}" --version-text "PLT-3.10-AB-2-XY-7-REL" --build-date "Mar 14 2007"
    --build-text "Build (125)" --body-size 2048 --seed 5)
file(SIZE "${image}" size)
if(NOT size EQUAL 2560)
  message(FATAL_ERROR "make: file of ${size} bytes, expected 2560")
endif()

run(0 "info" info --json "${image}")
expect_json("info" magic "ZKOS")
expect_json("info" imageEnd 2560)
expect_json("info" valid ON)
expect_number("info" major 3.1)
expect_number("info" revision 7)
expect_number("info" build 125)
expect_json("info" "version;tag1" AB)
expect_json("info" "version;tag2" XY)
expect_json("info" "version;displayText"
  "Firmware Version:\nPLT-3.10-AB-2-XY-7-REL and Build Date:Mar 14 2007 and Build Number:Build (125)")
string(JSON crc GET "${OUT}" dataCrc)
expect_json("info" computedCrc "${crc}")

run(0 "verify good" verify "${image}")

# One byte of the body (offset 1500) replaced by another value, in place.
file(READ "${image}" byte OFFSET 1500 LIMIT 1 HEX)
if(byte STREQUAL "ff")
  set(other "00")
else()
  set(other "ff")
endif()
execute_process(COMMAND printf "\\x${other}"
                COMMAND dd "of=${image}" bs=1 seek=1500 conv=notrunc status=none
                RESULT_VARIABLE rc)
file(SIZE "${image}" size)
if(NOT rc EQUAL 0 OR NOT size EQUAL 2560)
  message(FATAL_ERROR "could not corrupt the image")
endif()

run(1 "verify corrupt" verify "${image}")
if(NOT ERR MATCHES "CRC")
  message(FATAL_ERROR "verify corrupt: reason missing from stderr: ${ERR}")
endif()
run(0 "info corrupt" info --json "${image}")
expect_json("info corrupt" valid OFF)

run(0 "fix-crc" fix-crc "${image}")
run(0 "verify fixed" verify "${image}")

run(0 "parse-version" parse-version "PLT-3.06-AB-2-XY-9-REL (118)")
expect_number("parse-version" major 3.06)
expect_number("parse-version" build 118)
expect_json("parse-version" tag2 XY)

run(0 "info plain" info "${image}")
run(1 "missing file" verify "${WORK}/none.mi4")
run(1 "info missing" info --json "${WORK}/none.mi4")

run(2 "no command")
run(2 "unknown command" frobnicate)
run(2 "verify without file" verify)
run(2 "make without texts" make -o "${WORK}/x.mi4")
run(2 "make bad body size" make -o "${WORK}/x.mi4" --version-text a --build-date b --build-text c --body-size 12x)
run(2 "make dangling option" make -o)
run(2 "parse-version without text" parse-version)
run(1 "make body too small" make -o "${WORK}/x.mi4" --version-text a --build-date b --build-text c --body-size 100)
run(1 "make text too long" make -o "${WORK}/x.mi4" --version-text "0123456789012345678901234567890123456789"
    --build-date b --build-text c)

file(REMOVE_RECURSE "${WORK}")
