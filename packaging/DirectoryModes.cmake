# CPack pre-build script. The staging folders are made with mkdir under the
# builder's umask, and the .deb copies their modes: a umask of 077 would ship
# /opt/tolvo/pagewell and even /usr as 0700. Every folder of a package is
# root's and open to read, so all of them get 0755 before the archive is made.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(folder ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${folders})
  if(IS_DIRECTORY ${folder} AND NOT IS_SYMLINK ${folder})
    file(CHMOD ${folder} DIRECTORY_PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
