# System tests start programs as other users (cupsd's filters as lp, the
# uploader stand-in as the print user), and those must reach their files. A
# build tree under a 0700 home does not let them, so everything such a program
# touches lives under one world-traversable folder in /tmp, one per build tree.
string(MD5 tolvo_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${tolvo_build_hash}" 0 12 tolvo_build_hash)
set(TOLVO_TEST_RUNTIME_DIR "/tmp/tolvo-test-${tolvo_build_hash}" CACHE PATH
  "Folder for what the system tests' other users must reach")
