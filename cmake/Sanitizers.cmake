# Sanitizer builds apply to every target, so that the libraries, the tests and the
# engines are instrumented alike. Errors are fatal.
if(KORDLLS_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(KORDLLS_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT KORDLLS_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORDLLS_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(KORDLLS_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "The fuzz targets need clang (CXX=clang++)")
    endif()
    if(NOT KORDLLS_SANITIZE STREQUAL "")
        message(FATAL_ERROR "The fuzz build brings its own sanitizers; leave KORDLLS_SANITIZE empty")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
