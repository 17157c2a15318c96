# Warnings everywhere; errors only when asked (KORDLLS_WERROR=ON, as the test command and
# CI do), so that a distribution's newer compiler with new warnings still builds.
option(KORDLLS_WERROR "Treat compiler warnings as errors" OFF)

function(kordlls_warnings target)
    # Shadowing and silent narrowing or sign changes hide real faults in code that moves
    # sizes between 32-bit Windows types and 64-bit Linux ones.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion)
    # clang checks what each lock guards (win32/core/thread_annotations.h).
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${target} PRIVATE -Wthread-safety)
    endif()
    if(KORDLLS_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
