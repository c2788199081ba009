# Sourced by the build scripts. hardened_cmake_args prints, one a line, the
# CMake arguments that give a build the flags of a Debian package build:
# dpkg-buildflags with every hardening feature (stack protector, fortified
# libc calls, read-only relocations, immediate binding; the compiler makes
# position-independent executables by default) and control-flow protection.
# Not for the sanitizer builds: _FORTIFY_SOURCE and AddressSanitizer clash.
hardened_cmake_args() {
  local get cxx cpp ld
  get() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
  cxx=$(get CXXFLAGS)
  cpp=$(get CPPFLAGS)
  ld=$(get LDFLAGS)
  printf '%s\n' \
    "-DCMAKE_CXX_FLAGS=$cxx $cpp -fcf-protection" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ld" \
    "-DCMAKE_SHARED_LINKER_FLAGS=$ld" \
    "-DCMAKE_MODULE_LINKER_FLAGS=$ld" \
    "-DCMAKE_POSITION_INDEPENDENT_CODE=ON"
}
