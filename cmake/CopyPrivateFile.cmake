# cmake -DSOURCE=<file> -DTARGET=<file> -P CopyPrivateFile.cmake
# Copies SOURCE to TARGET (same file name) readable and writable by its owner only: the file
# holds secrets. An older copy is replaced, whatever its permissions were.
get_filename_component(_source_name "${SOURCE}" NAME)
get_filename_component(_target_name "${TARGET}" NAME)
get_filename_component(_target_dir "${TARGET}" DIRECTORY)
if(NOT _source_name STREQUAL _target_name)
  message(FATAL_ERROR "CopyPrivateFile: ${SOURCE} and ${TARGET} must have the same name")
endif()
file(MAKE_DIRECTORY "${_target_dir}")
file(REMOVE "${TARGET}")
file(COPY "${SOURCE}" DESTINATION "${_target_dir}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
