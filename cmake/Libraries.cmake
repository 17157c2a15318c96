# Each of our three libraries is compiled once, as an object library, and linked
# twice: the shared library that is installed, and a static archive of the same
# objects for tests and fuzz targets that exercise internal classes.
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
# libcups is loaded at run time; its headers give the types of what is looked up.
find_package(Cups REQUIRED)

function(kordlls_library name)
    add_library(${name}_objects OBJECT)
    target_include_directories(${name}_objects PUBLIC
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    kordlls_warnings(${name}_objects)
    add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
    set_target_properties(${name} PROPERTIES
        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
        INSTALL_RPATH "$ORIGIN")
    target_include_directories(${name} INTERFACE
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
        $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objects>)
    target_include_directories(${name}_static PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    add_library(kordlls::${name} ALIAS ${name})
endfunction()

# kordlls_link(lib dep...): the shared and static forms of lib link the matching
# forms of our own libraries; an outside dependency reaches the objects too.
function(kordlls_link name)
    foreach(dep IN LISTS ARGN)
        if(TARGET ${dep}_objects)
            target_link_libraries(${name} PUBLIC ${dep})
            target_link_libraries(${name}_static PUBLIC ${dep}_static)
        else()
            target_link_libraries(${name}_objects PUBLIC ${dep})
            target_link_libraries(${name} PRIVATE ${dep})
            target_link_libraries(${name}_static PUBLIC ${dep})
        endif()
    endforeach()
endfunction()

# kordlls_public_headers(subfolder header...): installed under include/kordlls/subfolder.
# The installed copies include one another as <kordlls/X/Y.h>, so that users need only
# the include folder itself on their path; the build tree keeps its includes from the
# source root.
function(kordlls_public_headers folder)
    foreach(header IN LISTS ARGN)
        kordlls_install_header(${CMAKE_CURRENT_SOURCE_DIR}/${header} ${folder})
    endforeach()
endfunction()

function(kordlls_install_header source folder)
    file(READ ${source} text)
    string(REGEX REPLACE "#include \"([A-Za-z0-9_]+/[A-Za-z0-9_/]*[A-Za-z0-9_]+\\.h)\""
        "#include <kordlls/\\1>" text "${text}")
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_BINARY_DIR}/installed-headers/${folder}/${name})
    file(WRITE ${copy} "${text}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    install(FILES ${copy} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kordlls/${folder}
        COMPONENT dev)
endfunction()

kordlls_library(korwin)
kordlls_library(korfx)
kordlls_library(kordlls)
kordlls_link(korwin kordlls_common Threads::Threads ${CMAKE_DL_LIBS} SQLite::SQLite3)
kordlls_link(korfx korwin)
kordlls_link(kordlls korfx korwin)
