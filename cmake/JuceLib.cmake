# JUCE 7 from Debian, compiled once as the static library `juce_lib` that every JUCE target links.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
# Debian removes JUCE's bundled codecs and image libraries: use the system ones.
pkg_check_modules(LUMERAND_SYSLIBS REQUIRED IMPORTED_TARGET
    flac vorbisenc vorbisfile vorbis ogg zlib libpng libjpeg libcurl)
# The saved-state reader's XML parser (no DTD, no entity expansion).
find_package(pugixml 1.11 REQUIRED CONFIG)

add_library(juce_lib STATIC)
target_link_libraries(juce_lib
    PRIVATE
        juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
        juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics juce::juce_audio_formats
        juce::juce_audio_devices juce::juce_audio_processors juce::juce_audio_utils
        juce::juce_recommended_config_flags
    PUBLIC
        PkgConfig::LUMERAND_SYSLIBS)

# The JACK client takes the application's name (the framework would call every client "JUCEJack").
set_source_files_properties(/usr/share/juce/modules/juce_audio_devices/juce_audio_devices.cpp
    PROPERTIES COMPILE_OPTIONS "-include;${CMAKE_CURRENT_LIST_DIR}/JuceJackClientName.h")
lumerand_juce_line_tables()

set(LUMERAND_JUCE_DEFINITIONS
    JUCE_JACK=1 JUCE_ALSA=1 JUCE_USE_CURL=1 JUCE_WEB_BROWSER=0 JUCE_USE_FLAC=1 JUCE_USE_OGGVORBIS=1
    JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_REPORT_APP_USAGE=0 JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_MODAL_LOOPS_PERMITTED=0 JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_INCLUDE_FLAC_CODE=0 JUCE_INCLUDE_OGGVORBIS_CODE=0 JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0 JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_compile_definitions(juce_lib PUBLIC ${LUMERAND_JUCE_DEFINITIONS})

# Consumers get the modules' include paths and definitions, never their sources.
target_include_directories(juce_lib SYSTEM INTERFACE $<TARGET_PROPERTY:juce_lib,INCLUDE_DIRECTORIES>)
target_compile_definitions(juce_lib INTERFACE $<TARGET_PROPERTY:juce_lib,COMPILE_DEFINITIONS>)
