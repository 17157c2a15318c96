# Warnings are errors in everything this project compiles.
function(kordlls_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
