# cmake -DKORCTL=... -DHELP2MAN=... -DOUTPUT=korctl.1 -P ManPage.cmake
# Writes korctl(1) from korctl's own --help: the top level through help2man, and every
# subcommand's help, found by walking the "Subcommands:" lists, as a COMMANDS section.

function(korctl_help out)
    execute_process(COMMAND ${KORCTL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "korctl ${ARGN} --help failed")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(korctl_subcommands out text)
    set(names "")
    set(inside FALSE)
    string(REPLACE "\n" ";" lines "${text}")
    foreach(line IN LISTS lines)
        if(line STREQUAL "Subcommands:")
            set(inside TRUE)
        elseif(inside AND line MATCHES "^  ([a-z][a-z-]*)")
            list(APPEND names ${CMAKE_MATCH_1})
        elseif(inside AND NOT line MATCHES "^ ")
            set(inside FALSE)
        endif()
    endforeach()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Appends to the section text each subcommand below the words given, depth first.
function(korctl_walk section)
    korctl_help(text ${ARGN})
    if(ARGN)
        string(REPLACE ";" " " words "${ARGN}")
        string(REPLACE "\\" "\\\\" text "${text}")
        string(REGEX REPLACE "\n-" "\n\\\\-" text "${text}")
        set(${section} "${${section}}.SS \"korctl ${words}\"\n.nf\n${text}\n.fi\n" PARENT_SCOPE)
    endif()
    korctl_subcommands(names "${text}")
    foreach(name IN LISTS names)
        korctl_walk(${section} ${ARGN} ${name})
    endforeach()
    set(${section} "${${section}}" PARENT_SCOPE)
endfunction()

set(commands "")
korctl_walk(commands)
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(WRITE ${folder}/korctl.h2m "[COMMANDS]\n${commands}\n[SEE ALSO]\nThe README of KORDLLS for Linux; doc/json.md for the --json documents.\n")
execute_process(COMMAND ${HELP2MAN} --no-info --section 1
                        --name "manage printers through the KORDLLS module"
                        --include ${folder}/korctl.h2m --output ${OUTPUT} ${KORCTL}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "help2man failed")
endif()
