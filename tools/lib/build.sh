# Sourced by the scripts in tools/ that build, from the top of the tree: what the build
# needs installed, and its configurations (the presets of CMakePresets.json).
. tools/lib/packages.sh

# install_build_needs WHO: installs what building orvhost, orvsim and the test programs
# needs (tools/packages-build.txt) when any of it is missing.
install_build_needs() {
  install_listed "$1" tools/packages-build.txt
}

# configure PRESET [CMAKE OPTION...]: configures the build folder of a preset. With
# ORVHOST_WERROR=ON in the environment (tools/check sets it) warnings are errors there;
# without it the folder keeps the setting it has.
configure() {
  local preset=$1
  shift
  cmake --preset "$preset" ${ORVHOST_WERROR:+"-DORVHOST_WERROR=$ORVHOST_WERROR"} "$@" >/dev/null
}
