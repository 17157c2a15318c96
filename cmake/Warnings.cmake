# Warnings everywhere; errors only when asked (KORDLLS_WERROR=ON, as the test command and
# CI do), so that a distribution's newer compiler with new warnings still builds.
option(KORDLLS_WERROR "Treat compiler warnings as errors" OFF)

function(kordlls_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(KORDLLS_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
