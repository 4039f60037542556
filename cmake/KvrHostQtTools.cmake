# Cross builds run the host's Qt code generators (moc, uic, rcc; lrelease comes with the
# host's Qt5LinguistTools package, see the toolchain file). Imported before find_package(Qt5):
# Qt's package files keep targets that exist already.
foreach(_kvr_tool moc uic rcc)
  if(NOT TARGET Qt5::${_kvr_tool})
    add_executable(Qt5::${_kvr_tool} IMPORTED)
    set_target_properties(Qt5::${_kvr_tool} PROPERTIES IMPORTED_LOCATION ${KVR_HOST_QT_BINS}/${_kvr_tool})
  endif()
endforeach()
