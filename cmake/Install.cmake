# Files installed beside the programs: the help pages (the encoder shell's at
# the top, the recorder's in help/recorder), the desktop entries and icons. The programs and the encoder libraries install
# from their own folders (bin and lib/brimla).
#
# The shell opens help at <folder of the program>/../share/brimla/help, so the
# pages must land in share/brimla/help of the same prefix.
if(BRIMLA_GUI)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/help/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/brimla/help
          FILES_MATCHING PATTERN "*.htm" PATTERN "*.css" PATTERN "*.png" PATTERN "*.svg")
  install(FILES ${PROJECT_SOURCE_DIR}/data/brimla-lame-encoder.desktop
                ${PROJECT_SOURCE_DIR}/data/brimla-audio-recorder.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/brimla-lame-encoder.svg
                ${PROJECT_SOURCE_DIR}/data/brimla-audio-recorder.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
