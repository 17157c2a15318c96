# Warnings everywhere; errors only when asked (KORDLLS_WERROR=ON, as the test command and
# CI do), so that a distribution's newer compiler with new warnings still builds.
option(KORDLLS_WERROR "Treat compiler warnings as errors" OFF)

function(kordlls_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    # clang checks what each lock guards (win32/core/thread_annotations.h).
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${target} PRIVATE -Wthread-safety)
    endif()
    if(KORDLLS_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
