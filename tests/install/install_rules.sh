# Sourced by the install tests: a build's install rules in a folder of the test's own, so that
# no test run rewrites the install manifest (or the DESTDIR record) of the build it installs
# from; the user's own install stays the one scripts/uninstall.sh removes.
#   copy_install_rules BUILD_DIR COPY_DIR
# COPY_DIR/cmake_install.cmake installs what BUILD_DIR's does, from BUILD_DIR's files, and
# writes what an install writes beside its rules (install_manifest.txt, install_destdir.txt)
# into COPY_DIR; `cmake --install COPY_DIR` takes it like a build folder.
copy_install_rules() {
  local build="$1" copy="$2" rules
  mkdir -p "$copy"
  rules="$(cat "$build/cmake_install.cmake")"
  rules="${rules//"file(WRITE \"$build/"/"file(WRITE \"$copy/"}"
  if [[ "$rules" == *"file(WRITE \"$build/"* || "$rules" != *"file(WRITE \"$copy/\${CMAKE_INSTALL_MANIFEST}\""* ]]; then
    echo "FAIL: the install rules of $build write elsewhere than expected"
    exit 1
  fi
  printf '%s\n' "$rules" >"$copy/cmake_install.cmake"
}
