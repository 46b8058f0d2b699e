# SPDX-License-Identifier: MPL-2.0
# Writes OUTPUT, the gzipped manual page of PROGRAM, with help2man from the
# program's --help text. Run with cmake -P; see RelaxogramInstallProgram.cmake.
# help2man turns the path on the usage line into the bare program name. The
# version comes from the project: relaxogram itself rejects --version.
get_filename_component(program_name ${PROGRAM} NAME)
# No display is needed to print the help; a sanitized build must not fail on
# leak checks that some containers forbid.
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
set(ENV{LC_ALL} C.UTF-8)

get_filename_component(output_dir ${OUTPUT} DIRECTORY)
set(page ${output_dir}/${program_name}.1)
set(include_option)
if(INCLUDE)
  set(include_option --include=${INCLUDE})
endif()
execute_process(
  COMMAND ${HELP2MAN} --no-info
    "--version-string=${program_name} ${VERSION}" "--name=${SUMMARY}"
    --section=1 ${include_option} --output=${page} ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not make the manual page of ${program_name} (status ${status})")
endif()
execute_process(COMMAND ${GZIP} -9 -n -f ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${page} (status ${status})")
endif()
