# Run by CPack between staging the files and packing them: a Debian package
# ships its manual pages and its changelog compressed with gzip -9n (no name
# or time stamp in the header, so the same sources give the same package).
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER staged INCLUDE REGEX "/share/(man/man[1-9]/[^/]+\\.[1-9]|doc/[^/]+/changelog)$")
foreach(file IN LISTS staged)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
