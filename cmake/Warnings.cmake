# Warnings are errors in our own files; JUCE's sources, compiled into the same programs, keep their own.
function(zelvo_warnings target)
    get_target_property(_sources ${target} SOURCES)
    get_target_property(_dir ${target} SOURCE_DIR)
    foreach(src IN LISTS _sources)
        if(src MATCHES "\\.(cpp|cc|cxx)$")
            set_source_files_properties("${src}" DIRECTORY "${_dir}" PROPERTIES
                COMPILE_OPTIONS "-Wall;-Wextra;-Wpedantic;-Wshadow;-Wfloat-conversion;-Werror")
        endif()
    endforeach()
endfunction()
