# Steinberg's VST3 validator, from the part of the SDK kept in third_party/vst3sdk (tools/vendor-vst3sdk.sh),
# for the test that runs it on the built plug-in. It is built by the SDK's own CMake in a build of its own
# (build/vst3sdk), so that our settings (warnings as errors, sanitizers, JUCE's definitions) never reach
# its code, and Steinberg's validator is the one Steinberg builds. Without VSTGUI, the example plug-ins,
# the hosting examples or the SDK's utilities, which the kept part does not hold. ccache serves it as it
# serves us.
#   include(vst3-validator)   sets ZELVO_VST3_VALIDATOR, the program's path, and the target vst3-validator
include(ExternalProject)

set(_validator_build "${CMAKE_BINARY_DIR}/vst3sdk")
set(ZELVO_VST3_VALIDATOR "${_validator_build}/bin/Release/validator")
set(_validator_args
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
    -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF
    -DSMTG_ENABLE_VST3_PLUGIN_EXAMPLES=OFF
    -DSMTG_ENABLE_VST3_HOSTING_EXAMPLES=OFF
    -DSMTG_ADD_VST3_UTILITIES=OFF
    # the SDK would otherwise run the validator on itself after every build of it
    -DSMTG_RUN_VST_VALIDATOR=OFF)
if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND _validator_args "-DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}"
                                "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()

ExternalProject_Add(vst3-validator
    SOURCE_DIR "${PROJECT_SOURCE_DIR}/third_party/vst3sdk"
    BINARY_DIR "${_validator_build}"
    CMAKE_ARGS ${_validator_args}
    # the validator alone: the SDK's library for plug-ins is not needed to check one
    BUILD_COMMAND "${CMAKE_COMMAND}" --build "${_validator_build}" --target validator
    # its own build decides what is out of date, so a change in the kept sources rebuilds it
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${ZELVO_VST3_VALIDATOR}")
