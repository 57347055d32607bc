# Builds the Debian package of this build tree with CPack into OUT (emptied first), as
# scripts/package.sh does: the fixture of the package tests.
#   cmake -DCPACK=... -DCONFIG=<build>/CPackConfig.cmake -DOUT=<folder> -P BuildPackage.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed (${status})")
endif()
file(GLOB debs ${OUT}/torvela_*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one torvela_*.deb in ${OUT}, found: ${debs}")
endif()
message(STATUS "package: ${debs}")
