# JUCE 8 from Debian's source package, fetched and unpacked by tools/fetch-juce.sh into a cache outside
# the clone. JUCE_DIR may point at an unpacked tree instead.
if(NOT JUCE_DIR)
    execute_process(
        COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tools/fetch-juce.sh"
        OUTPUT_VARIABLE _juce_out
        RESULT_VARIABLE _juce_result
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _juce_result EQUAL 0)
        message(FATAL_ERROR "Fetching JUCE failed; run tools/setup.sh")
    endif()
    string(REGEX REPLACE ".*\n" "" _juce_out "${_juce_out}")
    set(JUCE_DIR "${_juce_out}" CACHE PATH "Unpacked JUCE source tree")
endif()
message(STATUS "JUCE from ${JUCE_DIR}")

add_subdirectory("${JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
set(JUCE_MODULES_DIR "${JUCE_DIR}/modules")

# Debian strips JUCE's bundled zlib, png, jpeg, flac and vorbis and fixes JUCE_INCLUDE_FLAC_CODE and
# JUCE_INCLUDE_OGGVORBIS_CODE at 0, so JUCE includes the system's headers instead: the system's zlib, png
# and jpeg serve every program, and one that reads FLAC or Ogg Vorbis links the libraries Debian's
# Projucer names for them (debian/patches/debian_link_systemlibs.patch).
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELVO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)

# The plug-in reads no audio files, so its targets keep FLAC, Ogg Vorbis and MP3 off; a target marked
# with zelvo_audio_codecs (the renderer's) has JUCE's readers and writers for all three.
set(_zelvo_codecs "$<BOOL:$<TARGET_PROPERTY:ZELVO_AUDIO_CODECS>>")
set(ZELVO_CODEC_DEFINITIONS
    "JUCE_USE_FLAC=$<IF:${_zelvo_codecs},1,0>" "JUCE_USE_OGGVORBIS=$<IF:${_zelvo_codecs},1,0>"
    "$<${_zelvo_codecs}:JUCE_USE_MP3AUDIOFORMAT=1>")

function(zelvo_audio_codecs target)
    set_target_properties(${target} PROPERTIES ZELVO_AUDIO_CODECS ON)
    target_link_libraries(${target} PRIVATE PkgConfig::ZELVO_CODECS)
endfunction()

# Libraries of ours compile against JUCE's headers only; each program links the JUCE modules it needs
# (zelvo_juce_program), so every program builds JUCE's sources exactly once, a plug-in's own included.
function(zelvo_use_juce_headers target)
    target_include_directories(${target} SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
    target_compile_definitions(${target} PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
endfunction()

# A program that is not a plug-in: the JUCE modules it links, with the settings they share.
function(zelvo_juce_program target)
    foreach(module IN LISTS ARGN)
        target_link_libraries(${target} PRIVATE juce::${module})
    endforeach()
    target_compile_definitions(${target} PRIVATE
        JUCE_USE_CURL=0 JUCE_WEB_BROWSER=0 ${ZELVO_CODEC_DEFINITIONS}
        JUCE_STANDALONE_APPLICATION=1 JUCE_DISPLAY_SPLASH_SCREEN=0)
    target_link_libraries(${target} PRIVATE ZLIB::ZLIB juce::juce_recommended_config_flags)
endfunction()

# The JUCE settings of everything that includes the plug-in shell, so the plug-in, the shell library and
# the shell's tests see JUCE's classes alike.
set(ZELVO_SHELL_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils)
set(ZELVO_SHELL_DEFINITIONS
    JUCE_WEB_BROWSER=1 JUCE_USE_CURL=0 ${ZELVO_CODEC_DEFINITIONS}
    JUCE_VST3_CAN_REPLACE_VST2=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0)

function(zelvo_shell_settings target scope)
    foreach(module IN LISTS ZELVO_SHELL_MODULES)
        target_compile_definitions(${target} ${scope} JUCE_MODULE_AVAILABLE_${module}=1)
    endforeach()
    target_compile_definitions(${target} ${scope} ${ZELVO_SHELL_DEFINITIONS})
endfunction()

# A test or tool that runs the shell outside any plug-in wrapper.
function(zelvo_shell_program target)
    foreach(module IN LISTS ZELVO_SHELL_MODULES)
        target_link_libraries(${target} PRIVATE juce::${module})
    endforeach()
    zelvo_shell_settings(${target} PRIVATE)
    target_compile_definitions(${target} PRIVATE JUCE_STANDALONE_APPLICATION=1)
    # the web view's GTK and WebKit headers; the libraries themselves are loaded when a page opens
    target_link_libraries(${target} PRIVATE ZLIB::ZLIB juce::pkgconfig_JUCE_IMG_LINUX_DEPS
                                            juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS juce::juce_recommended_config_flags)
endfunction()
