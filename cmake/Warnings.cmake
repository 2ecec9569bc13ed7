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

# Our libraries are compiled with hidden symbols, as JUCE compiles a plug-in's own code: the plug-in
# exports its entry points only, so a host that carries its own JUCE (or its own copy of our code)
# never has its symbols bound in place of the plug-in's.
function(zelvo_library target)
    zelvo_warnings(${target})
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
