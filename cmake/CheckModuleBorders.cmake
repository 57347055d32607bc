# Checks the borders between the core modules (src/core/<module>), from what the build links:
#   - every folder of src/core is a module, and every module sits in one of the layers;
#   - a module uses only modules of lower layers, and the graph of uses has no cycle;
#   - a module includes headers only of itself and of the modules it uses;
#   - a module includes the headers of a known external library only when it links that library,
#     and never includes Qt.
# Usage: cmake -DMANIFEST=<build>/torvela_modules.cmake -P CheckModuleBorders.cmake
# The manifest is written by src/core/CMakeLists.txt when the build is configured.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED MANIFEST OR NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "usage: cmake -DMANIFEST=<build>/torvela_modules.cmake -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
include("${MANIFEST}")

set(problems "")
macro(problem text)
    string(APPEND problems "  ${text}\n")
endmacro()

# External headers: a regular expression on the included name, then the link items of which a
# module must link one ("-" for headers the core never includes).
set(external_headers
    "^nlohmann/" "nlohmann_json::nlohmann_json"
    "^openssl/" "OpenSSL::Crypto|OpenSSL::SSL"
    "^curl/" "CURL::libcurl"
    "^sqlite3\\.h$" "SQLite::SQLite3"
    "^vips/" "PkgConfig::VIPS"
    "^(jpeglib|jerror)\\.h$" "JPEG::JPEG"
    "^crypt\\.h$" "PkgConfig::LIBCRYPT"
    "^pthread\\.h$" "Threads::Threads"
    "^(glib|gio|gobject)[./]" "PkgConfig::GLIB"
    "^(Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*$|q[a-z]+\\.h$)" "-"
)

# The layer of each module, from 0 at the bottom.
set(rank 0)
foreach(layer IN LISTS TORVELA_MODULE_LAYERS)
    string(REPLACE " " ";" names "${layer}")
    foreach(name IN LISTS names)
        set(layer_of_${name} ${rank})
    endforeach()
    math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB entries LIST_DIRECTORIES true RELATIVE "${TORVELA_CORE_DIR}" "${TORVELA_CORE_DIR}/*")
set(folders "")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${TORVELA_CORE_DIR}/${entry}")
        list(APPEND folders ${entry})
        if(NOT entry IN_LIST TORVELA_MODULES)
            problem("src/core/${entry} is not a module: give it a CMakeLists.txt with torvela_module(${entry} ...)")
        endif()
    endif()
endforeach()

# The modules each module uses, from what its target links.
foreach(module IN LISTS TORVELA_MODULES)
    if(NOT DEFINED layer_of_${module})
        problem("module ${module} is in none of the layers (TORVELA_MODULE_LAYERS in src/core/CMakeLists.txt)")
    endif()
    set(uses_${module} "")
    foreach(item IN LISTS TORVELA_MODULE_${module}_LINKS)
        if(item MATCHES "^torvela_(.+)$" AND NOT item STREQUAL "torvela_settings")
            set(used ${CMAKE_MATCH_1})
            if(NOT used IN_LIST TORVELA_MODULES)
                problem("module ${module} links ${item}, which is not a core module")
                continue()
            endif()
            list(APPEND uses_${module} ${used})
            if(DEFINED layer_of_${module} AND DEFINED layer_of_${used}
               AND NOT layer_of_${used} LESS layer_of_${module})
                problem("module ${module} uses ${used}, which is not in a lower layer")
            endif()
        endif()
    endforeach()
endforeach()

# Includes.
set(include_count 0)
foreach(module IN LISTS TORVELA_MODULES)
    file(GLOB_RECURSE files "${TORVELA_CORE_DIR}/${module}/*.h" "${TORVELA_CORE_DIR}/${module}/*.hpp"
                            "${TORVELA_CORE_DIR}/${module}/*.cpp" "${TORVELA_CORE_DIR}/${module}/*.inl")
    foreach(file IN LISTS files)
        file(RELATIVE_PATH shown "${TORVELA_CORE_DIR}" "${file}")
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(line IN LISTS lines)
            if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
                continue()
            endif()
            set(header "${CMAKE_MATCH_1}")
            math(EXPR include_count "${include_count} + 1")
            if(header MATCHES "^([A-Za-z0-9_]+)/" AND CMAKE_MATCH_1 IN_LIST folders)
                set(other ${CMAKE_MATCH_1})
                if(NOT other STREQUAL module AND NOT other IN_LIST uses_${module})
                    problem("src/core/${shown} includes ${header}, but module ${module} does not use ${other}")
                endif()
                continue()
            endif()
            set(pairs ${external_headers})
            while(pairs)
                list(POP_FRONT pairs pattern needed)
                if(header MATCHES "${pattern}")
                    if(needed STREQUAL "-")
                        problem("src/core/${shown} includes ${header}: the core never includes Qt")
                        break()
                    endif()
                    string(REPLACE "|" ";" choices "${needed}")
                    set(linked FALSE)
                    foreach(choice IN LISTS choices)
                        if(choice IN_LIST TORVELA_MODULE_${module}_LINKS)
                            set(linked TRUE)
                        endif()
                    endforeach()
                    if(NOT linked)
                        problem("src/core/${shown} includes ${header}, but module ${module} does not link ${needed}")
                    endif()
                    break()
                endif()
            endwhile()
        endforeach()
    endforeach()
endforeach()

# Cycles: take away, again and again, the modules whose uses are all taken away already; what is
# left lies on a cycle or leads to one.
set(left ${TORVELA_MODULES})
set(progress TRUE)
while(progress)
    set(progress FALSE)
    foreach(module IN LISTS left)
        set(ready TRUE)
        foreach(used IN LISTS uses_${module})
            if(used IN_LIST left)
                set(ready FALSE)
            endif()
        endforeach()
        if(ready)
            list(REMOVE_ITEM left ${module})
            set(progress TRUE)
        endif()
    endforeach()
endwhile()
if(left)
    # Walk from one module that is left along uses that are left until a module comes again.
    list(GET left 0 current)
    set(path "")
    while(NOT current IN_LIST path)
        list(APPEND path ${current})
        foreach(used IN LISTS uses_${current})
            if(used IN_LIST left)
                set(current ${used})
                break()
            endif()
        endforeach()
    endwhile()
    list(FIND path ${current} start)
    list(SUBLIST path ${start} -1 cycle)
    list(APPEND cycle ${current})
    list(JOIN cycle " -> " shown)
    problem("the modules use each other in a cycle: ${shown}")
endif()

if(problems)
    message(FATAL_ERROR "Module borders broken:\n${problems}")
endif()

list(LENGTH TORVELA_MODULES module_count)
message(STATUS "Module borders hold: ${module_count} modules, ${include_count} includes checked.")
foreach(module IN LISTS TORVELA_MODULES)
    list(JOIN uses_${module} ", " shown)
    message(STATUS "  ${module}: ${shown}")
endforeach()
