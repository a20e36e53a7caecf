# Sourced by the install checks: `install_build BUILD_DIR` installs the
# build into "$work/prefix" (a fresh folder the caller made) and points
# PKG_CONFIG_PATH at its teskclient.pc; it sets `prefix`, and `teskcluster`
# to the installed program.
install_build() {
  prefix="$work/prefix"
  cmake --install "$1" --prefix "$prefix" >/dev/null
  local pc
  pc=$(find "$prefix" -name teskclient.pc | head -1)
  [ -n "$pc" ] || { echo "no teskclient.pc installed"; exit 1; }
  teskcluster="$prefix/bin/teskcluster"
  test -x "$teskcluster"
  export PKG_CONFIG_PATH
  PKG_CONFIG_PATH=$(dirname "$pc")
}

# `build_walk PROGRAM.c HEADER` (after install_build, with `source` set):
# builds tests/install/PROGRAM.c from the installed <tesk/HEADER.h> and
# library alone (pkg-config) into "$work/PROGRAM"; sets `walk` to it.
build_walk() {
  test -f "$prefix/include/tesk/$2.h"
  walk="$work/${1%.c}"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -pthread "$source/tests/install/$1" \
    $(pkg-config --cflags --libs teskclient) -o "$walk"
}
